// HttpClient: the project's one outbound HTTP/1.1 client, over TCP or TLS (system
// trust roots, SNI and host name verification), with a keep-alive pool per
// (scheme, host, port), time limits, streaming bodies and redirects followed
// under the configured rules. A client is a cheap handle: copies share the pool,
// and every operation may run concurrently from any thread. Operations run on the
// caller's executor; an idle connection is reused only on the execution context
// that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "async/task.hpp"

#include "core/result.hpp"
#include "http/client_config.hpp"
#include "http/http_error.hpp"
#include "http/message.hpp"

namespace verided::http {

class ResponseStream;

class HttpClient {
 public:
  // Fails with Kind::Build when the TLS set-up cannot be made (an unreadable
  // extra root certificate, for instance).
  static Result<HttpClient, HttpError> build(HttpClientConfig config);
  // A client that sends nothing: every request fails with `error`. What is left
  // when no client can be built, so that a caller never falls back to an
  // unguarded one.
  static HttpClient failing(HttpError error);

  // Sends the request and buffers the whole response body.
  async::Task<Result<Response, HttpError>> send(Request request);
  // Sends the request and returns once the final response head has arrived; the
  // body is then read from the stream.
  async::Task<Result<ResponseStream, HttpError>> open(Request request);
  // A buffered GET of `url`.
  async::Task<Result<Response, HttpError>> get(std::string url);

  const HttpClientConfig& config() const;
  // Connections opened so far by this client (and its copies).
  std::uint64_t connections_opened() const;
  // Idle connections currently kept in the pool.
  std::size_t idle_connections() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// A response whose head has arrived and whose body is read piece by piece. It is
// read by one coroutine at a time. A stream read to its end hands its connection
// back to the pool; one dropped earlier closes it.
class ResponseStream {
 public:
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  int status() const;
  const std::string& reason() const;
  const Headers& headers() const;
  // The URL that gave this response, after any redirects.
  const url::Url& url() const;

  // The next piece of the body as it arrives; an empty text once the body is
  // complete.
  async::Task<Result<std::string, HttpError>> next_chunk();
  // The rest of the body, refused past the client's body limit.
  async::Task<Result<std::string, HttpError>> read_to_end();

  struct Impl;
  explicit ResponseStream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace verided::http

// Request and Response: the records an HttpClient sends and returns, and
// BodySource, the interface of a request body produced piece by piece. Records
// are plain values; a BodySource is read by one request at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/task.hpp"

#include "core/result.hpp"
#include "http/headers.hpp"
#include "http/http_error.hpp"
#include "url/url.hpp"

namespace verided::http {

// A request body read chunk by chunk as it is sent. An empty chunk ends the body.
// A streamed body cannot be sent twice, so a redirect that must repeat it (307,
// 308) is handed back to the caller instead of being followed.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual async::Task<Result<std::string, HttpError>> next_chunk() = 0;
  // The total size when known in advance (sent as Content-Length); otherwise the
  // body goes out with chunked transfer coding.
  virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
};

struct Request {
  Request(std::string method, url::Url url) : method(std::move(method)), url(std::move(url)) {}

  std::string method;
  url::Url url;
  // Sent after the client's default headers, replacing any of the same name.
  Headers headers;
  std::string body;
  // When set, the body is read from here and `body` is ignored.
  std::shared_ptr<BodySource> body_stream;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
  // The URL that gave this response, after any redirects.
  std::optional<url::Url> url;
};

}  // namespace verided::http

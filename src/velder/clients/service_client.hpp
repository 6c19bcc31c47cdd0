// ServiceClient: calls another HTTP service by a path under a fixed base URL, sending
// and reading JSON, through the guarded HttpClient (egress guard, allowlist, time-out,
// retries). It adds its default headers (a bearer token among them) to every request,
// turns every failure into one ServiceClientError and logs three structured events per
// request, never a header value, token or body. TypedServiceClient adds a decoder of
// the response body.
//
// Thread safety: built once by the builder operations, then read-only; any number of
// requests may run at once from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "velder/clients/http_client.hpp"

namespace verided::velder::clients {

struct ServiceClientError {
  enum class Kind { Http, Serialize, Deserialize, HttpStatus, InvalidPath, InvalidHeader };
  Kind kind;
  std::string message;                 // Serialize, Deserialize, InvalidPath, InvalidHeader
  std::optional<HttpClientError> http;  // Http
  std::uint16_t status = 0;             // Deserialize, HttpStatus
  std::string body_excerpt;             // Deserialize, HttpStatus; not part of the text

  // "http error: ...", "failed to serialize request body: ...", "failed to deserialize
  // response body (status=N): ...", "server returned non-success status N",
  // "invalid path: ...", "invalid header: ...".
  std::string to_string() const;
};

// A body of at most 4096 bytes whole; a longer one cut on a character boundary at most
// 4096 bytes in, followed by "... [truncated N bytes]".
std::string body_excerpt(std::string_view body);
// The same cut at any limit: a body of at most `limit` bytes whole, a longer one cut on a
// character boundary at most `limit` bytes in, then "... [truncated N bytes]".
std::string truncate_body(std::string_view body, std::size_t limit);

class ServiceClient {
 public:
  explicit ServiceClient(std::string base_url, HttpClient http = HttpClient());

  ServiceClient with_timeout(std::chrono::nanoseconds timeout) &&;
  ServiceClient with_allowed_hosts(std::vector<std::string> hosts) &&;
  Result<ServiceClient, ServiceClientError> with_bearer_token(std::string_view token) &&;
  Result<ServiceClient, ServiceClientError> try_with_header(std::string name,
                                                            std::string value) &&;
  // The egress settings of the inner client (a test reaches loopback through these).
  ServiceClient with_http_client(HttpClient http) &&;

  static Result<std::string, ServiceClientError> encode_json_body(const core::json::Json& value);
  // base without its trailing "/", one "/", path without its leading "/". Nothing else
  // is checked or escaped: "..", "?" and "#" in the path pass through, so paths must come
  // from the program, not from outside input.
  static Result<std::string, ServiceClientError> join_url(std::string_view base,
                                                          std::string_view path);
  static Result<void, ServiceClientError> check_status(const HttpResponse& response);
  static Result<core::json::Json, ServiceClientError> decode_json_body(std::string_view body,
                                                                       std::uint16_t status);

  // One request; the response whatever its status.
  async::Task<Result<HttpResponse, ServiceClientError>> request(
      std::string method, std::string path, std::optional<std::string> body) const;

  async::Task<Result<core::json::Json, ServiceClientError>> get(std::string path) const;
  async::Task<Result<core::json::Json, ServiceClientError>> put(std::string path,
                                                                core::json::Json body) const;
  async::Task<Result<core::json::Json, ServiceClientError>> post(std::string path,
                                                                 core::json::Json body) const;
  async::Task<Result<core::json::Json, ServiceClientError>> del(std::string path) const;
  async::Task<Result<HttpResponse, ServiceClientError>> get_raw(std::string path) const;
  async::Task<Result<HttpResponse, ServiceClientError>> post_raw(std::string path,
                                                                 core::json::Json body) const;

  // The request with its status check; the body text and status go to `decode`.
  using Decoder = std::function<Result<core::json::Json, ServiceClientError>(
      std::string_view body, std::uint16_t status)>;
  async::Task<Result<core::json::Json, ServiceClientError>> checked(
      std::string method, std::string path, std::optional<core::json::Json> body,
      Decoder decode) const;

  // The blocking forms run the operation on `runtime`, blocking the calling thread.
  template <class T>
  static T run_blocking(async::Runtime& runtime, async::Task<T> task) {
    return runtime.block_on(std::move(task));
  }

  const std::string& base_url() const { return base_url_; }
  const HttpClient& http_client() const { return http_; }
  // Name exactly as given, with its value; sorted by name.
  const HeaderMap& default_headers() const { return default_headers_; }

 private:
  std::string base_url_;
  HttpClient http_;
  HeaderMap default_headers_;
};

// A ServiceClient whose results come from a decoder of the body text and status.
// JsonServiceClient decodes JSON, the same as ServiceClient's own operations.
class TypedServiceClient {
 public:
  TypedServiceClient(ServiceClient client, ServiceClient::Decoder decoder)
      : client_(std::move(client)), decoder_(std::move(decoder)) {}
  static TypedServiceClient json(ServiceClient client) {
    return TypedServiceClient(std::move(client), &ServiceClient::decode_json_body);
  }

  async::Task<Result<core::json::Json, ServiceClientError>> get(std::string path) const;
  async::Task<Result<core::json::Json, ServiceClientError>> put(std::string path,
                                                                core::json::Json body) const;
  async::Task<Result<core::json::Json, ServiceClientError>> post(std::string path,
                                                                 core::json::Json body) const;
  async::Task<Result<core::json::Json, ServiceClientError>> del(std::string path) const;

  const ServiceClient& client() const { return client_; }

 private:
  ServiceClient client_;
  ServiceClient::Decoder decoder_;
};

}  // namespace verided::velder::clients

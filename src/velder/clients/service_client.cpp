/*
 * Sends JSON requests to paths under one base URL and turns what goes wrong into a single error
 * type. A JSON call runs from a verb method through checked, send_checked, send_raw and request to
 * send_one, which joins the URL, logs and awaits the HttpClient; the response then comes back
 * through the status check and the decoder. The raw verbs enter at send_raw, so a non-2xx response
 * is a success to them. The coroutines are free functions taking their arguments by value, so a
 * task owns the settings it runs with. Builder operations consume the client and hand back the
 * changed one.
 */
#include "velder/clients/service_client.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "http/headers.hpp"
#include "observability/diag.hpp"

namespace verided::velder::clients {

namespace {

constexpr std::string_view kServiceClientTarget = "verided_velder::service_client";
constexpr std::size_t kExcerptLimit = 4096;

// For errors with neither a response nor an inner HTTP error. The initializer is positional, so it
// must follow the field order of ServiceClientError.
ServiceClientError error_of(ServiceClientError::Kind kind, std::string message) {
  return ServiceClientError{kind, std::move(message), std::nullopt, 0, {}};
}

// Refuses control bytes, CR and LF among them, since a line break would end the header and start
// another. Tab is let through.
bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte from 0x80 up would be negative and fail the >= 32 test; the
    // cast lets such bytes pass.
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b != 127);
  });
}

// Whole milliseconds, rounded down: 1.9 ms gives "1". The steady clock keeps a change of the
// system time from distorting the result.
std::string elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return std::to_string(ms.count());
}

}  // namespace

std::string ServiceClientError::to_string() const {
  switch (kind) {
    // Falls back to message when a Http error was built without its inner error.
    case Kind::Http: return fmt::format("http error: {}", http ? http->to_string() : message);
    case Kind::Serialize: return fmt::format("failed to serialize request body: {}", message);
    case Kind::Deserialize:
      return fmt::format("failed to deserialize response body (status={}): {}", status, message);
    case Kind::HttpStatus: return fmt::format("server returned non-success status {}", status);
    case Kind::InvalidPath: return fmt::format("invalid path: {}", message);
    case Kind::InvalidHeader: return fmt::format("invalid header: {}", message);
  }
  // Reached only when kind holds a value outside the enumerators.
  return message;
}

std::string body_excerpt(std::string_view body) { return truncate_body(body, kExcerptLimit); }

// The result can be longer than limit, because the suffix is added after the cut. With limit 2,
// the three bytes of "aé" (61 C3 A9) are cut at 1, since byte 2 is a continuation byte, giving
// "a... [truncated 2 bytes]".
std::string truncate_body(std::string_view body, std::size_t limit) {
  if (body.size() <= limit) return std::string(body);
  // The size test above leaves limit below body.size(), so body[cut] is in range from the first
  // look.
  std::size_t cut = limit;
  // Back up to the start of the character the limit falls in.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... [truncated {} bytes]", body.substr(0, cut), body.size() - cut);
}

ServiceClient::ServiceClient(std::string base_url, HttpClient http)
    : base_url_(std::move(base_url)), http_(std::move(http)) {}

// Changes the inner client in place, so the setting belongs to the current http_ and is lost if
// with_http_client is called later.
ServiceClient ServiceClient::with_timeout(std::chrono::nanoseconds timeout) && {
  http_ = std::move(http_).with_timeout(timeout);
  return std::move(*this);
}

ServiceClient ServiceClient::with_allowed_hosts(std::vector<std::string> hosts) && {
  http_ = std::move(http_).with_allowed_hosts(std::move(hosts));
  return std::move(*this);
}

// Replaces the inner client whole, with any time-out or allowed hosts set through this object
// before. Call it ahead of with_timeout and with_allowed_hosts.
ServiceClient ServiceClient::with_http_client(HttpClient http) && {
  http_ = std::move(http);
  return std::move(*this);
}

// Takes the same checks as any other header, so a token holding a line break comes back as
// InvalidHeader.
Result<ServiceClient, ServiceClientError> ServiceClient::with_bearer_token(
    std::string_view token) && {
  return std::move(*this).try_with_header("Authorization", fmt::format("Bearer {}", token));
}

// Both checks run before anything is stored, so a refused header leaves the client as it was. The
// messages are fixed text and do not repeat the value, which may be a credential.
Result<ServiceClient, ServiceClientError> ServiceClient::try_with_header(std::string name,
                                                                         std::string value) && {
  if (!http::is_token(name)) {
    return unexpected(error_of(ServiceClientError::Kind::InvalidHeader,
                               "invalid header name: invalid HTTP header name"));
  }
  if (!is_header_value(value)) {
    return unexpected(error_of(ServiceClientError::Kind::InvalidHeader,
                               "invalid header value: failed to parse header value"));
  }
  // Setting the same name again keeps the later value.
  default_headers_.insert_or_assign(std::move(name), std::move(value));
  return std::move(*this);
}

Result<std::string, ServiceClientError> ServiceClient::encode_json_body(
    const core::json::Json& value) {
  std::string out;
  // A starting capacity, not a limit; longer documents grow the string.
  out.reserve(128);
  core::json::write(out, value);
  return out;
}

Result<std::string, ServiceClientError> ServiceClient::join_url(std::string_view base,
                                                                std::string_view path) {
  // Tested before the slashes are stripped, so only a base given as empty is refused here.
  if (base.empty()) {
    return unexpected(error_of(ServiceClientError::Kind::InvalidPath, "base URL is empty"));
  }
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A path of "" or "/" addresses the base itself, without a trailing slash. Otherwise "svc/v1//"
  // and "//items" give "svc/v1/items".
  if (path.empty()) return std::string(base);
  return fmt::format("{}/{}", base, path);
}

// Both ends of 200 to 299 are included. A redirect or a 304 that reaches this point counts as a
// failure, and the error keeps the status and the start of the body for the caller.
Result<void, ServiceClientError> ServiceClient::check_status(const HttpResponse& response) {
  if (response.status >= 200 && response.status <= 299) return {};
  return unexpected(ServiceClientError{ServiceClientError::Kind::HttpStatus, {}, std::nullopt,
                                       response.status, body_excerpt(response.body)});
}

// The status is only carried into the error, not judged: malformed JSON in a 200 response reads
// "failed to deserialize response body (status=200): ...".
Result<core::json::Json, ServiceClientError> ServiceClient::decode_json_body(std::string_view body,
                                                                             std::uint16_t status) {
  auto parsed = core::json::parse(body);
  if (parsed) return std::move(*parsed);
  return unexpected(ServiceClientError{ServiceClientError::Kind::Deserialize,
                                       parsed.error().to_string(), std::nullopt, status,
                                       body_excerpt(body)});
}

namespace {

// Logs a start event, then either an error or an ok event. The ok event means that a response
// arrived, so a 500 is logged as ok with its status.
async::Task<Result<HttpResponse, ServiceClientError>> send_one(
    HttpClient http, std::string base_url, HeaderMap headers, std::string method,
    std::string path, std::optional<std::string> body) {
  auto joined = ServiceClient::join_url(base_url, path);
  // Returns before the start event, so an invalid path leaves no trace in the log.
  if (!joined) co_return unexpected(joined.error());
  // Read before headers is moved from below. Only the presence of the header is logged.
  const bool has_auth = headers.contains("Authorization");
  const auto start = std::chrono::steady_clock::now();
  observability::emit(observability::Level::Info, kServiceClientTarget, "service_client.request.start",
                      {{"method", method}, {"path", path}, {"has_auth", has_auth ? "true" : "false"}});
  std::optional<HeaderMap> sent;
  // With no default headers the request gets nullopt, not an empty map.
  if (!headers.empty()) sent = std::move(headers);
  // The method is passed without a move because the later events still log it, as they do path;
  // the URL, headers and body are given up here.
  auto calling = http.request(method, std::move(*joined), std::move(sent), std::move(body));
  auto result = co_await std::move(calling);
  if (!result) {
    // The transport error is kept whole inside the new one, so callers can still inspect it.
    // Status stays 0, as no response exists.
    ServiceClientError e{ServiceClientError::Kind::Http, {}, std::move(result.error()), 0, {}};
    observability::emit(observability::Level::Warn, kServiceClientTarget, "service_client.request.error",
                        {{"method", method},
                         {"path", path},
                         {"latency_ms", elapsed_ms(start)},
                         {"error", e.to_string()}});
    co_return unexpected(std::move(e));
  }
  observability::emit(observability::Level::Info, kServiceClientTarget, "service_client.request.ok",
                      {{"method", method},
                       {"path", path},
                       {"status", std::to_string(result->status)},
                       {"latency_ms", elapsed_ms(start)}});
  co_return std::move(*result);
}

// Encodes the body if there is one, then sends it. The client is a parameter and thus lives in the
// coroutine frame until the request ends.
async::Task<Result<HttpResponse, ServiceClientError>> send_raw(ServiceClient client,
                                                               std::string method, std::string path,
                                                               std::optional<core::json::Json> body) {
  std::optional<std::string> bytes;
  // Tests whether a body was given, not what it holds: a JSON null is still a body and is sent as
  // text.
  if (body) {
    auto encoded = ServiceClient::encode_json_body(*body);
    if (!encoded) co_return unexpected(encoded.error());
    bytes = std::move(*encoded);
  }
  auto sending = client.request(std::move(method), std::move(path), std::move(bytes));
  co_return co_await std::move(sending);
}

// The status check comes before the decoder, so a decoder sees only 2xx responses. An empty 2xx
// body is passed on too, and the decoder decides what it means.
async::Task<Result<core::json::Json, ServiceClientError>> send_checked(
    ServiceClient client, std::string method, std::string path,
    std::optional<core::json::Json> body, ServiceClient::Decoder decode) {
  auto sending = send_raw(std::move(client), std::move(method), std::move(path), std::move(body));
  auto response = co_await std::move(sending);
  if (!response) co_return unexpected(response.error());
  if (auto ok = ServiceClient::check_status(*response); !ok) co_return unexpected(ok.error());
  co_return decode(response->body, response->status);
}

}  // namespace

// Not a coroutine itself: the members are copied into send_one's arguments during the call, so the
// returned task does not depend on this object.
async::Task<Result<HttpResponse, ServiceClientError>> ServiceClient::request(
    std::string method, std::string path, std::optional<std::string> body) const {
  return send_one(http_, base_url_, default_headers_, std::move(method), std::move(path),
                  std::move(body));
}

// Copies the whole client into the task, so the call also works on a temporary ServiceClient that
// is gone before the task is awaited.
async::Task<Result<core::json::Json, ServiceClientError>> ServiceClient::checked(
    std::string method, std::string path, std::optional<core::json::Json> body,
    Decoder decode) const {
  return send_checked(*this, std::move(method), std::move(path), std::move(body),
                      std::move(decode));
}

async::Task<Result<core::json::Json, ServiceClientError>> ServiceClient::get(std::string path) const {
  return checked("GET", std::move(path), std::nullopt, &decode_json_body);
}
async::Task<Result<core::json::Json, ServiceClientError>> ServiceClient::put(
    std::string path, core::json::Json body) const {
  return checked("PUT", std::move(path), std::move(body), &decode_json_body);
}
async::Task<Result<core::json::Json, ServiceClientError>> ServiceClient::post(
    std::string path, core::json::Json body) const {
  return checked("POST", std::move(path), std::move(body), &decode_json_body);
}
// Decodes the response like the other verbs, so a successful deletion must still answer with a
// body that parses as JSON.
async::Task<Result<core::json::Json, ServiceClientError>> ServiceClient::del(std::string path) const {
  return checked("DELETE", std::move(path), std::nullopt, &decode_json_body);
}

// Skips check_status and the decoder: a 404 comes back as a value, and the caller must look at the
// status.
async::Task<Result<HttpResponse, ServiceClientError>> ServiceClient::get_raw(std::string path) const {
  return send_raw(*this, "GET", std::move(path), std::nullopt);
}
async::Task<Result<HttpResponse, ServiceClientError>> ServiceClient::post_raw(
    std::string path, core::json::Json body) const {
  return send_raw(*this, "POST", std::move(path), std::move(body));
}

// Each call copies decoder_ into its task. Requests may overlap, so whatever a decoder captures by
// reference must outlive them and bear concurrent use.
async::Task<Result<core::json::Json, ServiceClientError>> TypedServiceClient::get(
    std::string path) const {
  return client_.checked("GET", std::move(path), std::nullopt, decoder_);
}
async::Task<Result<core::json::Json, ServiceClientError>> TypedServiceClient::put(
    std::string path, core::json::Json body) const {
  return client_.checked("PUT", std::move(path), std::move(body), decoder_);
}
async::Task<Result<core::json::Json, ServiceClientError>> TypedServiceClient::post(
    std::string path, core::json::Json body) const {
  return client_.checked("POST", std::move(path), std::move(body), decoder_);
}
async::Task<Result<core::json::Json, ServiceClientError>> TypedServiceClient::del(
    std::string path) const {
  return client_.checked("DELETE", std::move(path), std::nullopt, decoder_);
}

}  // namespace verided::velder::clients

#include "velder/asgi/asgi_dispatch.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "http/headers.hpp"
#include "observability/diag.hpp"
#include "velder/error.hpp"

namespace verided::velder::asgi {

namespace {

namespace obs = observability;

constexpr std::string_view kAsgiTarget = "verided_velder::asgi";
constexpr std::string_view kInvalidUriChar = "invalid uri character";
constexpr std::string_view kBadRequest = "Bad Request";
constexpr std::string_view kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The bytes the server's own listener takes in a request target: every visible ASCII
// character and every byte above ASCII (a target that is not UTF-8 arrives with its
// invalid sequences replaced); no space, control character or DEL.
bool target_byte(unsigned char c) { return c > 0x20 && c != 0x7F; }

bool header_value_ok(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string request_target(const AsgiHttpScope& scope) {
  std::string target = scope.raw_path && !scope.raw_path->empty() ? core::utf8::replace_invalid(*scope.raw_path)
                                                                  : scope.path;
  if (target.empty()) target = "/";
  if (!scope.query_string.empty()) {
    target += '?';
    target += core::utf8::replace_invalid(scope.query_string);
  }
  return target;
}

// A fragment is not part of what the server routes on.
std::string_view without_fragment(std::string_view target) { return target.substr(0, target.find('#')); }

Result<void, AsgiError> add_headers(Headers& headers, const std::vector<HeaderPair>& pairs) {
  headers.reserve(pairs.size());
  for (const auto& [name, value] : pairs) {
    if (!http::is_token(name)) return std::unexpected(AsgiError::invalid_header_name(core::utf8::replace_invalid(name)));
    if (!header_value_ok(value))
      return std::unexpected(AsgiError::invalid_header_value(core::utf8::replace_invalid(name)));
    headers.add(name, value);
  }
  return {};
}

bool is_event_stream(const Response& response) {
  auto type = response.headers.get("content-type");
  if (!type) return false;
  std::string_view media = type->substr(0, type->find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return http::iequals(media, "text/event-stream");
}

// Answers without a body, and so without a length either.
bool bodiless_status(std::uint16_t status) { return status < 200 || status == 204 || status == 304; }

// The ASGI server frames the body as the start message says: without a length it sends a
// whole body chunked, and a HEAD answer carries no length at all, where the native
// listener gives the length of the body in both.
void add_content_length(Response& response) {
  if (bodiless_status(response.status) || response.headers.contains("content-length") ||
      response.headers.contains("transfer-encoding"))
    return;
  response.headers.add("content-length", std::to_string(response.body.size()));
}

// Why the ASGI face cannot serve a response: its body never ends, or it answers on the
// connection itself; none when it can.
std::optional<std::string_view> unservable(const Response& response) {
  if (is_event_stream(response)) return "This route streams server-sent events (text/event-stream)";
  if (response.takeover) return "This route takes over the connection";
  return std::nullopt;
}

// The answer to a route the ASGI face cannot serve: 501 with the reason, and a warning
// that names the route, instead of a failed dispatch the ASGI server would log as a crash.
// The path alone is logged: a query may carry credentials.
Response unservable_response(const std::string& path, std::string_view reason) {
  obs::emit(obs::Level::Warn, kAsgiTarget, "route cannot be served through ASGI; answered 501",
            {{"path", path}, {"reason", std::string(reason)}});
  return Response::text(501, fmt::format("{}, which cannot be served through ASGI", reason));
}

// A fault of the request itself (its method, target or a header): what a client sent,
// answered 400 as the server's own listener answers it, never a failed dispatch.
bool malformed_request(const AsgiError& error) {
  using Kind = AsgiError::Kind;
  return error.kind() == Kind::InvalidMethod || error.kind() == Kind::InvalidUri || error.kind() == Kind::InvalidHeader;
}

// Logged without the target or header value: either may carry a credential.
Response bad_request(const AsgiError& error) {
  obs::emit(obs::Level::Debug, kAsgiTarget, "malformed request answered 400", {{"fault", error.reason()}});
  return Response::text(400, std::string(kBadRequest));
}

async::Task<Response> call_router(std::shared_ptr<const Router> router, Request request) {
  try {
    auto call = router->call(std::move(request));
    co_return co_await std::move(call);
  } catch (const std::exception& e) {
    obs::emit(obs::Level::Error, kAsgiTarget, "request handler raised", {{"error", e.what()}});
  }
  co_return VelderError::internal("the request handler raised").into_response();
}

}  // namespace

Result<std::string, AsgiError> collect_request_body(const std::vector<AsgiMessage>& messages) {
  std::string body;
  for (const AsgiMessage& message : messages) {
    const auto* piece = std::get_if<HttpRequest>(&message);
    if (piece == nullptr)
      return std::unexpected(AsgiError::unexpected_message("http.request", std::string(message_type(message))));
    body += piece->body;
    if (!piece->more_body) return body;
  }
  return std::unexpected(AsgiError::incomplete_body());
}

std::optional<std::string> request_target_fault(std::string_view target) {
  for (unsigned char c : without_fragment(target)) {
    if (!target_byte(c)) return std::string(kInvalidUriChar);
  }
  if (!origin_form(without_fragment(target))) return "invalid format";
  return std::nullopt;
}

Result<Request, AsgiError> build_request(const AsgiHttpScope& scope, std::string body) {
  if (!is_http_scope_type(scope.type)) return std::unexpected(AsgiError::invalid_scope_type(scope.type));
  if (!http::is_token(scope.method)) return std::unexpected(AsgiError::invalid_method(scope.method));
  std::string target = request_target(scope);
  if (auto fault = request_target_fault(target)) return std::unexpected(AsgiError::invalid_uri(target, *fault));
  target.resize(without_fragment(target).size());
  Request request = Request::make(scope.method, std::move(target), std::move(body));
  if (auto added = add_headers(request.headers, scope.headers); !added) return std::unexpected(added.error());
  return request;
}

ResponseStart response_start_message(const Response& response) {
  ResponseStart start{response.status, {}};
  start.headers.reserve(response.headers.fields().size());
  for (const auto& field : response.headers) start.headers.emplace_back(lower_ascii(field.name), field.value);
  return start;
}

std::vector<AsgiMessage> body_messages(std::vector<std::string> chunks) {
  std::vector<AsgiMessage> out;
  if (chunks.empty()) {
    out.emplace_back(ResponseBody{{}, false});
    return out;
  }
  out.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    out.emplace_back(ResponseBody{std::move(chunks[i]), i + 1 < chunks.size()});
  }
  return out;
}

Result<std::vector<AsgiMessage>, AsgiError> response_messages(Response response, bool head) {
  if (is_event_stream(response))
    return std::unexpected(AsgiError::response_body(
        "an event-stream (text/event-stream) response never ends and cannot be returned through ASGI dispatch"));
  if (response.takeover)
    return std::unexpected(AsgiError::response_body(
        "a response that takes over the connection cannot be returned through ASGI dispatch"));
  add_content_length(response);
  std::vector<AsgiMessage> out;
  out.reserve(2);
  out.emplace_back(response_start_message(response));
  std::vector<std::string> chunks;
  if (!response.body.empty() && !head) chunks.push_back(std::move(response.body));
  for (AsgiMessage& body : body_messages(std::move(chunks))) out.push_back(std::move(body));
  return out;
}

async::Task<Result<std::vector<AsgiMessage>, AsgiError>> dispatch_http(std::shared_ptr<const Router> router,
                                                                        AsgiHttpScope scope,
                                                                        std::vector<AsgiMessage> messages,
                                                                        Extensions extensions) {
  auto body = collect_request_body(messages);
  if (!body) co_return std::unexpected(body.error());
  auto request = build_request(scope, std::move(*body));
  if (!request && malformed_request(request.error()))
    co_return response_messages(bad_request(request.error()), scope.method == "HEAD");
  if (!request) co_return std::unexpected(request.error());
  request->extensions = std::move(extensions);
  const bool head = request->method == "HEAD";
  std::string path = request->path;
  auto call = call_router(std::move(router), std::move(*request));
  Response response = co_await std::move(call);
  if (auto reason = unservable(response)) response = unservable_response(path, *reason);
  co_return response_messages(std::move(response), head);
}

std::vector<AsgiMessage> body_too_large_messages(bool head) {
  auto messages = response_messages(Response::text(413, std::string(kBodyTooLarge)), head);
  return messages ? std::move(*messages) : std::vector<AsgiMessage>{};
}

}  // namespace verided::velder::asgi

/*
 * Turns a JSON-RPC body and its protocol headers into a checked A2ARequest, or into a refusal that
 * carries the id to echo. parse_rpc_request drives the work: it takes the id first, then checks
 * content type, envelope, method and version in that order, and fills the request only after all
 * have passed. The small text helpers at the top serve the header and version parsing. Apart from
 * that, A2AIdGenerator builds identifiers from a start time and an atomic counter.
 */
#include "a2a/rpc.hpp"

#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

namespace verided::a2a {

namespace {

using core::json::Json;

// Must list the names in the order of the A2AMethod enumerators: method_name indexes this array by
// enumerator value and method_from_str casts an index back. A name out of place would route
// requests to the wrong method.
constexpr std::array<std::string_view, 11> kMethodNames{
    "SendMessage",
    "SendStreamingMessage",
    "GetTask",
    "ListTasks",
    "CancelTask",
    "SubscribeToTask",
    "CreateTaskPushNotificationConfig",
    "GetTaskPushNotificationConfig",
    "ListTaskPushNotificationConfigs",
    "DeleteTaskPushNotificationConfig",
    "GetExtendedAgentCard",
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The limit is tested after each digit, so v is at most 4294967295 before the next multiplication
// and cannot overflow 64 bits. "+1" gives 1 and "007" gives 7; "+", "-1" and "4294967296" give
// none.
std::optional<std::uint32_t> parse_component(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Keeps empty pieces, so "1..0" gives "1", "" and "0". Even empty input yields one piece, which is
// why A2AVersion::parse may read parts[0] unchecked.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

RpcRefusal refuse(std::optional<mcp::JsonRpcId> id, std::string message,
                  A2AErrorCode code = A2AErrorCode::InvalidRequest) {
  return RpcRefusal{std::move(id), invalid_request(code, std::move(message))};
}

}  // namespace

std::string_view method_name(A2AMethod method) { return kMethodNames[static_cast<std::size_t>(method)]; }

std::optional<A2AMethod> method_from_str(std::string_view name) {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == name) return static_cast<A2AMethod>(i);
  }
  return std::nullopt;
}

// The patch is checked before major and minor, so "x.0.y" is reported for its patch. "1.0.7" gives
// 1.0, while "1" alone fails for lack of a minor.
Result<A2AVersion, std::string> A2AVersion::parse(std::string_view text) {
  const auto parts = split(trim(text), '.');
  if (parts.size() > 3) return unexpected(std::string("more than three dot-separated components"));
  if (parts.size() == 3 && !parse_component(parts[2])) return unexpected(std::string("patch component is not a number"));
  const auto major = parse_component(parts[0]);
  if (!major) return unexpected(std::string("major is not a number"));
  const auto minor = parts.size() >= 2 ? parse_component(parts[1]) : std::nullopt;
  if (!minor) return unexpected(std::string("minor is not a number"));
  return A2AVersion{*major, *minor};
}

std::string A2AVersion::text() const { return fmt::format("{}.{}", major, minor); }

Result<void, A2AError> check_content_type(const std::optional<std::string>& content_type) {
  if (content_type) {
    std::string_view media = *content_type;
    // Parameters after the semicolon are ignored, so "Application/JSON; charset=utf-8" passes.
    media = trim(media.substr(0, media.find(';')));
    if (ascii_iequals(media, "application/json")) return {};
  }
  return unexpected(invalid_request(
      A2AErrorCode::InvalidRequest,
      fmt::format("Content-Type must be application/json, got '{}'", content_type ? *content_type : "(absent)")));
}

Result<A2AVersion, A2AError> negotiate_version(const std::optional<std::string>& header) {
  const std::string_view value = header ? trim(*header) : std::string_view{};
  // An absent or blank header stands for version 0.3. That differs from kServedVersion, so such a
  // request is refused and a client has to send 1.0 explicitly.
  A2AVersion version{0, 3};
  if (!value.empty()) {
    auto parsed = A2AVersion::parse(value);
    if (!parsed) {
      return unexpected(A2AError::with_info(A2AErrorCode::VersionNotSupported,
                                            fmt::format("malformed A2A-Version '{}': {}", value, parsed.error())));
    }
    version = *parsed;
  }
  if (version == kServedVersion) return version;
  return unexpected(A2AError::with_info(
      A2AErrorCode::VersionNotSupported,
      fmt::format("A2A-Version {} is not served by this interface; supported: {}", version.text(), kServedVersion.text())));
}

// Order and duplicates are kept and blank pieces dropped: "a, ,b" gives "a" and "b".
std::vector<std::string> requested_extensions(const std::optional<std::string>& header) {
  std::vector<std::string> out;
  if (!header) return out;
  for (std::string_view piece : split(*header, ',')) {
    piece = trim(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

std::optional<mcp::JsonRpcId> echo_id(const Json& body) {
  const Json* id = body.is_object() ? body.find("id") : nullptr;
  if (id == nullptr) return std::nullopt;
  if (const std::string* s = id->if_string()) return mcp::JsonRpcId(*s);
  if (const std::int64_t* i = id->if_int()) return mcp::JsonRpcId(*i);
  return std::nullopt;
}

Result<A2ARequest, RpcRefusal> parse_rpc_request(const Json& body, const A2AHeaders& headers) {
  // Read before any check so that later refusals can echo it, even one for the content type.
  std::optional<mcp::JsonRpcId> id = echo_id(body);
  if (auto ok = check_content_type(headers.content_type); !ok) return unexpected(RpcRefusal{id, std::move(ok.error())});
  if (!body.is_object()) return unexpected(refuse(std::nullopt, "request body must be a JSON object"));
  const Json* jsonrpc = body.find("jsonrpc");
  if (jsonrpc == nullptr || !jsonrpc->is_string()) return unexpected(refuse(id, "jsonrpc member is required"));
  if (jsonrpc->as_string() != "2.0") {
    return unexpected(refuse(id, fmt::format("jsonrpc must be \"2.0\", got \"{}\"", jsonrpc->as_string())));
  }
  // Only a missing member is refused. An id that is null or of a type echo_id does not take
  // passes, and the request goes on without an id.
  if (body.find("id") == nullptr) return unexpected(refuse(std::nullopt, "id member is required"));
  const Json* method_text = body.find("method");
  if (method_text == nullptr || !method_text->is_string()) {
    return unexpected(refuse(id, "method member is required and must be a string"));
  }
  // Looked up before the version is negotiated, so an unknown method is reported as MethodNotFound
  // whatever the version header says.
  const auto method = method_from_str(method_text->as_string());
  if (!method) {
    return unexpected(refuse(id, fmt::format("'{}' is not an A2A v1.0 method", method_text->as_string()),
                             A2AErrorCode::MethodNotFound));
  }
  auto version = negotiate_version(headers.a2a_version);
  if (!version) return unexpected(RpcRefusal{id, std::move(version.error())});
  A2ARequest request;
  request.method = *method;
  request.id = std::move(id);
  // Taken over with no check of its type; the shape of params is left to whoever handles the
  // method.
  if (const Json* params = body.find("params")) request.params = *params;
  request.version = *version;
  request.extensions = requested_extensions(headers.a2a_extensions);
  request.authorization = headers.authorization;
  return request;
}

mcp::JsonRpcResponse error_answer(std::optional<mcp::JsonRpcId> id, const A2AError& error) {
  return mcp::JsonRpcResponse::failure(std::move(id), error.to_jsonrpc());
}

namespace {

unsigned __int128 nanos_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // The count is signed, so a clock set before the epoch would turn into a huge unsigned value; it
  // becomes 0 instead.
  return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

std::string hex128(unsigned __int128 v) {
  // The loop below would produce an empty text for zero.
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    // Digits come out lowest first, hence the insertion at the front: 0x1f gives "f", then "1f".
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 0xF)]);
    v >>= 4;
  }
  return out;
}

}  // namespace

A2AIdGenerator::A2AIdGenerator() : start_(nanos_since_epoch()) {}

std::string A2AIdGenerator::next_identifier(std::string_view prefix) {
  // Relaxed order is enough, since the atomic addition alone gives each call its own number and no
  // other data depends on it. With start 255 and prefix "task" the results are "task-ff-0", then
  // "task-ff-1".
  const std::uint64_t n = counter_.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{}-{}-{:x}", prefix, hex128(start_), n);
}

}  // namespace verided::a2a

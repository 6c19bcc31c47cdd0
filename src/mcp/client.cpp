/*
 * Turns each client operation into JSON-RPC exchanges through three nested steps. `send_in_time`
 * runs one transport exchange against a timer, `request_once` wraps it with an id, the encoding
 * and the reading of the reply, and `request` adds the recovery from an expired session. The
 * public operations build their parameters and go through `request`, while the handshake uses
 * `request_once` directly so that recovery can't start itself again. Failures travel as `McpError`
 * values, except that an exception thrown by the transport is rethrown unless the deadline caused
 * it.
 */
#include "mcp/client.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/json/reader.hpp"
#include "mcp/jsonrpc.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

namespace {

constexpr std::string_view kClientTarget = "verided_mcp::client";
// A timer further out than a century is as good as none, and stays representable.
constexpr std::uint64_t kMaxTimerMillis = std::uint64_t{100} * 366 * 24 * 3600 * 1000;

// Joins the versions with ", " for the error text in `initialize`; the separator is added only
// once something has been written, so the list has none at either end.
std::string supported_list() {
  std::string out;
  for (std::string_view v : kSupportedProtocolVersions) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// A member that is absent and one that isn't a string are treated alike: a `serverInfo` with
// `"name": 7` is reported as "unknown" instead of failing the handshake.
std::string text_member(const Json& object, std::string_view key, std::string_view fallback) {
  const Json* v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string(fallback);
}

}  // namespace

// Only an absent time-out takes the default of 30000 ms. An explicit 0 is kept as it is and makes
// the timer due at once.
McpClient::McpClient(std::shared_ptr<McpTransport> transport, std::optional<std::uint64_t> timeout_millis)
    : transport_(std::move(transport)), timeout_millis_(timeout_millis.value_or(kDefaultTimeoutMillis)) {}

namespace {

// What the deadline's timer shares with the exchange it may cut off: the timer's handler
// can run after the exchange has returned, so it reaches only this.
struct ExchangeDeadline {
  explicit ExchangeDeadline(const boost::asio::any_io_executor& executor) : timer(executor) {}
  boost::asio::steady_timer timer;
  // Its slot is bound to the spawned exchange, so emitting here is what cancels the transport's
  // work.
  boost::asio::cancellation_signal cut;
  // Tells a cancellation made by the deadline from one that came from elsewhere; both show up as
  // "operation aborted".
  std::atomic<bool> fired{false};
};

// An `exception_ptr` can only be inspected by rethrowing it, hence the local try. Anything but a
// Boost system error with the code `operation_aborted` counts as a real fault.
bool is_cancellation(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The two layers of the result keep the outcomes apart: an empty optional is the time-out, an
// error inside it is the transport's own failure, and a value is the reply text.
async::Task<std::optional<Result<std::string, McpError>>> McpClient::send_in_time(std::string text,
                                                                                  OutgoingKind kind) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto deadline = std::make_shared<ExchangeDeadline>(executor);
  // The clamp keeps the conversion to the clock's ticks from overflowing: the cap is
  // 3,162,240,000,000 ms, about 3.2e18 ns, while a signed 64-bit count ends near 9.2e18.
  deadline->timer.expires_after(std::chrono::milliseconds(std::min(timeout_millis_, kMaxTimerMillis)));
  // When the timer wins, the exchange is cancelled and awaited to its end (a transport
  // notes a write cut short), and its outcome is dropped unless it was already an answer.
  deadline->timer.async_wait(asio::bind_executor(executor, [deadline](const boost::system::error_code& ec) {
    // `ec` is set when the exchange ended first and cancelled the timer; `fired` must then stay
    // false.
    if (ec) return;
    // Set before the signal goes out, so that the flag is already there when the cancelled
    // exchange resumes and its outcome is judged.
    deadline->fired = true;
    deadline->cut.emit(asio::cancellation_type::all);
  }));
  // `as_tuple` delivers an exception as the value `thrown` instead of throwing it out of the
  // `co_await`, so the timer and the slot below are cleaned up on every outcome.
  auto exchange = asio::co_spawn(
      executor, transport_->send(std::move(text), std::move(kind)),
      asio::bind_cancellation_slot(deadline->cut.slot(), asio::as_tuple(asio::use_awaitable)));
  auto [thrown, outcome] = co_await std::move(exchange);
  deadline->timer.cancel();
  // Cancelling the timer can't recall a handler that is already queued with success. With the slot
  // cleared, a late `emit` from it reaches nothing.
  deadline->cut.slot().clear();
  // A cancelled exchange ends at its next suspension, as a thrown "operation aborted"
  // (a reply stream being read, a resumption about to wait): once the deadline has cut it,
  // that is the time-out, not a fault of its own.
  if (deadline->fired && (!outcome || (thrown && is_cancellation(thrown)))) co_return std::nullopt;
  if (thrown) std::rethrow_exception(thrown);
  co_return std::move(outcome);
}

async::Task<Result<Json, McpError>> McpClient::request_once(std::string method, std::optional<Json> params) {
  // Ids start at 1, and the atomic increment gives concurrent requests different ones. A retry
  // comes through here again and so gets a new id.
  std::uint64_t taken = next_id_.fetch_add(1);
  // The id is sent as a signed number; the clamp stops a counter beyond the signed maximum from
  // turning negative.
  const auto id = static_cast<std::int64_t>(std::min<std::uint64_t>(taken, std::numeric_limits<std::int64_t>::max()));
  // The handshake itself is never cancelled: the protocol has no session for the notice yet.
  const bool cancellable = method != "initialize";
  std::string text = encode_request(JsonRpcRequest{std::move(method), std::move(params), JsonRpcId(id)});
  auto sending = send_in_time(std::move(text), OutgoingKind::awaits(Json(id)));
  auto sent = co_await std::move(sending);
  if (!sent) {
    // The notice is awaited before the time-out is reported, and it has a time-out of its own.
    // With the default of 30000 ms the caller can therefore wait about 60000 ms for the error.
    if (cancellable) {
      auto cancelling = send_cancellation(id);
      co_await std::move(cancelling);
    }
    co_return std::unexpected(McpError::timeout(timeout_millis_));
  }
  // The transport's error is passed on unchanged, because `request` recognises an expired session
  // by its kind and status.
  if (!*sent) co_return std::unexpected(std::move(sent->error()));
  // Excessive nesting is singled out before the general decoding error, so that the message names
  // the limit of this reader and doesn't suggest malformed JSON.
  auto response = decode_response(**sent);
  if (!response && nests_too_deep(response.error()))
    co_return std::unexpected(McpError::protocol(fmt::format(
        "the server's reply to request id {} nests deeper than {} levels, the limit of this client's JSON reader", id,
        core::json::Reader::kMaxDepth)));
  if (!response) co_return std::unexpected(McpError::serialization_error(response.error().to_string()));
  // The error member is looked at before the result, so a reply that reports an error is never
  // taken for a success.
  if (response->error) co_return std::unexpected(McpError::json_rpc(response->error->code, response->error->message));
  if (!response->result) co_return std::unexpected(McpError::protocol("response missing result"));
  co_return std::move(*response->result);
}

// A request given up at its time-out is cancelled, so that the server stops working on it;
// the notice is sent within the same time-out, and a failure to send it changes nothing.
async::Task<void> McpClient::send_cancellation(std::int64_t id) {
  JsonObject params{{"reason", Json(fmt::format("the client's time-out of {} ms passed", timeout_millis_))},
                    {"requestId", Json(id)}};
  // The missing id makes this a JSON-RPC notification, which gets no reply; the id of the
  // abandoned request travels in the parameters instead.
  std::string text = encode_request(JsonRpcRequest{"notifications/cancelled", Json(std::move(params)), std::nullopt});
  auto sending = send_in_time(std::move(text), OutgoingKind::no_response());
  auto sent = co_await std::move(sending);
  if (!sent || !*sent)
    observability::emit(observability::Level::Debug, kClientTarget,
                        "MCP `notifications/cancelled` for a timed-out request could not be sent",
                        {{"request_id", std::to_string(id)}});
}

async::Task<Result<Json, McpError>> McpClient::request(std::string method, std::optional<Json> params) {
  // Noted first: the HTTP transport forgets its session id on the 404 that ends it.
  const bool held_session = transport_->session_id().has_value();
  // Passes copies, since the retry at the end needs both values again.
  auto first_try = request_once(method, params);
  auto first = co_await std::move(first_try);
  // Recovery needs all of these together: a failure, a session id held beforehand, an HTTP error
  // and the status 404. A 404 without a session more likely concerns the address itself, so it is
  // returned as it came.
  if (first || !held_session || first.error().kind() != McpError::Kind::Http || first.error().status() != 404)
    co_return first;
  observability::emit(observability::Level::Warn, kClientTarget,
                      "MCP session expired (a 404 while a session id was held); re-running the handshake before one "
                      "retry",
                      {{"method", method}, {"status", "404"}});
  // The handshake goes through `request_once`, so a 404 during it comes back as an error here and
  // doesn't start a second recovery.
  auto handshaking = initialize();
  auto handshake = co_await std::move(handshaking);
  if (!handshake) co_return std::unexpected(session_recovery_failed_error(first.error(), handshake.error(), 404));
  // Also `request_once`: if the retry meets another 404, the caller gets that error and no further
  // handshake is run.
  auto retrying = request_once(std::move(method), std::move(params));
  co_return co_await std::move(retrying);
}

async::Task<Result<ServerInfo, McpError>> McpClient::initialize() {
  Json params = initialize_params(kLatestProtocolVersion, Json(JsonObject{}), kClientName, kClientVersion);
  auto asking = request_once("initialize", std::move(params));
  VERIDED_CO_TRY(answer, co_await std::move(asking));
  const Json* version = answer->find("protocolVersion");
  if (version == nullptr || !version->is_string())
    co_return std::unexpected(McpError::protocol("initialize response missing 'protocolVersion' (handshake not negotiated)"));
  // The server may answer with an older version than the one offered, as long as it is in the
  // supported list.
  if (std::ranges::find(kSupportedProtocolVersions, version->as_string()) == kSupportedProtocolVersions.end())
    co_return std::unexpected(McpError::protocol(fmt::format(
        "server negotiated unsupported protocolVersion '{}'; this client supports: {}", version->as_string(),
        supported_list())));
  ServerInfo info;
  const Json* server = answer->find("serverInfo");
  // Stands in for a missing `serverInfo`, so that both lookups below end in their fallbacks.
  const Json none;
  info.name = text_member(server != nullptr ? *server : none, "name", "unknown");
  info.version = text_member(server != nullptr ? *server : none, "version", "0.0.0");
  if (const Json* caps = answer->find("capabilities"); caps != nullptr && !caps->is_null()) {
    // Capabilities that can't be read are dropped and the default ones stay; they don't fail the
    // handshake.
    if (auto read = ServerCapabilities::from_json(*caps)) info.capabilities = std::move(*read);
  }
  // Sent only once the version has been accepted, and awaited before returning, so that the
  // attempt is over before the caller sends its next request.
  auto notifying = send_initialized();
  co_await std::move(notifying);
  co_return info;
}

async::Task<void> McpClient::send_initialized() {
  std::string text = encode_request(JsonRpcRequest{"notifications/initialized", std::nullopt, std::nullopt});
  // Must come before `text` is moved into the send below.
  OutgoingKind kind = classify_outgoing(text);
  auto sending = send_in_time(std::move(text), std::move(kind));
  auto sent = co_await std::move(sending);
  if (!sent) {
    observability::emit(observability::Level::Warn, kClientTarget,
                        "MCP `notifications/initialized` send timed out; the handshake result stands",
                        {{"timeout_ms", std::to_string(timeout_millis_)}});
  } else if (!*sent) {
    observability::emit(observability::Level::Warn, kClientTarget,
                        "MCP `notifications/initialized` send failed; the handshake result stands",
                        {{"error_kind", std::string(sent->error().kind_label())}});
  }
}

namespace {

// Whether a server's -32602 answer to tools/call says the tool itself is unknown. The code
// also means that a known tool refused its arguments, so only the message can tell: it
// must say so of the tool, not of an argument ("unknown tool argument 'x'" is about the
// arguments). ASCII case does not matter.
bool names_unknown_tool(std::string_view message, std::string_view tool) {
  // Folds ASCII letters only; other bytes stay as they are, in the message and the tool name
  // alike.
  auto folded_text = [](std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), core::ascii_lower);
    return out;
  };
  const std::string folded = folded_text(message);
  const std::string name = folded_text(tool);
  for (std::string_view phrase : {"tool not found", "no such tool", "tool does not exist"})
    if (folded.find(phrase) != std::string::npos) return true;
  // The name may stand bare or in one of three kinds of quotes, so "Tool `Search` not found"
  // matches a tool called "search".
  const std::string forms[] = {name, "'" + name + "'", "\"" + name + "\"", "`" + name + "`"};
  for (const std::string& quoted : forms)
    if (folded.find("tool " + quoted + " not found") != std::string::npos) return true;
  constexpr std::string_view kUnknown = "unknown tool";
  // Looks at each occurrence, because the first may concern an argument. In "unknown tool argument
  // 'x'; unknown tool: y" the first is followed by " argument" and normally passed over, while the
  // second is followed by ":" and matches.
  for (std::size_t at = folded.find(kUnknown); at != std::string::npos; at = folded.find(kUnknown, at + 1)) {
    const std::string_view rest = std::string_view(folded).substr(at + kUnknown.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '.') return true;
    for (const std::string& quoted : forms)
      if (rest.starts_with(" " + quoted)) return true;
  }
  return false;
}

}  // namespace

async::Task<Result<Json, McpError>> McpClient::call_tool(std::string name, Json arguments) {
  // `name` is copied here, not moved, because the error messages below still need it.
  Json params(JsonObject{{"arguments", std::move(arguments)}, {"name", Json(name)}});
  auto calling = request("tools/call", std::move(params));
  auto outcome = co_await std::move(calling);
  // Time-outs, HTTP errors and other failures outside JSON-RPC keep their kind; only the server's
  // own error answers are sorted below.
  if (outcome || outcome.error().kind() != McpError::Kind::JsonRpc) co_return outcome;
  const McpError& error = outcome.error();
  // -32601: the server has no tools/call at all, so no tool of that name either.
  if (error.code() == -32601 || (error.code() == -32602 && names_unknown_tool(error.text(), name)))
    co_return std::unexpected(McpError::tool_not_found(fmt::format("{}: {}", name, error.text())));
  // Invalid params of a tool the server knows: the arguments were refused, not the name.
  if (error.code() == -32602)
    co_return std::unexpected(McpError::tool_invalid_params(fmt::format("{}: {}", name, error.text())));
  // Any other code, such as -32603, ends here, and only the error's text is passed on.
  co_return std::unexpected(McpError::tool_execution(error.text()));
}

namespace {

// Appends one page's `member` entries; a page without the member adds none.
Result<void, McpError> add_page_entries(const Json& page, std::string_view member, Json::Array& out) {
  const Json* entries = page.find(member);
  if (entries == nullptr) return {};
  // A member that is present but null fails too, unlike a null `nextCursor`, which just ends the
  // listing.
  if (!entries->is_array()) return std::unexpected(McpError::serialization_error("invalid type: expected a sequence"));
  out.insert(out.end(), entries->as_array().begin(), entries->as_array().end());
  return {};
}

// The cursor of the next page; none on the last page (no "nextCursor", null or empty).
Result<std::optional<std::string>, McpError> next_cursor(const Json& page) {
  const Json* next = page.find("nextCursor");
  if (next == nullptr || next->is_null()) return std::optional<std::string>{};
  // A cursor of the wrong type is an error and not the end of the list, as the caller would
  // otherwise take a shortened list for the whole.
  if (!next->is_string())
    return std::unexpected(McpError::serialization_error("nextCursor: invalid type: expected a string"));
  if (next->as_string().empty()) return std::optional<std::string>{};
  return std::optional<std::string>(next->as_string());
}

// The entries as records; one bad entry fails the whole list.
template <class Record>
Result<std::vector<Record>, McpError> records_of(const Json::Array& entries) {
  std::vector<Record> out;
  out.reserve(entries.size());
  for (const Json& entry : entries) {
    auto record = Record::from_json(entry);
    // The error leaves the records read so far behind, so a caller never sees a partial list.
    if (!record) return std::unexpected(McpError::serialization_error(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

async::Task<Result<Json::Array, McpError>> McpClient::list_all(std::string method, std::string member) {
  Json::Array entries;
  std::optional<std::string> cursor;
  // Holds every cursor received so far, not just the last, so that longer cycles are caught as
  // well: with the cursors "a", "b", "a" the third one fails to insert.
  std::set<std::string> followed;
  for (std::size_t page = 0;; ++page) {
    // Checked before asking: pages 0 to 999 are fetched, and the 1001st request is never sent.
    if (page == kMaxListPages)
      co_return std::unexpected(McpError::protocol(fmt::format(
          "the server's {} listing did not end within {} pages; the listing was abandoned", method, kMaxListPages)));
    // Stays empty for the first page, so that request carries no parameters at all.
    std::optional<Json> params;
    if (cursor) params = Json(JsonObject{{"cursor", Json(*cursor)}});
    // Each page has the session recovery of `request` around it; after a new handshake the same
    // cursor is sent again.
    auto asking = request(method, std::move(params));
    VERIDED_CO_TRY(answer, co_await std::move(asking));
    VERIDED_CO_TRY(added, add_page_entries(*answer, member, entries));
    VERIDED_CO_TRY(next, next_cursor(*answer));
    if (!*next) co_return entries;
    if (!followed.insert(**next).second)
      co_return std::unexpected(McpError::protocol(fmt::format(
          "the server's {} listing gave the cursor {} a second time; the listing was abandoned instead of looping",
          method, core::text_forms::string_debug(**next))));
    cursor = std::move(*next);
  }
}

async::Task<Result<std::vector<McpToolInfo>, McpError>> McpClient::list_tools() {
  auto listing = list_all("tools/list", "tools");
  VERIDED_CO_TRY(entries, co_await std::move(listing));
  co_return records_of<McpToolInfo>(*entries);
}

async::Task<Result<std::vector<McpResourceInfo>, McpError>> McpClient::list_resources() {
  auto listing = list_all("resources/list", "resources");
  VERIDED_CO_TRY(entries, co_await std::move(listing));
  co_return records_of<McpResourceInfo>(*entries);
}

async::Task<Result<Json::Array, McpError>> McpClient::list_resource_templates() {
  auto listing = list_all("resources/templates/list", "resourceTemplates");
  co_return co_await std::move(listing);
}

async::Task<Result<Json::Array, McpError>> McpClient::list_prompts() {
  auto listing = list_all("prompts/list", "prompts");
  co_return co_await std::move(listing);
}

async::Task<Result<Json, McpError>> McpClient::read_resource(std::string uri) {
  auto reading = request("resources/read", Json(JsonObject{{"uri", Json(std::move(uri))}}));
  co_return co_await std::move(reading);
}

// The content of the result is ignored: any successful answer will do. An expired session is
// renewed on the way, as for the other operations.
async::Task<Result<void, McpError>> McpClient::ping() {
  auto pinging = request("ping", std::nullopt);
  VERIDED_CO_TRY(outcome, co_await std::move(pinging));
  co_return Result<void, McpError>{};
}

// Picks the status that describes what blocks the caller now. If the first request got 404 and the
// handshake then 503, the error carries 503; if the handshake timed out, it has no status and the
// 404 is kept.
McpError session_recovery_failed_error(const McpError& first, const McpError& handshake, std::uint16_t first_status) {
  const bool handshake_status = handshake.kind() == McpError::Kind::Http;
  const std::uint16_t status = handshake_status ? handshake.status() : first_status;
  const std::string_view explanation =
      handshake_status ? "the HANDSHAKE's, because that is the condition now blocking the caller"
                       : "the ORIGINAL request's, because the replacement handshake failed without an HTTP status of "
                         "its own to report";
  std::string text = fmt::format(
      "{}; the automatic session recovery that followed FAILED while re-running the handshake, so the session is "
      "still expired \u2014 the status reported here is {}: {}",
      first.to_string(), explanation, handshake.to_string());
  // Masks the finished text as a whole, since either of the two quoted errors may contain a URL.
  return McpError::http(status, redact::url_mask::mask_urls_in_text(text));
}

}  // namespace verided::mcp

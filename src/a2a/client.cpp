/*
 * Builds JSON-RPC requests, sends them and checks each answer in steps before the caller sees a
 * result. send_message, list_tasks and task_call (behind get_task and cancel_task) all go through
 * call, which writes the body, hands it to exchange and reads the reply with read_rpc_answer.
 * fetch_agent_card also uses exchange, but with a GET and no body. exchange is the one place here
 * that touches the transport, so the origin warning and the failure kind are added there. The only
 * state that calls change in common is the request counter, which is atomic.
 */
#include "a2a/client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "a2a/endpoint.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"

namespace verided::a2a {

using core::json::Json;

namespace {

// Shared by every client of the process, so that no two calls send the same id.
std::atomic<std::uint64_t> g_request_counter{0};

std::uint64_t clock_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count; it becomes 0 instead of wrapping to a huge
  // unsigned value.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// A type of its own, so that the FieldReader specialisation below can attach read_answer_id to it.
// An empty value means the answer's id was null; a missing id is refused by WireAnswer, where the
// member is required.
struct AnswerId {
  std::optional<mcp::JsonRpcId> value;
};

// Picks the form of the id from its first character, without consuming it: a quote, the n of null,
// or a digit or minus sign. Anything else ends in an error.
bool read_answer_id(core::json::Reader& r, AnswerId& id) {
  auto& out = id.value;
  const int c = r.peek();
  if (c == '"') {
    r.bump();
    std::string_view text;
    if (!r.parse_string(text)) return false;
    // Copied into an owned string, so the id does not depend on the reader's text once parsing is
    // over.
    out = std::string(text);
    return true;
  }
  if (c == 'n') {
    r.bump();
    // The n is already consumed, so only the rest of the word null is left to match.
    if (!r.parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    core::json::Number n;
    if (!r.parse_number(n)) return false;
    // Only the Int kind passes: 5 is accepted, while 5.5 fails here.
    if (n.kind != core::json::Number::Kind::Int) return r.fail_here("JSON-RPC id must be a non-fractional number");
    out = n.i;
    return true;
  }
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  // Skipping the value first lets a malformed one report its own syntax error; only a well-formed
  // value of the wrong type, such as true or {}, gets the message below.
  if (!r.skip_value()) return false;
  return r.fail_here("JSON-RPC id must be string, integer, or null");
}

}  // namespace
}  // namespace verided::a2a

// A specialisation has to stand outside verided::a2a and come before the first use that would
// instantiate the reader for AnswerId, hence the namespace closed above and reopened below.
template <>
struct verided::core::json::FieldReader<verided::a2a::AnswerId> {
  static bool read(Reader& r, verided::a2a::AnswerId& out) { return verided::a2a::read_answer_id(r, out); }
};

namespace verided::a2a {
namespace {

// A present member counts whatever its value, null included.
bool read_present_json(core::json::Reader& r, std::optional<Json>& out) {
  Json value;
  if (!r.read_json(value)) return false;
  out = std::move(value);
  return true;
}

struct WireRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<WireRpcError>("JsonRpcError", j::required("code", &WireRpcError::code),
                                   j::required("message", &WireRpcError::message),
                                   j::optional("data", &WireRpcError::data));
  }
};

// The answer as it stands on the wire. Having result and error both present, or both absent, is
// not an error at this level; call decides on that, so that its message can name the method.
struct WireAnswer {
  std::string jsonrpc;
  AnswerId id;
  // Read with read_present_json: {"result": null} yields an optional holding a null value, while a
  // missing member leaves the optional empty.
  std::optional<Json> result;
  std::optional<WireRpcError> error;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<WireAnswer>("JsonRpcResponse", j::required("jsonrpc", &WireAnswer::jsonrpc),
                                 j::required("id", &WireAnswer::id),
                                 j::with_reader(j::optional("result", &WireAnswer::result), &read_present_json),
                                 j::optional("error", &WireAnswer::error));
  }
};

A2AError invalid_answer(std::string message) {
  return A2AError::with_info(A2AErrorCode::InvalidAgentResponse, std::move(message));
}

// Finds the enumerator by trying each value from 0 up to InternalError. This needs the enumerators
// to be contiguous and InternalError to be the last; a code added after it would not be found.
std::optional<A2AErrorCode> code_of_number(std::int32_t number) {
  for (int i = 0; i <= static_cast<int>(A2AErrorCode::InternalError); ++i) {
    const auto code = static_cast<A2AErrorCode>(i);
    if (code_number(code) == number) return code;
  }
  return std::nullopt;
}

// One matching element is enough. Elements whose @type is missing or not a string are passed over
// here; remote_error refuses those on its own pass.
bool carries_disclosure(const Json::Array& data) {
  for (const auto& element : data) {
    const Json* type = element.find("@type");
    if (type && type->is_string() && type->as_string().starts_with(DISCLOSURE_TYPE_PREFIX)) return true;
  }
  return false;
}

// Chooses the code and message before any detail is copied. A number known to the enumeration
// wins, disclosure or not. An unknown number makes an answer with a disclosure invalid; without
// one it becomes InternalError, with the original number kept in the text.
A2AError base_remote_error(const mcp::JsonRpcError& error, bool disclosure) {
  if (auto code = code_of_number(error.code)) return A2AError::with_info(*code, error.message);
  if (disclosure) return invalid_answer("Invalid remote disclosure error code");
  return A2AError::with_info(
      A2AErrorCode::InternalError,
      fmt::format("agent returned JSON-RPC error code {} (not defined by A2A v1.0): {}", error.code, error.message));
}

// Compares type as well as value: the string "5" differs from the number 5, and a null id equals
// only another null id.
bool same_id(const std::optional<mcp::JsonRpcId>& a, const std::optional<mcp::JsonRpcId>& b) { return a == b; }

}  // namespace

std::string request_id_text(std::uint64_t nanos, std::uint64_t counter) {
  // For nanos 255 and counter 3 this gives "verided-a2a-ff-3".
  return fmt::format("verided-a2a-{:x}-{}", nanos, counter);
}

std::string id_display(const std::optional<mcp::JsonRpcId>& id) {
  if (!id) return "Null";
  if (const auto* n = std::get_if<std::int64_t>(&*id)) return fmt::format("Number({})", *n);
  // The std::get relies on the id having just two alternatives, integer and string; a third would
  // make it throw. Quotes inside the text are not escaped, since this is for messages only.
  return fmt::format("String(\"{}\")", std::get<std::string>(*id));
}

A2AError failure_problem(A2AError error, ClientFailureKind kind) {
  // Old client-failure details go first, so exactly one remains after the push and
  // client_failure_kind cannot find a stale one. Other details keep their order.
  std::erase_if(error.details, [](const ErrorDetail& d) { return d.type_url == kClientFailureType; });
  error.details.push_back(ErrorDetail{std::string(kClientFailureType), {{"kind", Json(failure_kind_name(kind))}}});
  return error;
}

// Has three outcomes: no such detail (present is false), a detail with a known kind, or a detail
// whose kind is missing, not a string or unknown (present is true, kind empty). The search stops
// at the first such detail, even if its kind is unusable.
FailureKindLookup client_failure_kind(const A2AError& error) {
  for (const auto& detail : error.details) {
    if (detail.type_url != kClientFailureType) continue;
    FailureKindLookup found{true, std::nullopt};
    const auto kind = detail.fields.find("kind");
    if (kind != detail.fields.end() && kind->second.is_string()) found.kind = failure_kind_from_name(kind->second.as_string());
    return found;
  }
  return {};
}

Result<RpcAnswer, std::string> read_rpc_answer(std::string_view body) {
  auto read = core::json::read<WireAnswer>(body);
  if (!read) return unexpected(read.error().to_string());
  RpcAnswer answer{std::move(read->id.value), std::move(read->result), std::nullopt};
  // The error's members are moved out one by one because the wire type and mcp::JsonRpcError are
  // separate types.
  if (read->error) answer.error = mcp::JsonRpcError{read->error->code, std::move(read->error->message), std::move(read->error->data)};
  return answer;
}

std::string agent_card_url(const url::Url& base) {
  auto card = url::Url::parse("/.well-known/agent-card.json", base);
  // An absolute path resolves against any base that has a host; the base is kept otherwise.
  return card ? card->href() : base.href();
}

async::Task<Result<AgentCard, A2AError>> A2AClient::fetch_agent_card(url::Url base) const {
  const std::string card_url = agent_card_url(base);
  // Messages use this masked form; the request itself keeps the full URL with its user
  // information.
  const std::string shown = redact::url_mask::mask_user_info(card_url);
  TransportRequest request{card_url, request_headers(false), std::nullopt, false};
  // A transport failure leaves here as exchange made it, with its failure kind; the checks below
  // concern only a server that did answer.
  VERIDED_CO_TRY(exchanged, co_await exchange(std::move(request)));
  if (exchanged->status < 200 || exchanged->status > 299) {
    co_return unexpected(invalid_answer(fmt::format("agent card fetch returned HTTP {} from {}", exchanged->status, shown)));
  }
  auto card = AgentCard::deserialize_text(exchanged->body);
  if (!card) {
    co_return unexpected(invalid_answer(fmt::format("agent card at {} is not a valid AgentCard: {}", shown, card.error())));
  }
  co_return std::move(*card);
}

A2AClient::A2AClient(ClientOptions options)
    : credential_(std::move(options.credential)),
      extensions_(std::move(options.extensions)),
      transport_(std::move(options.transport)),
      base_url_(std::move(options.base_url)),
      allow_private_card_endpoints_(options.allow_private_card_endpoints) {}

std::string url_origin(const url::Url& url) {
  // Two URLs without a host both give an empty origin, so warn_foreign_credential_origin takes
  // them as equal.
  if (!url.host()) return {};
  std::string out = url.scheme() + "://" + url.hostname();
  if (auto port = url.port()) out += fmt::format(":{}", *port);
  return out;
}

Result<std::string, A2AError> A2AClient::rpc_endpoint(const AgentCard& card) const {
  // Passes the same version that request_headers announces in A2A-Version, so the chosen endpoint
  // and the header cannot disagree.
  return choose_rpc_endpoint(card, kServedVersion.text(), allow_private_card_endpoints_);
}

// The credential goes wherever the caller (or the card it trusted) points; a request to
// another origin than the base URL's is worth one line in the log, never the credential.
void A2AClient::warn_foreign_credential_origin(const std::string& target) const {
  // Without a credential nothing can leak, and without a base URL there is no origin to compare
  // with.
  if (!credential_ || !base_url_) return;
  auto parsed = url::Url::parse(target);
  // An unparsable target is not reported here; the request still goes on to the transport.
  if (!parsed) return;
  const std::string to = url_origin(*parsed);
  const std::string from = url_origin(*base_url_);
  if (to == from) return;
  observability::emit(observability::Level::Warn, "verided.a2a.client",
                      "A2A credential sent to an origin other than the base URL's",
                      {{"base_origin", from}, {"request_origin", to}});
}

HeaderList A2AClient::request_headers(bool post) const {
  HeaderList headers;
  headers.emplace_back("A2A-Version", kServedVersion.text());
  if (post) headers.emplace_back("Content-Type", "application/json");
  // Extensions share a single header: "a" and "b" are sent as "a, b". With none configured the
  // header is left out.
  if (!extensions_.empty()) headers.emplace_back("A2A-Extensions", fmt::format("{}", fmt::join(extensions_, ", ")));
  if (!post) headers.emplace_back("Accept", "application/json");
  // Sent exactly as configured, with nothing put in front, so the option has to hold the full
  // header value including any scheme word.
  if (credential_) headers.emplace_back("Authorization", *credential_);
  return headers;
}

// Success here means only that a response arrived, whatever its HTTP status; fetch_agent_card and
// call check the status themselves.
async::Task<Result<TransportResponse, A2AError>> A2AClient::exchange(TransportRequest request) const {
  // The verb and masked URL are taken now because the request is moved into send below, and the
  // failure message still needs them.
  const std::string verb = request.post ? "POST" : "GET";
  const std::string url = redact::url_mask::mask_user_info(request.url);
  warn_foreign_credential_origin(request.url);
  auto sent = co_await transport_.send(std::move(request));
  if (sent) co_return std::move(*sent);
  A2AError error = A2AError::with_info(A2AErrorCode::InternalError,
                                       fmt::format("{} {} failed: {}", verb, url, sent.error().message));
  co_return unexpected(failure_problem(std::move(error), sent.error().kind));
}

async::Task<Result<Json, A2AError>> A2AClient::call(std::string endpoint, A2AMethod method,
                                                    std::optional<Json> params) const {
  const std::string_view name = method_name(method);
  // Refused before an id is drawn or anything is sent, so the agent never sees the request.
  if (method == A2AMethod::SendStreamingMessage || method == A2AMethod::SubscribeToTask) {
    co_return unexpected(A2AError::with_info(
        A2AErrorCode::UnsupportedOperation,
        fmt::format("{} is a streaming method; this client's single-response path cannot carry an SSE stream", name)));
  }
  // The counter keeps ids distinct even when two calls read the same clock value; the clock part
  // separates runs of the process, where the counter starts at 0 again.
  const std::uint64_t n = g_request_counter.fetch_add(1);
  const std::optional<mcp::JsonRpcId> sent_id = mcp::JsonRpcId(request_id_text(clock_nanos(), n));

  // Members in their fixed order; params, a dynamic value, keeps its objects sorted.
  std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + mcp::id_to_json(*sent_id).dump() + ",\"method\":" +
                     Json(name).dump();
  // Without params the member is left out altogether; it is not written as null.
  if (params) body += ",\"params\":" + params->dump();
  body += "}";

  // The endpoint is copied, not moved, because the HTTP status message below still names it.
  TransportRequest request{endpoint, request_headers(true), std::move(body), true};
  VERIDED_CO_TRY(exchanged, co_await exchange(std::move(request)));
  const TransportResponse& response = *exchanged;
  // The body of a non-2xx response is not read, so a JSON-RPC error inside it does not reach the
  // caller.
  if (response.status < 200 || response.status > 299) {
    co_return unexpected(invalid_answer(fmt::format("agent returned HTTP {} for {} at {}", response.status, name,
                                                    redact::url_mask::mask_user_info(endpoint))));
  }
  auto answer = read_rpc_answer(response.body);
  if (!answer) {
    co_return unexpected(
        invalid_answer(fmt::format("agent's answer to {} is not a JSON-RPC response: {}", name, answer.error())));
  }
  // Checked before result and error, so that neither is credited to the wrong call. The sent id is
  // always a string, so an answer with a null id fails here even if it carries an error.
  if (!same_id(answer->id, sent_id)) {
    co_return unexpected(invalid_answer(fmt::format(
        "agent's answer to {} carries id {}, not the id it was sent ({}); it cannot be correlated with this call", name,
        id_display(answer->id), id_display(sent_id))));
  }
  if (answer->result && answer->error) {
    co_return unexpected(invalid_answer(fmt::format(
        "agent answered {} with both 'result' and 'error'; JSON-RPC 2.0 section 5 makes them mutually exclusive", name)));
  }
  if (answer->error) co_return unexpected(remote_error(*answer->error));
  // A null result counts as present and is returned as JSON null; only a missing member gets here.
  if (!answer->result) {
    co_return unexpected(invalid_answer(fmt::format("agent answered {} with neither 'result' nor 'error'", name)));
  }
  co_return std::move(*answer->result);
}

// A 1.0 agent answers SendMessage with {"task": ...} or {"message": ...}; an agent of the
// earlier binding answers with the record itself. Either way the caller gets the record.
namespace {
Json unwrap_send_answer(Json result) {
  const Json::Object* object = result.if_object();
  // More than one member means the record itself, or something unknown, and is passed on
  // untouched.
  if (object == nullptr || object->size() != 1) return result;
  for (std::string_view kind : {"task", "message"}) {
    // The wrapped value must be an object: {"task": {"id": "x"}} yields {"id": "x"}, but {"task":
    // null} is returned whole. The record is copied, as it points into result.
    if (const Json* record = object->find(kind); record != nullptr && record->is_object()) return *record;
  }
  return result;
}
}  // namespace

async::Task<Result<Json, A2AError>> A2AClient::send_message(std::string endpoint, A2AMessage message) const {
  Json::Object params;
  params.insert("message", message.serialize());
  std::optional<Json> wrapped = Json(std::move(params));
  VERIDED_CO_TRY(result, co_await call(std::move(endpoint), A2AMethod::SendMessage, std::move(wrapped)));
  co_return unwrap_send_answer(std::move(*result));
}

// Shared by get_task and cancel_task, which differ only in the method. The result must be the Task
// record itself; unlike send_message, nothing is unwrapped.
async::Task<Result<A2ATask, A2AError>> A2AClient::task_call(std::string endpoint, A2AMethod method,
                                                            std::string task_id) const {
  Json::Object params;
  params.insert("id", Json(std::move(task_id)));
  std::optional<Json> wrapped = Json(std::move(params));
  VERIDED_CO_TRY(result, co_await call(std::move(endpoint), method, std::move(wrapped)));
  auto task = A2ATask::deserialize(*result);
  if (!task) {
    co_return unexpected(
        invalid_answer(fmt::format("agent did not answer {} with a Task: {}", method_name(method), task.error())));
  }
  co_return std::move(*task);
}

async::Task<Result<A2ATask, A2AError>> A2AClient::get_task(std::string endpoint, std::string task_id) const {
  co_return co_await task_call(std::move(endpoint), A2AMethod::GetTask, std::move(task_id));
}

async::Task<Result<A2ATask, A2AError>> A2AClient::cancel_task(std::string endpoint, std::string task_id) const {
  co_return co_await task_call(std::move(endpoint), A2AMethod::CancelTask, std::move(task_id));
}

async::Task<Result<Json, A2AError>> A2AClient::list_tasks(std::string endpoint, Json params) const {
  co_return co_await call(std::move(endpoint), A2AMethod::ListTasks, std::move(params));
}

// Starts from base_remote_error and appends the checked details. Without data the base error is
// returned as it is. Data that is not an array, or one malformed element in it, replaces the whole
// error with InvalidAgentResponse, and the remote code and message are lost.
A2AError A2AClient::remote_error(const mcp::JsonRpcError& error) {
  const Json::Array* data = error.data ? error.data->if_array() : nullptr;
  A2AError result = base_remote_error(error, data != nullptr && carries_disclosure(*data));
  if (!error.data) return result;
  if (data == nullptr) return invalid_answer("Invalid remote error details");
  for (const auto& element : *data) {
    const Json::Object* object = element.if_object();
    if (object == nullptr) return invalid_answer("Invalid remote error detail");
    const Json* type = object->find("@type");
    if (type == nullptr || !type->is_string()) return invalid_answer("Remote error detail type missing");
    // Details typed in this namespace are dropped without failing the error, so the remaining ones
    // still go through.
    if (type->as_string().starts_with(CLIENT_FAILURE_NAMESPACE)) continue;
    ErrorDetail detail{type->as_string(), {}};
    for (const auto& [key, value] : *object) {
      // The type already sits in the detail's type_url: {"@type": "t", "a": 1} becomes type "t"
      // with the single field a.
      if (key != "@type") detail.fields.emplace(key, value);
    }
    result.details.push_back(std::move(detail));
  }
  return result;
}

}  // namespace verided::a2a

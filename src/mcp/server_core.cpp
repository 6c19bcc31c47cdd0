/*
 * Turns one inbound JSON-RPC text into at most one reply text. handle_message decodes the request,
 * builds its context and awaits dispatch, where a CoreDispatch table picks the step by method
 * name. Tool calls pass the permission and governance gates, and resource reads and subscriptions
 * the tenant gate, before they take effect. Handler answers are reshaped into the protocol's forms
 * and handler errors are masked on the way out. The client's capabilities sit behind a mutex; log
 * level, subscriptions and pending server requests belong to the core and are also handed to each
 * request's context.
 */
#include "mcp/server_core.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "mcp/protocol.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"
#include "redact/url_mask.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;
using observability::Level;

namespace {

constexpr std::string_view kCoreSource = "mcp/server/core";
constexpr std::string_view kSelfAssertionHint =
    "no verified caller was supplied and self-asserted callers are not enabled";

using Answer = Result<Json, McpError>;

void note(Level level, std::string_view message, std::vector<observability::Field> fields = {}) {
  observability::emit(level, kCoreSource, message, std::move(fields));
}

// The gates below all refuse through this, so a blocked call carries the tool execution kind of
// error and not a protocol one.
McpError refusal(std::string text) { return McpError::tool_execution(std::move(text)); }

// Points into the request's params. A member set to null gives a non-null pointer to a null value,
// which differs from an absent one.
const Json* request_param(const JsonRpcRequest& request, std::string_view name) {
  return request.params ? request.params->find(name) : nullptr;
}

// Absent and not a string both give null, so a numeric name in tools/call is reported as a missing
// name.
const std::string* request_text(const JsonRpcRequest& request, std::string_view name) {
  const Json* value = request_param(request, name);
  return value != nullptr ? value->if_string() : nullptr;
}

// Explicit null params count as none; the steps that test this may then dereference
// request.params.
bool has_params(const JsonRpcRequest& request) { return request.params && !request.params->is_null(); }

// Returns a copy in which absent and null can no longer be told apart.
Json param_or_null(const JsonRpcRequest& request, std::string_view name) {
  const Json* value = request_param(request, name);
  return value != nullptr ? *value : Json();
}

bool is_blank(std::string_view text) { return core::utf8::trim_white_space(text).empty(); }

// Texts that leave the server may carry a connection URL or a driver's quoted values:
// both are masked; texts without credentials come out unchanged.
std::string outward_text(std::string_view text) {
  // URLs are masked first and the patterns run over the result, so when the second pass gives
  // nothing back the masked text is used, not the original.
  std::string masked = redact::url_mask::mask_urls_in_text(text);
  auto redacted = redact::driver_error_redact::apply_redaction_patterns(masked);
  return redacted ? std::move(*redacted) : masked;
}

McpError from_handler(HandlerError error) {
  // A named missing tool takes precedence: the error's code and message are then not used.
  if (error.tool_not_found) return McpError::tool_not_found(outward_text(*error.tool_not_found));
  return McpError::json_rpc(error.code, outward_text(error.message));
}

// The text a non-object value is shown as.
std::string shown_text(const Json& value) { return value.is_string() ? value.as_string() : value.dump(); }

// A string is carried as it is, without quotes, and other values as their JSON text: the number 42
// becomes the text 42.
Json text_content(const Json& value) {
  return Json(JsonObject{{"text", Json(shown_text(value))}, {"type", Json("text")}});
}

// ---- list shaping

const Json::Array* listed(const Json& answer, std::string_view member) {
  // Takes a bare array as well as an object holding the array under `member`. Any other shape
  // gives null, which shaped_list turns into an empty list.
  if (const Json::Array* items = answer.if_array()) return items;
  const Json* items = answer.find(member);
  return items != nullptr ? items->if_array() : nullptr;
}

// A member that is not a string is left out silently, so a malformed entry still yields a valid
// object. With `drop_empty` an empty string is treated like an absent one.
void copy_text_if(JsonObject& out, const Json& from, std::string_view key, bool drop_empty) {
  const Json* value = from.find(key);
  if (value == nullptr || !value->is_string()) return;
  if (drop_empty && value->as_string().empty()) return;
  out.insert(std::string(key), *value);
}

// Builds the entry from chosen keys, so further members a handler returns do not reach the client.
Json tool_entry(const Json& tool) {
  JsonObject out;
  copy_text_if(out, tool, "name", false);
  copy_text_if(out, tool, "description", true);
  const Json* schema = tool.find("inputSchema");
  // Written even when the tool has no schema, as null, which McpToolInfo::from_json accepts.
  out.insert("inputSchema", schema != nullptr ? *schema : Json());
  return Json(std::move(out));
}

Json resource_entry(const Json& resource) {
  JsonObject out;
  // Empty texts are kept here, whereas tool and prompt entries drop an empty description.
  for (std::string_view key : {"uri", "name", "description", "mimeType"}) copy_text_if(out, resource, key, false);
  return Json(std::move(out));
}

Json prompt_entry(const Json& prompt) {
  JsonObject out;
  copy_text_if(out, prompt, "name", false);
  copy_text_if(out, prompt, "description", true);
  const Json* arguments = prompt.find("arguments");
  // An empty or non-array `arguments` is left out altogether instead of being sent as [].
  if (arguments != nullptr && arguments->is_array() && !arguments->as_array().empty()) {
    Json::Array shaped;
    for (const Json& argument : arguments->as_array()) {
      JsonObject entry;
      copy_text_if(entry, argument, "name", false);
      copy_text_if(entry, argument, "description", true);
      const Json* required = argument.find("required");
      // Written when true alone; false and values of another type are expressed by leaving the
      // member out.
      if (required != nullptr && required->is_bool() && required->as_bool()) entry.insert("required", Json(true));
      shaped.emplace_back(std::move(entry));
    }
    out.insert("arguments", Json(std::move(shaped)));
  }
  return Json(std::move(out));
}

// An answer without a usable array is not an error: for tools it becomes {"tools":[]}.
Json shaped_list(const Json& answer, std::string_view member, Json (*entry)(const Json&)) {
  Json::Array out;
  if (const Json::Array* items = listed(answer, member))
    for (const Json& item : *items) out.push_back(entry(item));
  return Json(JsonObject{{std::string(member), Json(std::move(out))}});
}

Json shaped_completion(Json completion) {
  const Json* values = completion.find("values");
  // Missing or non-array values become an empty list, so the answer carries `values` in any case.
  Json::Array kept = values != nullptr && values->is_array() ? values->as_array() : Json::Array{};
  JsonObject out;
  if (const Json* total = completion.find("total"); total != nullptr && !total->is_null()) out.insert("total", *total);
  if (const Json* more = completion.find("hasMore"); more != nullptr && !more->is_null()) out.insert("hasMore", *more);
  // A list of 130 values is cut to its first 100 and hasMore is inserted as true, so the client
  // can tell that some were held back. Exactly 100 passes uncut, and `total` stays as the handler
  // gave it.
  if (kept.size() > 100) {
    kept.resize(100);
    out.insert("hasMore", Json(true));
  }
  out.insert("values", Json(std::move(kept)));
  return Json(JsonObject{{"completion", Json(std::move(out))}});
}

// ---- gates

struct ResolvedCaller {
  // The verified subject or the self-asserted id; the latter is empty when the params name no
  // agent.
  std::string agent_id;
};

// A string agent_id at the top level wins, then the one under metadata, then the empty string. A
// wrong type is skipped without an error: {"agent_id":7,"metadata":{"agent_id":"a1"}} gives a1.
std::string self_asserted_agent(const Json& params) {
  if (const std::string* id = params.find("agent_id") ? params.find("agent_id")->if_string() : nullptr) return *id;
  const Json* metadata = params.find("metadata");
  const Json* id = metadata != nullptr ? metadata->find("agent_id") : nullptr;
  return id != nullptr && id->is_string() ? id->as_string() : std::string();
}

Result<void, McpError> permission_gate(const PermissionManager* manager, const CallerIdentity* caller,
                                       const Json& params, bool allow_self_asserted, std::string_view tool) {
  // The manager may be null; the call is made all the same, and authorize_tool_call settles that
  // case.
  const ToolPermission check = authorize_tool_call(manager, caller, params, allow_self_asserted, tool);
  if (check.kind == ToolPermission::Kind::Unauthenticated)
    return std::unexpected(
        refusal(fmt::format("permission denied: authenticated caller identity required; {}", kSelfAssertionHint)));
  // Any kind other than the two tested here lets the call go on, so a new refusing kind needs a
  // branch of its own.
  if (check.kind == ToolPermission::Kind::Denied)
    return std::unexpected(refusal(fmt::format("permission denied: {}", check.text())));
  return {};
}

Result<ResolvedCaller, McpError> resolve_tool_caller(const CallerIdentity* caller, bool allow_self_asserted,
                                                     const Json& params, std::string_view tool) {
  // A verified caller settles the identity by itself: the params are then not consulted, and an
  // agent_id in them cannot replace the subject.
  if (caller != nullptr) {
    // White space alone counts as empty too. Such a subject cannot tell one principal from
    // another, so the call is refused even though the caller is verified.
    if (is_blank(caller->subject)) {
      note(Level::Warn, "mcp.governance.caller_empty_subject_denied", {{"tool", std::string(tool)}});
      return std::unexpected(refusal(
          "governance blocked: verified caller has an empty subject; a non-empty principal identity is required to "
          "key authorization"));
    }
    // The level is tested first so that the fields are not built when nobody reads them.
    if (observability::enabled(Level::Debug))
      note(Level::Debug, "mcp.governance.caller_resolved",
           {{"agent_id", caller->subject}, {"issuer", caller->issuer.value_or("")}, {"source", "verified"}});
    return ResolvedCaller{caller->subject};
  }
  if (!allow_self_asserted) {
    note(Level::Warn, "mcp.governance.caller_unauthenticated_denied", {{"tool", std::string(tool)}});
    return std::unexpected(
        refusal(fmt::format("governance blocked: authenticated caller identity required; {}", kSelfAssertionHint)));
  }
  // Resolves even when the params name no agent; the empty id then goes on to the enforcer.
  ResolvedCaller resolved{self_asserted_agent(params)};
  if (observability::enabled(Level::Debug))
    note(Level::Debug, "mcp.governance.caller_resolved", {{"agent_id", resolved.agent_id}, {"source", "self_asserted"}});
  return resolved;
}

// The level alone decides whether to go on; the reason is used just for the refusal text.
Result<void, McpError> decision_gate(const GovernanceDecision& decision) {
  if (decision_permits_dispatch(decision.level)) return {};
  return std::unexpected(refusal(fmt::format("governance {}: {}", decision.level, decision.reason)));
}

Result<void, McpError> tool_call_gate(const McpServerCore& core, const CallerIdentity* caller, const Json& params,
                                      const std::string& tool, const Json& arguments) {
  // Permission is checked first and also when no enforcer is set, so a call it refuses never
  // reaches the governance check.
  VERIDED_TRY(permitted,
              permission_gate(core.permissions.get(), caller, params, core.allow_self_asserted_caller, tool));
  // Without an enforcer the permission result is final, and a cost estimate in the params is not
  // even looked at.
  if (!core.governance) return {};
  VERIDED_TRY(resolved, resolve_tool_caller(caller, core.allow_self_asserted_caller, params, tool));
  // The gate stamps its own clock: a time from the request could move the rate window.
  McpActionContext context{.tool_name = tool,
                           .args = arguments,
                           .agent_id = resolved->agent_id,
                           .timestamp = governance_now(),
                           .cost_estimate = std::nullopt,
                           .metadata = Json()};
  // Passed on whatever its JSON type; absent stays null.
  if (const Json* metadata = params.find("metadata")) context.metadata = *metadata;
  // Absent leaves the estimate empty, but a present value that is not a number, null included, is
  // refused. Treating it as absent would let a call past the spending limit by sending "5" instead
  // of 5.
  if (const Json* cost = params.find("cost_estimate")) {
    if (!cost->is_number()) {
      note(Level::Warn, "mcp.governance.cost_estimate_unreadable_denied", {{"tool", tool}});
      return std::unexpected(refusal(
          "governance blocked: cost_estimate is present but is not a number, so the spending limit cannot be "
          "evaluated"));
    }
    context.cost_estimate = cost->as_number();
  }
  // Tenant, clearance and rate subject are taken from the verified caller alone. An agent_id
  // claimed in the params still fills agent_id above, yet the rate subject stays unverified.
  if (caller != nullptr) {
    context.set_tenant_id(caller->tenant);
    context.set_caller_clearance(caller->clearance);
    context.rate_subject = McpActionContext::RateSubject::verified(caller->subject, caller->tenant);
  } else {
    context.rate_subject = McpActionContext::RateSubject::unverified();
  }
  return decision_gate(core.governance->check_tool_call(context));
}

Result<void, McpError> resource_gate(McpGovernanceEnforcer* governance, bool allow_self_asserted,
                                     std::string_view uri, const Json& params, const CallerIdentity* caller) {
  // The gate applies once tenant grants exist; before that a resource may be read without any
  // caller identity.
  if (governance == nullptr || !governance->has_tenant_grants()) return {};
  std::string agent;
  std::optional<std::string> tenant;
  if (caller != nullptr) {
    if (is_blank(caller->subject))
      return std::unexpected(refusal(
          "governance blocked: verified caller has an empty subject; a non-empty principal identity is required to "
          "key tenant-scoped resource access"));
    agent = caller->subject;
    // Taken as it is, even when the caller has no tenant: a tenant_id in the params is not used to
    // fill the gap.
    tenant = caller->tenant;
  } else if (!allow_self_asserted) {
    return std::unexpected(refusal(
        "governance blocked: authenticated caller identity required for tenant-scoped resource access; no verified "
        "caller was supplied and self-asserted callers are not enabled"));
  } else {
    agent = self_asserted_agent(params);
    const Json* metadata = params.find("metadata");
    const Json* claimed = metadata != nullptr ? metadata->find("tenant_id") : nullptr;
    // A tenant_id that is not a string leaves the tenant unset, the same as none being claimed.
    if (claimed != nullptr && claimed->is_string()) tenant = claimed->as_string();
  }
  return decision_gate(governance->check_resource_access(uri, agent, tenant));
}

}  // namespace

// The token is copied without a look at its type, so a present null comes back as a value. None
// means that _meta is missing, is no object or lacks the key.
std::optional<Json> progress_token_of(const JsonRpcRequest& request) {
  const Json* meta = request_param(request, "_meta");
  const Json* token = meta != nullptr && meta->is_object() ? meta->find("progressToken") : nullptr;
  if (token == nullptr) return std::nullopt;
  return *token;
}

// `handler` must not be null, as the dispatch steps call it directly.
McpServerCore::McpServerCore(std::shared_ptr<const McpServerHandler> handler) : handler_(std::move(handler)) {}

std::optional<Json> McpServerCore::client_capabilities() const {
  // The copy is made under the lock, so the caller can use it while another request replaces the
  // set.
  std::lock_guard lock(capabilities_mu_);
  return client_capabilities_;
}

void McpServerCore::set_client_capabilities(Json capabilities) {
  std::lock_guard lock(capabilities_mu_);
  client_capabilities_ = std::move(capabilities);
}

void McpServerCore::warn_ungated_once() {
  // Tested outside call_once on purpose: a call made while a gate is configured must not use up
  // the single warning.
  if (permissions || governance || !handler_->has_tools()) return;
  std::call_once(ungated_warning_, [] {
    note(Level::Warn, "mcp.server.tools_ungated",
         {{"reason", "neither a permission manager nor a governance enforcer is configured; every tool call is let "
                     "through"}});
  });
}

// The method table; each step returns the result or the first failing check's error.
struct CoreDispatch {
  // A non-const reference inside a struct whose methods are const: the steps can still change the
  // server's state through it.
  McpServerCore& core;
  // Held by reference, like the caller and the context, so all three must outlive the awaited run;
  // handle_message keeps them in its own coroutine frame.
  const JsonRpcRequest& request;
  // Null when no verified caller came with the message.
  const CallerIdentity* caller;
  const McpRequestContext& context;

  // Used by initialize and discover alike, so both announce the same set. listChanged is false
  // throughout.
  Json capabilities() const {
    JsonObject out;
    const McpServerHandler& handler = *core.handler_;
    if (handler.has_tools()) out.insert("tools", Json(JsonObject{{"listChanged", Json(false)}}));
    if (handler.has_resources())
      out.insert("resources",
                 Json(JsonObject{{"listChanged", Json(false)}, {"subscribe", Json(serves_subscriptions())}}));
    if (handler.has_prompts()) out.insert("prompts", Json(JsonObject{{"listChanged", Json(false)}}));
    if (core.declares_logging) out.insert("logging", Json(JsonObject{}));
    if (core.elicitation_->has_transport()) out.insert("elicitation", Json(JsonObject{}));
    return Json(std::move(out));
  }

  // Feeds the declared `subscribe` flag and also guards both subscription methods in run(), which
  // keeps what is announced and what is served in step.
  bool serves_subscriptions() const { return core.declares_resource_subscribe && core.handler_->has_resources(); }

  // A method of an optional capability that this server does not declare is unknown to it.
  Answer method_not_found() const {
    return std::unexpected(
        McpError::json_rpc(JsonRpcError::kMethodNotFound, fmt::format("Method not found: {}", request.method)));
  }

  void cache_hints(Json& answer) const {
    // Hints are members of the answer, so one that is not an object goes out without them.
    if (!answer.is_object()) return;
    // Lifetime and scope are independent: either may be set without the other.
    if (core.cache_ttl_ms) answer.as_object().insert("ttlMs", Json(*core.cache_ttl_ms));
    if (core.cache_scope != CacheScope::None)
      answer.as_object().insert("cacheScope", Json(core.cache_scope == CacheScope::Public ? "public" : "private"));
  }

  Answer initialize() const {
    const Json* declared = request_param(request, "capabilities");
    // Replaces whatever an earlier initialize stored. A client that declares nothing is kept as
    // the empty object, which differs from no initialize having happened.
    core.set_client_capabilities(declared != nullptr ? *declared : Json(JsonObject{}));
    const std::string* requested = request_text(request, "protocolVersion");
    const auto negotiated =
        negotiate_protocol_version(requested != nullptr ? std::optional<std::string_view>(*requested) : std::nullopt);
    // An unsupported version is not an error: it is logged, and the answer below still goes out
    // with the offered version. Reading *requested here relies on this outcome arising only when a
    // version was sent.
    if (negotiated.outcome == VersionNegotiation::Outcome::Unsupported) {
      note(Level::Warn,
           "client requested an unsupported MCP protocolVersion; answering with a supported one, as the protocol "
           "prescribes -- the client SHOULD disconnect if it cannot accept the offer",
           {{"requested", *requested},
            {"offered", std::string(negotiated.version)},
            {"supported", fmt::format("{}", fmt::join(kSupportedProtocolVersions, ", "))}});
    }
    const HandlerIdentity info = core.handler_->server_info();
    return Json(JsonObject{{"capabilities", capabilities()},
                           {"protocolVersion", Json(negotiated.version)},
                           {"serverInfo", Json(JsonObject{{"name", Json(info.name)}, {"version", Json(info.version)}})}});
  }

  // Touches no stored state and negotiates nothing. Cache scope and lifetime are fixed here and do
  // not follow the core's cache settings.
  Answer discover() const {
    const HandlerIdentity info = core.handler_->server_info();
    return Json(JsonObject{{"_meta", server_info_meta(info.name, info.version)},
                           {"cacheScope", Json("private")},
                           {"capabilities", capabilities()},
                           {"resultType", Json("complete")},
                           {"supportedVersions", Json(Json::Array{Json(kMetaProtocolVersion)})},
                           {"ttlMs", Json(std::int64_t{0})}});
  }

  async::Task<Answer> list(std::string_view member, Json (*entry)(const Json&)) const {
    // Lists go out whole, without a next cursor, so the request's cursor is checked before the
    // handler is asked for anything.
    if (auto fault = unissued_cursor_fault(request.params, request.method))
      co_return std::unexpected(McpError::protocol(std::move(*fault)));
    // Empty until one of the three names below matches, and it is dereferenced without a test, so
    // `member` must be tools, resources or prompts. A new list method needs its own line here as
    // well as in run().
    std::optional<async::Task<HandlerAnswer>> listing;
    if (member == "tools") listing.emplace(core.handler_->list_tools());
    if (member == "resources") listing.emplace(core.handler_->list_resources());
    if (member == "prompts") listing.emplace(core.handler_->list_prompts());
    auto answer = co_await std::move(*listing);
    if (!answer) co_return std::unexpected(from_handler(std::move(answer.error())));
    Json shaped = shaped_list(*answer, member, entry);
    cache_hints(shaped);
    co_return shaped;
  }

  async::Task<Answer> call_tool() const {
    // Shape errors come before the gates, so a call without params or name is a protocol error and
    // is not logged as a governance denial.
    if (!has_params(request)) co_return std::unexpected(McpError::protocol("tools/call requires params"));
    const std::string* name = request_text(request, "name");
    if (name == nullptr) co_return std::unexpected(McpError::protocol("tools/call missing name"));
    // A call without arguments (or with null) hands the tool the empty object, as a tool whose
    // parameters all have defaults expects.
    Json arguments = param_or_null(request, "arguments");
    // Done before the gate so that the enforcer judges the same arguments the tool receives.
    if (arguments.is_null()) arguments = Json(JsonObject{});
    core.warn_ungated_once();
    // Has to stand before the handler call, both to stop a refused tool from running and because
    // `arguments` is moved away there.
    VERIDED_CO_TRY(gated, tool_call_gate(core, caller, *request.params, *name, arguments));
    // The cancellation token goes along, so the handler can notice that the client gave up while
    // the tool runs.
    auto calling = core.handler_->call_tool_until(*name, std::move(arguments), context.cancelled);
    auto value = co_await std::move(calling);
    if (!value) co_return std::unexpected(from_handler(std::move(value.error())));
    // An object with `content` is taken as a finished result and passes unchanged, including any
    // isError it carries.
    if (value->is_object() && value->find("content") != nullptr) co_return std::move(*value);
    // Anything else is wrapped: 42 becomes
    // {"content":[{"text":"42","type":"text"}],"isError":false}.
    co_return Json(JsonObject{{"content", Json(Json::Array{text_content(*value)})}, {"isError", Json(false)}});
  }

  async::Task<Answer> read_resource() const {
    if (!has_params(request)) co_return std::unexpected(McpError::protocol("resources/read requires params"));
    const std::string* uri = request_text(request, "uri");
    if (uri == nullptr) co_return std::unexpected(McpError::protocol("resources/read missing uri"));
    // Comes before the read, so a refused URI never reaches the handler.
    VERIDED_CO_TRY(gated,
                resource_gate(core.governance.get(), core.allow_self_asserted_caller, *uri, *request.params, caller));
    auto reading = core.handler_->read_resource(*uri);
    auto value = co_await std::move(reading);
    if (!value) co_return std::unexpected(from_handler(std::move(value.error())));
    Json answer = std::move(*value);
    // A value without `contents` is wrapped as one plain text entry under the requested URI. The
    // old value is read while the new one is built, and the assignment comes last.
    if (!answer.is_object() || answer.find("contents") == nullptr) {
      answer = Json(JsonObject{{"contents", Json(Json::Array{Json(JsonObject{{"mimeType", Json("text/plain")},
                                                                             {"text", Json(shown_text(answer))},
                                                                             {"uri", Json(*uri)}})})}});
    }
    // Follows the wrapping, because hints can be added to an object only.
    cache_hints(answer);
    co_return answer;
  }

  Answer subscribe() const {
    VERIDED_TRY(uri, require_params_uri(request, "resources/subscribe"));
    // The gate takes a plain value, so missing params become null for it.
    const Json params = request.params ? *request.params : Json();
    // The same gate as for reading: a URI the caller may not read cannot be watched either.
    VERIDED_TRY(gated, resource_gate(core.governance.get(), core.allow_self_asserted_caller, *uri, params, caller));
    using Kind = ResourceSubscriptions::Outcome::Kind;
    // The URI is moved away here, so the messages below use nothing but the outcome's numbers.
    const auto outcome = core.subscriptions_->subscribe(std::move(*uri));
    // In this outcome `limit` and `count` are bytes of the URI; in the next one they are numbers
    // of subscriptions.
    if (outcome.kind == Kind::UriTooLong)
      return std::unexpected(McpError::protocol(fmt::format(
          "resources/subscribe requires params.uri of at most {} bytes (received {})", outcome.limit, outcome.count)));
    if (outcome.kind == Kind::AtLimit) {
      note(Level::Warn, "mcp.resources.subscribe.refused_at_limit",
           {{"limit", std::to_string(outcome.limit)}, {"held", std::to_string(outcome.count)}});
      return std::unexpected(McpError::json_rpc(
          -32003, fmt::format("resources/subscribe refused: this connection already holds {} subscriptions and the "
                              "limit is {}; unsubscribe before subscribing to another URI",
                              outcome.count, outcome.limit)));
    }
    return Json(JsonObject{});
  }

  Answer unsubscribe() const {
    VERIDED_TRY(uri, require_params_uri(request, "resources/unsubscribe"));
    // Whether the URI was held is not examined: the client gets {} in either case, so repeating
    // the request does no harm. No gate is needed to give a subscription up.
    core.subscriptions_->unsubscribe(*uri);
    return Json(JsonObject{});
  }

  async::Task<Answer> get_prompt() const {
    if (!has_params(request)) co_return std::unexpected(McpError::protocol("prompts/get requires params"));
    const std::string* name = request_text(request, "name");
    if (name == nullptr) co_return std::unexpected(McpError::protocol("prompts/get missing name"));
    // Missing arguments reach the handler as null, not as the empty object that tools get.
    auto getting = core.handler_->get_prompt(*name, param_or_null(request, "arguments"));
    auto value = co_await std::move(getting);
    if (!value) co_return std::unexpected(from_handler(std::move(value.error())));
    // An object with `messages` passes unchanged; any other value becomes the text of a single
    // message with the role user.
    if (value->is_object() && value->find("messages") != nullptr) co_return std::move(*value);
    co_return Json(JsonObject{
        {"messages", Json(Json::Array{Json(JsonObject{{"content", text_content(*value)}, {"role", Json("user")}})})}});
  }

  async::Task<Answer> complete() const {
    if (!has_params(request)) co_return std::unexpected(McpError::protocol("completion/complete requires params"));
    const Json* reference = request_param(request, "ref");
    if (reference == nullptr) co_return std::unexpected(McpError::protocol("completion/complete requires params.ref"));
    // Both members need only be present. Their shape, null included, is left to the handler.
    const Json* argument = request_param(request, "argument");
    if (argument == nullptr)
      co_return std::unexpected(McpError::protocol("completion/complete requires params.argument"));
    auto completing = core.handler_->complete(*reference, *argument);
    auto value = co_await std::move(completing);
    if (!value) co_return std::unexpected(from_handler(std::move(value.error())));
    co_return shaped_completion(std::move(*value));
  }

  Answer set_level() const {
    const std::string* word = request_text(request, "level");
    if (word == nullptr) return std::unexpected(McpError::protocol("logging/setLevel requires params.level"));
    auto level = parse_log_level(*word);
    // The word comes from the client, so it is shown through string_debug and not pasted in raw.
    if (!level)
      return std::unexpected(McpError::protocol(
          fmt::format("unknown logging level {}; expected one of debug, info, notice, warning, error, critical, "
                      "alert, emergency",
                      core::text_forms::string_debug(*word))));
    // The level object is also handed to each request's context, so the change reaches handlers
    // that read it from there.
    core.log_level_->store(*level);
    return Json(JsonObject{});
  }

  Answer elicitation_answer(bool cancel) const {
    const std::string method = cancel ? "elicitation/cancel" : "elicitation/result";
    if (!has_params(request)) return std::unexpected(McpError::protocol(method + " requires params"));
    const std::string* id = request_text(request, "requestId");
    if (id == nullptr) return std::unexpected(McpError::protocol(method + " missing requestId"));
    if (cancel) {
      const std::string* reason = request_text(request, "reason");
      // The outcome is reported as data: when cancel_request returns false the client still gets a
      // success reply, with cancelled set to false.
      const bool cancelled = core.elicitation_->cancel_request(*id, reason != nullptr ? *reason : "client cancelled");
      return Json(JsonObject{{"cancelled", Json(cancelled)}, {"requestId", Json(*id)}});
    }
    // A result without `content` is delivered as null. One that finds no taker is logged and
    // answered with delivered set to false, not with an error.
    const bool delivered = core.elicitation_->provide_input(*id, param_or_null(request, "content"));
    if (!delivered) note(Level::Debug, "elicitation/result for unknown or already-resolved request", {{"request_id", *id}});
    return Json(JsonObject{{"delivered", Json(delivered)}, {"requestId", Json(*id)}});
  }

  std::optional<McpError> protocol_form_error() const {
    // Exempt because initialize settles the version through its own params and not through
    // per-request `_meta`.
    if (request.method == "initialize") return std::nullopt;
    const RequestMetaForm form = classify_request_meta(request);
    // A faulty `_meta` is reported first; the check below concerns requests that were classified
    // as legacy.
    if (auto error = meta_form_error(form)) return error;
    if (form.kind == RequestMetaForm::Kind::Legacy && request.method == "server/discover")
      return McpError::protocol(fmt::format(
          "`{}` is a 2026-07-28 method and requires the per-request `_meta` declaration (`{}` and `{}`)",
          request.method, kMetaVersionKey, kMetaClientCapabilitiesKey));
    return std::nullopt;
  }

  async::Task<Answer> run() const {
    // Runs ahead of the table, so a faulty declaration is reported even for a method that does not
    // exist.
    if (auto refused = protocol_form_error()) co_return std::unexpected(std::move(*refused));
    const std::string& m = request.method;
    if (m == "initialize") co_return initialize();
    if (m == "server/discover") co_return discover();
    if (m == "ping") co_return Json(JsonObject{});
    // Null is a success value: sent with an id these get a null result, and without one
    // handle_message sends nothing.
    if (m == "shutdown" || m == "notifications/initialized") co_return Json();
    if (m == "tools/list") { auto step = list("tools", tool_entry); co_return co_await std::move(step); }
    if (m == "resources/list") { auto step = list("resources", resource_entry); co_return co_await std::move(step); }
    if (m == "prompts/list") { auto step = list("prompts", prompt_entry); co_return co_await std::move(step); }
    if (m == "tools/call") { auto step = call_tool(); co_return co_await std::move(step); }
    if (m == "resources/read") { auto step = read_resource(); co_return co_await std::move(step); }
    // Tested before the params are read, so an undeclared method gives the same answer however its
    // request is formed.
    if (m == "resources/subscribe") co_return serves_subscriptions() ? subscribe() : method_not_found();
    if (m == "resources/unsubscribe") co_return serves_subscriptions() ? unsubscribe() : method_not_found();
    if (m == "prompts/get") { auto step = get_prompt(); co_return co_await std::move(step); }
    if (m == "completion/complete") { auto step = complete(); co_return co_await std::move(step); }
    if (m == "logging/setLevel") co_return core.declares_logging ? set_level() : method_not_found();
    if (m == "elicitation/result") co_return elicitation_answer(false);
    if (m == "elicitation/cancel") co_return elicitation_answer(true);
    co_return method_not_found();
  }
};

async::Task<Answer> McpServerCore::dispatch(const JsonRpcRequest& request, const CallerIdentity* caller,
                                            const McpRequestContext& context) {
  // `table` has to live in this coroutine's frame: run() is a member coroutine that reaches the
  // table through `this`, so handing its task back without awaiting it would leave that pointer
  // dangling.
  CoreDispatch table{*this, request, caller, context};
  auto running = table.run();
  co_return co_await std::move(running);
}

namespace {

// Used for log fields. A string id keeps its JSON quotes, which tells "7" from 7.
std::string id_text(const std::optional<JsonRpcId>& id) {
  if (!id) return "null";
  return id_to_json(*id).dump();
}

// A client's answer to a server request: routed, never answered.
void route_response(PendingServerRequests& pending, const Json& value) {
  auto response = decode_response_value(value);
  if (!response) {
    note(Level::Debug, "inbound response-shaped message failed to parse", {{"err", response.error().to_string()}});
    return;
  }
  // Taken now because the response is moved into deliver_response on the next line.
  const std::string id = id_text(response->id);
  const DeliveryOutcome outcome = pending.deliver_response(std::move(*response));
  // A late or unknown answer is logged and dropped; there is nobody to report an error to.
  if (outcome != DeliveryOutcome::Delivered)
    note(Level::Debug, "inbound JSON-RPC response matched no pending server request",
         {{"id", id}, {"outcome", std::to_string(static_cast<int>(outcome))}});
}

}  // namespace

async::Task<std::optional<std::string>> McpServerCore::handle_message(std::shared_ptr<McpServerCore> core,
                                                                      std::string text,
                                                                      std::optional<CallerIdentity> caller,
                                                                      std::shared_ptr<OutboundSender> outbound,
                                                                      async::CancellationToken cancelled) {
  // Requests are the common case: the strict reader runs first, and only a text it
  // refuses is looked at again as a possible response to a server request.
  auto decoded = decode_request(text);
  // A text that parses as a response is routed and ends here. Everything else that is not a
  // request gets an error reply, built from the raw text and the first decoding error.
  if (!decoded) {
    if (auto value = core::json::parse(text); value && message_is_response(*value)) {
      route_response(*core->pending_requests_, *value);
      co_return std::nullopt;
    }
    co_return encode_response(undecodable_request_reply(text, decoded.error()));
  }
  // Kept as a local so that it outlives the dispatch, which holds a reference to it across its
  // suspensions.
  JsonRpcRequest request = std::move(decoded->request);
  // Log level, subscriptions and pending requests are the core's own objects, not per-request
  // ones; progress token, sender and cancellation belong to this message.
  McpRequestContext context{progress_token_of(request), core->log_level_, core->subscriptions_,
                            core->pending_requests_, std::move(outbound), cancelled};
  const auto started = std::chrono::steady_clock::now();
  // The pointer leads into this coroutine's own `caller`, which stays put until the answer is
  // back.
  auto dispatching = core->dispatch(request, caller ? &*caller : nullptr, context);
  Answer answer = co_await std::move(dispatching);
  // Recorded before the early return below, so notifications and cancelled requests are counted
  // and timed too.
  record_request(method_label(request, !answer.has_value()), std::chrono::steady_clock::now() - started,
                 !answer.has_value());
  // A request the client cancelled is not answered: the client has stopped waiting.
  if (!request.id || cancelled.is_cancelled()) co_return std::nullopt;
  if (!answer) co_return encode_response(JsonRpcResponse::failure(request.id, answer.error().to_jsonrpc_error()));
  // Applies to successes of requests that declared a protocol version in `_meta`; others get the
  // answer without these additions.
  if (request_has_meta_protocol_version(request)) annotate_cacheable_result(request.method, *answer);
  co_return encode_response(JsonRpcResponse::success(request.id, std::move(*answer)));
}

}  // namespace verided::mcp

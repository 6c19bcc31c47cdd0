/*
 * Answers MCP calls sent as JSON-RPC over HTTP. mount decides from the configuration whether there
 * are routes at all, and mcp_router builds them around one shared, read-only state. handle_message
 * reads the body, resolves the caller when a gate is set and dispatches on the method; tools/call
 * then passes governance, lookup, argument check and handler in that order. Two identities travel
 * side by side: the caller from the gate's authenticator feeds permissions and governance, while
 * the claims on the request feed the handlers' guards.
 */
#include "velder/channels/mcp_channel.hpp"

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "mcp/protocol.hpp"
#include "observability/diag.hpp"
#include "velder/header_text.hpp"
#include "velder/middleware/auth_guard.hpp"
#include "velder/routing/value_bridge.hpp"

namespace verided::velder::channels {

namespace {

using core::json::Json;
using core::json::JsonObject;
using mcp::JsonRpcError;
using mcp::JsonRpcResponse;
using observability::Level;

constexpr std::string_view kSseTarget = "verided_velder::mcp::sse";
constexpr std::string_view kVelderTarget = "verided_velder::velder";
constexpr std::int32_t kInvalidParams = -32602;
constexpr std::int32_t kInternalError = -32603;
// Shared by permission and governance refusals, so the message text alone tells a client which of
// the two stopped the call. The value lies in the range JSON-RPC leaves to servers, -32000 to
// -32099.
constexpr std::int32_t kGovernanceRefused = -32000;

JsonRpcResponse rpc_error(const mcp::JsonRpcRequest& request, std::int32_t code, std::string message) {
  // The request's id is echoed so that the client can match the failure to its call.
  return JsonRpcResponse::failure(request.id, JsonRpcError{code, std::move(message), std::nullopt});
}

void warn_tool(std::string_view message, std::string_view tool) {
  observability::emit(Level::Warn, kSseTarget, message, {{"tool", std::string(tool)}});
}

// application/json or any type with a +json suffix, parameters ignored.
bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // Without a ';' find gives npos and substr keeps the whole value. "Application/Problem+JSON;
  // charset=utf-8" becomes "application/problem+json" and passes by its suffix; "text/json" fails,
  // and so does "+json" without a slash.
  std::string_view media = core::utf8::trim_white_space(content_type->substr(0, content_type->find(';')));
  std::string lower(media);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "application/json" || (lower.find('/') != std::string::npos && lower.ends_with("+json"));
}

// The JSON body reader: 415 for another content type, 400 for text that is not JSON, 422
// for JSON that is not a request record.
Result<mcp::IncomingRequest, Response> read_rpc_body(const Request& request) {
  // The error side holds a finished HTTP response, which handle_message returns as it is. The
  // content type is tested before any parsing is done.
  if (!is_json_content_type(request.headers.get("content-type")))
    return std::unexpected(Response::text(415, "Expected request with `Content-Type: application/json`"));
  // Read as the request's own reader reads it: a number past the double range (a 309-digit
  // integer, 1e400) is no syntax fault; the argument check takes it or refuses it by name.
  auto syntax = core::json::parse_keeping_number_text(request.body);
  // Too deep to read whole, yet well formed: answered as JSON-RPC under the request's own id.
  if (!syntax && mcp::nests_too_deep(syntax.error()))
    return std::unexpected(jsonrpc_http_response(mcp::undecodable_request_reply(request.body, syntax.error())));
  if (!syntax)
    return std::unexpected(Response::text(400, "Failed to parse the request body as JSON: " + syntax.error().to_string()));
  // The record is decoded from the body text again. That text has already parsed as JSON, so a
  // failure now is reported as a fault of the record, 422 and not 400.
  auto record = mcp::decode_request(request.body);
  if (!record)
    return std::unexpected(
        Response::text(422, "Failed to deserialize the JSON body into the target type: " + record.error().to_string()));
  return std::move(*record);
}

// The tool being called and what the gate built for the enforcer.
struct CallPlan {
  std::string tool;
  // An empty object when the call sent no arguments. A null sent by the client stays null here and
  // is treated as no arguments further on.
  Json arguments;
};

std::optional<JsonRpcResponse> check_permission_step(const McpGovernanceGate& gate, const mcp::JsonRpcRequest& request,
                                                     const mcp::CallerIdentity* caller, const std::string& tool) {
  auto check = mcp::authorize_tool_call(gate.permission_manager.get(), caller, Json(), false, tool);
  // An empty result means the call may go on. NotConfigured passes like Allowed, which leaves the
  // decision to the later steps of govern_call.
  switch (check.kind) {
    case mcp::ToolPermission::Kind::NotConfigured:
    case mcp::ToolPermission::Kind::Allowed: return std::nullopt;
    case mcp::ToolPermission::Kind::Unauthenticated:
      warn_tool("mcp.sse.permissions.caller_unauthenticated_denied", tool);
      return rpc_error(request, kGovernanceRefused, "permission denied: authenticated caller identity required");
    case mcp::ToolPermission::Kind::Denied:
      warn_tool("mcp.sse.permissions.tool_denied", tool);
      return rpc_error(request, kGovernanceRefused, "permission denied: " + check.text());
  }
  return std::nullopt;
}

// The agent the enforcer judges: the verified subject, or what a self-asserted caller names.
Result<std::string, JsonRpcResponse> resolve_agent(const McpGovernanceGate& gate, const mcp::JsonRpcRequest& request,
                                                   const Json& params, const mcp::CallerIdentity* caller,
                                                   const std::string& tool) {
  // A null caller means nobody was verified. The gate has to opt in before a name from the request
  // body is used at all.
  if (caller == nullptr) {
    if (!gate.allow_self_asserted_caller) {
      warn_tool("mcp.sse.governance.caller_unauthenticated_denied", tool);
      return std::unexpected(rpc_error(
          request, kGovernanceRefused,
          "governance blocked: authenticated caller identity required; no verified caller was supplied and "
          "self-asserted callers are not enabled"));
    }
    // The top-level agent_id is preferred; metadata.agent_id is the fallback, also when the first
    // is present but not a string. With neither, the name is an empty string.
    std::string agent;
    if (const Json* direct = params.find("agent_id"); direct && direct->is_string()) {
      agent = direct->as_string();
    } else if (const Json* meta = params.find("metadata"); meta && meta->find("agent_id") &&
                                                           meta->find("agent_id")->is_string()) {
      agent = meta->find("agent_id")->as_string();
    }
    // The source field keeps a claimed name apart from a verified one in the log, because the
    // returned string no longer shows the difference.
    observability::emit(Level::Debug, kSseTarget, "mcp.sse.governance.caller_resolved",
                        {{"agent_id", agent}, {"source", "self_asserted"}});
    return agent;
  }
  // Trimming serves the test alone. The subject is returned as the token had it, so " a" and "a"
  // remain different principals.
  if (core::utf8::trim_white_space(caller->subject).empty()) {
    warn_tool("mcp.sse.governance.caller_empty_subject_denied", tool);
    return std::unexpected(rpc_error(request, kGovernanceRefused,
                                     "governance blocked: verified caller has an empty subject; a non-empty principal "
                                     "identity is required to key authorization"));
  }
  observability::emit(Level::Debug, kSseTarget, "mcp.sse.governance.caller_resolved",
                      {{"agent_id", caller->subject}, {"issuer", caller->issuer.value_or("")}, {"source", "verified"}});
  return caller->subject;
}

// The permission check, caller resolution, action context and the governance ladder.
std::optional<JsonRpcResponse> govern_call(const McpGovernanceGate& gate, const mcp::JsonRpcRequest& request,
                                           const Json& params, const mcp::CallerIdentity* caller, const CallPlan& plan) {
  // The enforcer comes last, after the refusals this function can decide by itself. It therefore
  // judges only calls that passed the permission check, have a resolved agent and, under tenant
  // isolation, carry a tenant.
  if (auto refused = check_permission_step(gate, request, caller, plan.tool)) return refused;
  auto agent = resolve_agent(gate, request, params, caller, plan.tool);
  if (!agent) return std::move(agent.error());
  mcp::McpActionContext context;
  context.tool_name = plan.tool;
  context.args = plan.arguments;
  context.agent_id = std::move(*agent);
  context.timestamp = mcp::governance_now();
  if (const Json* meta = params.find("metadata")) context.metadata = *meta;
  if (const Json* cost = params.find("cost_estimate")) {
    // A cost sent as "5" or as null is refused, because leaving the field unset would make the
    // call look like one that states no cost. An absent cost_estimate does leave it unset.
    if (!cost->is_number()) {
      warn_tool("mcp.sse.governance.cost_estimate_unreadable_denied", plan.tool);
      return rpc_error(request, kGovernanceRefused,
                       "governance blocked: cost_estimate is present but is not a number, so the spending limit "
                       "cannot be evaluated");
    }
    context.cost_estimate = cost->as_number();
  }
  // Tenant and clearance only ever come from the verified identity.
  std::optional<std::string> tenant = caller ? caller->tenant : std::nullopt;
  context.set_tenant_id(tenant);
  context.set_caller_clearance(caller ? caller->clearance : std::nullopt);
  // An unverified caller is given no name here: the agent_id it claimed reaches the enforcer as
  // the agent but is not put into the rate subject, so changing that name does not change the
  // subject.
  context.rate_subject = caller ? mcp::McpActionContext::RateSubject::verified(caller->subject, caller->tenant)
                                : mcp::McpActionContext::RateSubject::unverified();
  // Tested before the enforcer is asked, so the refusal has its own message. A self-asserted
  // caller has no tenant and so cannot get past this point while isolation is on.
  if (!tenant && gate.enforcer->tenant_isolation()) {
    warn_tool("mcp.sse.governance.tenant_unresolved_denied", plan.tool);
    return rpc_error(request, kGovernanceRefused,
                     "governance blocked: tenant isolation is enabled but the request carried no verified tenant; a "
                     "network caller must present its tenant via the authenticated token, never the request body");
  }
  mcp::GovernanceDecision decision = gate.enforcer->check_tool_call(context);
  // Level and reason both go to the client, so the reasons an enforcer gives must be fit for
  // callers to read.
  if (!mcp::decision_permits_dispatch(decision.level))
    return rpc_error(request, kGovernanceRefused, fmt::format("governance {}: {}", decision.level, decision.reason));
  return std::nullopt;
}

// The handler of that name whose guard the claims pass; a guard refusal looks like an
// unknown tool to the client, and only the log tells them apart.
std::shared_ptr<const HandlerDef> find_callable(const HandlerRegistry& registry, const std::string& tool,
                                                const auth::JwtClaims* claims) {
  // The snapshot keeps the list alive during the search, and the returned pointer shares
  // ownership, so the handler outlives the snapshot. The first handler with the name decides: a
  // guard refusal ends the search.
  auto snapshot = registry.snapshot();
  for (const auto& def : snapshot->handlers) {
    if (def->name != tool) continue;
    if (!def->guard) return def;
    if (claims == nullptr) {
      warn_tool("mcp.sse.guard.unauthenticated_denied (reported as tool-not-found)", tool);
      return nullptr;
    }
    if (!def->guard->check(*claims)) {
      warn_tool("mcp.sse.guard.forbidden_denied (reported as tool-not-found)", tool);
      // The subject is logged at debug level only, so the warning above it names the tool but not
      // the caller.
      observability::emit(Level::Debug, kSseTarget, "mcp.sse.guard.forbidden_denied.subject", {{"sub", claims->sub}});
      return nullptr;
    }
    return def;
  }
  observability::emit(Level::Debug, kSseTarget, "mcp.sse.tool_not_found", {{"tool", tool}});
  return nullptr;
}

Json text_content(std::string text) {
  // The result travels as a string in a single content item, not as nested JSON: a handler result
  // {"n":1} is dumped first, and clients parse the "text" member to get it back.
  return Json(JsonObject{{"content", Json(Json::Array{Json(JsonObject{{"text", Json(std::move(text))},
                                                                        {"type", Json("text")}})})}});
}

// The bridge's limit errors carry its own context; the channel's clients see the MCP one.
VelderError in_mcp_context(VelderError error, std::string_view context) {
  // Only the context is replaced. The limit, and for fan-out its kind, are carried over, and other
  // errors pass unchanged.
  if (error.kind() == VelderError::Kind::DepthExceeded) return VelderError::depth_exceeded(std::string(context), error.limit());
  if (error.kind() == VelderError::Kind::FanoutExceeded)
    return VelderError::fanout_exceeded(std::string(context), error.limit(), error.fanout_kind());
  return error;
}

bool visible_tool(const McpChannelState& state, const std::string& name, const AuthGuard* guard,
                  const mcp::CallerIdentity* caller, const auth::JwtClaims* claims) {
  // A guard needs claims to judge, so a guarded tool is hidden from a request without them. Typed
  // tools are passed in with a null guard and meet the permission test alone.
  if (guard != nullptr && (claims == nullptr || !guard->check(*claims))) return false;
  if (!state.gate) return true;
  // The permission manager is asked but the enforcer is not, so a tool can be listed and its call
  // still be refused by governance.
  return mcp::authorize_tool_call(state.gate->permission_manager.get(), caller, Json(), false, name, true).admits();
}

Json tool_entry(const std::string& name, const std::optional<std::string>& description, Json schema) {
  JsonObject tool{{"inputSchema", std::move(schema)}, {"name", Json(name)}};
  // An empty description is left out just like a missing one.
  if (description && !description->empty()) tool.insert("description", Json(*description));
  return Json(std::move(tool));
}

// The typed handlers served at POST /api/{name} are tools as the plain handlers are: the
// same route, the same arguments (the JSON body).
bool is_typed_tool(const ExtractEntry& entry) { return !entry.handler->path.has_value(); }

std::shared_ptr<const ExtractHandlerDef> find_typed_tool(const HandlerRegistry& registry, const std::string& tool) {
  // A typed handler with a path of its own is skipped even when its name matches, since it is not
  // served at /api/{name}.
  auto snapshot = registry.snapshot();
  for (const auto& entry : snapshot->extract_handlers)
    if (is_typed_tool(entry) && entry.handler->name == tool) return entry.handler;
  return nullptr;
}

Json typed_tool_schema(const ExtractHandlerDef& def) {
  // Without a schema of its own, a tool is described as an object with no declared properties,
  // which in JSON Schema accepts any object.
  if (def.input_schema) return *def.input_schema;
  return Json(JsonObject{{"properties", Json(JsonObject{})}, {"type", Json("object")}});
}

// The call as the route would take it: a POST of the arguments as the JSON body. A 2xx
// answer's body is the result; any other status is a failure carrying the body that an
// HTTP caller would see, which the typed-handler engine has already redacted.
async::Task<JsonRpcResponse> call_typed_tool(std::shared_ptr<const ExtractHandlerDef> def,
                                             mcp::JsonRpcRequest request, Json arguments) {
  // call_tool skips its schema check for arguments that are neither an object nor null, so they
  // have to be refused here. The parameters are taken by value because they must live in the
  // coroutine's frame across the await.
  if (!arguments.is_null() && !arguments.is_object())
    co_return rpc_error(request, kInvalidParams, "arguments must be a JSON object");
  // One string serves as both the path and the matched route: a tool named "sum" is called as
  // /api/sum.
  const std::string route = "/api/" + def->name;
  // Null arguments are sent as "{}", so the handler still receives a JSON object as its body.
  Request http = Request::make("POST", route, arguments.is_null() ? std::string("{}") : arguments.dump());
  http.headers.set("content-type", "application/json");
  http.matched_route = route;
  auto running = def->handler(std::move(http));
  Response response = co_await std::move(running);
  // An empty 2xx body, such as that of a 204, becomes the text "null", so the content can still be
  // read as JSON. Other statuses, a 302 as much as a 404, become an internal error that quotes the
  // status and the body.
  if (response.status >= 200 && response.status < 300)
    co_return JsonRpcResponse::success(request.id, text_content(response.body.empty() ? "null" : response.body));
  co_return rpc_error(request, kInternalError,
                      fmt::format("tool {} answered status {}: {}", def->name, response.status, response.body));
}

}  // namespace

Response jsonrpc_http_response(const JsonRpcResponse& response) {
  // The HTTP status is 200 for JSON-RPC failures too, so clients must look in the body to tell
  // success from error.
  return Response::json(200, mcp::encode_response(response));
}

namespace mcp_channel {

Result<ValueMap, VelderError> arguments_to_value_map(const Json& arguments) {
  // Null gives an empty map, so a handler can be called without any arguments.
  if (arguments.is_null()) return ValueMap();
  if (!arguments.is_object()) return std::unexpected(VelderError::invalid_input("arguments must be a JSON object"));
  ValueMap::Entries entries;
  entries.reserve(arguments.as_object().size());
  for (const auto& [key, value] : arguments.as_object()) {
    auto converted = value_bridge::json_value_to_value(value, 1);
    // The first value that cannot be converted ends the work, and no partial map is returned.
    if (!converted) return std::unexpected(in_mcp_context(std::move(converted.error()), "SSE MCP tools/call arguments"));
    entries.emplace_back(SharedText(key), std::move(*converted));
  }
  return ValueMap::from_entries(std::move(entries));
}

namespace {

// The schema of one parameter's value. A value of any kind has no "type": "any" is no JSON
// Schema type, and a client that checks the listing's schemas would refuse it.
JsonObject param_value_schema(const HandlerParam& p, bool null_for_optionals) {
  const std::string_view name = param_type_schema_name(p.type);
  if (name == "any") return JsonObject{};
  Json type(name);
  // An Optional string gives "string" without the flag and ["string","null"] with it. The test is
  // on the declared type, so a parameter that is merely not required keeps its single type.
  if (null_for_optionals && p.type.kind == ParamType::Kind::Optional) type = Json(Json::Array{std::move(type), Json("null")});
  return JsonObject{{"type", std::move(type)}};
}

Json params_schema(const std::vector<HandlerParam>& params, bool null_for_optionals) {
  JsonObject properties;
  Json::Array required;
  for (const HandlerParam& p : params) {
    JsonObject property = param_value_schema(p, null_for_optionals);
    if (p.description) property.insert("description", Json(*p.description));
    properties.insert(p.name, Json(std::move(property)));
    // A default lifts the requirement: a parameter marked required with a default of 5 may be
    // omitted, while one marked required without a default may not.
    if (p.required && !p.default_value) required.emplace_back(p.name);
  }
  return Json(JsonObject{{"properties", Json(std::move(properties))},
                         {"required", Json(std::move(required))},
                         {"type", Json("object")}});
}

}  // namespace

Json input_schema(const std::vector<HandlerParam>& params) { return params_schema(params, false); }

// call_tool checks arguments against this form, so a null sent for an Optional parameter is
// accepted. Clients are shown input_schema, which does not mention null; apart from that the two
// must agree, or callers would be refused for following the listing.
Json argument_schema(const std::vector<HandlerParam>& params) { return params_schema(params, true); }

JsonRpcResponse initialize(const mcp::JsonRpcRequest& request) {
  // The latest version is the answer unless the request names a supported one. A missing or
  // non-string protocolVersion gets it silently, an unknown version gets it with a warning, and
  // the reply is a success in each case.
  std::string_view answered = kLatestVersion;
  const Json* requested = request.params ? request.params->find("protocolVersion") : nullptr;
  if (requested != nullptr && requested->is_string()) {
    const std::string& text = requested->as_string();
    bool supported = false;
    for (std::string_view v : kSupportedVersions) supported = supported || v == text;
    if (supported) {
      // `answered` now views text inside the request, which stays alive until the reply below has
      // been built.
      answered = text;
    } else {
      observability::emit(Level::Warn, kSseTarget,
                          "client requested an unsupported MCP protocolVersion; answering with a supported one, as "
                          "the protocol prescribes -- the client SHOULD disconnect if it cannot accept the offer",
                          {{"requested", text},
                           {"offered", std::string(kLatestVersion)},
                           {"supported", core::text_forms::string_list_debug(kSupportedVersions)}});
    }
  }
  // Only tools are announced as a capability, although handle_message also answers the prompts and
  // resources methods, with empty lists or errors.
  return JsonRpcResponse::success(
      request.id, Json(JsonObject{{"capabilities", Json(JsonObject{{"tools", Json(JsonObject{})}})},
                                  {"protocolVersion", Json(answered)},
                                  {"serverInfo", Json(JsonObject{{"name", Json(kServerName)},
                                                                 {"version", Json(kServerVersion)}})}}));
}

JsonRpcResponse get_prompt(const mcp::JsonRpcRequest& request) {
  const Json* name = request.params ? request.params->find("name") : nullptr;
  // This channel offers no prompts, so a well-formed request fails too. The two messages tell an
  // unknown name from one that is missing or not a string.
  if (name != nullptr && name->is_string())
    return rpc_error(request, kInvalidParams, "prompt not found: " + name->as_string());
  return rpc_error(request, kInvalidParams, "prompts/get requires a string `name` param");
}

JsonRpcResponse read_resource(const mcp::JsonRpcRequest& request) {
  const Json* uri = request.params ? request.params->find("uri") : nullptr;
  // As with prompts, no resource exists here and a valid uri fails as well; it is quoted back
  // through the not-found error's text.
  if (uri != nullptr && uri->is_string())
    return rpc_error(request, kInvalidParams, mcp::McpError::resource_not_found(uri->as_string()).to_string());
  return rpc_error(request, kInvalidParams, "resources/read requires a string `uri` param");
}

JsonRpcResponse list_tools(const McpChannelState& state, const mcp::JsonRpcRequest& request,
                           const mcp::CallerIdentity* caller, const auth::JwtClaims* claims) {
  // Both loops read one snapshot, so the plain and the typed tools come from the same state of the
  // registry.
  auto snapshot = state.registry->snapshot();
  Json::Array tools;
  for (const auto& def : snapshot->handlers) {
    if (!visible_tool(state, def->name, def->guard.get(), caller, claims)) continue;
    tools.push_back(tool_entry(def->name, def->description, input_schema(def->handler->params())));
  }
  for (const auto& entry : snapshot->extract_handlers) {
    const ExtractHandlerDef& def = *entry.handler;
    if (!is_typed_tool(entry) || !visible_tool(state, def.name, nullptr, caller, claims)) continue;
    tools.push_back(tool_entry(def.name, def.description, typed_tool_schema(def)));
  }
  return JsonRpcResponse::success(request.id, Json(JsonObject{{"tools", Json(std::move(tools))}}));
}

async::Task<JsonRpcResponse> call_tool(std::shared_ptr<const McpChannelState> state, mcp::JsonRpcRequest request,
                                       std::optional<mcp::CallerIdentity> caller,
                                       std::shared_ptr<const auth::JwtClaims> claims) {
  // The parameters of this coroutine are values or shared pointers because it suspends and must
  // not depend on what its caller holds. The params are copied, with a JSON null standing in when
  // there are none.
  const Json params = request.params.value_or(Json());
  const Json* name = params.find("name");
  if (name == nullptr || !name->is_string())
    co_return rpc_error(request, kInvalidParams, "missing 'name' parameter in tools/call");
  CallPlan plan{name->as_string(), params.find("arguments") ? *params.find("arguments") : Json(JsonObject{})};
  // Governance runs before the lookup, so a call that names an unknown tool is judged as well, and
  // a refusal comes ahead of "tool not found".
  if (state->gate) {
    if (auto refused = govern_call(*state->gate, request, params, caller ? &*caller : nullptr, plan))
      co_return std::move(*refused);
  }
  // A plain handler found here takes precedence over a typed tool of the same name; typed tools
  // are searched only when this gives nothing.
  auto def = find_callable(*state->registry, plan.tool, claims.get());
  auto typed = def ? nullptr : find_typed_tool(*state->registry, plan.tool);
  if (!def && !typed) co_return rpc_error(request, kInvalidParams, "tool not found: " + plan.tool);
  // Reserved keys are looked for in the client's own arguments, before the schema check or a
  // handler sees them.
  if (auto key = reserved_inputs::refuse_client_keys("mcp.sse", plan.arguments))
    co_return rpc_error(request, kInvalidParams, VelderError::reserved_input_key(std::move(*key)).message());
  // Arguments the tool's own schema refuses are the caller's fault, told before the tool runs
  // (arguments that are no object are refused by the conversion below).
  const Json schema = typed ? typed_tool_schema(*typed) : argument_schema(def->handler->params());
  // An argument list such as [1,2] skips the schema check and is refused later, by call_typed_tool
  // or arguments_to_value_map, with a message of its own.
  const bool checkable = plan.arguments.is_object() || plan.arguments.is_null();
  std::optional<std::string> fault;
  if (checkable) {
    // schema and plan.arguments sit in this coroutine's frame, so they stay valid while the check
    // is awaited.
    auto checking = mcp::check_tool_arguments(schema, plan.arguments);  // off the connection's worker
    fault = co_await std::move(checking);
  }
  if (fault)
    co_return rpc_error(request, kInvalidParams, fmt::format("invalid arguments for tool {}: {}", plan.tool, *fault));
  if (typed) {
    // request and plan.arguments are moved away here. The branch must therefore end in its
    // co_return, as the code after it still uses both.
    auto calling = call_typed_tool(std::move(typed), std::move(request), std::move(plan.arguments));
    co_return co_await std::move(calling);
  }
  auto inputs = arguments_to_value_map(plan.arguments);
  if (!inputs) co_return rpc_error(request, kInvalidParams, mcp_client_error_text(inputs.error()));
  // The handler starts only after governance, reserved keys, schema and conversion have passed.
  // def stays in the frame and holds the handler until its result is in.
  auto running = HandlerDef::call(def, std::move(*inputs));
  HandlerResult result = co_await std::move(running);
  // A failing handler is answered with the internal-error code, and the client sees the text
  // mcp_client_error_text makes of the error.
  if (!result) co_return rpc_error(request, kInternalError, mcp_client_error_text(result.error()));
  // The fan-out limit comes from the channel state, so a result that exceeds it fails at this
  // point instead of being sent.
  auto json = value_bridge::value_to_json_with_fanout(*result, 0, state->max_response_fanout);
  if (!json) {
    // A result JSON cannot carry is the handler's fault, not the caller's.
    const auto kind = json.error().kind();
    const int code =
        kind == VelderError::Kind::Internal || kind == VelderError::Kind::UnwritableResult ? kInternalError : kInvalidParams;
    co_return rpc_error(request, code,
                        mcp_client_error_text(in_mcp_context(std::move(json.error()), "SSE MCP tools/call response")));
  }
  co_return JsonRpcResponse::success(request.id, text_content(json->dump()));
}

std::optional<mcp::CallerIdentity> resolve_caller(const McpGovernanceGate& gate, std::optional<std::string_view> header) {
  if (!gate.authenticator) return std::nullopt;
  auto result = gate.authenticator->authenticate(header);
  // Every failure ends as no caller, and so does a success without an identity, as from an API key
  // or with authentication switched off. What that means for the call is left to the permission
  // check and resolve_agent.
  if (!result || !result->identity) return std::nullopt;
  return mcp::CallerIdentity{*result->identity, std::nullopt, std::move(result->permissions), std::move(result->tenant),
                             std::move(result->clearance)};
}

Response announcement(const McpChannelState& state) {
  auto snapshot = state.registry->snapshot();
  // Counts what is registered, without asking guards or permissions, so list_tools may show a
  // caller fewer. With 3 plain handlers, 2 typed ones served under /api and 1 typed one with its
  // own path, the count is 5.
  auto count = static_cast<std::uint64_t>(snapshot->handlers.size());
  for (const auto& entry : snapshot->extract_handlers) count += is_typed_tool(entry) ? 1 : 0;
  // The GET is answered with one JSON document, not with an event stream.
  return Response::json(200, Json(JsonObject{{"status", Json("connected")},
                                             {"tools_available", Json(count)},
                                             {"type", Json("mcp_sse")}})
                                 .dump());
}

async::Task<Response> handle_message(std::shared_ptr<const McpChannelState> state, Request request) {
  auto body = read_rpc_body(request);
  if (!body) co_return std::move(body.error());
  mcp::JsonRpcRequest rpc = std::move(body->request);
  std::optional<mcp::CallerIdentity> caller;
  // Without a gate the Authorization header is not looked at here, and the guards still work from
  // the claims on the request.
  if (state->gate) {
    auto header = request.headers.get("authorization");
    // An unreadable value is treated as no header, the rule header_text follows too, so the caller
    // stays unresolved.
    if (header && !readable_header_value(*header)) header.reset();
    caller = resolve_caller(*state->gate, header);
  }
  // A plain pointer is enough for list_tools, which finishes within this function. call_tool is
  // given the shared pointer, because it holds the claims across its own awaits.
  const auth::JwtClaims* claims = request.extensions.claims.get();
  JsonRpcResponse response;
  const std::string& method = rpc.method;
  // Every list answers on one page: a cursor was never issued.
  const bool listing = method == "tools/list" || method == "prompts/list" || method == "resources/list";
  // The cursor is tested ahead of the dispatch, so one check covers the three list methods and
  // their branches need not look at it.
  auto cursor_fault = listing ? mcp::unissued_cursor_fault(rpc.params, method) : std::nullopt;
  if (cursor_fault) {
    response = rpc_error(rpc, kInvalidParams, std::move(*cursor_fault));
  } else if (method == "initialize") {
    response = initialize(rpc);
  } else if (method == "ping") {
    response = JsonRpcResponse::success(rpc.id, Json(JsonObject{}));
  } else if (method == "tools/list") {
    response = list_tools(*state, rpc, caller ? &*caller : nullptr, claims);
  } else if (method == "tools/call") {
    auto calling = call_tool(state, rpc, caller, request.extensions.claims);
    response = co_await std::move(calling);
  } else if (method == "prompts/list") {
    response = JsonRpcResponse::success(rpc.id, Json(JsonObject{{"prompts", Json(Json::Array{})}}));
  } else if (method == "prompts/get") {
    response = get_prompt(rpc);
  } else if (method == "resources/list") {
    response = JsonRpcResponse::success(rpc.id, Json(JsonObject{{"resources", Json(Json::Array{})}}));
  } else if (method == "resources/read") {
    response = read_resource(rpc);
  } else {
    // -32601 is JSON-RPC's code for an unknown method. Like the other failures built here, it goes
    // out with HTTP status 200.
    response = rpc_error(rpc, -32601, "method not found: " + method);
  }
  co_return jsonrpc_http_response(response);
}

Result<Router, VelderError> mcp_router(std::shared_ptr<const HandlerRegistry> registry, McpHttpConfig config,
                                       std::shared_ptr<const McpGovernanceGate> gate,
                                       std::shared_ptr<async::PermitSemaphore> workers) {
  // The fan-out limit is copied out of config now, because config itself is moved into the origin
  // gate at the end.
  auto state = std::make_shared<const McpChannelState>(
      McpChannelState{std::move(registry), config.max_response_fanout, std::move(gate)});
  MethodRouter message = MethodRouter::post([state](Request r) -> async::Task<Response> {
    // The lambda is not a coroutine itself: it copies state into a parameter of handle_message, so
    // the running task does not depend on the lambda's captures.
    return handle_message(state, std::move(r));
  });
  // The worker limit wraps the message route alone; the announcement runs no handler and stays
  // outside it. A null semaphore means no limit.
  if (workers) message.layer(worker_limit_layer(std::move(workers)));
  Router router;
  if (auto added = router.route("/mcp/message", std::move(message)); !added) return std::unexpected(added.error());
  auto sse = router.route("/mcp/sse", MethodRouter::get([state](Request) -> async::Task<Response> {
    co_return announcement(*state);
  }));
  if (!sse) return std::unexpected(sse.error());
  // Set on the router after both routes are in place, so that it stands before the message route
  // and the announcement alike.
  router.layer(origin_host_gate(std::move(config)));
  return router;
}

Result<std::optional<Router>, VelderError> mount(const VelderConfig& config,
                                                 std::shared_ptr<const HandlerRegistry> registry,
                                                 std::shared_ptr<const McpGovernanceGate> gate,
                                                 std::shared_ptr<async::PermitSemaphore> workers) {
  // A disabled channel and one that admits nobody both give an empty optional, which merge_mounted
  // takes as success. The second also warns, because the channel was asked for and yet will not be
  // there.
  const IngressStatus status = config.mcp_ingress_status();
  if (status.kind == IngressStatus::Kind::Disabled) return std::optional<Router>{};
  if (status.kind == IngressStatus::Kind::AdmitsNothing) {
    observability::emit(
        Level::Warn, kVelderTarget,
        "MCP is ENABLED but its Origin policy admits nobody, so its routes are NOT MOUNTED: /mcp/message and /mcp/sse "
        "do not exist on this router. Pass VelderConfig(mcp_allowed_origins=[...]) for browser callers, and/or "
        "VelderConfig(mcp_allow_absent_origin=True) for non-browser MCP clients (which send no Origin header); or "
        "VelderConfig(enable_mcp=False) if the channel is not wanted.",
        {{"mcp_ingress", "admits-nothing"}});
    return std::optional<Router>{};
  }
  // The warning changes nothing in what is mounted. It needs at least one allowed origin, so a
  // configuration that admits only clients without an Origin header does not trigger it.
  if (!config.mcp_allowed_origins.empty() && config.mcp_allowed_hosts.empty())
    observability::emit(Level::Warn, kVelderTarget,
                        "MCP transport is serving with the Host allowlist DISABLED; pass VelderConfig(mcp_allowed_hosts=[...]) "
                        "to enable DNS-rebinding defense-in-depth behind the Origin gate",
                        {{"allowed_origins", std::to_string(config.mcp_allowed_origins.size())}});
  McpHttpConfig http = McpHttpConfig::make(OriginSet(config.mcp_allowed_origins.begin(), config.mcp_allowed_origins.end()),
                                           OriginSet(config.mcp_allowed_hosts.begin(), config.mcp_allowed_hosts.end()),
                                           config.mcp_allow_absent_origin, config.mcp_max_response_fanout);
  auto router = mcp_router(std::move(registry), std::move(http), std::move(gate), std::move(workers));
  if (!router) return std::unexpected(router.error());
  return std::optional<Router>{std::move(*router)};
}

}  // namespace mcp_channel

}  // namespace verided::velder::channels

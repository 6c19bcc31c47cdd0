/*
 * Turns Python arguments and dicts into library governance records, grades tool calls against them
 * and hands the outcome back as Python objects. A call context goes from Python to Json to
 * McpActionContext, is graded by the library enforcer, and its decision returns as a dict. The
 * middleware adds one step: it builds the context itself and enters a Python handler only when the
 * decision allows it. A middleware holds the same library enforcer as the Python enforcer it was
 * made from, so calls through either one act on the same state. Functions that use the enforcer
 * first open its thread-bound holder and pass on the error if that refuses. Failures travel as
 * ErrorValue results, and the class definitions at the end bind the functions to their Python
 * names and defaults.
 */
#include "bindings/python/mcp/governance_classes.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/mcp/json_bridge.hpp"

namespace verided::py::mcp_bindings {

namespace governance_ops {
namespace {

using ::verided::mcp::McpActionContext;
using ::verided::mcp::McpDefaultPolicy;
using ::verided::mcp::McpGovernanceConfig;
using ::verided::mcp::McpGovernanceEnforcer;
using ::verided::mcp::McpToolPolicy;
using core::json::Json;
using core::json::JsonObject;

using GrantMap = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// The names under Args are the keyword names registered in PyClass<PyMcpToolPolicy>::define(); a
// renamed argument has to change in both places and in the text signature.
constexpr const char kPolicyDoc[] =
    "Per-tool governance policy (frozen).\n"
    "\n"
    "Args:\n"
    "    tool_name: The tool the policy governs; must not be empty.\n"
    "    allowed_args: When given, the only argument names a call may use.\n"
    "    denied_args: Argument names a call must not use.\n"
    "    max_cost: The cost ceiling of one call (finite, not negative).\n"
    "    clearance_required: The clearance level a caller needs (public, restricted,\n"
    "        confidential, secret, top_secret), read as setting words are: in any case,\n"
    "        '-', '_' and ' ' alike ('CONFIDENTIAL' is 'confidential'); another word raises\n"
    "        ValueError naming it and the known levels.\n"
    "    rate_limit: Calls allowed per 60-second window (at least 1).\n"
    "    description: A free description.\n"
    "    requires_approval: Grade an otherwise-allowed call held for a human decision.";

constexpr const char kRequiresApprovalDoc[] =
    "Whether this tool requires human approval before it may run (Layer 6).\n"
    "\n"
    "``True`` grades an otherwise-allowed call held, which is not allowed: the tool body is\n"
    "never entered and a human decides.";

constexpr const char kConfigDoc[] =
    "Top-level enforcement configuration.\n"
    "\n"
    "Args:\n"
    "    default_policy: \"DENY\" or \"ALLOW\", for tools without a policy of their own.\n"
    "    tool_policies: McpToolPolicy objects, keyed by their tool names (a later one with\n"
    "        the same name replaces an earlier one).\n"
    "    audit_enabled: Whether the enforcer records audit entries.\n"
    "    max_audit_entries: The bound on retained audit entries (at least 1).\n"
    "    caller_allow_list: Caller id to the tools it may call; empty turns the check off.\n"
    "    tenant_grants: Tenant id to the tools it may reach; empty turns the check off.";

constexpr const char kEnforcerDoc[] =
    "Constrained MCP governance enforcer wrapping the 5-layer ladder.\n"
    "\n"
    "``check_tool_call(ctx_dict)`` returns the GovernanceDecision envelope as a dict; the\n"
    "audit entry is recorded before the decision is returned.\n"
    "\n"
    "The context is trusted as given: ``timestamp`` drives the rate-limit window and\n"
    "``metadata.caller_clearance``, ``metadata.rate_limit`` and ``metadata.tenant_id`` feed\n"
    "their layers, so fill them on the server from the verified identity and the server's\n"
    "own clock, never from client request data. Usable only on the creating thread.";

constexpr const char kMiddlewareDoc[] =
    "Wraps a synchronous handler ``handler(tool_name, args) -> dict`` and lets a call\n"
    "through to it only when the enforcer allows it.\n"
    "\n"
    "``agent_id`` and ``metadata`` of ``invoke`` are trusted as given: fill them from the\n"
    "verified identity. For an asynchronous handler call ``check_tool_call`` and run the\n"
    "coroutine when the decision allows it. Usable only on the creating thread.";

constexpr const char kInvokeDoc[] =
    "Synchronous invoke: runs the enforcer, dispatches to the handler if allowed and\n"
    "returns the McpInvocationResult dict (decision, executed, tool_error, tool_result).";

Result<PyRef, ErrorValue> json_to_py(const Json& value) { return json_bridge::to_py(value); }

// --- policy ---------------------------------------------------------------------------

std::set<std::string, std::less<>> name_set(std::optional<std::vector<std::string>> names) {
  // None gives an empty set. Repeated names collapse and the set keeps the rest sorted, so ["b",
  // "a", "b"] is held as "a", "b" and the caller's order is lost.
  std::set<std::string, std::less<>> out;
  if (names)
    for (std::string& name : *names) out.insert(std::move(name));
  return out;
}

// The clearance word is read when the policy is made: one the enforcer would not know
// refuses here, naming it, instead of refusing every later call of the tool.
Result<PyMcpToolPolicy, ErrorValue> validated_policy(McpToolPolicy policy) {
  // The record's own rules run first, so a policy that breaks one of them is refused with that
  // message before its clearance word is looked at.
  if (auto valid = policy.validate(); !valid) return std::unexpected(value_error(valid.error()));
  if (policy.clearance_required) {
    auto level = ::verided::mcp::read_clearance_level(*policy.clearance_required);
    if (!level) return std::unexpected(value_error(level.error()));
    // The level read from the word replaces the word, so the enforcer and to_dict see one spelling
    // per level: a policy made with 'CONFIDENTIAL' holds 'confidential' from here on.
    policy.clearance_required = std::move(*level);
  }
  return PyMcpToolPolicy{std::move(policy)};
}

// Only fills in the record and leaves the judgement to validated_policy, the same last step
// policy_from_dict has. A new rule belongs there, so that it holds for policies built from
// keywords and from dicts alike.
Result<PyMcpToolPolicy, ErrorValue> make_policy(std::string tool_name, std::optional<std::vector<std::string>> allowed,
                                                std::optional<std::vector<std::string>> denied,
                                                std::optional<AmountArg> max_cost, std::optional<std::string> clearance,
                                                std::optional<CountArg<std::uint32_t>> rate_limit, std::string description,
                                                bool requires_approval) {
  McpToolPolicy policy;
  policy.tool_name = std::move(tool_name);
  policy.allowed_args = name_set(std::move(allowed));
  policy.denied_args = name_set(std::move(denied));
  policy.max_cost = plain_number(max_cost);
  policy.clearance_required = std::move(clearance);
  policy.rate_limit = plain_number(rate_limit);
  policy.description = std::move(description);
  policy.requires_approval = requires_approval;
  return validated_policy(std::move(policy));
}

std::string policy_tool_name(const PyMcpToolPolicy& self) { return self.record.tool_name; }
bool policy_requires_approval(const PyMcpToolPolicy& self) { return self.record.requires_approval; }
Result<PyRef, ErrorValue> policy_to_dict(const PyMcpToolPolicy& self) { return json_to_py(self.record.to_json()); }

// Reads in three steps with different errors: a value JSON cannot carry keeps the bridge's own
// exception, a dict the record reader refuses becomes a ValueError with the reader's message, and
// a readable record must still pass validated_policy.
Result<PyMcpToolPolicy, ErrorValue> policy_from_dict(DictArg data) {
  // The empty prefix makes from_py hand on the pending Python exception as it is, without
  // rewriting its text.
  auto value = json_bridge::from_py(data.dict.get(), "");
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = McpToolPolicy::from_written_json(*value);
  if (!read) return std::unexpected(value_error(read.error()));
  return validated_policy(std::move(*read));
}

// --- configuration --------------------------------------------------------------------

GrantMap grant_map(std::optional<std::map<std::string, std::vector<std::string>>> given) {
  // None gives an empty map, which turns the check off. A key with an empty list is different:
  // {"ann": []} gives a map with one entry whose set is empty, so the map itself is not empty.
  GrantMap out;
  if (given)
    for (auto& [key, names] : *given) out[key] = name_set(std::move(names));
  return out;
}

// Builds the configuration from policies that have each passed validated_policy already, then lets
// the library check the whole. Nothing reaches Python unless both the policy word and the finished
// record are accepted.
Result<PyMcpGovernanceConfig, ErrorValue> make_config(
    std::string default_policy, std::optional<std::vector<PyMcpToolPolicy>> tool_policies, bool audit_enabled,
    CountArg<std::uint64_t> max_audit_entries, std::optional<std::map<std::string, std::vector<std::string>>> caller_allow_list,
    std::optional<std::map<std::string, std::vector<std::string>>> tenant_grants) {
  // The word is parsed before anything is moved into the record, so a bad one ends the
  // construction at once, and the message quotes it as the caller wrote it.
  auto policy = ::verided::mcp::parse_default_policy(default_policy);
  if (!policy)
    return std::unexpected(
        value_error("default_policy must be 'DENY' or 'ALLOW', got '" + default_policy + "'"));
  McpGovernanceConfig config;
  config.default_policy = *policy;
  // Reading the name for the key while moving the record is sound, because std::move is only a
  // cast and the move happens in the assignment, after the map has made its own copy of the key.
  // With two policies named "search", the second overwrites the first.
  if (tool_policies)
    for (PyMcpToolPolicy& item : *tool_policies) config.tool_policies[item.record.tool_name] = std::move(item.record);
  config.audit_enabled = audit_enabled;
  config.max_audit_entries = static_cast<std::size_t>(max_audit_entries);
  config.caller_allow_list = grant_map(std::move(caller_allow_list));
  config.tenant_grants = grant_map(std::move(tenant_grants));
  // Runs last because it has to see every field filled in; a field set after this line would go
  // unchecked.
  if (auto valid = config.validate(); !valid) return std::unexpected(value_error(valid.error()));
  return PyMcpGovernanceConfig{std::move(config)};
}

// The names come out in the set's order and without repeats, whatever list the caller gave:
// {"ann": ["b", "a", "b"]} is written as {"ann": ["a", "b"]}.
Json grants_json(const GrantMap& grants) {
  JsonObject out;
  for (const auto& [key, names] : grants) {
    Json::Array list;
    for (const std::string& name : names) list.emplace_back(name);
    out.insert(key, Json(std::move(list)));
  }
  return Json(std::move(out));
}

// Writes the settings as one JSON object, with each policy under its tool name and in the form its
// own to_dict uses. The members are inserted in alphabetical order, so a new one should go in its
// place.
Json config_json(const McpGovernanceConfig& config) {
  JsonObject policies;
  for (const auto& [name, policy] : config.tool_policies) policies.insert(name, policy.to_json());
  JsonObject out;
  out.insert("audit_enabled", Json(config.audit_enabled));
  out.insert("caller_allow_list", grants_json(config.caller_allow_list));
  // Tests for Allow alone, so a value other than Allow is written as "DENY".
  out.insert("default_policy", Json(std::string(config.default_policy == McpDefaultPolicy::Allow ? "ALLOW" : "DENY")));
  out.insert("max_audit_entries", Json(static_cast<std::uint64_t>(config.max_audit_entries)));
  // Unlike caller_allow_list, which is written as {} when it is empty, this member is left out.
  // Whoever reads the dict has to take a missing tenant_grants as an empty one.
  if (!config.tenant_grants.empty()) out.insert("tenant_grants", grants_json(config.tenant_grants));
  out.insert("tool_policies", Json(std::move(policies)));
  return Json(std::move(out));
}

Result<PyRef, ErrorValue> config_to_dict(const PyMcpGovernanceConfig& self) {
  return json_to_py(config_json(self.record));
}

// --- enforcer -------------------------------------------------------------------------

PyMcpGovernanceEnforcer make_enforcer(const PyMcpGovernanceConfig& config) {
  // The configuration is only read, so one object can serve for several enforcers, and each call
  // makes a separate library enforcer. It is held by shared_ptr because make_middleware takes a
  // second owner of it.
  return PyMcpGovernanceEnforcer{
      ThreadBound<kEnforcerTypeName, std::shared_ptr<McpGovernanceEnforcer>>(
          std::make_shared<McpGovernanceEnforcer>(config.record))};
}

// The holder is opened before the dict is converted, so a call on the wrong thread is refused
// without touching its argument. The context's time is the one in the dict, whereas invoke stamps
// the context itself.
Result<PyRef, ErrorValue> check_tool_call(const PyMcpGovernanceEnforcer& self, DictArg ctx_dict) {
  auto enforcer = self.enforcer.get();
  if (!enforcer) return std::unexpected(std::move(enforcer.error()));
  auto value = json_bridge::from_py(ctx_dict.dict.get(), "");
  if (!value) return std::unexpected(std::move(value.error()));
  auto context = McpActionContext::from_json(*value);
  // Tells a dict that converts to JSON but is no valid context apart from a value JSON cannot
  // carry, which the step above reports with its own exception.
  if (!context) return std::unexpected(value_error("invalid ctx_dict: " + context.error()));
  // The first star opens the Result, the second follows what get() returned to the held
  // shared_ptr, and the arrow reaches the library enforcer. The audit functions below use the same
  // form.
  return json_to_py((**enforcer)->check_tool_call(*context).to_json());
}

Result<std::uint64_t, ErrorValue> audit_len(const PyMcpGovernanceEnforcer& self) {
  auto enforcer = self.enforcer.get();
  if (!enforcer) return std::unexpected(std::move(enforcer.error()));
  return static_cast<std::uint64_t>((**enforcer)->audit_len());
}

Result<PyRef, ErrorValue> audit_entries(const PyMcpGovernanceEnforcer& self) {
  auto enforcer = self.enforcer.get();
  if (!enforcer) return std::unexpected(std::move(enforcer.error()));
  // Each entry is converted to JSON and then to new Python objects, so a caller may change the
  // returned list without changing the log. With nothing recorded the result is an empty list.
  Json::Array entries;
  for (const auto& entry : (**enforcer)->audit_entries()) entries.push_back(entry.to_json());
  return json_to_py(Json(std::move(entries)));
}

// --- middleware -----------------------------------------------------------------------

Result<PyMcpGovernanceMiddleware, ErrorValue> make_middleware(const PyMcpGovernanceEnforcer& enforcer, PyRef handler) {
  // Making a middleware counts as a use of the enforcer, so the enforcer's thread rule applies
  // here too. The shared_ptr is copied, which keeps the library enforcer alive after the Python
  // enforcer object is gone, and the handler reference moves into the state and is owned by it.
  auto shared = enforcer.enforcer.get();
  if (!shared) return std::unexpected(std::move(shared.error()));
  return PyMcpGovernanceMiddleware{
      ThreadBound<kMiddlewareTypeName, MiddlewareState>(MiddlewareState{**shared, std::move(handler)})};
}

Result<Json, ErrorValue> optional_dict_json(const std::optional<DictArg>& dict) {
  // An omitted dict becomes a default Json value and not an empty object. For args the same value
  // is both graded and, in its Python form, passed to the handler, so a handler has to expect a
  // call without arguments to differ from one with {}.
  if (!dict) return Json();
  return json_bridge::from_py(dict->dict.get(), "");
}

// What became of the handler. The defaults describe a call that was not allowed: executed false
// and no error. A raising handler gives executed false with tool_error "handler_raised", and a
// returning one gives executed true. So tool_error is what tells a refusal from a raise.
struct Dispatch {
  bool executed = false;
  Json tool_error;
  Json tool_result;
};

// Calls the handler with the tool name and a fresh copy of the arguments. A raising
// handler is reported in the result, never to the caller; a result `json.dumps` cannot
// write is the caller's error, one the reader refuses (NaN) is dropped.
Result<Dispatch, ErrorValue> dispatch(const MiddlewareState& state, const std::string& tool_name, const Json& args) {
  auto py_args = json_bridge::to_py(args);
  if (!py_args) return std::unexpected(std::move(py_args.error()));
  // Made from pointer and length, so a name with a NUL character inside arrives whole. The call
  // below only borrows its arguments; name and py_args keep their references until this function
  // returns.
  PyRef name = PyRef::steal(PyUnicode_FromStringAndSize(tool_name.data(), static_cast<Py_ssize_t>(tool_name.size())));
  if (!name) return std::unexpected(pending_error());
  PyRef returned =
      PyRef::steal(PyObject_CallFunctionObjArgs(state.handler.get(), name.get(), py_args->get(), nullptr));
  if (!returned) {
    // The exception must be cleared, since going back to Python with a value while an error is
    // still set is itself an error. Its type and text are dropped and only the fixed word stays.
    // Note that executed is false although the handler was entered: it means that the handler
    // returned.
    PyErr_Clear();
    return Dispatch{false, Json(std::string("handler_raised")), Json()};
  }
  auto result = json_bridge::from_py(returned.get(), "");
  if (!result) {
    if (result.error().type.pending) return std::unexpected(std::move(result.error()));
    return Dispatch{true, Json(), Json()};
  }
  return Dispatch{true, Json(), std::move(*result)};
}

// Converts, grades, then perhaps calls. Both dicts are converted before the enforcer is asked, so
// a call whose args or metadata cannot be carried raises without having been graded at all.
Result<PyRef, ErrorValue> invoke(const PyMcpGovernanceMiddleware& self, std::string tool_name,
                                 std::optional<DictArg> args, std::string agent_id,
                                 std::optional<AmountArg> cost_estimate, std::optional<DictArg> metadata) {
  auto state = self.state.get();
  if (!state) return std::unexpected(std::move(state.error()));
  auto args_json = optional_dict_json(args);
  if (!args_json) return std::unexpected(std::move(args_json.error()));
  auto metadata_json = optional_dict_json(metadata);
  if (!metadata_json) return std::unexpected(std::move(metadata_json.error()));
  // tool_name and the arguments are copied because dispatch needs them again; agent_id and the
  // metadata are moved, as this is their last use. The time is taken from governance_now() here
  // and is not a parameter of invoke.
  McpActionContext context{tool_name, *args_json, std::move(agent_id), ::verided::mcp::governance_now(),
                           plain_number(cost_estimate), std::move(*metadata_json)};
  auto decision = (*state)->enforcer->check_tool_call(context);
  Dispatch outcome;
  // When the decision does not allow the call, dispatch is skipped and outcome keeps its defaults.
  // When it does, the handler gets arguments rebuilt from the Json that was graded, not the
  // caller's own dict.
  if (decision.allowed()) {
    auto ran = dispatch(**state, tool_name, *args_json);
    // An error from dispatch ends invoke with an exception, so the caller gets no result dict and
    // no decision, although the call has been graded by then.
    if (!ran) return std::unexpected(std::move(ran.error()));
    outcome = std::move(*ran);
  }
  JsonObject result;
  result.insert("decision", decision.to_json());
  result.insert("executed", Json(outcome.executed));
  result.insert("tool_error", std::move(outcome.tool_error));
  result.insert("tool_result", std::move(outcome.tool_result));
  return json_to_py(Json(std::move(result)));
}

}  // namespace
}  // namespace governance_ops

}  // namespace verided::py::mcp_bindings

namespace verided::py {

using mcp_bindings::PyMcpGovernanceConfig;
using mcp_bindings::PyMcpGovernanceEnforcer;
using mcp_bindings::PyMcpGovernanceMiddleware;
using mcp_bindings::PyMcpToolPolicy;

// The names pair by position with make_policy's parameters. A parameter added or moved there needs
// the same change in this list and in the text signature, which is written by hand.
ClassDef<PyMcpToolPolicy> PyClass<PyMcpToolPolicy>::define() {
  using namespace mcp_bindings::governance_ops;
  return ClassDef<PyMcpToolPolicy>("verided.mcp.McpToolPolicy", kPolicyDoc)
      .constructor<&make_policy>({"tool_name", arg("allowed_args", none), arg("denied_args", none),
                                  arg("max_cost", none), arg("clearance_required", none), arg("rate_limit", none),
                                  arg("description", std::string()), arg("requires_approval", false)})
      .text_signature(
          "McpToolPolicy(tool_name, allowed_args=None, denied_args=None, max_cost=None, clearance_required=None, "
          "rate_limit=None, description=..., requires_approval=False)")
      .getter<&policy_tool_name>("tool_name")
      .getter<&policy_requires_approval>("requires_approval", kRequiresApprovalDoc)
      .method<&policy_to_dict>("to_dict", "JSON dict representation matching verided-py shape.")
      .static_method<&policy_from_dict>(
          "from_dict", "Construct from a verided-py-shape dict; a key it does not know raises ValueError.", {"data"});
}

// The defaults stand twice, as values for the constructor and as text in the signature; changing
// 10000, for example, means changing both. Without arguments the result denies tools that have no
// policy of their own.
ClassDef<PyMcpGovernanceConfig> PyClass<PyMcpGovernanceConfig>::define() {
  using namespace mcp_bindings::governance_ops;
  return ClassDef<PyMcpGovernanceConfig>("verided.mcp.McpGovernanceConfig", kConfigDoc)
      .constructor<&make_config>({arg("default_policy", std::string("DENY")), arg("tool_policies", none),
                                  arg("audit_enabled", true), arg("max_audit_entries", std::uint64_t{10000}),
                                  arg("caller_allow_list", none), arg("tenant_grants", none)})
      .text_signature(
          "McpGovernanceConfig(default_policy=..., tool_policies=None, audit_enabled=True, max_audit_entries=10000, "
          "caller_allow_list=None, tenant_grants=None)")
      .method<&config_to_dict>("to_dict", "JSON dict representation.");
}

// Grading is the one method that takes an argument; the two audit methods only read what the
// enforcer keeps.
ClassDef<PyMcpGovernanceEnforcer> PyClass<PyMcpGovernanceEnforcer>::define() {
  using namespace mcp_bindings::governance_ops;
  return ClassDef<PyMcpGovernanceEnforcer>("verided.mcp.McpGovernanceEnforcer", kEnforcerDoc)
      .constructor<&make_enforcer>({"config"})
      .method<&check_tool_call>("check_tool_call",
                                "Grades one tool call and returns the GovernanceDecision envelope as a dict.",
                                {"ctx_dict"})
      .method<&audit_len>("audit_len", "Number of audit entries currently retained.")
      .method<&audit_entries>("audit_entries", "Snapshot of every audit entry recorded so far (oldest first).");
}

ClassDef<PyMcpGovernanceMiddleware> PyClass<PyMcpGovernanceMiddleware>::define() {
  using namespace mcp_bindings::governance_ops;
  // Held in a variable, not returned directly, because the signature is set afterwards through
  // spec(). That step picks methods.back(), which is invoke only while invoke is the last method
  // registered; one added after it would receive invoke's signature.
  auto def = ClassDef<PyMcpGovernanceMiddleware>("verided.mcp.McpGovernanceMiddleware", kMiddlewareDoc)
                 .constructor<&make_middleware>({"enforcer", "handler"})
                 .method<&invoke>("invoke", kInvokeDoc,
                                  {"tool_name", arg("args", none), arg("agent_id", std::string()),
                                   arg("cost_estimate", none), arg("metadata", none)});
  // The empty agent id is documented as "omitted", not as the empty text.
  def.spec().methods.back().text_signature =
      "invoke($self, tool_name, args=None, agent_id=..., cost_estimate=None, metadata=None)";
  return def;
}

}  // namespace verided::py

/*
 * Gives Python the evidence tracker of an agent and the small value types its calls take: action
 * types, outcomes, consumption, limits, constraint dimensions and options, plus a separate nonce
 * tracker. Recording an action first turns the details dict into JSON under the interpreter lock,
 * then awaits a task on the shared runtime and turns the signed record into a dict. Limit checks
 * and counts take the same route through call_blocking. The value types are plain holders around
 * native structs, while the two trackers hold shared pointers to state that changes with each
 * call.
 */
#include "bindings/python/vrix/vrix_tracker.hpp"

#include <fmt/format.h>

#include "async/task.hpp"
#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/vrix/vrix_chain.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"

namespace verided::py::vrix {

namespace vrix_tracker_ops {

using native::ActionType;
using native::VrixError;
using native::VrixTracker;

// A function object, so that call_blocking can take the conversion as an argument. The tracker's
// runtime calls pass it where the durable stores pass typed_store_error.
struct AsPlainError {
  ErrorValue operator()(const VrixError& error) const { return into_pyerr(error); }
};

// Gives the reprs lower-case true and false, not Python's True and False. The enclosing ops
// namespace keeps it apart from the helper of the same name for the runner settings.
std::string_view flag(bool value) { return value ? "true" : "false"; }

// ---- VrixActionType

template <ActionType Kind>
PyActionType action_of() {
  // The kind is a template argument because static_method takes its function as one too: each kind
  // needs a function of its own that Python can call without arguments.
  return PyActionType{Kind};
}
std::string action_str(const PyActionType& self) { return std::string(action_type_text(self.type)); }
std::string action_repr(const PyActionType& self) {
  return fmt::format("VrixActionType.{}", action_type_text(self.type));
}

// ---- VrixActionOutcome

PyActionOutcome success() { return PyActionOutcome{{native::ActionOutcome::Kind::Success, {}}}; }
// The detail of a partial outcome and the reason of a failure share one native field, so the kind
// alone tells them apart.
PyActionOutcome partial(std::string detail) {
  return PyActionOutcome{{native::ActionOutcome::Kind::Partial, std::move(detail)}};
}
PyActionOutcome failure(std::string reason) {
  return PyActionOutcome{{native::ActionOutcome::Kind::Failure, std::move(reason)}};
}
std::string outcome_str(const PyActionOutcome& self) { return action_outcome_text(self.outcome); }
std::string outcome_repr(const PyActionOutcome& self) {
  // The same text as str(), put in parentheses, so both change together when action_outcome_text
  // does.
  return fmt::format("VrixActionOutcome({})", action_outcome_text(self.outcome));
}
bool outcomes_equal(const PyActionOutcome& a, const PyActionOutcome& b) {
  if (a.outcome.kind != b.outcome.kind) return false;
  // Two successes are equal whatever their reason field holds. Otherwise the text decides: two
  // failures with "timeout" are equal, "timeout" and "refused" are not, and a partial never equals
  // a failure because the kinds were compared first.
  return a.outcome.kind == native::ActionOutcome::Kind::Success || a.outcome.reason == b.outcome.reason;
}

// ---- VrixResourceConsumption

PyResourceConsumption make_consumption(CountArg<std::uint64_t> tokens_used, CountArg<std::uint32_t> api_calls_made,
                                       CountArg<std::uint64_t> duration_ms, std::optional<CountArg<std::uint64_t>> cost) {
  // Fills the native struct by position, so the arguments must keep the order of its fields. A
  // cost that was not given stays empty, which keeps "unknown" distinct from a cost of 0.
  return PyResourceConsumption{{tokens_used, api_calls_made, duration_ms, cost}};
}
std::uint64_t tokens_used(const PyResourceConsumption& self) { return self.consumed.tokens_used; }
std::uint64_t api_calls_made(const PyResourceConsumption& self) { return self.consumed.api_calls_made; }
std::uint64_t duration_ms(const PyResourceConsumption& self) { return self.consumed.duration_ms; }
// An empty optional reaches Python as None, so callers must be ready for None as well as a number.
std::optional<std::uint64_t> estimated_cost(const PyResourceConsumption& self) {
  return self.consumed.estimated_cost_microdollars;
}
// The estimated cost is not part of the text, so two values that differ only in cost print alike.
std::string consumption_repr(const PyResourceConsumption& self) {
  const auto& c = self.consumed;
  return fmt::format("VrixResourceConsumption(tokens={}, api_calls={}, ms={})", c.tokens_used, c.api_calls_made,
                     c.duration_ms);
}

// ---- VrixResourceLimits and VrixConstraintDimensions

PyResourceLimits make_limits(CountArg<std::uint64_t> llm, CountArg<std::uint64_t> tool, CountArg<std::uint64_t> tokens, CountArg<std::uint64_t> secs) {
  // All four arguments have the same type, so swapping two of them would still compile and
  // silently exchange the limits. The order is LLM calls, tool calls, tokens, seconds.
  return PyResourceLimits{{llm, tool, tokens, secs}};
}
std::expected<PyResourceLimits, ErrorValue> limits_for_level(std::uint8_t level) {
  // The level is checked first because the native lookup takes a checked trust level and returns
  // plain limits, with no way to report a bad number.
  auto checked = trust_level_of(level);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return PyResourceLimits{native::limits_for_level(*checked)};
}
std::uint64_t max_llm_calls(const PyResourceLimits& self) { return self.limits.max_llm_calls; }
std::uint64_t max_tool_calls(const PyResourceLimits& self) { return self.limits.max_tool_calls; }
std::uint64_t max_total_tokens(const PyResourceLimits& self) { return self.limits.max_total_tokens; }
std::uint64_t max_execution_secs(const PyResourceLimits& self) { return self.limits.max_execution_secs; }
std::string limits_repr(const PyResourceLimits& self) {
  const auto& l = self.limits;
  return fmt::format("VrixResourceLimits(llm={}, tool={}, tokens={}, secs={})", l.max_llm_calls, l.max_tool_calls,
                     l.max_total_tokens, l.max_execution_secs);
}

// Mirrors limits_for_level: the same check comes first, so a level refused for limits is refused
// here with the same error.
std::expected<PyConstraintDimensions, ErrorValue> dimensions_for_level(std::uint8_t level) {
  auto checked = trust_level_of(level);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return PyConstraintDimensions{native::constraints_for_level(*checked)};
}
bool allow_network(const PyConstraintDimensions& self) { return self.dimensions.allow_network; }
bool allow_filesystem(const PyConstraintDimensions& self) { return self.dimensions.allow_filesystem; }
bool allow_code_execution(const PyConstraintDimensions& self) { return self.dimensions.allow_code_execution; }
bool allow_state_mutation(const PyConstraintDimensions& self) { return self.dimensions.allow_state_mutation; }
bool allow_delegation(const PyConstraintDimensions& self) { return self.dimensions.allow_delegation; }
bool reasoning_required(const PyConstraintDimensions& self) { return self.dimensions.reasoning_required; }
std::uint64_t max_context_tokens(const PyConstraintDimensions& self) { return self.dimensions.max_context_tokens; }
// reasoning_required has a getter but does not appear in this text.
std::string dimensions_repr(const PyConstraintDimensions& self) {
  const auto& d = self.dimensions;
  return fmt::format("VrixConstraintDimensions(network={}, fs={}, code={}, state={}, delegation={}, tokens={})",
                     flag(d.allow_network), flag(d.allow_filesystem), flag(d.allow_code_execution),
                     flag(d.allow_state_mutation), flag(d.allow_delegation), d.max_context_tokens);
}

// ---- VrixVerifyOptions

PyVerifyOptions make_options(bool dry_run, bool verbose) { return PyVerifyOptions{dry_run, verbose}; }
// Sets dry_run and leaves verbose off; a caller who wants both has to use the constructor.
PyVerifyOptions dry_run_options() { return PyVerifyOptions{true, false}; }
bool is_dry_run(const PyVerifyOptions& self) { return self.dry_run; }
bool is_verbose(const PyVerifyOptions& self) { return self.verbose; }
std::string options_repr(const PyVerifyOptions& self) {
  return fmt::format("VrixVerifyOptions(dry_run={}, verbose={})", flag(self.dry_run), flag(self.verbose));
}

// ---- VrixNonceTracker

PyNonceTracker make_nonce_tracker(CountArg<std::uint64_t> max_age_secs) {
  // The tracker is held through a shared pointer, so copies of the wrapper work on one set of
  // nonces instead of each starting its own.
  return PyNonceTracker{std::make_shared<native::NonceTracker>(max_age_secs)};
}
std::expected<void, ErrorValue> check_and_record(const PyNonceTracker& self, std::string_view nonce_hex) {
  // Text that does not parse raises a ValueError before the tracker is touched, so a malformed
  // nonce is never recorded.
  auto nonce = native::nonce_from_hex(nonce_hex);
  if (!nonce) return std::unexpected(value_error(std::move(nonce.error())));
  // Testing and recording are one native call, so this code leaves no gap in which the same nonce
  // could be tested twice before it is stored.
  return plain(self.tracker->check_and_record(*nonce));
}
// Runs when Python asks for it; no other binding in this class calls it.
void cleanup(const PyNonceTracker& self) { self.tracker->cleanup(); }
std::size_t nonce_len(const PyNonceTracker& self) { return self.tracker->len(); }
std::string nonce_repr(const PyNonceTracker& self) {
  return fmt::format("VrixNonceTracker(entries={})", self.tracker->len());
}

// ---- VrixTracker

std::expected<PyTracker, ErrorValue> make_tracker(std::string agent_id, const PyKeyPair& keypair) {
  // The id is checked before it is moved into the tracker, because make_shared returns no error
  // value through which a refusal could be reported.
  if (auto ok = require_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
  return PyTracker{std::make_shared<VrixTracker>(std::move(agent_id), keypair.key)};
}

// The native operations are awaited on the trust area's runtime; each task owns its inputs.
async::Task<Result<native::EvidenceRecord, VrixError>> record_task(std::shared_ptr<VrixTracker> tracker,
                                                                   ActionType type, core::json::Json details,
                                                                   native::ActionOutcome outcome,
                                                                   native::ResourceConsumed consumed) {
  // The native call is synchronous; the coroutine exists to carry it to the runtime. Its frame
  // owns details and outcome, so both can be moved into the call.
  co_return tracker->record_action(type, std::move(details), std::move(outcome), consumed);
}

async::Task<Result<void, VrixError>> limits_task(std::shared_ptr<VrixTracker> tracker,
                                                 native::ResourceLimits limits) {
  // The shared pointer in the frame keeps the tracker alive until the check is done, even if the
  // Python object goes away first.
  co_return tracker->check_resource_limits(limits);
}

async::Task<Result<std::size_t, VrixError>> count_task(std::shared_ptr<VrixTracker> tracker) {
  // Wraps the plain count in a Result, so that it fits the same call_blocking route as the
  // operations that can fail.
  co_return tracker->record_count();
}

// The details as a JSON object ordered by key; a key that is not a str is a type error.
std::expected<core::json::Json, ErrorValue> details_object(const DictArg& details) {
  std::vector<core::json::JsonObject::Member> members;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // PyDict_Next hands out borrowed references, so nothing is released here, and the dict must not
  // change during the loop. pos is the iterator's private state: it has to start at 0 and is not a
  // running index. An empty dict gives a JSON object without members.
  while (PyDict_Next(details.dict.get(), &pos, &key, &value)) {
    Loader<std::string> name;
    // The key is loaded before the value because the conversion below needs its name for the error
    // text. A failed load has already set the Python error, which pending_error picks up.
    if (!name.load(key)) return std::unexpected(pending_error());
    auto converted = ::verided::py::py_to_json(value, name.get());  // a refusal names the detail
    // One value that cannot be converted ends the whole conversion, and the members gathered so
    // far are dropped.
    if (!converted) return std::unexpected(pending_error());
    members.emplace_back(name.get(), std::move(*converted));
  }
  return core::json::Json(core::json::JsonObject::from_members(std::move(members)));
}

// Copies a selection of the record: the details are not in the dict, and of the consumption only
// the tokens are. The result is null when a Python object could not be built, so the caller has to
// test it.
PyRef record_dict(const native::EvidenceRecord& record) {
  DictBuilder dict;
  dict.add("record_id", record.record_id.to_string())
      .add("agent_id", record.agent_id)
      .add("action_type", std::string(action_type_text(record.action_type)))
      .add("outcome", action_outcome_text(record.outcome))
      .add("timestamp", instant_text(record.timestamp))
      .add("tokens_used", record.resource_consumed.tokens_used);
  return dict.finish();
}

std::expected<PyRef, ErrorValue> record_action(const PyTracker& self, const PyActionType& action_type,
                                               DictArg details, const PyActionOutcome& outcome,
                                               const PyResourceConsumption& resources) {
  // The work sits in record_evidence, outside the ops namespace; this wrapper only gives the
  // method binding a function with the right arguments.
  return record_evidence(self, action_type, details, outcome, resources);
}

std::expected<void, ErrorValue> check_resource_limits(const PyTracker& self, const PyResourceLimits& limits) {
  // The limits are copied out of the Python-owned object, and the task then receives its own copy
  // by value.
  const native::ResourceLimits copy = limits.limits;
  return call_blocking(
      &shared_runtime::vrix, self.tracker,
      [&](VrixTracker&) { return limits_task(self.tracker, copy); }, AsPlainError{});
}

std::expected<std::size_t, ErrorValue> record_count(const PyTracker& self) {
  // A count can still raise although record_count itself returns a plain number, because the
  // shared runtime may not be available.
  return call_blocking(
      &shared_runtime::vrix, self.tracker, [&](VrixTracker&) { return count_task(self.tracker); }, AsPlainError{});
}

// Reads the agent id straight from the tracker, without the runtime, so unlike record_count this
// cannot fail for want of one.
std::string tracker_repr(const PyTracker& self) { return fmt::format("VrixTracker(agent='{}')", self.tracker->agent_id()); }

constexpr const char* kTrackerDoc =
    "Evidence tracker for a single agent.\n"
    "\n"
    "Records a cryptographically signed evidence record for every action, tracks resource\n"
    "consumption and appends every record to a knowledge ledger.";

}  // namespace vrix_tracker_ops

// Converts the details, records the action on the runtime and returns the record as a dict, in
// that order. A bad detail stops the call before anything is recorded, and Python objects are read
// and built only on the calling side of the blocking call.
std::expected<PyRef, ErrorValue> record_evidence(const PyTracker& tracker, const PyActionType& type,
                                                 const DictArg& details, const PyActionOutcome& outcome,
                                                 const PyResourceConsumption& resources) {
  using namespace vrix_tracker_ops;
  auto object = details_object(details);
  if (!object) return std::unexpected(std::move(object.error()));
  auto record = call_blocking(
      &shared_runtime::vrix, tracker.tracker,
      [&](VrixTracker&) {
        // Moves the converted details into the task, so this lambda may run only once; a second
        // run would find them moved from. The outcome and the consumption are copied, as their
        // Python objects stay in use.
        return record_task(tracker.tracker, type.type, std::move(*object), outcome.outcome, resources.consumed);
      },
      AsPlainError{});
  if (!record) return std::unexpected(std::move(record.error()));
  PyRef dict = record_dict(*record);
  // By now the action has been recorded, so an error from here means that the dict could not be
  // built and not that the evidence is absent.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyActionType> PyClass<vrix::PyActionType>::define() {
  using namespace vrix::vrix_tracker_ops;
  using K = ::verided::vrix::ActionType;
  // There is no constructor: Python obtains a value through one of the static methods, so it
  // cannot make a kind outside this list. A new native kind needs its own line here to become
  // reachable.
  return ClassDef<vrix::PyActionType>("VrixActionType", "Types of actions tracked by VRIX.")
      .static_method<&action_of<K::LlmCall>>("llm_call", "An LLM call.")
      .static_method<&action_of<K::ToolCall>>("tool_call", "A tool call.")
      .static_method<&action_of<K::DataAccess>>("data_access", "A data access.")
      .static_method<&action_of<K::SubAgentSpawn>>("sub_agent_spawn", "A sub-agent spawn.")
      .static_method<&action_of<K::UserInteraction>>("user_interaction", "A user interaction.")
      .static_method<&action_of<K::PolicyDecision>>("policy_decision", "A policy decision.")
      .str<&action_str>()
      .repr<&action_repr>()
      .equality();
}

ClassDef<vrix::PyActionOutcome> PyClass<vrix::PyActionOutcome>::define() {
  using namespace vrix::vrix_tracker_ops;
  // Equality uses outcomes_equal because the comparison depends on the kind. As with the action
  // types there is no constructor, so the kind always comes from one of the three static methods.
  return ClassDef<vrix::PyActionOutcome>("VrixActionOutcome", "Outcome of an agent action.")
      .static_method<&success>("success", "")
      .static_method<&partial>("partial", "", {"detail"})
      .static_method<&failure>("failure", "", {"reason"})
      .str<&outcome_str>()
      .repr<&outcome_repr>()
      .equality<&outcomes_equal>();
}

ClassDef<vrix::PyResourceConsumption> PyClass<vrix::PyResourceConsumption>::define() {
  using namespace vrix::vrix_tracker_ops;
  // The names and defaults follow the parameter order of make_consumption. The counts start at 0,
  // while the cost starts at none and so reads back as None until it is given.
  return ClassDef<vrix::PyResourceConsumption>("VrixResourceConsumption", "Resources consumed during an agent action.")
      .constructor<&make_consumption>({arg("tokens_used", 0), arg("api_calls_made", 0), arg("duration_ms", 0),
                                       arg("estimated_cost_microdollars", none)})
      .getter<&tokens_used>("tokens_used")
      .getter<&api_calls_made>("api_calls_made")
      .getter<&duration_ms>("duration_ms")
      .getter<&estimated_cost>("estimated_cost_microdollars")
      .repr<&consumption_repr>();
}

ClassDef<vrix::PyResourceLimits> PyClass<vrix::PyResourceLimits>::define() {
  using namespace vrix::vrix_tracker_ops;
  // The defaults 50, 20, 100000 and 300 are the numbers the governed runner's configuration starts
  // its own limits from, so a change here leaves that struct with the old values.
  return ClassDef<vrix::PyResourceLimits>("VrixResourceLimits", "Resource limits for an agent.")
      .constructor<&make_limits>({arg("max_llm_calls", 50), arg("max_tool_calls", 20), arg("max_total_tokens", 100000),
                                  arg("max_execution_secs", 300)})
      .static_method<&limits_for_level>("for_level",
                                        "Creates resource limits appropriate for a given trust level (0-4).",
                                        {"level"})
      .getter<&max_llm_calls>("max_llm_calls", "LLM calls allowed.")
      .getter<&max_tool_calls>("max_tool_calls", "Tool calls allowed.")
      .getter<&max_total_tokens>("max_total_tokens", "Tokens allowed in total.")
      .getter<&max_execution_secs>("max_execution_secs", "Execution time allowed, in seconds.")
      .repr<&limits_repr>();
}

ClassDef<vrix::PyConstraintDimensions> PyClass<vrix::PyConstraintDimensions>::define() {
  using namespace vrix::vrix_tracker_ops;
  // Instances come only from for_level, so Python can read the dimensions of a trust level but
  // cannot put together a mix of its own.
  return ClassDef<vrix::PyConstraintDimensions>("VrixConstraintDimensions",
                                                "Constraint dimensions scoping an agent's operational boundaries.")
      .static_method<&dimensions_for_level>(
          "for_level", "Creates constraint dimensions appropriate for a given trust level (0-4).", {"level"})
      .getter<&allow_network>("allow_network")
      .getter<&allow_filesystem>("allow_filesystem")
      .getter<&allow_code_execution>("allow_code_execution")
      .getter<&allow_state_mutation>("allow_state_mutation")
      .getter<&allow_delegation>("allow_delegation")
      .getter<&reasoning_required>("reasoning_required")
      .getter<&max_context_tokens>("max_context_tokens")
      .repr<&dimensions_repr>();
}

ClassDef<vrix::PyTracker> PyClass<vrix::PyTracker>::define() {
  using namespace vrix::vrix_tracker_ops;
  // Both constructor arguments are required. The methods take the wrapper types defined above and
  // not loose numbers or strings, so Python builds those values first.
  return ClassDef<vrix::PyTracker>("VrixTracker", kTrackerDoc)
      .constructor<&make_tracker>({"agent_id", "keypair"})
      .method<&record_action>("record_action", "Records an action and returns the evidence record as a dict.",
                              {"action_type", "details", "outcome", "resources"})
      .method<&check_resource_limits>("check_resource_limits",
                                      "Checks resource limits. Raises if any limit is exceeded.", {"limits"})
      .method<&record_count>("record_count",
                             "Returns the number of evidence records.\n\n"
                             "Errors:\n"
                             "    RuntimeError: the shared VRIX runtime cannot be acquired.")
      .repr<&tracker_repr>();
}

ClassDef<vrix::PyVerifyOptions> PyClass<vrix::PyVerifyOptions>::define() {
  using namespace vrix::vrix_tracker_ops;
  // The getters are called is_dry_run and is_verbose because a class has one attribute per name,
  // and dry_run is already taken by the static method.
  return ClassDef<vrix::PyVerifyOptions>("VrixVerifyOptions", "Verification options for dry-run and verbose evaluation.")
      .constructor<&make_options>({arg("dry_run", false), arg("verbose", false)})
      .static_method<&dry_run_options>("dry_run", "Creates options for a dry-run evaluation.")
      .getter<&is_dry_run>("is_dry_run", "Whether the evaluation is a dry run.")
      .getter<&is_verbose>("is_verbose", "Whether the evaluation is verbose.")
      .repr<&options_repr>();
}

ClassDef<vrix::PyNonceTracker> PyClass<vrix::PyNonceTracker>::define() {
  using namespace vrix::vrix_tracker_ops;
  // max_age_secs defaults to 600, which is ten minutes. Registering a length makes len() work and
  // also makes a tracker without entries count as false in a Python condition, so test for None
  // explicitly.
  return ClassDef<vrix::PyNonceTracker>("VrixNonceTracker",
                                        "Nonce tracker for replay protection in challenge-response authentication.")
      .constructor<&make_nonce_tracker>({arg("max_age_secs", 600)})
      .method<&check_and_record>("check_and_record", "Checks and records a nonce (hex string). Raises on replay.",
                                 {"nonce_hex"})
      .method<&cleanup>("cleanup", "Removes expired nonce entries.")
      .len<&nonce_len>()
      .repr<&nonce_repr>();
}

}  // namespace verided::py

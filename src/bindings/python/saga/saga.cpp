// The saga classes: the two definition records Python builds, the four report records the
// store hands back, and `InMemorySagaStore`, whose methods run one store operation each on
// the infrastructure area's shared runtime with the interpreter lock released.
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/held.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/saga/saga_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::saga {

namespace {

using core::text_forms::string_debug;

using infra::SagaStatus;
using infra::SagaStepStatus;
// The error arm comes from one of two places: a store operation's own failure, passed on
// unchanged, or `pending_error()` after a Python C call has returned null.
template <class T>
using Out = std::expected<T, ErrorValue>;
using StepKind = SagaStepStatus::Kind;

// Wrapping a present value keeps it apart from an absent one: an action whose text happens to be
// None reads as Some(...), while a missing action reads as the bare word None.
std::string optional_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + string_debug(*text) + ")" : std::string("None");
}

// Shared by the `kind`, `str` and `repr` of `SagaStatus` and by the `repr` of `SagaState`, so a
// change in the text that `saga_status_text` returns shows in all four.
std::string saga_status_kind(SagaStatus s) { return std::string(infra::saga_status_text(s)); }

// These words are more than labels. `sss_repr` turns them into a call such as
// `SagaStepStatus.completed()`, so each has to stay equal to the name of the static method
// registered for that kind.
std::string step_status_kind(const SagaStepStatus& s) {
  switch (s.kind) {
    case StepKind::Pending: return "pending";
    case StepKind::Completed: return "completed";
    case StepKind::Failed: return "failed";
    case StepKind::Compensated: return "compensated";
  }
  // Reached only by a kind outside the four cases above. With no default label in the switch, a
  // compiler can still warn when a new enumerator has no case; without that warning the new kind
  // would be reported as pending.
  return "pending";
}

// ---- SagaStepDef ----

PySagaStepDef step_def_new(std::string step_name, std::optional<std::string> compensation_action) {
  // Both values are stored as given, with no check here: an empty name is accepted, and an omitted
  // action stays an empty optional.
  return {infra::SagaStepDef{std::move(step_name), std::move(compensation_action)}};
}
std::string step_def_name(const PySagaStepDef& d) { return d.def.step_name; }
std::optional<std::string> step_def_action(const PySagaStepDef& d) { return d.def.compensation_action; }
std::string step_def_repr(const PySagaStepDef& d) {
  // A step named ship with no action ends in `compensation_action=None)`; with the action cancel,
  // that part becomes `Some(...)` around the rendered text.
  return "SagaStepDef(step_name=" + string_debug(d.def.step_name) +
         ", compensation_action=" + optional_debug(d.def.compensation_action) + ")";
}

// ---- SagaDefinition ----

// `steps`: a sequence (not a str) of SagaStepDef objects, each copied.
PySagaDefinition definition_new(std::string saga_id, std::string workflow_run_id, std::vector<PySagaStepDef> steps) {
  // The caller's order is kept. An empty `steps` gives a definition with no steps, as nothing here
  // demands at least one.
  std::vector<infra::SagaStepDef> defs;
  defs.reserve(steps.size());
  // Moving is fine because the vector holds this call's own copies; the `SagaStepDef` objects in
  // Python keep their text and can be used in another definition.
  for (auto& step : steps) defs.push_back(std::move(step.def));
  return {infra::SagaDefinition{std::move(saga_id), std::move(workflow_run_id), std::move(defs)}};
}
std::string definition_saga_id(const PySagaDefinition& d) { return d.def.saga_id; }
std::string definition_run_id(const PySagaDefinition& d) { return d.def.workflow_run_id; }
// Each read of `steps` copies the whole list, so changing the result leaves the definition as it
// was. It also costs: a loop over 100 steps that reads `definition.steps[i]` each time copies 100
// × 100 step records, so scripts should read the property once and keep it.
std::vector<PySagaStepDef> definition_steps(const PySagaDefinition& d) {
  std::vector<PySagaStepDef> out;
  out.reserve(d.def.steps.size());
  for (const auto& s : d.def.steps) out.push_back({s});
  return out;
}
// Gives the number of steps rather than their contents, so a definition with two steps ends in
// `steps=2)` and the text stays short however long the saga is.
std::string definition_repr(const PySagaDefinition& d) {
  return "SagaDefinition(saga_id=" + string_debug(d.def.saga_id) + ", workflow_run_id=" + string_debug(d.def.workflow_run_id) +
         ", steps=" + std::to_string(d.def.steps.size()) + ")";
}

// ---- SagaStepStatus ----

PySagaStepStatus sss_pending() { return {SagaStepStatus{StepKind::Pending, {}}}; }
PySagaStepStatus sss_completed() { return {SagaStepStatus{StepKind::Completed, {}}}; }
// The one factory that fills the error text. An empty message is accepted and the status is still
// a failure, since the other functions look at the kind and not at whether there is text.
PySagaStepStatus sss_failed(std::string error) { return {SagaStepStatus{StepKind::Failed, std::move(error)}}; }
PySagaStepStatus sss_compensated() { return {SagaStepStatus{StepKind::Compensated, {}}}; }
std::string sss_kind(const PySagaStepStatus& s) { return step_status_kind(s.status); }
// The kind decides, not the text: `failed("")` gives an empty string, while a pending, completed
// or compensated status gives None even if its error field held something.
std::optional<std::string> sss_error(const PySagaStepStatus& s) {
  if (s.status.kind == StepKind::Failed) return s.status.error;
  return std::nullopt;
}
// Written as the call that would build the value, with the message included only for a failure,
// where it is part of the value.
std::string sss_repr(const PySagaStepStatus& s) {
  if (s.status.kind == StepKind::Failed) return "SagaStepStatus.failed(" + string_debug(s.status.error) + ")";
  return "SagaStepStatus." + step_status_kind(s.status) + "()";
}
// The message counts only when both sides are failures: `failed("a")` differs from `failed("b")`,
// but two completed statuses are equal whatever their error fields hold. This matches `sss_error`,
// which hides the text for those kinds, so two values that look the same from Python also compare
// equal.
bool sss_equal(const PySagaStepStatus& a, const PySagaStepStatus& b) {
  return a.status.kind == b.status.kind && (a.status.kind != StepKind::Failed || a.status.error == b.status.error);
}

// ---- SagaStepState ----

std::string step_state_name(const PySagaStepState& s) { return s.state.step_name; }
std::optional<std::string> step_state_action(const PySagaStepState& s) { return s.state.compensation_action; }
// Builds a new wrapper from the stored status on each read, so scripts should compare statuses
// with `==` rather than by identity.
PySagaStepStatus step_state_status(const PySagaStepState& s) { return {s.state.status}; }
std::string step_state_repr(const PySagaStepState& s) {
  // The status appears as its kind word alone, so a failed step shows neither its message here nor
  // its compensation action; read `status.error` and `compensation_action` for those.
  return "SagaStepState(step_name=" + string_debug(s.state.step_name) + ", status=" + string_debug(step_status_kind(s.state.status)) +
         ")";
}

// ---- SagaStatus ----

PySagaStatus ss_running() { return {SagaStatus::Running}; }
PySagaStatus ss_completed() { return {SagaStatus::Completed}; }
// Takes no message, unlike the step form: the saga status is a plain enum value, and error text
// exists only in `SagaStepStatus`.
PySagaStatus ss_failed() { return {SagaStatus::Failed}; }
PySagaStatus ss_compensated() { return {SagaStatus::Compensated}; }
std::string ss_kind(const PySagaStatus& s) { return saga_status_kind(s.status); }
// Joins the kind word into a call such as `SagaStatus.running()`, so the words from
// `saga_status_text` have to match the static method names registered for this class.
std::string ss_repr(const PySagaStatus& s) { return "SagaStatus." + saga_status_kind(s.status) + "()"; }
bool ss_equal(const PySagaStatus& a, const PySagaStatus& b) { return a.status == b.status; }

// ---- SagaState ----

std::string state_saga_id(const PySagaState& s) { return s.state.saga_id; }
std::string state_run_id(const PySagaState& s) { return s.state.workflow_run_id; }
PySagaStatus state_status(const PySagaState& s) { return {s.state.status}; }
// Copies every step on each read, in the order the record holds them. The steps come from this
// record and not from the store, so later store operations do not show here until the saga is
// fetched again.
std::vector<PySagaStepState> state_steps(const PySagaState& s) {
  std::vector<PySagaStepState> out;
  out.reserve(s.state.steps.size());
  for (const auto& step : s.state.steps) out.push_back({step});
  return out;
}
// Both timestamps are passed on as the text the store recorded; nothing here parses or reformats
// them.
std::string state_created_at(const PySagaState& s) { return s.state.created_at; }
std::string state_updated_at(const PySagaState& s) { return s.state.updated_at; }
// Leaves out the workflow run ID and the timestamps, and gives the steps as a count.
std::string state_repr(const PySagaState& s) {
  return "SagaState(saga_id=" + string_debug(s.state.saga_id) + ", status=" + string_debug(saga_status_kind(s.state.status)) +
         ", steps=" + std::to_string(s.state.steps.size()) + ")";
}

// ---- InMemorySagaStore ----

using Store = std::shared_ptr<infra::SagaStore>;

// Runs one store operation on the infra area's runtime.
template <class Operation>
auto on_store(Store store, Operation operation) {
  // The operations passed in capture their caller's locals by reference, so this relies on
  // `call_blocking` returning only once the operation has finished; a version that returned early
  // would leave them pointing at a dead stack frame. They also move out of those locals, so an
  // operation must not run twice. As the interpreter lock is released meanwhile, an operation must
  // not touch Python objects: arguments are turned into C++ values before it and results into
  // Python objects after it.
  return call_blocking(&shared_runtime::infra, std::move(store), std::move(operation));
}

// Lets the functions below take a `Store` as first parameter instead of the Python class. They
// receive the shared pointer by value, so the store stays alive through a call even if the Python
// object is released while the lock is not held.
template <auto Op>
constexpr auto on_saga_store = on_held<&PyInMemorySagaStore::store, Op>;

// Each construction makes its own store object, so a saga created through one `InMemorySagaStore`
// is not found through another.
PyInMemorySagaStore store_new() { return {std::make_shared<infra::InMemorySagaStore>()}; }

Out<void> store_create(Store store, const PySagaDefinition& definition) {
  // `definition` refers to data inside a Python object, which other threads may use once the lock
  // is released. Copying first gives the operation data of its own to move from, and leaves the
  // caller's definition intact for reuse.
  infra::SagaDefinition copy = definition.def;
  return on_store(std::move(store), [&](infra::SagaStore& s) { return s.create(std::move(copy)); });
}

Out<std::optional<PySagaState>> store_get(Store store, std::string saga_id) {
  auto r = on_store(std::move(store), [&](infra::SagaStore& s) { return s.get(std::move(saga_id)); });
  if (!r) return std::unexpected(r.error());
  // There are two layers to unwrap: the outer one says whether the call worked, the inner one
  // whether the saga exists. The outer check has to come first, since `*r` on an error is
  // undefined. An unknown ID that the store reports as an empty optional thus becomes None in
  // Python and not an exception.
  if (!*r) return std::nullopt;
  return PySagaState{std::move(**r)};
}

// `step_index` goes to the store unchanged, with no range check at this level; whatever error the
// store returns is handed back as it is.
Out<void> store_step_completed(Store store, std::string saga_id, std::uint64_t step_index) {
  return on_store(std::move(store),
                  [&](infra::SagaStore& s) { return s.step_completed(std::move(saga_id), step_index); });
}

// `error` is the message to record for the step, not a failure of this call: when the store
// accepts it, the call succeeds and Python sees no exception.
Out<void> store_step_failed(Store store, std::string saga_id, std::uint64_t step_index, std::string error) {
  return on_store(std::move(store), [&](infra::SagaStore& s) {
    return s.step_failed(std::move(saga_id), step_index, std::move(error));
  });
}

// The list is built by hand because each entry is a pair of an index and a step record. All Python
// objects are made after `on_store` has returned, and the store's order is kept: if it yields
// index 1 and then index 0, the list reads `[(1, ...), (0, ...)]`, the order in which a caller
// should undo the steps.
Out<PyRef> store_steps_to_compensate(Store store, std::string saga_id) {
  auto r = on_store(std::move(store), [&](infra::SagaStore& s) { return s.steps_to_compensate(std::move(saga_id)); });
  if (!r) return std::unexpected(r.error());
  // The new list has its full length but null slots, so it must not reach Python code until the
  // loop has filled each one. On an early return `list` drops it, and a list with null slots can
  // be destroyed without harm.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->size())));
  if (!list) return std::unexpected(pending_error());
  for (std::size_t i = 0; i < r->size(); ++i) {
    // The names bind to the entry itself, so moving `step` below empties it inside `r`. Each entry
    // is visited once and not read again.
    auto& [index, step] = (*r)[i];
    PyRef py_index = PyRef::steal(PyLong_FromUnsignedLongLong(index));
    PyRef py_step = PyRef::steal(ToPython<PySagaStepState>::convert(PySagaStepState{std::move(step)}));
    // A null from either conversion ends the whole call; the references already held, the partly
    // filled list included, are released on the way out.
    if (!py_index || !py_step) return std::unexpected(pending_error());
    // `PyTuple_Pack` takes its own references to both items, so `py_index` and `py_step` can
    // release theirs at the end of the pass.
    PyObject* pair = PyTuple_Pack(2, py_index.get(), py_step.get());
    if (pair == nullptr) return std::unexpected(pending_error());
    // `PyList_SetItem` takes over the reference to `pair`, which is why it is a raw pointer here;
    // wrapping it in a `PyRef` that also released it would drop the reference twice.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

Out<void> store_step_compensated(Store store, std::string saga_id, std::uint64_t step_index) {
  return on_store(std::move(store),
                  [&](infra::SagaStore& s) { return s.step_compensated(std::move(saga_id), step_index); });
}

// Does not itself look at the steps or mark them. A caller rolling back reports each undone step
// through `store_step_compensated` and makes this call separately for the saga as a whole.
Out<void> store_mark_compensated(Store store, std::string saga_id) {
  return on_store(std::move(store), [&](infra::SagaStore& s) { return s.mark_compensated(std::move(saga_id)); });
}

// When the store reports no active sagas the result is an empty list, not None. The records are
// moved out of the store's answer, so the states are not copied a second time here.
Out<std::vector<PySagaState>> store_list_active(Store store) {
  auto r = on_store(std::move(store), [](infra::SagaStore& s) { return s.list_active(); });
  if (!r) return std::unexpected(r.error());
  std::vector<PySagaState> out;
  out.reserve(r->size());
  for (auto& state : *r) out.push_back({std::move(state)});
  return out;
}

// Ignores the object and its contents, so printing a store does not run an operation on the
// runtime or wait for one.
std::string store_repr(const PyInMemorySagaStore&) { return "InMemorySagaStore()"; }

}  // namespace

}  // namespace verided::py::saga

namespace verided::py {

// The default of `none` makes the action optional: `SagaStepDef("ship")` reaches `step_def_new`
// with an empty optional. Only getters are registered for the two fields, with no setters.
ClassDef<saga::PySagaStepDef> PyClass<saga::PySagaStepDef>::define() {
  using namespace saga;
  return ClassDef<PySagaStepDef>(
             "SagaStepDef",
             "Definition of a single saga step.\n\n"
             "Each step has a name and an optional compensation action that is\n"
             "executed if the saga needs to roll back.\n\n"
             "Args:\n"
             "    step_name: Human-readable name for this step (e.g., \"charge_card\").\n"
             "    compensation_action: Optional compensation action name (e.g., \"refund_card\").\n\n"
             "Example:\n"
             "    ```python\n"
             "    from verided._verided import SagaStepDef\n\n"
             "    step = SagaStepDef(\"charge_card\", \"refund_card\")\n"
             "    assert step.step_name == \"charge_card\"\n"
             "    assert step.compensation_action == \"refund_card\"\n"
             "    ```")
      .constructor<&step_def_new>({"step_name", arg("compensation_action", none)})
      .getter<&step_def_name>("step_name", "The step name.")
      .getter<&step_def_action>("compensation_action", "The optional compensation action name.")
      .repr<&step_def_repr>();
}

// The only class here marked `subclassable()`. The argument names follow the parameter order of
// `definition_new`, so the two must change together.
ClassDef<saga::PySagaDefinition> PyClass<saga::PySagaDefinition>::define() {
  using namespace saga;
  return ClassDef<PySagaDefinition>(
             "SagaDefinition",
             "Initial definition of a saga, provided at creation time.\n\n"
             "Contains the saga ID, the owning workflow run ID, and the ordered list of steps.\n\n"
             "Args:\n"
             "    saga_id: Unique identifier for this saga instance.\n"
             "    workflow_run_id: The workflow run that owns this saga.\n"
             "    steps: List of `SagaStepDef` objects.\n\n"
             "Example:\n"
             "    ```python\n"
             "    from verided._verided import SagaDefinition, SagaStepDef\n\n"
             "    definition = SagaDefinition(\"saga-001\", \"run-001\", [\n"
             "        SagaStepDef(\"charge\", \"refund\"),\n"
             "        SagaStepDef(\"ship\", \"cancel\"),\n"
             "    ])\n"
             "    assert definition.saga_id == \"saga-001\"\n"
             "    assert len(definition.steps) == 2\n"
             "    ```")
      .constructor<&definition_new>({"saga_id", "workflow_run_id", "steps"})
      .getter<&definition_saga_id>("saga_id", "The saga ID.")
      .getter<&definition_run_id>("workflow_run_id", "The workflow run ID.")
      .getter<&definition_steps>("steps", "The ordered list of step definitions.")
      .repr<&definition_repr>()
      .subclassable();
}

// No constructor is registered; the four static methods are the way to build a value. `str` uses
// the same function as `kind`, so `str()` of a failed status gives just "failed", without the
// message that `repr` shows.
ClassDef<saga::PySagaStepStatus> PyClass<saga::PySagaStepStatus>::define() {
  using namespace saga;
  return ClassDef<PySagaStepStatus>("SagaStepStatus",
                                    "Status of an individual saga step.\n\n"
                                    "Use `kind` to check which variant is active, and `error` for the\n"
                                    "message of `\"failed\"` steps.\n\n"
                                    "Example:\n"
                                    "    ```python\n"
                                    "    from verided._verided import SagaStepStatus\n\n"
                                    "    pending = SagaStepStatus.pending()\n"
                                    "    assert pending.kind == \"pending\"\n"
                                    "    assert pending.error is None\n"
                                    "    failed = SagaStepStatus.failed(\"out of stock\")\n"
                                    "    assert failed.kind == \"failed\"\n"
                                    "    assert failed.error == \"out of stock\"\n"
                                    "    ```")
      .static_method<&sss_pending>("pending", "Creates a `Pending` status.")
      .static_method<&sss_completed>("completed", "Creates a `Completed` status.")
      .static_method<&sss_failed>("failed", "Creates a `Failed` status with the given error message.", {"error"})
      .static_method<&sss_compensated>("compensated", "Creates a `Compensated` status.")
      .getter<&sss_kind>("kind",
                         "Returns the variant kind as a lowercase string.\n\n"
                         "One of \"pending\", \"completed\", \"failed\", \"compensated\".")
      .getter<&sss_error>("error", "For `\"failed\"` status, the error message. `None` otherwise.")
      .repr<&sss_repr>()
      .str<&sss_kind>()
      .equality<&sss_equal>();
}

// Registered without a constructor or static methods: instances come out of `SagaState.steps` and
// `steps_to_compensate`.
ClassDef<saga::PySagaStepState> PyClass<saga::PySagaStepState>::define() {
  using namespace saga;
  return ClassDef<PySagaStepState>("SagaStepState",
                                   "A saga step with its current status.\n\n"
                                   "Combines the step definition (name and compensation action) with\n"
                                   "the current execution status.")
      .getter<&step_state_name>("step_name", "The step name.")
      .getter<&step_state_action>("compensation_action", "The optional compensation action name.")
      .getter<&step_state_status>("status", "The current status of this step.")
      .repr<&step_state_repr>();
}

ClassDef<saga::PySagaStatus> PyClass<saga::PySagaStatus>::define() {
  using namespace saga;
  return ClassDef<PySagaStatus>("SagaStatus",
                                "Overall status of a saga.\n\n"
                                "One of \"running\", \"completed\", \"failed\", \"compensated\".\n\n"
                                "Example:\n"
                                "    ```python\n"
                                "    from verided._verided import SagaStatus\n\n"
                                "    assert SagaStatus.running().kind == \"running\"\n"
                                "    ```")
      .static_method<&ss_running>("running", "Creates a `Running` status.")
      .static_method<&ss_completed>("completed", "Creates a `Completed` status.")
      .static_method<&ss_failed>("failed", "Creates a `Failed` status.")
      .static_method<&ss_compensated>("compensated", "Creates a `Compensated` status.")
      .getter<&ss_kind>("kind", "Returns the variant kind as a lowercase string.")
      .repr<&ss_repr>()
      .str<&ss_kind>()
      .equality<&ss_equal>();
}

// Has no constructor either; `get` and `list_active` produce these records. Each is a snapshot, so
// after a call such as `step_completed` a script has to call `get` again to see the new status.
ClassDef<saga::PySagaState> PyClass<saga::PySagaState>::define() {
  using namespace saga;
  return ClassDef<PySagaState>("SagaState",
                               "Full state of a saga, including step-level status.\n\n"
                               "This is the primary read model returned by `InMemorySagaStore.get()`.")
      .getter<&state_saga_id>("saga_id", "The saga ID.")
      .getter<&state_run_id>("workflow_run_id", "The workflow run ID.")
      .getter<&state_status>("status", "The overall saga status.")
      .getter<&state_steps>("steps", "The list of step states.")
      .getter<&state_created_at>("created_at", "ISO 8601 timestamp of saga creation.")
      .getter<&state_updated_at>("updated_at", "ISO 8601 timestamp of last update.")
      .repr<&state_repr>();
}

// The store methods go through `on_saga_store` because they take a `Store`, while `store_new` and
// `store_repr` are registered directly. Each name list covers the parameters after the `Store`, in
// order: `step_failed` lists `saga_id`, `step_index` and `error` for a function of four
// parameters.
ClassDef<saga::PyInMemorySagaStore> PyClass<saga::PyInMemorySagaStore>::define() {
  using namespace saga;
  return ClassDef<PyInMemorySagaStore>(
             "InMemorySagaStore",
             "In-memory saga store for managing saga state.\n\n"
             "Wraps the core in-memory saga store, a sharded concurrent map that allows\n"
             "concurrent access. Suitable for testing and single-process deployments.\n\n"
             "Example:\n"
             "    ```python\n"
             "    from verided._verided import InMemorySagaStore, SagaDefinition, SagaStepDef\n\n"
             "    store = InMemorySagaStore()\n"
             "    store.create(SagaDefinition(\"saga-001\", \"run-001\", [\n"
             "        SagaStepDef(\"charge\", \"refund\"),\n"
             "        SagaStepDef(\"ship\", \"cancel\"),\n"
             "    ]))\n"
             "    state = store.get(\"saga-001\")\n"
             "    assert state.status.kind == \"running\"\n"
             "    ```")
      .constructor<&store_new>()
      .method<on_saga_store<&store_create>>("create",
                                            "Creates a new saga with the given definition.\n\n"
                                            "All steps start in `Pending` status.",
                                            {"definition"})
      .method<on_saga_store<&store_get>>("get",
                                         "Retrieves the current state of a saga by ID.\n\n"
                                         "Returns `None` if the saga does not exist.",
                                         {"saga_id"})
      .method<on_saga_store<&store_step_completed>>("step_completed",
                                                    "Marks a step as completed.", {"saga_id", "step_index"})
      .method<on_saga_store<&store_step_failed>>("step_failed",
                                                 "Marks a step as failed, transitioning the saga to `Failed` status.",
                                                 {"saga_id", "step_index", "error"})
      .method<on_saga_store<&store_steps_to_compensate>>(
          "steps_to_compensate",
          "Returns the list of steps that need compensation.\n\n"
          "Returns a list of `(step_index, SagaStepState)` tuples for completed\n"
          "steps with compensation actions, in reverse order.",
          {"saga_id"})
      .method<on_saga_store<&store_step_compensated>>("step_compensated",
                                                      "Marks a step as compensated.", {"saga_id", "step_index"})
      .method<on_saga_store<&store_mark_compensated>>("mark_compensated",
                                                      "Marks the entire saga as compensated.", {"saga_id"})
      .method<on_saga_store<&store_list_active>>("list_active", "Lists all active (Running or Failed) sagas.")
      .repr<&store_repr>();
}

}  // namespace verided::py

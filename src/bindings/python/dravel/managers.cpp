/*
 * Gives Python the hold, delegation and mirror stores of a trust directory as free functions over
 * small wrapper structs, which the `define()` specialisations at the end bind to method names.
 * Hold and delegation managers come from `load`, which puts the native store in a shared cell next
 * to its mutex; later calls lock that cell, work on the store and hand back copies. Mirror
 * managers keep only a path and build a native manager for each call. Native failures travel as
 * `ErrorValue` inside `std::expected`, and argument checks that need no store run before a lock is
 * taken. Resolving a hold is the one operation that needs two stores and so two locks.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/dravel/managers.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/dravel/enum_text.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "core/saturating.hpp"
#include "core/uuid.hpp"
#include "dravel/constraint_envelope.hpp"
#include "dravel/record_json.hpp"

namespace verided::py::dravel {

namespace managers_ops {

namespace native = ::verided::dravel;
using Texts = std::vector<std::string>;


// The current time plus the hours, cut to whole seconds toward zero (NaN as none). A time the
// instant type cannot hold (beyond year 9999) is refused before anything is stored.
std::expected<std::optional<core::UtcNanos>, ErrorValue> expiry_from_hours(std::optional<double> hours) {
  // No hours given means no expiry, which is a success with an empty optional, not an error.
  // Callers must therefore test the outer `expected` first and then copy the inner optional as it
  // is.
  if (!hours) return std::optional<core::UtcNanos>{};
  const core::UtcNanos now = current_utc();
  // Hours become seconds before the cut, so fractions of an hour survive: 1.5 gives 5400 seconds,
  // while 0.0001 gives 0.36 and is cut to 0, an expiry equal to the current time. A negative value
  // gives a time in the past; it is not refused here. The saturating cast keeps a huge double from
  // being an undefined conversion to an integer.
  const auto seconds = core::saturating_cast<std::int64_t>(*hours * 3600.0);
  const auto at = core::add_within(now, std::chrono::seconds(seconds));
  // The message quotes the hours as the caller passed them, not the seconds derived from them.
  if (!at) return std::unexpected(value_error(fmt::format("expiry_hours {} is out of range", *hours)));
  return std::optional<core::UtcNanos>{*at};
}

// ---- HoldManager

std::expected<PyHoldManager, ErrorValue> hold_load(PathArg trust_dir) {
  // The native store is loaded first and a cell is made only on success, so a `PyHoldManager` from
  // here has an engaged `store`. The other hold functions rely on that and use `store->` without
  // testing the optional.
  auto loaded = raised(native::HoldManager::load(trust_dir));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // A mutex can be neither moved nor copied, so the cell is built in place on the heap and the
  // store is moved into it afterwards. Copies of the wrapper share the pointer, and with it one
  // lock and one store.
  auto cell = std::make_shared<HoldCell>();
  cell->store.emplace(std::move(*loaded));
  return PyHoldManager{std::move(cell)};
}

// Builds a complete pending record and passes it to the store, whose result is the string returned
// to Python. The caller cannot choose the ID, the status or the creation time; an omitted resource
// stays absent instead of becoming an empty string.
std::expected<std::string, ErrorValue> hold_create(const PyHoldManager& self, std::string action, std::string dimension,
                                                   std::string reason, std::optional<std::string> resource) {
  // The record is filled in before the lock is taken, so the lock covers just the store call.
  // `resolved_by` and `resolved_reason` are left at their defaults, since nobody has decided yet.
  native::HoldRecord hold;
  // A random version 4 UUID makes the ID unique without asking the store for a counter, and the
  // prefix shows in logs and arguments that it names a hold.
  hold.hold_id = "hold-" + core::Uuid::new_v4().to_string();
  hold.action = std::move(action);
  hold.resource = std::move(resource);
  hold.reason = std::move(reason);
  hold.dimension = std::move(dimension);
  hold.status = native::HoldStatus::Pending;
  hold.created_at = current_utc();
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return raised(self.cell->store->create(std::move(hold)));
}

// Approves or denies a hold on behalf of a delegate. The native store gets the delegation store as
// well, because the decision depends on the delegate's authority and not just on the hold.
std::expected<void, ErrorValue> hold_resolve(const PyHoldManager& self, std::string hold_id, std::string delegate_id,
                                             BoolArg approved, std::optional<std::string> reason,
                                             PyRef delegation_manager) {
  // Declared outside the `if` because `manager` below refers to what it has loaded; in a narrower
  // scope the reference would outlive its loader.
  SharedRefLoader<PyDelegationManager> delegates;
  if (delegation_manager && delegation_manager.get() != Py_None) {
    // A failed load leaves a Python exception pending. The note adds the argument's name to that
    // exception, and `pending_error()` then passes it on, so the caller sees the original
    // conversion error.
    if (!delegates.load(delegation_manager.get())) {
      add_note_to_pending("while processing 'delegation_manager'");
      return std::unexpected(pending_error());
    }
  } else {
    // The argument defaults to `None` in the Python signature because it follows the optional
    // `reason`, yet it is required. Leaving it out and passing `None` both end here as a value
    // error, before any lock is taken.
    return std::unexpected(value_error("delegation_manager is required to resolve holds"));
  }
  const PyDelegationManager& manager = delegates.get();
  // Both locks are held across the whole resolve, so the delegate cannot change between the
  // authority check and the update of the hold. Code that needs both must take them in this same
  // order: two threads taking them in opposite orders could each wait for the other for good.
  std::lock_guard<std::mutex> delegation_guard(manager.cell->lock);
  std::lock_guard<std::mutex> hold_guard(self.cell->lock);
  return raised(self.cell->store->resolve(hold_id, delegate_id, approved, std::move(reason), *manager.cell->store));
}

// Turns pointers into the store's own records into independent copies. Call it with the hold lock
// held, because the pointers refer to data the store may change once the lock is released. The
// order is kept, and an empty input gives an empty vector.
std::vector<PyHoldRecord> hold_copies(const std::vector<const native::HoldRecord*>& records) {
  std::vector<PyHoldRecord> out;
  out.reserve(records.size());
  for (const native::HoldRecord* r : records) out.push_back(PyHoldRecord{*r});
  return out;
}

// Copies are made inside the inner scope and returned after it, so the lock is already released
// when the result goes on to be turned into Python objects.
std::vector<PyHoldRecord> hold_list_pending(const PyHoldManager& self) {
  std::vector<PyHoldRecord> out;
  {
    std::lock_guard<std::mutex> guard(self.cell->lock);
    // The temporary vector of pointers lives until the end of this statement, still under the
    // lock, so none of its pointers escapes.
    out = hold_copies(self.cell->store->list_pending());
  }
  return out;
}

// Works as `hold_list_pending` does, but includes holds already approved or denied.
std::vector<PyHoldRecord> hold_list_all(const PyHoldManager& self) {
  std::vector<PyHoldRecord> out;
  {
    std::lock_guard<std::mutex> guard(self.cell->lock);
    out = hold_copies(self.cell->store->list_all());
  }
  return out;
}

// An unknown ID is not an error: the store returns a null pointer and the result stays empty. A
// found record is copied under the lock, so a later `resolve` does not show in the object
// returned; call `get` again to see the new status.
std::optional<PyHoldRecord> hold_get(const PyHoldManager& self, std::string hold_id) {
  std::optional<PyHoldRecord> out;
  {
    std::lock_guard<std::mutex> guard(self.cell->lock);
    if (const native::HoldRecord* r = self.cell->store->get(hold_id)) out = PyHoldRecord{*r};
  }
  return out;
}

// ---- HoldRecord

// Python shows statuses in lower case; the records' files and error texts keep the
// capitalised names.
std::string hold_status_text(native::HoldStatus status) {
  // Has a case for each of the three statuses and no default, so a compiler that checks switches
  // over enums can point here when a status is added.
  switch (status) {
    case native::HoldStatus::Pending:
      return "pending";
    case native::HoldStatus::Approved:
      return "approved";
    case native::HoldStatus::Denied:
      return "denied";
  }
  return "pending";
}

// The readers below work on the copy inside the wrapper, so they take no lock and need no manager.
std::string hr_id(const PyHoldRecord& s) { return s.record.hold_id; }
std::string hr_action(const PyHoldRecord& s) { return s.record.action; }
std::optional<std::string> hr_resource(const PyHoldRecord& s) { return s.record.resource; }
std::string hr_reason(const PyHoldRecord& s) { return s.record.reason; }
std::string hr_dimension(const PyHoldRecord& s) { return s.record.dimension; }
std::string hr_status(const PyHoldRecord& s) { return hold_status_text(s.record.status); }
// Absent until a decision has been recorded: `hold_create` does not set it, and the pending hold
// shows no resolver.
std::optional<std::string> hr_resolved_by(const PyHoldRecord& s) { return s.record.resolved_by; }
std::optional<std::string> hr_resolved_reason(const PyHoldRecord& s) { return s.record.resolved_reason; }
// Shows the status in the same lower-case form as the `status` property, so the two can be
// compared directly.
std::string hr_repr(const PyHoldRecord& s) {
  return fmt::format("HoldRecord(id='{}', action='{}', status='{}')", s.record.hold_id, s.record.action,
                     hold_status_text(s.record.status));
}

// ---- DelegationManager

std::expected<PyDelegationManager, ErrorValue> delegation_load(std::string trust_dir) {
  // Follows the same steps as `hold_load`: a failed load returns its error without making a cell,
  // and a successful one leaves `store` engaged for the functions below.
  auto loaded = raised(native::DelegationManager::load(trust_dir));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto cell = std::make_shared<DelegationCell>();
  cell->store.emplace(std::move(*loaded));
  return PyDelegationManager{std::move(cell)};
}

// Adds a root delegate. The expiry and the optional envelope are checked first and the lock is
// taken last, so a bad argument is reported without the store being touched.
std::expected<std::string, ErrorValue> delegation_add(const PyDelegationManager& self, std::string delegate_id,
                                                      std::string name, Texts dimensions,
                                                      std::optional<double> expiry_hours,
                                                      std::optional<std::string> constraint_envelope_json) {
  auto expiry = expiry_from_hours(expiry_hours);
  if (!expiry) return std::unexpected(std::move(expiry.error()));
  std::optional<native::ConstraintEnvelope> subset;
  // Without JSON the subset stays empty, meaning no envelope was given. An empty string is not the
  // same thing: it is still passed to the parser.
  if (constraint_envelope_json) {
    // Unreadable JSON becomes a value error, since it is a fault in the caller's argument. Parsing
    // comes before the check for unknown members, so that check sees just text that already reads
    // as an envelope; it reports the first unknown member and leaves out any others.
    auto read = raised_as_value_error(native::envelope_from_json(*constraint_envelope_json));
    if (!read) return std::unexpected(std::move(read.error()));
    // A new delegate's constraints come from the caller, not from a stored record: a member
    // that names no field is a rule that would bind nothing.
    if (const auto unknown = native::unknown_envelope_members(*constraint_envelope_json); !unknown.empty())
      return std::unexpected(value_error(unknown.front()));
    subset = std::move(*read);
  }
  native::Delegate delegate;
  // Copied, not moved, because the function returns the same string after the record has gone to
  // the store. The name and the dimensions are not needed again and are moved.
  delegate.delegate_id = delegate_id;
  delegate.name = std::move(name);
  delegate.dimensions = std::move(dimensions);
  // Depth 0 marks the root of a delegation tree. No parent ID is set, and `delegation_sub` counts
  // further levels from this value.
  delegate.depth = 0;
  delegate.status = native::DelegateStatus::Active;
  delegate.expiry = *expiry;
  delegate.constraint_subset = std::move(subset);
  delegate.created_at = current_utc();
  std::lock_guard<std::mutex> guard(self.cell->lock);
  auto added = raised(self.cell->store->add_delegate(std::move(delegate)));
  if (!added) return std::unexpected(std::move(added.error()));
  return delegate_id;
}

// Adds a delegate below an existing one. It takes no envelope argument and leaves the child's
// `constraint_subset` unset; the child's own expiry is passed on as given.
std::expected<std::string, ErrorValue> delegation_sub(const PyDelegationManager& self, std::string parent_id,
                                                      std::string delegate_id, std::string name, Texts dimensions,
                                                      std::optional<double> expiry_hours) {
  auto expiry = expiry_from_hours(expiry_hours);
  if (!expiry) return std::unexpected(std::move(expiry.error()));
  // Taken before the lookup and held until the child is added, because `parent` points into the
  // store. Releasing it in between could leave the pointer dangling or the depth out of date.
  std::lock_guard<std::mutex> guard(self.cell->lock);
  const native::Delegate* parent = self.cell->store->get(parent_id);
  // A missing parent is a runtime error, unlike the value errors for bad arguments: the ID may be
  // well formed, but the store holds no such delegate.
  if (parent == nullptr) return std::unexpected(runtime_error(fmt::format("parent delegate '{}' not found", parent_id)));
  native::Delegate child;
  child.delegate_id = delegate_id;
  child.name = std::move(name);
  child.dimensions = std::move(dimensions);
  // One level below the parent: a child of a root at depth 0 gets 1, and its own child gets 2. The
  // depth is read here, before `sub_delegate` changes the store, and `parent` is not used
  // afterwards.
  child.depth = parent->depth + 1;
  child.status = native::DelegateStatus::Active;
  child.expiry = *expiry;
  child.created_at = current_utc();
  // The parent ID is passed beside the record instead of being set in it, so linking the two is
  // left to the native store.
  auto added = raised(self.cell->store->sub_delegate(parent_id, std::move(child)));
  if (!added) return std::unexpected(std::move(added.error()));
  return delegate_id;
}

// Returns a list because revoking one delegate also revokes those below it. The lock is held for
// the whole cascade, so no other call through this manager sees it half done.
std::expected<Texts, ErrorValue> delegation_revoke(const PyDelegationManager& self, std::string delegate_id,
                                                   std::string reason) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return raised(self.cell->store->revoke(delegate_id, reason));
}

// The delegate counterpart of `hold_copies`, with the same condition: the caller holds the
// delegation lock while the pointers are read.
std::vector<PyDelegate> delegate_copies(const std::vector<const native::Delegate*>& delegates) {
  std::vector<PyDelegate> out;
  out.reserve(delegates.size());
  for (const native::Delegate* d : delegates) out.push_back(PyDelegate{*d});
  return out;
}

// Gives an empty result for an unknown ID, where `delegation_sub` raises for an unknown parent.
// The copy is a snapshot, so a later revocation does not change its status.
std::optional<PyDelegate> delegation_get(const PyDelegationManager& self, std::string delegate_id) {
  std::optional<PyDelegate> out;
  {
    std::lock_guard<std::mutex> guard(self.cell->lock);
    if (const native::Delegate* d = self.cell->store->get(delegate_id)) out = PyDelegate{*d};
  }
  return out;
}

// Which delegates count as active is decided by the native store; nothing is filtered here.
std::vector<PyDelegate> delegation_list_active(const PyDelegationManager& self) {
  std::vector<PyDelegate> out;
  {
    std::lock_guard<std::mutex> guard(self.cell->lock);
    out = delegate_copies(self.cell->store->list_active());
  }
  return out;
}

// Includes delegates that `list_active` leaves out, so check `status` on each before relying on
// it.
std::vector<PyDelegate> delegation_list_all(const PyDelegationManager& self) {
  std::vector<PyDelegate> out;
  {
    std::lock_guard<std::mutex> guard(self.cell->lock);
    out = delegate_copies(self.cell->store->list_all());
  }
  return out;
}

// ---- Delegate

std::string delegate_status_text(native::DelegateStatus status) {
  switch (status) {
    case native::DelegateStatus::Active:
      return "active";
    case native::DelegateStatus::Revoked:
      return "revoked";
    case native::DelegateStatus::Expired:
      return "expired";
  }
  return "active";
}

std::string dg_id(const PyDelegate& s) { return s.delegate.delegate_id; }
std::string dg_name(const PyDelegate& s) { return s.delegate.name; }
// Returns a new vector on each call, so changing the resulting Python list alters neither this
// record nor the store.
Texts dg_dimensions(const PyDelegate& s) { return s.delegate.dimensions; }
std::uint32_t dg_depth(const PyDelegate& s) { return s.delegate.depth; }
std::string dg_status(const PyDelegate& s) { return delegate_status_text(s.delegate.status); }
// Empty for a root delegate, which is added without a parent.
std::optional<std::string> dg_parent_id(const PyDelegate& s) { return s.delegate.parent_id; }
std::string dg_repr(const PyDelegate& s) {
  return fmt::format("Delegate(id='{}', name='{}', status='{}', depth={})", s.delegate.delegate_id, s.delegate.name,
                     delegate_status_text(s.delegate.status), s.delegate.depth);
}

// ---- MirrorManager

PyMirrorManager mirror_make(std::string trust_dir) { return PyMirrorManager{std::filesystem::path(trust_dir)}; }

// Turns a competency name into its enum value, or into a value error for text that matches none.
// Both callers run it before they build a record, so a misspelt category writes nothing.
std::expected<native::CompetencyCategory, ErrorValue> competency_of(std::string_view text) {
  return raised_as_value_error(enum_from_python_text<native::CompetencyCategory>(text));
}

// Checks the category, builds the record with the current time and lets a native manager made for
// this one call store it. No lock is taken, as `PyMirrorManager` has no state beyond its path.
std::expected<std::string, ErrorValue> mirror_record_execution(const PyMirrorManager& self, std::string action,
                                                               std::string outcome, std::string competency,
                                                               std::optional<std::string> notes) {
  auto category = competency_of(competency);
  if (!category) return std::unexpected(std::move(category.error()));
  auto record =
      native::ExecutionRecord::create(std::move(action), std::move(outcome), *category, std::move(notes), current_utc());
  return raised(native::MirrorManager(self.trust_dir).record_execution(std::move(record)));
}

// Has no category to check, so building the record is its first step.
std::expected<std::string, ErrorValue> mirror_record_escalation(const PyMirrorManager& self, std::string reason,
                                                                std::string escalated_to,
                                                                std::optional<std::string> resolution) {
  // The native factory takes the resolution before the recipient, while Python takes the recipient
  // first because it is required. Keep the two orders apart when adding a parameter.
  auto record = native::EscalationRecord::create(std::move(reason), std::move(resolution), std::move(escalated_to),
                                                 current_utc());
  return raised(native::MirrorManager(self.trust_dir).record_escalation(std::move(record)));
}

// Follows `mirror_record_execution`, including the early category check. The optional outcome goes
// before the category in the native call, though Python takes it last.
std::expected<std::string, ErrorValue> mirror_record_intervention(const PyMirrorManager& self, std::string action_taken,
                                                                  std::string context, std::string competency,
                                                                  std::optional<std::string> outcome) {
  auto category = competency_of(competency);
  if (!category) return std::unexpected(std::move(category.error()));
  auto record = native::InterventionRecord::create(std::move(action_taken), std::move(context), std::move(outcome),
                                                   *category, current_utc());
  return raised(native::MirrorManager(self.trust_dir).record_intervention(std::move(record)));
}

// Loads the records again on each call, so the counts include what was recorded since the last
// one.
PyRef mirror_competency_map(const PyMirrorManager& self) {
  const native::CompetencyMap map =
      native::CompetencyMap::from_records(native::MirrorManager(self.trust_dir).load_records());
  DictBuilder dict;
  // The temporary string lives to the end of the `add` call, which is as long as its C string is
  // needed.
  for (const auto& [category, count] : map.distribution)
    dict.add(std::string(native::competency_json_name(category)).c_str(), count);
  // The total shares the dict with the category counts, so code that sums or ranks the values must
  // leave out `total_records`. `CompetencyMap.distribution()` returns the counts without it.
  return dict.add("total_records", map.total_records).finish();
}

constexpr const char* kDelegationDoc =
    "Manages delegates with file-backed persistence.\n\n"
    "Example:\n"
    "    >>> mgr = DelegationManager.load(\"/tmp/my-project\")\n"
    "    >>> mgr.add_delegate(\"del-abc123\", \"Alice\", [\"operational\", \"data_access\"])\n"
    "    >>> mgr.revoke(\"del-abc123\", \"no longer needed\")\n";

constexpr const char* kHoldCreateDoc =
    "Create a new hold.\n\n"
    "Args:\n"
    "    action: The action that triggered the hold.\n"
    "    dimension: Which constraint dimension applies.\n"
    "    reason: Reason for the hold.\n"
    "    resource: Optional resource reference.\n\n"
    "Returns:\n"
    "    The hold ID string.";
// Calls `reason` optional but not `delegation_manager`, which matches `hold_resolve`: without a
// manager it raises.
constexpr const char* kHoldResolveDoc =
    "Resolve a hold (approve or deny).\n\n"
    "Args:\n"
    "    hold_id: ID of the hold to resolve.\n"
    "    delegate_id: ID of the resolving delegate.\n"
    "    approved: True to approve, False to deny.\n"
    "    reason: Optional reason for the resolution.\n"
    "    delegation_manager: DelegationManager to verify authority.";
constexpr const char* kAddDelegateDoc =
    "Add a new root delegate.\n\n"
    "Args:\n"
    "    delegate_id: Unique ID (must start with \"del-\").\n"
    "    name: Delegate name.\n"
    "    dimensions: List of constraint dimensions.\n"
    "    expiry_hours: Optional hours until expiry.\n"
    "    constraint_envelope_json: Optional constraint envelope as JSON string.\n\n"
    "Returns:\n"
    "    The delegate ID string.";
constexpr const char* kSubDelegateDoc =
    "Create a sub-delegate under an existing delegate.\n\n"
    "Args:\n"
    "    parent_id: ID of the parent delegate.\n"
    "    delegate_id: ID for the new sub-delegate.\n"
    "    name: Sub-delegate name.\n"
    "    dimensions: Subset of parent's dimensions.\n"
    "    expiry_hours: Optional hours until expiry.\n\n"
    "Returns:\n"
    "    The sub-delegate ID string.";
constexpr const char* kRevokeDoc =
    "Revoke a delegate and cascade to sub-delegates.\n\n"
    "Args:\n"
    "    delegate_id: ID of the delegate to revoke.\n"
    "    reason: Reason for revocation.\n\n"
    "Returns:\n"
    "    List of revoked delegate IDs.";
constexpr const char* kRecordExecutionDoc =
    "Record an execution event.\n\n"
    "Args:\n"
    "    action: Action performed.\n"
    "    outcome: Result of the action.\n"
    "    competency: Human competency category (e.g. \"ethical_judgment\").\n"
    "    notes: Optional notes.\n\n"
    "Returns:\n"
    "    The record ID string.";
constexpr const char* kRecordEscalationDoc =
    "Record an escalation event.\n\n"
    "Args:\n"
    "    reason: Reason for escalation.\n"
    "    resolution: Optional resolution description.\n"
    "    escalated_to: Who was it escalated to.\n\n"
    "Returns:\n"
    "    The record ID string.";
constexpr const char* kRecordInterventionDoc =
    "Record a human intervention event.\n\n"
    "Args:\n"
    "    action_taken: What was done.\n"
    "    context: Context for the intervention.\n"
    "    competency: Human competency category.\n"
    "    outcome: Optional outcome description.\n\n"
    "Returns:\n"
    "    The record ID string.";
constexpr const char* kCompetencyMapDoc =
    "Build a competency map from all mirror records.\n\n"
    "Returns:\n"
    "    A dict with competency categories as keys and counts as values.";

}  // namespace managers_ops

}  // namespace verided::py::dravel

namespace verided::py {

// Binds Python names to the functions above. Argument names follow the order of the C++ parameters
// after `self`; many of these are plain strings, so swapped names would still compile and put
// values in the wrong fields.
ClassDef<dravel::PyHoldManager> PyClass<dravel::PyHoldManager>::define() {
  using namespace dravel::managers_ops;
  return ClassDef<dravel::PyHoldManager>("HoldManager", "Manages hold records with file-backed persistence.")
      .not_instantiable()
      .static_method<&hold_load>("load", "Load holds from a trust project directory.", {"trust_dir"})
      .method<&hold_create>("create", kHoldCreateDoc, {"action", "dimension", "reason", arg("resource", none)})
      .method<&hold_resolve>("resolve", kHoldResolveDoc,
                             {"hold_id", "delegate_id", "approved", arg("reason", none),
                              arg("delegation_manager", none)})
      .method<&hold_list_pending>("list_pending", "List all pending holds.")
      .method<&hold_list_all>("list_all", "List all holds.")
      .method<&hold_get>("get", "Get a hold by ID.", {"hold_id"});
}

// Offers getters and no setters, so a record cannot be edited from Python; a hold changes through
// `HoldManager.resolve`. The creation time is stored but has no getter here.
ClassDef<dravel::PyHoldRecord> PyClass<dravel::PyHoldRecord>::define() {
  using namespace dravel::managers_ops;
  return ClassDef<dravel::PyHoldRecord>("HoldRecord", "A hold record.")
      .not_instantiable()
      .getter<&hr_id>("hold_id")
      .getter<&hr_action>("action")
      .getter<&hr_dimension>("dimension")
      .getter<&hr_reason>("reason")
      .getter<&hr_status>("status")
      .getter<&hr_resource>("resource")
      .getter<&hr_resolved_by>("resolved_by")
      .getter<&hr_resolved_reason>("resolved_reason")
      .repr<&hr_repr>();
}

// Instances come from `load` alone, which is what guarantees a filled cell. The two optional
// arguments of `add_delegate` come last and default to `None`.
ClassDef<dravel::PyDelegationManager> PyClass<dravel::PyDelegationManager>::define() {
  using namespace dravel::managers_ops;
  return ClassDef<dravel::PyDelegationManager>("DelegationManager", kDelegationDoc)
      .not_instantiable()
      .static_method<&delegation_load>("load", "Load delegation state from a trust project directory.", {"trust_dir"})
      .method<&delegation_add>("add_delegate", kAddDelegateDoc,
                               {"delegate_id", "name", "dimensions", arg("expiry_hours", none),
                                arg("constraint_envelope_json", none)})
      .method<&delegation_sub>("sub_delegate", kSubDelegateDoc,
                               {"parent_id", "delegate_id", "name", "dimensions", arg("expiry_hours", none)})
      .method<&delegation_revoke>("revoke", kRevokeDoc, {"delegate_id", "reason"})
      .method<&delegation_get>("get", "Get a delegate by ID.", {"delegate_id"})
      .method<&delegation_list_active>("list_active", "List all active delegates.")
      .method<&delegation_list_all>("list_all", "List all delegates.");
}

// Read-only, like `HoldRecord`. The expiry, the creation time and the constraint subset are not
// exposed, so Python learns of an expired delegate through `status`.
ClassDef<dravel::PyDelegate> PyClass<dravel::PyDelegate>::define() {
  using namespace dravel::managers_ops;
  return ClassDef<dravel::PyDelegate>("Delegate", "A delegate record.")
      .not_instantiable()
      .getter<&dg_id>("delegate_id")
      .getter<&dg_name>("name")
      .getter<&dg_dimensions>("dimensions")
      .getter<&dg_depth>("depth")
      .getter<&dg_status>("status")
      .getter<&dg_parent_id>("parent_id")
      .repr<&dg_repr>();
}

// The one manager here with a constructor instead of `load`: making it just stores the path, so
// there is no load step that could fail.
ClassDef<dravel::PyMirrorManager> PyClass<dravel::PyMirrorManager>::define() {
  using namespace dravel::managers_ops;
  return ClassDef<dravel::PyMirrorManager>("MirrorManager",
                                           "Manages mirror records (execution, escalation, intervention).")
      .constructor<&mirror_make>({"trust_dir"})
      .method<&mirror_record_execution>("record_execution", kRecordExecutionDoc,
                                        {"action", "outcome", "competency", arg("notes", none)})
      .method<&mirror_record_escalation>("record_escalation", kRecordEscalationDoc,
                                         {"reason", "escalated_to", arg("resolution", none)})
      .method<&mirror_record_intervention>("record_intervention", kRecordInterventionDoc,
                                           {"action_taken", "context", "competency", arg("outcome", none)})
      .method<&mirror_competency_map>("competency_map", kCompetencyMapDoc);
}

}  // namespace verided::py

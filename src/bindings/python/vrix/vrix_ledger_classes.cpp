/*
 * Gives Python an in-memory hash-linked ledger, the verdict of walking its chain, a subject-type
 * value and a queue of pending holds. An operation on the ledger or queue passes the object's
 * shared handle and a small coroutine to `call_blocking`, which runs it on `shared_runtime::vrix`;
 * a native `VrixError` goes through `vrix_err_to_pyerr`. The coroutines work on native data, and
 * the Python bytes, lists and dicts are built after the blocking call has returned, when the
 * interpreter lock is held again. The `define` functions at the end tie these free functions to
 * their Python names.
 */
#include "bindings/python/vrix/vrix_ledger_classes.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"

namespace verided::py::vrix {

namespace vrix_ledger_classes_ops {

using native::human::HoldQueue;
using native::human::PendingHold;

constexpr const char* kLedgerIntegrityDoc =
    "Verdict of a ledger's hash-chain integrity walk.\n"
    "\n"
    "A walk that merely does not raise cannot tell a ledger holding zero entries (a walk\n"
    "that recomputed nothing) from one whose every entry was checked, so a caller could not\n"
    "tell an intact chain from a chain nobody walked. The verdict therefore has two states:\n"
    "verified, with the number of entries the walk covered, and not determined. Tamper is\n"
    "not a state: it raises in `verify_integrity`.\n"
    "\n"
    "Truthiness is fail-closed: `if ledger.verify_integrity():` is false for the\n"
    "not-determined verdict, so the unwalked case never reads as a pass.";

constexpr const char* kLedgerDoc = "In-memory append-only, hash-linked knowledge ledger.";

constexpr const char* kVerifyIntegrityDoc =
    "Verifies the ledger's hash chain, fail-closed.\n"
    "\n"
    "Any hash-chain integrity failure raises rather than returning: it surfaces as a typed\n"
    "trust exception through the same routing the chain readers use, so a tampered ledger\n"
    "raises `VrixAuthorityError` and callers need not match message texts.\n"
    "\n"
    "Returns a `LedgerIntegrity`: verified with the entry count the verdict was earned\n"
    "over, or not determined when the ledger holds no entries (a walk that examined nothing\n"
    "is NOT a pass). The not-determined verdict is falsy, so `if ledger.verify_integrity():`\n"
    "fails closed. (This method used to return `None` and merely raise on tamper, which left\n"
    "an empty ledger indistinguishable from a verified one.)";

constexpr const char* kExportDoc =
    "Exports the ledger as JSON bytes.\n"
    "\n"
    "Failures are raised through the typed trust routing, not as a plain `ValueError`.";

// The one test of the verdict: the status text aside, the other accessors, the repr and Python
// truthiness derive from it. It compares with `Verified` rather than excluding the not-determined
// state, so a status added later would read as unverified until it is handled here.
bool integrity_verified(const PyLedgerIntegrity& self) {
  return self.integrity.status == native::LedgerIntegrity::Status::Verified;
}
bool integrity_not_determined(const PyLedgerIntegrity& self) { return !integrity_verified(self); }
std::string integrity_status(const PyLedgerIntegrity& self) { return std::string(self.integrity.status_text()); }
// The native count is withheld unless the verdict is verified, so a caller gets None rather than a
// number that might be taken for a result. With status `Verified` and `entries_checked` 3 it
// returns 3.
std::optional<std::uint64_t> integrity_entries(const PyLedgerIntegrity& self) {
  if (!integrity_verified(self)) return std::nullopt;
  return self.integrity.entries_checked;
}
// Leaves the count out of the not-determined form for the same reason as `integrity_entries`; a
// verified walk over 3 entries prints `LedgerIntegrity(status=verified, entries_checked=3)`.
std::string integrity_repr(const PyLedgerIntegrity& self) {
  if (!integrity_verified(self)) return "LedgerIntegrity(status=not_determined)";
  return fmt::format("LedgerIntegrity(status=verified, entries_checked={})", self.integrity.entries_checked);
}

// These four factories are how Python gets a subject type, since the class registers no
// constructor. A new enumerator needs its own factory here and an entry in the `define` below.
PySubjectType subject_agent() { return {native::SubjectType::Agent}; }
PySubjectType subject_delegation() { return {native::SubjectType::Delegation}; }
PySubjectType subject_operation() { return {native::SubjectType::Operation}; }
PySubjectType subject_workflow() { return {native::SubjectType::Workflow}; }
bool subject_eq(const PySubjectType& a, const PySubjectType& b) { return a.type == b.type; }
// The enumerator's numeric value is the index into `kSubjectTypeNames`, without a bounds check, so
// that table must keep the order and the length of the enum. Reordering one without the other
// prints the wrong name.
std::string subject_repr(const PySubjectType& self) {
  return fmt::format("VrixSubjectType.{}", native::kSubjectTypeNames[static_cast<std::size_t>(self.type)]);
}

// The ledger's operations are quick and lock only the ledger; they still run on the area's
// runtime so that every trust operation shares one place to wait.
async::Task<Result<native::LedgerIntegrity, native::VrixError>> walk_ledger(native::InMemoryLedger& ledger) {
  // The native call is synchronous and the coroutine has no suspension point; the `Task` form is
  // there because that is what `call_blocking` runs. An error travels inside the `Result`, not as
  // an exception.
  co_return ledger.verify_integrity();
}
async::Task<Result<std::string, native::VrixError>> export_ledger(native::InMemoryLedger& ledger) {
  co_return ledger.export_json();
}

// Each Python construction makes its own ledger. Copies of the wrapper share it through the
// `shared_ptr`, so an operation on one copy is seen by the others.
PyInMemoryLedger new_ledger() { return {std::make_shared<native::InMemoryLedger>()}; }

// Two outcomes must stay apart: a failed walk comes back as an error and raises, while a
// not-determined verdict is a normal return value. Code that only catches exceptions would miss
// the second, which is why the returned object is falsy in that case.
std::expected<PyLedgerIntegrity, ErrorValue> verify_integrity(const PyInMemoryLedger& self) {
  auto walked = call_blocking(&shared_runtime::vrix, self.ledger, &walk_ledger,
                              [](native::VrixError error) { return vrix_err_to_pyerr(std::move(error)); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return PyLedgerIntegrity{*walked};
}

// Runs `export_ledger` to get the JSON text, then copies it into a Python bytes object. The
// failure of the export and the failure to allocate the bytes take separate paths: the first is
// already an `ErrorValue`, the second is a Python exception that is already set.
std::expected<PyRef, ErrorValue> export_entries(const PyInMemoryLedger& self) {
  auto text = call_blocking(&shared_runtime::vrix, self.ledger, &export_ledger,
                            [](native::VrixError error) { return vrix_err_to_pyerr(std::move(error)); });
  if (!text) return std::unexpected(std::move(text.error()));
  // The explicit size makes the copy independent of a terminating zero. `steal` takes over the new
  // reference, so it is released on every return path.
  PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size())));
  if (!bytes) return std::unexpected(pending_error());
  return bytes;
}

std::string ledger_repr(const PyInMemoryLedger&) { return "VrixInMemoryLedger()"; }

async::Task<Result<std::size_t, native::VrixError>> count_holds(HoldQueue& queue) { co_return queue.pending_count(); }
async::Task<Result<std::vector<PendingHold>, native::VrixError>> list_holds(HoldQueue& queue) {
  // The listing is itself awaitable and is awaited here, unlike `count_holds`, which gets its
  // number from a direct call.
  auto listing = queue.pending_holds();
  co_return co_await std::move(listing);
}

PyHoldQueue new_queue() { return {std::make_shared<HoldQueue>()}; }

// The count is a snapshot: the queue may change before the caller acts on it, so a later
// `pending_holds` may return a list of a different length.
std::expected<std::size_t, ErrorValue> pending_count(const PyHoldQueue& self) {
  return call_blocking(&shared_runtime::vrix, self.queue, &count_holds,
                       [](native::VrixError error) { return vrix_err_to_pyerr(std::move(error)); });
}

// The identifier and the creation time are turned into text, so the dict holds no native object.
// The keys are what Python callers index by; renaming one breaks them.
PyRef hold_dict(const PendingHold& hold) {
  return DictBuilder()
      .add("hold_id", hold.hold_id.to_string())
      .add("agent_id", hold.agent_id)
      .add("reason", hold.reason)
      .add("created_at", instant_text(hold.created_at))
      .finish();
}

// Fetches all holds in one blocking call, then builds the list from that native copy, so changes
// to the queue during the conversion do not affect the result. An empty queue gives an empty list,
// not None.
std::expected<PyRef, ErrorValue> pending_holds(const PyHoldQueue& self) {
  auto holds = call_blocking(&shared_runtime::vrix, self.queue, &list_holds,
                             [](native::VrixError error) { return vrix_err_to_pyerr(std::move(error)); });
  if (!holds) return std::unexpected(std::move(holds.error()));
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& hold : *holds) {
    PyRef item = hold_dict(hold);
    // The null test must come first, because `PyList_Append` needs a real object. The append takes
    // its own reference, so `item` can drop its own at the end of each pass; on failure the partly
    // filled list is released as well.
    if (!item || PyList_Append(list.get(), item.get()) != 0) return std::unexpected(pending_error());
  }
  return list;
}

// Goes through `pending_count`, so even printing a queue waits on the shared runtime and can
// raise. With two holds it gives `VrixHoldQueue(pending=2)`.
std::expected<std::string, ErrorValue> queue_repr(const PyHoldQueue& self) {
  auto count = pending_count(self);
  if (!count) return std::unexpected(std::move(count.error()));
  return fmt::format("VrixHoldQueue(pending={})", *count);
}

}  // namespace vrix_ledger_classes_ops

}  // namespace verided::py::vrix

namespace verided::py {

// The `truth` hook is essential: a Python object without one is truthy by default, so dropping it
// would make the not-determined verdict pass an `if`. No constructor is registered; verdicts come
// from `verify_integrity`.
ClassDef<vrix::PyLedgerIntegrity> PyClass<vrix::PyLedgerIntegrity>::define() {
  using namespace vrix::vrix_ledger_classes_ops;
  return ClassDef<vrix::PyLedgerIntegrity>("LedgerIntegrity", kLedgerIntegrityDoc)
      .getter<&integrity_status>("status", "\"verified\" or \"not_determined\".")
      .getter<&integrity_verified>(
          "is_verified",
          "True only when the walk ran end to end over at least one entry and every link held;\n"
          "False for \"not_determined\": an unwalked chain is not a verified one.")
      .getter<&integrity_entries>("entries_checked",
                                  "The number of entries the verdict was earned over, or None when nothing was walked.")
      .getter<&integrity_not_determined>("is_not_determined", "True when nothing was walked, so nothing was verified.")
      .truth<&integrity_verified>()
      .repr<&integrity_repr>();
}

ClassDef<vrix::PySubjectType> PyClass<vrix::PySubjectType>::define() {
  using namespace vrix::vrix_ledger_classes_ops;
  return ClassDef<vrix::PySubjectType>("VrixSubjectType", "Subject type for constraint envelopes.")
      .static_method<&subject_agent>("agent", "")
      .static_method<&subject_delegation>("delegation", "")
      .static_method<&subject_operation>("operation", "")
      .static_method<&subject_workflow>("workflow", "")
      .repr<&subject_repr>()
      .equality<&subject_eq>();
}

// The registered surface has no method that adds entries, so a ledger made by this constructor can
// be walked and exported from Python but not filled through this class.
ClassDef<vrix::PyInMemoryLedger> PyClass<vrix::PyInMemoryLedger>::define() {
  using namespace vrix::vrix_ledger_classes_ops;
  return ClassDef<vrix::PyInMemoryLedger>("VrixInMemoryLedger", kLedgerDoc)
      .constructor<&new_ledger>()
      .method<&verify_integrity>("verify_integrity", kVerifyIntegrityDoc)
      .method<&export_entries>("export", kExportDoc)
      .repr<&ledger_repr>();
}

// Python can count and list holds but has no method here to add or decide one.
ClassDef<vrix::PyHoldQueue> PyClass<vrix::PyHoldQueue>::define() {
  using namespace vrix::vrix_ledger_classes_ops;
  return ClassDef<vrix::PyHoldQueue>("VrixHoldQueue", "In-memory queue for pending human approvals.")
      .constructor<&new_queue>()
      .method<&pending_count>("pending_count",
                              "Returns the number of pending holds.\n"
                              "\n"
                              "Errors:\n"
                              "    RuntimeError: if the shared VRIX runtime cannot be acquired.")
      .method<&pending_holds>("pending_holds", "Returns the list of pending holds as dicts.")
      .repr<&queue_repr>();
}

}  // namespace verided::py

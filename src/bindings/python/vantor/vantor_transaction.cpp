// VantorTransaction: commit, rollback, raw SQL on the transaction's connection and the
// context-manager protocol.
#include "bindings/python/vantor/vantor_transaction.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/deferred_call.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "observability/diag.hpp"

namespace verided::py::vantor {

namespace connection = verided::vantor::connection;

namespace {

// The promise about `with` blocks is kept by exit_transaction_scope, which serves both the plain
// and the async protocol. Change this text if that function's commit or rollback rule changes.
constexpr const char kTransactionDoc[] =
    "A database transaction with context manager support.\n"
    "\n"
    "It runs on one pinned connection of the engine's pool.\n"
    "\n"
    "Made by ``Vantor.transaction`` and ``Vantor.transaction_with_tenant``; it has already\n"
    "begun. Used in a ``with`` block it commits on a clean exit and rolls back when the\n"
    "block raises (the exception propagates). Dropped while open, it is rolled back.";

// Used twice in one log call, as the event's text and as its "message" field, so both always read
// the same.
constexpr const char kScopeExitRollbackFailed[] =
    "VantorTransaction: rollback on scope exit failed; the body's exception is re-raised and the transaction did "
    "not commit";

constexpr const char kTxExecuteRawDoc[] =
    "Execute raw SQL within this transaction.\n\nWith ``params`` the SQL must contain ``?`` placeholders, bound "
    "positionally\nfrom the list. Returns a list of dicts, one per result row; DDL and DML\nstatements without a "
    "result set give an empty list.";
// Passed to async_enterable in define(). Entry does no database work because the object is created
// only after the begin has succeeded.
constexpr const char kTxAenterDoc[] =
    "Async context manager entry: resolves to this transaction.\n\nThe transaction has already begun when the "
    "engine's transaction method\nreturned, so there is nothing to await: the result is an already-completed\n"
    "future on the running loop.";
// The worker thread comes from to_thread_awaitable in tx_aexit; the exit itself is the same code
// as for the plain `with` block.
constexpr const char kTxAexitDoc[] =
    "Async context manager exit: commits on a clean exit, rolls back when\nthe block raised. The work happens on a "
    "worker thread; the block's\nexception is never suppressed.";

// One list serves both list and list_async, so the two signatures cannot drift apart. Its order
// has to follow the C++ parameters of tx_list. Only the model name has no default.
std::vector<Param> list_params() {
  return {"model_name",           arg("filters", none),         kwarg("order_by", none),
          kwarg("order_dir", none), kwarg("limit", none),         kwarg("offset", none),
          kwarg("include_deleted", false), kwarg("tenant_id", none), kwarg("for_update", false)};
}
std::vector<Param> count_params() {
  return {"model_name", arg("filters", none), kwarg("include_deleted", false), kwarg("tenant_id", none)};
}
// The first five have no default, so a caller cannot leave out the expected revision and turn the
// call into an unconditional update by mistake.
std::vector<Param> cas_params() {
  return {"model_name", "id", "data", "revision_column", "expected_revision", kwarg("tenant_id", none)};
}

// Only create carries this full text; create_async refers to it, as the other async twins refer to
// theirs. Rules stated here therefore have to hold for both.
constexpr const char kTxCreateDoc[] =
    "Insert a record on this transaction's connection.\n\nArgs:\n    model_name: A registered model name.\n"
    "    data: Column -> value dict.\n    tenant_id: For a multi-tenant model. Omit on a tenant-bound\n"
    "        transaction to inherit its tenant; a DIFFERENT tenant raises\n        ``TenantMismatchError``.\n\n"
    "Raises:\n    TenantRequiredError: multi-tenant model, no tenant resolvable.\n"
    "    TenantMismatchError: ``tenant_id`` disagrees with the bound tenant.\n"
    "    RowClassificationRequiredError: row-classified model (this surface\n"
    "        carries no classification, so it refuses rather than guesses).";
constexpr const char kTxUpsertDoc[] =
    "Insert-or-update a record on this transaction's connection. A\nsame-key row owned by another tenant is never "
    "overwritten; that\ncollision raises instead of reporting success.";
constexpr const char kTxReadOneDoc[] =
    "Read one record by primary key on this transaction's connection; sees\nthe transaction's own uncommitted "
    "writes. Returns ``None`` when no row\nis visible to this tenant and caller clearance.\n\nArgs:\n"
    "    for_update: Take a ``SELECT ... FOR UPDATE`` row lock, held until the\n        transaction ends. On SQLite "
    "raises ``RowLockUnsupportedError``\n        rather than reading without the lock.";
constexpr const char kTxListDoc[] =
    "List records on this transaction's connection, scoped to the\ntransaction's tenant and bounded by the caller's "
    "clearance.\n\n``filters`` is a list of :class:`FilterCondition`; a condition on the\ntenant column that "
    "disagrees with the resolved tenant is refused.\n``for_update`` locks every returned row (see :meth:`read_one`).";
constexpr const char kTxCountDoc[] =
    "Count the records visible to this tenant and caller clearance, on this\ntransaction's connection.";
// Callers must look at the outcome and not just the count: "unchanged" and "no_match" both come
// with rows_affected 0, yet one means the row is there and the other that it is not visible.
constexpr const char kTxUpdateDoc[] =
    "Update a record by primary key on this transaction's connection.\n\nReturns ``{\"outcome\": \"applied\", "
    "\"rows_affected\": n}``,\n``{\"outcome\": \"unchanged\", \"rows_affected\": 0}`` (the row is visible and\n"
    "already holds the values) or ``{\"outcome\": \"no_match\", \"rows_affected\":\n0}`` (no row with that key is "
    "visible to this tenant).";
constexpr const char kTxDeleteDoc[] =
    "Delete a record by primary key on this transaction's connection\n(soft delete where the model declares one). "
    "Returns the same outcome\ndict as :meth:`update`.";
// With expected_revision 4 and a row at revision 4, the result has previous_revision 4 and
// next_revision 5. If the row is already at 5, the answer is "revision_conflict" and the data is
// not applied. "Pending commit" is meant literally: a later rollback undoes the change.
constexpr const char kTxCompareAndSetDoc[] =
    "Compare-and-set update: applies ``data`` only when the row's integer\n``revision_column`` equals "
    "``expected_revision``, and advances it by one.\n\nReturns ``{\"outcome\": \"applied_pending_commit\", "
    "\"previous_revision\",\n\"next_revision\"}``, ``{\"outcome\": \"revision_conflict\"}`` (the row is\n"
    "visible but at another revision) or ``{\"outcome\": \"no_visible_row\"}``.";

// Commits or rolls back the open transaction; on success the slot is emptied and the
// transaction is finished. A failure leaves it in the slot.
std::expected<void, ErrorValue> finish_transaction(const PyVantorTransaction& self, bool commit) {
  // The interpreter lock is let go while waiting for the mutex. Waiting with it held could
  // deadlock, because the thread that owns the mutex may need the interpreter lock to finish its
  // call.
  auto lock = lock_releasing_gil(self.state->mu);
  // A second commit or rollback ends here with an error, since the first successful one emptied
  // the slot. The scope exit treats the same state as nothing to do.
  if (!self.state->tx) return std::unexpected(runtime_error(std::string(kTransactionFinished)));
  // This reference points into the slot and is dead once reset() has run below.
  connection::VantorTransaction& tx = *self.state->tx;
  // Only the chosen branch is evaluated, so just one of the two operations is ever created on the
  // transaction.
  auto done = commit ? call_engine(self.runtime, tx.commit(), "transaction commit failed")
                     : call_engine(self.runtime, tx.rollback(), "transaction rollback failed");
  // Emptying the slot is what marks the transaction finished for the other methods. After a failed
  // commit it stays filled, so the caller can still ask for a rollback.
  if (done) self.state->tx.reset();
  return done;
}

// The end of a `with` or `async with` block: nothing when the block already finished the
// transaction; a commit after a clean block (a failure leaves it open and is raised); a
// rollback after a raising one, whose failure is only logged, since the block's own
// exception is what the caller must see. Never suppresses the block's exception.
std::expected<bool, ErrorValue> exit_transaction_scope(const PyVantorTransaction& self, bool body_raised) {
  // The mutex is held from the check of the slot to its reset, so no other thread can finish the
  // transaction in between. For the same reason finish_transaction must not be called from here:
  // it would lock the mutex a second time.
  auto lock = lock_releasing_gil(self.state->mu);
  // Covers a block that called commit or rollback itself: leaving it afterwards is not an error.
  if (!self.state->tx) return false;
  if (!body_raised) {
    // The commit error is returned before the reset, so the slot keeps its transaction and the
    // `with` statement raises the commit failure.
    auto done = call_engine(self.runtime, self.state->tx->commit(), "transaction commit failed");
    if (!done) return std::unexpected(std::move(done.error()));
    self.state->tx.reset();
    return false;
  }
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Uses block_on directly because the framework's own error is wanted for the log entry; no
  // labelled ErrorValue is needed for something that will not be raised.
  auto rolled_back = block_on(**handle, self.state->tx->rollback());
  if (!rolled_back)
    observability::emit(observability::Level::Warn, "_verided::vantor", kScopeExitRollbackFailed,
                        {{"message", std::string(kScopeExitRollbackFailed)}, {"error", rolled_back.error().to_string()}});
  // Runs even when the rollback failed, unlike in finish_transaction. The transaction object is
  // destroyed and is_finished becomes True, so the rollback cannot be tried again through this
  // object.
  self.state->tx.reset();
  // False is the context-manager answer that lets the block's exception continue; True would
  // swallow it.
  return false;
}

std::expected<void, ErrorValue> tx_commit(const PyVantorTransaction& self) { return finish_transaction(self, true); }
std::expected<void, ErrorValue> tx_rollback(const PyVantorTransaction& self) {
  return finish_transaction(self, false);
}

// Python passes None three times after a clean block, and the type alone is enough to tell. The
// arguments default to None in define(), so calling __exit__() by hand without arguments counts as
// clean and commits.
std::expected<bool, ErrorValue> tx_exit(const PyVantorTransaction& self, PyRef exc_type, PyRef, PyRef) {
  return exit_transaction_scope(self, exc_type.get() != Py_None);
}

// The awaitable forms of commit, rollback and the scope exit: no one-shot guard, each run
// does the work again on the state it finds.
class DeferredFinish {
 public:
  // ScopeExit is separate from the other two because it accepts an already finished transaction
  // and chooses between commit and rollback by body_raised_.
  enum class Kind { Commit, Rollback, ScopeExit };
  // Copies what the work needs instead of keeping a reference to `self`. The state pointer is
  // shared, so the worker uses the same mutex and slot as the Python object, and the state stays
  // alive even if that object is dropped before the work runs.
  DeferredFinish(const PyVantorTransaction& self, Kind kind, bool body_raised)
      : tx_{self.runtime.share(), self.state, self.models}, kind_(kind), body_raised_(body_raised) {}

  // Calls the same functions as the synchronous methods, so locking and error rules are identical.
  // An error becomes the Python exception of the awaitable through to_py.
  PyRef run() {
    if (kind_ == Kind::ScopeExit) return to_py(exit_transaction_scope(tx_, body_raised_));
    return to_py(finish_transaction(tx_, kind_ == Kind::Commit));
  }

 private:
  PyVantorTransaction tx_;
  Kind kind_;
  // Read only for ScopeExit; the commit and rollback forms pass false as a filler.
  bool body_raised_;
};

// Checks nothing about the transaction at this point. If it is already finished, that error
// appears when the deferred work runs, not when this method is called.
PyRef tx_commit_async(const PyVantorTransaction& self) {
  return to_thread_awaitable(std::make_unique<DeferredFinish>(self, DeferredFinish::Kind::Commit, false));
}

PyRef tx_rollback_async(const PyVantorTransaction& self) {
  return to_thread_awaitable(std::make_unique<DeferredFinish>(self, DeferredFinish::Kind::Rollback, false));
}

// The exception type is compared with None here, on the calling thread. The deferred object then
// carries a plain bool and no Python references to the worker.
PyRef tx_aexit(const PyVantorTransaction& self, PyRef exc_type, PyRef, PyRef) {
  return to_thread_awaitable(
      std::make_unique<DeferredFinish>(self, DeferredFinish::Kind::ScopeExit, exc_type.get() != Py_None));
}

std::expected<connection::Records, ErrorValue> tx_execute_raw(const PyVantorTransaction& self, std::string sql,
                                                           std::optional<ListRef> params) {
  // Binding comes before the mutex, so a bad parameter is reported at once, without waiting for a
  // statement that another thread is running.
  auto values = bind_values(params);
  if (!values) return std::unexpected(std::move(values.error()));
  auto lock = lock_releasing_gil(self.state->mu);
  if (!self.state->tx) return std::unexpected(runtime_error(std::string(kTransactionFinished)));
  // The mutex stays locked for the whole query. Statements from several threads therefore go one
  // after another on the single connection, and no commit or rollback can empty the slot while the
  // query uses it.
  return call_engine(self.runtime, self.state->tx->query(std::move(sql), std::move(*values)),
                     "transaction execute failed");
}

// None can mean that the transaction has no tenant or that it is finished: after a commit, a
// tenant-bound transaction also reads as None. Fetch the value before finishing if it is needed
// later.
std::optional<std::string> tx_tenant_id(const PyVantorTransaction& self) {
  auto lock = lock_releasing_gil(self.state->mu);
  if (!self.state->tx) return std::nullopt;
  return self.state->tx->tenant_id();
}

// Even this simple read takes the mutex, so it waits while another thread has a query or commit in
// progress.
bool tx_is_finished(const PyVantorTransaction& self) {
  auto lock = lock_releasing_gil(self.state->mu);
  return !self.state->tx;
}

// Not simply the opposite of is_finished. After a failed commit the slot is still filled, so
// is_finished is False, while the transaction itself may already report that it is no longer open.
bool tx_is_open(const PyVantorTransaction& self) {
  auto lock = lock_releasing_gil(self.state->mu);
  return self.state->tx && self.state->tx->is_open();
}

// Takes the mutex through tx_is_finished, so printing the object can wait for a running statement.
// Do not call it from code that already holds the mutex.
std::string tx_repr(const PyVantorTransaction& self) {
  return tx_is_finished(self) ? "VantorTransaction(finished=True)" : "VantorTransaction(finished=False)";
}

}  // namespace

// Gives each transaction a runtime of its own where possible, so its calls do not depend on the
// engine's runtime threads.
GuardedRuntime transaction_runtime(const GuardedRuntime& engine_runtime) {
  async::RuntimeOptions options;
  options.flavour = async::RuntimeFlavour::SingleThread;
  // Caller-driven means the thread that waits for an operation also runs it, which suits a
  // transaction whose calls are already made one at a time under the mutex.
  options.caller_driven = true;
  auto own = async::Runtime::create(std::move(options));
  // Failing to create the private runtime is not reported. The transaction then shares the
  // engine's runtime, and the rest of the code works the same with either.
  if (!own) return engine_runtime.share();
  return GuardedRuntime::wrap(std::move(*own));
}

// Takes the begin result unopened, so both ways of beginning share one failure path. On failure
// the exception is set, an empty PyRef is returned and the runtime passed in is released.
PyRef new_transaction_object(GuardedRuntime runtime,
                             std::expected<std::unique_ptr<connection::VantorTransaction>, ErrorValue> begun,
                             std::vector<verided::vantor::model::ModelDefinition> models) {
  if (!begun) {
    begun.error().raise();
    return PyRef();
  }
  // The state is held by shared_ptr because the awaitable forms need the same mutex and slot, and
  // may outlive the Python object.
  auto state = std::make_shared<TransactionState>();
  state->tx = std::move(*begun);
  // The order is runtime, state, models, the same as in DeferredFinish. Members are destroyed in
  // reverse, so the object lets go of the state, and of a transaction still in it, before it lets
  // go of the runtime.
  PyVantorTransaction object{std::move(runtime), std::move(state), std::move(models)};
  return PyRef::steal(ToPython<PyVantorTransaction>::convert(std::move(object)));
}

}  // namespace verided::py::vantor

namespace verided::py {

// Registers the methods in pairs: the <false> instance of each record operation is the direct
// call, and the <true> instance is its awaitable twin. Both need the same parameter list, since
// they come from one template.
ClassDef<vantor::PyVantorTransaction> PyClass<vantor::PyVantorTransaction>::define() {
  using namespace vantor;
  // Shared by the entries whose lists are written inline; the list, count and compare-and-set
  // helpers spell out the same optional tenant themselves. A changed default has to be changed in
  // all of these places.
  const auto tenant = kwarg("tenant_id", none);
  return ClassDef<PyVantorTransaction>("VantorTransaction", kTransactionDoc)
      .repr<&tx_repr>()
      .method<&tx_execute_raw>("execute_raw", kTxExecuteRawDoc, {"sql", arg("params", none)})
      .method<&tx_commit>("commit", "Commit the transaction.")
      .method<&tx_rollback>("rollback", "Roll back the transaction.")
      .method<&tx_commit_async>("commit_async", "Async version of :meth:`commit`. Returns an awaitable.")
      .method<&tx_rollback_async>("rollback_async", "Async version of :meth:`rollback`. Returns an awaitable.")
      .enterable()
      .method<&tx_exit>("__exit__", "Context manager exit: commits on success, rolls back on exception.",
                        {arg("exc_type", none), arg("_exc_val", none), arg("_exc_tb", none)})
      .async_enterable(kTxAenterDoc)
      .method<&tx_aexit>("__aexit__", kTxAexitDoc, {arg("exc_type", none), arg("_exc_val", none), arg("_exc_tb", none)})
      .method<&tx_create<false>>("create", kTxCreateDoc, {"model_name", "data", tenant})
      .method<&tx_upsert<false>>("upsert", kTxUpsertDoc, {"model_name", "data", tenant})
      .method<&tx_read_one<false>>("read_one", kTxReadOneDoc, {"model_name", "id", tenant, kwarg("for_update", false)})
      .method<&tx_list<false>>("list", kTxListDoc, list_params())
      .method<&tx_count<false>>("count", kTxCountDoc, count_params())
      .method<&tx_update<false>>("update", kTxUpdateDoc, {"model_name", "id", "data", tenant})
      .method<&tx_delete<false>>("delete", kTxDeleteDoc, {"model_name", "id", tenant})
      .method<&tx_compare_and_set<false>>("compare_and_set", kTxCompareAndSetDoc, cas_params())
      .method<&tx_create<true>>("create_async", "Async version of :meth:`create`. Returns an awaitable.",
                                {"model_name", "data", tenant})
      .method<&tx_upsert<true>>("upsert_async", "Async version of :meth:`upsert`. Returns an awaitable.",
                                {"model_name", "data", tenant})
      .method<&tx_read_one<true>>("read_one_async", "Async version of :meth:`read_one`. Returns an awaitable.",
                                  {"model_name", "id", tenant, kwarg("for_update", false)})
      .method<&tx_list<true>>("list_async", "Async version of :meth:`list`. Returns an awaitable.", list_params())
      .method<&tx_count<true>>("count_async", "Async version of :meth:`count`. Returns an awaitable.",
                               count_params())
      .method<&tx_update<true>>("update_async", "Async version of :meth:`update`. Returns an awaitable.",
                                {"model_name", "id", "data", tenant})
      .method<&tx_delete<true>>("delete_async", "Async version of :meth:`delete`. Returns an awaitable.",
                                {"model_name", "id", tenant})
      .method<&tx_compare_and_set<true>>("compare_and_set_async",
                                         "Async version of :meth:`compare_and_set`. Returns an awaitable.",
                                         cas_params())
      .getter<&tx_is_finished>("is_finished", "Whether the transaction has been committed or rolled back.")
      .getter<&tx_tenant_id>("tenant_id", "The tenant ID (if this is a tenant-scoped transaction).")
      .getter<&tx_is_open>("is_open", "Whether the transaction has not been committed or rolled back yet.");
}

}  // namespace verided::py

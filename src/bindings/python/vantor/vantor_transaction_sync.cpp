// VantorTransactionSync: raw SQL, commit, rollback and the context-manager protocol over
// the framework's blocking transaction, each through `on_slot`, the one step that waits
// for the slot with the interpreter lock released.
#include "bindings/python/vantor/vantor_transaction_sync.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/vantor_transaction.hpp"

namespace verided::py::vantor {

namespace {

using verided::vantor::VantorError;
using verided::vantor::sync_runtime::Records;
using verided::vantor::sync_runtime::VantorTransactionSync;

constexpr const char kSyncTransactionDoc[] =
    "Synchronous database transaction with context manager support.\n"
    "\n"
    "Made by ``VantorExpressSync.transaction``; it has already begun. In a ``with``\n"
    "block it commits on success and rolls back on exception (the exception\n"
    "propagates):\n"
    "\n"
    "```python\n"
    "db = VantorExpressSync(\"sqlite:app.db?mode=rwc\")\n"
    "with db.transaction() as tx:\n"
    "    tx.execute_raw(\"UPDATE accounts SET balance = balance - ? WHERE id = ?\", [10, 1])\n"
    "    tx.execute_raw(\"UPDATE accounts SET balance = balance + ? WHERE id = ?\", [10, 2])\n"
    "```";

constexpr const char kExecuteRawDoc[] =
    "Execute raw SQL within this transaction.\n"
    "\n"
    "With ``params`` the SQL holds positional ``?`` placeholders bound from the list.\n"
    "\n"
    "Returns:\n"
    "    Without ``params``: the number of rows affected (int). With ``params``: a list\n"
    "    of column-name to value dicts, one per result row; empty for DML without\n"
    "    RETURNING.";

// Runs `work(slot)` holding the slot lock, with the interpreter lock released for the wait
// and the work; the slot lock is let go before the interpreter lock is taken back.
template <class Work>
auto on_slot(const PyVantorTransactionSync& self, Work work) {
  GilRelease unlocked;
  std::lock_guard lock(self.slot->mu);
  return work(self.slot->tx);
}

// The transaction out of the slot, before any ending is attempted: the object is finished
// whatever the database answers.
std::optional<VantorTransactionSync> take_out(std::optional<VantorTransactionSync>& slot) {
  return std::exchange(slot, std::nullopt);
}

// Takes the transaction out of the slot and ends it with `end`, the calling context's
// clearance in the thread's slot; none when the object was already finished.
template <class End>
std::optional<Result<void, VantorError>> take_and_end(const PyVantorTransactionSync& self, End end) {
  ContextClearanceScope clearance;
  return on_slot(self, [&](std::optional<VantorTransactionSync>& slot) -> std::optional<Result<void, VantorError>> {
    auto tx = take_out(slot);
    if (!tx) return std::nullopt;
    return end(*tx);
  });
}

// What a statement on the open transaction gives: its result, the finished refusal, or
// the statement's error.
template <class T>
using Statement = std::variant<std::monostate, T, VantorError>;

template <class T>
std::expected<T, ErrorValue> statement_result(Statement<T> done) {
  if (std::holds_alternative<std::monostate>(done))
    return std::unexpected(runtime_error(std::string(kTransactionFinished)));
  if (auto* failed = std::get_if<VantorError>(&done))
    return std::unexpected(engine_failure("transaction execute failed", *failed));
  return std::move(std::get<T>(done));
}

template <class T>
Statement<T> as_statement(Result<T, VantorError> done) {
  if (!done) return std::move(done.error());
  return std::move(*done);
}

PyRef sync_execute_raw(const PyVantorTransactionSync& self, std::string sql, std::optional<ListRef> params) {
  ContextClearanceScope clearance;
  if (!params) {
    auto affected = on_slot(self, [&](std::optional<VantorTransactionSync>& tx) -> Statement<std::uint64_t> {
      if (!tx) return {};
      return as_statement(tx->execute_raw(std::move(sql)));
    });
    return to_py(statement_result(std::move(affected)));
  }
  auto values = bind_values(params);
  if (!values) return raised(std::move(values.error()));
  auto rows = on_slot(self, [&](std::optional<VantorTransactionSync>& tx) -> Statement<Records> {
    if (!tx) return {};
    return as_statement(tx->execute_raw_params(std::move(sql), std::move(*values)));
  });
  return to_py(statement_result(std::move(rows)));
}

// Commit or rollback by hand; the object is finished afterwards whatever the outcome.
std::expected<void, ErrorValue> end_transaction(const PyVantorTransactionSync& self, bool commit) {
  auto ended = take_and_end(self, [&](VantorTransactionSync& tx) { return commit ? tx.commit() : tx.rollback(); });
  if (!ended) return std::unexpected(runtime_error(std::string(kTransactionFinished)));
  if (!*ended)
    return std::unexpected(
        engine_failure(commit ? "transaction commit failed" : "transaction rollback failed", ended->error()));
  return {};
}

std::expected<void, ErrorValue> sync_commit(const PyVantorTransactionSync& self) { return end_transaction(self, true); }
std::expected<void, ErrorValue> sync_rollback(const PyVantorTransactionSync& self) {
  return end_transaction(self, false);
}

// The end of a `with` block: a commit after a clean body (its failure raised), a rollback
// after a raising one (a failure is logged by the framework, never raised). Never
// suppresses the body's exception; a finished object does nothing.
std::expected<bool, ErrorValue> sync_exit(const PyVantorTransactionSync& self, PyRef exc_type, PyRef, PyRef) {
  const bool body_raised = exc_type.get() != Py_None;
  auto ended = take_and_end(self, [&](VantorTransactionSync& tx) { return tx.end_scope(body_raised); });
  if (ended && !*ended) return std::unexpected(engine_failure("transaction commit failed", ended->error()));
  return false;
}

bool sync_is_finished(const PyVantorTransactionSync& self) {
  auto lock = lock_releasing_gil(self.slot->mu);
  return !self.slot->tx;
}

std::string sync_repr(const PyVantorTransactionSync& self) {
  return sync_is_finished(self) ? "VantorTransactionSync(finished=True)" : "VantorTransactionSync(finished=False)";
}

}  // namespace

SyncTransactionSlot::~SyncTransactionSlot() {
  if (!tx) return;
  // The release rolls back and waits for the database: not while holding the interpreter.
  if (gil_held()) {
    GilRelease unlocked;
    tx.reset();
  }
}

PyRef new_sync_transaction_object(VantorTransactionSync begun) {
  auto slot = std::make_unique<SyncTransactionSlot>();
  slot->tx.emplace(std::move(begun));
  return PyRef::steal(ToPython<PyVantorTransactionSync>::convert(PyVantorTransactionSync{std::move(slot)}));
}

}  // namespace verided::py::vantor

namespace verided::py {

ClassDef<vantor::PyVantorTransactionSync> PyClass<vantor::PyVantorTransactionSync>::define() {
  using namespace vantor;
  return ClassDef<PyVantorTransactionSync>("VantorTransactionSync", kSyncTransactionDoc)
      .not_instantiable()
      .repr<&sync_repr>()
      .method<&sync_execute_raw>("execute_raw", kExecuteRawDoc, {"sql", arg("params", none)})
      .method<&sync_commit>("commit", "Commit the transaction.")
      .method<&sync_rollback>("rollback", "Roll back the transaction.")
      .enterable()
      .method<&sync_exit>("__exit__", "Context manager exit: commits on success, rolls back on exception.",
                          {arg("exc_type", none), arg("_exc_val", none), arg("_exc_tb", none)})
      .getter<&sync_is_finished>("is_finished",
                                 "Whether the local transaction handle was consumed, not its database outcome.");
}

}  // namespace verided::py

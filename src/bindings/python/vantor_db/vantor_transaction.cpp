// VantorTransaction: commit, rollback, raw SQL on the transaction's connection and the
// context-manager protocol.
#include "bindings/python/vantor_db/vantor_transaction.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor_db/engine_call.hpp"

namespace verided::py::vantor_db {

namespace connection = vantor::connection;

namespace {

constexpr const char kTransactionDoc[] =
    "A database transaction on one pinned connection of the engine's pool.\n"
    "\n"
    "Made by ``Vantor.transaction`` and ``Vantor.transaction_with_tenant``; it has already\n"
    "begun. Used in a ``with`` block it commits on a clean exit and rolls back when the\n"
    "block raises (the exception propagates). Dropped while open, it is rolled back.";

// Shared end of `tx_commit`, `tx_rollback` and `tx_exit`. It does not ask whether the transaction
// is still open; `tx_exit` does so beforehand, while a direct second commit goes to the engine,
// which decides the outcome.
std::expected<void, ErrorValue> tx_finish(const PyVantorTransaction& self, bool commit) {
  // Held until the engine call has returned, so no other method touches the transaction meanwhile.
  // The interpreter lock is let go while waiting: otherwise this thread could hold it and wait for
  // `mu` while the owner of `mu` waits for the interpreter lock, and neither would move.
  auto lock = lock_releasing_gil(self.state->mu);
  connection::VantorTransaction& tx = *self.state->tx;
  return commit ? call_engine(self.runtime, tx.commit(), "commit", Label::Operation)
                : call_engine(self.runtime, tx.rollback(), "rollback", Label::Operation);
}

std::expected<void, ErrorValue> tx_commit(const PyVantorTransaction& self) { return tx_finish(self, true); }
std::expected<void, ErrorValue> tx_rollback(const PyVantorTransaction& self) { return tx_finish(self, false); }

// Commits after a clean block and rolls back after a raising one; a transaction the block
// already finished is left as it is. Never suppresses the block's exception.
std::expected<bool, ErrorValue> tx_exit(const PyVantorTransaction& self, PyRef exc_type, PyRef, PyRef) {
  {
    // The inner block releases `mu` before `tx_finish` locks it again. A `std::mutex` is not
    // recursive, so keeping it held across that call would lock up the thread.
    auto lock = lock_releasing_gil(self.state->mu);
    if (!self.state->tx->is_open()) return false;
  }
  // Python passes None as the exception type when the block ended normally, so the comparison
  // gives commit = true; an exception class gives false and leads to a rollback. A failing commit
  // or rollback is raised from the `with` statement itself.
  if (auto done = tx_finish(self, exc_type.get() == Py_None); !done) return std::unexpected(std::move(done.error()));
  return false;
}

std::expected<connection::Records, ErrorValue> tx_execute_raw(const PyVantorTransaction& self, std::string sql,
                                                           std::optional<ListRef> params) {
  // The parameters are converted before the lock is taken, so a value that cannot be bound fails
  // at once without waiting for an operation running on another thread.
  auto values = bind_values(params);
  if (!values) return std::unexpected(std::move(values.error()));
  auto lock = lock_releasing_gil(self.state->mu);
  return call_engine(self.runtime, self.state->tx->query(std::move(sql), std::move(*values)), "SQL execution failed");
}

std::optional<std::string> tx_tenant_id(const PyVantorTransaction& self) {
  auto lock = lock_releasing_gil(self.state->mu);
  return self.state->tx->tenant_id();
}

bool tx_is_open(const PyVantorTransaction& self) {
  auto lock = lock_releasing_gil(self.state->mu);
  return self.state->tx->is_open();
}

}  // namespace

// Follows the C API convention on failure: the error is set as the current Python exception and a
// null reference is returned, so the caller has to pass the null on.
PyRef new_transaction_object(const GuardedRuntime& runtime,
                             std::expected<std::unique_ptr<connection::VantorTransaction>, ErrorValue> begun,
                             std::vector<vantor::model::ModelDefinition> models) {
  if (!begun) {
    begun.error().raise();
    return PyRef();
  }
  // The state lives on the heap because a mutex can be neither moved nor copied, while the
  // `PyVantorTransaction` around it is moved into the Python object below.
  auto state = std::make_shared<TransactionState>();
  state->tx = std::move(*begun);
  PyVantorTransaction object{runtime.share(), std::move(state), std::move(models)};
  return PyRef::steal(ToPython<PyVantorTransaction>::convert(std::move(object)));
}

}  // namespace verided::py::vantor_db

namespace verided::py {

ClassDef<vantor_db::PyVantorTransaction> PyClass<vantor_db::PyVantorTransaction>::define() {
  using namespace vantor_db;
  return ClassDef<PyVantorTransaction>("VantorTransaction", kTransactionDoc)
      .method<&tx_commit>("commit", "Commit the transaction.")
      .method<&tx_rollback>("rollback", "Roll back the transaction.")
      .method<&tx_execute_raw>("execute_raw",
                            "Execute raw SQL on the transaction's connection; ``?`` placeholders are bound\n"
                            "positionally from ``params``. Returns the result rows as dicts.",
                            {"sql", arg("params", none)})
      .getter<&tx_tenant_id>("tenant_id", "The tenant the transaction is bound to, or None.")
      .getter<&tx_is_open>("is_open", "Whether the transaction has not been committed or rolled back yet.")
      .enterable()
      .method<&tx_exit>("__exit__", "Commits on a clean exit, rolls back when the block raised.",
                                 {arg("exc_type", none), arg("_exc_val", none), arg("_exc_tb", none)});
}

}  // namespace verided::py

// `VantorTransaction`, the Python face of an engine transaction: the begun framework
// transaction (its pinned connection and tenant binding) behind a lock, the engine's models
// as they were when it began, and a share of the engine's runtime on which it runs. So
// far it commits, rolls back, runs raw SQL on its connection and serves as a context
// manager; `Vantor.transaction` and `Vantor.transaction_with_tenant` make one.
//
// Thread safety: every method takes a shared borrow; the lock serialises the operations
// and is never waited for while the interpreter lock is held (engine_call.hpp).
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "vantor/connection/transaction.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::py::vantor_db {

struct TransactionState {
  std::mutex mu;
  std::unique_ptr<vantor::connection::VantorTransaction> tx;
};

struct PyVantorTransaction {
  GuardedRuntime runtime;
  std::shared_ptr<TransactionState> state;
  std::vector<vantor::model::ModelDefinition> models;
};

// A new `VantorTransaction` for a transaction just begun on `runtime`, with the engine's
// models as they are now; a failed begin is raised and gives null.
PyRef new_transaction_object(const GuardedRuntime& runtime,
                             std::expected<std::unique_ptr<vantor::connection::VantorTransaction>, ErrorValue> begun,
                             std::vector<vantor::model::ModelDefinition> models);

}  // namespace verided::py::vantor_db

VERIDED_PY_CLASS(verided::py::vantor_db::PyVantorTransaction);

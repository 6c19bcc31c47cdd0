// `VantorTransaction`, the Python face of an engine transaction: the begun framework
// transaction (its pinned connection and tenant binding) behind a lock, the engine's models
// as they were when it began, and the runtime it runs on: one of its own without workers,
// driven by the threads that call it (the engine's when none could be made). So
// commits, rolls back, runs raw SQL and the model operations on its connection and serves as
// a context manager; `Vantor.transaction` and `Vantor.transaction_with_tenant` make one.
//
// Thread safety: every method takes a shared borrow; the lock serialises the operations
// and is never waited for while the interpreter lock is held (engine_call.hpp).
#pragma once

#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/vantor/filter_condition.hpp"
#include "vantor/connection/transaction.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::py::vantor {

struct TransactionState {
  std::mutex mu;
  std::unique_ptr<verided::vantor::connection::VantorTransaction> tx;
};

struct PyVantorTransaction {
  GuardedRuntime runtime;
  std::shared_ptr<TransactionState> state;
  std::vector<verided::vantor::model::ModelDefinition> models;
};

// The runtime a transaction runs on, its begin included. Its statements go one at a time
// over one pinned connection, each awaited by the thread that called: that thread runs them
// itself on a runtime of the transaction's own that has no workers, instead of handing every
// statement to the engine's workers and sleeping until one of them wakes it. Without a
// runtime of its own (the system refused one) the transaction runs on the engine's.
GuardedRuntime transaction_runtime(const GuardedRuntime& engine_runtime);

// A new `VantorTransaction` for a transaction just begun on `runtime` (from
// `transaction_runtime`), with the engine's models as they are now; a failed begin is raised
// and gives null.
PyRef new_transaction_object(GuardedRuntime runtime,
                             std::expected<std::unique_ptr<verided::vantor::connection::VantorTransaction>, ErrorValue> begun,
                             std::vector<verided::vantor::model::ModelDefinition> models);

// What every operation on a committed or rolled-back transaction raises (RuntimeError).
inline constexpr std::string_view kTransactionFinished = "transaction already committed or rolled back";

// ---- model operations (vantor_transaction_records.cpp): `Awaited` false is the blocking
// method, true its `_async` twin (the same conversions at the call, then the awaitable of
// `asyncio.to_thread`; null with the error pending on failure).
using TenantArg = std::optional<std::string>;
template <bool Awaited>
PyRef tx_create(const PyVantorTransaction& self, std::string model_name, DictArg data, TenantArg tenant_id);
template <bool Awaited>
PyRef tx_upsert(const PyVantorTransaction& self, std::string model_name, DictArg data, TenantArg tenant_id);
template <bool Awaited>
PyRef tx_read_one(const PyVantorTransaction& self, std::string model_name, PyRef id, TenantArg tenant_id,
                  BoolArg for_update);
template <bool Awaited>
PyRef tx_list(const PyVantorTransaction& self, std::string model_name,
              std::optional<std::vector<PyFilterCondition>> filters, std::optional<std::string> order_by,
              std::optional<std::string> order_dir, std::optional<CountArg<std::int64_t>> limit,
              std::optional<CountArg<std::int64_t>> offset, BoolArg include_deleted, TenantArg tenant_id, BoolArg for_update);
template <bool Awaited>
PyRef tx_count(const PyVantorTransaction& self, std::string model_name,
               std::optional<std::vector<PyFilterCondition>> filters, BoolArg include_deleted, TenantArg tenant_id);
template <bool Awaited>
PyRef tx_update(const PyVantorTransaction& self, std::string model_name, PyRef id, DictArg data,
                TenantArg tenant_id);
template <bool Awaited>
PyRef tx_delete(const PyVantorTransaction& self, std::string model_name, PyRef id, TenantArg tenant_id);
template <bool Awaited>
PyRef tx_compare_and_set(const PyVantorTransaction& self, std::string model_name, PyRef id, DictArg data,
                         std::string revision_column, std::int64_t expected_revision, TenantArg tenant_id);

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyVantorTransaction);

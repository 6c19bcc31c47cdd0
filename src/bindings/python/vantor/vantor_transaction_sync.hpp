// `VantorTransactionSync`, the Python face of the framework's blocking transaction: an
// open transaction on a connection of its own, with a share of the owning runtime of the
// `VantorExpressSync` that began it. It runs raw SQL, commits, rolls back and serves as a
// `with` block (commit on a clean exit, rollback when the body raised). Only
// `VantorExpressSync.transaction` makes one; the class has no constructor.
//
// The slot holds the transaction until `commit`, `rollback` or `__exit__` takes it out,
// before any database work, so a failed ending still finishes the object. Released while
// open, the transaction is rolled back (a failure is logged), with the interpreter lock
// released for the wait.
//
// Thread safety: every method takes a shared borrow; the slot lock serialises them and is
// never waited for while the interpreter lock is held.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "vantor/sync_runtime/express_sync.hpp"

namespace verided::py::vantor {

struct SyncTransactionSlot {
  SyncTransactionSlot() = default;
  SyncTransactionSlot(const SyncTransactionSlot&) = delete;
  SyncTransactionSlot& operator=(const SyncTransactionSlot&) = delete;
  ~SyncTransactionSlot();

  std::mutex mu;
  std::optional<verided::vantor::sync_runtime::VantorTransactionSync> tx;
};

struct PyVantorTransactionSync {
  std::unique_ptr<SyncTransactionSlot> slot;
};

// A new `VantorTransactionSync` owning a transaction just begun; null with the error
// pending when the object cannot be made (the transaction is then rolled back).
PyRef new_sync_transaction_object(verided::vantor::sync_runtime::VantorTransactionSync begun);

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyVantorTransactionSync);

// `VantorExpressSync`, the Python class of the framework's blocking express API: the
// express record operations, aggregates, raw SQL, registration, table creation and
// transactions for synchronous code. The object owns the framework's
// `sync_runtime::VantorExpressSync`, whose private caller-driven runtime runs every
// operation (offloaded to one scoped thread when the caller is inside a runtime); this
// class adds no runtime of its own, only the express lock that lets one operation at a
// time reach the object.
//
// Arguments are converted with the helpers of `VantorExpress` (vantor_express.hpp); every
// method then runs through `run_sync`, which differs from `VantorExpress`'s `run_express`
// only in how it waits.
//
// Thread safety: every method takes a shared borrow; the express lock is taken only with
// the interpreter lock released.
#pragma once

#include <memory>
#include <mutex>

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/sync_runtime/express_sync.hpp"

namespace verided::py::vantor {

struct ExpressSyncCell {
  explicit ExpressSyncCell(verided::vantor::sync_runtime::VantorExpressSync x) : express(std::move(x)) {}
  std::mutex mu;  // the express lock
  verided::vantor::sync_runtime::VantorExpressSync express;
};

// Releasing the cell closes the express and shuts its private runtime down, waiting for
// the runtime's workers: done with the interpreter lock released when it is held.
struct ExpressSyncCellRelease {
  void operator()(ExpressSyncCell* cell) const;
};

struct PyVantorExpressSync {
  std::unique_ptr<ExpressSyncCell, ExpressSyncCellRelease> cell;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyVantorExpressSync);

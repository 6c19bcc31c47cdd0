// The values behind the Python classes `BudgetTracker` and `BudgetSnapshot`. A tracker
// object holds one shared handle to the native lock-free ledger and never changes; its
// threshold callback runs on whichever thread's change crossed the threshold, taking the
// interpreter lock for the call only.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/budget_tracker.hpp"

namespace verided::py::pellix {

struct PyBudgetTracker {
  std::shared_ptr<::verided::pellix::llm::BudgetTracker> tracker;
};

struct PyBudgetSnapshot {
  ::verided::pellix::llm::BudgetSnapshot snapshot;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyBudgetTracker);
VERIDED_PY_CLASS(verided::py::pellix::PyBudgetSnapshot);

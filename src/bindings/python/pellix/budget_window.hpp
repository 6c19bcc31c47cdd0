// The values behind the Python classes `BudgetWindow`, `BudgetClock` and `WindowSnapshot`.
// A window and a clock are shared handles to the native objects: every window built with a
// clock sees it move. A snapshot is a plain copy.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/budget_window.hpp"

namespace verided::py::pellix {

struct PyBudgetWindow {
  std::shared_ptr<::verided::pellix::llm::BudgetWindow> window;
};

struct PyBudgetClock {
  std::shared_ptr<::verided::pellix::llm::BudgetClock> clock;
};

struct PyWindowSnapshot {
  ::verided::pellix::llm::WindowSnapshot snapshot;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyBudgetWindow);
VERIDED_PY_CLASS(verided::py::pellix::PyBudgetClock);
VERIDED_PY_CLASS(verided::py::pellix::PyWindowSnapshot);

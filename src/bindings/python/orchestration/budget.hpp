// The Python classes of budgets: the shared `OrchGovernanceBudgetTracker` with its
// `OrchBudgetSnapshot`, `OrchDimensionSnapshot` and `OrchBudgetEvent` records; the budget
// grading values `OrchBudgetWarningConfig`, `OrchBudgetWarningZone`, `OrchBudgetWarning` and
// `OrchBudgetEvaluator`; `OrchBudgetEventType`, `OrchBudgetPolicy`; and the envelope
// division `OrchEnvelopeAllocator` with `OrchChildAllocation`.
//
// Money crosses as dollars (floats); the tracker books whole microdollars.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock; the
// tracker locks on its own (atomic totals, a locked event log).
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/governance/budget_warnings.hpp"
#include "pellix/agents/governance/governance_budget_tracker.hpp"

namespace verided::py::orchestration {

struct PyOrchGovernanceBudgetTracker {
  std::shared_ptr<::verided::pellix::agents::GovernanceBudgetTracker> tracker;
};

struct PyOrchBudgetSnapshot {
  ::verided::pellix::agents::GovernanceBudgetSnapshot snapshot;
};

struct PyOrchDimensionSnapshot {
  ::verided::pellix::agents::DimensionSnapshot dimension;
};

struct PyOrchBudgetEvent {
  ::verided::pellix::agents::BudgetEvent event;
};

struct PyOrchBudgetEventType {
  ::verided::pellix::agents::BudgetEventType type;
};

struct PyOrchBudgetWarningConfig {
  ::verided::pellix::agents::BudgetWarningConfig config;
};

struct PyOrchBudgetWarningZone {
  ::verided::pellix::agents::BudgetWarningZone zone;
};

struct PyOrchBudgetWarning {
  ::verided::pellix::agents::BudgetWarning warning;
};

struct PyOrchBudgetEvaluator {};

struct PyOrchBudgetPolicy {
  ::verided::pellix::agents::BudgetPolicy policy;
};

struct PyOrchChildAllocation {
  ::verided::pellix::agents::ChildAllocation allocation;
};

struct PyOrchEnvelopeAllocator {};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchGovernanceBudgetTracker);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBudgetSnapshot);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDimensionSnapshot);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBudgetEvent);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBudgetEventType);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBudgetWarningConfig);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBudgetWarningZone);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBudgetWarning);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBudgetEvaluator);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBudgetPolicy);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchChildAllocation);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchEnvelopeAllocator);

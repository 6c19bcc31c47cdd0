// The values behind the Python classes `UnifiedBudgetTracker`, `UnifiedCostRecord` and
// `UnifiedBudgetSnapshot`: one shared handle to the native unified tracker (a cost tracker
// configured as `CostTracker` is, and a microdollar envelope), and two plain values.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <cstdint>
#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/cost_tracker.hpp"

namespace verided::py::pellix {

struct PyUnifiedBudgetTracker {
  std::shared_ptr<::verided::pellix::llm::UnifiedBudgetTracker> tracker;
};

struct PyUnifiedCostRecord {
  ::verided::pellix::llm::UnifiedCostRecord record;
};

struct PyUnifiedBudgetSnapshot {
  std::uint64_t total_cost_microdollars = 0;
  std::uint64_t total_prompt_tokens = 0;
  std::uint64_t total_completion_tokens = 0;
  std::uint64_t request_count = 0;
  std::uint64_t budget_allocated = 0;
  std::uint64_t budget_reserved = 0;
  std::uint64_t budget_committed = 0;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyUnifiedBudgetTracker);
VERIDED_PY_CLASS(verided::py::pellix::PyUnifiedCostRecord);
VERIDED_PY_CLASS(verided::py::pellix::PyUnifiedBudgetSnapshot);

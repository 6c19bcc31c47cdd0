// The values behind the Python classes `ModelPricing`, `CostConfig`, `CostConfigBuilt`,
// `CostRecord` and `CostSnapshot`: checked token prices, the mutable builder of a cost
// configuration (its model prices in call order, repeated names kept), the frozen
// configuration it builds, one priced request and a cost tracker's totals.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/cost_tracker.hpp"

namespace verided::py::pellix {

struct PyModelPricing {
  ::verided::pellix::llm::ModelPricing pricing;
};
struct PyCostConfig {
  std::optional<double> budget_limit;
  std::optional<::verided::pellix::llm::ModelPricing> default_pricing;
  std::vector<std::pair<std::string, ::verided::pellix::llm::ModelPricing>> models;
};
struct PyCostConfigBuilt {
  ::verided::pellix::llm::CostConfig config;
};
struct PyCostRecord {
  ::verided::pellix::llm::CostRecord record;
};
struct PyCostSnapshot {
  std::uint64_t total_cost_microdollars = 0;
  std::uint64_t total_prompt_tokens = 0;
  std::uint64_t total_completion_tokens = 0;
  std::uint64_t request_count = 0;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyModelPricing);
VERIDED_PY_CLASS(verided::py::pellix::PyCostConfig);
VERIDED_PY_CLASS(verided::py::pellix::PyCostConfigBuilt);
VERIDED_PY_CLASS(verided::py::pellix::PyCostRecord);
VERIDED_PY_CLASS(verided::py::pellix::PyCostSnapshot);

// `VrixRotationConfig` (the transition window of a key rotation, 1 to 72 hours) and
// `VrixGovernedTaodConfig` (the settings of the governed think-act-observe-decide runner).
// Immutable values without trust logic of their own.
//
// Thread safety: requires the interpreter lock; the values never change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::py::vrix {

struct PyRotationConfig {
  std::uint64_t transition_hours = 24;
};

// The runner's whole configuration; only the first three members are reachable from Python,
// the rest keep the values every runner starts from.
struct PyGovernedTaodConfig {
  bool block_on_held = true;
  bool reasoning_required = false;
  std::uint64_t max_verification_log = 10000;
  ::verided::vrix::ResourceLimits limits{50, 20, 100000, 300};
  double warn_ratio = 0.8;
  double critical_ratio = 0.95;
  std::map<std::string, std::string> tool_overrides;
  std::optional<std::string> agent_label;
  std::optional<std::uint64_t> deadline_secs;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyRotationConfig);
VERIDED_PY_CLASS(verided::py::vrix::PyGovernedTaodConfig);

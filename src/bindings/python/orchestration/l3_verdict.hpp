// The Python classes of unified enforcement verdicts: `OrchL3VerdictSource` (which layer
// decided), `OrchL3LayerResult` (one layer's zone and detail) and `OrchL3Verdict` (the zone
// over all layers, the deciding layer, each layer's result and the hold raised, if any).
// Python builds only the source; the two results are registered for the verdicts the
// enforcement layers hand over.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "core/uuid.hpp"
#include "pellix/l3/gradient.hpp"

namespace verided::py::orchestration {

// The enforcement layer a verdict came from; AllPassed when none objected.
enum class L3VerdictSource : std::uint8_t { Vrix, Envelope, Enforcer, AllPassed };

struct L3LayerResult {
  L3VerdictSource source = L3VerdictSource::AllPassed;
  ::verided::pellix::l3::GradientZone zone = ::verided::pellix::l3::GradientZone::AutoApproved;
  std::optional<std::string> detail;
};

struct L3Verdict {
  ::verided::pellix::l3::GradientZone zone = ::verided::pellix::l3::GradientZone::AutoApproved;
  L3VerdictSource source = L3VerdictSource::AllPassed;
  std::vector<L3LayerResult> per_layer_results;
  std::optional<core::Uuid> hold_id;
};

struct PyOrchL3VerdictSource {
  L3VerdictSource source = L3VerdictSource::AllPassed;
};

struct PyOrchL3LayerResult {
  L3LayerResult result;
};

struct PyOrchL3Verdict {
  L3Verdict verdict;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchL3VerdictSource);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchL3LayerResult);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchL3Verdict);

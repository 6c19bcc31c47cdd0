// The values behind the envelope budget classes: `EnvelopeTracker` (a shared handle to one
// native tracker, whose own lock guards its state), and the records it takes and returns,
// `CostEntry`, `EnvelopeVerdict`, `DimensionUsage`, `BudgetRemaining`, `ReclaimResult`,
// plus the split request `AllocationRequest`. Every record object owns its copy.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/l3/envelope_split.hpp"
#include "pellix/l3/envelope_tracker.hpp"

namespace verided::py::plan {

struct PyEnvelopeTracker {
  std::shared_ptr<::verided::pellix::l3::EnvelopeTracker> tracker;
};
struct PyCostEntry {
  ::verided::pellix::l3::CostEntry entry;
};
struct PyEnvelopeVerdict {
  ::verided::pellix::l3::EnvelopeVerdict verdict;
};
struct PyDimensionUsage {
  ::verided::pellix::l3::DimensionUsage usage;
};
struct PyBudgetRemaining {
  ::verided::pellix::l3::BudgetRemaining remaining;
};
struct PyReclaimResult {
  ::verided::pellix::l3::ReclaimResult result;
};
struct PyAllocationRequest {
  ::verided::pellix::l3::AllocationRequest request;
};

}  // namespace verided::py::plan

VERIDED_PY_CLASS(verided::py::plan::PyEnvelopeTracker);
VERIDED_PY_CLASS(verided::py::plan::PyCostEntry);
VERIDED_PY_CLASS(verided::py::plan::PyEnvelopeVerdict);
VERIDED_PY_CLASS(verided::py::plan::PyDimensionUsage);
VERIDED_PY_CLASS(verided::py::plan::PyBudgetRemaining);
VERIDED_PY_CLASS(verided::py::plan::PyReclaimResult);
VERIDED_PY_CLASS(verided::py::plan::PyAllocationRequest);

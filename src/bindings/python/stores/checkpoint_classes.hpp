// The Python classes CheckpointPolicy (one of the runtime's three checkpoint cadences, a
// plain comparable value) and WorkflowCheckpoint (the Python view of one checkpoint
// record), with the conversions every checkpoint store class uses: a `checkpoint`
// argument arrives as a copy of its record, records leave as new WorkflowCheckpoint
// objects. Both classes are immutable from Python.
#pragma once

#include <cstdint>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/stores/workflow_checkpoint.hpp"

namespace verided::py::stores {

enum class CheckpointPolicyKind : std::uint8_t { Never, PerLevel, PerNode };

struct CheckpointPolicyObject {
  CheckpointPolicyKind kind;
  friend bool operator==(const CheckpointPolicyObject&, const CheckpointPolicyObject&) = default;
};

// One checkpoint record, owned outright by its Python object.
struct CheckpointObject {
  infra::WorkflowCheckpoint record;
};

}  // namespace verided::py::stores

VERIDED_PY_CLASS(verided::py::stores::CheckpointPolicyObject);
VERIDED_PY_CLASS(verided::py::stores::CheckpointObject);

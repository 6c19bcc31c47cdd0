// The bridge side of the governance classes: `ZarnBridge` (one cross-boundary bridge
// between two roles, built by Python for `request_bridge` or copied out of the engine's
// store) and `ZarnBridgeApprovalStatus` (pending, approved, or rejected with a reason).
// A bridge object changes only through its two path-scope setters and is independent of
// every engine; the status is immutable.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/enums.hpp"
#include "governance/records.hpp"

namespace verided::py::zarn {

struct PyBridge {
  governance::ZarnBridge bridge;
};

struct PyBridgeApprovalStatus {
  governance::BridgeApprovalStatus status;
  friend bool operator==(const PyBridgeApprovalStatus&, const PyBridgeApprovalStatus&) = default;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyBridge);
VERIDED_PY_CLASS(verided::py::zarn::PyBridgeApprovalStatus);

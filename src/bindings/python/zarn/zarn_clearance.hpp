// The clearance side of the governance classes: `ZarnVettingStatus` (one vetting state,
// with the moves the engine allows from it) and `ZarnRoleClearance` (a read-only view of
// one role's clearance). Both immutable.
//
// Thread safety: requires the interpreter lock; the values never change.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/enums.hpp"
#include "governance/records.hpp"

namespace verided::py::zarn {

struct PyVettingStatus {
  governance::VettingStatus status = governance::VettingStatus::Pending;
  friend bool operator==(const PyVettingStatus&, const PyVettingStatus&) = default;
};

struct PyRoleClearance {
  governance::RoleClearance clearance;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyVettingStatus);
VERIDED_PY_CLASS(verided::py::zarn::PyRoleClearance);

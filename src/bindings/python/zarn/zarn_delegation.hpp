// `ZarnDelegationRecord`: a transfer of governance authority between two role addresses,
// optionally scoped to some constraint dimensions. Validated at construction, never changed.
//
// Thread safety: requires the interpreter lock; the record never changes.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/delegation_record.hpp"

namespace verided::py::zarn {

struct PyDelegationRecord {
  governance::GovernanceDelegationRecord record;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyDelegationRecord);

// The held-action classes: `ZarnHeldAction` (a copy of one record the engine held for
// review), `ZarnApprovalState` (its review state) and `ZarnMemoryHeldActionStore` (an
// in-memory store of its own, which only reads from Python). Records are snapshots: a later
// approval is seen only by reading the record again.
//
// Thread safety: requires the interpreter lock; the store guards itself.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "governance/stores.hpp"

namespace verided::py::zarn {

struct PyHeldAction {
  governance::HeldAction record;
};

struct PyApprovalState {
  governance::ApprovalState state;
};

struct PyMemoryHeldActionStore {
  std::shared_ptr<governance::MemoryHeldActionStore> store;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyHeldAction);
VERIDED_PY_CLASS(verided::py::zarn::PyApprovalState);
VERIDED_PY_CLASS(verided::py::zarn::PyMemoryHeldActionStore);

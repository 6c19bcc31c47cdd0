// The values behind the Python classes `SuspensionReason` and `SuspensionRecord`: each
// object owns one copy of its native record and never changes it.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/l3/suspension.hpp"

namespace verided::py::plan {

struct PySuspensionReason {
  ::verided::pellix::l3::SuspensionReason reason;
};
struct PySuspensionRecord {
  ::verided::pellix::l3::SuspensionRecord record;
};

}  // namespace verided::py::plan

VERIDED_PY_CLASS(verided::py::plan::PySuspensionReason);
VERIDED_PY_CLASS(verided::py::plan::PySuspensionRecord);

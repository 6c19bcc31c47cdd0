// `ZarnTieredAuditDispatcher`: feeds verdict-shaped audit events into the tiered audit
// (the zone picks how an event flows, the posture where it persists) over an in-memory
// router, and checks one envelope's chain across the stores.
//
// Thread safety: requires the interpreter lock; the dispatcher is thread-safe.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "zarn/audit_router.hpp"

namespace verided::py::zarn {

struct PyTieredAuditDispatcher {
  ::verided::zarn::TieredAuditDispatcher dispatcher;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyTieredAuditDispatcher);

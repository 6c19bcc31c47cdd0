// The ledger and hold-queue classes: `LedgerIntegrity` (the fail-closed verdict of a hash
// chain walk: verified over a count, or not determined when nothing was walked),
// `VrixSubjectType` (whom a constraint envelope applies to), `VrixInMemoryLedger` (the
// in-memory knowledge ledger's walk and export) and `VrixHoldQueue` (the queue of actions
// held for a human, inspected only).
//
// The ledger and the queue are shared handles; their operations run on the trust area's
// shared runtime with the interpreter lock released.
//
// Thread safety: requires the interpreter lock; the native ledger and queue lock their own
// state.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/envelope.hpp"
#include "vrix/human.hpp"
#include "vrix/ledger.hpp"

namespace verided::py::vrix {

struct PyLedgerIntegrity {
  ::verided::vrix::LedgerIntegrity integrity;
};

struct PySubjectType {
  ::verided::vrix::SubjectType type = ::verided::vrix::SubjectType::Agent;
};

struct PyInMemoryLedger {
  std::shared_ptr<::verided::vrix::InMemoryLedger> ledger;
};

struct PyHoldQueue {
  std::shared_ptr<::verided::vrix::human::HoldQueue> queue;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyLedgerIntegrity);
VERIDED_PY_CLASS(verided::py::vrix::PySubjectType);
VERIDED_PY_CLASS(verided::py::vrix::PyInMemoryLedger);
VERIDED_PY_CLASS(verided::py::vrix::PyHoldQueue);

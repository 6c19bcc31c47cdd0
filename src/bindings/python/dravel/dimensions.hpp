// The five dimension classes of the trust project's constraint envelope from Python:
// `OperationalConstraints`, `DataAccessConstraints`, `FinancialConstraints`,
// `TemporalConstraints` and `CommunicationConstraints`. Each is a small mutable record, built
// empty and filled attribute by attribute; each object owns one native dimension value. They
// stand alone: no other operation of the module takes or returns them, and they compare and
// hash by identity.
//
// Thread safety: requires the interpreter lock; nothing here releases it. A setter takes the
// object exclusively, a getter or repr shares it, and a conflict raises at once.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/constraint_envelope.hpp"

namespace verided::py::dravel {

struct PyOperationalConstraints {
  ::verided::dravel::OperationalConstraints value;
};
struct PyDataAccessConstraints {
  ::verided::dravel::DataAccessConstraints value;
};
struct PyFinancialConstraints {
  ::verided::dravel::FinancialConstraints value;
};
struct PyTemporalConstraints {
  ::verided::dravel::TemporalConstraints value;
};
struct PyCommunicationConstraints {
  ::verided::dravel::CommunicationConstraints value;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyOperationalConstraints);
VERIDED_PY_CLASS(verided::py::dravel::PyDataAccessConstraints);
VERIDED_PY_CLASS(verided::py::dravel::PyFinancialConstraints);
VERIDED_PY_CLASS(verided::py::dravel::PyTemporalConstraints);
VERIDED_PY_CLASS(verided::py::dravel::PyCommunicationConstraints);

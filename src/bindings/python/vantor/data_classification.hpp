// The Python classes of the caller clearance's values: `DataClassification`, one of the six
// sensitivity levels, and `ClearanceVerdict`, the three-state answer to which clearance
// decides redaction on a thread. Both are immutable, so any number of threads may share one.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "async/runtime.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "vantor/error.hpp"

namespace verided::py::vantor {

struct PyDataClassification {
  verided::vantor::DataClassification level = verided::vantor::DataClassification::Public;

  friend bool operator==(const PyDataClassification&, const PyDataClassification&) = default;
};

// A level byte (0 to 5) as a `DataClassification`.
PyDataClassification data_classification_of(std::uint8_t level);

// The rank of a non-verified verdict is never read; it is kept at 0.
struct PyClearanceVerdict {
  async::ClearanceVerdict verdict;

  static PyClearanceVerdict of(async::ClearanceVerdict verdict);
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyDataClassification);
VERIDED_PY_CLASS(verided::py::vantor::PyClearanceVerdict);

// `ZarnAddress`: a validated D/T/R role address, parsed from text and walked by its
// structure (parent, ancestors, enclosing units, lowest common ancestor). Immutable; equal
// when the segments are, and unhashable.
//
// Thread safety: requires the interpreter lock; the address never changes.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/addressing.hpp"

namespace verided::py::zarn {

struct PyAddress {
  governance::Address address;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyAddress);

// `VerificationBundle`: a hash-sealed extract of a trust project for a third party, read
// back from its JSON form, checked and rendered as a standalone page. The bundle value never
// changes after the object is made, so the object has no lock; building one takes the
// project's lock for the reading only.
//
// Thread safety: requires the interpreter lock; no method releases it.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/bundle.hpp"

namespace verided::py::dravel {

struct PyVerificationBundle {
  ::verided::dravel::VerificationBundle bundle;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyVerificationBundle);

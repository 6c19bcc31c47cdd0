// The values behind the Python classes `MultiSigBundle`, `MultiSigPolicy` and
// `MultiSigResult`: the trust protocol's bundle of Ed25519 signatures over one payload, its
// M-of-N policy, and one validation's count.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/multisig.hpp"

namespace verided::py::pellix {

struct PyMultiSigBundle {
  ::verided::vrix::MultiSigBundle bundle;
};

struct PyMultiSigPolicy {
  ::verided::vrix::MultiSigPolicy policy;
};

struct PyMultiSigResult {
  ::verided::vrix::MultiSigResult result;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyMultiSigBundle);
VERIDED_PY_CLASS(verided::py::pellix::PyMultiSigPolicy);
VERIDED_PY_CLASS(verided::py::pellix::PyMultiSigResult);

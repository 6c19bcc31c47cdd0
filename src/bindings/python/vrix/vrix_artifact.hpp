// `SignedArtifact`: arbitrary bytes signed with a `VrixKeyPair` under a registered algorithm
// identifier and a caller-chosen key id, stamped with the signing time. Made only by `sign`;
// `verify` refuses an unknown version or algorithm before any cryptographic check.
// Requires the interpreter lock; the record is immutable.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/signed_artifact.hpp"

namespace verided::py::vrix {

struct PySignedArtifact {
  ::verided::vrix::SignedArtifact artifact;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PySignedArtifact);

// The value behind the Python class `AuditAnchor`: one canonical anchor entry, made only by
// parsing its JSON and never changed. Parsing keeps the claimed hash as given (the input is
// untrusted): `verify_hash` recomputes it, and nothing presents an anchor as verified
// before that.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "infra/audit/canonical_anchor.hpp"

namespace verided::py::enterprise_security {

struct PyAuditAnchor {
  infra::CanonicalAnchorEntry entry;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyAuditAnchor);

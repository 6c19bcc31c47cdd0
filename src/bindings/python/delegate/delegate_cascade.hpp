// The tenant-scoped delegation cascade from Python: `DelegateTenantScope` (a tenant key, or
// the explicit global choice), `DelegateTenantScopedCascade` (one cascade bound to one tenant,
// the anchor of the boundary it checks first) and `DelegateCascadeApproval` (the proof that
// one edge was accepted). None of them has readers or writers: a tenant key read from data
// could turn an absent field into the global key, a cascade rebuilt from data would forge
// its anchor, and an approval exists only as the result of an accepted edge.
//
// Requires the interpreter lock; nothing here releases it or changes shared state.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "delegate/runtime/cascade.hpp"

namespace verided::py::delegate {

struct PyDelegateTenantScope {
  ::verided::delegate::runtime::TenantScope scope;
};

struct PyDelegateTenantScopedCascade {
  ::verided::delegate::runtime::TenantScopedCascade cascade;
};

struct PyDelegateCascadeApproval {
  std::optional<std::string> tenant;  // none: validated under the global key
  std::string child_domain;
};

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateTenantScope);
VERIDED_PY_CLASS(verided::py::delegate::PyDelegateTenantScopedCascade);
VERIDED_PY_CLASS(verided::py::delegate::PyDelegateCascadeApproval);

// The values behind the Python classes `TenantStatus` (an enumeration value), `TenantInfo`
// (an immutable tenant record: `with_` steps return changed copies) and `TenantRegistry`
// (the core's shared registry, whose asynchronous operations run on the object's own
// two-worker runtime with the interpreter lock released).
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "enterprise/tenancy/tenancy.hpp"

namespace verided::py::enterprise_security {

struct PyTenantStatus {
  enterprise::tenancy::TenantStatus status = enterprise::tenancy::TenantStatus::Active;
  friend bool operator==(const PyTenantStatus&, const PyTenantStatus&) = default;
};

struct PyTenantInfo {
  enterprise::tenancy::TenantInfo info;
};

struct PyTenantRegistry {
  enterprise::tenancy::TenantRegistry registry;
  GuardedRuntime runtime;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyTenantStatus);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyTenantInfo);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyTenantRegistry);

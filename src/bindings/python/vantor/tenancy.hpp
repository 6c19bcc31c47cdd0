// The Python classes of the database framework's tenancy: `TenantContext` and the tenant
// `QueryInterceptor`. Both hold an immutable tenant context, so every access is a shared
// borrow and any number of threads may use one object.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/tenancy/tenant_context.hpp"

namespace verided::py::vantor {

struct PyTenantContext {
  verided::vantor::tenancy::TenantContext context;
};

// The interceptor keeps its own copy of the context it was made from (column override
// applied); later changes elsewhere never reach it.
struct PyQueryInterceptor {
  verided::vantor::tenancy::TenantContext context;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyTenantContext);
VERIDED_PY_CLASS(verided::py::vantor::PyQueryInterceptor);

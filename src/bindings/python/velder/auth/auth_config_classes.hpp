// The values behind the Python classes that describe how the server authenticates and
// authorises requests: `ApiKeyConfig` (accepted keys as digests, and where a request
// carries its key), `RbacConfig` (roles, their permissions, each route's permission),
// `AuthGuard` (a per-route rule), `EntAuthConfig` (the enterprise stack's JWT shorthand)
// and `CsrfConfig` (the allowed origins of state-changing requests). All are immutable
// after construction; consumers copy the record or rule they are given.
#pragma once

#include "auth/api_key.hpp"
#include "auth/rbac.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "velder/middleware/auth_guard.hpp"
#include "velder/middleware/middleware_config.hpp"

namespace verided::py::velder::auth {

struct PyApiKeyConfig {
  verided::auth::ApiKeyConfig config;
};

struct PyRbacConfig {
  verided::auth::rbac::RbacConfig config;
};

struct PyAuthGuard {
  verided::velder::AuthGuard guard;
};

struct PyEntAuthConfig {
  verided::velder::EntAuthConfig config;
};

struct PyCsrfConfig {
  verided::velder::CsrfConfig config;
};

}  // namespace verided::py::velder::auth

VERIDED_PY_CLASS(verided::py::velder::auth::PyApiKeyConfig);
VERIDED_PY_CLASS(verided::py::velder::auth::PyRbacConfig);
VERIDED_PY_CLASS(verided::py::velder::auth::PyAuthGuard);
VERIDED_PY_CLASS(verided::py::velder::auth::PyEntAuthConfig);
VERIDED_PY_CLASS(verided::py::velder::auth::PyCsrfConfig);

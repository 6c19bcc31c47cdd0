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
#include "velder/auth_guard.hpp"
#include "velder/middleware_config.hpp"

namespace verided::py::velder_server {

struct PyApiKeyConfig {
  auth::ApiKeyConfig config;
};

struct PyRbacConfig {
  auth::rbac::RbacConfig config;
};

struct PyAuthGuard {
  velder::AuthGuard guard;
};

struct PyEntAuthConfig {
  velder::EntAuthConfig config;
};

struct PyCsrfConfig {
  velder::CsrfConfig config;
};

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyApiKeyConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyRbacConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyAuthGuard);
VERIDED_PY_CLASS(verided::py::velder_server::PyEntAuthConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyCsrfConfig);

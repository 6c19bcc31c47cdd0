// The values behind the Python classes that compose the server's middleware stack:
// `MiddlewareConfig` (the protection layers; its builder methods change the object and
// return a copy), the enterprise block `EnterpriseMiddlewareConfig` with its
// `EnterpriseSecurityHeadersConfig`, `AuditMiddlewareConfig` and `ErrorHandlerConfig`
// parts, and the small settings classes `MonitoringConfig`, `RateLimitConfig` and
// `AuthRateLimitConfig`. Each object is the only owner of its record; every consumer and
// every property that hands out a record hands out a copy.
#pragma once

#include "auth/per_user_rate_limit.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "velder/middleware_config.hpp"
#include "velder/velder.hpp"

namespace verided::py::velder_server {

struct PyMiddlewareConfig {
  velder::MiddlewareConfig config;
};

struct PyEnterpriseMiddlewareConfig {
  velder::EnterpriseMiddlewareConfig config;
};

struct PyEnterpriseSecurityHeadersConfig {
  velder::EnterpriseSecurityHeadersConfig config;
};

struct PyAuditMiddlewareConfig {
  velder::AuditMiddlewareConfig config;
};

struct PyErrorHandlerConfig {
  velder::ErrorHandlerConfig config;
};

struct PyMonitoringConfig {
  velder::MonitoringConfig config;
};

struct PyRateLimitConfig {
  velder::RateLimitConfig config;
};

struct PyAuthRateLimitConfig {
  auth::AuthRateLimitConfig config;
};

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyMiddlewareConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyEnterpriseMiddlewareConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyEnterpriseSecurityHeadersConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyAuditMiddlewareConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyErrorHandlerConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyMonitoringConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyRateLimitConfig);
VERIDED_PY_CLASS(verided::py::velder_server::PyAuthRateLimitConfig);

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
#include "velder/application/velder.hpp"
#include "velder/middleware/middleware_config.hpp"

namespace verided::py::velder {

struct PyMiddlewareConfig {
  verided::velder::MiddlewareConfig config;
};

struct PyEnterpriseMiddlewareConfig {
  verided::velder::EnterpriseMiddlewareConfig config;
};

struct PyEnterpriseSecurityHeadersConfig {
  verided::velder::EnterpriseSecurityHeadersConfig config;
};

struct PyAuditMiddlewareConfig {
  verided::velder::AuditMiddlewareConfig config;
};

struct PyErrorHandlerConfig {
  verided::velder::ErrorHandlerConfig config;
};

struct PyMonitoringConfig {
  verided::velder::MonitoringConfig config;
};

struct PyRateLimitConfig {
  verided::velder::RateLimitConfig config;
};

struct PyAuthRateLimitConfig {
  verided::auth::AuthRateLimitConfig config;
};

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyMiddlewareConfig);
VERIDED_PY_CLASS(verided::py::velder::PyEnterpriseMiddlewareConfig);
VERIDED_PY_CLASS(verided::py::velder::PyEnterpriseSecurityHeadersConfig);
VERIDED_PY_CLASS(verided::py::velder::PyAuditMiddlewareConfig);
VERIDED_PY_CLASS(verided::py::velder::PyErrorHandlerConfig);
VERIDED_PY_CLASS(verided::py::velder::PyMonitoringConfig);
VERIDED_PY_CLASS(verided::py::velder::PyRateLimitConfig);
VERIDED_PY_CLASS(verided::py::velder::PyAuthRateLimitConfig);

// The values behind the Python classes `VelderEngineBuilder` (collects a preset, a bind
// address, configurations, observation hooks and lifespan callbacks; `build()` wires them
// into a new `Velder`) and `VelderEngine` (an application beside an enterprise middleware
// configuration and a bind address; it cannot serve).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/velder/velder_binding.hpp"
#include "velder/application/config.hpp"
#include "velder/middleware/middleware_config.hpp"

namespace verided::py::velder {

struct PyVelderEngineBuilder {
  verided::velder::VelderPreset preset = verided::velder::VelderPreset::None;
  std::string bind = "0.0.0.0:3000";
  bool bind_set = false;
  std::optional<verided::velder::VelderConfig> config;
  std::optional<verided::velder::EnterpriseMiddlewareConfig> enterprise;
  std::optional<verided::velder::MiddlewareConfig> middleware;
  PyRef on_request;
  PyRef on_response;
  PyRef lifespan_startup;
  PyRef lifespan_shutdown;
  std::optional<std::uint64_t> shutdown_timeout_secs;
  std::optional<std::uint64_t> graceful_shutdown_timeout_secs;
};

struct PyVelderEngine {
  std::string bind;
  std::optional<verided::velder::EnterpriseMiddlewareConfig> enterprise;
  std::shared_ptr<VelderBinding> binding;
};

// The host and port of "host:port" split at the last ':'; the port an unsigned 16-bit
// decimal (an optional leading '+'). A bracketed IPv6 host loses its brackets, since the
// listener resolves the bare literal. None when the port does not read.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<HostPort> split_host_port(std::string_view addr);

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyVelderEngineBuilder);
VERIDED_PY_CLASS(verided::py::velder::PyVelderEngine);

// The values behind the Python classes `VelderScheduler` (the server's interval-task
// registrations) and `OpenApiGenerator` (an OpenAPI 3.0.3 document from handler metadata).
//
// Thread safety: the scheduler's state synchronises itself; the generator never changes.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/application/scheduler.hpp"
#include "velder/routing/openapi.hpp"

namespace verided::py::velder {

struct PyVelderScheduler {
  std::shared_ptr<verided::velder::scheduler::Scheduler> scheduler = std::make_shared<verided::velder::scheduler::Scheduler>();
};

struct PyOpenApiGenerator {
  std::string title;
  std::string version;
  std::optional<std::string> description;
};

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyVelderScheduler);
VERIDED_PY_CLASS(verided::py::velder::PyOpenApiGenerator);

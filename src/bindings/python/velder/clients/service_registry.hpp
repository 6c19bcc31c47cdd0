// The values behind the Python classes `ServiceRegistry` and `LoadBalancer`: the shared
// in-process map of service names to backend base URLs, and a round-robin balancer over
// it. A balancer shares the registry's map, so later registrations reach it and it keeps
// working after the registry object is released.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/clients/service_registry.hpp"

namespace verided::py::velder::clients {

struct PyServiceRegistry {
  verided::velder::clients::ServiceRegistry registry;
};

struct PyLoadBalancer {
  std::unique_ptr<verided::velder::clients::RoundRobinBalancer> balancer;
};

}  // namespace verided::py::velder::clients

VERIDED_PY_CLASS(verided::py::velder::clients::PyServiceRegistry);
VERIDED_PY_CLASS(verided::py::velder::clients::PyLoadBalancer);

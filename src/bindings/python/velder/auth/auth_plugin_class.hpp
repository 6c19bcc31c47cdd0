// The value behind the Python class `VelderAuthPlugin`: the server's authentication bundle
// (JWT, RBAC, API key, rate limit; each optional), copied from its configuration objects
// when made and never changed afterwards.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "velder/plugins/auth_plugin.hpp"

namespace verided::py::velder::auth {

struct PyVelderAuthPlugin {
  verided::velder::VelderAuthPlugin plugin;
};

}  // namespace verided::py::velder::auth

VERIDED_PY_CLASS(verided::py::velder::auth::PyVelderAuthPlugin);

// The values behind the Python classes `Permission`, `Role` and `User`: immutable records of
// role-based access control. Every `with_` step (and `Role.inherits`) returns a new object
// holding a changed copy, so one object may be shared by any number of evaluators.
// Also the module functions `app_admin_role` and `app_operator_role`.
#pragma once

#include <Python.h>

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/rbac/rbac.hpp"

namespace verided::py::enterprise_security {

struct PyPermission {
  enterprise::rbac::Permission permission;
};

struct PyRole {
  enterprise::rbac::Role role;
};

struct PyUser {
  enterprise::rbac::User user;
};

// The persistent method records of the two module functions.
PyMethodDef* app_admin_role_def();
PyMethodDef* app_operator_role_def();

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyPermission);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyRole);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyUser);

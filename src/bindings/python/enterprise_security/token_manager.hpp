// The value behind the Python class `TokenManager`: one core token manager over the core's
// in-memory store or a Python object given as `store`. Every method runs on the calling
// thread under the interpreter lock and only share-borrows the object, so a Python store
// may call back into the manager that called it.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/token/token_manager.hpp"

namespace verided::py::enterprise_security {

struct PyTokenManager {
  enterprise::token::TokenManager manager;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyTokenManager);

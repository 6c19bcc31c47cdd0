// The sign-on session as Python sees it: a plain dict written from the core's session and
// read back into one. Sessions stay on the server: a dict a client hands in is never proof
// of sign-on, only the server's own copy is. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "enterprise/sso/sso_types.hpp"

namespace verided::py::enterprise_security {

// user, token, expires_at, idp_session_id, refresh_token, tokens {id_token, access_token}.
PyRef sso_session_to_py(const enterprise::sso::SSOSession& session);
std::expected<enterprise::sso::SSOSession, ErrorValue> sso_session_from_py(PyObject* object);

}  // namespace verided::py::enterprise_security

// The values behind the Python classes `JwtConfig` (one JWT configuration of the
// authentication core: an HMAC secret, PEM keys or a JWKS, immutable once built) and
// `JwtClaims` (one claims record, stamped from the clock when built). Neither changes
// after construction, so their methods read them without a borrow conflict; signing and
// verifying run with the interpreter lock released.
#pragma once

#include "auth/jwt.hpp"
#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::velder::auth {

struct PyJwtConfig {
  verided::auth::JwtConfig config;
};

struct PyJwtClaims {
  verided::auth::JwtClaims claims;
};

}  // namespace verided::py::velder::auth

VERIDED_PY_CLASS(verided::py::velder::auth::PyJwtConfig);
VERIDED_PY_CLASS(verided::py::velder::auth::PyJwtClaims);

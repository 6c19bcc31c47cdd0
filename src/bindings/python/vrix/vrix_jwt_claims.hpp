// `VrixJwtClaims`: the registered JWT claims (RFC 7519: iss, sub, exp, nbf, iat, jti) of a
// trust record plus custom claims, ordered by key. Immutable: `with_expiry` and
// `with_custom` give new objects. Nothing is signed here.
//
// Thread safety: requires the interpreter lock; the claims never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "core/json/json.hpp"

namespace verided::py::vrix {

struct PyJwtClaims {
  std::optional<std::int64_t> exp;
  std::optional<std::int64_t> nbf;
  std::string iss;
  std::string sub;
  std::string jti;
  std::int64_t iat = 0;
  core::json::JsonObject custom;  // ordered by key bytes
};

// The compact JSON object: iss, sub, exp (when set), nbf (when set), iat, jti, then the
// custom claims in key order.
std::string write_jwt_claims_json(const PyJwtClaims& claims);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyJwtClaims);

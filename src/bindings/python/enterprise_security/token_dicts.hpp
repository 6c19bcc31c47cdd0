// The dict forms of the token manager: the claims dict read by the create methods (and,
// with its own texts, inside a token dict a Python store returns), the token dict handed
// out and to a Python store, and the token dict read back from one. Requires the
// interpreter lock.
#pragma once

#include <Python.h>

#include <expected>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "enterprise/token/token_types.hpp"

namespace verided::py::enterprise_security {

// The refusals of a claims dict, which differ between the create methods and the store.
struct ClaimsTexts {
  const char* not_dict;
  const char* missing_subject;
};
inline constexpr ClaimsTexts kCreateClaimsTexts{"claims must be a dict", "claims dict missing required key 'subject'"};
inline constexpr ClaimsTexts kStoredClaimsTexts{"claims must be a dict", "claims missing 'subject'"};

// subject, issuer, audience, scopes, custom, in this order.
std::expected<enterprise::token::TokenClaims, ErrorValue> claims_from_dict(PyObject* object, ClaimsTexts texts);

// A token as its dict: value, token_type, claims, created_at, expires_at when set.
PyRef token_to_py(const enterprise::token::TokenRecord& token);
PyRef claims_to_py(const enterprise::token::TokenClaims& claims);

// A token dict a Python store returned.
std::expected<enterprise::token::TokenRecord, ErrorValue> token_from_py(PyObject* object);

// RFC 3339 in UTC, "+00:00", with the fewest fraction digits (3, 6 or 9) that show it.
std::string instant_text(enterprise::token::Instant at);

}  // namespace verided::py::enterprise_security

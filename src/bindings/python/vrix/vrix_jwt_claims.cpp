/*
 * Builds JWT claims objects and writes them as JSON, leaving any signing to others. The
 * constructor fills in issuer, subject, times and a random identifier; `with_expiry` and
 * `with_custom` then each copy the object, change the copy and return it, so calls can be chained.
 * Both exports go through `write_jwt_claims_json`: `to_json` returns its text and `to_dict` parses
 * that same text, so the two forms come from one writer.
 */
#include "bindings/python/vrix/vrix_jwt_claims.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "core/json/writer.hpp"
#include "vrix/random_id.hpp"

namespace verided::py::vrix {

namespace vrix_jwt_claims_ops {

constexpr const char* kClaimsDoc =
    "JWT-compatible claims structure for trust records.\n"
    "\n"
    "Carries the registered claims of RFC 7519 (iss, sub, exp, nbf, iat, jti) plus custom\n"
    "claims, which should be prefixed \"vrix:\". It produces a claims map suitable for\n"
    "embedding in a JWT and signs nothing itself. Objects are immutable: `with_expiry` and\n"
    "`with_custom` return new claims.\n"
    "\n"
    "Example:\n"
    "    claims = VrixJwtClaims(\"delegator-agent\", \"delegate-agent\")\n"
    "    claims = claims.with_expiry(3600).with_custom(\"vrix:trust_level\", \"supervised\")\n"
    "    claims.to_dict()";

constexpr const char* kWithCustomDoc =
    "Add a custom claim.\n"
    "\n"
    "Args:\n"
    "    key: The claim key (for example \"vrix:trust_level\").\n"
    "    value: The claim value: a string, int, float, bool or None.";

// Whole seconds since the epoch, the fraction dropped.
std::int64_t now_seconds() {
  // The cast truncates, so a clock reading of 1000.9 seconds gives 1000.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::expected<PyJwtClaims, ErrorValue> new_claims(std::string issuer, std::string subject) {
  auto jti = native::random_uuid();
  // Without an identifier no claims object is made: the failure reaches Python as a ValueError
  // with the native text.
  if (!jti) return std::unexpected(into_pyerr(std::move(jti.error())));
  PyJwtClaims claims;
  claims.iss = std::move(issuer);
  claims.sub = std::move(subject);
  claims.iat = now_seconds();
  // Copied from `iat` rather than read from the clock again, so the two cannot fall on different
  // sides of a second boundary. `exp` stays unset until `with_expiry` is called.
  claims.nbf = claims.iat;
  claims.jti = jti->to_string();
  return claims;
}

// The expiry counts from the moment of this call, not from `iat`. With `iat` 1000 and a call at
// 1010, 3600 seconds give `exp` 4610. A second call replaces the earlier expiry and does not add
// to it.
PyJwtClaims with_expiry(const PyJwtClaims& self, CountArg<std::int64_t> seconds_from_now) {
  PyJwtClaims next = self;
  std::int64_t exp = 0;
  // Far beyond any real expiry: saturate rather than wrap into the past.
  if (__builtin_add_overflow(now_seconds(), seconds_from_now.value, &exp))
    exp = seconds_from_now > 0 ? INT64_MAX : INT64_MIN;
  next.exp = exp;
  return next;
}

std::expected<PyJwtClaims, ErrorValue> with_custom(const PyJwtClaims& self, std::string key, PyRef value) {
  // Conversion comes before the copy, so a value that JSON cannot hold returns its error before
  // any new object is made.
  auto json = py_to_json_value(value.get());
  if (!json) return std::unexpected(std::move(json.error()));
  PyJwtClaims next = self;
  next.custom.insert(std::move(key), std::move(*json));
  return next;
}

std::string to_json(const PyJwtClaims& self) { return write_jwt_claims_json(self); }

PyRef to_dict(const PyJwtClaims& self) { return pycall::json_loads(write_jwt_claims_json(self)); }

std::string iss(const PyJwtClaims& self) { return self.iss; }
std::string sub(const PyJwtClaims& self) { return self.sub; }
std::optional<std::int64_t> exp(const PyJwtClaims& self) { return self.exp; }
std::optional<std::int64_t> nbf(const PyJwtClaims& self) { return self.nbf; }
std::int64_t iat(const PyJwtClaims& self) { return self.iat; }
std::string jti(const PyJwtClaims& self) { return self.jti; }

std::string claims_repr(const PyJwtClaims& self) {
  return fmt::format("VrixJwtClaims(iss='{}', sub='{}', jti='{}')", self.iss, self.sub, self.jti);
}

// Writes the separator, the escaped key and the colon; the caller must append the value next. The
// comma test relies on `out` starting as a lone "{": at size 1 no member has been written yet, so
// the first gets no comma.
void write_member(std::string& out, std::string_view key) {
  if (out.size() > 1) out += ',';
  core::json::write_string(out, key);
  out += ':';
}

}  // namespace vrix_jwt_claims_ops

std::string write_jwt_claims_json(const PyJwtClaims& claims) {
  using namespace vrix_jwt_claims_ops;
  std::string out = "{";
  write_member(out, "iss");
  core::json::write_string(out, claims.iss);
  write_member(out, "sub");
  core::json::write_string(out, claims.sub);
  // An unset time is left out of the object altogether, not written as null.
  if (claims.exp) {
    write_member(out, "exp");
    core::json::write_integer(out, *claims.exp);
  }
  if (claims.nbf) {
    write_member(out, "nbf");
    core::json::write_integer(out, *claims.nbf);
  }
  write_member(out, "iat");
  core::json::write_integer(out, claims.iat);
  write_member(out, "jti");
  core::json::write_string(out, claims.jti);
  // Custom claims come last. With issuer a, subject b, both times at 1000 and no expiry, the text
  // begins {"iss":"a","sub":"b","nbf":1000,"iat":1000,"jti": and the custom members follow the
  // identifier.
  for (const auto& [key, value] : claims.custom) {
    write_member(out, key);
    core::json::write(out, value);
  }
  out += '}';
  return out;
}

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyJwtClaims> PyClass<vrix::PyJwtClaims>::define() {
  using namespace vrix::vrix_jwt_claims_ops;
  return ClassDef<vrix::PyJwtClaims>("VrixJwtClaims", kClaimsDoc)
      .constructor<&new_claims>({"issuer", "subject"})
      .method<&with_expiry>("with_expiry", "Set the expiry to N seconds from now.", {"seconds_from_now"})
      .method<&with_custom>("with_custom", kWithCustomDoc, {"key", "value"})
      .method<&to_dict>("to_dict", "Convert to a Python dict containing all claims.")
      .method<&to_json>("to_json", "Serialize to a JSON string.")
      .getter<&iss>("iss", "The issuer (iss) claim.")
      .getter<&sub>("sub", "The subject (sub) claim.")
      .getter<&exp>("exp", "Expiration time as Unix timestamp (if set).")
      .getter<&nbf>("nbf", "Not-before time as Unix timestamp (if set).")
      .getter<&iat>("iat", "Issued-at time as Unix timestamp.")
      .getter<&jti>("jti", "JWT ID (unique identifier).")
      .repr<&claims_repr>();
}

}  // namespace verided::py

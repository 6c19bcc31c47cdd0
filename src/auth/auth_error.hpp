// AuthError: the error of every authentication failure, seventeen variants with fixed
// display texts. A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace verided::auth {

class AuthError {
 public:
  enum class Kind : std::uint8_t {
    WeakSecret,        // payload: the algorithm name
    Jwt,               // payload: the JWT layer's description
    NoSigningKey,
    NoVerifyingKey,
    InvalidKey,        // payload: text
    Jwks,              // payload: text
    MissingAuthHeader,
    Forbidden,
    SsoProvider,       // payload: text
    OAuthState,
    TenantNotFound,
    MissingApiKey,
    InvalidApiKey,
    RateLimited,
    AuditStore,        // payload: text
    Config,            // payload: text
    TokenTooOld,       // age and maximum
  };

  static AuthError weak_secret(std::string algorithm) { return {Kind::WeakSecret, std::move(algorithm)}; }
  static AuthError jwt(std::string description) { return {Kind::Jwt, std::move(description)}; }
  static AuthError no_signing_key() { return {Kind::NoSigningKey, {}}; }
  static AuthError no_verifying_key() { return {Kind::NoVerifyingKey, {}}; }
  static AuthError invalid_key(std::string text) { return {Kind::InvalidKey, std::move(text)}; }
  static AuthError jwks(std::string text) { return {Kind::Jwks, std::move(text)}; }
  static AuthError config(std::string text) { return {Kind::Config, std::move(text)}; }
  static AuthError token_too_old(std::uint64_t age, std::uint64_t max) {
    AuthError e{Kind::TokenTooOld, {}};
    e.age_ = age;
    e.max_ = max;
    return e;
  }
  static AuthError of(Kind kind, std::string payload = {}) { return {kind, std::move(payload)}; }

  Kind kind() const { return kind_; }
  // The payload text of the variants that carry one (empty otherwise).
  const std::string& detail() const { return detail_; }
  std::uint64_t age() const { return age_; }
  std::uint64_t max_age() const { return max_; }

  // The display text.
  std::string to_string() const;

  friend bool operator==(const AuthError&, const AuthError&) = default;

 private:
  AuthError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::uint64_t age_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace verided::auth

/*
 * Fills the settings records with preset values, turns them into header pairs and error JSON, and
 * checks limits chosen by a caller. from_preset starts from an empty MiddlewareConfig and fills
 * the parts a preset wants, drawing on the security-header and enterprise factories. The chained
 * setters then replace whole parts and return the same object. They store values unchecked, so the
 * check functions must run before them, whereas register_override checks its entry itself.
 */
#include "velder/middleware/middleware_config.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::velder {

SecurityHeadersConfig SecurityHeadersConfig::saas() {
  // Values are matched to fields by position, and all five fields are strings, so a swapped pair
  // would still compile and send the wrong header value.
  return {"nosniff", "SAMEORIGIN", "1; mode=block", "strict-origin-when-cross-origin", "default-src 'self'"};
}

SecurityHeadersConfig SecurityHeadersConfig::enterprise() {
  // With default-src 'none', resource types lacking their own directive are blocked; scripts from
  // the same origin are the one exception listed.
  return {"nosniff", "DENY", "1; mode=block", "no-referrer", "default-src 'none'; script-src 'self'"};
}

std::vector<std::pair<std::string, std::string>> SecurityHeadersConfig::header_pairs() const {
  return {{"x-content-type-options", x_content_type_options},
          {"x-frame-options", x_frame_options},
          {"x-xss-protection", x_xss_protection},
          {"referrer-policy", referrer_policy},
          {"content-security-policy", content_security_policy}};
}

// The member defaults switch on CSP, HSTS and x-frame-options, so each must be turned off here.
// What remains is x_content_type_options, true by default.
EnterpriseSecurityHeadersConfig EnterpriseSecurityHeadersConfig::permissive() {
  EnterpriseSecurityHeadersConfig c;
  c.csp.reset();
  c.hsts = false;
  c.x_frame_options.reset();
  return c;
}

// Differs from the member defaults in the CSP alone; the other assignments restate them, which
// keeps this preset fixed if a default changes.
EnterpriseSecurityHeadersConfig EnterpriseSecurityHeadersConfig::strict() {
  EnterpriseSecurityHeadersConfig c;
  c.csp = "default-src 'none'; script-src 'self'; style-src 'self'";
  c.hsts = true;
  c.hsts_include_subdomains = true;
  c.x_frame_options = "DENY";
  return c;
}

// Unset optionals and false flags yield no pair at all, not an empty value. The strict() record
// gives "max-age=31536000; includeSubDomains" for HSTS, since preload stays off.
std::vector<std::pair<std::string, std::string>> EnterpriseSecurityHeadersConfig::header_pairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (csp) out.emplace_back("content-security-policy", *csp);
  if (hsts) {
    std::string v = "max-age=" + std::to_string(hsts_max_age);
    if (hsts_include_subdomains) v += "; includeSubDomains";
    if (hsts_preload) v += "; preload";
    out.emplace_back("strict-transport-security", std::move(v));
  }
  if (x_content_type_options) out.emplace_back("x-content-type-options", "nosniff");
  if (x_frame_options) out.emplace_back("x-frame-options", *x_frame_options);
  if (referrer_policy) out.emplace_back("referrer-policy", *referrer_policy);
  if (permissions_policy) out.emplace_back("permissions-policy", *permissions_policy);
  return out;
}

core::json::Json ErrorHandlerConfig::format_error(std::string_view message, std::string_view code,
                                                  std::optional<std::string_view> request_id) const {
  core::json::JsonObject o;
  o.insert("code", std::string(code));
  o.insert("error", std::string(message));
  if (request_id && include_request_id) o.insert("request_id", std::string(*request_id));
  return o;
}

// Audit and CSRF keep their defaults, both off. The metrics endpoint is on but not open to
// unauthenticated callers.
EnterpriseMiddlewareConfig EnterpriseMiddlewareConfig::development() {
  EnterpriseMiddlewareConfig c;
  c.auth.required = false;
  c.metrics = {true, "/metrics", false};
  c.error_handler = {true, true, true, {}};
  c.security_headers = EnterpriseSecurityHeadersConfig::permissive();
  return c;
}

EnterpriseMiddlewareConfig EnterpriseMiddlewareConfig::production() {
  EnterpriseMiddlewareConfig c;
  c.auth.required = true;
  // In field order: enabled, reads not logged, writes logged.
  c.audit = {true, false, true};
  c.metrics = {true, "/metrics", false};
  c.error_handler = {true, true, false, {}};
  c.security_headers = EnterpriseSecurityHeadersConfig::strict();
  return c;
}

namespace {
// The order must match the VelderPreset enumerators, because both lookups convert between index
// and enum: Saas is 3 and yields "saas". preset_name indexes unchecked, so its argument must be
// one of the five.
constexpr std::array<std::string_view, 5> kPresetNames = {"none", "lightweight", "standard", "saas", "enterprise"};
}

std::string_view preset_name(VelderPreset preset) { return kPresetNames[static_cast<std::size_t>(preset)]; }

std::optional<VelderPreset> parse_preset(std::string_view name) {
  for (std::size_t i = 0; i < kPresetNames.size(); ++i) {
    if (kPresetNames[i] == name) return static_cast<VelderPreset>(i);
  }
  return std::nullopt;
}

MiddlewareConfig MiddlewareConfig::from_preset(VelderPreset preset) {
  MiddlewareConfig c;
  // No allowed origin, no wildcard and no credentials, with a max age of ten minutes.
  const CorsConfig closed_cors{{}, 600, false, false};
  switch (preset) {
    case VelderPreset::None:
      break;
    case VelderPreset::Lightweight:
      c.cors = CorsConfig{{}, 3600, true, false};
      c.logging = true;
      break;
    case VelderPreset::Standard:
      c.rate_limit = RateLimitConfig{1000, 60};
      // 2 MiB; the Enterprise preset below lowers this to 256 KiB (262144).
      c.body_limit = 2097152;
      c.cors = closed_cors;
      c.logging = true;
      break;
    // Standard plus two separate header records: the five fixed headers, and the permissive set
    // inside the enterprise block.
    case VelderPreset::Saas:
      c.rate_limit = RateLimitConfig{1000, 60};
      c.body_limit = 2097152;
      c.cors = closed_cors;
      c.logging = true;
      c.security_headers = SecurityHeadersConfig::saas();
      c.enterprise = EnterpriseMiddlewareConfig::development();
      break;
    case VelderPreset::Enterprise:
      c.rate_limit = RateLimitConfig{100, 60};
      c.body_limit = 262144;
      c.cors = closed_cors;
      c.logging = true;
      c.security_headers = SecurityHeadersConfig::enterprise();
      c.enterprise = EnterpriseMiddlewareConfig::production();
      break;
  }
  return c;
}

// Replaces the whole CORS record, so an earlier allow_credentials falls back to false. {"*"} sets
// the flag and leaves the list empty; {"*", "a"} would be stored as a literal list, which
// check_cors_origin_list refuses beforehand.
MiddlewareConfig& MiddlewareConfig::with_cors_origins(std::vector<std::string> origins) {
  CorsConfig c;
  c.max_age_secs = 3600;
  if (origins.size() == 1 && origins[0] == "*") {
    c.allow_any_origin = true;
  } else {
    c.allowed_origins = std::move(origins);
  }
  cors = std::move(c);
  return *this;
}

MiddlewareConfig& MiddlewareConfig::with_rate_limit_per_minute(std::uint64_t requests) {
  rate_limit = RateLimitConfig{requests, 60};
  return *this;
}

MiddlewareConfig& MiddlewareConfig::with_body_limit(std::uint64_t bytes) {
  body_limit = bytes;
  return *this;
}

// Installs the "saas" set whatever was there: on an Enterprise preset, x-frame-options goes from
// DENY to SAMEORIGIN.
MiddlewareConfig& MiddlewareConfig::enable_security_headers() {
  security_headers = SecurityHeadersConfig::saas();
  return *this;
}

MiddlewareConfig& MiddlewareConfig::enable_logging() {
  logging = true;
  return *this;
}

MiddlewareConfig& MiddlewareConfig::with_enterprise(EnterpriseMiddlewareConfig e) {
  enterprise = std::move(e);
  return *this;
}

bool CsrfConfig::lists_wildcard() const {
  return std::find(allowed_origins.begin(), allowed_origins.end(), "*") != allowed_origins.end();
}

// Warns even when CSRF is disabled; the "enabled" field of the event tells the two cases apart.
void warn_if_csrf_lists_wildcard(const CsrfConfig& csrf) {
  if (!csrf.lists_wildcard()) return;
  observability::emit(observability::Level::Warn, "_verided::velder",
                      "CSRF allowed_origins contains \"*\": CSRF protection is on but admits every origin",
                      {{"enabled", csrf.enabled ? "true" : "false"}});
}

namespace {

constexpr std::uint64_t kMaxRequestsPerSecond = 1'000'000;
constexpr std::uint64_t kMaxRequestsPerMinute = kMaxRequestsPerSecond * 60;
constexpr std::uint64_t kMaxBodyBytes = 1ull << 30;

// An empty code passes, so register_override tests for emptiness first. "NOT_FOUND" passes;
// "Not_Found" fails at the "o".
bool upper_snake(std::string_view code) {
  return std::all_of(code.begin(), code.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

Result<void, std::string> check_rate_limit_per_minute(std::uint64_t requests) {
  if (requests == 0) return unexpected(std::string("rate_limit: max_requests_per_minute must be > 0"));
  // The cap is inclusive: 60,000,000 is accepted and 60,000,001 refused.
  if (requests > kMaxRequestsPerMinute)
    return unexpected(fmt::format("rate_limit: {} rpm exceeds {} rpm cap ({} rps \u00d7 60); above this is a "
                                  "misconfiguration",
                                  requests, kMaxRequestsPerMinute, kMaxRequestsPerSecond));
  return {};
}

Result<void, std::string> check_body_limit(std::uint64_t bytes) {
  if (bytes == 0) return unexpected(std::string("body_limit: max_bytes must be > 0"));
  if (bytes > kMaxBodyBytes)
    return unexpected(fmt::format("body_limit: max_bytes {} exceeds 1 GiB cap ({})", bytes, kMaxBodyBytes));
  return {};
}

Result<void, std::string> check_cors_origin_list(const std::vector<std::string>& origins) {
  // An empty list and a lone "*" both pass; even {"*", "*"} is refused, because the size is above
  // one.
  if (origins.size() > 1 && std::find(origins.begin(), origins.end(), "*") != origins.end())
    return unexpected(std::string(
        "cors: \"*\" must be the only entry (it allows any origin); pass [\"*\"] alone or list explicit origins"));
  return {};
}

// Checks run in order and the first failure returns, with the append last. Duplicate class names
// are accepted, but the error handler stops at the first match, so a later entry for the same
// class has no effect.
Result<void, std::string> ErrorHandlerConfig::register_override(StatusOverride entry) {
  if (entry.class_name.empty())
    return unexpected(std::string("register_exception: exception_class name must be non-empty"));
  if (entry.status < 100 || entry.status > 999)
    return unexpected(fmt::format(
        "register_exception: status {} is not a valid HTTP status code (must be in 100..=999)", entry.status));
  if (entry.code.empty()) return unexpected(std::string("register_exception: code must be non-empty"));
  if (!upper_snake(entry.code))
    return unexpected(fmt::format(
        "register_exception: code {} must be ASCII upper-snake (only A-Z, 0-9, and underscore are allowed)",
        entry.code));
  overrides.push_back(std::move(entry));
  return {};
}

}  // namespace verided::velder

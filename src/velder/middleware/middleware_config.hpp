// The settings records of the server's request-protection stack: MiddlewareConfig with
// its five presets, the enterprise block (audit, CSRF, metrics, enterprise security
// headers, error handler, JWT shorthand) and the header pairs it produces. Plain values,
// cloned freely; the stack copies what it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::velder {

struct RateLimitConfig {
  std::uint64_t max_requests = 1000;
  std::uint64_t window_secs = 60;
  // 100 requests per 60 seconds.
  static RateLimitConfig strict() { return {100, 60}; }
  friend bool operator==(const RateLimitConfig&, const RateLimitConfig&) = default;
};

struct CorsConfig {
  std::vector<std::string> allowed_origins;
  std::uint64_t max_age_secs = 3600;
  bool allow_any_origin = false;
  bool allow_credentials = false;
  friend bool operator==(const CorsConfig&, const CorsConfig&) = default;
};

// The five fixed security headers.
struct SecurityHeadersConfig {
  std::string x_content_type_options;
  std::string x_frame_options;
  std::string x_xss_protection;
  std::string referrer_policy;
  std::string content_security_policy;

  // The "saas" set and the "enterprise" set.
  static SecurityHeadersConfig saas();
  static SecurityHeadersConfig enterprise();
  // (name, value) in the order the stack applies them.
  std::vector<std::pair<std::string, std::string>> header_pairs() const;
  friend bool operator==(const SecurityHeadersConfig&, const SecurityHeadersConfig&) = default;
};

struct EntAuthConfig {
  std::string jwt_secret_env = "JWT_SECRET";
  std::vector<std::string> algorithms = {"HS256"};
  bool required = true;
  friend bool operator==(const EntAuthConfig&, const EntAuthConfig&) = default;
};

struct CsrfConfig {
  bool enabled = false;
  std::vector<std::string> allowed_origins;

  // Whether "*" is among the origins: the layer compares origins literally, so no
  // browser sends it, but a "*" entry states the intent to admit every origin.
  bool lists_wildcard() const;
  friend bool operator==(const CsrfConfig&, const CsrfConfig&) = default;
};

struct AuditMiddlewareConfig {
  bool enabled = false;
  bool log_reads = false;
  bool log_writes = false;
  friend bool operator==(const AuditMiddlewareConfig&, const AuditMiddlewareConfig&) = default;
};

struct MetricsConfig {
  bool enabled = false;
  std::string endpoint = "/metrics";
  bool allow_unauthenticated = false;
  friend bool operator==(const MetricsConfig&, const MetricsConfig&) = default;
};

struct EnterpriseSecurityHeadersConfig {
  std::optional<std::string> csp = std::string("default-src 'self'");
  bool hsts = true;
  std::uint64_t hsts_max_age = 31536000;
  bool hsts_include_subdomains = true;
  bool hsts_preload = false;
  bool x_content_type_options = true;
  std::optional<std::string> x_frame_options = std::string("DENY");
  std::optional<std::string> referrer_policy;
  std::optional<std::string> permissions_policy;

  // Only x-content-type-options.
  static EnterpriseSecurityHeadersConfig permissive();
  // A strict CSP, x-frame-options DENY, HSTS with subdomains.
  static EnterpriseSecurityHeadersConfig strict();
  // (name, value) in their fixed order, unchecked.
  std::vector<std::pair<std::string, std::string>> header_pairs() const;
  friend bool operator==(const EnterpriseSecurityHeadersConfig&, const EnterpriseSecurityHeadersConfig&) = default;
};

// A registered exception override: a 5xx tagged with this class answers this status/code.
struct StatusOverride {
  std::string class_name;
  std::string code;
  std::uint16_t status = 500;
  friend bool operator==(const StatusOverride&, const StatusOverride&) = default;
};

struct ErrorHandlerConfig {
  bool enabled = true;
  bool include_request_id = true;
  // Kept for configuration compatibility; error bodies never carry stack traces.
  bool include_stack_trace = false;
  std::vector<StatusOverride> overrides;

  // {"code":...,"error":...[,"request_id":...]} (keys sorted); the id only when given and
  // `include_request_id`.
  core::json::Json format_error(std::string_view message, std::string_view code,
                                std::optional<std::string_view> request_id) const;
  // Appends an override after checking it: a non-empty class name, a status in
  // 100..=999, a non-empty upper-snake code (A-Z, 0-9, '_'). On refusal the list is
  // unchanged and the message says which rule failed.
  Result<void, std::string> register_override(StatusOverride entry);
  friend bool operator==(const ErrorHandlerConfig&, const ErrorHandlerConfig&) = default;
};

struct EnterpriseMiddlewareConfig {
  EntAuthConfig auth;
  CsrfConfig csrf;
  AuditMiddlewareConfig audit;
  MetricsConfig metrics;
  EnterpriseSecurityHeadersConfig security_headers;
  ErrorHandlerConfig error_handler;

  static EnterpriseMiddlewareConfig development();
  static EnterpriseMiddlewareConfig production();
  friend bool operator==(const EnterpriseMiddlewareConfig&, const EnterpriseMiddlewareConfig&) = default;
};

enum class VelderPreset : std::uint8_t { None, Lightweight, Standard, Saas, Enterprise };

// "none", "lightweight", "standard", "saas", "enterprise"; exact lower-case names.
std::string_view preset_name(VelderPreset preset);
std::optional<VelderPreset> parse_preset(std::string_view name);

struct MiddlewareConfig {
  std::optional<RateLimitConfig> rate_limit;
  std::optional<std::uint64_t> body_limit;
  std::optional<CorsConfig> cors;
  std::optional<EnterpriseMiddlewareConfig> enterprise;
  std::optional<SecurityHeadersConfig> security_headers;
  bool logging = false;

  static MiddlewareConfig from_preset(VelderPreset preset);

  // A single "*" allows any origin; any other list is an exact list. Max age 3600.
  MiddlewareConfig& with_cors_origins(std::vector<std::string> origins);
  MiddlewareConfig& with_rate_limit_per_minute(std::uint64_t requests);
  MiddlewareConfig& with_body_limit(std::uint64_t bytes);
  MiddlewareConfig& enable_security_headers();
  MiddlewareConfig& enable_logging();
  MiddlewareConfig& with_enterprise(EnterpriseMiddlewareConfig enterprise);

  friend bool operator==(const MiddlewareConfig&, const MiddlewareConfig&) = default;
};

// The limits a caller-chosen setting must respect before it reaches the builders above.
// Rate limit: 1..=60,000,000 requests per minute (1,000,000 per second); body limit:
// 1..=1 GiB. CORS origins: "*" only as the single entry (allow any origin), since the CORS
// layer cannot take a wildcard inside a literal list.
Result<void, std::string> check_rate_limit_per_minute(std::uint64_t requests);
Result<void, std::string> check_body_limit(std::uint64_t bytes);
Result<void, std::string> check_cors_origin_list(const std::vector<std::string>& origins);

// Logs a warning when an enabled-or-not CSRF record lists "*": CSRF then looks on but is
// meant to admit every origin.
void warn_if_csrf_lists_wildcard(const CsrfConfig& csrf);

}  // namespace verided::velder

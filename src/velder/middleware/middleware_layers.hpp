// The request-protection layers of the middleware stack, each made from its settings
// record in the shape of the stack's layer factories (middleware_stack.hpp): global rate
// limit, CORS, CSRF and the audit record, with their fixed refusal responses. Every layer's state is created when the layer is built and shared
// by all routes it wraps; only the rate-limit counter changes afterwards (atomics, no
// lock). Layers are safe to call from any number of request tasks at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "velder/http_types.hpp"
#include "velder/middleware/middleware_config.hpp"
#include "velder/middleware/middleware_stack.hpp"

namespace verided::velder {

// ---- global rate limit ----

// One fixed-window counter for every request of the router.
struct RateLimitState {
  RateLimitState(std::uint64_t max_requests, std::uint64_t window_secs, std::uint64_t window_start)
      : max_requests(max_requests), window_secs(window_secs), window_start(window_start) {}
  std::uint64_t max_requests;
  std::uint64_t window_secs;
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> window_start;

  // Counts one request at `now` (UNIX seconds); true when it may pass.
  bool admit(std::uint64_t now);
};

// 429, content-type then retry-after "60", {"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"}.
Response rate_limited_response();
// Over a given state, or over a fresh one whose window starts now (UNIX seconds).
LayerRef rate_limit_layer(std::shared_ptr<RateLimitState> state);
LayerRef rate_limit_layer(const RateLimitConfig& config);

// ---- CORS ----

// The CORS layer: answers preflights (OPTIONS with access-control-request-method) itself
// and adds the CORS headers to every other response. Fails with the first origin entry
// that is not a valid header value, with "*" as a listed origin, and with credentials
// combined with the wildcard methods and headers; the text is what the stack puts after
// "CORS configuration error: ".
Result<LayerRef, std::string> cors_layer(const CorsConfig& config);

// ---- CSRF ----

// 403 {"code":"CSRF_REJECTED","error":"CSRF validation failed"}.
Response csrf_rejection_response();
// The request's origin: the Origin header when usable, else scheme://host[:port] of a
// usable Referer; none otherwise.
std::optional<std::string> csrf_request_origin(const Request& request);
LayerRef csrf_layer(const CsrfConfig& config);

// ---- audit ----

// One "audit_event" record per selected request, after its response. The actor is the
// verified caller when an authentication layer inside verified one, else the x-user-id
// header (recorded as unverified), else "anonymous".
LayerRef audit_layer(const AuditMiddlewareConfig& config);

// Where an inner authentication layer leaves the verified subject for the outer audit
// layer, which has already passed the request inward when the caller is verified. One per
// audited request; written and read by that request's task only.
struct VerifiedCallerSlot {
  mutable std::optional<std::string> subject;
};
// Called by the authentication layers on success.
void note_verified_caller(const Request& request, std::string_view subject);

// The request target as logs may show it: the path, then "?[redacted]" when a query was
// present (a query may carry an API key or another credential).
std::string log_safe_target(std::string_view target);

// Fills the stack's factories of the global rate limit, CORS, audit, CSRF and request
// metrics with the layers of this file (MiddlewareLayers::defaults() does).
void add_protection_layers(MiddlewareLayers& layers);
// MiddlewareLayers::defaults(): every factory filled.
MiddlewareLayers protection_layers();

// OPTIONS, GET and HEAD.
bool is_safe_method(std::string_view method);

}  // namespace verided::velder

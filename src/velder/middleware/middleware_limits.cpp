// The global rate limit.

#include "auth/jwt_claims.hpp"
#include "observability/diag.hpp"
#include "velder/middleware/middleware_layers.hpp"
#include "velder/middleware/middleware_metrics.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;

async::Task<Response> rate_limit_step(std::shared_ptr<RateLimitState> state, Request request, Next next) {
  if (!state->admit(auth::now_unix_seconds())) {
    obs::emit(obs::Level::Warn, "verided_velder::middleware::rate_limit", "rate limit exceeded");
    co_return rate_limited_response();
  }
  auto call = next(std::move(request));
  co_return co_await std::move(call);
}

}  // namespace

// Fixed window: with a budget of 2, a window of 60 and a start of 1000, a request at 1060 opens a
// new window and sets the count to 1, the next makes it 2 and passes, and the one after makes it 3
// and is refused. Refused requests are counted too.
bool RateLimitState::admit(std::uint64_t now) {
  std::uint64_t start = window_start.load();
  // A clock that has stepped back gives 0 rather than an unsigned wrap to a huge age that would
  // open a new window.
  const std::uint64_t elapsed = now > start ? now - start : 0;
  if (elapsed >= window_secs && window_start.compare_exchange_strong(start, now)) {
    // The first request of a new window always passes, whatever the budget.
    count.store(1);
    return true;
  }
  return count.fetch_add(1) + 1 <= max_requests;
}

Response rate_limited_response() {
  Response r = Response::json(429, R"({"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"})");
  // The retry hint is fixed, whatever the window length.
  r.headers.add("retry-after", "60");
  return r;
}

// Callers that pass the same state to several layers make them share one budget.
LayerRef rate_limit_layer(std::shared_ptr<RateLimitState> state) {
  return make_layer("rate_limit", [state = std::move(state)](Request request, Next next) {
    return rate_limit_step(state, std::move(request), std::move(next));
  });
}

LayerRef rate_limit_layer(const RateLimitConfig& config) {
  return rate_limit_layer(
      std::make_shared<RateLimitState>(config.max_requests, config.window_secs, auth::now_unix_seconds()));
}

void add_protection_layers(MiddlewareLayers& l) {
  l.rate_limit = [](const RateLimitConfig& c) { return rate_limit_layer(c); };
  l.cors = [](const CorsConfig& c) { return cors_layer(c); };
  l.audit = [](const AuditMiddlewareConfig& c) { return audit_layer(c); };
  l.csrf = [](const CsrfConfig& c) { return csrf_layer(c); };
  l.metrics = [](const MetricsConfig& c) { return request_metrics_layer(c); };
}

MiddlewareLayers protection_layers() { return MiddlewareLayers::defaults(); }

// Cuts at the first "?" or "#": "/a?k=1" becomes "/a?[redacted]", while "/a#b" becomes "/a", since
// only a query leaves a mark.
std::string log_safe_target(std::string_view target) {
  const auto cut = target.find_first_of("?#");
  std::string out(target.substr(0, cut));
  if (cut != std::string_view::npos && target[cut] == '?') out += "?[redacted]";
  return out;
}

// Case matters: "get" is not safe here, so the CSRF check applies to it and the audit layer treats
// it as a write.
bool is_safe_method(std::string_view method) { return method == "OPTIONS" || method == "GET" || method == "HEAD"; }

}  // namespace verided::velder

// The CSRF check of state-changing requests and the audit record of selected requests.
#include <algorithm>
#include <chrono>

#include "observability/diag.hpp"
#include "velder/middleware/middleware_layers.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;

// Settings copied once when the layer is built and then shared read-only by its requests. The
// origins are compared as whole strings, so an entry must have the exact form that
// csrf_request_origin yields.
struct CsrfState {
  bool enabled;
  std::vector<std::string> allowed_origins;
};

async::Task<Response> csrf_step(std::shared_ptr<const CsrfState> state, Request request, Next next) {
  if (state->enabled && !is_safe_method(request.method)) {
    const auto origin = csrf_request_origin(request);
    const auto& list = state->allowed_origins;
    // No usable origin is treated like an unlisted one: both end here with 403, and the inner
    // layers are not called.
    if (!origin || std::find(list.begin(), list.end(), *origin) == list.end()) {
      obs::emit(obs::Level::Warn, "verided_velder::middleware::csrf",
                "CSRF validation failed: origin not in allowed list",
                {{"method", request.method}, {"origin", origin ? *origin : std::string("none")}});
      co_return csrf_rejection_response();
    }
  }
  auto call = next(std::move(request));
  co_return co_await std::move(call);
}

struct AuditState {
  bool enabled;
  bool log_reads;
  bool log_writes;
};

// The enabled switch outranks both flags; a method outside OPTIONS, GET and HEAD counts as a
// write.
bool audited(const AuditState& state, std::string_view method) {
  if (!state.enabled) return false;
  return is_safe_method(method) ? state.log_reads : state.log_writes;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

async::Task<Response> audit_step(std::shared_ptr<const AuditState> state, Request request, Next next) {
  if (!audited(*state, request.method)) {
    auto call = next(std::move(request));
    co_return co_await std::move(call);
  }
  const auto start = std::chrono::steady_clock::now();
  // Copied now, because the request is moved inward before the record is written.
  std::string action = request.method;
  std::string resource = request.path.empty() ? std::string("/") : request.path;
  std::optional<std::string> header_actor;
  if (auto value = request.header_text("x-user-id")) header_actor = std::string(*value);
  // Claims present already (verified outside this layer), or a slot that the inner
  // authentication layers fill once they have verified the caller.
  std::optional<std::string> verified;
  if (request.extensions.claims) verified = request.extensions.claims->sub;
  // This local pointer and the one in the request's extensions share one slot, so the subject can
  // still be read here after the request has been moved away.
  auto slot = std::make_shared<const VerifiedCallerSlot>();
  request.extensions.insert<VerifiedCallerSlot>(slot);

  auto call = next(std::move(request));
  Response response = co_await std::move(call);

  // Read only after the response has come back, when the inner layers have had their chance to
  // fill the slot. A subject from claims that were already present wins.
  if (!verified) verified = slot->subject;
  const bool is_verified = verified.has_value();
  // An x-user-id header is whatever the client wrote: it names the actor only when no
  // authentication layer verified one, and is then marked unverified.
  std::string actor = is_verified ? *verified : header_actor.value_or("anonymous");
  // Redirects count as success: 302 is below 400, while 404 and 503 are failures.
  obs::emit(obs::Level::Info, "verided_velder::middleware::audit_mw", "audit_event",
            {{"audit.actor", std::move(actor)},
             {"audit.action", std::move(action)},
             {"audit.resource", std::move(resource)},
             {"audit.outcome", response.status >= 400 ? "failure" : "success"},
             {"audit.status", std::to_string(response.status)},
             {"audit.duration_ms", std::to_string(elapsed_ms(start))},
             {"audit.actor_verified", is_verified ? "true" : "false"}});
  co_return response;
}

}  // namespace

Response csrf_rejection_response() {
  return Response::json(403, R"({"code":"CSRF_REJECTED","error":"CSRF validation failed"})");
}

std::optional<std::string> csrf_request_origin(const Request& request) {
  if (auto origin = request.header_text("origin")) return std::string(*origin);
  auto referer = request.header_text("referer");
  if (!referer) return std::nullopt;
  const auto scheme_end = referer->find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const auto slash = referer->find('/', scheme_end + 3);
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(referer->substr(0, slash));
}

LayerRef csrf_layer(const CsrfConfig& config) {
  auto state = std::make_shared<const CsrfState>(CsrfState{config.enabled, config.allowed_origins});
  return make_layer("csrf", [state](Request request, Next next) {
    return csrf_step(state, std::move(request), std::move(next));
  });
}

LayerRef audit_layer(const AuditMiddlewareConfig& config) {
  auto state = std::make_shared<const AuditState>(AuditState{config.enabled, config.log_reads, config.log_writes});
  return make_layer("audit", [state](Request request, Next next) {
    return audit_step(state, std::move(request), std::move(next));
  });
}

// Must run before the response travels back out to audit_step, which reads the slot then. Without
// a slot, as for a request that is not audited, it does nothing. The request is const, yet the
// subject can be written because it is a mutable field.
void note_verified_caller(const Request& request, std::string_view subject) {
  if (auto slot = request.extensions.get<VerifiedCallerSlot>()) slot->subject = std::string(subject);
}

}  // namespace verided::velder

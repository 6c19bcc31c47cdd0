/*
 * Evaluates access guards against a request's JWT claims and rewrites 5xx responses into one
 * generic JSON body. The guard layer reads the claims from the request extensions, so whatever
 * fills them has to run earlier; it then passes the request on or answers 401 or 403 itself
 * without calling the next layer. The error-handler layer works on the way back: it awaits the
 * inner response and then decides what the client sees.
 */
#include "velder/middleware/auth_guard.hpp"

#include <algorithm>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/uuid.hpp"
#include "observability/diag.hpp"
#include "velder/error.hpp"

namespace verided::velder {

namespace obs = observability;

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string quoted(std::string_view s) {
  std::string out;
  core::json::write_string(out, s);
  return out;
}

// Any byte outside 0x20 to 0x7E, tab excepted, fails the whole value, so a class tag holding a
// UTF-8 letter is never compared with the overrides. An empty value passes.
bool visible_or_tab(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

}  // namespace

// An absent role or permission list refuses. The single-item kinds read items_[0] unchecked,
// relying on their factories, which store exactly one string.
bool AuthGuard::check(const auth::JwtClaims& claims) const {
  switch (kind_) {
    case Kind::RequireAuth:
      return !claims.sub.empty();
    case Kind::RequireRole:
      return claims.role && *claims.role == items_[0];
    case Kind::RequirePermission:
      return claims.permissions && contains(*claims.permissions, items_[0]);
    case Kind::RequireAnyRole:
      return !items_.empty() && claims.role && contains(items_, *claims.role);
    case Kind::RequireAllPermissions:
      // std::all_of is true for an empty range, so an empty requirement list must be refused first
      // or it would admit everyone. With items {"read", "write"} and claims holding just "read",
      // the search for "write" fails and the guard refuses.
      if (items_.empty() || !claims.permissions || claims.permissions->empty()) return false;
      return std::all_of(items_.begin(), items_.end(),
                         [&](const std::string& p) { return contains(*claims.permissions, p); });
  }
  return false;
}

std::string AuthGuard::debug() const {
  switch (kind_) {
    case Kind::RequireAuth: return "RequireAuth";
    case Kind::RequireRole: return "RequireRole(" + quoted(items_[0]) + ")";
    case Kind::RequirePermission: return "RequirePermission(" + quoted(items_[0]) + ")";
    case Kind::RequireAnyRole:
    case Kind::RequireAllPermissions: {
      std::string out = kind_ == Kind::RequireAnyRole ? "RequireAnyRole([" : "RequireAllPermissions([";
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        out += quoted(items_[i]);
      }
      return out + "])";
    }
  }
  return "RequireAuth";
}

Response auth_error_response(std::uint16_t status, std::string_view message, std::string_view code) {
  return json_error_response(status, message, code);
}

Response rbac_forbidden_response() { return Response::json(403, R"({"error":"Forbidden","code":"FORBIDDEN"})"); }

Response malformed_request_response(std::string_view reason) {
  std::string body = R"({"error":"malformed_request","reason":)";
  // write_string adds the surrounding quotes itself, so the prefix ends right after the colon.
  core::json::write_string(body, reason);
  body += '}';
  return Response::json(400, std::move(body));
}

Response malformed_request_response_with_code(std::string_view reason) {
  std::string body = R"({"code":"MALFORMED_REQUEST","error":"malformed_request","reason":)";
  core::json::write_string(body, reason);
  body += '}';
  return Response::json(400, std::move(body));
}

LayerRef auth_guard_layer(std::shared_ptr<const AuthGuard> guard) {
  return make_layer("auth_guard", [guard](Request request, Next next) -> async::Task<Response> {
    constexpr std::string_view kTarget = "verided_velder::middleware::guard";
    if (!guard) {
      auto passed = next(std::move(request));
      co_return co_await std::move(passed);
    }
    // A reference into request: it must not be read once request has been moved into next. Both
    // refusal branches use it while request is still intact.
    const auto& claims = request.extensions.claims;
    if (claims && guard->check(*claims)) {
      auto passed = next(std::move(request));
      co_return co_await std::move(passed);
    }
    if (claims) {
      obs::emit(obs::Level::Debug, kTarget, "auth_guard.rejected: insufficient privileges",
                {{"sub", claims->sub}, {"guard", guard->debug()}});
      co_return json_error_response(403, "insufficient privileges", "FORBIDDEN");
    }
    obs::emit(obs::Level::Debug, kTarget, "auth_guard.rejected: no JWT claims in request extensions",
              {{"guard", guard->debug()}});
    Response refused = json_error_response(401, "authentication required", "AUTH_REQUIRED");
    refused.headers.set("www-authenticate", std::string(kBearerChallenge));
    co_return refused;
  });
}

LayerRef error_handler_layer(ErrorHandlerConfig config) {
  auto settings = std::make_shared<const ErrorHandlerConfig>(std::move(config));
  return make_layer("error_handler", [settings](Request request, Next next) -> async::Task<Response> {
    std::string request_id = core::Uuid::new_v4().to_string();
    auto inner = next(std::move(request));
    Response response = co_await std::move(inner);
    // Statuses outside 500 to 599 keep their body, so the class tag has to be removed by hand; the
    // 5xx path loses it by building a new response.
    if (response.status < 500 || response.status > 599) {
      if (settings->include_request_id) response.headers.set("x-request-id", request_id);
      response.headers.remove("x-velder-error-class");
      co_return response;
    }
    std::string code = "INTERNAL_ERROR";
    std::uint16_t status = response.status;
    if (!settings->overrides.empty()) {
      auto cls = response.headers.get("x-velder-error-class");
      if (cls && visible_or_tab(*cls)) {
        obs::emit(obs::Level::Debug, "verided_velder::middleware::error_handler",
                  "consulting status_overrides for caught 5xx", {{"request_id", request_id}});
        // The first matching entry wins. An entry with code "NOT_FOUND" and status 404 turns a
        // tagged 500 into a 404, while the error text stays generic. A status outside 100 to 999
        // is ignored, yet the entry's code still applies.
        for (const auto& o : settings->overrides) {
          if (o.class_name != *cls) continue;
          code = o.code;
          if (o.status >= 100 && o.status <= 999) status = o.status;
          break;
        }
      }
    }
    // format_error omits the id from the body when include_request_id is off; the header below is
    // set either way.
    std::string body = core::json::to_text(settings->format_error("Internal server error", code, request_id));
    Response out = Response::json(status, std::move(body));
    out.headers.set("x-request-id", request_id);
    co_return out;
  });
}

}  // namespace verided::velder

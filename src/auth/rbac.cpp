/*
 * Decides whether a request may proceed, from its method, path and token claims. At configuration
 * time canonicalize_route_permissions rewrites the route table into decoded form and warns about
 * entries and grants that cannot take effect; check_request expects a table prepared that way. For
 * a request, the path goes through the same canonical form, the required permission is looked up
 * (exact key, then patterns, then the configured default), and the role's grants are tested
 * against it. Ambiguous path spellings are refused, not repaired.
 */
#include "auth/rbac.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/control_chars.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "url/percent_encoding.hpp"

namespace verided::auth::rbac {
namespace {

namespace obs = observability;
namespace utf8 = core::utf8;

constexpr std::string_view kServerTarget = "verided_velder::auth::rbac";
constexpr std::string_view kMatcherTarget = "verided_auth::rbac";

constexpr std::string_view kStillEncoded = "request path is still percent-encoded after one decode";
constexpr std::string_view kControl = "request path contains a control character";
constexpr std::string_view kSegments = "request path decodes to a different number of segments";
constexpr std::string_view kDotDot = "request path contains a '..' segment";
constexpr std::string_view kDoubled = "request path contains a doubled separator";
constexpr std::string_view kNotMethodPath = "route_permissions key is not \"METHOD /path\"";

constexpr std::array<std::string_view, 9> kStandardMethods = {
    "GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS", "TRACE", "CONNECT"};

// Both hex digits must lie inside the text: "%2e" is an escape, while "%2" and "100%" are plain
// text.
bool escape_at(std::string_view text, std::size_t i) {
  return text[i] == '%' && i + 2 < text.size() && utf8::hex_digit_value(text[i + 1]) >= 0 && utf8::hex_digit_value(text[i + 2]) >= 0;
}

bool holds_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (escape_at(text, i)) return true;
  }
  return false;
}

bool holds_control(std::string_view text) { return utf8::has_control_or_break(text); }

// Empty pieces are kept, so n slashes give n + 1 pieces: "/a/b" gives "", "a" and "b". The callers
// that compare piece counts rely on this. The pieces are views and live only as long as the text.
std::vector<std::string_view> split_slash(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_pattern_segment(std::string_view piece) {
  // The size test comes first because split_slash yields empty pieces, on which front() is
  // undefined. "{}" is a pattern too, while "{id}.json" is literal text.
  return piece.size() >= 2 && piece.front() == '{' && piece.back() == '}';
}

std::size_t pattern_segments(std::string_view key) {
  std::size_t n = 0;
  for (auto piece : split_slash(key)) n += is_pattern_segment(piece) ? 1 : 0;
  return n;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A method the server writes in upper case, configured in another case: such a key never
// meets a request.
void warn_method_case(std::string_view key, std::string_view method) {
  const std::string upper = ascii_upper(method);
  if (upper == method) return;
  // Only a standard method has a known upper-case form, so a key with "purge" draws no warning.
  if (std::find(kStandardMethods.begin(), kStandardMethods.end(), upper) == kStandardMethods.end()) return;
  obs::emit(obs::Level::Warn, kServerTarget,
            "RBAC: route_permissions key names its method in lower case and can never match a request; "
            "methods are matched as the server writes them (upper case)",
            {{"route", std::string(key)}, {"method", std::string(method)}});
}

// "a.b.*" is compared with the required text up to its first full stop, which never holds
// a full stop, so the grant covers nothing.
void warn_unreachable_grants(const RbacConfig& config) {
  for (const auto& [role, granted] : config.roles) {
    for (const auto& g : granted) {
      if (g.size() < 2 || !g.ends_with(".*")) continue;
      if (std::string_view(g).substr(0, g.size() - 2).find('.') == std::string_view::npos) continue;
      obs::emit(obs::Level::Warn, kServerTarget,
                "RBAC: granted wildcard permission can never match; a \"prefix.*\" grant covers the required "
                "permission's text up to its first full stop, so its prefix must not contain a full stop",
                {{"role", role}, {"permission", g}});
    }
  }
}

struct CanonicalKey {
  std::string key;
  std::optional<std::string_view> reason;
};

// Splits the key at its first space and puts the path through the function used for requests, so
// that key and request meet in one spelling. The method stays as written. When a reason is set,
// the key comes back unchanged, and the caller still stores it in the table.
CanonicalKey canonical_key(std::string_view key) {
  const auto space = key.find(' ');
  if (space == std::string_view::npos) return {std::string(key), kNotMethodPath};
  const auto method = key.substr(0, space);
  warn_method_case(key, method);
  auto path = canonical_request_path(key.substr(space + 1));
  if (!path) return {std::string(key), path.error()};
  return {std::string(method) + " " + *path, std::nullopt};
}

void warn_strict_default(const RbacConfig& config) {
  // These conditions mirror the case in unmapped_default where a set default_permission still ends
  // in Refuse; change the two together.
  if (!config.default_permission || !config.strict_route_matching || !config.deny_by_default) return;
  obs::emit(obs::Level::Warn, kServerTarget,
            "RBAC: default_permission is set but can never be consulted \xE2\x80\x94 deny_by_default outranks it "
            "under strict_route_matching, so every unmapped route is refused. Set deny_by_default = false "
            "to keep the catch-all as policy, or strict_route_matching = false to restore the pre-3.22 order",
            {{"permission", *config.default_permission},
             {"mapped_routes", std::to_string(config.route_permissions.size())}});
}

struct Candidate {
  std::size_t patterns;
  const std::string* key;
  const std::string* permission;
};

// Fewer pattern segments win, then the lower key in byte order: "GET /users/{id}" (1) beats "GET
// /{a}/{b}" (2). Map keys are unique, so the comparison never gets as far as the permission.
bool candidate_before(const Candidate& a, const Candidate& b) {
  return std::tie(a.patterns, *a.key, *a.permission) < std::tie(b.patterns, *b.key, *b.permission);
}

enum class Default { Refuse, Allow, Require };

// Without default_permission, deny_by_default alone chooses between Refuse and Allow. With one,
// the answer is Require unless strict_route_matching and deny_by_default are both on. Require thus
// implies that default_permission is set, which lets check_request and log_default_applied
// dereference it.
Default unmapped_default(const RbacConfig& config) {
  if (!config.default_permission) return config.deny_by_default ? Default::Refuse : Default::Allow;
  if (config.strict_route_matching && config.deny_by_default) return Default::Refuse;
  return Default::Require;
}

void log_default_applied(const RbacConfig& config, std::string_view path) {
  // With an empty table no mapping can have been missed, so Debug is enough; otherwise the
  // fallback is logged as a warning.
  if (config.route_permissions.empty()) {
    obs::emit(obs::Level::Debug, kServerTarget, "RBAC: no mapping for route, applying default_permission",
              {{"path", std::string(path)}, {"permission", *config.default_permission}});
    return;
  }
  obs::emit(obs::Level::Warn, kServerTarget,
            "RBAC: no mapping matched this route, applying the weaker default_permission; a route you believe is "
            "mapped and a route that is genuinely unmapped are the same state here \xE2\x80\x94 set "
            "strict_route_matching = true to refuse instead",
            {{"path", std::string(path)},
             {"permission", *config.default_permission},
             {"mapped_routes", std::to_string(config.route_permissions.size())}});
}

const std::vector<std::string>& granted_for(const RbacConfig& config, std::string_view role) {
  // Static because a reference is returned: an unknown role gets this empty list, which grants
  // nothing.
  static const std::vector<std::string> kNone;
  auto it = config.roles.find(std::string(role));
  return it == config.roles.end() ? kNone : it->second;
}

}  // namespace

Result<std::string, std::string_view> canonical_request_path(std::string_view raw) {
  std::string decoded = url::percent_decode(raw);
  // Bytes that do not decode to UTF-8 fall back to the raw text, whose escapes the next test then
  // catches: "/%FF" is refused as still encoded.
  if (!utf8::is_valid(decoded)) decoded = std::string(raw);
  // Only one decode is done, so "%252e", which becomes "%2e", is refused, while "100%25" becomes
  // "100%" and passes this test.
  if (holds_escape(decoded)) return unexpected(kStillEncoded);
  if (holds_control(decoded)) return unexpected(kControl);
  const auto pieces = split_slash(decoded);
  // An encoded slash adds a segment: "/a%2Fb" has 2 pieces raw but 3 once decoded to "/a/b".
  if (pieces.size() != split_slash(raw).size()) return unexpected(kSegments);
  for (auto piece : pieces) {
    // Tested after decoding, so "%2e%2e" is caught as well; a name such as "a..b" is not affected.
    if (piece == "..") return unexpected(kDotDot);
  }
  if (decoded.find("//") != std::string::npos) return unexpected(kDoubled);
  return decoded;
}

std::shared_ptr<const RbacConfig> canonicalize_route_permissions(RbacConfig config) {
  std::map<std::string, std::string> table;
  // std::map iterates in ascending byte order of the keys, the order that settles ties.
  for (auto& [key, permission] : config.route_permissions) {
    auto canonical = canonical_key(key);
    if (canonical.reason) {
      obs::emit(obs::Level::Warn, kServerTarget,
                "RBAC: route_permissions entry can never match an accepted request path and is inert; declare "
                "the DECODED spelling",
                {{"route", key}, {"reason", std::string(*canonical.reason)}});
    }
    // try_emplace leaves an existing entry alone. "GET /a%62" sorts before "GET /ab" and both
    // become "GET /ab", so the first one's permission stays.
    auto [it, inserted] = table.try_emplace(canonical.key, permission);
    if (!inserted) {
      obs::emit(obs::Level::Warn, kServerTarget,
                "RBAC: two route_permissions entries canonicalize onto the same route; keeping the first in "
                "sorted order",
                {{"route", key}, {"canonical_route", canonical.key}, {"kept", it->second}, {"dropped", permission}});
    }
  }
  // Replaced before the warnings run, so the mapped_routes count they report is the one after
  // merging.
  config.route_permissions = std::move(table);
  warn_unreachable_grants(config);
  warn_strict_default(config);
  return std::make_shared<const RbacConfig>(std::move(config));
}

// Compares whole "METHOD /path" texts; the piece before the first slash is the method with its
// space, so methods must agree exactly. A pattern segment stands for exactly one segment, whatever
// its text: "GET /users/{id}" matches "GET /users/7" but not "GET /users/7/edit".
bool route_pattern_matches(std::string_view route_key, std::string_view request_key) {
  const auto key = split_slash(route_key);
  const auto req = split_slash(request_key);
  if (key.size() != req.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (!is_pattern_segment(key[i]) && key[i] != req[i]) return false;
  }
  return true;
}

std::optional<std::string> required_permission(const RbacConfig& config, std::string_view method,
                                               std::string_view canonical_path) {
  std::string request_key;
  request_key.reserve(method.size() + 1 + canonical_path.size());
  request_key.append(method).append(" ").append(canonical_path);
  // An exact key wins outright, so a request for "GET /users/me" mapped as such is never weighed
  // against "GET /users/{id}".
  if (auto it = config.route_permissions.find(request_key); it != config.route_permissions.end()) {
    return it->second;
  }
  std::vector<Candidate> candidates;
  for (const auto& [key, permission] : config.route_permissions) {
    if (route_pattern_matches(key, request_key)) candidates.push_back({pattern_segments(key), &key, &permission});
  }
  if (candidates.empty()) return std::nullopt;
  std::sort(candidates.begin(), candidates.end(), candidate_before);
  const Candidate& winner = candidates.front();
  // Candidates that agree on the permission draw no warning, as the choice makes no difference.
  // begin() + 1 is valid because the empty case has already returned.
  const bool disagree = std::any_of(candidates.begin() + 1, candidates.end(),
                                    [&](const Candidate& c) { return *c.permission != *winner.permission; });
  if (disagree) {
    obs::emit(obs::Level::Warn, kMatcherTarget,
              "RBAC: more than one route_permissions pattern matches this request with DIFFERENT permissions; "
              "the most specific one is applied. Disambiguate the patterns \xE2\x80\x94 which permission guards "
              "this route must not depend on the matcher",
              {{"route", request_key},
               {"pattern", *winner.key},
               {"permission", *winner.permission},
               {"candidates", std::to_string(candidates.size())}});
  }
  return *winner.permission;
}

bool permission_granted(const std::vector<std::string>& granted, std::string_view required) {
  // Without a full stop, find gives npos and substr takes the whole text. "users.read" and
  // "users.read.own" both have the head "users", so "users.*" covers both, and plain "users" too.
  const std::string_view head = required.substr(0, required.find('.'));
  for (const auto& g : granted) {
    if (g == "*" || g == required) return true;
    if (g.size() >= 2 && g.ends_with(".*") && std::string_view(g).substr(0, g.size() - 2) == head) return true;
  }
  return false;
}

// The path is settled first, then the mapping, and only then the claims. An unmapped route under
// Default::Allow therefore passes without a token, while a route with a required permission is
// refused when claims is null.
Decision check_request(const RbacConfig& config, std::string_view method, std::string_view path,
                       const JwtClaims* claims) {
  if (path.empty()) path = "/";
  auto canonical = canonical_request_path(path);
  if (!canonical) {
    obs::emit(obs::Level::Warn, kServerTarget,
              "RBAC: refused request path, not authorizable as written mode=fail_closed",
              {{"path", std::string(path)}, {"reason", std::string(canonical.error())}});
    return {Decision::Kind::Malformed, canonical.error()};
  }
  auto required = required_permission(config, method, *canonical);
  if (!required) {
    switch (unmapped_default(config)) {
      case Default::Refuse:
        obs::emit(obs::Level::Debug, kServerTarget, "RBAC: no mapping for route, refused mode=fail_closed",
                  {{"path", *canonical}});
        return {Decision::Kind::Forbidden, {}};
      case Default::Allow:
        return {};
      case Default::Require:
        log_default_applied(config, *canonical);
        // From here the default is treated like a mapped permission: it needs claims and a
        // matching grant.
        required = *config.default_permission;
        break;
    }
  }
  if (claims == nullptr) {
    obs::emit(obs::Level::Debug, kServerTarget, "RBAC: no JWT claims in request", {{"path", *canonical}});
    return {Decision::Kind::Forbidden, {}};
  }
  // A token without "role" is judged as the role named by the empty text.
  const std::string role = claims->role.value_or(std::string());
  if (permission_granted(granted_for(config, role), *required)) return {};
  obs::emit(obs::Level::Debug, kServerTarget, "RBAC: permission denied",
            {{"user", claims->sub}, {"role", role}, {"required", *required}});
  return {Decision::Kind::Forbidden, {}};
}

}  // namespace verided::auth::rbac

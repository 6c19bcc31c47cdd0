/*
 * Maps a request path to a route and then its method to a handler. Patterns are parsed into
 * segments when routes are added; all-literal ones go into a hash-style lookup by text, the others
 * into a list that is scanned and ranked. Both hold positions in the one route table, so a route
 * may be replaced in its slot but not moved. A call picks the route by path alone, fills in the
 * captures and hands the request to the method's handler, the 405 answer or the fallback.
 */
#include "velder/router.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "url/percent_encoding.hpp"

namespace verided::velder {

namespace {

enum class SegKind : std::uint8_t { Literal, Capture, CatchAll };

struct Segment {
  SegKind kind;
  std::string text;  // the literal, or the capture's name
};

// Yields at least one part, and empty parts count: "/" gives one empty part, "/a/" gives "a" and
// an empty one. The parts are views into `path`, which `match` relies on to measure a catch-all's
// rest.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Accepts literals, {name} and a final {*name}. For example "/files/{*rest}" becomes the literal
// "files" and a catch-all named "rest".
Result<std::vector<Segment>, std::string> parse_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') {
    return std::unexpected(fmt::format("path \"{}\" must begin with '/'", pattern));
  }
  std::vector<Segment> segs;
  auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool opens = part.find('{') != std::string_view::npos;
    bool closes = part.find('}') != std::string_view::npos;
    if (!opens && !closes) {
      segs.push_back({SegKind::Literal, std::string(part)});
      continue;
    }
    // Refuses braces mixed with other text, as in "v{id}", and the empty "{}", which the size test
    // catches.
    if (part.size() < 3 || part.front() != '{' || part.back() != '}' ||
        part.substr(1, part.size() - 2).find_first_of("{}/") != std::string_view::npos) {
      return std::unexpected(
          fmt::format("path \"{}\": a capture must be a whole segment such as {{id}} or {{*rest}}", pattern));
    }
    std::string_view name = part.substr(1, part.size() - 2);
    if (name.front() == '*') {
      name.remove_prefix(1);
      // "{*}" is long enough to pass the test above and is caught here, once its star is gone.
      if (name.empty() || i + 1 != parts.size()) {
        return std::unexpected(fmt::format("path \"{}\": a catch-all {{*name}} must be the last segment", pattern));
      }
      segs.push_back({SegKind::CatchAll, std::string(name)});
    } else {
      segs.push_back({SegKind::Capture, std::string(name)});
    }
  }
  return segs;
}

// Two patterns that route the same paths: equal literals and equal capture positions.
bool same_shape(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    if (a[i].kind == SegKind::Literal && a[i].text != b[i].text) return false;
  }
  return true;
}

bool all_literal(const std::vector<Segment>& segs) {
  return std::all_of(segs.begin(), segs.end(), [](const Segment& s) { return s.kind == SegKind::Literal; });
}

// Relies on the Method values running from 0 to kMethodCount - 1, since slot numbers are cast back
// to methods. The list follows slot order.
std::string allow_text(const std::array<std::shared_ptr<const Handler>, kMethodCount>& handlers) {
  std::string out;
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    if (!handlers[i]) continue;
    if (!out.empty()) out += ',';
    out += method_name(static_cast<Method>(i));
  }
  return out;
}

// The handler shares the string and reads it when called, so methods added later show up in the
// header even after layers have wrapped it. The closure owns that share, so it must outlive the
// task it returns.
std::shared_ptr<const Handler> make_not_allowed(std::shared_ptr<std::string> allow) {
  return std::make_shared<const Handler>([allow](Request) -> async::Task<Response> {
    Response r = Response::empty(405);
    r.headers.add("allow", *allow);
    co_return r;
  });
}

std::shared_ptr<const Handler> wrap_shared(const LayerRef& layer, const std::shared_ptr<const Handler>& h) {
  return std::make_shared<const Handler>(layer->wrap(*h));
}

}  // namespace

// Routes in the table are replaced by changed copies instead of being edited in place.
struct Router::Route {
  std::string pattern;
  std::vector<Segment> segments;
  MethodRouter methods;
};

// ---- MethodRouter ----

MethodRouter MethodRouter::on(Method method, Handler handler) {
  MethodRouter m;
  m.add(method, std::move(handler));
  return m;
}

// A second handler for the same method replaces the first. The 405 handler is made once, on the
// first add, so later adds do not discard layers already around it.
MethodRouter& MethodRouter::add(Method method, Handler handler) {
  if (!allow_) {
    allow_ = std::make_shared<std::string>();
    not_allowed_ = make_not_allowed(allow_);
  }
  handlers_[static_cast<std::size_t>(method)] = std::make_shared<const Handler>(std::move(handler));
  *allow_ = allow_text(handlers_);
  return *this;
}

// Wraps what is registered now; a method added afterwards stays bare. With repeated calls the last
// layer is the outermost.
MethodRouter& MethodRouter::layer(const LayerRef& layer) {
  for (auto& h : handlers_) {
    if (h) h = wrap_shared(layer, h);
  }
  if (not_allowed_) not_allowed_ = wrap_shared(layer, not_allowed_);
  return *this;
}

bool MethodRouter::empty() const {
  return std::none_of(handlers_.begin(), handlers_.end(), [](const auto& h) { return h != nullptr; });
}

const Handler* MethodRouter::find(std::string_view method) const {
  auto code = parse_method(method);
  if (!code) return nullptr;
  const auto& h = handlers_[static_cast<std::size_t>(*code)];
  if (h) return h.get();
  // A HEAD request without a handler of its own falls to the one in slot 0.
  if (*code == Method::Head && handlers_[0]) return handlers_[0].get();
  return nullptr;
}

// Requires at least one earlier `add`, which creates the handler. Tables reached through the
// router meet this, as `add_route` skips empty ones.
const Handler& MethodRouter::method_not_allowed() const { return *not_allowed_; }

// ---- Router ----

Router::Router()
    : fallback_(std::make_shared<const Handler>(
          [](Request) -> async::Task<Response> { co_return Response::empty(404); })) {}

// Applies the same grammar as `add_route` but knows nothing of conflicts with other routes.
Result<void, std::string> check_route_pattern(std::string_view pattern) {
  auto segs = parse_pattern(pattern);
  if (!segs) return std::unexpected(std::move(segs.error()));
  return {};
}

// The pattern is checked even when the table is empty and nothing will be added.
Result<void, VelderError> Router::add_route(std::string pattern, MethodRouter methods) {
  auto segs = parse_pattern(pattern);
  if (!segs) return std::unexpected(VelderError::config(segs.error()));
  if (methods.empty()) return {};
  for (auto& existing : routes_) {
    if (!same_shape(existing->segments, *segs)) continue;
    // "/users/{id}" and "/users/{name}" match the same paths under different capture names, so
    // they cannot share a route.
    if (existing->pattern != pattern) {
      return std::unexpected(VelderError::route_conflict(
          fmt::format("\"{}\" and \"{}\" match the same paths", existing->pattern, pattern)));
    }
    // All methods are checked before any is merged, so a conflict leaves the existing route
    // untouched.
    for (std::size_t i = 0; i < kMethodCount; ++i) {
      if (methods.handlers_[i] && existing->methods.handlers_[i]) {
        return std::unexpected(VelderError::route_conflict(
            fmt::format("{} {} is registered twice", method_name(static_cast<Method>(i)), pattern)));
      }
    }
    // Each table keeps its own layers; the merged 405 answer is the existing one's.
    auto merged = existing->methods;
    for (std::size_t i = 0; i < kMethodCount; ++i) {
      if (methods.handlers_[i]) merged.handlers_[i] = methods.handlers_[i];
    }
    *merged.allow_ = allow_text(merged.handlers_);
    // The new route takes the old one's slot, which keeps the positions in `literal_` and
    // `patterned_` valid.
    existing = std::make_shared<Route>(Route{existing->pattern, existing->segments, std::move(merged)});
    return {};
  }
  std::size_t index = routes_.size();
  // Must be read before the segments are moved into the route.
  bool literal = all_literal(*segs);
  routes_.push_back(std::make_shared<Route>(Route{pattern, std::move(*segs), std::move(methods)}));
  if (literal) {
    literal_.emplace(pattern, index);
  } else {
    patterned_.push_back(index);
  }
  return {};
}

Result<void, VelderError> Router::route(std::string_view path, MethodRouter methods) {
  return add_route(std::string(path), std::move(methods));
}

// Stops at the first refusal, with the routes before it already added. The other router's fallback
// is not taken over.
Result<void, VelderError> Router::merge(Router other) {
  for (auto& r : other.routes_) {
    auto added = add_route(r->pattern, r->methods);
    if (!added) return added;
  }
  return {};
}

Result<void, VelderError> Router::nest(std::string_view prefix, Router other) {
  if (prefix.empty() || prefix.front() != '/' || prefix == "/" || prefix.back() == '/') {
    return std::unexpected(VelderError::config(fmt::format(
        "nest prefix \"{}\" must begin with '/', must not end with '/' and cannot be the root", prefix)));
  }
  if (prefix.find_first_of("{}") != std::string_view::npos) {
    return std::unexpected(VelderError::config(fmt::format("nest prefix \"{}\" must not hold captures", prefix)));
  }
  for (auto& r : other.routes_) {
    // Under "/api", the pattern "/" becomes "/api" and "/x" becomes "/api/x".
    std::string pattern = r->pattern == "/" ? std::string(prefix) : std::string(prefix) + r->pattern;
    auto added = add_route(std::move(pattern), r->methods);
    if (!added) return added;
  }
  return {};
}

// Covers the routes present now and the fallback, so 404 answers pass through the layer too.
// Routes added later are not wrapped.
Router& Router::layer(const LayerRef& layer) {
  for (auto& r : routes_) {
    auto copy = std::make_shared<Route>(*r);
    copy->methods.layer(layer);
    r = std::move(copy);
  }
  fallback_ = wrap_shared(layer, fallback_);
  return *this;
}

// A literal route wins over any pattern. The result points into the route table, so it must be
// used before the router changes.
std::optional<Router::Match> Router::match(std::string_view path) const {
  if (auto it = literal_.find(std::string(path)); it != literal_.end()) {
    return Match{routes_[it->second].get(), {}};
  }
  auto parts = split_path(path);
  const Route* best = nullptr;
  // One number per matched segment: 2 for a literal, 1 for a capture, 0 for a catch-all. Ranks
  // compare from the left, so for "/users/7" the pattern "/users/{id}" with {2, 1} beats
  // "/users/{*rest}" with {2, 0}. Two matching patterns cannot tie, because equal ranks would mean
  // the same shape, which `add_route` merges or refuses.
  std::vector<int> best_rank;
  for (std::size_t index : patterned_) {
    const Route& r = *routes_[index];
    const auto& segs = r.segments;
    std::vector<int> rank;
    bool ok = true;
    std::size_t i = 0;
    for (; i < segs.size(); ++i) {
      if (segs[i].kind == SegKind::CatchAll) {
        // A catch-all needs a part to start at, even an empty one: "/files/{*rest}" matches
        // "/files/" but not "/files".
        ok = i < parts.size();
        rank.push_back(0);
        break;
      }
      if (i >= parts.size()) {
        ok = false;
        break;
      }
      if (segs[i].kind == SegKind::Literal) {
        if (segs[i].text != parts[i]) {
          ok = false;
          break;
        }
        rank.push_back(2);
      } else {
        rank.push_back(1);
      }
    }
    // The loop ends with the pattern, so leftover path parts are refused here unless a catch-all
    // took them.
    if (ok && segs.back().kind != SegKind::CatchAll && parts.size() != segs.size()) ok = false;
    if (!ok) continue;
    if (!best || rank > best_rank) {
      best = &r;
      best_rank = std::move(rank);
    }
  }
  if (!best) return std::nullopt;
  // The captures come from the segments that were matched, so that a path without its
  // leading "/" (a request target the parser let through) captures what it matched.
  Match m{best, {}};
  const auto& segs = best->segments;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].kind == SegKind::CatchAll) {
      // Spans from this part to the end of the path, slashes included: "/files/a/b" gives "a/b".
      const std::string_view rest(parts[i].data(), path.data() + path.size() - parts[i].data());
      m.captures.push_back({segs[i].text, url::percent_decode(rest)});
      break;
    }
    if (segs[i].kind == SegKind::Capture)
      m.captures.push_back({segs[i].text, url::percent_decode(parts[i])});
  }
  return m;
}

// The method plays no part in choosing the route: a POST to "/users/me" that only has a GET
// handler gets the 405, even if "/users/{id}" takes POST. The router must outlive the returned
// task.
async::Task<Response> Router::call(Request request) const {
  auto found = match(request.path);
  if (!found) return (*fallback_)(std::move(request));
  // Set before the handler runs, so layers around it see the captures and the pattern as well.
  request.captures = std::move(found->captures);
  request.matched_route = found->route->pattern;
  const MethodRouter& methods = found->route->methods;
  if (const Handler* h = methods.find(request.method)) return (*h)(std::move(request));
  return methods.method_not_allowed()(std::move(request));
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  out.reserve(routes_.size());
  for (const auto& r : routes_) out.push_back(r->pattern);
  return out;
}

// Compares pattern text, not paths: "/users/7" is not found by way of "/users/{id}".
bool Router::has_route(std::string_view pattern) const {
  return std::any_of(routes_.begin(), routes_.end(), [&](const auto& r) { return r->pattern == pattern; });
}

}  // namespace verided::velder

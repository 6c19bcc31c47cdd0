// Router: the server's route table. Paths are "/"-separated patterns whose segments are
// literal text, a capture `{name}` (one segment, which may be empty) or, as the last
// segment, a catch-all `{*rest}` (the rest of the path, possibly empty). Matching prefers
// a literal segment to a capture and a capture to a catch-all.
//
// Building: `route` adds a path, `merge` adds another router's routes, `nest` adds them
// under a prefix, and `layer` wraps every route present at that moment (its handlers, the
// 405 answers of its method table and the router's fallback); routes added afterwards are
// outside the layer. A request that matches no path gets the fallback's 404; a path whose
// method table lacks the method gets 405 with an "allow" header. HEAD falls back to GET.
//
// Thread safety: build on one thread; once built, `call` may run concurrently from any
// number of tasks (the table is only read).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "velder/error.hpp"
#include "velder/http_types.hpp"

namespace verided::velder {

// The handlers of one path, by method.
class MethodRouter {
 public:
  MethodRouter() = default;
  static MethodRouter on(Method method, Handler handler);
  static MethodRouter get(Handler handler) { return on(Method::Get, std::move(handler)); }
  static MethodRouter post(Handler handler) { return on(Method::Post, std::move(handler)); }

  // Adds (or replaces) the handler of a method.
  MethodRouter& add(Method method, Handler handler);
  // Wraps the handlers present (and the 405 answer) in the layer.
  MethodRouter& layer(const LayerRef& layer);

  bool has(Method method) const { return handlers_[static_cast<std::size_t>(method)] != nullptr; }
  bool empty() const;
  // The handler for a request method (HEAD uses GET's when it has none), else nullptr.
  const Handler* find(std::string_view method) const;
  // The 405 answer of this table (layered as its handlers are).
  const Handler& method_not_allowed() const;

 private:
  friend class Router;
  std::array<std::shared_ptr<const Handler>, kMethodCount> handlers_{};
  // The "allow" list of this table, kept current while methods are added.
  std::shared_ptr<std::string> allow_;
  std::shared_ptr<const Handler> not_allowed_;
};

class Router {
 public:
  Router();

  // Adds a path. Merges with an existing table of the same pattern when their methods
  // differ; a method both define, an invalid pattern, or two patterns that match the same
  // paths with different capture names is a RouteConflict (or Config for a malformed path).
  Result<void, VelderError> route(std::string_view path, MethodRouter methods);
  // Adds every route of `other`, keeping their layers.
  Result<void, VelderError> merge(Router other);
  // Adds every route of `other` under `prefix` ("/admin"; "/x" in `other` becomes
  // "/admin/x", "/" becomes "/admin"). The prefix must start with "/", must not end with
  // "/" and must not hold captures.
  Result<void, VelderError> nest(std::string_view prefix, Router other);
  // Wraps every route present now, and the fallback.
  Router& layer(const LayerRef& layer);

  // Answers a request: the matched handler with the captures filled in, else 405 / 404.
  // A response with a takeover (takeover.hpp) is returned as it is: an in-process caller
  // has no connection to hand over, so it sees the head only.
  async::Task<Response> call(Request request) const;

  // The patterns of the routes, in the order they were first added.
  std::vector<std::string> paths() const;
  bool has_route(std::string_view pattern) const;
  std::size_t size() const { return routes_.size(); }

  struct Route;

 private:
  struct Match {
    const Route* route = nullptr;
    std::vector<Capture> captures;
  };
  std::optional<Match> match(std::string_view path) const;
  Result<void, VelderError> add_route(std::string pattern, MethodRouter methods);

  std::vector<std::shared_ptr<Route>> routes_;
  // Literal patterns, for the common case of a path without captures.
  std::unordered_map<std::string, std::size_t> literal_;
  std::vector<std::size_t> patterned_;
  std::shared_ptr<const Handler> fallback_;
};

// Checks a route pattern ("/users/{id}/{*rest}"); the error text says what is wrong.
Result<void, std::string> check_route_pattern(std::string_view pattern);

// The first character of the first segment that begins with ':' or '*' (another router's
// capture syntax, which the routes of streams and WebSockets refuse), or none.
inline std::optional<char> foreign_capture_mark(std::string_view pattern) {
  for (std::size_t at = pattern.find('/'); at != std::string_view::npos; at = pattern.find('/', at + 1)) {
    if (at + 1 < pattern.size() && (pattern[at + 1] == ':' || pattern[at + 1] == '*')) return pattern[at + 1];
  }
  return std::nullopt;
}

}  // namespace verided::velder

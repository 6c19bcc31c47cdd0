// The server's HTTP records and the two callable shapes every route and layer is made of:
//  - `Request`: method, target (path and raw query), headers, body, route captures and
//    typed extensions (verified claims, request id, anything a layer hands inward);
//  - `Response`: status, headers, body, or a takeover that answers on the connection
//    itself (takeover.hpp);
//  - `Handler`: a request in, a response out (one coroutine per request);
//  - `Layer`: wraps a handler in another handler. A router applies a layer to the
//    routes present when the layer is added (router.hpp).
// Records are plain values owned by one request task at a time. Handlers and layers are
// shared read-only by every connection task once the router is built; they must be safe
// to call concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "auth/jwt_claims.hpp"
#include "http/headers.hpp"

namespace verided::velder {

using http::Headers;

// The methods a route may name, in their code order 0 to 6.
enum class Method : std::uint8_t { Get, Post, Put, Delete, Patch, Head, Options };
inline constexpr std::size_t kMethodCount = 7;

// "GET", "POST", ... (upper case).
std::string_view method_name(Method method);
// Exact, case-sensitive (a lower-case "get" is not a method we route).
std::optional<Method> parse_method(std::string_view text);

// What layers hand inward with the request. The claims are present only when a JWT or
// API-key layer verified the caller; a handler must never trust a header in their place.
// A header value counts only when every byte is a horizontal tab or lies in 0x20..0x7E;
// anything else is treated as absent (and never decoded).
bool readable_header_value(std::string_view value);

class Extensions {
 public:
  // Verified JWT claims (set by the authentication layers).
  std::shared_ptr<const auth::JwtClaims> claims;
  // The request id of this request, when a layer assigned one.
  std::optional<std::string> request_id;
  // The request-body limit in force, set by the body-limit layer; handlers that read the
  // body refuse a longer one with 413.
  std::optional<std::size_t> body_limit;

  // Typed slots for everything else a layer passes inward (a session, the verified
  // tenant, ...). Inserting a type again replaces its earlier value.
  template <class T>
  void insert(std::shared_ptr<const T> value) {
    put(std::type_index(typeid(T)), std::static_pointer_cast<const void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<const T> get() const {
    return std::static_pointer_cast<const T>(find(std::type_index(typeid(T))));
  }
  template <class T>
  void remove() {
    put(std::type_index(typeid(T)), nullptr);
  }

 private:
  void put(std::type_index type, std::shared_ptr<const void> value);
  std::shared_ptr<const void> find(std::type_index type) const;

  std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> items_;
};

// A path capture of the matched route: `{id}` or `{*rest}`, percent-decoded.
struct Capture {
  std::string name;
  std::string value;
};

struct Request {
  // As received, upper case for the standard methods ("GET").
  std::string method;
  // The request target as received ("/api/greet?x=1").
  std::string target;
  // The path part of the target, not percent-decoded ("/api/greet").
  std::string path;
  // The query after "?", raw (empty when there is none).
  std::string query;
  Headers headers;
  std::string body;
  // The peer ("127.0.0.1:50312"), empty for in-process requests.
  std::string remote_addr;
  // Set by the router for the route it matched.
  std::vector<Capture> captures;
  // The matched route's pattern ("/users/{id}"), empty before routing.
  std::string matched_route;
  Extensions extensions;

  // Builds the target, path and query from one target text; the path and query of an
  // absolute-form target are those of its origin form.
  static Request make(std::string method, std::string target, std::string body = {});

  // A route capture by name.
  std::optional<std::string_view> capture(std::string_view name) const;
  // The first header of that name when its value is usable (every byte a tab or 0x20 to
  // 0x7E); otherwise none.
  std::optional<std::string_view> header_text(std::string_view name) const;
  // The first value of a query parameter, percent-decoded ("+" as a space). A repeated
  // name keeps its first value.
  std::optional<std::string> query_param(std::string_view name) const;
  std::optional<Method> method_code() const { return parse_method(method); }
};

// The target a server routes on: an origin-form target ("/p?q") and "*" as they are, an
// absolute-form one ("http://host/p?q", which a server must accept) as its path and query
// ("/p?q"; "/" for an empty path). None for a target in neither form (an authority form, a
// relative reference): nothing a server can route, so the request is malformed.
std::optional<std::string> origin_form(std::string_view target);

struct Response;
struct TakenConnection;  // takeover.hpp

// Answers on the connection itself instead of a body written whole; see takeover.hpp.
// `head` is the final response after every layer ran and stays valid until the task ends.
using Takeover = std::function<async::Task<void>(TakenConnection, const Response& head)>;

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  // When set, the serve loop hands the connection to it rather than writing this response
  // (the body is then unused). Shared, so copies of the response share one takeover.
  std::shared_ptr<const Takeover> takeover;

  // content-type application/json.
  static Response json(std::uint16_t status, std::string body);
  // content-type "text/plain; charset=utf-8" unless another is given.
  static Response text(std::uint16_t status, std::string body,
                       std::string content_type = "text/plain; charset=utf-8");
  static Response empty(std::uint16_t status);
};

// A route's request handler, or a handler wrapped in layers.
using Handler = std::function<async::Task<Response>(Request)>;

// The inner service a middleware passes the request on to. Cheap to copy; calling it
// starts the inner handler at once, so the task it returns does not refer to the Next.
class Next {
 public:
  Next() = default;
  explicit Next(std::shared_ptr<const Handler> inner) : inner_(std::move(inner)) {}
  async::Task<Response> operator()(Request request) const;

 private:
  std::shared_ptr<const Handler> inner_;
};

// A middleware function: sees the request, may answer itself or call `next`.
using MiddlewareFn = std::function<async::Task<Response>(Request, Next)>;

// A layer: wraps a handler in another handler. Type-erased so that the router can hold
// layers of any kind; `wrap` is called once per route when the layer is applied.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual Handler wrap(Handler inner) const = 0;
  // A short name for logs and tests ("body_limit", "cors", ...).
  virtual std::string_view name() const { return "layer"; }
};
using LayerRef = std::shared_ptr<const Layer>;

// A layer from a middleware function; the function (and what it captures) is shared by
// every route it wraps.
LayerRef make_layer(std::string name, MiddlewareFn fn);

}  // namespace verided::velder

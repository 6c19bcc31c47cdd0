#include "velder/http_types.hpp"

#include <algorithm>
#include <array>

#include "url/percent_encoding.hpp"
#include "velder/query_pairs.hpp"

namespace verided::velder {

namespace {

constexpr std::array<std::string_view, kMethodCount> kMethodNames = {"GET",   "POST", "PUT",    "DELETE",
                                                                     "PATCH", "HEAD", "OPTIONS"};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool scheme_char(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The length of the "scheme://" that opens an absolute-form target, or 0.
std::size_t absolute_prefix(std::string_view target) {
  if (target.empty() || !ascii_alpha(target.front())) return 0;
  std::size_t i = 1;
  while (i < target.size() && scheme_char(target[i])) ++i;
  return target.substr(i, 3) == "://" ? i + 3 : 0;
}

}  // namespace

std::optional<std::string> origin_form(std::string_view target) {
  if (target == "*" || target.starts_with('/')) return std::string(target);
  const std::size_t prefix = absolute_prefix(target);
  if (prefix == 0) return std::nullopt;
  std::string_view rest = target.substr(prefix);
  rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
  if (rest.starts_with('/')) return std::string(rest);
  return "/" + std::string(rest);
}

std::string_view method_name(Method method) { return kMethodNames[static_cast<std::size_t>(method)]; }

std::optional<Method> parse_method(std::string_view text) {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == text) return static_cast<Method>(i);
  }
  return std::nullopt;
}

void Extensions::put(std::type_index type, std::shared_ptr<const void> value) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == type) {
      if (value) {
        it->second = std::move(value);
      } else {
        items_.erase(it);
      }
      return;
    }
  }
  if (value) items_.emplace_back(type, std::move(value));
}

std::shared_ptr<const void> Extensions::find(std::type_index type) const {
  for (const auto& [t, v] : items_) {
    if (t == type) return v;
  }
  return nullptr;
}

Request Request::make(std::string method, std::string target, std::string body) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  const std::string routed = origin_form(r.target).value_or(r.target);
  std::string_view t = routed;
  std::size_t q = t.find('?');
  r.path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(t.substr(q + 1));
  r.body = std::move(body);
  return r;
}

std::optional<std::string_view> Request::capture(std::string_view name) const {
  for (const Capture& c : captures) {
    if (c.name == name) return std::string_view(c.value);
  }
  return std::nullopt;
}

bool readable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string_view> Request::header_text(std::string_view name) const {
  auto v = headers.get(name);
  if (!v || !readable_header_value(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  std::optional<std::string> found;
  for_each_query_pair(query, [&](std::string_view key, std::optional<std::string_view> value) {
    if (url::form_decode(key) != name) return false;
    found = value ? url::form_decode(*value) : std::string();
    return true;
  });
  return found;
}

Response Response::json(std::uint16_t status, std::string body) {
  Response r;
  r.status = status;
  r.headers.add("content-type", "application/json");
  r.body = std::move(body);
  return r;
}

Response Response::text(std::uint16_t status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.headers.add("content-type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

Response Response::empty(std::uint16_t status) {
  Response r;
  r.status = status;
  return r;
}

// Not a coroutine: the inner handler is called at once, so the returned task never
// refers to this Next (a middleware may pass its Next on and return).
async::Task<Response> Next::operator()(Request request) const { return (*inner_)(std::move(request)); }

namespace {

class FnLayer final : public Layer {
 public:
  FnLayer(std::string name, MiddlewareFn fn)
      : name_(std::move(name)), fn_(std::make_shared<const MiddlewareFn>(std::move(fn))) {}

  Handler wrap(Handler inner) const override {
    Next next(std::make_shared<const Handler>(std::move(inner)));
    return [fn = fn_, next](Request request) { return (*fn)(std::move(request), next); };
  }
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
  std::shared_ptr<const MiddlewareFn> fn_;
};

}  // namespace

LayerRef make_layer(std::string name, MiddlewareFn fn) {
  return std::make_shared<const FnLayer>(std::move(name), std::move(fn));
}

}  // namespace verided::velder

// Request-body limit, global rate limit and the overriding response-header layers.
#include <limits>

#include "auth/jwt_claims.hpp"
#include "observability/diag.hpp"
#include "velder/middleware_layers.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;

// Decimal digits with an optional leading "+"; none when unparsable or beyond 64 bits.
std::optional<std::uint64_t> content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Covers both an empty text and a lone "+"; without this test the loop would not run and the
  // result would be 0, a usable length.
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n * 10 + digit cannot wrap. With n at 1844674407370955161, a
    // next digit of 5 gives exactly the 64-bit maximum and passes, while a 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Either measure alone is enough to refuse. With a limit of 100, a declared 150 over a 20-byte
// body gets 413, and so does a 101-byte body without a header; exactly 100 passes.
async::Task<Response> body_limit_step(std::uint64_t max_bytes, Request request, Next next) {
  const auto declared = request.headers.get("content-length");
  const auto length = declared ? content_length(*declared) : std::nullopt;
  // The body has been read whole by the time a layer sees it, so an over-long body
  // without a usable Content-Length is refused the same way.
  if ((length && *length > max_bytes) || request.body.size() > max_bytes) {
    co_return Response::text(413, "length limit exceeded");
  }
  auto call = next(std::move(request));
  co_return co_await std::move(call);
}

async::Task<Response> rate_limit_step(std::shared_ptr<RateLimitState> state, Request request, Next next) {
  // Decided before `next`, so a refused request never reaches the inner layers.
  if (!state->admit(auth::now_unix_seconds())) {
    obs::emit(obs::Level::Warn, "verided_velder::middleware::rate_limit", "rate limit exceeded");
    co_return rate_limited_response();
  }
  auto call = next(std::move(request));
  co_return co_await std::move(call);
}

// The shared pointer is taken by value, so the coroutine keeps the pair alive while it waits for
// the inner response. The header is set only afterwards, which is why it overrides what the route
// chose.
async::Task<Response> override_header_step(std::shared_ptr<const std::pair<std::string, std::string>> header,
                                           Request request, Next next) {
  auto call = next(std::move(request));
  Response response = co_await std::move(call);
  response.headers.set(header->first, header->second);
  co_return response;
}

}  // namespace

LayerRef body_limit_layer(std::uint64_t max_bytes) {
  return make_layer("body_limit", [max_bytes](Request request, Next next) {
    return body_limit_step(max_bytes, std::move(request), std::move(next));
  });
}

// Counts requests in fixed windows. With a budget of 3 and a 60-second window begun at 1000, a
// request at 1060 opens a new window as number 1, the next two pass as 2 and 3, and the fourth is
// refused.
bool RateLimitState::admit(std::uint64_t now) {
  std::uint64_t start = window_start.load();
  // A clock that steps back counts as no time passed; the unsigned subtraction would otherwise
  // wrap to a huge value and open a new window.
  const std::uint64_t elapsed = now > start ? now - start : 0;
  // Of several requests that find the same expired window, the exchange lets one move its start;
  // the others fall through and are counted.
  if (elapsed >= window_secs && window_start.compare_exchange_strong(start, now)) {
    // The first request of a new window always passes, whatever the budget.
    count.store(1);
    return true;
  }
  // `fetch_add` returns the old count, so adding 1 gives this request's own number. Refused
  // requests are counted too.
  return count.fetch_add(1) + 1 <= max_requests;
}

Response rate_limited_response() {
  Response r = Response::json(429, R"({"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"})");
  // The retry hint is fixed, whatever the window length.
  r.headers.add("retry-after", "60");
  return r;
}

// Every request through the layer counts against this one state; layers given the same pointer
// share a budget.
LayerRef rate_limit_layer(std::shared_ptr<RateLimitState> state) {
  return make_layer("rate_limit", [state = std::move(state)](Request request, Next next) {
    return rate_limit_step(state, std::move(request), std::move(next));
  });
}

LayerRef rate_limit_layer(std::uint64_t max_requests, std::uint64_t window_secs) {
  return rate_limit_layer(std::make_shared<RateLimitState>(max_requests, window_secs, auth::now_unix_seconds()));
}

bool is_valid_header_value(std::string_view value) {
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fail
  // the first test. Here they pass, as does tab (9), while CR and LF are refused.
  for (unsigned char c : value) {
    if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) return false;
  }
  return true;
}

// Stricter than is_valid_header_value: bytes above 0x7E are refused as well.
bool is_visible_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

LayerRef override_header_layer(std::string name, std::string value) {
  auto header = std::make_shared<const std::pair<std::string, std::string>>(std::move(name), std::move(value));
  return make_layer("response_header", [header](Request request, Next next) {
    return override_header_step(header, std::move(request), std::move(next));
  });
}

std::vector<std::pair<std::string, std::string>> checked_enterprise_header_pairs(
    std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [name, value] : pairs) {
    if (is_valid_header_value(value)) {
      kept.emplace_back(std::move(name), std::move(value));
      continue;
    }
    // The name has not been moved from on this path, so it can still be logged; the value itself
    // is not logged.
    obs::emit(obs::Level::Warn, "verided_velder::middleware::enterprise",
              "security header value is not a valid HTTP header value; skipping this header",
              {{"header", name}, {"error", "invalid HTTP header value"}});
  }
  return kept;
}

// The match is exact and case-sensitive, so "get" gives false.
bool is_safe_method(std::string_view method) { return method == "OPTIONS" || method == "GET" || method == "HEAD"; }

}  // namespace verided::velder

/*
 * Carries out the parts common to token requests: sending, encoding the form, computing the expiry
 * and timing. exchange reports failures as an Outcome instead of an error, so a caller must look
 * at outcome before it uses status or body.
 */
#include "pellix/llm/internal/token_exchange.hpp"

#include <limits>

#include "http/http_error.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm::token {

// Both parameters are taken by value so that the coroutine frame owns them across its suspensions;
// references could dangle once the caller moves on.
async::Task<Exchange> exchange(TokenTransport transport, http::Request request) {
  // Replaces whatever time limit the request arrived with.
  request.timeout = transport.request_timeout;
  auto opened = co_await transport.client.open(std::move(request));
  // Status stays 0 here because no response head was received.
  if (!opened) co_return Exchange{Exchange::Outcome::Transport, 0, {}};
  http::ResponseStream& response = *opened;
  const int status = response.status();
  // A refused reply's body is never read: what an upstream says about a credential is not
  // ours to keep. Dropping the stream closes its connection.
  if (status < 200 || status > 299) co_return Exchange{Exchange::Outcome::Status, status, {}};
  auto body = co_await response.read_to_end();
  if (!body) co_return Exchange{Exchange::Outcome::Unreadable, status, {}};
  co_return Exchange{Exchange::Outcome::Body, status, std::move(*body)};
}

std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Once a pair is written, out holds at least its "=", so the test finds the first pair
    // correctly even if its name and value are empty. For example ("a","1") and ("b","x&y") become
    // "a=1&b=x%26y".
    if (!out.empty()) out += '&';
    url::percent_encode_append(out, name, url::EncodeSet::FormUrlencoded);
    out += '=';
    url::percent_encode_append(out, value, url::EncodeSet::FormUrlencoded);
  }
  return out;
}

WallTime expires_after(WallTime now, std::uint64_t seconds) {
  using Duration = WallTime::duration;
  // Whole seconds left before the clock's last instant. Comparing with this first keeps both the
  // signed cast and the addition in range: a lifetime of 2^64-1 would otherwise be cast to -1 and
  // give an expiry in the past.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(WallTime::max() - now).count();
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return WallTime::max();
  return now + std::chrono::duration_cast<Duration>(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

std::string Stopwatch::latency_ms() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

void emit(observability::Level level, std::string_view event, std::vector<observability::Field> fields) {
  observability::emit(level, kAuthTarget, event, std::move(fields));
}

}  // namespace verided::pellix::llm::token

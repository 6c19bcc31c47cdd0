// What every token mint shares: one token request sent under the transport's time limit and
// sorted into the three failure sites the mints report (no response head, a status outside
// 2xx whose body is left unread, a body that cannot be read), the form bodies of the OAuth
// requests, lifetimes turned into wall-clock instants without overflow, latencies, and the
// diagnostic events of the credential strategies. Private to the component.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "http/http_client.hpp"
#include "http/message.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/token_strategy.hpp"

namespace verided::pellix::llm::token {

inline constexpr std::string_view kAuthTarget = "verided_pellix::llm::deployment::auth";

// The lifetime of a token whose reply names none, in seconds.
inline constexpr std::uint64_t kDefaultLifetime = 3600;

struct Exchange {
  enum class Outcome : std::uint8_t {
    Transport,   // not built, not sent, or no response head (the time limit included)
    Status,      // a status outside 200-299; the body was not read
    Unreadable,  // the body could not be read
    Body,        // a 2xx reply and its whole body
  };
  Outcome outcome = Outcome::Transport;
  int status = 0;
  // The body of a Body outcome. It may hold a token: the caller wipes it.
  std::string body;
};

// Sends the request through the transport's client under its request time-out.
async::Task<Exchange> exchange(TokenTransport transport, http::Request request);

// application/x-www-form-urlencoded text of the pairs, in order.
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// `now` plus `seconds`, held at the clock's last instant rather than wrapping.
WallTime expires_after(WallTime now, std::uint64_t seconds);

// Whole milliseconds since the mint started on the monotonic clock.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  std::string latency_ms() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

// An event of the credential strategies; its message is the event name.
void emit(observability::Level level, std::string_view event, std::vector<observability::Field> fields);

}  // namespace verided::pellix::llm::token

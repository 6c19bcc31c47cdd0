/*
 * Pulls messages from a JetStream consumer on a dedicated thread and settles them one at a time.
 * run() keeps a pull request open and passes each message to handle_message, which decodes it, has
 * call_handler run the handler on the executor, and publishes the answer on the message's reply
 * subject. The loop's thread, the handler task and a cancelling thread meet in the state guarded
 * by mu_: the cancel flag, the call number and the outcome. Cancelling leaves the current message
 * unanswered, so the broker may deliver it again.
 */
#include "events/nats/consumer_loop.hpp"

#include <pthread.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "core/error.hpp"
#include "events/nats/envelope.hpp"
#include "observability/diag.hpp"

namespace verided::events::nats {

namespace asio = boost::asio;
namespace obs = verided::observability;
using events::DomainEvent;

namespace {

// Messages asked for per pull request; run() counts them down to know when the request is used up.
constexpr int kBatch = 200;
constexpr auto kExpires = std::chrono::seconds(30);
constexpr auto kHeartbeat = std::chrono::seconds(15);
// Without a message or heartbeat for this long the pull request is taken as lost (the
// server restarted, the connection was replaced) and a new one is made.
constexpr auto kSilenceLimit = 2 * kHeartbeat + std::chrono::seconds(5);
// How long the loop waits before asking again after the broker answered with an error.
constexpr auto kErrorPause = std::chrono::seconds(1);
// Longest single block in next(), and so roughly how late a due retry can be noticed while nothing
// arrives.
constexpr auto kPoll = std::chrono::milliseconds(1000);

}  // namespace

// Reads the count by position, since the subject has two layouts. "$JS.ACK.S.C.3.10.7.0.0" has 9
// tokens, and tokens[4] gives 3. The longer layout, of 11 tokens or more, puts two extra tokens
// ahead of the stream name, which moves the count to tokens[6].
std::optional<std::uint64_t> delivery_count(std::string_view reply) {
  if (!reply.starts_with("$JS.ACK.")) return std::nullopt;
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = reply.find('.', start);
    tokens.push_back(reply.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string_view delivered;
  if (tokens.size() == 9) {
    delivered = tokens[4];
  } else if (tokens.size() >= 11) {
    delivered = tokens[6];
  } else {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(delivered.data(), delivered.data() + delivered.size(), n);
  // The whole token must be a number that fits: "3x", an empty token or an overflowing value
  // yields nullopt.
  if (ec != std::errc() || ptr != delivered.data() + delivered.size()) return std::nullopt;
  return n;
}

ConsumerLoop::ConsumerLoop(Params params) : p_(std::move(params)) {}

// The thread holds a reference to the loop, so the last one may be dropped on that very thread,
// where a join is impossible. Destroying a std::thread that is still joinable would end the
// process, hence the detach.
ConsumerLoop::~ConsumerLoop() {
  if (thread_.joinable()) thread_.detach();
}

Result<std::shared_ptr<ConsumerLoop>, std::string> ConsumerLoop::start(Params params) {
  std::shared_ptr<ConsumerLoop> loop(new ConsumerLoop(std::move(params)));
  try {
    // The lambda's copy of the pointer keeps the loop alive until the thread is done, even if the
    // caller drops its own.
    loop->thread_ = std::thread([loop] {
      pthread_setname_np(pthread_self(), "verided-natsub");
      loop->run();
      // Nothing more is read: the broker's pushes for this loop stop here.
      loop->p_.subscription->close();
      // Stored last, with release: whoever reads true through finished() also sees the
      // subscription's close as done.
      loop->finished_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    return unexpected(std::string(e.what()));
  }
  return loop;
}

// Ends both waits of the loop: the notification wakes call_handler, and closing the subscription
// ends a blocked next(). The flag is set under mu_ so that the wake-up cannot fall between
// call_handler's test of it and its sleep.
void ConsumerLoop::cancel() {
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
  }
  cv_.notify_all();
  p_.subscription->close();
}

void ConsumerLoop::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

std::optional<Result<void, DomainHandlerError>> ConsumerLoop::call_handler(DomainEvent event) {
  std::uint64_t call;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return std::nullopt;
    // The number ties an outcome to its call: run_handler stores a result just when call_ still
    // holds the number it was given.
    call = ++call_;
    outcome_.reset();
  }
  // The task gets its own reference to the loop because call_handler returns early on cancel while
  // the handler may still be running.
  asio::co_spawn(p_.executor, run_handler(shared_from_this(), p_.handler, call, std::move(event)), asio::detached);
  std::unique_lock lock(mu_);
  // The predicate also covers a handler that finished before this wait began. When both conditions
  // hold, cancellation wins and the outcome is discarded.
  cv_.wait(lock, [&] { return cancelled_ || outcome_.has_value(); });
  if (cancelled_) return std::nullopt;
  auto out = std::move(*outcome_);
  outcome_.reset();
  return out;
}

async::Task<void> ConsumerLoop::run_handler(std::shared_ptr<ConsumerLoop> self, std::shared_ptr<DomainEventHandler> handler,
                                     std::uint64_t call, DomainEvent event) {
  Result<void, DomainHandlerError> outcome;
  try {
    outcome = co_await handler->handle(std::move(event));
  } catch (...) {
    // An exception counts as a retry. Were it to escape into the detached spawn, no outcome would
    // be stored and the loop would wait until cancelled.
    outcome = unexpected(DomainHandlerError::retry(exception_text(std::current_exception(), "unknown exception")));
  }
  {
    std::lock_guard lock(self->mu_);
    if (self->call_ == call) self->outcome_ = std::move(outcome);
  }
  self->cv_.notify_all();
}

bool ConsumerLoop::handle_message(PulledMessage m) {
  // An unreadable count is taken as a first delivery.
  const std::uint64_t delivery = delivery_count(m.reply).value_or(1);
  auto decoded = decode_domain_event(m.data);
  if (!decoded) {
    // The same bytes would fail to decode on each redelivery, so the message skips the retries: a
    // copy goes to the ".DLQ" subject and "+TERM" tells the broker to stop delivering it.
    obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.subscribe.payload_decode_failed.dead_lettered",
              {{"topic", p_.topic}, {"error", decoded.error().to_string()}});
    (void)p_.client->publish(m.subject + ".DLQ", m.data);
    (void)p_.client->publish(m.reply, "+TERM");
    return true;
  }
  const std::string correlation = decoded->correlation_id.to_string();
  if (obs::enabled(obs::Level::Info)) {
    obs::emit(obs::Level::Info, kTarget, "nats_event_bus.subscribe.deliver",
              {{"topic", p_.topic},
               {"correlation_id", correlation},
               {"event_type", decoded->event_type},
               {"delivery", std::to_string(delivery)}});
  }
  auto outcome = call_handler(std::move(*decoded));
  if (!outcome) return false;  // cancelled: the message stays unanswered
  if (*outcome) {
    // An empty body is a JetStream acknowledgement. If it cannot be sent, the broker may
    // redeliver, so a handler can see an event twice.
    if (auto acked = p_.client->publish(m.reply, ""); !acked) {
      obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.subscribe.ack_failed",
                {{"correlation_id", correlation}, {"error", acked.error()}});
    }
    return true;
  }
  const DomainHandlerError& err = outcome->error();
  switch (err.kind) {
    case DomainHandlerError::Kind::Retry:
      // Deliveries count from 1: with max_redeliveries at 3, deliveries 1 to 3 are answered with
      // "-NAK" and the fourth is dead-lettered.
      if (delivery <= static_cast<std::uint64_t>(p_.max_redeliveries)) {
        obs::emit(obs::Level::Info, kTarget, "nats_event_bus.subscribe.retry",
                  {{"correlation_id", correlation}, {"retries", std::to_string(delivery)}, {"reason", err.reason}});
        (void)p_.client->publish(m.reply, "-NAK");
      } else {
        obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.subscribe.dead_lettered",
                  {{"correlation_id", correlation},
                   {"topic", p_.topic},
                   {"retries", std::to_string(delivery)},
                   {"reason", err.reason}});
        if (auto dl = p_.client->publish(m.subject + ".DLQ", m.data); !dl) {
          obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.subscribe.dlq_publish_failed",
                    {{"correlation_id", correlation}, {"error", dl.error()}});
        }
        (void)p_.client->publish(m.reply, "+TERM");
      }
      return true;
    // Acknowledged like a success, with no dead-letter copy.
    case DomainHandlerError::Kind::Drop:
      obs::emit(obs::Level::Info, kTarget, "nats_event_bus.subscribe.handler_drop",
                {{"correlation_id", correlation}, {"reason", err.reason}});
      (void)p_.client->publish(m.reply, "");
      return true;
    case DomainHandlerError::Kind::Fatal:
      obs::emit(obs::Level::Error, kTarget, "nats_event_bus.subscribe.handler_fatal.stopping_subscription",
                {{"correlation_id", correlation}, {"reason", err.reason}});
      (void)p_.client->publish(m.reply, "+TERM");
      return false;  // the subscription cannot go on
  }
  return true;
}

void ConsumerLoop::run() {
  using Clock = std::chrono::steady_clock;
  const auto is_cancelled = [this] {
    std::lock_guard lock(mu_);
    return cancelled_;
  };
  // A failure of this first request ends the loop, while a later failure, in renew, is tried again
  // after kErrorPause.
  if (auto opened = p_.subscription->request(kBatch, kExpires, kHeartbeat); !opened) {
    obs::emit(obs::Level::Error, kTarget, "nats_event_bus.subscribe.stream_open_failed",
              {{"topic", p_.topic}, {"error", opened.error()}});
    return;
  }
  int remaining = kBatch;
  auto last_activity = Clock::now();
  std::optional<Clock::time_point> retry_at;  // set after an error answer
  // The count and the silence clock restart even when the request fails; retry_at then plans the
  // next attempt.
  const auto renew = [&] {
    remaining = kBatch;
    last_activity = Clock::now();
    if (auto r = p_.subscription->request(kBatch, kExpires, kHeartbeat); !r) {
      obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.subscribe.message_error",
                {{"topic", p_.topic}, {"error", r.error()}});
      retry_at = Clock::now() + kErrorPause;
    }
  };

  while (!is_cancelled()) {
    if (retry_at && Clock::now() >= *retry_at) {
      retry_at.reset();
      renew();
    }
    PullItem item = p_.subscription->next(kPoll);
    if (std::holds_alternative<PullClosed>(item)) return;
    if (std::holds_alternative<PullIdle>(item)) {
      // The limit is 2 * 15 + 5 = 35 seconds. With retry_at set a renewal is already planned, so
      // silence is not judged.
      if (!retry_at && Clock::now() - last_activity > kSilenceLimit) {
        obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.subscribe.message_error",
                  {{"topic", p_.topic}, {"error", "no message or heartbeat within 35s; pull request renewed"}});
        renew();
      }
      continue;
    }
    // Something arrived: a closing bus ends the loop here, leaving the item unanswered.
    if (p_.closing->load(std::memory_order_acquire)) return;
    last_activity = Clock::now();
    if (auto* err = std::get_if<PullError>(&item)) {
      obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.subscribe.message_error",
                {{"topic", p_.topic}, {"error", err->text}});
      // No new request is made here; if the pull was lost with the error, the silence limit renews
      // it.
      continue;
    }
    if (auto* st = std::get_if<PullStatus>(&item)) {
      if (st->code == 100) continue;  // idle heartbeat
      // 404 (no messages) and 408 (request expired) mean the pull request is over, so a new one
      // goes out at once unless a pause is running.
      if (st->code == 404 || st->code == 408) {
        if (!retry_at) renew();
        continue;
      }
      obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.subscribe.message_error",
                {{"topic", p_.topic}, {"error", fmt::format("{} {}", st->code, st->description)}});
      // A pause already running is not extended by further errors.
      if (!retry_at) retry_at = Clock::now() + kErrorPause;
      continue;
    }
    if (!handle_message(std::move(std::get<PulledMessage>(item)))) return;
    // The 200th message uses up the request, so the next one is made here. During a pause the
    // renewal is left to retry_at.
    if (--remaining <= 0 && !retry_at) renew();
  }
}

}  // namespace verided::events::nats

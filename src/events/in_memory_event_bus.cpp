#include "events/in_memory_event_bus.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::events {

namespace asio = boost::asio;
namespace obs = verided::observability;

namespace {

constexpr std::string_view kTarget = "verided_core::event_bus";
constexpr std::size_t kShards = 16;

// Subscription ids are random already; the per-process key keeps shard placement from being
// steerable by whoever chooses ids in tests or bindings.
std::uint64_t process_hash_key() {
  static const std::uint64_t key = [] {
    const core::Uuid seed = core::Uuid::new_v4();
    const auto& b = seed.bytes();
    std::uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = k << 8 | b[i];
    return k;
  }();
  return key;
}

struct UuidHash {
  std::size_t operator()(const core::Uuid& id) const {
    std::uint64_t h = process_hash_key();
    for (std::uint8_t b : id.bytes()) {
      h ^= b;
      h *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct Subscription {
  std::string topic;
  std::shared_ptr<EventHandler> handler;
};

}  // namespace

struct InMemoryEventBus::State {
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<core::Uuid, Subscription, UuidHash> entries;
  };
  std::array<Shard, kShards> shards;
  std::atomic<std::size_t> in_flight{0};
  std::atomic<bool> shut_down{false};

  Shard& shard_of(const core::Uuid& id) { return shards[UuidHash{}(id) % kShards]; }
};

namespace {

// Released whenever a handler task ends: normally, by a throwing handler (reported) or by
// the runtime destroying the task (silently).
using PendingCount = std::shared_ptr<std::atomic<std::size_t>>;

struct DispatchGuard {
  std::shared_ptr<InMemoryEventBus::State> state;
  std::string topic;
  core::Uuid event_id;
  PendingCount pending;  // the publish's own count of deliveries not yet handed over, if kept
  bool panicked = false;

  DispatchGuard(std::shared_ptr<InMemoryEventBus::State> s, std::string t, core::Uuid id, PendingCount p)
      : state(std::move(s)), topic(std::move(t)), event_id(id), pending(std::move(p)) {}
  DispatchGuard(DispatchGuard&& other) noexcept
      : state(std::move(other.state)), topic(std::move(other.topic)), event_id(other.event_id),
        pending(std::move(other.pending)), panicked(other.panicked) {}
  DispatchGuard(const DispatchGuard&) = delete;
  ~DispatchGuard() {
    if (!state) return;
    if (panicked) {
      obs::emit(obs::Level::Error, kTarget, "event handler panicked; this subscriber did not receive the event",
                {{"topic", topic}, {"event_id", event_id.to_string()}});
    }
    state->in_flight.fetch_sub(1, std::memory_order_acq_rel);
    if (pending) pending->fetch_sub(1, std::memory_order_acq_rel);
  }
};

async::Task<void> deliver(std::shared_ptr<EventHandler> handler, DomainEvent event, DispatchGuard guard) {
  // co_spawn starts a task inline on the publisher's thread; hop through the queue first so
  // no handler code runs inside publish (where a shard lock is held).
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  try {
    co_await handler->handle(std::move(event));
  } catch (...) {
    guard.panicked = true;
  }
}

// Starts one delivery task per subscription of the event's topic, counted in `pending` when
// given.
async::Task<Result<void, EventBusError>> dispatch(std::shared_ptr<InMemoryEventBus::State> state, DomainEvent event,
                                                  PendingCount pending) {
  if (state->shut_down.load(std::memory_order_acquire)) co_return unexpected(EventBusError::shutdown());
  auto executor = co_await asio::this_coro::executor;
  for (auto& shard : state->shards) {
    std::shared_lock lock(shard.mu);
    for (const auto& [id, sub] : shard.entries) {
      if (sub.topic != event.topic) continue;
      state->in_flight.fetch_add(1, std::memory_order_acq_rel);
      if (pending) pending->fetch_add(1, std::memory_order_acq_rel);
      DispatchGuard guard(state, event.topic, event.id, pending);
      asio::co_spawn(executor, deliver(sub.handler, event, std::move(guard)), asio::detached);
    }
  }
  co_return Result<void, EventBusError>();
}

}  // namespace

std::shared_ptr<InMemoryEventBus> InMemoryEventBus::create() {
  return std::shared_ptr<InMemoryEventBus>(new InMemoryEventBus());
}

InMemoryEventBus::InMemoryEventBus() : state_(std::make_shared<State>()) {}
InMemoryEventBus::~InMemoryEventBus() = default;

async::Task<Result<void, EventBusError>> InMemoryEventBus::publish(DomainEvent event) {
  return dispatch(state_, std::move(event), nullptr);
}

async::Task<Result<void, EventBusError>> InMemoryEventBus::publish_handed_over(DomainEvent event) {
  auto pending = std::make_shared<std::atomic<std::size_t>>(0);
  auto dispatching = dispatch(state_, std::move(event), pending);
  auto started = co_await std::move(dispatching);
  if (!started) co_return started;
  // The delivery tasks wait in the executor's queue ahead of this one: a few turns of the
  // queue see them through their handlers.
  auto executor = co_await asio::this_coro::executor;
  while (pending->load(std::memory_order_acquire) != 0) co_await asio::post(executor, asio::use_awaitable);
  co_return started;
}

async::Task<Result<core::Uuid, EventBusError>> InMemoryEventBus::subscribe(std::string topic, std::shared_ptr<EventHandler> handler) {
  if (state_->shut_down.load(std::memory_order_acquire)) co_return unexpected(EventBusError::shutdown());
  const core::Uuid id = core::Uuid::new_v4();
  {
    auto& shard = state_->shard_of(id);
    std::unique_lock lock(shard.mu);
    shard.entries.emplace(id, Subscription{std::move(topic), std::move(handler)});
  }
  co_return id;
}

async::Task<Result<void, EventBusError>> InMemoryEventBus::unsubscribe(core::Uuid subscription_id) {
  Subscription removed;
  bool found = false;
  {
    auto& shard = state_->shard_of(subscription_id);
    std::unique_lock lock(shard.mu);
    auto it = shard.entries.find(subscription_id);
    if (it != shard.entries.end()) {
      removed = std::move(it->second);
      shard.entries.erase(it);
      found = true;
    }
  }
  if (!found) co_return unexpected(EventBusError::subscription_not_found(subscription_id));
  co_return Result<void, EventBusError>();
}

std::size_t InMemoryEventBus::subscription_count() const {
  std::size_t n = 0;
  for (const auto& shard : state_->shards) {
    std::shared_lock lock(shard.mu);
    n += shard.entries.size();
  }
  return n;
}

async::Task<Result<void, EventBusError>> InMemoryEventBus::shutdown() {
  state_->shut_down.exchange(true, std::memory_order_acq_rel);
  for (auto& shard : state_->shards) {
    std::unordered_map<core::Uuid, Subscription, UuidHash> dropped;
    {
      std::unique_lock lock(shard.mu);
      dropped.swap(shard.entries);
    }
  }
  co_return Result<void, EventBusError>();
}

bool InMemoryEventBus::is_shut_down() const { return state_->shut_down.load(std::memory_order_acquire); }

std::size_t InMemoryEventBus::in_flight() const { return state_->in_flight.load(std::memory_order_acquire); }

async::Task<void> InMemoryEventBus::wait_idle() const {
  // Only tests and shutdown paths wait for deliveries; a short poll keeps the delivery path
  // free of any notification cost.
  while (in_flight() != 0) co_await async::sleep_for(std::chrono::milliseconds(1));
}

namespace {

// A value that is not a capacity keeps the default, said as a warning: the variable was set
// for a reason, and the bound it asked for is not the one in force.
std::size_t unread_capacity(std::string_view text) {
  obs::emit(obs::Level::Warn, "_verided::event_bus",
            fmt::format("VERIDED_EVENTBUS_CHANNEL_CAPACITY is {}, which is not a capacity (a whole number from 1 to "
                        "{}, decimal digits with an optional leading \"+\"); using the default {}",
                        core::text_forms::string_debug(text), kMaxEventBusChannelCapacity,
                        kDefaultEventBusChannelCapacity),
            {{"value", std::string(text)}});
  return kDefaultEventBusChannelCapacity;
}

}  // namespace

std::size_t event_bus_channel_capacity(const char* value) {
  if (value == nullptr) return kDefaultEventBusChannelCapacity;
  const std::string_view given(value);
  std::string_view text = core::utf8::trim_white_space(given);
  if (text.empty()) return kDefaultEventBusChannelCapacity;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return unread_capacity(given);
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return unread_capacity(given);
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return unread_capacity(given);  // not a usize
    n = n * 10 + digit;
  }
  if (n == 0) return unread_capacity(given);
  if (n > kMaxEventBusChannelCapacity) {
    obs::emit(obs::Level::Warn, "_verided::event_bus",
              "VERIDED_EVENTBUS_CHANNEL_CAPACITY exceeds the maximum; clamping to preserve the bounded-memory "
              "guarantee",
              {{"requested", std::to_string(n)}, {"clamped_to", std::to_string(kMaxEventBusChannelCapacity)}});
    return kMaxEventBusChannelCapacity;
  }
  return static_cast<std::size_t>(n);
}

std::size_t event_bus_channel_capacity_from_env() {
  return event_bus_channel_capacity(std::getenv("VERIDED_EVENTBUS_CHANNEL_CAPACITY"));
}

}  // namespace verided::events

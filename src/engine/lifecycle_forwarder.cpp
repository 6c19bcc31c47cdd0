#include "engine/lifecycle_forwarder.hpp"

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/error.hpp"
#include "observability/diag.hpp"

namespace verided::engine {

namespace asio = boost::asio;
namespace obs = verided::observability;

namespace {

constexpr std::string_view kBridgedEventsTarget = "verided_core::runtime::bridged_events";

// Suspends the awaiting coroutine until `arm` hands the resumption to someone (or resumes
// at once when `arm` returns false). The resumption is posted to the coroutine's executor.
template <class Arm>
auto suspend_until(Arm arm) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [arm = std::move(arm)](auto handler) mutable {
        auto resume = [h = std::move(handler)]() mutable {
          auto ex = asio::get_associated_executor(h);
          asio::post(ex, std::move(h));
        };
        std::move_only_function<void()> fn(std::move(resume));
        if (!arm(fn)) fn();
      },
      asio::use_awaitable);
}

}  // namespace

// Many producers, one consumer. Senders and the receiver meet under one mutex that is never
// held while a coroutine is resumed.
class EventChannel {
 public:
  explicit EventChannel(std::size_t capacity) : capacity_(capacity) {}

  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }
  void drop_sender() {
    std::move_only_function<void()> wake;
    {
      std::lock_guard lock(mu_);
      if (--senders_ == 0) {
        closed_ = true;
        wake = std::move(waiter_);
        waiter_ = nullptr;
      }
    }
    if (wake) wake();
  }
  void try_send(events::ExecutionEvent event) {
    std::move_only_function<void()> wake;
    {
      std::lock_guard lock(mu_);
      if (closed_ || receiver_gone_ || queue_.size() >= capacity_) {
        ++dropped_;
        return;
      }
      queue_.push_back(std::move(event));
      wake = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (wake) wake();
  }
  // The next event; none once the channel is closed and drained.
  async::Task<std::optional<events::ExecutionEvent>> receive() {
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (!queue_.empty()) {
          std::optional<events::ExecutionEvent> out(std::move(queue_.front()));
          queue_.pop_front();
          co_return out;
        }
        if (closed_) co_return std::nullopt;
      }
      co_await suspend_until([this](std::move_only_function<void()>& resume) {
        std::lock_guard lock(mu_);
        if (!queue_.empty() || closed_) return false;
        waiter_ = std::move(resume);
        return true;
      });
    }
  }
  // The forwarder has ended: later reports are discarded.
  void drop_receiver() {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    dropped_ += queue_.size();
    queue_.clear();
  }
  // The reports that never reached the forwarder: the channel was full, or already closed.
  std::uint64_t dropped() {
    std::lock_guard lock(mu_);
    return dropped_;
  }
  // The reports the forwarder took and the bus refused.
  void add_refused() { refused_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  std::deque<events::ExecutionEvent> queue_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  bool closed_ = false;
  bool receiver_gone_ = false;
  std::uint64_t dropped_ = 0;
  std::atomic<std::uint64_t> refused_{0};
  std::move_only_function<void()> waiter_;
};

EventSender::EventSender(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {
  if (channel_) channel_->add_sender();
}
EventSender::EventSender(const EventSender& other) : channel_(other.channel_) {
  if (channel_) channel_->add_sender();
}
EventSender::EventSender(EventSender&& other) noexcept : channel_(std::move(other.channel_)) {}
EventSender& EventSender::operator=(EventSender other) noexcept {
  std::swap(channel_, other.channel_);
  return *this;
}
EventSender::~EventSender() {
  if (channel_) channel_->drop_sender();
}

void EventSender::try_send(events::ExecutionEvent event) const {
  if (channel_) channel_->try_send(std::move(event));
}

void emit_execution_event(const EventSender& sender, events::ExecutionEvent event) { sender.try_send(std::move(event)); }

struct LifecycleForwarder::State {
  std::shared_ptr<EventChannel> channel;
  std::optional<EventSender> own_sender;

  std::mutex mu;
  bool ended = false;
  std::exception_ptr failure;
  std::move_only_function<void()> waiter;

  void end(std::exception_ptr e) {
    std::move_only_function<void()> wake;
    {
      std::lock_guard lock(mu);
      ended = true;
      failure = std::move(e);
      wake = std::move(waiter);
      waiter = nullptr;
    }
    if (wake) wake();
  }
};

namespace {

struct ReceiverGuard {
  std::shared_ptr<EventChannel> channel;
  ~ReceiverGuard() { channel->drop_receiver(); }
};

async::Task<void> forward(std::shared_ptr<EventChannel> channel, std::shared_ptr<events::DomainEventBus> bus, std::string run_id,
                   core::Uuid correlation_id) {
  ReceiverGuard guard{channel};
  while (auto event = co_await channel->receive()) {
    auto published = co_await bus->publish(events::to_domain_event(*event, correlation_id));
    if (!published) {
      channel->add_refused();
      obs::emit(obs::Level::Warn, kBridgedEventsTarget, "event_bridge.route_execution_event failed; continuing",
                {{"run_id", run_id}, {"error", published.error().message()}});
    }
  }
}

}  // namespace

LifecycleForwarder::LifecycleForwarder(std::shared_ptr<State> state) : state_(std::move(state)) {}
LifecycleForwarder::LifecycleForwarder(LifecycleForwarder&&) noexcept = default;
LifecycleForwarder& LifecycleForwarder::operator=(LifecycleForwarder&&) noexcept = default;
LifecycleForwarder::~LifecycleForwarder() = default;

async::Task<LifecycleForwarder> LifecycleForwarder::start(std::shared_ptr<events::DomainEventBus> bus, std::string run_id,
                                                   std::size_t capacity) {
  auto state = std::make_shared<State>();
  state->channel = std::make_shared<EventChannel>(capacity);
  state->own_sender.emplace(state->channel);
  const core::Uuid correlation = events::run_correlation_id(run_id);
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, forward(state->channel, std::move(bus), std::move(run_id), correlation),
                 [state](std::exception_ptr e) { state->end(std::move(e)); });
  co_return LifecycleForwarder(std::move(state));
}

EventSender LifecycleForwarder::sender() const {
  if (!state_ || !state_->own_sender) return EventSender();
  return *state_->own_sender;
}

async::Task<void> LifecycleForwarder::finish() {
  auto state = state_;
  if (!state) co_return;
  state->own_sender.reset();
  // The local `state` keeps the state alive across the wait. The lambda holds a plain pointer:
  // g++ 12 may destroy a temporary inside a co_await expression twice, which must not touch
  // a reference count.
  State* raw = state.get();
  co_await suspend_until([raw](std::move_only_function<void()>& resume) {
    std::lock_guard lock(raw->mu);
    if (raw->ended) return false;
    raw->waiter = std::move(resume);
    return true;
  });
  // Reports never wait, so a run never learns of a lost one as it happens; its end says
  // how many of its lifecycle events did not reach the bus.
  const std::uint64_t dropped = state->channel->dropped();
  const std::uint64_t refused = state->channel->refused();
  if (dropped + refused > 0) {
    obs::emit(obs::Level::Warn, kBridgedEventsTarget, "lifecycle events of this run were not published",
              {{"dropped_channel_full", std::to_string(dropped)}, {"refused_by_bus", std::to_string(refused)}});
  }
  if (state->failure) {
    obs::emit(obs::Level::Warn, kBridgedEventsTarget,
              "DomainEventBus forwarder task did not complete cleanly; some lifecycle events for this run may not "
              "have been published",
              {{"error", exception_text(state->failure, "unknown failure")}});
  }
}

}  // namespace verided::engine

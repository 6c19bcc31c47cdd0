// The streaming run: the loop on a task of its own, its progress as caller events.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/system_executor.hpp>

#include "async/runtime.hpp"
#include "observability/diag.hpp"
#include "pellix/executor/finalize_guard.hpp"
#include "pellix/executor/internal/event_channel.hpp"
#include "pellix/executor/internal/run_loop.hpp"
#include "pellix/executor/taod_runner.hpp"

namespace verided::pellix::executor {

namespace {

using internal::EventChannel;

class ChannelSink final : public internal::EventSink {
 public:
  explicit ChannelSink(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  async::Task<bool> send(CallerEvent event) override {
    auto sending = channel_->send(std::move(event));
    co_return co_await std::move(sending);
  }

 private:
  std::shared_ptr<EventChannel> channel_;
};

// Ends the stream when the task is dropped before it ended the stream itself.
struct EndOnDrop {
  std::shared_ptr<EventChannel> channel;
  ~EndOnDrop() { channel->abandon(); }
};

// The text an exception carries, as the stream reports it.
std::string panic_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (...) {
  }
  return "unknown panic in TAOD streaming task";
}

async::Task<void> stream_task(TaodRunner runner, std::string goal, std::optional<std::string> recalled,
                              std::shared_ptr<EventChannel> channel) {
  EndOnDrop end_on_drop{channel};
  if (auto valid = runner.config().validate(); !valid) {
    auto sending = channel->send({CallerEvent::Error{std::move(valid.error())}});
    (void)co_await std::move(sending);
    auto ending = channel->finish();
    co_await std::move(ending);
    co_return;
  }
  FinalizeGuard guard(runner.hook());
  ChannelSink sink(channel);

  RunOutcome outcome;
  std::optional<CallerEvent> last;
  std::exception_ptr panic;
  try {
    auto looping = internal::run_loop(&runner, std::move(goal), std::move(recalled), &sink);
    internal::LoopEnd end = co_await std::move(looping);
    outcome = std::move(end.outcome);
    if (end.result) {
      last = CallerEvent{CallerEvent::Done{std::move(*end.result)}};
    } else if (outcome.kind != RunOutcome::Kind::ReceiverGone) {
      last = CallerEvent{CallerEvent::Error{std::move(end.result.error())}};
    }
  } catch (...) {
    panic = std::current_exception();
  }
  if (panic) {
    const std::string message = panic_message(panic);
    observability::emit(observability::Level::Warn, internal::kTaodTarget, "panic caught in run_stream task",
                        {{"error", message}});
    last = CallerEvent{CallerEvent::Error{llm::AgentError::stream("task panicked: " + message)}};
    outcome = RunOutcome::panicked(message);
  }
  if (last) {
    auto sending = channel->send(std::move(*last));
    (void)co_await std::move(sending);
  }
  guard.disarm();
  if (const HookHandle& hook = runner.hook()) {
    auto finalizing = hook->finalize(std::move(outcome));
    co_await std::move(finalizing);
  }
  auto ending = channel->finish();
  co_await std::move(ending);
}

}  // namespace

CallerEventReceiver TaodRunner::run_stream(TaodRunner runner, std::string goal) {
  std::optional<std::string> recalled = runner.take_recalled_context();
  async::Runtime* runtime = async::Runtime::current();
  if (runtime == nullptr || runtime->is_shut_down()) {
    auto channel = std::make_shared<EventChannel>(boost::asio::system_executor());
    channel->abandon_with(CallerEvent{CallerEvent::Error{
        llm::AgentError::stream("run_stream must be called on a thread of a running runtime")}});
    return CallerEventReceiver(std::move(channel));
  }
  auto channel = std::make_shared<EventChannel>(runtime->executor());
  runtime->spawn(stream_task(std::move(runner), std::move(goal), std::move(recalled), channel));
  return CallerEventReceiver(std::move(channel));
}

CallerEventReceiver::CallerEventReceiver(std::shared_ptr<internal::EventChannel> channel)
    : channel_(std::move(channel)) {}

CallerEventReceiver::~CallerEventReceiver() { depart(); }

CallerEventReceiver::CallerEventReceiver(CallerEventReceiver&& other) noexcept
    : channel_(std::move(other.channel_)) {}

CallerEventReceiver& CallerEventReceiver::operator=(CallerEventReceiver&& other) noexcept {
  if (this != &other) {
    depart();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void CallerEventReceiver::depart() {
  if (channel_) channel_->depart();
  channel_.reset();
}

std::function<void()> CallerEventReceiver::departure() const {
  return [channel = std::weak_ptr<internal::EventChannel>(channel_)] {
    if (auto held = channel.lock()) held->depart();
  };
}

async::Task<std::optional<CallerEvent>> CallerEventReceiver::next() {
  if (!channel_) co_return std::nullopt;
  auto receiving = channel_->receive();
  std::optional<CallerEvent> event = co_await std::move(receiving);
  // The end marker comes once; the receiver remembers the end by letting go of the channel.
  if (!event) depart();
  co_return event;
}

}  // namespace verided::pellix::executor

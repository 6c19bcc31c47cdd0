// ConsumerLoop: one subscription's consumer, on a thread of its own because the NATS client's
// reads block. It keeps a pull request open on the durable consumer, decodes each message,
// runs the handler as a task on the subscriber's executor (waiting for it), and answers the
// broker by the outcome. cancel() asks it to stop at its current wait point without
// answering the message in hand; join() waits for the thread (detaching instead when called
// on the loop's own thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

#include "events/nats/nats_client.hpp"
#include "events/nats/nats_event_bus.hpp"

namespace verided::events::nats {

class ConsumerLoop : public std::enable_shared_from_this<ConsumerLoop> {
 public:
  struct Params {
    std::shared_ptr<NatsClient> client;
    std::unique_ptr<PullSubscription> subscription;
    std::string topic;
    std::shared_ptr<std::atomic<bool>> closing;
    std::shared_ptr<DomainEventHandler> handler;
    std::uint32_t max_redeliveries = 3;
    boost::asio::any_io_executor executor;
  };

  // Starts the thread; the error is the system's text when it cannot be started.
  static Result<std::shared_ptr<ConsumerLoop>, std::string> start(Params params);
  ~ConsumerLoop();

  void cancel();
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  void join();

 private:
  explicit ConsumerLoop(Params params);
  void run();
  // Runs the handler on the executor and waits; nullopt when cancelled meanwhile.
  std::optional<Result<void, DomainHandlerError>> call_handler(events::DomainEvent event);
  static async::Task<void> run_handler(std::shared_ptr<ConsumerLoop> self, std::shared_ptr<DomainEventHandler> handler,
                                std::uint64_t call, events::DomainEvent event);
  // False when the loop must end (Fatal, or cancelled while the handler ran).
  bool handle_message(PulledMessage message);

  Params p_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::uint64_t call_ = 0;  // the handler call being waited for
  std::optional<Result<void, DomainHandlerError>> outcome_;
  std::atomic<bool> finished_{false};
};

// The delivery count from a JetStream acknowledgement subject, or nullopt when it is not one.
std::optional<std::uint64_t> delivery_count(std::string_view reply_subject);

}  // namespace verided::events::nats

// NatsClient: the bus's one connection to the NATS servers and everything it asks of them:
// stream and durable-consumer get-or-create, publish with a JetStream acknowledgement,
// plain publishes (acknowledgement answers, dead letters) and pull subscriptions driven by
// explicit pull requests. The NATS C client stays inside nats_client.cpp.
//
// Thread safety: every member may be called from any thread. The administrative calls
// block the calling thread for at most the JetStream API wait (5 s); publish_with_ack does
// not block; publish_with_ack_blocking blocks for at most its timeout. A PullSubscription is
// read by one thread; close() may be called from any.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/task.hpp"
#include "core/result.hpp"
#include "events/nats/connection_target.hpp"

namespace verided::events::nats {

using async::Task;

// The outcome of one publish with acknowledgement.
struct AckOk {};
struct HandOverFailed {
  std::string text;
};
struct AckFailed {
  std::string text;
};
struct AckTimedOut {};
using AckOutcome = std::variant<AckOk, HandOverFailed, AckFailed, AckTimedOut>;

// One item read from a pull subscription.
struct PulledMessage {
  std::string subject;
  std::string reply;  // the JetStream acknowledgement subject
  std::string data;
};
struct PullStatus {
  int code = 0;  // 100 heartbeat, 404/408 request done, 409 and others: an error
  std::string description;
};
struct PullIdle {};    // nothing arrived within the wait
struct PullClosed {};  // the subscription or the connection is closed: the stream ended
struct PullError {
  std::string text;
};
using PullItem = std::variant<PulledMessage, PullStatus, PullIdle, PullClosed, PullError>;

class PullSubscription {
 public:
  virtual ~PullSubscription() = default;
  // Asks the server for up to `batch` messages, held open for `expires`, with idle
  // heartbeats every `heartbeat`.
  virtual Result<void, std::string> request(int batch, std::chrono::nanoseconds expires,
                                            std::chrono::nanoseconds heartbeat) = 0;
  // Waits at most `wait` for the next item.
  virtual PullItem next(std::chrono::milliseconds wait) = 0;
  // Ends the subscription; a thread waiting in next() gets PullClosed. Idempotent.
  virtual void close() = 0;
};

class NatsClient {
 public:
  // Connects (no retry of the first connection). The error is the client's text.
  static Result<std::shared_ptr<NatsClient>, std::string> connect(const NatsConnectionTarget& target,
                                                                  std::chrono::nanoseconds timeout);
  virtual ~NatsClient() = default;

  // The server's announced maximum payload; 0 without server information.
  virtual std::uint64_t max_payload() const = 0;

  // How the connection stands when it is not up: "reconnecting", "closed", "disconnected"
  // (and the client's other words); nothing while it is connected.
  virtual std::optional<std::string> connection_lost() const = 0;

  // Looks the stream up and creates it over `subject` when the server reports it missing;
  // an existing stream is used unchanged.
  virtual Result<void, std::string> ensure_stream(const std::string& stream, const std::string& subject) = 0;
  virtual Result<void, std::string> stream_exists(const std::string& stream) = 0;

  struct ConsumerSpec {
    std::string durable;
    std::string filter_subject;  // empty: no filter
    std::int64_t max_deliver = 0;
  };
  // Gets the durable pull consumer, or creates it when the server answers "not found".
  virtual Result<void, std::string> ensure_consumer(const std::string& stream, const ConsumerSpec& spec) = 0;

  // Publishes with a JetStream acknowledgement; the result arrives on the awaiting task's
  // executor. Times out after `timeout`.
  virtual async::Task<AckOutcome> publish_with_ack(std::string subject, std::string payload,
                                            std::chrono::nanoseconds timeout) = 0;

  // The same for a thread that may block (never a runtime worker): the calling thread waits
  // for the answer on a reply inbox of its own, woken by the client's reader thread.
  virtual AckOutcome publish_with_ack_blocking(const std::string& subject, std::string_view payload,
                                               std::chrono::nanoseconds timeout) = 0;

  // A plain publish without reply; the error is the client's text.
  virtual Result<void, std::string> publish(const std::string& subject, std::string_view payload) = 0;

  // A plain subscription on `subject`; request() is not used on it.
  virtual Result<std::unique_ptr<PullSubscription>, std::string> listen(const std::string& subject) = 0;

  // A subscription on a fresh inbox, to be fed by pull requests for the consumer.
  virtual Result<std::unique_ptr<PullSubscription>, std::string> pull_subscription(const std::string& stream,
                                                                                   const std::string& durable) = 0;
};

}  // namespace verided::events::nats

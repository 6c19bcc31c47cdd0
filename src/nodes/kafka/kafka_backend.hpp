// The message broker behind the Kafka node types: topics of one partition each, messages
// appended with an offset and a timestamp, and consumer groups whose committed offsets
// move forward as they read, so that each group sees every message once. Everything lives
// in process memory; one broker is made per registration of the Kafka family and shared
// by every Kafka node of that registry.
//
// Thread-safe: the topic logs sit in a sharded map (a produce holds its shard's write
// lock, a consume its read lock); the committed offsets have one mutex, always taken
// inside a shard lock, never the other way round. Every operation completes on its first
// resumption: nothing waits but the locks, and no lock outlives the call.
#pragma once

#include <cstdint>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/value.hpp"
#include "nodes/backends.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::kafka {

struct KafkaMessage {
  std::string topic;
  std::int64_t partition = 0;  // every topic is a single log
  std::uint64_t offset = 0;
  std::optional<std::string> key;  // an empty key is a present key
  core::SharedBytes value;
  core::ValueMap headers;
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch, UTC
};

struct ProduceResult {
  std::string topic;
  std::int64_t partition = 0;
  std::uint64_t offset = 0;
};

template <class T>
using BrokerResult = Result<T, workflow::NodeError>;

// The broker as the nodes see it. Each operation takes its arguments by value, so the
// caller's data may go away once the call returns.
class KafkaBackend : public backends::MessageBrokerBackend {
 public:
  virtual async::Task<BrokerResult<ProduceResult>> produce(std::string topic, std::optional<std::string> key,
                                                           core::SharedBytes value, core::ValueMap headers) const = 0;
  // Up to `max` messages after the group's committed offset, which then moves past them.
  // The consumer node stops waiting at its `timeout_ms` and leaves a consume still pending
  // to finish by itself: a backend that can wait should not commit a batch nobody took.
  virtual async::Task<BrokerResult<std::vector<KafkaMessage>>> consume(std::string topic, std::string group_id,
                                                                       std::uint64_t max) const = 0;
  // Every message after the group's committed offset; the offset moves to the log's end.
  virtual async::Task<BrokerResult<std::vector<KafkaMessage>>> consume_all(std::string topic,
                                                                           std::string group_id) const = 0;
  virtual async::Task<BrokerResult<void>> create_topic(std::string topic) const = 0;
  // Every topic once, in no defined order.
  virtual async::Task<BrokerResult<std::vector<std::string>>> list_topics() const = 0;

  // The shared broker interface: a produce whose outcome is the Object with "topic",
  // "partition" and "offset". A key that is not UTF-8 is kept with its ill-formed parts
  // replaced.
  async::Task<backends::Outcome> publish(std::string topic, std::optional<core::SharedBytes> key,
                                         core::SharedBytes value, core::ValueMap headers) const override;
};

class InMemoryKafkaBackend final : public KafkaBackend {
 public:
  static std::shared_ptr<InMemoryKafkaBackend> make() { return std::make_shared<InMemoryKafkaBackend>(); }

  async::Task<BrokerResult<ProduceResult>> produce(std::string topic, std::optional<std::string> key,
                                                   core::SharedBytes value, core::ValueMap headers) const override;
  async::Task<BrokerResult<std::vector<KafkaMessage>>> consume(std::string topic, std::string group_id,
                                                               std::uint64_t max) const override;
  async::Task<BrokerResult<std::vector<KafkaMessage>>> consume_all(std::string topic,
                                                                   std::string group_id) const override;
  async::Task<BrokerResult<void>> create_topic(std::string topic) const override;
  async::Task<BrokerResult<std::vector<std::string>>> list_topics() const override;

  // The synchronous bodies of the operations above.
  ProduceResult produce_now(const std::string& topic, std::optional<std::string> key, core::SharedBytes value,
                            core::ValueMap headers) const;
  std::vector<KafkaMessage> consume_now(const std::string& topic, const std::string& group_id,
                                        std::uint64_t max) const;
  void create_topic_now(const std::string& topic) const;
  std::vector<std::string> list_topics_now() const;

 private:
  using TopicLog = std::vector<KafkaMessage>;
  // Committed offsets by group id, then topic name.
  using GroupOffsets = std::unordered_map<std::string, std::unordered_map<std::string, std::uint64_t>>;

  mutable core::ShardedMap<TopicLog> topics_;
  mutable std::mutex offsets_mu_;
  mutable GroupOffsets offsets_;
};

// Copies of consecutive messages, every field kept (an absent key stays absent).
std::vector<KafkaMessage> copy_kafka_messages(std::span<const KafkaMessage> messages);

}  // namespace verided::nodes::kafka

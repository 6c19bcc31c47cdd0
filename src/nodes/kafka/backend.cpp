/*
 * Keeps Kafka-style topics in memory as append-only logs, with one read position per group and
 * topic, and turns a publish into a produce plus a result value. The coroutine methods only wrap
 * the `_now` methods, which do the work without suspending. A message's offset is its index in the
 * log, so the logs and the group positions share one numbering. Consuming takes the topic's read
 * access first and the offsets mutex inside it; code that needs both must keep that order.
 */
#include <algorithm>
#include <chrono>
#include <limits>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/utf8.hpp"
#include "nodes/kafka/kafka_backend.hpp"

namespace verided::nodes::kafka {

namespace {

// Whole milliseconds since the Unix epoch, rounded toward zero (negative before 1970).
std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<KafkaMessage> copy_kafka_messages(std::span<const KafkaMessage> messages) {
  return {messages.begin(), messages.end()};
}

async::Task<backends::Outcome> KafkaBackend::publish(std::string topic, std::optional<core::SharedBytes> key,
                                                     core::SharedBytes value, core::ValueMap headers) const {
  std::optional<std::string> key_text;
  // Each invalid UTF-8 sequence is replaced, so binary keys that differ only in such bytes can end
  // up as the same text.
  if (key) key_text = core::utf8::replace_invalid(key->view());
  VERIDED_CO_TRY(produced,
              co_await produce(std::move(topic), std::move(key_text), std::move(value), std::move(headers)));
  co_return core::Value(core::ValueMap{{"topic", core::Value(produced->topic)},
                                       {"partition", core::Value(produced->partition)},
                                       {"offset", core::Value(static_cast<std::int64_t>(produced->offset))}});
}

ProduceResult InMemoryKafkaBackend::produce_now(const std::string& topic, std::optional<std::string> key,
                                                core::SharedBytes value, core::ValueMap headers) const {
  // The size is read and the message appended inside one callback, so the offset equals the index:
  // a log of two messages gives the next one offset 2. The callback moves its captures and so must
  // run only once.
  const std::uint64_t offset = topics_.upsert(topic, [&](TopicLog& log) {
    const std::uint64_t next = log.size();
    log.push_back(KafkaMessage{topic, 0, next, std::move(key), std::move(value), std::move(headers), now_millis()});
    return next;
  });
  return ProduceResult{topic, 0, offset};
}

std::vector<KafkaMessage> InMemoryKafkaBackend::consume_now(const std::string& topic, const std::string& group_id,
                                                            std::uint64_t max) const {
  return topics_.read(topic, [&](const TopicLog* log) -> std::vector<KafkaMessage> {
    // A topic nobody produced to records nothing for the group.
    if (log == nullptr) return {};
    // Reading the position, copying the batch and committing happen under one lock, so
    // two consumers of a group never share a message.
    std::lock_guard lock(offsets_mu_);
    // A group new to this topic gets an entry at zero and starts with the oldest message.
    std::uint64_t& committed = offsets_[group_id][topic];
    const std::uint64_t start = std::min<std::uint64_t>(committed, log->size());
    // With 5 messages, position 3 and max 10, the batch is messages 3 and 4 and the position
    // becomes 5. A plain sum with the largest max would wrap below `start` and make the length
    // underflow.
    const std::uint64_t end = std::min<std::uint64_t>(log->size(), core::saturating_add(start, max));
    committed = end;
    return copy_kafka_messages(std::span(*log).subspan(start, end - start));
  });
}

void InMemoryKafkaBackend::create_topic_now(const std::string& topic) const {
  // The empty callback leaves the messages of an existing topic untouched.
  topics_.upsert(topic, [](TopicLog&) {});
}

std::vector<std::string> InMemoryKafkaBackend::list_topics_now() const {
  std::vector<std::string> names;
  auto scan = topics_.scan([](const std::string& name, const TopicLog&) { return std::optional<std::string>(name); });
  while (auto name = scan.next()) names.push_back(std::move(*name));
  return names;
}

async::Task<BrokerResult<ProduceResult>> InMemoryKafkaBackend::produce(std::string topic, std::optional<std::string> key,
                                                                       core::SharedBytes value,
                                                                       core::ValueMap headers) const {
  co_return produce_now(topic, std::move(key), std::move(value), std::move(headers));
}

async::Task<BrokerResult<std::vector<KafkaMessage>>> InMemoryKafkaBackend::consume(std::string topic,
                                                                                   std::string group_id,
                                                                                   std::uint64_t max) const {
  co_return consume_now(topic, group_id, max);
}

async::Task<BrokerResult<std::vector<KafkaMessage>>> InMemoryKafkaBackend::consume_all(std::string topic,
                                                                                       std::string group_id) const {
  // Starts at the group's position, not at the beginning of the topic, and commits like any other
  // consume, so an immediate second call returns only what was produced in between.
  co_return consume_now(topic, group_id, std::numeric_limits<std::uint64_t>::max());
}

async::Task<BrokerResult<void>> InMemoryKafkaBackend::create_topic(std::string topic) const {
  create_topic_now(topic);
  co_return BrokerResult<void>{};
}

async::Task<BrokerResult<std::vector<std::string>>> InMemoryKafkaBackend::list_topics() const {
  co_return list_topics_now();
}

}  // namespace verided::nodes::kafka

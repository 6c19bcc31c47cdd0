// The in-process broker and the Kafka nodes over it: offsets and groups, message forms,
// case transforms, per-registry brokers and many threads on one broker.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <latch>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "nodes/kafka/kafka_backend.hpp"
#include "nodes/kafka/kafka_nodes.hpp"
#include "support/node_driver.hpp"
#include "support/run_task.hpp"

namespace verided::nodes::kafka {
namespace {

using core::Value;
using core::ValueMap;
using testing::error_of;

// A count larger than any topic here: everything that remains.
constexpr std::int64_t kEverything = std::numeric_limits<std::int64_t>::max();
using testing::run;

// Reduces a batch to its offsets in the order received, so one comparison checks which messages
// came back and in what sequence.
std::vector<std::uint64_t> offsets_of(const std::vector<KafkaMessage>& messages) {
  std::vector<std::uint64_t> out;
  for (const auto& m : messages) out.push_back(m.offset);
  return out;
}

class BrokerTest : public ::testing::Test {
 protected:
  // Appends n messages without key or headers, with the texts m0 to m(n-1). The numbering restarts
  // at m0 on a later call, so tests that produce twice tell messages apart by offset, not by text.
  void produce(const std::string& topic, int n) {
    for (int i = 0; i < n; ++i) broker.produce_now(topic, std::nullopt, core::SharedBytes(fmt::format("m{}", i)), {});
  }
  // googletest builds a new fixture for each test, so offsets start at 0 and no group position
  // carries over from another test.
  InMemoryKafkaBackend broker;
};

TEST_F(BrokerTest, ProduceAssignsOffsetsPerTopicNamedCaseSensitively) {
  for (std::uint64_t i = 0; i < 3; ++i) {
    const ProduceResult r = broker.produce_now("orders", std::nullopt, core::SharedBytes("x"), {});
    EXPECT_EQ(r.offset, i);
    EXPECT_EQ(r.partition, 0);
    EXPECT_EQ(r.topic, "orders");
  }
  EXPECT_EQ(broker.list_topics_now(), std::vector<std::string>{"orders"});
  // The topic differs only in its capital, and the empty read under "g" must not move that group
  // on "orders": the next line still gets all three messages.
  EXPECT_TRUE(broker.consume_now("Orders", "g", 10).empty());
  EXPECT_EQ(broker.consume_now("orders", "g", 10).size(), 3u);
}

TEST_F(BrokerTest, GroupsReadInBatchesFromTheirCommittedOffset) {
  // A consume of an absent topic records nothing: the group still reads from 0 later.
  EXPECT_TRUE(broker.consume_now("t", "g", 10).empty());
  produce("t", 5);
  // A maximum of 0 returns nothing and leaves the position alone, as the next read still starts at
  // offset 0.
  EXPECT_TRUE(broker.consume_now("t", "g", 0).empty());
  // Each read commits what it returned. With five messages taken two at a time, the batches are
  // 0-1, 2-3 and a short one with 4, and the read after that is empty.
  EXPECT_EQ(offsets_of(broker.consume_now("t", "g", 2)), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(offsets_of(broker.consume_now("t", "g", 2)), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(offsets_of(broker.consume_now("t", "g", 2)), (std::vector<std::uint64_t>{4}));
  EXPECT_TRUE(broker.consume_now("t", "g", 2).empty());
  // Another group sees the whole log; a huge max saturates instead of wrapping.
  EXPECT_EQ(broker.consume_now("t", "other", std::numeric_limits<std::uint64_t>::max()).size(), 5u);
  // create_topic on an existing topic keeps its messages and positions.
  broker.create_topic_now("t");
  // The group stands at 5 here. A log restarted by create_topic would give this message offset 0,
  // and a reset position would return six messages instead of the single offset 5.
  produce("t", 1);
  EXPECT_EQ(offsets_of(broker.consume_now("t", "g", 10)), (std::vector<std::uint64_t>{5}));
}

TEST_F(BrokerTest, ConsumeAndConsumeAllShareTheCommittedOffset) {
  produce("t", 5);
  ASSERT_EQ(broker.consume_now("t", "g", 2).size(), 2u);
  // consume_all is reached through its task, while the other calls in this test use the immediate
  // form. Both must move the same position: after two messages are taken, the rest begins at
  // offset 2.
  auto rest = async::testing::run_task(broker.consume_all("t", "g"));
  ASSERT_TRUE(rest);
  EXPECT_EQ(offsets_of(*rest), (std::vector<std::uint64_t>{2, 3, 4}));
}

// The key is an optional string, so a message without a key and one with an empty key are
// different messages. Collapsing them in the broker would lose that difference for the nodes too.
TEST_F(BrokerTest, AbsentAndEmptyKeysStayDistinct) {
  broker.produce_now("t", std::nullopt, core::SharedBytes("a"), {});
  broker.produce_now("t", std::string(), core::SharedBytes("b"), {});
  const auto got = broker.consume_now("t", "g", 10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].key.has_value());
  // Asserted, not just expected, because the next line dereferences the optional.
  ASSERT_TRUE(got[1].key.has_value());
  EXPECT_EQ(*got[1].key, "");
}

// The three node types of one registration, sharing its broker.
class KafkaNodesTest : public ::testing::Test {
 protected:
  // One registration for the whole fixture: what a producer node writes is visible to consumer and
  // stream nodes made later from the same registry.
  KafkaNodesTest() { register_kafka_nodes(registry); }
  // Makes a new node with an empty configuration on every call, so anything that persists between
  // two calls is held by the broker, not by a node.
  std::unique_ptr<workflow::Node> node(std::string_view type) {
    auto made = registry.create(type, ValueMap{});
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }
  // The temporary node lives until the end of the full expression, so it outlasts the run that
  // uses it.
  workflow::NodeResult produce(ValueMap inputs) { return run(*node("KafkaProducerNode"), std::move(inputs)); }
  workflow::NodeResult consume(ValueMap inputs) { return run(*node("KafkaConsumerNode"), std::move(inputs)); }
  workflow::NodeResult stream(ValueMap inputs) { return run(*node("KafkaStreamNode"), std::move(inputs)); }
  // Reads all that remains for the group and commits it, so a second call with the same group
  // returns only newer messages. To see a whole topic, pass a group that has not read it yet. The
  // consume must succeed, since its result is dereferenced unchecked.
  std::vector<std::string> values(const std::string& topic, const std::string& group) {
    auto out = consume({{"topic", topic}, {"group_id", group}, {"max_messages", kEverything}});
    std::vector<std::string> texts;
    for (const Value& m : out->find("messages")->as_array()) texts.push_back(m.as_object().find("value")->as_string().str());
    return texts;
  }
  workflow::NodeRegistry registry;
};

TEST_F(KafkaNodesTest, ProducedMessagesComeBackAsObjects) {
  // The empty key is sent on purpose: it must come back as an empty string, not as null.
  auto first = produce({{"topic", "t"}, {"value", "hello"}, {"key", ""}, {"headers", ValueMap{{"h", 1}}}});
  ASSERT_TRUE(first) << error_of(first);
  // The whole output is compared, so an additional or missing field fails as well as a wrong
  // value.
  EXPECT_EQ(*first, (ValueMap{{"sent", true}, {"topic", "t"}, {"partition", 0}, {"offset", 0}}));
  // A key of another kind and headers that are not an Object are refused: dropped, the
  // message would go out without them.
  EXPECT_EQ(error_of(produce({{"topic", "t"}, {"value", "bye"}, {"key", 5}})),
            "invalid input 'key': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(produce({{"topic", "t"}, {"value", "bye"}, {"headers", "x"}})),
            "invalid input 'headers': expected an object, got a string (value not shown)");
  // A null key is accepted and counts as no key. Offset 1 below also shows that the two refused
  // messages never reached the log.
  auto second = produce({{"topic", "t"}, {"value", "bye"}, {"key", Value()}});
  ASSERT_TRUE(second) << error_of(second);
  EXPECT_EQ(second->find("offset")->as_integer(), 1);

  auto out = consume({{"topic", "t"}, {"group_id", "g"}, {"timeout_ms", 0}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("count")->as_integer(), 2);
  EXPECT_EQ(out->find("topic")->as_string().str(), "t");
  const auto& messages = out->find("messages")->as_array();
  const ValueMap& a = messages[0].as_object();
  EXPECT_EQ(*a.find("key"), Value(""));
  EXPECT_EQ(*a.find("value"), Value("hello"));
  EXPECT_EQ(*a.find("headers"), Value(ValueMap{{"h", 1}}));
  EXPECT_EQ(*a.find("partition"), Value(0));
  // The bound lies in the range of milliseconds since the Unix epoch; a timestamp in seconds would
  // fall far below it.
  EXPECT_GT(a.find("timestamp")->as_integer(), 1'600'000'000'000);
  const ValueMap& b = messages[1].as_object();
  // The two absent parts look different to a reader: a missing key is a field holding null, while
  // missing headers leave the field out, so find returns a null pointer.
  EXPECT_TRUE(b.find("key")->is_null());
  EXPECT_EQ(b.find("headers"), nullptr);
  EXPECT_EQ(*b.find("offset"), Value(1));
}

TEST_F(KafkaNodesTest, ConsumerReadsTenAtATimeByDefault) {
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(produce({{"topic", "t"}, {"value", fmt::format("{}", i)}}));
  std::vector<std::int64_t> counts;
  for (int i = 0; i < 4; ++i)
    counts.push_back(consume({{"topic", "t"}, {"group_id", "g"}, {"max_messages", Value()}})->find("count")->as_integer());
  // A null max_messages counts as not given, so the default of ten applies: 25 messages arrive as
  // 10, 10 and 5, and the fourth read is empty.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{10, 10, 5, 0}));
  // A negative count (read as unsigned: everything) or one of another kind is refused, and
  // nothing is taken from the topic.
  const std::pair<Value, std::string> refused[] = {{Value(-1), "-1"},
                                                   {Value(5.0), "a float (value not shown)"},
                                                   {Value("5"), "a string (value not shown)"}};
  // The group has read all 25 earlier messages, so these three are exactly what it has left.
  // Reading 3 after the refusals proves that none of them moved the position.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(produce({{"topic", "t"}, {"value", "late"}}));
  for (const auto& [max, got] : refused)
    EXPECT_EQ(error_of(consume({{"topic", "t"}, {"group_id", "g"}, {"max_messages", max}})),
              "invalid input 'max_messages': expected a non-negative integer, got " + got);
  EXPECT_EQ(*consume({{"topic", "t"}, {"group_id", "g"}})->find("count"), Value(3));
  // A group with no position yet sees the full log: 25 + 3 = 28.
  EXPECT_EQ(values("t", "all").size(), 28u);
}

TEST_F(KafkaNodesTest, MissingInputsAreNamedInOrderAndLeaveTheBrokerUntouched) {
  // The nodes run while this list is built, before the first check. Inputs are examined in a fixed
  // order and the first problem is reported: the stream case with an integer target_topic also
  // lacks group_id, yet only the target is named.
  const std::vector<std::pair<workflow::NodeResult, std::string>> cases = {
      {produce({{"value", "v"}}), "missing required input: topic"},
      {produce({{"topic", "t"}, {"value", Value::bytes("v")}}),
       "invalid input 'value': expected a string, got bytes (value not shown)"},
      {consume({{"group_id", "g"}}), "missing required input: topic"},
      {consume({{"topic", "t"}}), "missing required input: group_id"},
      {stream({}), "missing required input: source_topic"},
      {stream({{"source_topic", "t"}, {"group_id", "g"}}), "missing required input: target_topic"},
      {stream({{"source_topic", "t"}, {"target_topic", 1}}),
       "invalid input 'target_topic': expected a string, got an integer (value not shown)"},
      {stream({{"source_topic", "t"}, {"target_topic", "u"}}), "missing required input: group_id"},
  };
  for (const auto& [result, message] : cases) EXPECT_EQ(error_of(result), message);
  // The refused bytes value was addressed to "t", so an empty read shows that nothing was appended
  // there.
  EXPECT_TRUE(values("t", "g").empty());
}

// The texts need full Unicode case mapping, not a byte-wise one: ß becomes the two letters SS, and
// a capital sigma at the end of a word becomes ς (U+03C2), not σ. "Uppercase" and "pass-through"
// show that the transform name is matched loosely on case and hyphen.
TEST_F(KafkaNodesTest, StreamMapsCaseAndKeepsKeysAndHeaders) {
  ASSERT_TRUE(produce({{"topic", "src"}, {"value", "straße"}, {"key", "k"}, {"headers", ValueMap{{"h", "v"}}}}));
  ASSERT_TRUE(produce({{"topic", "src"}, {"value", "ΟΔΟΣ"}}));
  const std::vector<std::pair<Value, std::vector<std::string>>> cases = {
      {Value("uppercase"), {"STRASSE", "ΟΔΟΣ"}},
      {Value("lowercase"), {"straße", "\u03bf\u03b4\u03bf\u03c2"}},
      {Value("Uppercase"), {"STRASSE", "ΟΔΟΣ"}},
      {Value("pass-through"), {"straße", "ΟΔΟΣ"}},
      {Value(), {"straße", "ΟΔΟΣ"}},
  };
  // Gives each case its own target and group. With a shared group, the second case would find
  // "src" already read and process nothing.
  int round = 0;
  for (const auto& [transform, want] : cases) {
    const std::string target = fmt::format("dst{}", round);
    // The increment has to stay after target is built, so that both names carry the same number:
    // the first case uses dst0 and g0.
    ValueMap inputs{{"source_topic", "src"}, {"target_topic", target}, {"group_id", fmt::format("g{}", round++)}};
    // A null entry in the table stands for leaving the input out, which copies the values
    // unchanged.
    if (!transform.is_null()) inputs.insert("transform_expression", transform);
    auto out = stream(std::move(inputs));
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(*out, (ValueMap{{"processed_count", 2}, {"source_topic", "src"}, {"target_topic", target}}));
    EXPECT_EQ(values(target, "reader"), want) << transform.debug();
  }
  // "reader" has already consumed dst0 in the loop, so looking at it again takes a new group.
  auto copied = consume({{"topic", "dst0"}, {"group_id", "again"}});
  const ValueMap& first = copied->find("messages")->as_array()[0].as_object();
  EXPECT_EQ(*first.find("key"), Value("k"));
  EXPECT_EQ(*first.find("headers"), Value(ValueMap{{"h", "v"}}));
  // A transform nobody listed is refused before anything is consumed, not passed through.
  EXPECT_EQ(error_of(stream({{"source_topic", "src"}, {"target_topic", "dstx"}, {"group_id", "g0"},
                             {"transform_expression", "upper"}})),
            "invalid input 'transform_expression': expected one of \"pass_through\", \"uppercase\", \"lowercase\", got "
            "\"upper\" (did you mean \"uppercase\"?)");
  // Nothing new for the group: nothing processed.
  auto idle = stream({{"source_topic", "src"}, {"target_topic", "dst0"}, {"group_id", "g0"}});
  EXPECT_EQ(*idle->find("processed_count"), Value(0));
}

TEST_F(KafkaNodesTest, StreamOntoItsOwnSourceHandsTheCopiesToTheNextRun) {
  ASSERT_TRUE(produce({{"topic", "loop"}, {"value", "a"}}));
  ValueMap inputs{{"source_topic", "loop"}, {"target_topic", "loop"}, {"group_id", "g"},
                  {"transform_expression", "uppercase"}};
  // The first run reads "a" at offset 0 and appends "A" at 1, which it must not pick up itself, or
  // it would feed itself without end. The second run reads that "A" and appends another at 2. The
  // inputs are passed by copy, so both runs get the same ones.
  EXPECT_EQ(*stream(inputs)->find("processed_count"), Value(1));
  EXPECT_EQ(*stream(inputs)->find("processed_count"), Value(1));
  EXPECT_EQ(values("loop", "reader"), (std::vector<std::string>{"a", "A", "A"}));
}

TEST(KafkaRegistration, EachRegistryHasItsOwnBroker) {
  workflow::NodeRegistry one;
  workflow::NodeRegistry two;
  register_kafka_nodes(one);
  register_kafka_nodes(two);
  auto producer = one.create("KafkaProducerNode", {});
  ASSERT_TRUE(run(**producer, {{"topic", "t"}, {"value", "v"}}));
  auto same = one.create("KafkaConsumerNode", {});
  auto other = two.create("KafkaConsumerNode", {});
  // Same topic and group names in both registries: 0 here and 1 below show that neither messages
  // nor positions are shared.
  EXPECT_EQ(*run(**other, {{"topic", "t"}, {"group_id", "g"}})->find("count"), Value(0));
  EXPECT_EQ(*run(**same, {{"topic", "t"}, {"group_id", "g"}})->find("count"), Value(1));
  // The broker outlives its registry while a node holds it.
  std::unique_ptr<workflow::Node> survivor;
  {
    workflow::NodeRegistry gone;
    register_kafka_nodes(gone);
    survivor = std::move(*gone.create("KafkaProducerNode", {}));
  }
  EXPECT_EQ(*run(*survivor, {{"topic", "t"}, {"value", "v"}})->find("offset"), Value(0));
}

TEST(KafkaConcurrency, GroupsReceiveEveryMessageExactlyOnceAcrossThreads) {
  workflow::NodeRegistry registry;
  register_kafka_nodes(registry);
  // A single node of each type is run by several threads at once, so the test covers concurrent
  // runs of one node as well as concurrent use of the broker.
  auto producer = std::move(*registry.create("KafkaProducerNode", {}));
  auto consumer = std::move(*registry.create("KafkaConsumerNode", {}));
  auto streamer = std::move(*registry.create("KafkaStreamNode", {}));
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 300;
  // Counts every started thread, 4 + 4 + 1 = 9, and not the main one. A count above the number of
  // threads that arrive would leave them all waiting forever.
  std::latch start(kProducers + kConsumers + 1);
  std::atomic<int> producers_left{kProducers};
  std::mutex seen_mu;
  // Guarded by seen_mu while the threads run; after the joins the main thread uses it without the
  // lock. A multiset keeps repeats, so a message delivered twice stays visible.
  std::multiset<std::string> seen;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerProducer; ++i)
        if (!run(*producer, {{"topic", "in"}, {"value", fmt::format("{}-{}", p, i)}})) ++failures;
      // Lowered only after this thread's last produce has returned, so zero means that the input
      // topic is complete.
      --producers_left;
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (bool last = false; !last;) {
        // Read before the consume, not after it: once zero is seen, one more read still follows.
        // Checked afterwards, messages produced between the read and the check could be missed.
        // That last read takes at most 7, so a remainder can stay for the drain after the joins.
        last = producers_left.load() == 0;
        auto out = run(*consumer, {{"topic", "in"}, {"group_id", "g"}, {"max_messages", 7}});
        if (!out) { ++failures; return; }
        std::lock_guard lock(seen_mu);
        for (const Value& m : out->find("messages")->as_array()) seen.insert(m.as_object().find("value")->as_string().str());
      }
    });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (bool last = false; !last;) {
      // Same order as in the consumers. This run sets no maximum, and the later check for a
      // processed_count of 0 relies on the final round having copied everything.
      last = producers_left.load() == 0;
      if (!run(*streamer, {{"source_topic", "in"}, {"target_topic", "out"}, {"group_id", "s"}})) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Whatever the last rounds left behind, one more read per group drains it.
  auto rest = run(*consumer, {{"topic", "in"}, {"group_id", "g"}, {"max_messages", kEverything}});
  for (const Value& m : rest->find("messages")->as_array()) seen.insert(m.as_object().find("value")->as_string().str());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  // The texts "p-i" are unique, so 1200 entries that shrink in a set would mean a repeated
  // delivery. Together with the size check above this gives exactly once.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
  EXPECT_EQ(*run(*streamer, {{"source_topic", "in"}, {"target_topic", "out"}, {"group_id", "s"}})->find("processed_count"),
            Value(0));
  auto copies = run(*consumer, {{"topic", "out"}, {"group_id", "check"}, {"max_messages", kEverything}});
  EXPECT_EQ(*copies->find("count"), Value(kProducers * kPerProducer));
  // Each topic's offsets are its log positions, with no gap or repeat.
  const auto& all = copies->find("messages")->as_array();
  // The group "check" starts at the beginning of "out", so index and offset must agree from 0 on.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(*all[i].as_object().find("offset"), Value(static_cast<std::int64_t>(i)));
}

// A broker that takes every consume and answers none until released, as one over a network
// that accepts and never replies.
class SilentBroker final : public KafkaBackend {
 public:
  struct Gate {
    std::promise<void> release;
    // Initialized from release, so it must be declared after it. Being shared, it can be waited on
    // without using up the only future.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> answered;  // set once the held consume has returned
  };
  // Shared between the broker, the test and a held consume, so the gate lasts as long as the last
  // of them needs it.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  async::Task<BrokerResult<ProduceResult>> produce(std::string topic, std::optional<std::string>, core::SharedBytes,
                                                   core::ValueMap) const override {
    // Answers at once with partition 0 and offset 0 and stores nothing; only consume is held back.
    co_return ProduceResult{std::move(topic), 0, 0};
  }
  async::Task<BrokerResult<std::vector<KafkaMessage>>> consume(std::string, std::string, std::uint64_t) const override {
    auto held = gate;  // the frame may outlive the node that stopped waiting for it
    // The job and its task are named: as a temporary converted inside the co_await
    // expression, g++ 12 destroys the job (and so its reference to the gate) twice.
    std::move_only_function<void()> job = [held] { held->released.wait(); };
    // The wait blocks a thread until release, so it is handed to the blocking pool and the
    // coroutine suspends meanwhile. Waiting directly in the coroutine would block the thread that
    // runs it, and the time-out could not be seen to work.
    auto wait_for_release = async::run_blocking(std::move(job), async::BlockingJob::Long);
    co_await std::move(wait_for_release);
    // Reached only after release. A promise can be set once, so a gate serves a single consume; a
    // second one would throw here.
    held->answered.set_value();
    co_return std::vector<KafkaMessage>{};
  }
  async::Task<BrokerResult<std::vector<KafkaMessage>>> consume_all(std::string, std::string) const override {
    co_return std::vector<KafkaMessage>{};
  }
  async::Task<BrokerResult<void>> create_topic(std::string) const override { co_return BrokerResult<void>{}; }
  async::Task<BrokerResult<std::vector<std::string>>> list_topics() const override {
    co_return std::vector<std::string>{};
  }
};

TEST(KafkaConsumerTimeout, AConsumeTheBrokerNeverAnswersEndsWithTheConfiguredTimeOut) {
  auto broker = std::make_shared<SilentBroker>();
  // Taken before the run, so the test can open the gate and watch for the answer whatever happens
  // to the node and its broker reference.
  auto gate = broker->gate;
  workflow::NodeRegistry registry;
  register_kafka_consumer_node(registry, broker);
  auto node = registry.create("KafkaConsumerNode", ValueMap{});
  ASSERT_TRUE(node.has_value());
  auto out = run(**node, {{"topic", "t"}, {"group_id", "g"}, {"timeout_ms", 50}});
  EXPECT_EQ(error_of(out), "node execution timed out after 50ms");
  // Must come after the time-out check, as an earlier release would let the consume answer, and
  // before the wait below, which would otherwise run its full 60 seconds.
  gate->release.set_value();
  // The abandoned consume ends by itself; the outer limit only catches a hang.
  EXPECT_EQ(gate->answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST_F(KafkaNodesTest, ATimeOutThatIsNotANonNegativeIntegerIsRefused) {
  ASSERT_TRUE(produce({{"topic", "tt"}, {"value", "v"}}));
  // One value of each refused sort: negative, text, fractional and boolean. None is converted:
  // "50" is not read as 50, nor true as 1.
  for (const Value& timeout : {Value(-1), Value("50"), Value(1.5), Value(true)}) {
    auto out = consume({{"topic", "tt"}, {"group_id", "g"}, {"timeout_ms", timeout}});
    EXPECT_EQ(error_of(out), "invalid input 'timeout_ms': expected a non-negative Integer of milliseconds, got " +
                                 timeout.to_text())
        << timeout.debug();
  }
  // A refused consume takes nothing: the message is still the group's next.
  EXPECT_EQ(values("tt", "g"), std::vector<std::string>{"v"});
  // Null is no time-out given: the consume waits its default and takes nothing more.
  EXPECT_EQ(error_of(consume({{"topic", "tt"}, {"group_id", "g"}, {"timeout_ms", Value()}})), "<ok>");
}

}  // namespace
}  // namespace verided::nodes::kafka

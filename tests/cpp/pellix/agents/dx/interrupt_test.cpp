// Agent interrupts: firing once, checkpoints written into agent memory (at once when
// registered after the firing), chains and loops of chains, re-arming with clear, the
// governance check of the checkpoint write, failed writes, firing from inside a runtime,
// concurrent firings, the delayed shutdown and a poisoned callbacks lock.
#include "pellix/agents/dx/interrupt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "pellix/agents/dx/unified_memory.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents::dx {
namespace {

using async::testing::run_task;

// Keeps what it is given and the threads it was called on; fails the keys it is told to
// with a memory error, and throws on every store once told to.
class RecordingMemory final : public memory::AgentMemory {
 public:
  // Compared with the key as the store receives it, so entries need the "_checkpoint." prefix. It
  // is assigned without the lock and must be set before the interrupt fires.
  std::set<std::string> failing;
  // Atomic because store reads it before taking the lock, possibly on another thread than the
  // test's.
  std::atomic<bool> throwing{false};

  // The order of the steps matters to the tests. A throw leaves no trace, a failing key records
  // its thread but no store, and a success is appended to the list, so a key written twice appears
  // twice there while the map keeps its latest value. Nothing is awaited in the body, so the lock
  // is never held across a suspension.
  async::Task<Result<void, AgentError>> store(std::string key, core::Value value) override {
    if (throwing) throw std::runtime_error("memory exploded");
    std::lock_guard lock(mu_);
    threads_.insert(std::this_thread::get_id());
    if (failing.contains(key)) co_return unexpected(AgentError::memory("disk full"));
    stored_.push_back(key);
    values_[key] = std::move(value);
    co_return Result<void, AgentError>{};
  }
  async::Task<Result<std::optional<core::Value>, AgentError>> recall(std::string key) override {
    std::lock_guard lock(mu_);
    const auto found = values_.find(key);
    // A key that was never stored is an empty value, not an error.
    co_return found == values_.end() ? std::nullopt : std::optional<core::Value>(found->second);
  }
  async::Task<Result<void, AgentError>> remove(std::string) override { co_return Result<void, AgentError>{}; }
  // Always empty, even after stores, so tests on this memory read stored() instead.
  async::Task<Result<std::vector<std::string>, AgentError>> keys() override { co_return std::vector<std::string>{}; }
  async::Task<Result<void, AgentError>> clear() override { co_return Result<void, AgentError>{}; }

  // Returns a copy made under the lock, so a test can poll it while a timer thread is still
  // writing.
  std::vector<std::string> stored() const {
    std::lock_guard lock(mu_);
    return stored_;
  }
  // A set, so several stores made on one thread count once.
  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> stored_;
  std::map<std::string, core::Value> values_;
  std::set<std::thread::id> threads_;
};

// Gives the same verdict to every question and records what it was asked, so a test can check both
// the effect of the verdict and how often the check was made.
class Gate final : public executor::OutboundEffectInterceptor {
 public:
  explicit Gate(executor::Verdict answer) : answer_(std::move(answer)) {}
  executor::Verdict adjudicate(const executor::OutboundEffect& effect) const override {
    std::lock_guard lock(mu_);
    // Written as kind and target, such as "memory_write:checkpoint". The call is const, which is
    // why the list and its lock are mutable.
    asked_.push_back(std::string(executor::display_name(effect.kind)) + ":" + std::string(effect.target_name()));
    return answer_;
  }
  std::string_view name() const override { return "test_gate"; }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  executor::Verdict answer_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
};

// A failed retrieve fails the test here and then reads as an empty value, so the caller's
// comparison goes on without touching a missing result.
std::optional<core::Value> value_at(UnifiedMemory& memory, std::string key) {
  auto found = run_task(memory.retrieve(std::move(key)));
  EXPECT_TRUE(found) << found.error().to_string();
  return found ? *found : std::nullopt;
}

CheckpointData state_and_step() { return {{"state", core::Value("active")}, {"step", core::Value(3)}}; }

TEST(AgentInterrupt, FiresOnceAndWritesItsCheckpointIntoMemory) {
  AgentInterrupt interrupt;
  auto memory = std::make_shared<UnifiedMemory>(UnifiedMemory::session());
  ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, state_and_step()));
  EXPECT_FALSE(interrupt.is_interrupted());
  // Registering only keeps the data; nothing reaches the memory before the firing.
  EXPECT_EQ(run_task(memory->keys()), std::vector<std::string>{});

  // Copies share one state, so firing through the copy, even a const one, shows in the original
  // and runs the checkpoint registered on it.
  const AgentInterrupt copy = interrupt;
  copy.request_interrupt();
  EXPECT_TRUE(interrupt.is_interrupted());
  EXPECT_EQ(value_at(*memory, "_checkpoint.state"), std::optional<core::Value>(core::Value("active")));
  EXPECT_EQ(value_at(*memory, "_checkpoint.step"), std::optional<core::Value>(core::Value(3)));

  // A second firing runs nothing again.
  ASSERT_TRUE(run_task(memory->clear()));
  interrupt.request_interrupt();
  EXPECT_EQ(run_task(memory->keys()), std::vector<std::string>{});

  // Registered after the firing: written within the registering call.
  ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, {{"late", core::Value(true)}}));
  EXPECT_EQ(run_task(memory->keys()), std::vector<std::string>{"_checkpoint.late"});
}

// An interrupt that has already fired does nothing more, and this is what ends a loop. With links
// both ways and b fired first, b writes and fires a, a writes and fires b again, and that second
// visit stops. Links run one way only: firing b in the first pair leaves a alone.
TEST(AgentInterrupt, ChainsFireAfterTheCallbacksAndLoopsEndAtTheSecondVisit) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int>> links;  // from, to
    int fired;
    // It also tells which interrupts must fire: an empty list means that one has to stay unfired.
    std::vector<std::vector<std::string>> written;  // per interrupt
  };
  const std::vector<Case> cases = {
      {"a to b, fire a", {{0, 1}}, 0, {{"_checkpoint.0"}, {"_checkpoint.1"}}},
      {"a to b, fire b", {{0, 1}}, 1, {{}, {"_checkpoint.1"}}},
      {"a and b both ways", {{0, 1}, {1, 0}}, 1, {{"_checkpoint.0"}, {"_checkpoint.1"}}},
      {"a to itself", {{0, 0}}, 0, {{"_checkpoint.0"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AgentInterrupt> interrupts(2);
    auto memory = std::make_shared<RecordingMemory>();
    std::vector<std::shared_ptr<RecordingMemory>> memories = {std::make_shared<RecordingMemory>(),
                                                              std::make_shared<RecordingMemory>()};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(interrupts[i].checkpoint_on_interrupt(memories[i], {{std::to_string(i), core::Value(i)}}));
    }
    for (auto [from, to] : c.links) ASSERT_TRUE(interrupts[from].chain(interrupts[to]));
    interrupts[c.fired].request_interrupt();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(memories[i]->stored(), c.written[i]) << i;
      EXPECT_EQ(interrupts[i].is_interrupted(), !c.written[i].empty()) << i;
    }
  }
  // Chaining after the firing does not fire the newcomer.
  AgentInterrupt fired, later;
  fired.request_interrupt();
  // Unlike a checkpoint registered late, which is written at once, a late link waits for a firing
  // that comes after it.
  ASSERT_TRUE(fired.chain(later));
  EXPECT_FALSE(later.is_interrupted());
}

// What the interrupts hold is told by the memories their checkpoints keep: once every handle
// is gone, a loop must let go of them, while an interrupt reachable only through a chain
// stays alive and still fires.
TEST(AgentInterrupt, ALoopIsFreedWithItsLastHandleAndAChainedCopyStaysAlive) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int>> links;
  };
  // The loops have one, two and three members. In the last case interrupt 0 stands outside the
  // loop and only leads into it, so the loop must be released although it does not contain the
  // interrupt that was fired.
  const std::vector<Case> cases = {
      {"a to itself", {{0, 0}}},
      {"a and b both ways", {{0, 1}, {1, 0}}},
      {"a, b and c round", {{0, 1}, {1, 2}, {2, 0}}},
      {"b and c into a loop of their own", {{0, 1}, {1, 2}, {2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_shared<RecordingMemory>();
    {
      // The inner block ends the life of every handle before the count is read.
      std::vector<AgentInterrupt> interrupts(3);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(interrupts[i].checkpoint_on_interrupt(memory, {{std::to_string(i), core::Value(i)}}));
      for (auto [from, to] : c.links) ASSERT_TRUE(interrupts[from].chain(interrupts[to]));
      interrupts[0].request_interrupt();
      EXPECT_FALSE(memory->stored().empty());
    }
    // Each registration shares ownership of the memory, so an interrupt left alive in a loop would
    // keep the count above 1.
    EXPECT_EQ(memory.use_count(), 1);
  }

  auto memory = std::make_shared<RecordingMemory>();
  AgentInterrupt first;
  {
    AgentInterrupt only_chained;
    ASSERT_TRUE(only_chained.checkpoint_on_interrupt(memory, {{"chained", core::Value(1)}}));
    ASSERT_TRUE(first.chain(only_chained));
    // The loop now runs through a handle that is still held, so it must not be released when
    // only_chained goes out of scope; the firing below reaches it through the chain alone.
    ASSERT_TRUE(only_chained.chain(first));  // closes a loop through the held handle
  }
  first.request_interrupt();
  EXPECT_EQ(memory->stored(), std::vector<std::string>{"_checkpoint.chained"});
}

// Clearing resets the flag but keeps the registrations. The first firing writes k, and the second
// writes k again followed by after_clear, in the order of registration, which gives three entries
// in all.
TEST(AgentInterrupt, ClearReArmsAndTheSameRegistrationRunsAgain) {
  AgentInterrupt interrupt;
  auto memory = std::make_shared<RecordingMemory>();
  ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, {{"k", core::Value("v")}}));
  interrupt.request_interrupt();
  interrupt.clear();
  EXPECT_FALSE(interrupt.is_interrupted());
  // Re-armed: a new registration waits for the next firing.
  ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, {{"after_clear", core::Value(1)}}));
  EXPECT_EQ(memory->stored(), std::vector<std::string>{"_checkpoint.k"});
  interrupt.request_interrupt();
  EXPECT_TRUE(interrupt.is_interrupted());
  EXPECT_EQ(memory->stored(), (std::vector<std::string>{"_checkpoint.k", "_checkpoint.k", "_checkpoint.after_clear"}));
}

// The check is made once for each registered snapshot and not for each key: two keys lead to one
// question, and a snapshot with no keys is still asked about. A refusal and a failing check end
// alike, with no key stored and one warning; only the error text differs.
TEST(AgentInterrupt, TheCheckpointWriteIsGovernedOncePerSnapshot) {
  struct Case {
    std::string name;
    executor::Verdict verdict;
    CheckpointData data;
    std::vector<std::string> stored;
    std::string warning_error;  // empty: no warning
  };
  const std::vector<Case> cases = {
      {"refused", executor::Verdict::refuse("memory writes held"), state_and_step(), {},
       "hook blocked execution: outbound memory_write to 'checkpoint' blocked by governance: memory writes held"},
      {"gate fails", executor::Verdict::failed(AgentError::other("engine unreachable")), state_and_step(), {},
       "engine unreachable"},
      {"allowed", executor::Verdict::allow(), state_and_step(), {"_checkpoint.state", "_checkpoint.step"}, ""},
      {"allowed, nothing to write", executor::Verdict::allow(), {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made afresh for each case and before the firing, so it holds this case's warnings only.
    verided::testing::DiagCapture capture(observability::Level::Warn);
    auto gate = std::make_shared<Gate>(c.verdict);
    AgentInterrupt interrupt(gate);
    auto memory = std::make_shared<RecordingMemory>();
    ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, c.data));
    interrupt.request_interrupt();
    EXPECT_EQ(memory->stored(), c.stored);
    EXPECT_EQ(gate->asked(), std::vector<std::string>{"memory_write:checkpoint"});
    const auto warnings = capture.events_for("pellix_agents::dx::interrupt");
    // The checks below read the first warning, which an allowed write does not have.
    if (c.warning_error.empty()) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, observability::Level::Warn);
    EXPECT_EQ(warnings[0].message, "interrupt checkpoint memory-write blocked by governance; no keys persisted (fail-closed)");
    EXPECT_EQ(*warnings[0].field("error"), c.warning_error);
  }
}

// Each key is stored on its own: b fails, c after it is still written, and the single warning
// names the key that was lost.
TEST(AgentInterrupt, AFailedStoreIsWarnedAboutAndTheOtherKeysAreStillWritten) {
  verided::testing::DiagCapture capture(observability::Level::Warn);
  AgentInterrupt interrupt;
  auto memory = std::make_shared<RecordingMemory>();
  memory->failing = {"_checkpoint.b"};
  ASSERT_TRUE(interrupt.checkpoint_on_interrupt(
      memory, {{"a", core::Value(1)}, {"b", core::Value(2)}, {"c", core::Value(3)}}));
  interrupt.request_interrupt();
  EXPECT_EQ(memory->stored(), (std::vector<std::string>{"_checkpoint.a", "_checkpoint.c"}));
  const auto warnings = capture.events_for("pellix_agents::dx::interrupt");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "checkpoint memory-write failed to persist");
  EXPECT_EQ(*warnings[0].field("key"), "_checkpoint.b");
  EXPECT_EQ(*warnings[0].field("error"), "memory error: disk full");
}

// The firing is a plain blocking call made on a thread that is busy running the coroutine, and the
// write is itself a task that has to be run to its end. Both flavours are tried because a
// single-threaded runtime has no other worker to run it. The values are there when block_on
// returns.
TEST(AgentInterrupt, FiringFromInsideARuntimeWritesOnAThreadOfItsOwn) {
  for (auto flavour : {async::RuntimeFlavour::MultiThread, async::RuntimeFlavour::SingleThread}) {
    auto runtime = async::Runtime::create({flavour, 2, "fire-rt"});
    ASSERT_TRUE(runtime);
    AgentInterrupt interrupt;
    auto memory = std::make_shared<UnifiedMemory>(UnifiedMemory::shared());
    auto recording = std::make_shared<RecordingMemory>();
    ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, state_and_step()));
    ASSERT_TRUE(interrupt.checkpoint_on_interrupt(recording, state_and_step()));
    // The interrupt is passed as a parameter, so the coroutine keeps its own copy, which shares
    // the state of the one outside.
    const auto firing_thread = (*runtime)->block_on([](AgentInterrupt i) -> async::Task<std::thread::id> {
      i.request_interrupt();
      co_return std::this_thread::get_id();
    }(interrupt));
    EXPECT_EQ(value_at(*memory, "_checkpoint.step"), std::optional<core::Value>(core::Value(3)));
    // Both keys of the snapshot are written on one thread, and that thread is not the one that
    // fired.
    ASSERT_EQ(recording->threads().size(), 1u);
    EXPECT_NE(*recording->threads().begin(), firing_thread);
  }
}

// Eight threads race, and only one of them may run the callbacks; a second winner would put the
// key in the list twice.
TEST(AgentInterrupt, ConcurrentFiringsRunTheCallbacksOnce) {
  AgentInterrupt interrupt;
  auto memory = std::make_shared<RecordingMemory>();
  ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, {{"once", core::Value(1)}}));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { interrupt.request_interrupt(); });
  // All the firings have returned before the list is read, the one that writes included.
  for (auto& t : threads) t.join();
  EXPECT_EQ(memory->stored(), std::vector<std::string>{"_checkpoint.once"});
}

// Two timers are set on one interrupt, at 500 and 600 ms. The first one writes the checkpoint, and
// the second finds the interrupt already fired, so a single entry remains.
TEST(AgentInterrupt, AGracefulShutdownFiresAfterItsDelayOnTheTimerThread) {
  auto memory = std::make_shared<RecordingMemory>();
  {
    AgentInterrupt interrupt;
    ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, {{"shutdown", core::Value(true)}}));
    const auto asked = std::chrono::steady_clock::now();
    interrupt.request_graceful_shutdown(std::chrono::milliseconds(500));
    interrupt.request_graceful_shutdown(std::chrono::milliseconds(600));
    // Asking for the shutdown returns at once and fires nothing yet; this check counts on being
    // reached within the 500 ms.
    EXPECT_FALSE(interrupt.is_interrupted());
    EXPECT_TRUE(memory->stored().empty());
    // The handles dropped here: the timer threads keep the interrupt alive.
    (void)asked;
  }
  // Polling ends as soon as the write is seen; the 10 seconds only bound the wait on a slow
  // machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (memory->stored().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The timers are 100 ms apart, so 300 ms after the first write leaves room for a second write to
  // show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the second timer too
  EXPECT_EQ(memory->stored(), std::vector<std::string>{"_checkpoint.shutdown"});
  EXPECT_FALSE(memory->threads().contains(std::this_thread::get_id()));

  AgentInterrupt timed;
  const auto start = std::chrono::steady_clock::now();
  timed.request_graceful_shutdown(std::chrono::milliseconds(300));
  while (!timed.is_interrupted() && std::chrono::steady_clock::now() < start + std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(timed.is_interrupted());
  // The clock is read before the shutdown is asked for, so the time measured covers the whole
  // delay and a firing that comes early fails here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// The flag is set before the callbacks run and the chain is fired after them. A throw from a
// callback therefore reaches the caller with the interrupt marked as fired and the chained one
// untouched.
TEST(AgentInterrupt, AFailureInsideTheCallbacksPoisonsTheirLockButNotTheChain) {
  AgentInterrupt interrupt, chained;
  auto memory = std::make_shared<RecordingMemory>();
  ASSERT_TRUE(interrupt.checkpoint_on_interrupt(memory, {{"k", core::Value(1)}}));
  ASSERT_TRUE(interrupt.chain(chained));
  memory->throwing = true;
  EXPECT_THROW(interrupt.request_interrupt(), std::runtime_error);
  EXPECT_TRUE(interrupt.is_interrupted());
  EXPECT_FALSE(chained.is_interrupted());  // the failure ended that firing

  // Clearing re-arms the flag but does not heal the lock, so a new registration is refused with an
  // error instead of being kept.
  interrupt.clear();
  // The memory works again from here on, so the empty list at the end shows that the callbacks
  // were skipped and not that they failed once more.
  memory->throwing = false;
  auto refused = interrupt.checkpoint_on_interrupt(memory, {{"k", core::Value(1)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "AgentInterrupt callbacks lock poisoned");
  // Later firings skip the callbacks silently and still fire the chain.
  interrupt.request_interrupt();
  EXPECT_TRUE(chained.is_interrupted());
  EXPECT_TRUE(memory->stored().empty());
}

}  // namespace
}  // namespace verided::pellix::agents::dx

/*
 * Checks how the registry takes in resources, hands back replaced or removed ones, and closes the
 * rest in reverse order at shutdown. Each fake resource writes its name to a log shared with the
 * fixture when its close runs, so the log shows which closes ran and in what order. Diagnostic
 * events captured by the fixture show what the registry reported about them. Shutdown is a
 * coroutine, and the fixture runs it to completion before a test looks at either record.
 */
#include "workflow/resource_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run_task.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"

namespace async = verided::async;
namespace workflow = verided::workflow;
namespace obs = verided::observability;
using namespace std::chrono_literals;

namespace {

// Captured events are filtered by this target, so diagnostics from elsewhere do not upset the
// counts below.
constexpr const char* kTarget = "verided_core::resource";

// The names of the resources whose close ran, in the order they ran.
using CloseLog = verided::testing::Captured<std::string>;

// A resource whose close succeeds, fails, or takes `delay` first.
class TestResource final : public workflow::ManagedResource {
 public:
  // Fail still writes to the log before it returns its error; Slow writes only once its delay is
  // over.
  enum class Mode { Ok, Fail, Slow };
  TestResource(std::string name, std::shared_ptr<CloseLog> log, Mode mode = Mode::Ok,
               std::chrono::milliseconds delay = 0ms, const workflow::ResourceRegistry* registry = nullptr)
      : name_(std::move(name)), log_(std::move(log)), mode_(mode), delay_(delay), registry_(registry) {}

  std::string_view resource_type() const override { return "test_pool"; }

  async::Task<verided::Result<void, verided::ErrorSource>> close() override {
    // The count is read before any delay, so it shows the registry as it was when this close
    // began.
    if (registry_) count_seen_during_close = registry_->count();
    if (mode_ == Mode::Slow) co_await async::sleep_for(delay_);
    // Logging comes after the sleep, so a name is missing for as long as its close is still
    // waiting.
    log_->add(name_);
    if (mode_ == Mode::Fail)
      co_return verided::unexpected(std::make_shared<verided::MessageError>("pool " + name_ + " refused to close"));
    co_return verided::Result<void, verided::ErrorSource>{};
  }

  // Starts at a value no test expects, so a close that did not run cannot pass for one that saw an
  // empty registry.
  std::size_t count_seen_during_close = 999;

 private:
  std::string name_;
  std::shared_ptr<CloseLog> log_;
  Mode mode_;
  std::chrono::milliseconds delay_;
  // Not owned: a registry passed in here must still exist when close starts.
  const workflow::ResourceRegistry* registry_;
};

class ResourceRegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<TestResource> make(std::string name, TestResource::Mode mode = TestResource::Mode::Ok,
                                     std::chrono::milliseconds delay = 0ms,
                                     const workflow::ResourceRegistry* registry = nullptr) {
    return std::make_shared<TestResource>(std::move(name), log_, mode, delay, registry);
  }
  void shutdown(workflow::ResourceRegistry& registry) { async::testing::run_task(registry.shutdown_all()); }

  verided::testing::DiagCapture capture_;
  // Resources share ownership of the log, so a close that outlasts the shutdown still has
  // somewhere to write.
  std::shared_ptr<CloseLog> log_ = std::make_shared<CloseLog>();
};

}  // namespace

TEST_F(ResourceRegistryTest, ShutdownClosesLastRegisteredFirstAndEmptiesTheRegistry) {
  workflow::ResourceRegistry registry;
  auto a = make("A");
  // Success carries the resource formerly held under the key, so a null pointer here means the key
  // was new.
  ASSERT_EQ(*registry.register_resource("a", a), nullptr);
  ASSERT_EQ(*registry.register_resource("b", make("B", TestResource::Mode::Ok, 0ms, &registry)), nullptr);
  ASSERT_EQ(*registry.register_resource("c", make("C")), nullptr);
  EXPECT_EQ(registry.count(), 3u);

  shutdown(registry);
  EXPECT_EQ(log_->all(), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(registry.count(), 0u);
  // Only the local handle may remain; a count of 2 would mean that something still holds the
  // resource.
  EXPECT_EQ(a.use_count(), 1) << "the registry kept a reference after shutdown";

  auto events = capture_.events_for(kTarget);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, obs::Level::Debug);
  EXPECT_EQ(events[0].message, "Shutting down resource");
  // Events carry the registry key, here in lower case, while the log above holds the resource's
  // own name.
  EXPECT_EQ(*events[0].field("resource_key"), "c");
  EXPECT_EQ(*events[0].field("resource_type"), "test_pool");
  EXPECT_EQ(*events[2].field("resource_key"), "a");

  // Still usable: a later registration is closed by a later shutdown.
  capture_.clear();
  ASSERT_TRUE(registry.register_resource("d", make("D")).has_value());
  shutdown(registry);
  // The log was not cleared along with the events, so only its last entry belongs to this
  // shutdown.
  EXPECT_EQ(log_->all().back(), "D");
  shutdown(registry);  // empty: returns at once, says nothing
  EXPECT_EQ(capture_.events_for(kTarget).size(), 1u);
}

TEST_F(ResourceRegistryTest, CountDuringShutdownIsZero) {
  workflow::ResourceRegistry registry;
  auto probe = make("P", TestResource::Mode::Ok, 0ms, &registry);
  ASSERT_TRUE(registry.register_resource("p", probe).has_value());
  ASSERT_TRUE(registry.register_resource("q", make("Q")).has_value());
  shutdown(registry);
  // The registry is already empty when this close starts, so code running inside a close cannot
  // count on finding its neighbours registered.
  EXPECT_EQ(probe->count_seen_during_close, 0u);
}

TEST_F(ResourceRegistryTest, CapacityRefusesNewKeysButNotExistingOnes) {
  workflow::ResourceRegistry registry;
  EXPECT_EQ(registry.max_entries(), 256u);
  // Fills keys k0 to k255, which brings the registry exactly to its limit.
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(registry.register_resource("k" + std::to_string(i), make("R" + std::to_string(i))).has_value());

  auto extra = make("extra");
  auto refused = registry.register_resource("k256", extra);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), workflow::ResourceRegistryError::Kind::CapacityExceeded);
  EXPECT_EQ(refused.error().max(), 256u);
  EXPECT_EQ(refused.error().message(), "resource registry capacity exceeded (max 256 resources)");
  EXPECT_EQ(extra.use_count(), 1) << "a refused resource must not be kept";
  EXPECT_EQ(registry.count(), 256u);

  // An existing key in a full registry: replaced in place, the old resource handed back.
  auto replacement = make("R0-new");
  // The limit applies to new keys only, so swapping the resource under k0 works even with 256
  // entries held.
  auto previous = registry.register_resource("k0", replacement);
  ASSERT_TRUE(previous.has_value());
  ASSERT_NE(*previous, nullptr);
  EXPECT_EQ(registry.count(), 256u);
  // The caller now owns the old resource. Dropping it does not run close, which is why R0 must be
  // absent from the log.
  previous->reset();
  shutdown(registry);
  auto closed = log_->all();
  // R255 down to R1 make 255 closes, and R0-new is the 256th.
  ASSERT_EQ(closed.size(), 256u);
  EXPECT_EQ(closed.front(), "R255");
  EXPECT_EQ(closed.back(), "R0-new") << "the replacement keeps the first place in the order";
  EXPECT_EQ(std::count(closed.begin(), closed.end(), "R0"), 0) << "the replaced resource was closed";

  // A limit of 0 is taken literally and refuses the very first key.
  workflow::ResourceRegistry none(0);
  auto zero = none.register_resource("x", make("X"));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message(), "resource registry capacity exceeded (max 0 resources)");
}

TEST_F(ResourceRegistryTest, UnregisterRemovesOneEntryAndKeepsTheOrder) {
  workflow::ResourceRegistry registry;
  auto b = make("B");
  ASSERT_TRUE(registry.register_resource("a", make("A")).has_value());
  ASSERT_TRUE(registry.register_resource("b", b).has_value());
  ASSERT_TRUE(registry.register_resource("c", make("C")).has_value());

  EXPECT_EQ(registry.unregister("zz"), nullptr);
  // B is the resource's name; its key is the lower-case b.
  EXPECT_EQ(registry.unregister("B"), nullptr) << "keys compare exactly";
  EXPECT_EQ(registry.count(), 3u);
  // Compares pointers, so the very object that was registered must come back.
  EXPECT_EQ(registry.unregister("b"), b);
  EXPECT_EQ(registry.count(), 2u);
  shutdown(registry);
  EXPECT_EQ(log_->all(), (std::vector<std::string>{"C", "A"})) << "an unregistered resource is not closed";
}

TEST_F(ResourceRegistryTest, FailedAndHangingClosesDoNotStopTheShutdown) {
  // The second argument limits each close to one second, well short of the four that the slow one
  // needs.
  workflow::ResourceRegistry registry(std::nullopt, 1s);
  ASSERT_TRUE(registry.register_resource("first", make("first")).has_value());
  ASSERT_TRUE(registry.register_resource("hangs", make("hangs", TestResource::Mode::Slow, 4s)).has_value());
  ASSERT_TRUE(registry.register_resource("fails", make("fails", TestResource::Mode::Fail)).has_value());

  auto t0 = std::chrono::steady_clock::now();
  shutdown(registry);
  auto took = std::chrono::steady_clock::now() - t0;
  // Only a lower bound is put on the clock, since a loaded machine may be slower. That the
  // shutdown did not wait too long is shown by the log instead: had it waited, hangs would stand
  // between fails and first.
  EXPECT_GE(took, 1s);
  // The hanging close is still asleep: the shutdown gave up on it after its second, three
  // seconds before it would have ended.
  EXPECT_EQ(log_->all(), (std::vector<std::string>{"fails", "first"}))
      << "the shutdown waited for the hanging close";

  auto warns = capture_.events_for(kTarget);
  // The Debug line written for each close has the same target, so it is dropped to leave just the
  // two warnings.
  std::erase_if(warns, [](const obs::Event& e) { return e.level != obs::Level::Warn; });
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0].message, "Resource close failed \xE2\x80\x94 continuing shutdown");
  EXPECT_EQ(*warns[0].field("resource_key"), "fails");
  EXPECT_EQ(*warns[0].field("resource_type"), "test_pool");
  EXPECT_EQ(*warns[0].field("error"), "pool fails refused to close");
  EXPECT_EQ(warns[1].message, "Resource close timed out \xE2\x80\x94 skipping to next resource");
  EXPECT_EQ(*warns[1].field("resource_key"), "hangs");
  EXPECT_EQ(*warns[1].field("timeout_secs"), "1");

  // The abandoned close finishes on its own later without disturbing anything.
  EXPECT_TRUE(log_->wait_until([](const std::vector<std::string>& closed) { return closed.size() == 3; }));
  // The late close adds its name last, though its turn came second.
  EXPECT_EQ(log_->all(), (std::vector<std::string>{"fails", "first", "hangs"}));
}

TEST_F(ResourceRegistryTest, ConcurrentRegistrationsAreAllKept) {
  // The 8 threads register 800 keys in all, so a limit of 1000 is not reached even if no key has
  // been removed yet. The default of 256 would refuse some of them.
  workflow::ResourceRegistry registry(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // The thread number makes keys unique across threads, so each registration adds a new
        // entry.
        std::string key = std::to_string(t) + ":" + std::to_string(i);
        ASSERT_TRUE(registry.register_resource(key, make(key)).has_value());
        // Odd numbers are removed again, which leaves 50 of each thread's 100 keys, or 400 over 8
        // threads.
        if (i % 2) {
          ASSERT_NE(registry.unregister(key), nullptr);
        }
      }
    });
  // All threads must be done before the count is read, or it would catch them midway.
  for (auto& th : threads) th.join();
  EXPECT_EQ(registry.count(), 400u);
}

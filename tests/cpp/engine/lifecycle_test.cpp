// The end of a runtime's life: the drain, the closing of its resources, the report of
// resources left open when it is released without a shutdown, and the threads it leaves
// behind (none).
#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "nodes/system/subworkflow.hpp"
#include "workflow/resource_registry.hpp"
#include "support/engine_fixture.hpp"
#include "observability/diag.hpp"

namespace verided::engine::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Closed {
  std::mutex mu;
  std::vector<std::string> names;
  void add(std::string name) {
    std::lock_guard lock(mu);
    names.push_back(std::move(name));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return names;
  }
};

class Pool final : public workflow::ManagedResource {
 public:
  Pool(std::string name, std::shared_ptr<Closed> closed) : name_(std::move(name)), closed_(std::move(closed)) {}
  std::string_view resource_type() const override { return "test_pool"; }
  async::Task<Result<void, ErrorSource>> close() override {
    closed_->add(name_);
    co_return Result<void, ErrorSource>{};
  }

 private:
  std::string name_;
  std::shared_ptr<Closed> closed_;
};

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

TEST_F(EngineTest, ShutdownWaitsForRunsThenClosesResourcesLastFirst) {
  auto rt = runtime(config());
  auto closed = std::make_shared<Closed>();
  for (const char* name : {"first", "second", "third"}) {
    ASSERT_TRUE(rt->resources()->register_resource(name, std::make_shared<Pool>(name, closed)).has_value());
  }
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "s", ms_config(60));
  auto wf = build(std::move(b), *registry_);
  std::optional<RunResult> result;
  std::thread t([&] { result = rt->run(wf, {}); });
  while (rt->active_run_count() == 0) std::this_thread::sleep_for(1ms);

  DrainReport report = rt->async_runtime().block_on(rt->shutdown());
  // The run had ended, and the resources were closed, when the drain returned.
  EXPECT_EQ(rt->active_run_count(), 0u);
  EXPECT_EQ(closed->get(), (std::vector<std::string>{"third", "second", "first"}));
  t.join();
  ASSERT_TRUE(result && result->has_value()) << "a drain without a time-out lets the run finish";
  EXPECT_EQ(report.cancelled_runs, 0u);
  EXPECT_EQ(rt->resources()->count(), 0u);

  // A drain with nothing to wait for does not wait out its time-out.
  auto idle = runtime(config());
  auto t0 = Clock::now();
  EXPECT_EQ(idle->async_runtime().block_on(idle->shutdown(60s)).cancelled_runs, 0u);
  EXPECT_LT(Clock::now() - t0, 60s);  // against the time-out it would otherwise wait out
}

TEST_F(EngineTest, ReleasingARuntimeWithOpenResourcesReportsThem) {
  struct Case {
    int resources;
    bool inside_async;
    bool shut_down;
    int reports;
  };
  const Case cases[] = {
      {2, true, false, 1},  // released on a worker with two open resources
      {0, true, false, 0},  // nothing open
      {2, false, false, 0}, // released outside any async runtime: not checked
      {2, true, true, 0},   // shut down first: nothing left to report
  };
  for (const auto& c : cases) {
    auto sink = observability::CaptureSink::install();
    auto rt = runtime(config());
    auto closed = std::make_shared<Closed>();
    for (int i = 0; i < c.resources; ++i) {
      ASSERT_TRUE(rt->resources()->register_resource("r" + std::to_string(i), std::make_shared<Pool>("r", closed)));
    }
    if (c.shut_down) async_->block_on(rt->shutdown());
    if (c.inside_async) {
      async_->block_on([](std::shared_ptr<Runtime> last) -> async::Task<void> {
        last.reset();
        co_return;
      }(std::move(rt)));
    } else {
      rt.reset();
    }
    auto reports = [&] {
      std::vector<observability::Event> found;
      for (auto& e : sink->events_for("verided_core::runtime")) {
        if (e.message.starts_with("Runtime dropped without calling shutdown()")) found.push_back(e);
      }
      return found;
    };
    for (int i = 0; i < 200 && static_cast<int>(reports().size()) < c.reports; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // room for a report that should not come
    auto found = reports();
    ASSERT_EQ(static_cast<int>(found.size()), c.reports) << c.resources << c.inside_async << c.shut_down;
    if (c.reports == 1) {
      EXPECT_EQ(found[0].level, observability::Level::Error);
      EXPECT_EQ(found[0].message,
                "Runtime dropped without calling shutdown() — 2 resource(s) may leak. Call `runtime.shutdown().await` "
                "before dropping.");
      ASSERT_NE(found[0].field("remaining_resources"), nullptr);
      EXPECT_EQ(*found[0].field("remaining_resources"), "2");
      EXPECT_TRUE(closed->get().empty()) << "the check closes nothing";
    }
    sink->uninstall();
  }
}

// Runtimes with threads of their own, created, used and released one after another, and
// nested workflows run on a shared runtime's workers, leave the thread count where it was.
TEST_F(EngineTest, RuntimesAndNestedRunsLeaveNoThreadBehind) {
  const std::string nested_def =
      R"({"version":"1.0","nodes":[{"type_name":"Sleep","node_id":"a","config":{}}],"connections":[],)"
      R"("enable_cycles":false})";
  (void)registry_->register_factory(std::make_unique<nodes::SubworkflowNodeFactory>(test_registry()));
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "s", ms_config(1));
  b.add_node("SubworkflowNode", "sub", core::ValueMap{{"definition", core::Value(nested_def)}});
  auto wf = build(std::move(b), *registry_);
  ASSERT_TRUE(wf);
  auto ok = [](const RunResult& r) { return r.has_value() && r->results.contains("sub"); };

  const std::size_t before = thread_names().size();
  for (int i = 0; i < 40; ++i) {
    RuntimeConfig cfg = config();
    cfg.max_concurrent_nodes = 4;
    auto own = Runtime::create(cfg, registry_);  // starts a worker per processor
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(ok((*own)->run(wf, {})));
    (*own)->async_runtime().block_on((*own)->shutdown());
  }
  for (int i = 0; i < 200 && thread_names().size() != before; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(thread_names().size(), before);

  // Nested runs on the fixture's eight workers start no worker of their own: the workers
  // are still the first eight the runtime made.
  auto shared = runtime(config());
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(ok(shared->run(wf, {})));
  for (const auto& name : thread_names()) {
    if (!name.starts_with("engine-test-")) continue;
    EXPECT_LT(std::stoi(name.substr(std::string("engine-test-").size())), 8) << name;
  }
}

async::Task<void> execute_once(std::shared_ptr<Runtime> rt, std::shared_ptr<const workflow::Workflow> wf) {
  auto running = rt->execute(std::move(wf), {});
  (void)co_await std::move(running);
}

// Ends a runtime the way the cancellation of a nested run does: a drain that gives no time.
async::Task<void> drain_without_time(std::shared_ptr<Runtime> rt) {
  auto drained = rt->shutdown(std::chrono::nanoseconds(0));
  (void)co_await std::move(drained);
}

// A nested run's runtime borrows its caller's threads; when those stop while its drain
// still waits for the run it cancelled, the drain, the runtime and the run go with them.
// Before, the waiting drain and the runtime kept each other alive for good.
TEST_F(EngineTest, ADrainWhoseThreadsStopReleasesItsRuntime) {
  auto threads = async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, 2, "drain-test"});
  ASSERT_TRUE(threads.has_value());
  auto started = std::make_shared<std::atomic<bool>>(false);
  (void)registry_->register_factory(std::make_unique<FnFactory>(
      "HoldsItsThread", std::vector<workflow::ParamDef>{},
      [started](const core::ValueMap&, core::ValueMap, workflow::ExecutionContext) -> async::Task<workflow::NodeResult> {
        started->store(true);
        std::this_thread::sleep_for(300ms);  // the run cannot end meanwhile
        co_return core::ValueMap{};
      }));
  workflow::WorkflowBuilder b;
  b.add_node("HoldsItsThread", "n", {});
  auto wf = build(std::move(b), *registry_);
  ASSERT_TRUE(wf);
  auto borrowed = std::shared_ptr<async::Runtime>(std::shared_ptr<void>(), threads->get());
  auto created = Runtime::create(config(), registry_, borrowed);
  ASSERT_TRUE(created.has_value());
  std::shared_ptr<Runtime> rt = std::move(*created);
  std::weak_ptr<Runtime> watched = rt;

  (*threads)->spawn(execute_once(rt, wf));
  for (int i = 0; i < 60000 && !started->load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started->load());
  (*threads)->spawn(drain_without_time(rt));
  for (int i = 0; i < 60000 && !rt->is_draining(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(rt->is_draining());
  std::this_thread::sleep_for(20ms);  // the drain has cancelled the run and waits for it
  rt.reset();
  threads->reset();  // the threads stop before the run could leave
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace verided::engine::testing

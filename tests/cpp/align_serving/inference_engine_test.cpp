/*
 * Tests the inference engine against a fake backend, so that concurrency, draining and failure
 * order can be controlled exactly. A shared Script carries instructions to the backend and
 * observations back, and the test keeps its own handle to it after the engine has taken the
 * backend. Requests run either to completion through run_task on the test thread or in the
 * background on a separate runtime when one must stay in flight. The hot-swap tests depend on
 * order: a request is held first, then the swap is started, and only then is the request released.
 */
#include "align_serving/inference_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>

#include "async/runtime.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::align_serving {
namespace {

namespace fs = std::filesystem;
using async::testing::run_task;
using Clock = std::chrono::steady_clock;

// What the fake backend is told to do and what it saw. Shared with the test, which keeps
// its own handle after the engine took the backend.
struct Script {
  // Guards only the call list. Counters and flags are atomic because backend coroutines and the
  // test thread touch them at the same time. The error fields and stream_items have no lock, so
  // set them before starting the call that reads them.
  std::mutex mu;
  std::vector<std::string> calls;
  std::atomic<int> running{0};
  // Highest value that running has reached. It is never lowered, so it can be read after all
  // requests have ended.
  std::atomic<int> most_running{0};
  std::atomic<bool> release{true};  // generate waits while false
  std::optional<EngineError> load_adapter_error;
  std::optional<EngineError> unload_error;
  std::vector<StreamItem> stream_items;
  std::atomic<int> stream_reads{0};
  // Set when the backend stream is destroyed, not when its items run out, so it shows that the
  // engine has let go of the stream.
  std::atomic<bool> stream_done{false};

  void note(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  // Returns a copy, so the caller can inspect it without holding the lock.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return calls;
  }
};

// Polls with a short suspended sleep instead of blocking, which leaves the worker thread free to
// run other requests while this one is held.
async::Task<void> wait_until(const std::atomic<bool>& flag) {
  while (!flag.load()) {
    auto sleeping = async::sleep_for(std::chrono::milliseconds(1));
    co_await std::move(sleeping);
  }
}

class FakeStream final : public TokenStream {
 public:
  explicit FakeStream(std::shared_ptr<Script> s) : script_(std::move(s)) {}
  ~FakeStream() override { script_->stream_done = true; }
  async::Task<std::optional<StreamItem>> next() override {
    // The position lives in the Script and not in the stream, so a second stream would carry on
    // where the first stopped unless the test resets it. The read that finds the end is counted as
    // well.
    std::size_t at = static_cast<std::size_t>(script_->stream_reads++);
    if (at >= script_->stream_items.size()) co_return std::nullopt;
    co_return script_->stream_items[at];
  }

 private:
  std::shared_ptr<Script> script_;
};

// Records model and adapter calls but not generate calls; for those, most_running shows whether
// and how densely they ran.
class FakeBackend final : public InferenceBackend {
 public:
  explicit FakeBackend(std::shared_ptr<Script> s) : script_(std::move(s)) {}

  async::Task<Result<void, EngineError>> load_model(fs::path path, ModelParams) override {
    script_->note("load_model " + path.string());
    co_return Result<void, EngineError>{};
  }
  async::Task<Result<AdapterId, EngineError>> load_adapter(fs::path path, float scale) override {
    // Noted before the scripted error is looked at, so a failing load still shows up as an
    // attempt.
    script_->note("load_adapter " + path.string() + " " + f32_text(scale));
    if (script_->load_adapter_error) co_return unexpected(*script_->load_adapter_error);
    co_return AdapterId::new_random();
  }
  async::Task<Result<void, EngineError>> unload_adapter(AdapterId id) override {
    script_->note("unload_adapter " + id.to_string());
    if (script_->unload_error) co_return unexpected(*script_->unload_error);
    co_return Result<void, EngineError>{};
  }
  async::Task<Result<InferenceResponse, EngineError>> generate(InferenceRequest request) override {
    int now = ++script_->running;
    int seen = script_->most_running.load();
    // Raises the peak without a lock. When another request changes it first, the exchange fails
    // and reloads seen, and the loop ends once the stored peak is at least now. With now at 2 and
    // a peak that has meanwhile become 2, nothing is written.
    while (now > seen && !script_->most_running.compare_exchange_weak(seen, now)) {
    }
    // Waiting comes after running was raised, so a held request counts towards the peak.
    auto waiting = wait_until(script_->release);
    co_await std::move(waiting);
    // Later requests finish first, so order comes from the engine, not from timing.
    auto sleeping = async::sleep_for(std::chrono::milliseconds(request.prompt.size() % 2 ? 1 : 5));
    // Prompts of odd length sleep 1 ms and those of even length 5 ms, so "c" can overtake "bb"
    // when both are in the same batch.
    co_await std::move(sleeping);
    --script_->running;
    InferenceResponse r;
    r.text = "echo:" + request.prompt;
    r.completion_tokens = static_cast<std::uint32_t>(request.prompt.size());
    co_return r;
  }
  async::Task<Result<TokenStreamPtr, EngineError>> generate_stream(InferenceRequest) override {
    co_return TokenStreamPtr(std::make_unique<FakeStream>(script_));
  }
  std::optional<ModelInfo> model_info() const override { return ModelInfo{"/m.gguf", "m", "gguf", 7, 2048}; }
  bool is_ready() const override { return true; }

 private:
  std::shared_ptr<Script> script_;
};

struct EngineFixture : ::testing::Test {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  // Must stay below script: members are initialised in declaration order, and make copies the
  // script pointer into the backend.
  std::shared_ptr<InferenceEngineCore> engine = make({});

  // Every engine built here shares the one Script, so a test that replaces its engine with
  // different limits still reads the same counters and call list.
  std::shared_ptr<InferenceEngineCore> make(EngineConfig config) {
    return InferenceEngineCore::create(std::move(config), std::make_unique<FakeBackend>(script)).value();
  }
  static InferenceRequest request(std::string prompt, std::vector<AdapterId> adapters = {}) {
    auto r = InferenceRequest::make(std::move(prompt));
    r.adapter_ids = std::move(adapters);
    return r;
  }
  // Starts a generate that stays in flight until script->release is set.
  void hold_one_in_flight(async::Runtime& rt, std::atomic<bool>& finished) {
    // Cleared before the spawn, because otherwise the request could finish before the loop below
    // ever sees it in flight, and that loop would not end.
    script->release = false;
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine frame, while captures would die with the temporary lambda once this
    // statement ends. The flag is passed by pointer and must outlive the task.
    rt.spawn([](std::shared_ptr<InferenceEngineCore> e, InferenceRequest r, std::atomic<bool>* done) -> async::Task<void> {
      auto generating = e->generate(std::move(r));
      (void)co_await std::move(generating);
      *done = true;
    }(engine, request("held"), &finished));
    while (engine->in_flight_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(EngineFixture, GeneratesAndRefusesBadSampling) {
  auto ok = run_task(engine->generate(request("hi")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "echo:hi");
  auto bad = request("x");
  bad.sampling.max_tokens = 0;
  EXPECT_EQ(run_task(engine->generate(bad)).error().to_string(), "invalid sampling params: max_tokens must be > 0");
  // A refused request must leave no trace in the count, or a later drain would wait for something
  // that never ends.
  EXPECT_EQ(engine->in_flight_count(), 0u);
  EXPECT_EQ(run_task(engine->model_info())->name, "m");
  EXPECT_TRUE(run_task(engine->is_ready()));
  EXPECT_FALSE(InferenceEngineCore::create(EngineConfig{.max_concurrent_requests = 0},
                                           std::make_unique<FakeBackend>(script)));
}

TEST_F(EngineFixture, BatchAbortsOnOneInvalidRequest) {
  std::vector<InferenceRequest> batch{request("a"), request("b"), request("c")};
  // Only the middle request is invalid. It gets its own reason, and its valid neighbours get a
  // general abort error in their own slots, so results still line up with the requests.
  batch[1].sampling.temperature = 0.0f;
  auto out = run_task(engine->batch_generate(batch));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].error().to_string(), "internal: batch aborted: validation failure in another request");
  EXPECT_EQ(out[1].error().to_string(), "invalid sampling params: temperature must be > 0, got 0");
  EXPECT_EQ(out[2].error(), out[0].error());
  EXPECT_TRUE(run_task(engine->batch_generate({})).empty());
  // The peak is still zero, so no request of the batch reached the backend: validation covers the
  // whole batch before any work starts.
  EXPECT_EQ(script->most_running.load(), 0);
}

TEST_F(EngineFixture, BatchKeepsOrderUnderThePermitLimit) {
  engine = make(EngineConfig{.max_concurrent_requests = 2});
  std::vector<InferenceRequest> batch;
  // The alternating lengths give delays of 1, 5, 1, 5 and 1 ms, which makes completion order
  // differ from request order.
  for (std::string p : {"a", "bb", "c", "dd", "e"}) batch.push_back(request(p));
  auto out = run_task(engine->batch_generate(batch));
  ASSERT_EQ(out.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(out[i].value().text, "echo:" + batch[i].prompt);
  EXPECT_LE(script->most_running.load(), 2);
  // The upper bound alone would also hold for an engine that runs one request at a time; equality
  // shows that both permits are really used.
  EXPECT_EQ(script->most_running.load(), 2);
  EXPECT_EQ(engine->in_flight_count(), 0u);
}

TEST_F(EngineFixture, StreamsForwardEveryItemAndStopEarly) {
  // The error sits between two tokens because it must be passed on as an item and must not end the
  // stream. Only an empty optional does that.
  script->stream_items = {StreamToken{0, "a", 1}, unexpected(EngineError::inference_failed("boom")),
                          StreamToken{1, "b", 2, true}};
  auto gathered = run_task([](std::shared_ptr<InferenceEngineCore> e) -> async::Task<std::vector<StreamItem>> {
    auto opening = e->generate_stream(InferenceRequest::make("s"));
    auto stream = (co_await std::move(opening)).value();
    std::vector<StreamItem> items;
    for (;;) {
      auto reading = stream->next();
      auto item = co_await std::move(reading);
      if (!item) break;
      items.push_back(std::move(*item));
    }
    co_return items;
  }(engine));
  ASSERT_EQ(gathered.size(), 3u);
  EXPECT_EQ(gathered[1].error().to_string(), "inference failed: boom");

  // A consumer that takes one item and leaves: the forwarder stops reading and lets go.
  script->stream_items.assign(500, StreamToken{0, "t", 1});
  // The counter still holds the reads of the first stream, so without a reset the second one would
  // start in the middle of the 500 items.
  script->stream_reads = 0;
  script->stream_done = false;
  run_task([](std::shared_ptr<InferenceEngineCore> e) -> async::Task<void> {
    auto opening = e->generate_stream(InferenceRequest::make("s"));
    auto stream = (co_await std::move(opening)).value();
    auto reading = stream->next();
    (void)co_await std::move(reading);
  }(engine));
  const auto deadline = Clock::now() + std::chrono::seconds(120);  // only a hang ends here
  // Both conditions are polled because the forwarding runs on its own after the consumer has left,
  // and the test has no handle to wait on.
  while ((!script->stream_done || engine->in_flight_count() != 0) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(script->stream_done.load());
  EXPECT_EQ(engine->in_flight_count(), 0u);
  // Fewer than 500 reads proves that forwarding stopped because the consumer left, not because the
  // items ran out.
  EXPECT_LT(script->stream_reads.load(), 500);
  // The shared lock is free again: an exclusive operation gets through.
  EXPECT_TRUE(run_task(engine->load_model("/m.gguf", {})));
}

TEST_F(EngineFixture, AdaptersLoadRemoveAndCheckScale) {
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    auto refused = run_task(engine->load_adapter("/a/finance.lora.gguf", bad));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("invalid sampling params: adapter scale must be finite, got "));
  }
  // The scale is checked before the backend is called, so no load was even attempted. A negative
  // scale, as in the next line, is finite and accepted.
  EXPECT_TRUE(script->seen().empty());
  AdapterId id = run_task(engine->load_adapter("/a/finance.lora.gguf", -0.5f)).value();
  EXPECT_TRUE(engine->adapters().contains(id));
  // Only the last extension is removed, so "finance.lora.gguf" becomes "finance.lora".
  EXPECT_EQ(engine->adapters().remove(id).value().info.name, "finance.lora");
  // The line above took the id out of the registry, so it is put back by hand with empty details
  // to give remove_adapter an entry to delete.
  engine->adapters().insert(id, AdapterInfo{}, AdapterMetadata{});
  EXPECT_TRUE(run_task(engine->remove_adapter(id)));
  EXPECT_FALSE(engine->adapters().contains(id));
  EXPECT_TRUE(run_task(engine->remove_adapter(AdapterId::new_random())));  // never registered
  // A leading dot starts a name and not an extension, and a path ending in ".." yields no name at
  // all.
  EXPECT_EQ(adapter_name_from_path("/a/.hidden"), ".hidden");
  EXPECT_EQ(adapter_name_from_path("/a/b/.."), "");
}

TEST_F(EngineFixture, HotSwapReplacesTheAdapter) {
  verided::testing::DiagCapture diag;
  AdapterId old_id = run_task(engine->load_adapter("/a/old.gguf", 1.0f)).value();
  AdapterId new_id = run_task(engine->hot_swap_adapter(old_id, "/a/new.gguf", 0.5f, std::nullopt)).value();
  EXPECT_FALSE(engine->adapters().contains(old_id));
  EXPECT_TRUE(engine->adapters().contains(new_id));
  auto events = diag.events_for(kEngineTarget);
  // Exactly three events, although capturing began before the first load: a plain adapter load
  // reports nothing under this target.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "starting adapter hot-swap");
  EXPECT_EQ(events[1].message, "in-flight requests drained");
  EXPECT_EQ(events[2].message, "adapter hot-swap complete");
  EXPECT_EQ(*events[2].field("new_adapter"), new_id.to_string());

  auto refused = run_task(engine->hot_swap_adapter(new_id, "/a/x.gguf", std::nanf(""), std::nullopt));
  EXPECT_EQ(refused.error().kind, EngineErrorKind::InvalidSamplingParams);
}

TEST_F(EngineFixture, HotSwapDrainTimesOutAndDrainingRefusesRequests) {
  // The held request needs threads of its own, because the test thread is busy with run_task calls
  // while that request waits.
  auto rt = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "swap-test"}).value();
  AdapterId a = run_task(engine->load_adapter("/a/a.gguf", 1.0f)).value();
  std::atomic<bool> finished{false};
  hold_one_in_flight(*rt, finished);

  // A zero timeout gives up at once. The held request names no adapter and still blocks the swap,
  // so draining waits for all requests in flight and not just for those using the old adapter.
  // After the timeout the old adapter stays registered.
  auto timed_out = run_task(engine->hot_swap_adapter(a, "/a/n.gguf", 1.0f, std::chrono::nanoseconds(0)));
  EXPECT_EQ(timed_out.error().to_string(), "internal: hot-swap drain timeout: 1 requests still in-flight");
  EXPECT_TRUE(engine->adapters().contains(a));

  // While a swap drains: single requests naming A are refused, others and batches proceed.
  std::atomic<bool> swapped{false};
  rt->spawn([](std::shared_ptr<InferenceEngineCore> e, AdapterId id, std::atomic<bool>* done) -> async::Task<void> {
    auto swapping = e->hot_swap_adapter(id, "/a/n.gguf", 1.0f, std::chrono::seconds(10));
    (void)co_await std::move(swapping);
    *done = true;
  }(engine, a, &swapped));
  // Gives the swap time to mark the adapter as draining. A request admitted before that would wait
  // on release, which is set only further down.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(run_task(engine->generate(request("x", {a}))).error().to_string(), "backend not ready");
  // A batch that names the draining adapter gets the same refusal, reported in the slot of that
  // request.
  auto batch = run_task(engine->batch_generate({request("x", {a})}));
  EXPECT_EQ(batch[0].error().to_string(), "backend not ready");
  // The swap is still waiting, so the refusals above came from the drain and not from a finished
  // swap.
  EXPECT_FALSE(swapped.load());
  script->release = true;
  const auto deadline = Clock::now() + std::chrono::seconds(120);  // only a hang ends here
  while (!(swapped && finished) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(swapped.load());
  EXPECT_FALSE(engine->adapters().contains(a));
  // The old id is gone from the registry and the request still succeeds, so generate looks at the
  // draining mark and not at registration.
  EXPECT_TRUE(run_task(engine->generate(request("x", {a}))));  // no longer draining
  rt->shutdown();
}

TEST_F(EngineFixture, HotSwapFailingReloadLeavesRegistryAndBackendAgreeing) {
  verided::testing::DiagCapture diag;
  AdapterId a = run_task(engine->load_adapter("/a/a.gguf", 1.0f)).value();
  // The load fails after the old adapter has already been unloaded. The registry must then drop
  // the old id too, since keeping it would claim an adapter the backend no longer has.
  script->load_adapter_error = EngineError::adapter_load_failed("corrupt");
  auto failed = run_task(engine->hot_swap_adapter(a, "/a/n.gguf", 1.0f, std::nullopt));
  EXPECT_EQ(failed.error().to_string(), "adapter load failed: corrupt");
  EXPECT_FALSE(engine->adapters().contains(a));
  EXPECT_EQ(diag.with_message("adapter hot-swap failed after removing old adapter").size(), 1u);
  EXPECT_TRUE(run_task(engine->generate(request("x", {a}))));  // no draining entry left

  script->load_adapter_error.reset();
  AdapterId b = run_task(engine->load_adapter("/a/b.gguf", 1.0f)).value();
  // Here the unload itself fails, before anything was removed, so the old adapter stays
  // registered. Together the two halves fix the order: unload first, then load.
  script->unload_error = EngineError::adapter_not_loaded("gone");
  EXPECT_EQ(run_task(engine->hot_swap_adapter(b, "/a/n.gguf", 1.0f, std::nullopt)).error().to_string(),
            "adapter not loaded: gone");
  EXPECT_TRUE(engine->adapters().contains(b));
}

TEST_F(EngineFixture, PathPolicyGuardsEveryLoad) {
  fs::path dir = fs::temp_directory_path() / ("verided-engine-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "models");
  std::ofstream(dir / "models" / "m.gguf") << "w";
  EngineConfig config;
  config.path_policy = PathPolicy::with_roots({(dir / "models").string()}).value();
  engine = make(std::move(config));
  verided::testing::DiagCapture diag;
  EXPECT_TRUE(run_task(engine->load_model((dir / "models" / "m.gguf").string(), {})));
  // The backend receives the canonical path and not the one the caller passed, so what was checked
  // is also what gets opened.
  EXPECT_EQ(script->seen().back(), "load_model " + fs::canonical(dir / "models" / "m.gguf").string());
  AdapterId id = AdapterId::new_random();
  // The id was never registered, yet the error is about the path: the policy is consulted before
  // the swap logs its start, drains or calls the backend.
  auto refused = run_task(engine->hot_swap_adapter(id, (dir / "elsewhere.gguf").string(), 1.0f, std::nullopt));
  EXPECT_EQ(refused.error().kind, EngineErrorKind::PathNotAllowed);
  EXPECT_TRUE(diag.events_for(kEngineTarget).empty());
  // The only recorded call is the earlier model load, so the refused swap touched nothing.
  EXPECT_EQ(script->seen().size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace verided::align_serving

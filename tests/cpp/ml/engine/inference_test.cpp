/*
 * Tests a server that keeps named models loaded and answers predictions, with a cache and latency
 * statistics. A small model that sums rows and logs its calls shows whether an answer was computed
 * or came from the cache, and how a batch was split. Most tests inject a clock they control, which
 * makes expiry and latencies exact. The rest covers load limits, refusals, events and recorder
 * metrics, and finally four threads predicting on the default clock while their model is replaced.
 */
#include "ml/engine/inference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "observability/metrics.hpp"
#include "support/event_capture.hpp"

namespace verided::ml::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Sums each row and counts its calls and the rows it saw.
class SumModel final : public core::FittedModel {
 public:
  // The server takes ownership of the model, so the log is shared: the test keeps its own pointer
  // and can still read the calls.
  explicit SumModel(std::shared_ptr<std::vector<std::size_t>> calls) : calls_(std::move(calls)) {}
  // Predictions of one loaded model run at once under the server's read lock, so the call
  // log takes its own lock.
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override {
    {
      std::lock_guard lock(mu_);
      calls_->push_back(x.rows);
    }
    std::vector<double> out;
    for (std::size_t i = 0; i < x.rows; ++i) {
      double s = 0;
      for (std::size_t j = 0; j < x.cols; ++j) s += x(i, j);
      out.push_back(s);
    }
    return out;
  }

 private:
  std::shared_ptr<std::vector<std::size_t>> calls_;
  // Mutable because predict is const. The lock belongs to one model, so two models writing to the
  // same log at once would not exclude each other.
  mutable std::mutex mu_;
};

class InferenceTest : public ::testing::Test {
 protected:
  // Every model made here shares one log, so the count carries on across reloads.
  std::unique_ptr<core::FittedModel> model() { return std::make_unique<SumModel>(calls_); }
  InferenceServer::SteadyClock clock() {
    // Reads now_ afresh on each call: time stands still until a test moves it, and a server
    // already running sees the change.
    return [this] { return now_; };
  }
  std::shared_ptr<std::vector<std::size_t>> calls_ = std::make_shared<std::vector<std::size_t>>();
  Clock::time_point now_{std::chrono::hours(1)};
  // The views point into this buffer. Read as 2 × 3 its rows sum to 6 and 15, read as 3 × 2 to 3,
  // 7 and 11.
  std::vector<double> six_{1, 2, 3, 4, 5, 6};
};

TEST_F(InferenceTest, CacheServesIdenticalInputsUntilExpiry) {
  // The settings are the batch size, the cache lifetime in seconds and the largest number of
  // loaded models.
  InferenceServer server({32, 10, 10}, clock());
  ASSERT_TRUE(server.load_model("m", 3, model()));
  const auto x = core::MatrixView::row_major(six_.data(), 2, 3);
  EXPECT_EQ(*server.predict("m", x), (std::vector<double>{6, 15}));
  EXPECT_EQ(*server.predict("m", x), (std::vector<double>{6, 15}));
  // The second answer came from the cache: two requests but one call, hence a hit rate of 0.5.
  EXPECT_EQ(calls_->size(), 1u);
  auto stats = server.get_metrics();
  EXPECT_EQ(stats.request_count, 2u);
  EXPECT_EQ(stats.cache_hits, 1u);
  EXPECT_EQ(stats.cache_misses, 1u);
  EXPECT_DOUBLE_EQ(stats.cache_hit_rate, 0.5);
  // The same values in another shape are another input.
  EXPECT_NE(input_hash(core::MatrixView::row_major(six_.data(), 3, 2)), input_hash(x));
  EXPECT_EQ(*server.predict("m", core::MatrixView::row_major(six_.data(), 3, 2)), (std::vector<double>{3, 7, 11}));
  EXPECT_EQ(server.cache_size(), 2u);
  // Expired: still counted until looked up, then recomputed.
  now_ += std::chrono::seconds(10);
  EXPECT_EQ(server.cache_size(), 2u);
  ASSERT_TRUE(server.predict("m", x));
  // An entry exactly as old as the lifetime, 10 seconds, has expired. The three calls are one for
  // each shape and this recomputation.
  EXPECT_EQ(calls_->size(), 3u);
  // Reloading drops the name's cached predictions.
  ASSERT_TRUE(server.load_model("m", std::nullopt, model()));
  EXPECT_EQ(server.cache_size(), 0u);
}

TEST_F(InferenceTest, WithoutACacheEveryRequestIsAMiss) {
  // A lifetime of 0 turns the cache off: nothing is stored, yet each request still counts as a
  // miss.
  InferenceServer server({32, 0, 10}, clock());
  ASSERT_TRUE(server.load_model("m", std::nullopt, model()));
  const auto x = core::MatrixView::row_major(six_.data(), 2, 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.predict("m", x));
  EXPECT_EQ(calls_->size(), 3u);
  EXPECT_EQ(server.cache_size(), 0u);
  EXPECT_EQ(server.get_metrics().cache_misses, 3u);
}

TEST_F(InferenceTest, CacheIsBoundedPerShardAndDropsExpiredOnInsert) {
  InferenceServer server({32, 10, 10}, clock());
  ASSERT_TRUE(server.load_model("m", std::nullopt, model()));
  std::vector<double> v(1);
  for (int i = 0; i < 5000; ++i) {
    v[0] = i;
    ASSERT_TRUE(server.predict("m", core::MatrixView::row_major(v.data(), 1, 1)));
  }
  // Only an upper bound, for 16 shards, because the hash decides how the inputs spread over them.
  EXPECT_LE(server.cache_size(), 16 * InferenceServer::kCacheEntriesPerShard);
  now_ += std::chrono::seconds(11);
  // Enough new inputs to reach every shard: each insert first drops its shard's expired entries.
  for (int i = 0; i < 200; ++i) {
    // Runs from -1 to -200. None of these was used above, so each is a miss and an insert.
    v[0] = -1 - i;
    ASSERT_TRUE(server.predict("m", core::MatrixView::row_major(v.data(), 1, 1)));
  }
  EXPECT_EQ(server.cache_size(), 200u);
}

TEST_F(InferenceTest, LoadUnloadAndPredictRefusals) {
  InferenceServer server({32, 300, 2}, clock());
  EXPECT_EQ(server.load_model("", std::nullopt, model()).error().message(),
            "invalid input: model name must not be empty");
  ASSERT_TRUE(server.load_model("a", std::nullopt, model()));
  ASSERT_TRUE(server.load_model("b", std::nullopt, model()));
  EXPECT_EQ(server.load_model("c", std::nullopt, model()).error().message(),
            "invalid input: cannot load model 'c': server already has 2 models loaded (max 2)");
  // A full server still accepts a name it already holds, because the new model replaces the old
  // one and needs no extra place.
  EXPECT_TRUE(server.load_model("b", 2, model()));
  EXPECT_EQ(server.model_count(), 2u);
  EXPECT_EQ(server.unload_model("x").error().message(), "invalid input: model 'x' is not loaded");
  const auto x = core::MatrixView::row_major(six_.data(), 2, 3);
  EXPECT_EQ(server.predict("x", x).error().message(),
            "invalid input: model 'x' is not loaded — call load_model() first");
  // A refused prediction is not counted as a request.
  EXPECT_EQ(server.get_metrics().request_count, 0u);
  ASSERT_TRUE(server.unload_model("a"));
  EXPECT_EQ(server.list_models().size(), 1u);
  // With a limit of 0 even the first model is refused.
  InferenceServer none({32, 300, 0}, clock());
  EXPECT_FALSE(none.load_model("a", std::nullopt, model()));
}

// The refusals are known before a model exists, so a caller can skip an expensive fit.
TEST_F(InferenceTest, LoadabilityIsCheckedWithoutAModel) {
  InferenceServer server({32, 300, 1}, clock());
  EXPECT_EQ(server.check_loadable("").error().message(), "invalid input: model name must not be empty");
  EXPECT_TRUE(server.check_loadable("a"));
  ASSERT_TRUE(server.load_model("a", std::nullopt, model()));
  // Now the server is full, but "a" would only replace itself, while "b" would need a second
  // place.
  EXPECT_TRUE(server.check_loadable("a"));
  EXPECT_EQ(server.check_loadable("b").error().message(),
            "invalid input: cannot load model 'b': server already has 1 models loaded (max 1)");
  EXPECT_EQ(server.model_count(), 1u);
}

TEST_F(InferenceTest, BatchesAreRequestsOfTheirOwn) {
  std::vector<double> rows(70);
  for (int i = 0; i < 70; ++i) rows[i] = i;
  const auto x = core::MatrixView::row_major(rows.data(), 70, 1);
  // Batches of 32 split 70 rows into 32, 32 and 6. A size of 0 means no splitting, and at 70
  // everything fits into one batch.
  for (const std::size_t batch : {std::size_t{32}, std::size_t{0}, std::size_t{70}}) {
    // The log is shared by the models of all three rounds, so each round starts it afresh.
    calls_->clear();
    InferenceServer server({batch, 0, 10}, clock());
    ASSERT_TRUE(server.load_model("m", std::nullopt, model()));
    // With a single column each row's sum is its own value, so the joined result must equal the
    // input in its original order.
    EXPECT_EQ(*server.predict_batch("m", x), rows);
    EXPECT_EQ(*calls_, batch == 32 ? (std::vector<std::size_t>{32, 32, 6}) : (std::vector<std::size_t>{70}));
  }
}

TEST_F(InferenceTest, PercentilesRingTrimAndPoisonedRing) {
  // Each reading of this clock is 1 ms later than the one before: every request takes 1 ms.
  InferenceServer server({32, 0, 10}, [this] { return now_ += std::chrono::milliseconds(1); });
  const auto empty = server.get_metrics();
  // Without requests there is no rate to give. NaN is unequal even to itself, so it needs isnan.
  EXPECT_TRUE(std::isnan(empty.cache_hit_rate));
  EXPECT_EQ(empty.p99_latency.count(), 0);
  server.with_ring_for_test([](auto& ring) {
    // Filled from the largest down, so the percentiles are right only if the values are ordered
    // first. Of 1 to 100 ms, the 50th, 95th and 99th smallest are 50, 95 and 99.
    for (int ms = 100; ms >= 1; --ms) ring.push_back(std::chrono::milliseconds(ms));
  });
  const auto stats = server.get_metrics();
  EXPECT_EQ(stats.p50_latency, std::chrono::milliseconds(50));
  EXPECT_EQ(stats.p95_latency, std::chrono::milliseconds(95));
  EXPECT_EQ(stats.p99_latency, std::chrono::milliseconds(99));
  // Filled directly, because reaching the limit through predict would take kRingLimit requests.
  server.with_ring_for_test([](auto& ring) { ring.assign(InferenceServer::kRingLimit, std::chrono::milliseconds(1)); });
  ASSERT_TRUE(server.load_model("m", std::nullopt, model()));
  ASSERT_TRUE(server.predict("m", core::MatrixView::row_major(six_.data(), 1, 1)));
  std::size_t size = 0;
  server.with_ring_for_test([&](auto& ring) { size = ring.size(); });
  EXPECT_EQ(size, 5001u);
  EXPECT_THROW(server.with_ring_for_test([](auto&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  // The exception above poisoned the ring's lock. Predictions go on and are still counted, but the
  // latencies can no longer be read and are reported as 0.
  ASSERT_TRUE(server.predict("m", core::MatrixView::row_major(six_.data(), 1, 1)));
  EXPECT_EQ(server.get_metrics().request_count, 2u);
  EXPECT_EQ(server.get_metrics().p50_latency.count(), 0);
}

TEST_F(InferenceTest, EventsAndRecorderMetrics) {
  // The recorder is global to the process and has to be in place before the predictions it should
  // count.
  observability::install_global(observability::MetricsRecorder::create({}));
  // Set up before the server, whose construction already emits the first expected event.
  testing::DiagCapture capture;
  InferenceServer server({32, 300, 10}, clock());
  // No other test here uses this name, so the metrics labelled with it count this test's requests
  // alone.
  ASSERT_TRUE(server.load_model("rec-model", 4, model()));
  const auto x = core::MatrixView::row_major(six_.data(), 2, 3);
  ASSERT_TRUE(server.predict("rec-model", x));
  ASSERT_TRUE(server.predict("rec-model", x));
  ASSERT_TRUE(server.unload_model("rec-model"));
  std::vector<std::string> messages;
  for (const auto& e : capture.events_for("verided_ml::engine::inference")) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"inference_server.created", "inference_server.model_loaded",
                                                "inference_server.predict", "inference_server.predict",
                                                "inference_server.model_unloaded"}));
  const auto predicts = capture.with_message("inference_server.predict");
  EXPECT_EQ(*predicts[0].field("cache"), "miss");
  EXPECT_EQ(*predicts[0].field("n_samples"), "2");
  EXPECT_EQ(*predicts[1].field("cache"), "hit");
  // Only a miss reports the number of samples; on a hit the field is absent.
  EXPECT_EQ(predicts[1].field("n_samples"), nullptr);
  const std::string text = observability::global_recorder()->render();
  // The first prediction was a miss and the second a hit, so each series stands at 1.
  EXPECT_NE(text.find(R"(verided_inference_requests_total{cache="hit",model="rec-model"} 1)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(verided_inference_requests_total{cache="miss",model="rec-model"} 1)"), std::string::npos);
  EXPECT_NE(text.find("verided_inference_duration_seconds_count{cache=\"hit\",model=\"rec-model\"} 1"), std::string::npos);
  EXPECT_NE(text.find("Total inference prediction requests served, by model and cache hit/miss."), std::string::npos);
}

TEST_F(InferenceTest, ConcurrentPredictionsAndReloads) {
  InferenceServer server({4, 300, 10});
  // Gets a log of its own instead of calls_, because models alive at the same time lock
  // separately.
  ASSERT_TRUE(server.load_model("m", std::nullopt, std::make_unique<SumModel>(std::make_shared<std::vector<std::size_t>>())));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads are running.
    threads.emplace_back([&, t] {
      std::vector<double> v{static_cast<double>(t), 1.0};
      for (int i = 0; i < 200; ++i) {
        auto r = server.predict("m", core::MatrixView::row_major(v.data(), 1, 2));
        // The row is t and 1, so its sum is t + 1. Inputs differ between threads, and an answer
        // meant for another one would show as a failure.
        if (!r || (*r)[0] != t + 1.0) ++failures;
      }
    });
  }
  // Each reload gets a fresh call log; the four threads share the loaded model's.
  for (int i = 0; i < 20; ++i) {
    // A reload also drops the cached predictions, so the threads keep going back to the model
    // instead of living off the cache. No request may find the name missing in between.
    ASSERT_TRUE(server.load_model("m", i, std::make_unique<SumModel>(std::make_shared<std::vector<std::size_t>>())));
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads with 200 requests each make 800; reloading does not reset the count.
  EXPECT_EQ(server.get_metrics().request_count, 800u);
}

}  // namespace
}  // namespace verided::ml::engine

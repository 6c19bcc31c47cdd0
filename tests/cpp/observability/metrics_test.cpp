/*
 * Exercises the metrics recorder from recording calls through to its Prometheus text, which is
 * where most tests look for results. A small set of helpers builds recorders and expected lines,
 * so the comparisons cover exact spelling, order and escaping. Threaded tests join their workers
 * before rendering, then compare totals that come out right only if no update was lost. The last
 * test uses the process-wide recorder slot, which starts empty and keeps the first recorder
 * installed.
 */
#include "observability/metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

namespace obs = verided::observability;

namespace {

// Changes only the cardinality limit, so every other setting keeps its default. Each call returns
// a separate recorder, which keeps series and admitted label values from leaking between tests.
std::shared_ptr<obs::MetricsRecorder> make_recorder(uint64_t limit = 512) {
  obs::MetricsConfig config;
  config.cardinality_limit = limit;
  return obs::MetricsRecorder::create(std::move(config));
}

// Builds the bucket lines of one histogram series. Non-empty labels must end with a comma, because
// le is appended straight after them. The counts must already be cumulative and number
// kBucketCount + 1, the last one being for +Inf.
std::string bucket_lines(std::string_view name, std::string_view labels,
                         std::span<const double, obs::kBucketCount> bounds,
                         const std::vector<int>& cumulative) {
  static const char* const kLatency[] = {"0.001", "0.0025", "0.005", "0.01", "0.025",
                                         "0.05",  "0.1",    "0.25",  "0.5",  "1",
                                         "2.5",   "5",      "10"};
  static const char* const kDuration[] = {"0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1",
                                          "2.5",  "5",     "10",   "30",  "60",   "120"};
  // The first bound tells the two sets apart: 0.001 opens the latency set and 0.01 the duration
  // set. The labels are spelled out by hand so that the expected text does not depend on the
  // number formatting under test.
  const char* const* les = bounds[0] == 0.001 ? kLatency : kDuration;
  std::string out;
  for (size_t i = 0; i <= obs::kBucketCount; ++i) {
    out += std::string(name) + "_bucket{" + std::string(labels) + "le=\"" +
           (i < obs::kBucketCount ? les[i] : "+Inf") + "\"} " + std::to_string(cumulative[i]) +
           "\n";
  }
  return out;
}

std::string fmt_value(int thread, int i) {
  return "v" + std::to_string(thread) + "_" + std::to_string(i);
}

std::string fmt_line(std::string_view series, uint64_t value) {
  return std::string(series) + " " + std::to_string(value) + "\n";
}

}  // namespace

// Compares the whole output, which pins the layout: counters, then gauges, then histograms, with
// families sorted by name inside each kind and series sorted by labels. That is why the /a series
// precedes /b although /b was recorded first.
TEST(MetricsRecorder, RendersFamiliesInPrometheusText) {
  obs::MetricsConfig config;
  config.descriptions = {{"verided_requests_total", "Requests served.\nBy route \\ method."},
                         {"verided_run_seconds", "Run time."}};
  // The same name is listed twice on purpose. The expected output uses the duration bounds, so the
  // later entry wins.
  config.bucket_overrides = {{"verided_run_seconds", obs::BucketSet::Latency},
                             {"verided_run_seconds", obs::BucketSet::Duration}};
  auto rec = obs::MetricsRecorder::create(std::move(config));

  rec->increment_counter("verided_requests_total", {{"route", "/b"}, {"method", "GET"}}, 1);
  // The label value holds a quote, a newline and a backslash, each of which must come out escaped.
  // A raw newline would split the sample line in two.
  rec->increment_counter("verided_requests_total", {{"route", "/a\"x\n\\"}, {"method", "POST"}}, 2);
  rec->increment_counter("verided_requests_total", {{"route", "/b"}, {"method", "GET"}}, 4);
  rec->increment_counter("verided_a_total", {}, 7);
  // The dot in the name and the hyphen in the label key both become underscores in the output. The
  // second call replaces the gauge value, so 3.25 is expected and not the sum 5.25.
  rec->set_gauge("verided_queue.depth", {{"queue-name", "q1"}}, 2);
  rec->set_gauge("verided_queue.depth", {{"queue-name", "q1"}}, 3.25);
  // With duration bounds, 0.02 is first counted at 0.025, the second bucket. The 200 is above the
  // last bound of 120, so it shows up only in +Inf, giving 0, then twelve ones, then 2.
  rec->record_histogram("verided_run_seconds", {{"kind", "x"}}, 0.02);
  rec->record_histogram("verided_run_seconds", {{"kind", "x"}}, 200);
  rec->record_histogram("verided_call_seconds", {}, 0.001);  // on a bound: counts as <= it
  rec->record_histogram("verided_call_seconds", {}, 0.003);

  std::string expected =
      "# TYPE verided_a_total counter\n"
      "verided_a_total 7\n"
      "# HELP verided_requests_total Requests served.\\nBy route \\\\ method.\n"
      "# TYPE verided_requests_total counter\n"
      "verided_requests_total{route=\"/a\\\"x\\n\\\\\",method=\"POST\"} 2\n"
      "verided_requests_total{route=\"/b\",method=\"GET\"} 5\n"
      "# TYPE verided_queue_depth gauge\n"
      "verided_queue_depth{queue_name=\"q1\"} 3.25\n"
      "# TYPE verided_call_seconds histogram\n" +
      bucket_lines("verided_call_seconds", "", obs::bucket_bounds(obs::BucketSet::Latency),
                   {1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}) +
      "verided_call_seconds_sum 0.004\n"
      "verided_call_seconds_count 2\n"
      "# HELP verided_run_seconds Run time.\n"
      "# TYPE verided_run_seconds histogram\n" +
      bucket_lines("verided_run_seconds", "kind=\"x\",",
                   obs::bucket_bounds(obs::BucketSet::Duration),
                   {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}) +
      "verided_run_seconds_sum{kind=\"x\"} 200.02\n"
      "verided_run_seconds_count{kind=\"x\"} 2\n";
  EXPECT_EQ(rec->render(), expected);
}

TEST(MetricsRecorder, BucketOverridesMatchExactNames) {
  obs::MetricsConfig config;
  config.default_buckets = obs::BucketSet::Latency;
  config.bucket_overrides = {{"verided_workflow_duration_seconds", obs::BucketSet::Duration}};
  auto rec = obs::MetricsRecorder::create(std::move(config));
  // The value 1 is at most 120 and greater than 0.001, which explains the counts 1 and 0 below.
  // The bounds present in the text reveal which set was used: 120 exists only in the duration set
  // and 0.001 only in the latency set.
  rec->record_histogram("verided_workflow_duration_seconds", {}, 1);
  // Extends the overridden name by a suffix. It must fall back to the default buckets, which would
  // fail if overrides matched by prefix.
  rec->record_histogram("verided_workflow_duration_seconds_x", {}, 1);
  std::string text = rec->render();

  EXPECT_NE(text.find("verided_workflow_duration_seconds_bucket{le=\"120\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(text.find("verided_workflow_duration_seconds_bucket{le=\"0.001\"}"),
            std::string::npos);
  EXPECT_NE(text.find("verided_workflow_duration_seconds_x_bucket{le=\"0.001\"} 0\n"),
            std::string::npos);
  EXPECT_EQ(text.find("verided_workflow_duration_seconds_x_bucket{le=\"120\"}"),
            std::string::npos);
}

// Labels are compared in the order given, so swapping them starts a second series instead of
// adding up to 11. A counter and a gauge may also share a name without touching each other's
// values.
TEST(MetricsRecorder, LabelOrderAndKindSeparateSeries) {
  auto rec = make_recorder();
  rec->increment_counter("verided_x_total", {{"a", "1"}, {"b", "2"}}, 1);
  rec->increment_counter("verided_x_total", {{"b", "2"}, {"a", "1"}}, 10);
  rec->set_gauge("verided_x_total", {{"a", "1"}, {"b", "2"}}, 5);
  std::string text = rec->render();
  EXPECT_NE(text.find("verided_x_total{a=\"1\",b=\"2\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("verided_x_total{b=\"2\",a=\"1\"} 10\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE verided_x_total gauge\nverided_x_total{a=\"1\",b=\"2\"} 5\n"),
            std::string::npos);
}

TEST(MetricsRecorder, CardinalityGuardKeepsTheFirstValues) {
  auto rec = make_recorder(2);
  EXPECT_EQ(rec->check_cardinality("a"), "a");
  EXPECT_EQ(rec->check_cardinality("b"), "b");
  // Two values have filled the limit, so a third gets the shared placeholder. Asking again does
  // not admit it, while values already admitted keep passing.
  EXPECT_EQ(rec->check_cardinality("c"), obs::kOverCardinality);
  EXPECT_EQ(rec->check_cardinality("a"), "a");
  EXPECT_EQ(rec->check_cardinality("c"), obs::kOverCardinality);
  // The interned copy is handed out every time, never the caller's buffer.
  std::string caller = "b";
  // Compares addresses, not text. Callers hold a string_view, which would dangle if it pointed
  // into a temporary string of the caller.
  EXPECT_EQ(rec->check_cardinality(caller).data(), rec->check_cardinality("b").data());
  EXPECT_NE(rec->check_cardinality(caller).data(), caller.data());

  // Another recorder counts its own values.
  auto other = make_recorder(0);
  // A limit of 0 refuses even the first value.
  EXPECT_EQ(other->check_cardinality("a"), obs::kOverCardinality);
}

TEST(MetricsRecorder, CardinalityGuardUnderContentionAdmitsExactlyTheLimit) {
  constexpr int kThreads = 8;
  auto rec = make_recorder(100);
  // Sized before the threads start, so the outer vector never reallocates under them. Each thread
  // appends only to its own element and therefore needs no lock.
  std::vector<std::vector<std::string>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // The thread number is part of the value, so the 8 × 500 = 4000 values are all distinct.
        // An admitted value is thus kept once, and the sizes add up to the number of admissions.
        std::string value = fmt_value(t, i);
        std::string_view got = rec->check_cardinality(value);
        if (got != obs::kOverCardinality) {
          ASSERT_EQ(got, value);
          kept[t].push_back(value);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  size_t total = 0;
  for (const auto& k : kept) total += k.size();
  EXPECT_EQ(total, 100u);
  // Admission must last: every value accepted during the race still maps to itself now that the
  // limit is reached.
  for (const auto& k : kept)
    for (const auto& v : k) EXPECT_EQ(rec->check_cardinality(v), v);
}

TEST(MetricsRecorder, ConcurrentRecordingLosesNothing) {
  constexpr int kThreads = 8;
  constexpr int kCounts = 200'000;
  constexpr int kSamples = 50'000;
  auto rec = make_recorder();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCounts; ++i)
        rec->increment_counter("verided_hits_total", {{"node_type", "NoOpNode"}}, 1);
      for (int i = 0; i < kSamples; ++i)
        rec->record_histogram("verided_node_seconds", {{"node_type", "NoOpNode"}},
                              i % 2 ? 0.5 : 20.0);
    });
  }
  for (auto& th : threads) th.join();

  std::string text = rec->render();
  // 8 × 50,000 is 400,000 samples. Odd rounds record 0.5 and even rounds 20, so half of them fall
  // in the 0.5 bucket, whose bound is inclusive.
  const uint64_t samples = uint64_t{kThreads} * kSamples;
  EXPECT_NE(text.find(fmt_line("verided_hits_total{node_type=\"NoOpNode\"}",
                               uint64_t{kThreads} * kCounts)),
            std::string::npos);
  EXPECT_NE(text.find(fmt_line("verided_node_seconds_bucket{node_type=\"NoOpNode\",le=\"0.5\"}",
                               samples / 2)),
            std::string::npos);
  EXPECT_NE(text.find(fmt_line("verided_node_seconds_bucket{node_type=\"NoOpNode\",le=\"+Inf\"}",
                               samples)),
            std::string::npos);
  EXPECT_NE(text.find(fmt_line("verided_node_seconds_count{node_type=\"NoOpNode\"}", samples)),
            std::string::npos);
  // The sum is 200,000 × (0.5 + 20) = 4,100,000, written as × 41 / 2 to stay in integers. Both
  // values and their partial sums are exact in a double, so the order in which threads add them
  // cannot change the result.
  EXPECT_NE(text.find(fmt_line("verided_node_seconds_sum{node_type=\"NoOpNode\"}",
                               samples / 2 * 41 / 2)),
            std::string::npos);
}

TEST(MetricsRecorder, ConcurrentSeriesCreationKeepsEverySeries) {
  // Every thread creates the same 2,000 series in a different order, so inserts race
  // with each other and with the table growing under lock-free readers.
  constexpr int kThreads = 8;
  constexpr int kSeries = 2000;
  auto rec = make_recorder();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kSeries; ++n) {
        // 7 shares no factor with 2000, so each thread visits every index exactly once. The offset
        // shifts the start: thread 0 goes 0, 7, 14 and thread 1 goes 251, 258, 265. Every series
        // therefore ends at 8, one increment per thread.
        int i = (n * 7 + t * 251) % kSeries;
        std::string id = std::to_string(i);
        rec->increment_counter("verided_series_total", {{"id", id}}, 1);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string text = rec->render();
  for (int i = 0; i < kSeries; ++i) {
    ASSERT_NE(text.find("verided_series_total{id=\"" + std::to_string(i) + "\"} 8\n"),
              std::string::npos)
        << i;
  }
  // One line per series plus a single TYPE line. A duplicated series would pass the searches above
  // but fail this count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kSeries + 1);
}

TEST(MetricsRecorder, GlobalSlotIsSetOnce) {
  // One test: the slot is process-wide and the order of these steps matters.
  ASSERT_EQ(obs::global_recorder(), nullptr);
  obs::increment_counter_global("verided_early_total", {}, 1);  // no recorder: nothing

  auto first = make_recorder();
  auto second = make_recorder();
  obs::install_global(first);
  obs::install_global(second);
  // Installing a second recorder is ignored, so later global calls land in the first.
  EXPECT_EQ(obs::global_recorder(), first.get());

  obs::increment_counter_global("verided_late_total", {{"k", "v"}}, 3);
  // Matching the whole text also proves that the early increment was dropped and not replayed on
  // installation.
  EXPECT_EQ(first->render(), "# TYPE verided_late_total counter\nverided_late_total{k=\"v\"} 3\n");
  EXPECT_EQ(second->render(), "");
  first.reset();  // the slot keeps its own reference
  EXPECT_NE(obs::global_recorder()->render().find("verided_late_total"), std::string::npos);
}

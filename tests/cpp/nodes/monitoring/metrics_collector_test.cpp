// MetricsCollectorNode: aggregation by kind, the exposition text (order, number forms) and
// the snapshot, a long list read in slices aggregating as one walk in order, malformed
// samples, names told apart by every byte, and the data-list error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "core/text_forms.hpp"
#include "monitoring_test_support.hpp"

namespace verided::nodes::monitoring {
namespace {

using core::Value;
using core::ValueMap;
using testing::int_at;
using testing::keys_of;
using testing::list;
using testing::object;
using testing::outputs_of;
using testing::expect_list_refusals;
using testing::run_monitor;
using nodes::testing::error_of;

using testing::kInf;
using testing::kNaN;

// Runs MetricsCollectorNode on lists of samples and checks the three outputs of each successful
// run: the count, the exposition text and the snapshot. Small helpers build a sample, wrap samples
// as the `metrics` input, run the node and pick one part of the result. The small cases compare
// against literals; the two long-list tests build their expectation beside the input, in plain
// maps, and compare exactly. Refusals go through `run_monitor` instead, since the helpers that
// read outputs expect a run that succeeded.
Value metric_sample(std::string name, std::string kind, Value value) {
  return object({{"name", Value(std::move(name))}, {"type", Value(std::move(kind))}, {"value", std::move(value)}});
}

// A refused run is reported as a test failure inside `outputs_of`, which then hands back an empty
// map, so this suits only input the node must accept.
ValueMap collect_metrics(std::vector<Value> samples) {
  return outputs_of("MetricsCollectorNode", {{"metrics", list(std::move(samples))}});
}

// Needs `prometheus_text` to be present and a string: the lookup is dereferenced without a check.
std::string text_of(const ValueMap& out) { return out.find("prometheus_text")->as_string().str(); }

// The reference points into `out`, so callers keep the result in a named local for as long as they
// use the section. Both lookups are dereferenced at once, which relies on the snapshot holding all
// three sections even when no sample was given.
const ValueMap& section(const ValueMap& out, std::string_view kind) {
  return out.find("metrics_snapshot")->as_object().find(kind)->as_object();
}

TEST(MetricsCollector, AggregatesEachKindAndWritesTheExpositionText) {
  struct Case {
    const char* what;
    std::vector<Value> samples;
    // The whole text, compared byte for byte: counters, then gauges, then histograms, names sorted
    // within a block, lines joined by a newline with none at the end, and nothing at all for an
    // empty list.
    std::string text;
    // Counts the samples taken, not the metrics they fold into: three readings of the gauge `temp`
    // leave one line of text but count 3.
    std::int64_t recorded;
  };
  // The order of samples within a row matters, since a gauge keeps its last value and a sum
  // depends on its order. Adding 0.1 and 0.2 gives the double whose shortest exact form is
  // 0.30000000000000004, so a rounded form would fail. In the last row only two of five elements
  // are objects: the empty one becomes a gauge `unknown` of 1, the other a gauge `l` of 1, and the
  // count is 2.
  const Case cases[] = {
      {"empty", {}, "", 0},
      {"counter sums, integral without fraction",
       {metric_sample("requests", "counter", Value(2)), metric_sample("requests", "counter", Value(3))},
       "# TYPE requests counter\nrequests 5",
       2},
      {"gauge keeps the last value",
       {metric_sample("temp", "gauge", Value(1.5)), metric_sample("temp", "gauge", Value(7)),
        metric_sample("temp", "gauge", Value(0.25))},
       "# TYPE temp gauge\ntemp 0.25",
       3},
      {"histogram sum and count",
       {metric_sample("lat", "histogram", Value(0.5)), metric_sample("lat", "histogram", Value(1.5))},
       "# TYPE lat histogram\nlat_sum 2\nlat_count 2",
       2},
      {"kinds read as setting words; no kind is a gauge",
       {metric_sample("a", "Counter", Value(4)), metric_sample("b", " HISTOGRAM", Value(5)),
        object({{"name", Value("c")}, {"value", Value(6)}})},
       "# TYPE a counter\na 4\n# TYPE c gauge\nc 6\n# TYPE b histogram\nb_sum 5\nb_count 1",
       3},
      {"names past sixteen bytes, and a sample with labels",
       {object({{"labels", Value(ValueMap{{"a", Value(0)}, {"b", Value(0)}})},
                {"name", Value("requests_total_of_api")}, {"type", Value("counter")}, {"value", Value(1)}}),
        metric_sample("requests_total_of_api", "counter", Value(2)), metric_sample("requests_total_of_apx", "counter", Value(4)),
        metric_sample("sixteen_bytes_ab", "counter", Value(8)), metric_sample("sixteen_bytes_a", "counter", Value(16))},
       "# TYPE requests_total_of_api counter\nrequests_total_of_api 3\n# TYPE requests_total_of_apx counter\n"
       "requests_total_of_apx 4\n# TYPE sixteen_bytes_a counter\nsixteen_bytes_a 16\n# TYPE sixteen_bytes_ab counter\n"
       "sixteen_bytes_ab 8",
       5},
      {"kinds in blocks, names sorted",
       {metric_sample("h", "histogram", Value(1)), metric_sample("g", "gauge", Value(1)),
        metric_sample("b", "counter", Value(1)), metric_sample("a", "counter", Value(1))},
       "# TYPE a counter\na 1\n# TYPE b counter\nb 1\n# TYPE g gauge\ng 1\n# TYPE h histogram\nh_sum 1\nh_count 1",
       4},
      {"one name in two kinds",
       {metric_sample("x", "gauge", Value(9)), metric_sample("x", "counter", Value(1))},
       "# TYPE x counter\nx 1\n# TYPE x gauge\nx 9",
       2},
      {"shortest round-trip digits, no exponent",
       {metric_sample("s", "counter", Value(0.1)), metric_sample("s", "counter", Value(0.2)),
        metric_sample("big", "gauge", Value(1e21)), metric_sample("tiny", "gauge", Value(1e-7)),
        metric_sample("neg", "gauge", Value(-0.0))},
       "# TYPE s counter\ns 0.30000000000000004\n# TYPE big gauge\nbig 1000000000000000000000\n# TYPE neg gauge\nneg "
       "-0\n# TYPE tiny gauge\ntiny 0.0000001",
       5},
      {"special values",
       {metric_sample("n", "gauge", Value(kNaN)), metric_sample("p", "gauge", Value(kInf)),
        metric_sample("m", "gauge", Value(-kInf)), metric_sample("h", "histogram", Value(kNaN))},
       "# TYPE m gauge\nm -inf\n# TYPE n gauge\nn NaN\n# TYPE p gauge\np inf\n# TYPE h histogram\nh_sum NaN\nh_count 1",
       4},
      {"absent members take their defaults, non-objects skipped",
       {Value(ValueMap{}), Value(3), Value("x"), Value(),
        object({{"name", Value("l")}, {"labels", object({{"k", Value("v")}})}})},
       "# TYPE l gauge\nl 1\n# TYPE unknown gauge\nunknown 1",
       2},
  };
  for (const Case& c : cases) {
    const ValueMap out = collect_metrics(c.samples);
    EXPECT_EQ(text_of(out), c.text) << c.what;
    EXPECT_EQ(int_at(out, "recorded"), c.recorded) << c.what;
    // Keys are compared as a full list, so an additional output would fail here as surely as a
    // lost one, for the empty list too.
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"metrics_snapshot", "prometheus_text", "recorded"})) << c.what;
  }
}

TEST(MetricsCollector, SnapshotHoldsFloatAggregatesAndHistogramValuesInOrder) {
  const ValueMap out =
      collect_metrics({metric_sample("c", "counter", Value(7)), metric_sample("g", "gauge", Value(2)),
                       metric_sample("h", "histogram", Value(1.5)), metric_sample("h", "histogram", Value(0.5))});
  // The Integer 7 goes in and the float 7.0 is expected back: aggregates are floats whatever kind
  // of number the sample held.
  EXPECT_EQ(section(out, "counters"), (ValueMap{{"c", Value(7.0)}}));
  EXPECT_EQ(section(out, "gauges"), (ValueMap{{"g", Value(2.0)}}));
  // A histogram keeps its raw values in arrival order: 1.5 stays ahead of 0.5, where sorting would
  // swap them. The text form shows only their sum and count.
  EXPECT_EQ(section(out, "histograms"), (ValueMap{{"h", list({Value(1.5), Value(0.5)})}}));

  // With no samples the three sections must still exist, each an empty object, so a reader of the
  // snapshot need not test for them.
  const ValueMap empty = collect_metrics({});
  for (const char* kind : {"counters", "gauges", "histograms"}) EXPECT_TRUE(section(empty, kind).empty()) << kind;
}

TEST(MetricsCollector, ALongListAggregatesAsOneWalkInListOrder) {
  // Values whose sums depend on the order they are added in, kinds and names mixed, and
  // samples with members missing or of other kinds; long enough to be read in slices.
  std::mt19937 rng(11);
  // Near 1e16 neighbouring doubles lie 2 apart, so 1e16 + 1 rounds back to 1e16. Adding 1e16, 1,
  // -1e16 in that order gives 0, while 1e16, -1e16, 1 gives 1. Slices summed apart and then joined
  // would therefore show up as a different total. The -0.0 is there for the sign check further
  // down.
  const double values[] = {1e16, 1.0, -1e16, 0.1, 3.5, -0.0, 1e-3};
  std::vector<Value> samples;
  for (int i = 0; i < 200'000; ++i) {
    const std::string name = "m" + std::to_string(rng() % 40);
    // `Gauge` with a capital must land in the same metric as `gauge`, so about half of the typed
    // samples are gauges.
    const char* kind = std::array{"counter", "gauge", "histogram", "Gauge"}[rng() % 4];
    const Value value = Value(values[rng() % std::size(values)]);
    // Of sixteen draws, one gives a bare integer, one an object without a name, one an object
    // without a value, and the other thirteen a complete sample.
    switch (rng() % 16) {
      case 0: samples.push_back(Value(i)); break;
      case 1: samples.push_back(object({{"type", Value(kind)}, {"value", value}})); break;
      case 2: samples.push_back(object({{"name", Value(name)}, {"type", Value(kind)}})); break;
      default: samples.push_back(metric_sample(name, kind, value)); break;
    }
  }
  // One walk over the samples in order.
  std::map<std::string, double> counters, gauges;
  std::map<std::string, std::vector<double>> histograms;
  std::int64_t recorded = 0;
  for (const Value& sample : samples) {
    const ValueMap* members = sample.if_object();
    // Elements that are not objects are passed over and left out of the count as well.
    if (members == nullptr) continue;
    const Value* name = members->find("name");
    const std::string key = name != nullptr && name->is_string() ? name->as_string().str() : "unknown";
    const Value* v = members->find("value");
    // A missing value counts as 1. Testing for a float is enough here because the generated values
    // are all doubles.
    const double value = v != nullptr && v->is_float() ? v->as_float() : 1.0;
    // Dereferenced without a check because each object generated above carries a `type`.
    const std::string kind = members->find("type")->as_string().str();
    // The comparison is exact, so `Gauge` falls through to the last branch, which is where it
    // belongs. A new counter starts at +0.0, so one fed only -0.0 ends as +0.0, while a gauge set
    // to -0.0 keeps its minus sign.
    if (kind == "histogram") histograms[key].push_back(value);
    else if (kind == "counter") counters[key] += value;
    else gauges[key] = value;
    ++recorded;
  }
  const ValueMap out = collect_metrics(samples);
  EXPECT_EQ(int_at(out, "recorded"), recorded);
  const auto expect_numbers = [&](std::string_view kind, const std::map<std::string, double>& expected) {
    const ValueMap& got = section(out, kind);
    // The loop below visits only the expected names, so the sizes are compared first to catch a
    // name that should not exist.
    ASSERT_EQ(got.size(), expected.size()) << kind;
    for (const auto& [key, x] : expected) {
      const Value* total = got.find(key);
      ASSERT_TRUE(total != nullptr && total->is_float()) << kind << ' ' << key;
      // +0.0 and -0.0 compare equal, so the sign has to be checked apart from the value.
      EXPECT_EQ(std::signbit(total->as_float()), std::signbit(x)) << kind << ' ' << key;
      // Exact equality is intended: a tolerance would hide a sum added in another order.
      EXPECT_EQ(total->as_float(), x) << kind << ' ' << key;
    }
  };
  expect_numbers("counters", counters);
  expect_numbers("gauges", gauges);
  const ValueMap& got = section(out, "histograms");
  ASSERT_EQ(got.size(), histograms.size());
  const std::string text = text_of(out);
  for (const auto& [key, xs] : histograms) {
    std::vector<Value> listed(xs.begin(), xs.end());
    EXPECT_EQ(*got.find(key), list(std::move(listed))) << key;
    // Starts at +0.0 and adds in list order, since the printed sum must have the very digits such
    // a walk gives.
    double sum = 0.0;
    for (double x : xs) sum += x;
    // The leading newline ties the match to the start of a line. One is there even for the first
    // metric, because a TYPE line precedes each sum.
    const std::string lines = "\n" + key + "_sum " + core::text_forms::float_display(sum) + "\n" + key + "_count " +
                              std::to_string(xs.size());
    EXPECT_NE(text.find(lines), std::string::npos) << key;
  }
}

TEST(MetricsCollector, NamesThatDifferInOneByteStayApart) {
  // For every length up to 17 bytes, the name of that many 'a's and each name with one of
  // its bytes changed (to 'b', or to a byte of 0): every one its own counter. Read in
  // slices, each of which meets them all.
  std::map<std::string, std::int64_t> expected;
  // Gives 18 plain names and 2 × (0 + 1 + … + 17) = 306 changed ones, 324 in all. Length 0 adds
  // the empty name, which must stay a counter of its own and not become `unknown`.
  for (std::size_t length = 0; length <= 17; ++length) {
    const std::string plain(length, 'a');
    expected[plain] = 0;
    for (std::size_t at = 0; at < length; ++at) {
      // A zero byte at the end tells `a` followed by 0 from plain `a`, which padding with zeros or
      // stopping at the first zero would confuse.
      for (char other : {'b', '\0'}) {
        std::string name = plain;
        name[at] = other;
        expected[name] = 0;
      }
    }
  }
  std::vector<Value> samples;
  std::int64_t weight = 1;
  // Whole rounds of 324 names are added until the list is long enough: 309 rounds, 100,116
  // samples. Weights cycle from 1 to 7, so each name totals 44 × 28 + 1 = 1233, and two names
  // merged into one would show 2466.
  while (samples.size() < 100'000) {
    for (auto& [name, total] : expected) {
      samples.push_back(metric_sample(name, "counter", Value(weight)));
      total += weight;
    }
    weight = weight % 7 + 1;
  }
  const ValueMap out = collect_metrics(samples);
  const ValueMap& counters = section(out, "counters");
  ASSERT_EQ(counters.size(), expected.size());
  for (const auto& [name, total] : expected) {
    const Value* got = counters.find(name);
    // Prints the length and not the name, which may hold a zero byte.
    ASSERT_NE(got, nullptr) << name.size();
    EXPECT_EQ(got->as_float(), static_cast<double>(total)) << name.size();
  }
}

// A kind nobody listed is refused, naming the first such sample even when the list is read in
// slices: exported as a gauge, a misspelt counter would report its last value as its total.
TEST(MetricsCollector, ASampleOfNoKnownKindIsRefused) {
  std::vector<Value> samples(100'000, metric_sample("a", "counter", Value(1)));
  samples[70'001] = metric_sample("b", "summary", Value(1));
  // A second bad sample further on: whichever slice finishes first, the error must name index
  // 70001.
  samples[90'000] = metric_sample("b", "countr", Value(1));
  EXPECT_EQ(error_of(run_monitor("MetricsCollectorNode", {{"metrics", list(samples)}})),
            "invalid input 'metrics[70001].type': expected one of \"counter\", \"gauge\", \"histogram\", got \"summary\"");
  // A near miss of a listed kind also earns a suggestion, which `summary` above does not.
  EXPECT_EQ(error_of(run_monitor("MetricsCollectorNode", {{"metrics", list({metric_sample("a", "countr", Value(1))})}})),
            "invalid input 'metrics[0].type': expected one of \"counter\", \"gauge\", \"histogram\", got \"countr\" (did you "
            "mean \"counter\"?)");
  EXPECT_EQ(error_of(run_monitor("MetricsCollectorNode", {{"metrics", list({object({{"type", Value(1)}})})}})),
            "invalid input 'metrics[0].type': expected a string, one of \"counter\", \"gauge\", \"histogram\", got an integer "
            "(value not shown)");
  // A value that is no number, a name that is no text, or a member nobody declared, is refused
  // too, never counted as 1 or filed under "unknown".
  samples[70'001] = metric_sample("b", "counter", Value("x"));
  // Made valid again, so that the value at 70001 is the only thing left to refuse.
  samples[90'000] = metric_sample("a", "counter", Value(1));
  EXPECT_EQ(error_of(run_monitor("MetricsCollectorNode", {{"metrics", list(samples)}})),
            "invalid input 'metrics[70001].value': expected a number, got a string (value not shown)");
  // Name, type and value may all be absent, so the undeclared member is the sole reason for this
  // refusal.
  EXPECT_EQ(error_of(run_monitor("MetricsCollectorNode", {{"metrics", list({object({{"nmae", Value("a")}})})}})),
            "invalid input 'metrics[0].nmae': expected a member of metrics[0], one of [\"name\", \"type\", \"value\", "
            "\"labels\"], got a member it does not declare (did you mean \"name\"?)");
  EXPECT_EQ(error_of(run_monitor("MetricsCollectorNode", {{"metrics", list({object({{"name", Value(5)}})})}})),
            "invalid input 'metrics[0].name': expected a string, got an integer (value not shown)");
}

TEST(MetricsCollector, AMissingMetricsListIsAMissingInputAndOneOfAnotherKindIsRefused) {
  expect_list_refusals("MetricsCollectorNode", "metrics");
  // Another input that does hold a list must not stand in for the missing one.
  expect_list_refusals("MetricsCollectorNode", "metrics", {{"other", list({})}});
}

}  // namespace
}  // namespace verided::nodes::monitoring

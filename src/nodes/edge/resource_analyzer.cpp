// ResourceAnalyzerNode: statistics and a least-squares trend over a series of samples, a CPU
// and memory summary over a list of nodes, and recommendations from an analysis. The
// output of "analyze" carries the keys "recommend" reads, so the two chain.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/edge_readings.hpp"
#include "nodes/edge/internal/settled_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::edge {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kAnalyzerNode = "ResourceAnalyzerNode";
// Serves as "about zero" twice in relative_slope: for the denominator of the fit and for the mean
// it divides by.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Same order as the "operation" words below, since answer_analyzer casts the word's index to this
// type; a new operation must take the same place in both lists.
enum class AnalyzerOperation { Analyze, Summarize, Recommend };

// The samples and node metrics are read by their operation alone, which names the element
// kind it wants. A slope threshold that is negative or not finite would call every series a
// trend, or none.
const workflow::NodeSettings& analyzer_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // Built on the first call and kept until the process ends, which lets resource_analyzer_factory
  // hand out its address. trend_threshold is the one setting read at construction;
  // settle_threshold picks it up there.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: analyze, summarize, recommend",
       .required = true,
       .words = {"analyze", "summarize", "recommend"}},
      {.key = "samples", .description = "Array of numeric samples for analysis"},
      {.key = "resource_name",
       .kind = SettingKind::Text,
       .description = "Name of the resource being analyzed",
       .default_value = Value("unknown")},
      {.key = "nodes_data", .description = "Array of node metrics objects for summarize"},
      {.key = "analysis", .kind = SettingKind::Object, .description = "Analysis result for recommend operation"},
      {.key = "trend_threshold",
       .kind = SettingKind::Number,
       .read = SettingRead::Construction,
       .description = "Relative slope beyond which a series is increasing or decreasing",
       .default_value = Value(0.05),
       .min_number = 0.0},
  }};
  return declared;
}

// The short form names two keys that analyze alone gives. The described form is the union over the
// three operations: analyze fills six of its keys, summarize two and recommend one.
std::vector<workflow::ParamDef> analyzer_outputs(builtin::Describe d) {
  if (d == builtin::Describe::No) return builtin::make_params({{"trend", K::String}, {"average", K::Float}}, d);
  return builtin::make_params(
      {{"trend", K::String, false, std::nullopt, "Detected trend: increasing, decreasing, stable"},
       {"average", K::Float, false, std::nullopt, "Average value"},
       {"min", K::Float, false, std::nullopt, "Minimum value"},
       {"max", K::Float, false, std::nullopt, "Maximum value"},
       {"sample_count", K::Integer, false, std::nullopt, "Number of samples analyzed"},
       {"recommendations", ParamType::array_of(K::String), false, std::nullopt, "List of recommendations"},
       {"summary", K::Object, false, std::nullopt, "Summary of all nodes"},
       {"resource_name", K::String, false, std::nullopt, "The analyzed resource (analyze)"},
       {"total_nodes", K::Integer, false, std::nullopt, "Number of nodes summarized (summarize)"}},
      d);
}

// The input of that name: present, and of the kind `pick` accepts, or the node's errors.
template <typename T, typename Pick>
Result<const T*, NodeError> required_of_kind(const ValueMap& inputs, std::string_view name, std::string_view expected,
                                             Pick pick) {
  // `pick` returns null for a value of another kind, so an absent input and a wrongly typed one
  // end in different errors.
  const Value* given = inputs.find(name);
  if (given == nullptr) return std::unexpected(NodeError::missing_input(std::string(name)));
  const T* typed = pick(*given);
  if (typed == nullptr) {
    return std::unexpected(
        node_config::wrong_kind(name, expected, *given));
  }
  // A pointer rather than a copy: it is good only while `inputs` is alive and unchanged.
  return typed;
}

Result<const Array*, NodeError> required_array(const ValueMap& inputs, std::string_view name,
                                               std::string_view expected) {
  return required_of_kind<Array>(inputs, name, expected, [](const Value& v) { return v.if_array(); });
}

Result<std::vector<double>, NodeError> read_samples(const ValueMap& inputs) {
  // The macro leaves a Result that holds a pointer, hence the double dereference of `samples`
  // below.
  VERIDED_TRY(samples, required_array(inputs, "samples", "an array of numbers"));
  std::vector<double> values;
  values.reserve((*samples)->size());
  for (const Value& sample : **samples) {
    // Integers and floats may be mixed in one series. An integer beyond 2^53 in magnitude can lose
    // its lowest digits in the conversion.
    if (const std::int64_t* i = sample.if_integer()) {
      values.push_back(static_cast<double>(*i));
    } else if (const double* f = sample.if_float()) {
      values.push_back(*f);
    } else {
      // One element of another kind refuses the whole series; dropping it would shift the
      // positions the slope is fitted over.
      return std::unexpected(node_config::wrong_kind("samples", "a number", sample));
    }
  }
  // analyze divides by the count and relies on this check, so an empty series must not get past
  // it.
  if (values.empty()) return std::unexpected(NodeError::invalid_input("samples", "non-empty array", "empty array"));
  return values;
}

// The least-squares slope over positions 0..n-1, relative to the mean unless the mean is
// about zero; a slope that cannot be fitted is nothing.
std::optional<double> relative_slope(const std::vector<double>& ys) {
  // Worked through for 10, 12, 14: sx = 3, sxx = 5, sy = 36, sxy = 40. The denominator is 15 - 9 =
  // 6, the slope (120 - 108) / 6 = 2 and the mean 12, so the result is about 0.167, a rise of some
  // 17% of the mean per step.
  const auto n = static_cast<double>(ys.size());
  double sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    const auto x = static_cast<double>(i);
    sx += x;
    sxx += x * x;
    sy += ys[i];
    sxy += x * ys[i];
  }
  const double den = n * sxx - sx * sx;
  // With positions 0 to n-1 the denominator equals n²(n²-1)/12: zero for a single sample and at
  // least 1 from two samples on.
  if (std::abs(den) < kEpsilon) return std::nullopt;
  const double slope = (n * sxy - sx * sy) / den;
  const double mean = sy / n;
  // Dividing by a mean near zero would blow the result up, so the plain slope is returned there:
  // -1, 0, 1 has mean 0 and gives 1, which the caller then holds against the same threshold.
  return std::abs(mean) >= kEpsilon ? slope / mean : slope;
}

// The words returned here must stay among kTrends in recommend, or the output of analyze would be
// refused there.
std::string_view trend_of(const std::vector<double>& ys, double threshold) {
  if (ys.size() == 1) return "stable";
  const std::optional<double> slope = relative_slope(ys);
  if (!slope) return "stable";
  // Both comparisons are strict, so a slope equal to the threshold is stable. A NaN slope, which a
  // NaN sample causes, fails both and is stable too. With the default of 0.05, the 0.167 of 10,
  // 12, 14 is increasing.
  if (*slope > threshold) return "increasing";
  if (*slope < -threshold) return "decreasing";
  return "stable";
}

NodeResult analyze(double trend_threshold, const settings::Values& now, const ValueMap& inputs) {
  VERIDED_TRY(samples, read_samples(inputs));
  const std::vector<double>& ys = *samples;
  double sum = 0.0;
  // fmin/fmax pass a NaN over in favour of the other operand.
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
  // Both bounds start as NaN, so the first real sample replaces them and a series of nothing but
  // NaN keeps them. The sum has no such rule: 1, NaN, 3 gives min 1 and max 3 but a NaN average.
  for (const double y : ys) {
    sum += y;
    low = std::fmin(low, y);
    high = std::fmax(high, y);
  }
  // resource_name, trend and average are the keys recommend looks up, so renaming one here means
  // renaming it there.
  return ValueMap{{"resource_name", now.value("resource_name")},
                  {"trend", Value::from_str(trend_of(ys, trend_threshold))},
                  {"average", Value(sum / static_cast<double>(ys.size()))},
                  {"min", Value(low)},
                  {"max", Value(high)},
                  {"sample_count", Value(static_cast<std::int64_t>(ys.size()))}};
}

// Unlike samples, an empty nodes_data array is accepted and gives a summary with zero nodes.
NodeResult summarize(const ValueMap& inputs) {
  VERIDED_TRY(nodes, required_array(inputs, "nodes_data", "an array of objects"));
  double cpu_total = 0.0;
  double memory_total = 0.0;
  node_util::SkippedElements skipped("verided_nodes::edge", kAnalyzerNode, "nodes_data");
  for (std::size_t position = 0; position < (*nodes)->size(); ++position) {
    const ValueMap* node = (**nodes)[position].if_object();
    // An element that is not an object is noted and passed over, while an error from reading one
    // of an object's fields ends the whole operation.
    if (node == nullptr) {
      skipped.note(position, "not an object");
      continue;
    }
    // Gives the error the exact place of the bad reading, such as nodes_data[2].cpu_percent.
    const auto named = [position](std::string_view key) { return fmt::format("nodes_data[{}].{}", position, key); };
    // A node without the key counts as 0 here, which pulls the average down.
    VERIDED_TRY(cpu, readings::float_or(*node, "cpu_percent", 0.0, named("cpu_percent")));
    VERIDED_TRY(memory, readings::float_or(*node, "memory_percent", 0.0, named("memory_percent")));
    cpu_total += *cpu;
    memory_total += *memory;
  }
  skipped.report();
  const auto count = static_cast<std::int64_t>((*nodes)->size());
  // Keeps an empty list from dividing zero by zero: both averages come out as 0 instead of NaN.
  const double divisor = count > 0 ? static_cast<double>(count) : 1.0;
  ValueMap summary{{"total_nodes", Value(count)},
                   {"average_cpu_percent", readings::finite_or_null(cpu_total / divisor)},
                   {"average_memory_percent", readings::finite_or_null(memory_total / divisor)}};
  return ValueMap{{"summary", Value(std::move(summary))}, {"total_nodes", Value(count)}};
}

// The checks build on each other, so one call may add several lines. An increasing series at 75
// gets the "scaling up" CRITICAL and the 70% WARNING; at exactly 70 it gets just "Monitor
// closely". An absent trend equals none of the words, leaving the average alone to decide.
Array recommendations_for(const std::string& name, double average, std::optional<std::string> trend) {
  const std::string pct = readings::one_decimal(average);
  Array out;
  auto add = [&out](std::string text) { out.push_back(Value::from_string(std::move(text))); };
  if (trend == "increasing") {
    if (average > 70) {
      add(fmt::format("CRITICAL: {} usage is increasing and already at {}%. Consider scaling up immediately.", name,
                      pct));
    } else {
      add(fmt::format("WARNING: {} usage is increasing. Monitor closely.", name));
    }
  }
  // Tested from the higher limit down, so an average of 95 gets the 90% line and not the 70% one
  // as well.
  if (average > 90) {
    add(fmt::format("CRITICAL: {} usage at {}% exceeds 90% threshold. Immediate action required.", name, pct));
  } else if (average > 70) {
    add(fmt::format("WARNING: {} usage at {}% exceeds 70% threshold.", name, pct));
  }
  if (trend == "decreasing" && average < 20) {
    add(fmt::format("INFO: {} usage is decreasing and at {}%. Consider scaling down to save costs.", name, pct));
  }
  // Runs last because it depends on nothing having been added above; the list therefore holds at
  // least one line.
  if (out.empty()) add(fmt::format("OK: {} usage is stable at {}%.", name, pct));
  return out;
}

// Reads its figures from inside the "analysis" object, which may be the output of analyze or one
// written by hand: a missing name becomes "resource" and a missing average 0.
NodeResult recommend(const ValueMap& inputs) {
  VERIDED_TRY(analysis,
      required_of_kind<ValueMap>(inputs, "analysis", "an object", [](const Value& v) { return v.if_object(); }));
  const ValueMap& given = **analysis;
  VERIDED_TRY(name, node_config::text_or(given, "resource_name", "resource", "analysis.resource_name"));
  VERIDED_TRY(average, readings::float_or(given, "average", 0.0, "analysis.average"));
  // The trend words `analyze` gives; another word is refused, not read as stable.
  static constexpr std::array<std::string_view, 3> kTrends{"increasing", "decreasing", "stable"};
  VERIDED_TRY(trend_at, node_config::optional_word(given, "trend", kTrends, "analysis.trend"));
  std::optional<std::string> trend;
  // trend_at holds an optional index into kTrends; an absent trend leaves `trend` empty, which is
  // not the same as "stable".
  if (*trend_at) trend = std::string(kTrends[**trend_at]);
  return ValueMap{{"recommendations", Value(recommendations_for(*name, *average, std::move(trend)))}};
}

// Takes the threshold from the construction-time values; answer_analyzer receives the result as
// its first argument.
Result<double, NodeError> settle_threshold(const settings::Values& made, const ValueMap&) {
  return made.number("trend_threshold");
}

NodeResult answer_analyzer(const double& trend_threshold, const settings::Values& now, const ValueMap& inputs) {
  switch (static_cast<AnalyzerOperation>(now.word("operation"))) {
    case AnalyzerOperation::Analyze:
      return analyze(trend_threshold, now, inputs);
    case AnalyzerOperation::Summarize:
      return summarize(inputs);
    case AnalyzerOperation::Recommend:
      break;
  }
  // Recommend breaks out of the switch to here, so each path through the function returns a
  // result.
  return recommend(inputs);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> resource_analyzer_factory() {
  // The double ties the pair together: settle_threshold produces it and answer_analyzer takes it.
  // Settling something more than the threshold means changing all three.
  return settled_node_factory<double>({kAnalyzerNode, &analyzer_settings(), &analyzer_outputs, &settle_threshold},
                                      &answer_analyzer);
}

}  // namespace verided::nodes::edge

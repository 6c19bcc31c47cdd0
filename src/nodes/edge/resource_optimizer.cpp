// ResourceOptimizerNode: turns one CPU and memory reading of a service into a scale-out or
// scale-in decision, an efficiency score, or the instance count that brings utilisation to
// about 60 %.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/edge_readings.hpp"
#include "nodes/edge/internal/settled_node.hpp"

namespace verided::nodes::edge {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kOptimizerNode = "ResourceOptimizerNode";
// The texts in right_size spell out "~60%", so they must change along with this number.
constexpr double kTargetUtilisation = 60.0;

// The order follows the "operation" words in optimizer_settings, because answer_optimizer casts
// the word's index to this type.
enum class OptimizerOperation { Optimize, Evaluate, RightSize };

// A reading is any number, an infinite or NaN one included (the scores pass a NaN over);
// a threshold is a percentage from 0 to 100, since a NaN one is never crossed.
const workflow::NodeSettings& optimizer_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // cpu_percent and memory_percent declare neither kind nor default: Usage::of reads them from the
  // inputs and supplies the 50 their descriptions mention, so the two places must agree.
  // current_instances has its default here.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: optimize, evaluate, right_size",
       .required = true,
       .words = {"optimize", "evaluate", "right_size"}},
      {.key = "cpu_percent", .description = "Current CPU utilization percentage; a number, 50 when absent"},
      {.key = "memory_percent", .description = "Current memory utilization percentage; a number, 50 when absent"},
      {.key = "current_instances",
       .kind = SettingKind::Integer,
       .description = "Current number of instances",
       .default_value = Value(1)},
      {.key = "cost_per_instance", .kind = SettingKind::Number, .description = "Cost per instance per hour"},
      {.key = "constraints", .kind = SettingKind::Object, .description = "Optimization constraints"},
      percent_threshold("high_cpu_threshold", "CPU percentage above which to scale out", 80.0),
      percent_threshold("low_cpu_threshold", "CPU percentage below which, with memory low too, to scale in", 20.0),
      percent_threshold("high_memory_threshold", "Memory percentage above which to scale out", 85.0),
      percent_threshold("low_memory_threshold", "Memory percentage below which, with CPU low too, to scale in", 15.0),
  }};
  return declared;
}

std::vector<workflow::ParamDef> optimizer_outputs(builtin::Describe d) {
  // The short form lists the two keys that all three operations give; the score, target and
  // savings depend on the operation.
  if (d == builtin::Describe::No) {
    return builtin::make_params({{"recommendations", ParamType::array_of(K::String)}, {"action", K::String}}, d);
  }
  return builtin::make_params(
      {{"recommendations", ParamType::array_of(K::String), false, std::nullopt, "Optimization recommendations"},
       {"efficiency_score", K::Float, false, std::nullopt, "Resource efficiency score (0-100)"},
       {"action", K::String, false, std::nullopt, "Recommended action"},
       {"target_instances", K::Integer, false, std::nullopt, "Recommended instance count"},
       {"estimated_savings", K::Float, false, std::nullopt, "Estimated cost savings percentage"}},
      d);
}

// The reading every operation starts from, with its defaults for what is not given.
struct Usage {
  double cpu;
  double memory;
  std::int64_t current;

  // Takes the percentages from the inputs but the instance count from the settings. An error in
  // either percentage is returned before any operation runs.
  static Result<Usage, NodeError> of(const settings::Values& now, const ValueMap& inputs) {
    VERIDED_TRY(cpu, readings::float_or(inputs, "cpu_percent", 50.0));
    VERIDED_TRY(memory, readings::float_or(inputs, "memory_percent", 50.0));
    return Usage{*cpu, *memory, now.integer("current_instances")};
  }
};

// The thresholds as settle_limits fills them. That is done by position and all four are doubles,
// so a changed field order would compile and silently swap limits.
struct Limits {
  double high_cpu;
  double low_cpu;
  double high_memory;
  double low_memory;
};

Array one_text(std::string text) { return Array{Value::from_string(std::move(text))}; }

ValueMap optimize(const Limits& limits, const Usage& u) {
  Array texts;
  std::string_view action;
  std::int64_t target = u.current;
  const auto current = static_cast<double>(u.current);
  // One high reading is enough to scale out, while scaling in needs both to be low: CPU 90 with
  // memory 5 scales out under the defaults. High is tested first and so wins if the thresholds
  // overlap. A reading equal to its threshold does not cross it, and a NaN reading crosses none.
  if (u.cpu > limits.high_cpu || u.memory > limits.high_memory) {
    // Grows by half but by at least one instance: 4 gives max(6, 5) = 6, and 0 gives max(0, 1) =
    // 1. The saturating add keeps the largest count from overflowing.
    target = std::max(readings::ceiling_count(current * 1.5), core::saturating_add<std::int64_t>(u.current, 1));
    texts = one_text(fmt::format("Scale out from {} to {} instances due to high utilization (CPU: {}%, Memory: {}%)",
                                 u.current, target, readings::one_decimal(u.cpu), readings::one_decimal(u.memory)));
    action = "scale_out";
  } else if (u.cpu < limits.low_cpu && u.memory < limits.low_memory) {
    // Halves the count but never goes below one instance: 4 becomes 2.
    target = std::max<std::int64_t>(readings::ceiling_count(current * 0.5), 1);
    // A single instance stays at 1, so there is no reduction to describe and the savings below
    // stay 0.
    if (target < u.current) {
      texts = one_text(fmt::format("Scale in from {} to {} instances due to low utilization (CPU: {}%, Memory: {}%)",
                                   u.current, target, readings::one_decimal(u.cpu), readings::one_decimal(u.memory)));
    }
    action = "scale_in";
  } else {
    texts = one_text("Current resource allocation is within acceptable thresholds");
    action = "none";
  }
  // Only a smaller target saves anything: from 4 to 2 is (4 - 2) / 4, or 50%. The condition also
  // guards the division, since a scale-in target is at least 1 and `current` is then at least 2.
  const double savings = target < u.current ? (current - static_cast<double>(target)) / current * 100.0 : 0.0;
  return {{"recommendations", Value(std::move(texts))},
          {"action", Value::from_str(action)},
          {"target_instances", Value(target)},
          {"estimated_savings", Value(savings)}};
}

// 100 inside 30..70, falling off linearly on either side; NaN stays NaN.
double utilisation_score(double value) {
  if (value >= 30.0 && value <= 70.0) return 100.0;
  // Loses two points per percent: 85 scores 70 and 120 scores 0. Beyond that it goes negative, and
  // evaluate limits the average rather than the single scores.
  if (value > 70.0) return 100.0 - 2.0 * (value - 70.0);
  // The factor is 100 / 30, so the line meets the plateau at 30 without a jump; 15 scores 50.
  return value * 3.3333333333333335;
}

ValueMap evaluate(const Usage& u) {
  // CPU and memory weigh the same. CPU 90 scores 60 and memory 15 scores 50, giving 55:
  // acceptable, with action "none". CPU 150 scores -60, which with memory 50 at 100 averages 20
  // and leads to "right_size".
  double score = (utilisation_score(u.cpu) + utilisation_score(u.memory)) * 0.5;
  if (score < 0.0) score = 0.0;
  if (score > 100.0) score = 100.0;
  std::string_view text = "Resource allocation is efficient.";
  std::string_view action = "none";
  if (score < 50.0) {
    text = "Resource allocation is inefficient. Consider right-sizing.";
    action = "right_size";
  } else if (score < 80.0) {
    text = "Resource allocation is acceptable but could be improved.";
  }
  return {{"efficiency_score", Value(score)},
          {"recommendations", Value(one_text(std::string(text)))},
          {"action", Value::from_str(action)}};
}

// Scales the count by how far the busier resource is from the target. CPU 90 and memory 30 give
// ratios of 1.5 and 0.5; the larger one wins, so 4 instances become 6. Using the smaller would
// overload the CPU.
ValueMap right_size(const Usage& u) {
  // fmax passes a NaN ratio over in favour of the other.
  const double ratio = std::fmax(u.cpu / kTargetUtilisation, u.memory / kTargetUtilisation);
  // The lower bound of 1 matters for an idle service: with both readings at 0 the ratio is 0, yet
  // one instance remains.
  const std::int64_t target =
      std::max<std::int64_t>(readings::ceiling_count(static_cast<double>(u.current) * ratio), 1);
  std::string text = "Current instance count is already right-sized";
  if (target > u.current) {
    text = fmt::format("Increase instances from {} to {} to achieve ~60% utilization", u.current, target);
  } else if (target < u.current) {
    text = fmt::format("Decrease instances from {} to {} to achieve ~60% utilization", u.current, target);
  }
  return {{"recommendations", Value(one_text(std::move(text)))},
          {"target_instances", Value(target)},
          {"action", Value::from_str(target != u.current ? "resize" : "none")}};
}

Result<Limits, NodeError> settle_limits(const settings::Values& made, const ValueMap&) {
  // Filled by position, so the order must be that of the fields in Limits: high before low, CPU
  // before memory.
  return Limits{made.number("high_cpu_threshold"), made.number("low_cpu_threshold"),
                made.number("high_memory_threshold"), made.number("low_memory_threshold")};
}

NodeResult answer_optimizer(const Limits& limits, const settings::Values& now, const ValueMap& inputs) {
  // The reading is taken before the operation is chosen, so a bad percentage fails all three
  // alike. The limits matter to optimize alone; the other two work with fixed numbers.
  VERIDED_TRY(read, Usage::of(now, inputs));
  const Usage& usage = *read;
  switch (static_cast<OptimizerOperation>(now.word("operation"))) {
    case OptimizerOperation::Optimize:
      return optimize(limits, usage);
    case OptimizerOperation::Evaluate:
      return evaluate(usage);
    case OptimizerOperation::RightSize:
      break;
  }
  return right_size(usage);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> resource_optimizer_factory() {
  // Limits is the type the two functions share: settle_limits returns it and answer_optimizer
  // takes it as its first argument.
  return settled_node_factory<Limits>({kOptimizerNode, &optimizer_settings(), &optimizer_outputs, &settle_limits},
                                      &answer_optimizer);
}

}  // namespace verided::nodes::edge

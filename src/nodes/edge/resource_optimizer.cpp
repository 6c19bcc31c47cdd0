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
constexpr double kTargetUtilisation = 60.0;

std::vector<workflow::ParamDef> optimizer_inputs(builtin::Describe d) {
  if (d == builtin::Describe::No) {
    return builtin::make_params(
        {{"operation", K::String, true}, {"cpu_percent", K::Float}, {"memory_percent", K::Float}}, d);
  }
  return builtin::make_params(
      {{"operation", K::String, true, std::nullopt, "Operation: optimize, evaluate, right_size"},
       {"cpu_percent", K::Float, false, std::nullopt, "Current CPU utilization percentage"},
       {"memory_percent", K::Float, false, std::nullopt, "Current memory utilization percentage"},
       {"current_instances", K::Integer, false, std::nullopt, "Current number of instances"},
       {"cost_per_instance", K::Float, false, std::nullopt, "Cost per instance per hour"},
       {"constraints", K::Object, false, std::nullopt, "Optimization constraints"}},
      d);
}

std::vector<workflow::ParamDef> optimizer_outputs(builtin::Describe d) {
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

  static Result<Usage, NodeError> of(const ValueMap& inputs) {
    VERIDED_TRY(cpu, readings::float_or(inputs, "cpu_percent", 50.0));
    VERIDED_TRY(memory, readings::float_or(inputs, "memory_percent", 50.0));
    VERIDED_TRY(current, readings::integer_or(inputs, "current_instances", 1));
    return Usage{*cpu, *memory, *current};
  }
};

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
  if (u.cpu > limits.high_cpu || u.memory > limits.high_memory) {
    target = std::max(readings::ceiling_count(current * 1.5), core::saturating_add<std::int64_t>(u.current, 1));
    texts = one_text(fmt::format("Scale out from {} to {} instances due to high utilization (CPU: {}%, Memory: {}%)",
                                 u.current, target, readings::one_decimal(u.cpu), readings::one_decimal(u.memory)));
    action = "scale_out";
  } else if (u.cpu < limits.low_cpu && u.memory < limits.low_memory) {
    target = std::max<std::int64_t>(readings::ceiling_count(current * 0.5), 1);
    if (target < u.current) {
      texts = one_text(fmt::format("Scale in from {} to {} instances due to low utilization (CPU: {}%, Memory: {}%)",
                                   u.current, target, readings::one_decimal(u.cpu), readings::one_decimal(u.memory)));
    }
    action = "scale_in";
  } else {
    texts = one_text("Current resource allocation is within acceptable thresholds");
    action = "none";
  }
  const double savings = target < u.current ? (current - static_cast<double>(target)) / current * 100.0 : 0.0;
  return {{"recommendations", Value(std::move(texts))},
          {"action", Value::from_str(action)},
          {"target_instances", Value(target)},
          {"estimated_savings", Value(savings)}};
}

// 100 inside 30..70, falling off linearly on either side; NaN stays NaN.
double utilisation_score(double value) {
  if (value >= 30.0 && value <= 70.0) return 100.0;
  if (value > 70.0) return 100.0 - 2.0 * (value - 70.0);
  return value * 3.3333333333333335;
}

ValueMap evaluate(const Usage& u) {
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

ValueMap right_size(const Usage& u) {
  // fmax passes a NaN ratio over in favour of the other.
  const double ratio = std::fmax(u.cpu / kTargetUtilisation, u.memory / kTargetUtilisation);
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

Result<Limits, NodeError> read_limits(const ValueMap& config) {
  VERIDED_TRY(high_cpu, readings::percent_or(config, "high_cpu_threshold", 80.0));
  VERIDED_TRY(low_cpu, readings::percent_or(config, "low_cpu_threshold", 20.0));
  VERIDED_TRY(high_memory, readings::percent_or(config, "high_memory_threshold", 85.0));
  VERIDED_TRY(low_memory, readings::percent_or(config, "low_memory_threshold", 15.0));
  return Limits{*high_cpu, *low_cpu, *high_memory, *low_memory};
}

NodeResult answer_optimizer(const Limits& limits, const ValueMap& inputs) {
  VERIDED_TRY(operation, readings::select_operation(inputs, {"optimize", "evaluate", "right_size"}));
  VERIDED_TRY(read, Usage::of(inputs));
  const Usage& usage = *read;
  switch (*operation) {
    case 0:
      return optimize(limits, usage);
    case 1:
      return evaluate(usage);
    default:
      return right_size(usage);
  }
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> resource_optimizer_factory() {
  return settled_node_factory<Limits>(kOptimizerNode, &optimizer_inputs, &optimizer_outputs, &read_limits,
                                      &answer_optimizer);
}

}  // namespace verided::nodes::edge

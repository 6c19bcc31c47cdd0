// ResourceScalerNode: computes horizontal, vertical and CPU-driven scaling decisions and
// scaling plans within configured instance bounds. It only reports; it keeps no record of
// past scaling, so the configured cool-down appears in plans but is never enforced.
#include <cmath>
#include <limits>
#include <fmt/format.h>

#include <algorithm>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/edge_readings.hpp"
#include "nodes/edge/internal/settled_node.hpp"

namespace verided::nodes::edge {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kScalerNode = "ResourceScalerNode";
// Memory utilisation that one instance should carry when a plan weighs memory.
constexpr double kMemoryReferencePercent = 70.0;

std::vector<workflow::ParamDef> scaler_inputs(builtin::Describe d) {
  if (d == builtin::Describe::No) {
    return builtin::make_params(
        {{"operation", K::String, true}, {"current_instances", K::Integer}, {"target_instances", K::Integer}}, d);
  }
  return builtin::make_params(
      {{"operation", K::String, true, std::nullopt, "Operation: scale_horizontal, scale_vertical, auto_scale, plan"},
       {"current_instances", K::Integer, false, std::nullopt, "Current instance count"},
       {"target_instances", K::Integer, false, std::nullopt, "Target instance count for horizontal scaling"},
       {"cpu_percent", K::Float, false, std::nullopt, "Current CPU utilization"},
       {"memory_percent", K::Float, false, std::nullopt, "Current memory utilization"},
       {"cpu_cores", K::Integer, false, std::nullopt, "Target CPU cores for vertical scaling"},
       {"memory_gb", K::Integer, false, std::nullopt, "Target memory GB for vertical scaling"}},
      d);
}

std::vector<workflow::ParamDef> scaler_outputs(builtin::Describe d) {
  if (d == builtin::Describe::No) {
    return builtin::make_params({{"action", K::String}, {"target_instances", K::Integer}, {"message", K::String}}, d);
  }
  return builtin::make_params({{"action", K::String, false, std::nullopt, "Scaling action taken"},
                               {"current_instances", K::Integer, false, std::nullopt, "Current instance count"},
                               {"target_instances", K::Integer, false, std::nullopt, "Target instance count"},
                               {"scale_direction", K::String, false, std::nullopt, "up, down, or none"},
                               {"message", K::String, false, std::nullopt, "Human-readable scaling message"},
                               {"plan", K::Object, false, std::nullopt, "Scaling plan details"},
                               {"cpu_cores", K::Integer, false, std::nullopt, "Target CPU cores (scale_vertical)"},
                               {"memory_gb", K::Integer, false, std::nullopt, "Target memory GB (scale_vertical)"}},
                              d);
}

std::string_view direction(std::int64_t current, std::int64_t target) {
  return target > current ? "up" : target < current ? "down" : "none";
}

struct ScalerConfig {
  std::int64_t min_instances;
  std::int64_t max_instances;
  double target_cpu_percent;
  std::int64_t cooldown_seconds;

  // Raised to the lower bound first, so with the bounds crossed the upper bound wins.
  std::int64_t clamp(std::int64_t raw) const { return std::min(std::max(raw, min_instances), max_instances); }
};

NodeResult scale_horizontal(const ScalerConfig& config, const ValueMap& inputs) {
  VERIDED_TRY(current, readings::integer_or(inputs, "current_instances", 1));
  VERIDED_TRY(wanted, readings::integer_or(inputs, "target_instances", *current));
  const std::int64_t target = config.clamp(*wanted);
  const std::string_view dir = direction(*current, target);
  return ValueMap{{"action", Value::from_str("scale_horizontal")},
          {"current_instances", Value(*current)},
          {"target_instances", Value(target)},
          {"scale_direction", Value::from_str(dir)},
          {"message", Value::from_string(fmt::format("Horizontal scaling from {} to {} instances (direction: {})",
                                                     *current, target, dir))}};
}

NodeResult scale_vertical(const ValueMap& inputs) {
  VERIDED_TRY(cores, readings::integer_or(inputs, "cpu_cores", 2));
  VERIDED_TRY(memory, readings::integer_or(inputs, "memory_gb", 4));
  return ValueMap{
      {"action", Value::from_str("scale_vertical")},
      {"cpu_cores", Value(*cores)},
      {"memory_gb", Value(*memory)},
      {"scale_direction", Value::from_str("up")},
      {"message", Value::from_string(fmt::format("Vertical scaling to {} CPU cores and {} GB memory", *cores, *memory))}};
}

NodeResult auto_scale(const ScalerConfig& config, const ValueMap& inputs) {
  VERIDED_TRY(given_current, readings::integer_or(inputs, "current_instances", 1));
  VERIDED_TRY(given_cpu, readings::float_or(inputs, "cpu_percent", 50.0));
  const std::int64_t current = *given_current;
  const double cpu = *given_cpu;
  const std::int64_t target =
      config.clamp(readings::ceiling_count(static_cast<double>(current) * (cpu / config.target_cpu_percent)));
  return ValueMap{
      {"action", Value::from_str("auto_scale")},
      {"current_instances", Value(current)},
      {"target_instances", Value(target)},
      {"scale_direction", Value::from_str(direction(current, target))},
      {"message", Value::from_string(fmt::format("Auto-scale: CPU at {}% (target: {}%), scaling from {} to {} "
                                                 "instances",
                                                 readings::one_decimal(cpu),
                                                 readings::one_decimal(config.target_cpu_percent), current, target))}};
}

NodeResult plan(const ScalerConfig& config, const ValueMap& inputs) {
  VERIDED_TRY(given_current, readings::integer_or(inputs, "current_instances", 1));
  VERIDED_TRY(given_cpu, readings::float_or(inputs, "cpu_percent", 50.0));
  VERIDED_TRY(given_memory, readings::float_or(inputs, "memory_percent", 50.0));
  const std::int64_t current = *given_current;
  const double cpu = *given_cpu;
  const double memory = *given_memory;
  const auto count = static_cast<double>(current);
  const std::int64_t cpu_based = readings::ceiling_count((cpu / config.target_cpu_percent) * count);
  const std::int64_t memory_based = readings::ceiling_count((memory / kMemoryReferencePercent) * count);
  const std::int64_t target = config.clamp(std::max(cpu_based, memory_based));
  ValueMap details{{"current_instances", Value(current)},
                   {"target_instances", Value(target)},
                   {"min_instances", Value(config.min_instances)},
                   {"max_instances", Value(config.max_instances)},
                   {"cooldown_seconds", Value(config.cooldown_seconds)},
                   {"target_cpu_percent", readings::finite_or_null(config.target_cpu_percent)},
                   {"metrics", Value(ValueMap{{"cpu_percent", readings::finite_or_null(cpu)},
                                              {"memory_percent", readings::finite_or_null(memory)}})},
                   {"cpu_based_target", Value(cpu_based)},
                   {"memory_based_target", Value(memory_based)}};
  return ValueMap{{"action", Value::from_str("plan")},
          {"plan", Value(std::move(details))},
          {"target_instances", Value(target)},
          {"message", Value::from_string(fmt::format("Scaling plan generated: {} -> {} instances", current, target))}};
}

// Instance counts and the cool-down are counts (a negative one would plan "2 -> -1
// instances"), the bounds may not cross, and the CPU target, which divides every estimate,
// must be a positive finite percentage.
Result<ScalerConfig, NodeError> read_scaler_config(const ValueMap& config) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  VERIDED_TRY(min_instances, node_config::bounded_count(config, "min_instances", 1, kLargest));
  VERIDED_TRY(max_instances, node_config::bounded_count(config, "max_instances", 100, kLargest));
  if (*max_instances < *min_instances)
    return std::unexpected(NodeError::invalid_input("max_instances", fmt::format("at least min_instances ({})", *min_instances),
                                                    fmt::format("{}", *max_instances)));
  VERIDED_TRY(target_cpu, readings::float_or(config, "target_cpu_percent", 60.0));
  if (!(std::isfinite(*target_cpu) && *target_cpu > 0.0))
    return std::unexpected(NodeError::invalid_input("target_cpu_percent", "a positive finite percentage",
                                                    readings::one_decimal(*target_cpu)));
  VERIDED_TRY(cooldown, node_config::bounded_count(config, "cooldown_seconds", 300, kLargest));
  return ScalerConfig{static_cast<std::int64_t>(*min_instances), static_cast<std::int64_t>(*max_instances), *target_cpu,
                      static_cast<std::int64_t>(*cooldown)};
}

NodeResult answer_scaler(const ScalerConfig& config, const ValueMap& inputs) {
  VERIDED_TRY(operation,
              readings::select_operation(inputs, {"scale_horizontal", "scale_vertical", "auto_scale", "plan"}));
  switch (*operation) {
    case 0:
      return scale_horizontal(config, inputs);
    case 1:
      return scale_vertical(inputs);
    case 2:
      return auto_scale(config, inputs);
    default:
      return plan(config, inputs);
  }
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> resource_scaler_factory() {
  return settled_node_factory<ScalerConfig>(kScalerNode, &scaler_inputs, &scaler_outputs, &read_scaler_config,
                                            &answer_scaler);
}

}  // namespace verided::nodes::edge

// ResourceScalerNode: computes horizontal, vertical and CPU-driven scaling decisions and
// scaling plans within configured instance bounds. It only reports; it keeps no record of
// past scaling, so the configured cool-down appears in plans but is never enforced.
#include <fmt/format.h>

#include <algorithm>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/edge_readings.hpp"
#include "nodes/edge/internal/settled_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::edge {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Turns an instance count and optional CPU and memory readings into a proposed instance target or
// machine size. settle_scaler checks the values read at construction and packs them into a
// ScalerConfig; on a run, answer_scaler takes that config, the run's settings and the raw inputs,
// and picks one of four functions by the operation word. The three that work with instance counts
// clamp their target before they write a message, so the texts speak of the bounded figure. The
// functions share no mutable state.
constexpr std::string_view kScalerNode = "ResourceScalerNode";
// Memory utilisation that one instance should carry when a plan weighs memory.
constexpr double kMemoryReferencePercent = 70.0;
// What a utilisation reading that is not given counts as.
constexpr double kUnreadUtilisation = 50.0;

// The values follow the order of the words listed for operation in scaler_settings, because
// answer_scaler casts the word's position straight to this type. "auto_scale" is the third word,
// position 2, and AutoScale is 2; a new operation goes in at the same place in both lists.
enum class ScalerOperation { ScaleHorizontal, ScaleVertical, AutoScale, Plan };

// Instance counts and the cool-down are counts (a negative one would plan "2 -> -1
// instances"), and the CPU target, which divides every estimate, is a positive percentage.
// A utilisation reading is any number, an infinite or NaN one included: the plans say what
// such a reading gives rather than refusing it.
const workflow::NodeSettings& scaler_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // Built on the first call and kept for the life of the process, which lets
  // resource_scaler_factory hand out its address. The two utilisation entries name no kind, so
  // auto_scale and plan read them from the raw inputs with number_or.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: scale_horizontal, scale_vertical, auto_scale, plan",
       .required = true,
       .words = {"scale_horizontal", "scale_vertical", "auto_scale", "plan"}},
      {.key = "current_instances",
       .kind = SettingKind::Integer,
       .description = "Current instance count",
       .default_value = Value(1)},
      {.key = "target_instances",
       .kind = SettingKind::Integer,
       .description = "Target instance count for horizontal scaling; none: the current count"},
      {.key = "cpu_percent", .description = "Current CPU utilization; a number, 50 when absent"},
      {.key = "memory_percent", .description = "Current memory utilization; a number, 50 when absent"},
      {.key = "cpu_cores",
       .kind = SettingKind::Integer,
       .description = "Target CPU cores for vertical scaling",
       .default_value = Value(2)},
      {.key = "memory_gb",
       .kind = SettingKind::Integer,
       .description = "Target memory GB for vertical scaling",
       .default_value = Value(4)},
      {.key = "min_instances",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Lower bound of every instance target",
       .default_value = Value(1)},
      {.key = "max_instances",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Upper bound of every instance target, at least min_instances",
       .default_value = Value(100)},
      {.key = "target_cpu_percent",
       .kind = SettingKind::Number,
       .read = SettingRead::Construction,
       .description = "CPU utilisation one instance should carry",
       .default_value = Value(60.0),
       .min_number = 0.0,
       .above_min = true},
      {.key = "cooldown_seconds",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Cool-down between scalings, reported in plans",
       .default_value = Value(300)},
  }};
  return declared;
}

// The undescribed form is a shorter list, not the described one with its texts removed, so a new
// output has to be considered for both.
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

// Callers pass the target after clamping, so the word can differ from what was asked for: 120
// current instances with 150 wanted and an upper bound of 100 gives "down". The views point at
// string literals and stay valid.
std::string_view direction(std::int64_t current, std::int64_t target) {
  return target > current ? "up" : target < current ? "down" : "none";
}

// Filled by position in settle_scaler, so the order of the fields matters there. That function
// also ensures max_instances >= min_instances. With bounds of 1 and 100, clamp turns a raw 0 into
// 1 and a raw 250 into 100.
struct ScalerConfig {
  std::int64_t min_instances;
  std::int64_t max_instances;
  double target_cpu_percent;
  std::int64_t cooldown_seconds;

  // Raised to the lower bound first, so with the bounds crossed the upper bound wins.
  std::int64_t clamp(std::int64_t raw) const { return std::min(std::max(raw, min_instances), max_instances); }
};

NodeResult scale_horizontal(const ScalerConfig& config, const settings::Values& now) {
  const std::int64_t current = now.integer("current_instances");
  // With no target given the current count is the wish, and it is still clamped. Such a call can
  // therefore propose a change: 0 current instances under a lower bound of 1 comes out as target
  // 1, direction "up".
  const std::int64_t wanted = now.has("target_instances") ? now.integer("target_instances") : current;
  const std::int64_t target = config.clamp(wanted);
  const std::string_view dir = direction(current, target);
  return ValueMap{{"action", Value::from_str("scale_horizontal")},
          {"current_instances", Value(current)},
          {"target_instances", Value(target)},
          {"scale_direction", Value::from_str(dir)},
          {"message", Value::from_string(fmt::format("Horizontal scaling from {} to {} instances (direction: {})",
                                                     current, target, dir))}};
}

NodeResult scale_vertical(const settings::Values& now) {
  const std::int64_t cores = now.integer("cpu_cores");
  const std::int64_t memory = now.integer("memory_gb");
  return ValueMap{
      {"action", Value::from_str("scale_vertical")},
      {"cpu_cores", Value(cores)},
      {"memory_gb", Value(memory)},
      {"scale_direction", Value::from_str("up")},
      {"message", Value::from_string(fmt::format("Vertical scaling to {} CPU cores and {} GB memory", cores, memory))}};
}

NodeResult auto_scale(const ScalerConfig& config, const settings::Values& now, const ValueMap& inputs) {
  const std::int64_t current = now.integer("current_instances");
  VERIDED_TRY(given_cpu, node_config::number_or(inputs, "cpu_percent", kUnreadUtilisation));
  const double cpu = *given_cpu;
  // Proportional rule: the present load is spread so that each instance comes to the target. With
  // 4 instances at 90% and a target of 60%, 4 * 1.5 gives 6; at 30%, 4 * 0.5 gives 2. A plain cast
  // of NaN, or of a double beyond the int64 range, would be undefined in C++, so the conversion is
  // left to ceiling_count.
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

// Estimates the count once from CPU and once from memory and takes the larger, so the scarcer
// resource decides. With 4 instances, CPU at 90% against 60% and memory at 35% against 70%, the
// estimates are 6 and 2 and the target is 6.
NodeResult plan(const ScalerConfig& config, const settings::Values& now, const ValueMap& inputs) {
  const std::int64_t current = now.integer("current_instances");
  VERIDED_TRY(given_cpu, node_config::number_or(inputs, "cpu_percent", kUnreadUtilisation));
  // Absent memory still takes part at 50%. With 10 instances at 6% CPU and a 60% target, the CPU
  // estimate is 1, but memory contributes 50 / 70 * 10, about 7.1 before rounding, and so sets the
  // target.
  VERIDED_TRY(given_memory, node_config::number_or(inputs, "memory_percent", kUnreadUtilisation));
  const double cpu = *given_cpu;
  const double memory = *given_memory;
  const auto count = static_cast<double>(current);
  const std::int64_t cpu_based = readings::ceiling_count((cpu / config.target_cpu_percent) * count);
  const std::int64_t memory_based = readings::ceiling_count((memory / kMemoryReferencePercent) * count);
  const std::int64_t target = config.clamp(std::max(cpu_based, memory_based));
  // The two estimates go in unclamped beside the bounded target, which shows when a bound decided
  // the result: 80 instances at 90% CPU against 60% give a cpu_based_target of 120 but a target of
  // 100 under the default bounds. JSON has no number for NaN or infinity, hence finite_or_null on
  // the doubles.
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

// The bounds may not cross: every target would come out as the upper one.
Result<ScalerConfig, NodeError> settle_scaler(const settings::Values& made, const ValueMap&) {
  const auto min_instances = static_cast<std::int64_t>(made.count("min_instances"));
  const auto max_instances = static_cast<std::int64_t>(made.count("max_instances"));
  // Equal bounds pass and pin the target: with both at 3, clamp returns 3 for any count.
  if (max_instances < min_instances)
    return std::unexpected(NodeError::invalid_input(
        "max_instances", fmt::format("at least min_instances ({})", min_instances), fmt::format("{}", max_instances)));
  return ScalerConfig{min_instances, max_instances, made.number("target_cpu_percent"),
                      static_cast<std::int64_t>(made.count("cooldown_seconds"))};
}

NodeResult answer_scaler(const ScalerConfig& config, const settings::Values& now, const ValueMap& inputs) {
  // There is no default label, so a compiler can warn when a new enumerator has no case. Plan
  // leaves the switch for the return below it. auto_scale and plan also get the raw inputs, where
  // the utilisation readings are.
  switch (static_cast<ScalerOperation>(now.word("operation"))) {
    case ScalerOperation::ScaleHorizontal:
      return scale_horizontal(config, now);
    case ScalerOperation::ScaleVertical:
      return scale_vertical(now);
    case ScalerOperation::AutoScale:
      return auto_scale(config, now, inputs);
    case ScalerOperation::Plan:
      break;
  }
  return plan(config, now, inputs);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> resource_scaler_factory() {
  return settled_node_factory<ScalerConfig>({kScalerNode, &scaler_settings(), &scaler_outputs, &settle_scaler},
                                            &answer_scaler);
}

}  // namespace verided::nodes::edge

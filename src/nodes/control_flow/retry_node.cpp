/*
 * Paces one step of a retry loop: it forwards the data at once when no error came in, and
 * otherwise waits or fails. The factory turns the configuration into a RetrySettings value that
 * the node keeps, while the attempt number and the error arrive with each execution. No attempt
 * state is kept between executions, so the caller has to feed the rising attempt number back in.
 * The delay itself comes from retry_backoff_ms, which depends only on its arguments.
 */
#include "nodes/control_flow/retry_node.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;
using settings::SettingKind;
using settings::SettingRead;

// Bounds "attempt" so that it fits the 32-bit type execute narrows it to, and puts the same bound
// on "max_retries".
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

const workflow::NodeSettings& retry_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "data", .description = "Data to process", .required = true},
      {.key = "attempt",
       .kind = SettingKind::Count,
       .description = "Current attempt number (0-based, default 0)",
       .default_value = core::Value(0),
       .max_integer = kU32Max},
      {.key = "error", .description = "Error from a previous attempt; if absent the operation is treated as successful"},
      {.key = "max_retries",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Attempts allowed before the node fails",
       .default_value = core::Value(3),
       .max_integer = kU32Max},
      {.key = "initial_delay_ms",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Backoff delay before the first retry, in milliseconds",
       .default_value = core::Value(100)},
      {.key = "backoff_multiplier",
       .kind = SettingKind::Number,
       .read = SettingRead::Construction,
       .description = "Factor each further retry's delay grows by",
       .default_value = core::Value(2.0),
       .min_number = 0.0,
       .above_min = true},
  }};
  return declared;
}
std::vector<workflow::ParamDef> retry_outputs(Describe d) {
  return make_params({{"result", K::Any, false, std::nullopt, "Forwarded data"},
                      {"attempts", K::Integer, false, std::nullopt, "Number of attempts made"},
                      {"retry", K::Boolean, false, std::nullopt, "Whether a retry was performed"},
                      {"delay_ms", K::Integer, false, std::nullopt, "Backoff delay applied in milliseconds"}},
                     d);
}

class RetryNode final : public BuiltinNode {
 public:
  explicit RetryNode(RetrySettings settings)
      : BuiltinNode("RetryNode", workflow::declared_inputs(retry_settings(), true), retry_outputs(Describe::Yes)),
        settings_(settings) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(retry_settings(), inputs));
    // The narrowing loses nothing as long as the setting keeps its kU32Max bound.
    const auto attempt = static_cast<std::uint32_t>(now->count("attempt"));
    std::uint64_t delay = 0;
    // A missing error and a null one both mean success. In that case the limit is not looked at,
    // so a success on a late attempt still goes through.
    if (const core::Value* error = inputs.find("error"); error != nullptr && !error->is_null()) {
      // Attempts count from 0, so with max_retries = 3 an error is let through at attempts 0, 1
      // and 2 and fails the node at 3. With max_retries = 0 the first error already fails.
      if (attempt >= settings_.max_retries) {
        co_return verided::unexpected(
            workflow::NodeError::execution_failed(fmt::format("max retries exceeded ({} attempts)", settings_.max_retries)));
      }
      // With the default settings an error at attempt 0 waits 0 ms, at attempt 1 100 ms and at
      // attempt 2 200 ms.
      delay = retry_backoff_ms(settings_, attempt);
      if (delay > 0) co_await wait_millis(delay);
    }
    core::ValueMap out;
    // Widened before the addition, so the highest attempt, 4294967295, gives 4294967296 instead of
    // wrapping to 0.
    out.insert("attempts", core::Value(static_cast<std::int64_t>(attempt) + 1));
    // An integer value holds at most 2^63 - 1; a longer delay (which waits the timer's
    // maximum anyway) is reported as that.
    out.insert("delay_ms", core::Value(core::saturating_narrow<std::int64_t>(delay)));
    // The lookup is dereferenced unchecked, which rests on "data" being declared required and on
    // the settings having been read above.
    out.insert("result", std::move(*inputs.find("data")));
    out.insert("retry", core::Value(attempt != 0));
    co_return out;
  }

 private:
  RetrySettings settings_;
};

}  // namespace

std::uint64_t retry_backoff_ms(const RetrySettings& settings, std::uint32_t attempt) {
  // This also protects the exponent below: attempt - 1 is unsigned and would wrap to 4294967295
  // for attempt 0.
  if (attempt == 0) return 0;
  // Worked out in floating point so that fractional multipliers count: 100 ms with a multiplier of
  // 1.5 at attempt 4 is 100 × 1.5^3 = 337.5, returned as 337. A multiplier below 1 makes the
  // delays shrink.
  const double delay = static_cast<double>(settings.initial_delay_ms) *
                       std::pow(settings.backoff_multiplier, static_cast<double>(attempt - 1));
  return core::saturating_cast<std::uint64_t>(delay);
}

RetryNodeFactory::RetryNodeFactory()
    : workflow::NodeFactory(settings::declared_metadata("RetryNode", "Retry with exponential backoff", "control_flow",
                                                        {"control_flow", "retry", "backoff"}, retry_settings(),
                                                        retry_outputs(Describe::No), "0.2.0")) {}

Result<RetrySettings, workflow::NodeError> RetryNodeFactory::read_settings(const core::ValueMap& config) {
  VERIDED_TRY(made, settings::read_when_made("RetryNode", retry_settings(), config));
  // The values are positional and must follow the field order of RetrySettings; the first two
  // share a type, so swapping them would still compile.
  return RetrySettings{made->count("max_retries"), made->count("initial_delay_ms"), made->number("backoff_multiplier")};
}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> RetryNodeFactory::create(core::ValueMap config) const {
  VERIDED_TRY(settings, read_settings(config));
  return std::make_unique<RetryNode>(*settings);
}

}  // namespace verided::nodes

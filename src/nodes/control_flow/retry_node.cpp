#include "nodes/control_flow/retry_node.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "core/text_forms.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

constexpr std::uint64_t kMaxRetriesCap = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kMaxRetriesExpected = "an integer from 0 to 4294967295 (u32::MAX)";
constexpr std::string_view kMultiplierExpected = "a finite number greater than 0";

std::vector<workflow::ParamDef> retry_inputs(Describe d) {
  return make_params({{"data", K::Any, true, std::nullopt, "Data to process"},
                      {"attempt", K::Integer, false, core::Value(0), "Current attempt number (0-based, default 0)"},
                      {"error", K::Any, false, std::nullopt,
                       "Error from a previous attempt; if absent the operation is treated as successful"}},
                     d);
}
std::vector<workflow::ParamDef> retry_outputs(Describe d) {
  return make_params({{"result", K::Any, false, std::nullopt, "Forwarded data"},
                      {"attempts", K::Integer, false, std::nullopt, "Number of attempts made"},
                      {"retry", K::Boolean, false, std::nullopt, "Whether a retry was performed"},
                      {"delay_ms", K::Integer, false, std::nullopt, "Backoff delay applied in milliseconds"}},
                     d);
}

std::vector<workflow::ParamDef> registered_inputs() {
  std::vector<workflow::ParamDef> params = retry_inputs(Describe::No);
  for (workflow::ParamDef& p : params) p.default_value.reset();
  return params;
}

// The checks that bound a node's settings; `create` and every execution with an error
// run them in this order.
Result<void, workflow::NodeError> check_bounds(const RetrySettings& s) {
  if (!std::isfinite(s.backoff_multiplier) || !(s.backoff_multiplier > 0.0)) {
    return verided::unexpected(workflow::NodeError::invalid_input("backoff_multiplier", std::string(kMultiplierExpected),
                                                        core::text_forms::float_debug(s.backoff_multiplier)));
  }
  if (s.max_retries > kMaxRetriesCap) {
    return verided::unexpected(
        workflow::NodeError::invalid_input("max_retries", std::string(kMaxRetriesExpected), fmt::format("{}", s.max_retries)));
  }
  return {};
}

class RetryNode final : public BuiltinNode {
 public:
  explicit RetryNode(RetrySettings settings)
      : BuiltinNode("RetryNode", retry_inputs(Describe::Yes), retry_outputs(Describe::Yes)), settings_(settings) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    core::Value* data = inputs.find("data");
    if (data == nullptr) co_return verided::unexpected(workflow::NodeError::missing_input("data"));
    std::uint32_t attempt = 0;
    if (const core::Value* a = inputs.find("attempt"); a != nullptr && a->is_integer() && a->as_integer() > 0) {
      attempt = static_cast<std::uint32_t>(static_cast<std::uint64_t>(a->as_integer()));  // modulo 2^32
    }
    std::uint64_t delay = 0;
    if (const core::Value* error = inputs.find("error"); error != nullptr && !error->is_null()) {
      if (auto ok = check_bounds(settings_); !ok) co_return verided::unexpected(std::move(ok.error()));
      if (attempt >= settings_.max_retries) {
        co_return verided::unexpected(
            workflow::NodeError::execution_failed(fmt::format("max retries exceeded ({} attempts)", settings_.max_retries)));
      }
      delay = retry_backoff_ms(settings_, attempt);
      if (delay > 0) co_await wait_millis(delay);
    }
    core::ValueMap out;
    out.insert("attempts", core::Value(static_cast<std::int64_t>(attempt) + 1));
    // An integer value holds at most 2^63 - 1; a longer delay (which waits the timer's
    // maximum anyway) is reported as that.
    out.insert("delay_ms", core::Value(core::saturating_narrow<std::int64_t>(delay)));
    out.insert("result", std::move(*data));
    out.insert("retry", core::Value(attempt != 0));
    co_return out;
  }

 private:
  RetrySettings settings_;
};

}  // namespace

std::uint64_t retry_backoff_ms(const RetrySettings& settings, std::uint32_t attempt) {
  if (attempt == 0) return 0;
  const double delay = static_cast<double>(settings.initial_delay_ms) *
                       std::pow(settings.backoff_multiplier, static_cast<double>(attempt - 1));
  return core::saturating_cast<std::uint64_t>(delay);
}

RetryNodeFactory::RetryNodeFactory()
    : workflow::NodeFactory(with_config(builtin_metadata("RetryNode", "Retry with exponential backoff", "control_flow",
                                                         {"control_flow", "retry", "backoff"}, registered_inputs(),
                                                         retry_outputs(Describe::No), "0.2.0"),
                                        {"max_retries", "initial_delay_ms", "backoff_multiplier"})) {}

Result<RetrySettings, workflow::NodeError> RetryNodeFactory::read_settings(const core::ValueMap& config) {
  RetrySettings s;
  if (const core::Value* v = config.find("max_retries"); v != nullptr && !v->is_null()) {
    if (!v->is_integer()) return verided::unexpected(workflow::NodeError::invalid_input("max_retries", "an integer", v->debug()));
    if (v->as_integer() < 0) {
      return verided::unexpected(workflow::NodeError::invalid_input("max_retries", std::string(kMaxRetriesExpected),
                                                          fmt::format("{}", v->as_integer())));
    }
    s.max_retries = static_cast<std::uint64_t>(v->as_integer());
  }
  if (const core::Value* v = config.find("initial_delay_ms"); v != nullptr && !v->is_null()) {
    if (!v->is_integer()) {
      return verided::unexpected(workflow::NodeError::invalid_input("initial_delay_ms", "an integer", v->debug()));
    }
    if (v->as_integer() < 0) {
      return verided::unexpected(workflow::NodeError::invalid_input("initial_delay_ms", "a non-negative integer",
                                                          fmt::format("{}", v->as_integer())));
    }
    s.initial_delay_ms = static_cast<std::uint64_t>(v->as_integer());
  }
  if (const core::Value* v = config.find("backoff_multiplier"); v != nullptr && !v->is_null()) {
    if (v->is_integer()) {
      s.backoff_multiplier = static_cast<double>(v->as_integer());
    } else if (v->is_float()) {
      s.backoff_multiplier = v->as_float();
    } else {
      return verided::unexpected(
          workflow::NodeError::invalid_input("backoff_multiplier", std::string(kMultiplierExpected), v->debug()));
    }
  }
  if (auto ok = check_bounds(s); !ok) return verided::unexpected(std::move(ok.error()));
  return s;
}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> RetryNodeFactory::create(core::ValueMap config) const {
  auto settings = read_settings(config);
  if (!settings) return verided::unexpected(std::move(settings.error()));
  return std::make_unique<RetryNode>(*settings);
}

}  // namespace verided::nodes

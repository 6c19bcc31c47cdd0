/*
 * Suspends an execution for a number of milliseconds and then forwards its data. The same
 * read_delay serves twice: the factory calls it on the configuration with its own default as
 * fallback, and the node calls it on the inputs with the configured delay as fallback. The nearest
 * setting therefore wins, and both places refuse the same values.
 */
#include "nodes/control_flow/wait_node.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> wait_inputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "Data forwarded after the delay"},
                      {"duration_ms", K::Integer, false, std::nullopt,
                       "Delay in milliseconds (overrides configured default)"}},
                     d);
}
std::vector<workflow::ParamDef> wait_outputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "Forwarded input data"}}, d);
}

// A negative count would read as a delay of some 584 million years when taken as
// unsigned; it is refused instead.
workflow::NodeError negative_duration(std::int64_t ms) {
  return workflow::NodeError::invalid_input("duration_ms", "a non-negative integer", fmt::format("{}", ms));
}

// `duration_ms` when given, else `fallback`. Another kind (a bool, a text, a Float) is
// refused naming the key rather than read as the default delay.
Result<std::uint64_t, workflow::NodeError> read_delay(const core::ValueMap& map, std::uint64_t fallback) {
  VERIDED_TRY(given, node_config::optional_integer(map, "duration_ms"));
  // There are two layers here: *given is the optional, and **given the integer inside it.
  if (!*given) return fallback;
  // The sign must be tested before the cast below. Zero is allowed and gives a delay of 0.
  if (**given < 0) return verided::unexpected(negative_duration(**given));
  return static_cast<std::uint64_t>(**given);
}

class WaitNode final : public BuiltinNode {
 public:
  explicit WaitNode(std::uint64_t delay_ms)
      : BuiltinNode("WaitNode", wait_inputs(Describe::Yes), wait_outputs(Describe::Yes)), delay_ms_(delay_ms) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    // With a factory default of 1000 and a configured 500, an input of 20 waits 20 ms and no input
    // waits 500 ms. A refused value ends the execution before any waiting.
    VERIDED_CO_TRY(delay, read_delay(inputs, delay_ms_));
    co_await wait_millis(*delay);
    core::Value* data = inputs.find("data");
    core::ValueMap out;
    // The output key is present even when no data came in; it then holds a default Value.
    out.insert("data", data != nullptr ? std::move(*data) : core::Value());
    co_return out;
  }

 private:
  std::uint64_t delay_ms_;
};

}  // namespace

WaitNodeFactory::WaitNodeFactory(std::uint64_t default_delay_ms)
    : workflow::NodeFactory(builtin_metadata("WaitNode", "Delays execution for a specified duration", "control_flow",
                                   {"control_flow", "wait", "delay"}, wait_inputs(Describe::No),
                                   wait_outputs(Describe::No))),
      default_delay_ms_(default_delay_ms) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> WaitNodeFactory::create(core::ValueMap config) const {
  // The result is fixed into the node, so the factory's default plays no further part once the
  // node exists.
  VERIDED_TRY(delay, read_delay(config, default_delay_ms_));
  return std::make_unique<WaitNode>(*delay);
}

}  // namespace verided::nodes

#include "nodes/control_flow/wait_node.hpp"

#include <fmt/format.h>

#include "nodes/builtin_node.hpp"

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

class WaitNode final : public BuiltinNode {
 public:
  explicit WaitNode(std::uint64_t delay_ms)
      : BuiltinNode("WaitNode", wait_inputs(Describe::Yes), wait_outputs(Describe::Yes)), delay_ms_(delay_ms) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    std::uint64_t delay = delay_ms_;
    if (const core::Value* d = inputs.find("duration_ms"); d != nullptr && d->is_integer()) {
      if (d->as_integer() < 0) co_return verided::unexpected(negative_duration(d->as_integer()));
      delay = static_cast<std::uint64_t>(d->as_integer());
    }
    co_await wait_millis(delay);
    core::Value* data = inputs.find("data");
    core::ValueMap out;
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
  std::uint64_t delay = default_delay_ms_;
  if (const core::Value* d = config.find("duration_ms"); d != nullptr && d->is_integer()) {
    if (d->as_integer() < 0) return verided::unexpected(negative_duration(d->as_integer()));
    delay = static_cast<std::uint64_t>(d->as_integer());
  }
  return std::make_unique<WaitNode>(delay);
}

}  // namespace verided::nodes

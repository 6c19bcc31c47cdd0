// The nodes of edge types that read their settings once, when they are made (a setting
// that cannot be read refuses the node): one that
// answers each call from them and its inputs alone, without waiting on anything, and one
// that runs a call on them which may wait and honours the run's cancellation. A node is
// immutable once made and safe to run from any number of threads.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::edge {

template <typename Settings>
using Answer = workflow::NodeResult (*)(const Settings&, const core::ValueMap&);

template <typename Settings>
class SettledNode final : public builtin::BuiltinNode {
 public:
  SettledNode(std::string_view type_name, builtin::PortList inputs, builtin::PortList outputs, Settings settings,
              Answer<Settings> answer)
      : BuiltinNode(type_name, inputs(builtin::Describe::Yes), outputs(builtin::Describe::Yes)),
        settings_(std::move(settings)),
        answer_(answer) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    co_return answer_(settings_, inputs);
  }

 private:
  Settings settings_;
  Answer<Settings> answer_;
};

// The type's entry in the "edge" category: its record lists the ports without their
// descriptions, its nodes with them. `type_name` must outlive the program's registries.
template <typename Settings>
std::unique_ptr<workflow::NodeFactory> settled_node_factory(std::string_view type_name, builtin::PortList inputs,
                                                            builtin::PortList outputs,
                                                            Result<Settings, workflow::NodeError> (*read)(const core::ValueMap&),
                                                            Answer<Settings> answer) {
  auto metadata = catalogue::metadata(catalogue::row(type_name, "edge"), inputs(builtin::Describe::No),
                                      outputs(builtin::Describe::No));
  return std::make_unique<catalogue::Factory>(
      std::move(metadata),
      [type_name, inputs, outputs, read,
       answer](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        auto settings = read(config);
        if (!settings) return std::unexpected(std::move(settings).error());
        return std::make_unique<SettledNode<Settings>>(type_name, inputs, outputs, std::move(*settings), answer);
      });
}

template <typename Settings>
using Call = async::Task<workflow::NodeResult> (*)(Settings, core::ValueMap, async::CancellationToken);

// Each execution hands `call` its own copy of the settings.
template <typename Settings>
class SettledCallNode final : public builtin::BuiltinNode {
 public:
  SettledCallNode(std::string_view type_name, builtin::Ports ports, Settings settings, Call<Settings> call)
      : BuiltinNode(type_name, std::move(ports.inputs), std::move(ports.outputs)),
        settings_(std::move(settings)),
        call_(call) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const override {
    return call_(settings_, std::move(inputs), std::move(ctx.cancellation));
  }

 private:
  Settings settings_;
  Call<Settings> call_;
};

// The type's entry in the "edge" category: its record lists `registered`, its nodes `node`.
// `type_name` must outlive the program's registries.
template <typename Settings>
std::unique_ptr<workflow::NodeFactory> settled_call_factory(std::string_view type_name, builtin::Ports registered,
                                                            builtin::Ports node,
                                                            Result<Settings, workflow::NodeError> (*read)(const core::ValueMap&),
                                                            Call<Settings> call) {
  auto metadata = catalogue::metadata(catalogue::row(type_name, "edge"), std::move(registered.inputs),
                                      std::move(registered.outputs));
  return std::make_unique<catalogue::Factory>(
      std::move(metadata),
      [type_name, node = std::move(node), read,
       call](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        auto settings = read(config);
        if (!settings) return std::unexpected(std::move(settings).error());
        return std::make_unique<SettledCallNode<Settings>>(type_name, builtin::Ports(node), std::move(*settings), call);
      });
}

}  // namespace verided::nodes::edge

// The node of an edge type that reads its settings once, when it is made, and answers each
// call from them and its inputs alone, without waiting on anything. A node is immutable once
// made and safe to run from any number of threads.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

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
                                                            Settings (*read)(const core::ValueMap&),
                                                            Answer<Settings> answer) {
  auto metadata = catalogue::metadata(catalogue::row(type_name, "edge"), inputs(builtin::Describe::No),
                                      outputs(builtin::Describe::No));
  return std::make_unique<catalogue::Factory>(
      std::move(metadata),
      [type_name, inputs, outputs, read,
       answer](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        return std::make_unique<SettledNode<Settings>>(type_name, inputs, outputs, read(config), answer);
      });
}

}  // namespace verided::nodes::edge

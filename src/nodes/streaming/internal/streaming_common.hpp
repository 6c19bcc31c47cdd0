// The filing of one streaming type from its catalogue row. Any thread owning the registry.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::streaming {

inline constexpr std::string_view kCategory = "streaming";

inline void register_streaming_factory(workflow::NodeRegistry& registry, std::string_view type_name,
                                       builtin::PairedPortList ports, catalogue::Factory::Create create) {
  auto [inputs, outputs] = ports(builtin::Describe::No);
  auto metadata = catalogue::metadata(catalogue::row(type_name, kCategory), std::move(inputs), std::move(outputs));
  (void)registry.register_factory(std::make_unique<catalogue::Factory>(std::move(metadata), std::move(create)));
}

}  // namespace verided::nodes::streaming

// The registered record of a system node type (NoOpNode, LogNode). Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nodes/node_settings.hpp"

namespace verided::nodes {

// The declaration's record in the "system" category, its inputs keeping their descriptions:
// the system types show them in the registered record, as a node of theirs does.
inline workflow::NodeMetadata system_metadata(std::string_view type_name, std::string_view description,
                                              std::vector<std::string> tags, const workflow::NodeSettings& declared,
                                              std::vector<workflow::ParamDef> outputs) {
  workflow::NodeMetadata metadata =
      settings::declared_metadata(type_name, description, "system", std::move(tags), declared, std::move(outputs));
  metadata.inputs = workflow::declared_inputs(declared, true);
  return metadata;
}

}  // namespace verided::nodes

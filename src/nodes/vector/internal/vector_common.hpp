// What the three vector node types share: the collection setting, and the registration of
// one type with the registry's shared store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/function_node.hpp"
#include "nodes/vector/backend.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::vector {

using StoreRef = std::shared_ptr<const VectorBackend>;

// The "collection" setting every vector type declares: "default" when absent or null; another
// kind is refused, never read as the default collection (which would write into another store).
workflow::SettingDef collection_setting();

// The "filter" input of the query and delete types; another kind is refused, never read as
// "no filter".
workflow::SettingDef filter_setting(std::string description);

// A copy of the `filter` input when it is an Object; none when absent or null.
std::optional<core::ValueMap> input_filter(const core::ValueMap& inputs);

using Body = async::Task<workflow::NodeResult> (*)(StoreRef store, const nodes::settings::Values& made,
                                                   nodes::settings::Values now, core::ValueMap inputs);

// Files a factory for the type's catalogue row whose nodes read their settings by `declared`
// and run `body` on the registry's vector store.
void register_vector_factory(workflow::NodeRegistry& registry, std::string_view type_name,
                             const workflow::NodeSettings& declared, builtin::PortList outputs, Body body);

}  // namespace verided::nodes::vector

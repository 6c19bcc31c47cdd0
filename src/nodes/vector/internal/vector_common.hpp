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
#include "nodes/vector/backend.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::vector {

using StoreRef = std::shared_ptr<const VectorBackend>;

// The configured "collection" String, or "default" when absent or null; another kind is
// refused, never read as the default collection (which would write into another store).
Result<std::string, workflow::NodeError> config_collection(const core::ValueMap& config);

// A copy of the `filter` input when it is an Object; none when absent or null; another kind
// is refused, never read as "no filter".
Result<std::optional<core::ValueMap>, workflow::NodeError> input_filter(const core::ValueMap& inputs);

using MakeNode = Result<std::unique_ptr<workflow::Node>, workflow::NodeError> (*)(StoreRef store,
                                                                                  core::ValueMap config);

// Files a factory for the type's catalogue row that hands the registry's vector store to
// every node it makes.
void register_vector_factory(workflow::NodeRegistry& registry, std::string_view type_name,
                             builtin::PairedPortList ports, MakeNode make);

}  // namespace verided::nodes::vector

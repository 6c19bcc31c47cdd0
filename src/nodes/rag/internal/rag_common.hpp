// What the retrieval nodes share: their configuration readers (a text of another kind counts
// as absent; a size of another kind or below zero is refused), the registration of
// one type from its catalogue row, the query-vector reader and the token estimate. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::rag {

// Between chunks of an assembled context, and after its "Query: " header.
inline constexpr std::string_view kContextSeparator = "\n\n---\n\n";
inline constexpr std::string_view kCategory = "rag";

// The configured String, or the fallback when absent or null; another kind is refused naming
// the key (read as absent, a collection would quietly become "default").
Result<std::string, workflow::NodeError> config_text(const core::ValueMap& config, std::string_view key,
                                                     std::string_view fallback);
// The configured non-negative Integer, or the fallback when absent or null. A negative
// (read as unsigned, practically no limit) or a size of another kind is refused naming the
// key, never replaced by the fallback.
Result<std::uint64_t, workflow::NodeError> config_size(const core::ValueMap& config, std::string_view key,
                                                      std::uint64_t fallback);

// Files a factory for the type's catalogue row; `ports(describe)` gives the type's input
// and output lists, registered without descriptions.
using PortLists = std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> (*)(builtin::Describe);
void register_rag_factory(workflow::NodeRegistry& registry, std::string_view type_name, PortLists ports,
                          catalogue::Factory::Create create);

// The `query_embedding` input as 64-bit floats: MissingInput when absent or not an Array, a
// failure naming the first element that is not a Float.
Result<std::vector<double>, workflow::NodeError> read_query_embedding(const core::ValueMap& inputs);

// Estimated tokens of a text: its UTF-8 bytes divided by four.
inline std::uint64_t estimate_tokens(std::size_t bytes) { return bytes / 4; }

}  // namespace verided::nodes::rag

// What the retrieval nodes share: the settings several types declare alike (the collection,
// the hit count, the query vector), the registration of one declared type from its
// catalogue row, the query-vector reader and the token estimate. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::rag {

// Between chunks of an assembled context, and after its "Query: " header.
inline constexpr std::string_view kContextSeparator = "\n\n---\n\n";
inline constexpr std::string_view kCategory = "rag";

// The collection of the vector store a node reads or writes, "default" unless configured.
workflow::SettingDef collection_setting();
// How many hits a search keeps, 5 unless configured.
workflow::SettingDef top_k_setting();
// The required query vector a search is run with.
workflow::SettingDef query_embedding_setting();

// Files the entry of a declared type of the family whose nodes run `body` on what they read.
void register_declared_rag_node(workflow::NodeRegistry& registry, std::string_view type_name,
                                const workflow::NodeSettings& declared, builtin::PortList outputs,
                                builtin::DeclaredFunctionNode::Body body);

// The `query_embedding` input as 64-bit floats, a failure naming the first element that is
// not a Float. The declaration has already judged it an Array.
Result<std::vector<double>, workflow::NodeError> read_query_embedding(const core::ValueMap& inputs);

// Estimated tokens of a text: its UTF-8 bytes divided by four.
inline std::uint64_t estimate_tokens(std::size_t bytes) { return bytes / 4; }

}  // namespace verided::nodes::rag

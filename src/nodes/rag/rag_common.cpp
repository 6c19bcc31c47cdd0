/*
 * Supplies what the retrieval nodes share: setting definitions, registration under the family's
 * category and the conversion of the query vector. The setting builders return fresh values that
 * each node places in its own declared table. A node that declares the query embedding then calls
 * the reader at run time, before it searches the store.
 */
#include "nodes/rag/internal/rag_common.hpp"

#include <fmt/format.h>

#include "nodes/catalogue.hpp"

namespace verided::nodes::rag {

using workflow::SettingDef;
using workflow::SettingKind;
using workflow::SettingRead;

SettingDef collection_setting() {
  return {.key = "collection",
          .kind = SettingKind::Text,
          .read = SettingRead::Construction,
          .description = "Collection of the vector store",
          .default_value = core::Value("default")};
}

SettingDef top_k_setting() {
  return {.key = "top_k",
          .kind = SettingKind::Count,
          .read = SettingRead::Construction,
          .description = "Most hits kept, best first",
          .default_value = core::Value(5)};
}

SettingDef query_embedding_setting() {
  return {.key = "query_embedding",
          .kind = SettingKind::Array,
          .description = "Query embedding vector",
          .required = true,
          .element = SettingKind::Number};
}

void register_declared_rag_node(workflow::NodeRegistry& registry, std::string_view type_name,
                                const workflow::NodeSettings& declared, builtin::PortList outputs,
                                builtin::DeclaredFunctionNode::Body body) {
  builtin::register_declared_function_node(registry, catalogue::row(type_name, kCategory), declared, outputs, body);
}

Result<std::vector<double>, workflow::NodeError> read_query_embedding(const core::ValueMap& inputs) {
  // The lookup is dereferenced unchecked, so call this only from a node that declares
  // `query_embedding_setting()`, which makes the key required and an array.
  const core::Array& elements = inputs.find("query_embedding")->as_array();
  std::vector<double> query;
  query.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // The first element that is not a float refuses the whole vector and is named by its
    // zero-based index. An empty array passes and gives an empty query, for which the store scores
    // each entry 0.
    if (!elements[i].is_float())
      return std::unexpected(workflow::NodeError::execution_failed(fmt::format("query_embedding[{}] is not a float", i)));
    query.push_back(elements[i].as_float());
  }
  return query;
}

}  // namespace verided::nodes::rag

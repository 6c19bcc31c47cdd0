#include "nodes/rag/internal/rag_common.hpp"

#include <limits>

#include <fmt/format.h>

#include "nodes/node_config.hpp"

namespace verided::nodes::rag {

Result<std::string, workflow::NodeError> config_text(const core::ValueMap& config, std::string_view key,
                                                     std::string_view fallback) {
  return node_config::text_or(config, key, fallback);
}

Result<std::uint64_t, workflow::NodeError> config_size(const core::ValueMap& config, std::string_view key,
                                                      std::uint64_t fallback) {
  return node_config::bounded_count(config, key, fallback,
                                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

void register_rag_factory(workflow::NodeRegistry& registry, std::string_view type_name, PortLists ports,
                          catalogue::Factory::Create create) {
  auto [inputs, outputs] = ports(builtin::Describe::No);
  auto metadata = catalogue::metadata(catalogue::row(type_name, kCategory), std::move(inputs), std::move(outputs));
  (void)registry.register_factory(std::make_unique<catalogue::Factory>(std::move(metadata), std::move(create)));
}

Result<std::vector<double>, workflow::NodeError> read_query_embedding(const core::ValueMap& inputs) {
  const core::Array* elements = node_config::find_array(inputs, "query_embedding");
  if (elements == nullptr) return std::unexpected(workflow::NodeError::missing_input("query_embedding"));
  std::vector<double> query;
  query.reserve(elements->size());
  for (std::size_t i = 0; i < elements->size(); ++i) {
    if (!(*elements)[i].is_float())
      return std::unexpected(workflow::NodeError::execution_failed(fmt::format("query_embedding[{}] is not a float", i)));
    query.push_back((*elements)[i].as_float());
  }
  return query;
}

}  // namespace verided::nodes::rag

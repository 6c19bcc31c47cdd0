// VectorDeleteNode: removes the records of its collection named by `ids` or whose metadata
// carries `filter`.
#include "core/result_try.hpp"
#include "nodes/vector/internal/vector_common.hpp"
#include "nodes/vector/vector_nodes.hpp"

namespace verided::nodes::vector {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

// Deletes records from a vector collection and reports how many went. Registration binds the
// settings, outputs and body to the registry's shared store. The collection name comes from the
// settings read at construction, while ids and filter arrive with each run, and a record goes if
// either selects it.
constexpr std::string_view kVectorDelete = "VectorDeleteNode";

// An id of another kind is refused, never dropped from what is deleted.
const workflow::NodeSettings& delete_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "ids", .kind = settings::SettingKind::Texts, .description = "IDs of vectors to delete"},
      filter_setting("Metadata field matches to select vectors for deletion"),
      collection_setting(),
  }};
  return declared;
}

std::vector<workflow::ParamDef> delete_outputs(builtin::Describe d) {
  return builtin::make_params({{"deleted_count", ParamType(K::Integer), false, std::nullopt, "Number of vectors deleted"}},
                              d);
}

async::Task<workflow::NodeResult> delete_vectors(StoreRef store, const settings::Values& made, settings::Values now,
                                                 ValueMap inputs) {
  std::optional<std::vector<std::string>> ids;
  if (now.has("ids")) ids = now.texts("ids");
  std::optional<ValueMap> filter = input_filter(inputs);
  // Tests presence, not content: an empty id list without a filter passes and deletes nothing.
  // With neither given, the run fails instead of reporting zero deletions.
  if (!ids && !filter) co_return std::unexpected(NodeError::missing_input("ids or filter"));
  VERIDED_CO_TRY(removed, co_await store->remove(made.text("collection").str(), std::move(ids), std::move(filter)));
  // With the in-memory store, a collection that does not exist gives 0 here, not an error.
  co_return ValueMap{{"deleted_count", Value(static_cast<std::int64_t>(*removed))}};
}

}  // namespace

void register_vector_delete_node(workflow::NodeRegistry& registry) {
  register_vector_factory(registry, kVectorDelete, delete_settings(), &delete_outputs, &delete_vectors);
}

}  // namespace verided::nodes::vector

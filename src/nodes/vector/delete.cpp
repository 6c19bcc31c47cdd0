// VectorDeleteNode: removes the records of its collection named by `ids` or whose metadata
// carries `filter`.
#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/vector/internal/vector_common.hpp"
#include "nodes/vector/vector_nodes.hpp"

namespace verided::nodes::vector {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kVectorDelete = "VectorDeleteNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> delete_ports(builtin::Describe d) {
  return {
      builtin::make_params({{"ids", ParamType::array_of(K::String), false, std::nullopt, "IDs of vectors to delete"},
                            {"filter", ParamType(K::Object), false, std::nullopt,
                             "Metadata field matches to select vectors for deletion"}},
                           d),
      builtin::make_params({{"deleted_count", ParamType(K::Integer), false, std::nullopt, "Number of vectors deleted"}},
                           d)};
}

// The String elements of an `ids` Array, others skipped; none when `ids` is not an Array.
// An id of another kind is refused, never dropped from what is deleted.
Result<std::optional<std::vector<std::string>>, NodeError> input_ids(const ValueMap& inputs) {
  return node_config::optional_texts(inputs, "ids");
}

class VectorDeleteNode final : public builtin::BuiltinNode {
 public:
  VectorDeleteNode(StoreRef store, std::string collection)
      : BuiltinNode(kVectorDelete, delete_ports(builtin::Describe::Yes).first,
                    delete_ports(builtin::Describe::Yes).second),
        store_(std::move(store)),
        collection_(std::move(collection)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(ids_given, input_ids(inputs));
    std::optional<std::vector<std::string>> ids = std::move(*ids_given);
    VERIDED_CO_TRY(filter_given, input_filter(inputs));
    std::optional<ValueMap> filter = std::move(*filter_given);
    if (!ids && !filter) co_return std::unexpected(NodeError::missing_input("ids or filter"));
    VERIDED_CO_TRY(removed, co_await store_->remove(collection_, std::move(ids), std::move(filter)));
    co_return ValueMap{{"deleted_count", Value(static_cast<std::int64_t>(*removed))}};
  }

 private:
  StoreRef store_;
  std::string collection_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_delete_node(StoreRef store, ValueMap config) {
  VERIDED_TRY(collection, config_collection(config));
  return std::make_unique<VectorDeleteNode>(std::move(store), std::move(*collection));
}

}  // namespace

void register_vector_delete_node(workflow::NodeRegistry& registry) {
  register_vector_factory(registry, kVectorDelete, &delete_ports, &make_delete_node);
}

}  // namespace verided::nodes::vector

// VectorUpsertNode: stores the records of its `vectors` input in its collection, replacing
// records with the same id in place.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/vector/internal/vector_common.hpp"
#include "nodes/vector/vector_input.hpp"
#include "nodes/vector/vector_nodes.hpp"

namespace verided::nodes::vector {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kVectorUpsert = "VectorUpsertNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> upsert_ports(builtin::Describe d) {
  return {builtin::make_params({{"vectors", ParamType::array_of(K::Object), true, std::nullopt,
                                 "Array of objects with id, embedding, and metadata fields"}},
                               d),
          builtin::make_params(
              {{"upserted_count", ParamType(K::Integer), false, std::nullopt, "Number of vectors upserted"},
               {"ids", ParamType::array_of(K::String), false, std::nullopt, "IDs of the upserted vectors"}},
              d)};
}

class VectorUpsertNode final : public builtin::BuiltinNode {
 public:
  VectorUpsertNode(StoreRef store, std::string collection, std::optional<std::int64_t> dimension)
      : BuiltinNode(kVectorUpsert, upsert_ports(builtin::Describe::Yes).first,
                    upsert_ports(builtin::Describe::Yes).second),
        store_(std::move(store)),
        collection_(std::move(collection)),
        dimension_(dimension) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Array* vectors = node_config::find_array(inputs, "vectors");
    if (vectors == nullptr) co_return std::unexpected(NodeError::missing_input("vectors"));
    VERIDED_CO_TRY(records, parse_vector_records(*vectors, dimension_));
    VERIDED_CO_TRY(outcome, co_await store_->upsert(collection_, std::move(*records)));
    core::Array ids;
    ids.reserve(outcome->ids.size());
    for (std::string& id : outcome->ids) ids.push_back(Value::from_string(std::move(id)));
    co_return ValueMap{{"upserted_count", Value(static_cast<std::int64_t>(outcome->count))},
                       {"ids", Value(std::move(ids))}};
  }

 private:
  StoreRef store_;
  std::string collection_;
  std::optional<std::int64_t> dimension_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_upsert_node(StoreRef store, ValueMap config) {
  VERIDED_TRY(collection, config_collection(config));
  // A dimension of another kind (2.0, "2") or below one is refused: read as absent, no
  // vector's width would be checked.
  VERIDED_TRY(dimension, node_config::optional_integer(config, "dimension"));
  if (*dimension && **dimension < 1)
    return std::unexpected(NodeError::invalid_input("dimension", "a positive integer", fmt::format("{}", **dimension)));
  return std::make_unique<VectorUpsertNode>(std::move(store), std::move(*collection), *dimension);
}

}  // namespace

void register_vector_upsert_node(workflow::NodeRegistry& registry) {
  register_vector_factory(registry, kVectorUpsert, &upsert_ports, &make_upsert_node);
}

}  // namespace verided::nodes::vector

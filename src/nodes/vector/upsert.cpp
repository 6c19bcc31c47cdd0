// VectorUpsertNode: stores the records of its `vectors` input in its collection, replacing
// records with the same id in place.
#include "core/result_try.hpp"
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

// A dimension of another kind (2.0, "2") or below one is refused: read as absent, no
// vector's width would be checked.
const workflow::NodeSettings& upsert_settings() {
  // One list serves every node of this type. `dimension` is read at construction, and with no
  // default it can be absent, which configured_dimension turns into "no width check".
  static const workflow::NodeSettings declared{{
      {.key = "vectors",
       .kind = settings::SettingKind::Array,
       .description = "Array of objects with id, embedding, and metadata fields",
       .required = true,
       .element = settings::SettingKind::Object,
       .members = {{.key = "id", .description = "The record's id, a string"},
                   {.key = "embedding", .description = "The record's vector"},
                   {.key = "metadata", .kind = settings::SettingKind::Object, .description = "What the record carries"}}},
      collection_setting(),
      {.key = "dimension",
       .kind = settings::SettingKind::Count,
       .read = settings::SettingRead::Construction,
       .description = "Number of elements every embedding must have; none: any",
       .min_integer = 1},
  }};
  return declared;
}

// Both names have to match the keys of the map upsert_vectors returns.
std::vector<workflow::ParamDef> upsert_outputs(builtin::Describe d) {
  return builtin::make_params({{"upserted_count", ParamType(K::Integer), false, std::nullopt, "Number of vectors upserted"},
                               {"ids", ParamType::array_of(K::String), false, std::nullopt, "IDs of the upserted vectors"}},
                              d);
}

// Keeps "not configured" apart from a number: with 3 configured, an embedding of two elements is
// refused, while nullopt lets embeddings of different widths through to the store.
std::optional<std::int64_t> configured_dimension(const settings::Values& made) {
  if (!made.has("dimension")) return std::nullopt;
  return made.integer("dimension");
}

// The unnamed parameter holds the settings for this run, and nothing is taken from it: the
// collection and the dimension both come from `made`, which must outlive the coroutine because it
// is held by reference.
async::Task<workflow::NodeResult> upsert_vectors(StoreRef store, const settings::Values& made, settings::Values,
                                                 ValueMap inputs) {
  // All records are converted before the store is called, so one malformed record means that none
  // of the batch is sent. The unchecked `find` relies on `vectors` being declared required.
  VERIDED_CO_TRY(records, parse_vector_records(inputs.find("vectors")->as_array(), configured_dimension(made)));
  VERIDED_CO_TRY(outcome, co_await store->upsert(made.text("collection").str(), std::move(*records)));
  core::Array ids;
  ids.reserve(outcome->ids.size());
  // The ids are moved out of the outcome, which is why the loop takes them by non-const reference.
  // They are reported in the store's order.
  for (std::string& id : outcome->ids) ids.push_back(Value::from_string(std::move(id)));
  // Both outputs describe what the store reports, not the size of the input array.
  co_return ValueMap{{"upserted_count", Value(static_cast<std::int64_t>(outcome->count))}, {"ids", Value(std::move(ids))}};
}

}  // namespace

void register_vector_upsert_node(workflow::NodeRegistry& registry) {
  register_vector_factory(registry, kVectorUpsert, upsert_settings(), &upsert_outputs, &upsert_vectors);
}

}  // namespace verided::nodes::vector

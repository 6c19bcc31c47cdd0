#include "nodes/vector/internal/vector_common.hpp"

#include <fmt/format.h>

#include <array>

#include "core/sharded_map.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::vector {

namespace {

constexpr std::string_view kCategory = "vector";
constexpr std::array<std::string_view, 3> kVectorTypes{"VectorUpsertNode", "VectorQueryNode", "VectorDeleteNode"};

// The registration steps only get the registry, yet the three types of one registry must
// share one store. Each of our factories owns a `StoreLink`; a process-wide table maps the
// address of a factory's metadata (as the registry hands it out) to a weak reference to
// that factory's link. While the link lives its factory lives at that address, so a live
// link found under a type's metadata is that registry's own, never a departed registry's
// whose address was reused.
struct StoreLink {
  std::shared_ptr<const InMemoryVectorBackend> store;
};

core::ShardedMap<std::weak_ptr<StoreLink>>& links() {
  // Never destroyed: registries may be torn down while the process exits.
  static auto* const table = new core::ShardedMap<std::weak_ptr<StoreLink>>();
  return *table;
}

std::string link_key(const workflow::NodeMetadata* metadata) {
  return fmt::format("{}", static_cast<const void*>(metadata));
}

// The store of a vector type already filed in this registry by us, or a new one.
std::shared_ptr<const InMemoryVectorBackend> registry_store(const workflow::NodeRegistry& registry) {
  for (std::string_view name : kVectorTypes) {
    const workflow::NodeMetadata* metadata = registry.has_type(name);
    if (metadata == nullptr) continue;
    if (auto weak = links().get(link_key(metadata)))
      if (auto link = weak->lock()) return link->store;
  }
  return std::make_shared<const InMemoryVectorBackend>();
}

}  // namespace

workflow::SettingDef collection_setting() {
  return {.key = "collection",
          .kind = settings::SettingKind::Text,
          .read = settings::SettingRead::Construction,
          .description = "Collection the node works on (default: \"default\")",
          .default_value = core::Value("default")};
}

workflow::SettingDef filter_setting(std::string description) {
  return {.key = "filter", .kind = settings::SettingKind::Object, .description = std::move(description)};
}

std::optional<core::ValueMap> input_filter(const core::ValueMap& inputs) {
  const core::ValueMap* fields = node_config::find_object(inputs, "filter");
  if (fields == nullptr) return std::nullopt;
  return *fields;
}

void register_vector_factory(workflow::NodeRegistry& registry, std::string_view type_name,
                             const workflow::NodeSettings& declared, builtin::PortList outputs, Body body) {
  auto link = std::make_shared<StoreLink>(StoreLink{registry_store(registry)});
  const catalogue::Row& row = catalogue::row(type_name, kCategory);
  auto metadata = settings::declared(catalogue::metadata(row, {}, outputs(builtin::Describe::No)), declared);
  auto factory = std::make_unique<catalogue::Factory>(
      std::move(metadata), [type_name = row.type_name, &declared, outputs, body, link](core::ValueMap config) {
        return builtin::make_declared_node<StoreRef>(type_name, declared, outputs, body, link->store, config);
      });
  const workflow::NodeMetadata* filed = &factory->metadata();
  if (registry.register_factory(std::move(factory))) links().insert(link_key(filed), link);
}

}  // namespace verided::nodes::vector

/*
 * Keeps one factory per type name and makes nodes through it. Registration moves the factory into
 * the map, which owns it from then on; lookups hand out pointers and views into that map. As
 * entries are never removed or replaced, these stay valid for as long as the registry lives.
 */
#include "workflow/node_registry.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::workflow {

std::string RegisterError::message() const {
  return fmt::format("node type '{}' is already registered", type_name_);
}

std::string RegisterError::debug() const {
  return fmt::format("RegisterError {{ type_name: {} }}", core::text_forms::string_debug(type_name_));
}

Result<void, RegisterError> NodeRegistry::register_factory(std::unique_ptr<NodeFactory> factory) {
  // The name is copied because the factory that holds the original is moved away below.
  std::string name = factory->metadata().type_name;
  // The refused factory is destroyed on return, as this function owns it; the one filed earlier is
  // untouched.
  if (factories_.contains(name)) return unexpected(RegisterError(std::move(name)));
  factories_.emplace(std::move(name), std::move(factory));
  return {};
}

const NodeMetadata* NodeRegistry::has_type(std::string_view type_name) const {
  auto it = factories_.find(type_name);
  return it == factories_.end() ? nullptr : &it->second->metadata();
}

std::vector<std::string_view> NodeRegistry::list_types() const {
  std::vector<std::string_view> names;
  names.reserve(factories_.size());
  // The views refer to the map's own keys, which do not move when later registrations rehash it.
  for (const auto& [name, factory] : factories_) names.emplace_back(name);
  return names;
}

Result<std::unique_ptr<Node>, NodeError> NodeRegistry::create(std::string_view type_name,
                                                               core::ValueMap config) const {
  auto it = factories_.find(type_name);
  // Only the unknown name is reported here; configuration problems come back unchanged from the
  // factory.
  if (it == factories_.end()) return unexpected(NodeError::internal(fmt::format("unknown node type: {}", type_name)));
  return it->second->create(std::move(config));
}

}  // namespace verided::workflow

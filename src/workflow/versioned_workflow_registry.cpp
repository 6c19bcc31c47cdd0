/*
 * Keeps definitions in a hash map keyed by name and version, with a second map from definition
 * hash to key. Registration writes both. The definitions map has no order, so listing scans all of
 * it and sorts the matches, and the latest version is the last of that listing.
 */
#include "workflow/versioned_workflow_registry.hpp"

#include <algorithm>
#include <functional>

#include "workflow/version_order.hpp"

namespace verided::workflow {

std::size_t VersionedWorkflowRegistry::KeyHash::operator()(const VersionKey& k) const {
  std::size_t h = std::hash<std::string>{}(k.name);
  return h ^ (std::hash<std::string>{}(k.version) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::string VersionedWorkflowRegistry::register_definition(std::string name, std::string version,
                                                           WorkflowDefinition definition) {
  std::string hash = workflow_definition_hash(definition);
  VersionKey key{std::move(name), std::move(version)};
  // The key is copied here because the next line moves it. When two registrations give the same
  // hash, the later pair wins.
  hash_index_.insert_or_assign(hash, key);
  definitions_.insert_or_assign(std::move(key), std::move(definition));
  return hash;
}

const WorkflowDefinition* VersionedWorkflowRegistry::get(std::string_view name, std::string_view version) const {
  auto it = definitions_.find(VersionKey{std::string(name), std::string(version)});
  // Points into the map: later insertions leave it valid, but registering the same pair again
  // assigns over the definition it refers to.
  return it == definitions_.end() ? nullptr : &it->second;
}

std::vector<VersionInfo> VersionedWorkflowRegistry::list_versions(std::string_view name) const {
  std::vector<VersionInfo> out;
  for (const auto& [key, definition] : definitions_) {
    if (key.name != name) continue;
    out.push_back(VersionInfo{key.name, key.version, workflow_definition_hash(definition), std::string()});
  }
  // Different texts can tie, as "1.0" and "1.x" do by both reading as 1, 0; ties keep the map's
  // unspecified iteration order.
  std::stable_sort(out.begin(), out.end(),
                   [](const VersionInfo& a, const VersionInfo& b) { return version_precedes(a.version, b.version); });
  return out;
}

const WorkflowDefinition* VersionedWorkflowRegistry::latest_version(std::string_view name) const {
  auto versions = list_versions(name);
  if (versions.empty()) return nullptr;
  return get(versions.back().name, versions.back().version);
}

std::optional<VersionKey> VersionedWorkflowRegistry::lookup_hash(std::string_view hash) const {
  auto it = hash_index_.find(std::string(hash));
  if (it == hash_index_.end()) return std::nullopt;
  return it->second;
}

}  // namespace verided::workflow

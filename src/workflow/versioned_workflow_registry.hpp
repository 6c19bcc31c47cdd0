// VersionedWorkflowRegistry: workflow definitions kept in memory under a (name, version)
// pair, with an index from each definition's hash back to the pair it was registered
// under. A pair holds only its latest definition; hash index entries are never removed,
// so the hash of a replaced definition still names its pair.
//
// Not thread-safe: the owner serialises access (the Python object's borrow flag under the
// interpreter lock).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workflow/definition.hpp"

namespace verided::workflow {

struct VersionKey {
  std::string name;
  std::string version;

  friend bool operator==(const VersionKey&, const VersionKey&) = default;
};

struct VersionInfo {
  std::string name;
  std::string version;
  std::string workflow_hash;
  std::string registered_at;  // the registry keeps no time: always empty
};

class VersionedWorkflowRegistry {
 public:
  // Stores `definition` under (name, version), replacing any earlier one, maps its hash to
  // the pair and returns the hash.
  std::string register_definition(std::string name, std::string version, WorkflowDefinition definition);

  const WorkflowDefinition* get(std::string_view name, std::string_view version) const;
  // Every version of `name`, ascending in version order (`version_precedes`); the hash
  // is recomputed from each stored definition.
  std::vector<VersionInfo> list_versions(std::string_view name) const;
  // The definition of the greatest version of `name`.
  const WorkflowDefinition* latest_version(std::string_view name) const;
  std::optional<VersionKey> lookup_hash(std::string_view hash) const;
  std::size_t workflow_count() const { return definitions_.size(); }

 private:
  struct KeyHash {
    std::size_t operator()(const VersionKey& k) const;
  };

  std::unordered_map<VersionKey, WorkflowDefinition, KeyHash> definitions_;
  std::unordered_map<std::string, VersionKey> hash_index_;
};

}  // namespace verided::workflow

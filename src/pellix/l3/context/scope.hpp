// ContextScope: the hierarchical key-value memory the agents of a plan share. A root
// belongs to the top-level owner; each child scope belongs to a child agent and holds a
// frozen copy of its parent as it was at the child's creation. Reads fall through to the
// ancestors, writes stay local, and a parent merges what its child wrote.
//
// Every read passes the scope's read projection and the read projection of every ancestor
// (a child never reads a key one of its ancestors may not read) and the scope's clearance;
// every write passes its write projection and clearance; a merge copies only keys both the
// child's and the parent's write projections permit.
//
// No internal lock: the owner serialises access. The frozen ancestor copies are shared
// read-only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/l3/context/projection.hpp"

namespace verided::pellix::l3 {

struct ContextValue {
  core::json::Json value;
  core::Uuid written_by;
  core::UtcNanos written_at{};
  ClassificationLevel classification = ClassificationLevel::Restricted;
};

struct MergeConflict {
  std::string key;
  core::UtcNanos parent_written_at{};
  core::UtcNanos child_written_at{};
  // The child's value always wins.
};

struct MergeResult {
  std::vector<std::string> merged_keys;
  std::vector<std::string> skipped_keys;  // outside a write projection: not copied
  std::vector<MergeConflict> conflicts;
};

class ContextScope {
 public:
  // Unrestricted projections, clearance TopSecret, default classification Restricted.
  static ContextScope root(core::Uuid owner_id);

  // Refuses a read projection that is not a subset of this scope's, a clearance above this
  // scope's, and a default classification above the child's clearance. Records the child.
  Result<ContextScope, ScopeError> create_child(core::Uuid owner_id, ScopeProjection read_projection,
                                                ScopeProjection write_projection,
                                                std::optional<ClassificationLevel> clearance = std::nullopt,
                                                std::optional<ClassificationLevel> default_classification = std::nullopt);

  // The value the nearest holder keeps under `key`, when every read projection on the chain
  // permits the key and the value is within this scope's clearance.
  std::optional<core::json::Json> get(std::string_view key) const;
  Result<void, ScopeError> set(std::string key, core::json::Json value,
                               std::optional<ClassificationLevel> classification = std::nullopt);
  // Removes a local value without checks; an ancestor's value under the key shows again.
  std::optional<ContextValue> remove(std::string_view key);
  // Keys readable from this scope's own data or any ancestor's, sorted, without duplicates.
  std::vector<std::string> visible_keys() const;
  std::map<std::string, core::json::Json> snapshot() const;
  // Copies the child's permitted writes into this scope (the child's value wins a conflict)
  // and forgets the child. NotAChild when the child was not created from this scope.
  Result<MergeResult, ScopeError> merge_child_results(const ContextScope& child);

  const core::Uuid& scope_id() const { return scope_id_; }
  const core::Uuid& owner_id() const { return owner_id_; }
  const std::vector<core::Uuid>& children() const { return children_; }
  const std::unordered_map<std::string, ContextValue>& data() const { return data_; }
  ClassificationLevel clearance() const { return clearance_; }
  ClassificationLevel default_classification() const { return default_classification_; }
  const ScopeProjection& read_projection() const { return read_projection_; }
  const ScopeProjection& write_projection() const { return write_projection_; }
  core::UtcNanos created_at() const { return created_at_; }

 private:
  ContextScope(core::Uuid owner_id, ScopeProjection read, ScopeProjection write);
  // This scope's read projection and every ancestor's permit the key.
  bool chain_permits(std::string_view key) const;

  ScopeProjection read_projection_;
  ScopeProjection write_projection_;
  std::vector<core::Uuid> children_;
  std::unordered_map<std::string, ContextValue> data_;
  core::Uuid scope_id_;
  std::shared_ptr<const ContextScope> parent_;
  core::Uuid owner_id_;
  core::UtcNanos created_at_{};
  ClassificationLevel clearance_ = ClassificationLevel::TopSecret;
  ClassificationLevel default_classification_ = ClassificationLevel::Restricted;
};

}  // namespace verided::pellix::l3

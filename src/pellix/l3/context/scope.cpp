/*
 * Stores values per scope and applies projections and clearances as they are read, written and
 * merged. A child is linked to a frozen copy of its parent, so lookups walk a chain of snapshots
 * and later writes to the live parent stay invisible to it. The child's own writes reach the
 * parent only when the owner passes the child to merge_child_results. Snapshot and live parent
 * share a scope id, which is how a merge recognises its child.
 */
#include "pellix/l3/context/scope.hpp"

#include <algorithm>

#include "pellix/l3/internal/json_out.hpp"

namespace verided::pellix::l3 {

namespace {

ScopeError scope_error(ScopeError::Kind kind) {
  ScopeError e;
  e.kind = kind;
  return e;
}

}  // namespace

// Clearance and default classification keep their member initialisers here: right for a root,
// replaced by create_child for a child.
ContextScope::ContextScope(core::Uuid owner_id, ScopeProjection read, ScopeProjection write)
    : read_projection_(std::move(read)),
      write_projection_(std::move(write)),
      scope_id_(core::Uuid::new_v4()),
      owner_id_(owner_id),
      created_at_(detail::now_utc()) {}

ContextScope ContextScope::root(core::Uuid owner_id) {
  return ContextScope(owner_id, ScopeProjection::unrestricted(), ScopeProjection::unrestricted());
}

Result<ContextScope, ScopeError> ContextScope::create_child(core::Uuid owner_id, ScopeProjection read_projection,
                                                            ScopeProjection write_projection,
                                                            std::optional<ClassificationLevel> clearance,
                                                            std::optional<ClassificationLevel> default_classification) {
  // Only the read projection is compared with the parent's. A wider write projection is accepted,
  // and the merge later filters by this scope's own. Every check comes before the first change, so
  // a refusal leaves this scope as it was.
  if (!read_projection.is_subset_of(read_projection_)) {
    return unexpected(scope_error(ScopeError::Kind::ProjectionNotSubset));
  }
  const ClassificationLevel child_clearance = clearance.value_or(clearance_);
  if (child_clearance > clearance_) {
    ScopeError e = scope_error(ScopeError::Kind::ClearanceExceedsParent);
    e.a = clearance_;
    e.b = child_clearance;
    return unexpected(e);
  }
  const ClassificationLevel child_default = default_classification.value_or(default_classification_);
  // Also applies to an inherited default: a child of a root given clearance Public and no default
  // is refused, since Restricted is above Public.
  if (child_default > child_clearance) {
    ScopeError e = scope_error(ScopeError::Kind::DefaultClassificationExceedsClearance);
    e.a = child_default;
    e.b = child_clearance;
    return unexpected(e);
  }
  ContextScope child(owner_id, std::move(read_projection), std::move(write_projection));
  children_.push_back(child.scope_id_);
  // Copies this scope's data, but the copy shares its own parent pointer, so older ancestors are
  // not duplicated. The child's id was recorded first and therefore appears in the copy as well.
  child.parent_ = std::make_shared<const ContextScope>(*this);
  child.clearance_ = child_clearance;
  child.default_classification_ = child_default;
  return child;
}

bool ContextScope::chain_permits(std::string_view key) const {
  for (const ContextScope* s = this; s != nullptr; s = s->parent_.get()) {
    if (!s->read_projection_.permits(key)) return false;
  }
  return true;
}

// An empty result does not say whether the key is forbidden, absent or above the clearance.
std::optional<core::json::Json> ContextScope::get(std::string_view key) const {
  if (!chain_permits(key)) return std::nullopt;
  const std::string k(key);
  for (const ContextScope* s = this; s != nullptr; s = s->parent_.get()) {
    auto it = s->data_.find(k);
    if (it == s->data_.end()) continue;
    // The nearest holder decides, even when its value is above this scope's clearance.
    if (it->second.classification > clearance_) return std::nullopt;
    return it->second.value;
  }
  return std::nullopt;
}

Result<void, ScopeError> ContextScope::set(std::string key, core::json::Json value,
                                           std::optional<ClassificationLevel> classification) {
  // Tests this scope's write projection alone, not the ancestors'. Both refusals return before
  // data_ is touched, so an earlier value under the key survives.
  if (!write_projection_.permits(key)) {
    ScopeError e = scope_error(ScopeError::Kind::WriteProjectionViolation);
    e.key = std::move(key);
    return unexpected(std::move(e));
  }
  const ClassificationLevel level = classification.value_or(default_classification_);
  if (level > clearance_) {
    ScopeError e = scope_error(ScopeError::Kind::ClassificationExceedsClearance);
    e.key = std::move(key);
    e.a = level;
    e.b = clearance_;
    return unexpected(std::move(e));
  }
  data_.insert_or_assign(std::move(key), ContextValue{std::move(value), owner_id_, detail::now_utc(), level});
  return {};
}

std::optional<ContextValue> ContextScope::remove(std::string_view key) {
  auto it = data_.find(std::string(key));
  if (it == data_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry.
  ContextValue removed = std::move(it->second);
  data_.erase(it);
  return removed;
}

std::vector<std::string> ContextScope::visible_keys() const {
  std::vector<std::string> keys;
  for (const ContextScope* s = this; s != nullptr; s = s->parent_.get()) {
    for (const auto& [key, value] : s->data_) {
      // Compares with the clearance of the scope being asked, not that of the ancestor holding the
      // value.
      if (value.classification <= clearance_ && chain_permits(key)) keys.push_back(key);
    }
  }
  // The same key may be held at several levels, and unique drops only adjacent repeats, so the
  // sort must come first.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::map<std::string, core::json::Json> ContextScope::snapshot() const {
  std::map<std::string, core::json::Json> out;
  for (const std::string& key : visible_keys()) {
    // get() goes by the nearest holder, so a key listed because of an ancestor's value is left out
    // when a nearer value exceeds the clearance.
    if (auto v = get(key)) out.emplace(key, std::move(*v));
  }
  return out;
}

Result<MergeResult, ScopeError> ContextScope::merge_child_results(const ContextScope& child) {
  if (!child.parent_ || child.parent_->scope_id_ != scope_id_) {
    ScopeError e = scope_error(ScopeError::Kind::NotAChild);
    e.expected = scope_id_;
    if (child.parent_) e.actual = child.parent_->scope_id_;
    return unexpected(e);
  }
  MergeResult result;
  // Walks the child's own data, not what it sees through its ancestors. A key that is not
  // permitted is skipped without failing the merge.
  for (const auto& [key, value] : child.data_) {
    // A key this scope may not write is not written into it by way of a child either.
    if (!child.write_projection_.permits(key) || !write_projection_.permits(key)) {
      result.skipped_keys.push_back(key);
      continue;
    }
    auto it = data_.find(key);
    // A conflict is a value written here after the child was created, which the child could not
    // have seen. With creation at 100, a write at 150 is reported and one at 50 is replaced
    // silently. This must run before the assignment, which overwrites written_at.
    if (it != data_.end() && it->second.written_at > child.created_at_) {
      result.conflicts.push_back({key, it->second.written_at, value.written_at});
    }
    // Copies author, time and classification along with the value. The level needs no new check:
    // the child's clearance was capped by this scope's at creation.
    data_.insert_or_assign(key, value);
    result.merged_keys.push_back(key);
  }
  std::erase(children_, child.scope_id_);
  return result;
}

}  // namespace verided::pellix::l3

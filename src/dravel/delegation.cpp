/*
 * Manages delegates and the holds they resolve, each record kept both in a map and in its own JSON
 * file under the manager's directory. load fills the map from disk, and later changes go to both.
 * Revoking a delegate takes its descendants with it: the plan is written to a ".wal" file, each
 * record is rewritten, and the log is removed last, so that a load after an interruption can
 * finish the plan. Resolving a hold reads the delegate from a DelegationManager and needs it
 * active, unexpired and holding the hold's dimension.
 */
#include "dravel/delegation.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/result_try.hpp"
#include "dravel/identifier.hpp"
#include "dravel/record_json.hpp"

namespace verided::dravel {

namespace delegation_ops {

namespace fs = std::filesystem;

// The dimension names add_delegate accepts, spelt like the dimension members of
// ConstraintEnvelope. The error text lists them in this order.
constexpr std::array<std::string_view, 5> kDimensions = {"operational", "data_access", "financial", "temporal",
                                                         "communication"};

DravelError delegation_error(std::string detail) {
  return DravelError::text(DravelError::Kind::Delegation, std::move(detail));
}
DravelError hold_error(std::string detail) { return DravelError::text(DravelError::Kind::Hold, std::move(detail)); }

// The system clock's tick differs between platforms, so the cast brings it to nanoseconds.
core::UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// A directory that already exists is not an error, so callers run this before writing without
// checking first.
DravelResult<void> make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(DravelError::io(ec));
  return {};
}

// ["a", "b"]
std::string list_notation(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

bool holds(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// Returns pointers into the map, not copies: they stay valid when entries are added but not once
// the map is gone. The order is that of the hash map, so callers that need a fixed order must
// sort.
template <class T>
std::vector<const T*> values_where(const std::unordered_map<std::string, T>& map, auto pred) {
  std::vector<const T*> out;
  for (const auto& [key, value] : map) {
    if (pred(value)) out.push_back(&value);
  }
  return out;
}

}  // namespace delegation_ops

// The enum's numeric value is the index, so kNames must list the names in the order of the
// enumerators.
std::string_view delegate_status_name(DelegateStatus s) {
  return core::json::EnumNames<DelegateStatus>::kNames[static_cast<std::size_t>(s)];
}

std::string_view hold_status_name(HoldStatus s) {
  return core::json::EnumNames<HoldStatus>::kNames[static_cast<std::size_t>(s)];
}

Json Delegate::to_tree() const {
  return OrderedObject()
      .add_text("delegate_id", delegate_id)
      .add_text("name", name)
      .add_texts("dimensions", dimensions)
      .add("depth", Json(static_cast<std::int64_t>(depth)))
      .add_text("status", delegate_status_name(status))
      .add_optional_time("expiry", expiry)
      .add_optional_text("parent_id", parent_id)
      .add("constraint_subset", constraint_subset ? constraint_subset->to_tree() : Json())
      .add_time("created_at", created_at)
      .take();
}

// hash is the planned_revocations_hash of the first member; replay_log recomputes it before acting
// on the list.
Json WalEntry::to_tree() const {
  return OrderedObject()
      .add_texts("planned_revocations", planned_revocations)
      .add_time("timestamp", timestamp)
      .add_text("hash", hash)
      .take();
}

// The map is keyed by the id inside each record, not by the file's name. The first file that
// cannot be read or has an invalid id fails the whole load.
DravelResult<DelegationManager> DelegationManager::load(const std::filesystem::path& trust_dir) {
  DelegationManager manager(trust_dir);
  VERIDED_TRY(files, list_json_files(manager.dir(), false));
  for (const auto& file : *files) {
    VERIDED_TRY(delegate, read_json_record<Delegate>(file));
    if (auto valid = validate_identifier(delegate->delegate_id, "del-"); !valid) return unexpected(std::move(valid.error()));
    // The key is copied first because the record holding the id is moved in the next call.
    std::string key = delegate->delegate_id;
    manager.delegates_.insert_or_assign(std::move(key), std::move(*delegate));
  }
  // Runs after the loop because revoke_one finds delegates through the map; replayed earlier, the
  // planned ids would be unknown and pass as nothing to revoke.
  if (auto replayed = manager.replay_log(); !replayed) return unexpected(std::move(replayed.error()));
  return manager;
}

// Finishes a revocation that stopped after its log was written. No log means nothing to do.
DravelResult<void> DelegationManager::replay_log() {
  using namespace delegation_ops;
  const fs::path log = dir() / ".wal";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link counts as a log that is present,
  // not as none.
  if (!fs::exists(fs::symlink_status(log, ec))) return {};
  VERIDED_TRY(entry, read_json_record<WalEntry>(log));
  // Checked before the first revocation, so a list that does not match its hash changes no
  // delegate.
  if (planned_revocations_hash(entry->planned_revocations) != entry->hash) {
    return unexpected(DravelError::text(DravelError::Kind::TamperDetected,
                                        fmt::format("WAL file at {} has been tampered (hash mismatch)", log.string())));
  }
  for (const std::string& id : entry->planned_revocations) {
    // Repeating a step is harmless: if the plan was a, b, c and the run stopped after a, then a
    // returns false and b and c are revoked now.
    if (auto revoked = revoke_one(id); !revoked) return unexpected(std::move(revoked.error()));
  }
  // Removed only when the whole plan is done; an earlier failure returns with the log in place, so
  // the next load tries again.
  fs::remove(log, ec);
  if (ec) return unexpected(DravelError::io(ec));
  return {};
}

// All checks come before the first write, and the file is written before the map changes, so a
// failed write leaves the delegate unknown in memory. sub_delegate checks a child against its
// parent and then ends here.
DravelResult<void> DelegationManager::add_delegate(Delegate delegate) {
  using namespace delegation_ops;
  // The id becomes part of the file name below, so it has to be valid before a path is built from
  // it.
  if (auto valid = validate_identifier(delegate.delegate_id, "del-"); !valid) return valid;
  for (const std::string& dimension : delegate.dimensions) {
    if (std::find(kDimensions.begin(), kDimensions.end(), dimension) == kDimensions.end()) {
      return unexpected(delegation_error(fmt::format("invalid dimension '{}'; valid dimensions are: {}", dimension,
                                                     fmt::join(kDimensions, ", "))));
    }
  }
  if (delegates_.contains(delegate.delegate_id)) {
    return unexpected(delegation_error(fmt::format("delegate '{}' already exists", delegate.delegate_id)));
  }
  if (auto made = make_dir(dir()); !made) return made;
  if (auto w = write_json_record(dir() / (delegate.delegate_id + ".json"), delegate); !w) return w;
  std::string key = delegate.delegate_id;
  delegates_.emplace(std::move(key), std::move(delegate));
  return {};
}

// Checks the child against its parent in status, depth, dimensions and constraints, then hands it
// to add_delegate, which checks id and duplicates. Nothing is stored if a check fails.
DravelResult<void> DelegationManager::sub_delegate(const std::string& parent_id, Delegate child) {
  using namespace delegation_ops;
  const Delegate* parent = get(parent_id);
  if (parent == nullptr) return unexpected(delegation_error(fmt::format("parent delegate '{}' not found", parent_id)));
  if (parent->status != DelegateStatus::Active) {
    return unexpected(delegation_error(fmt::format("parent delegate '{}' is not active (status: {})", parent_id,
                                                   delegate_status_name(parent->status))));
  }
  // Widened before the addition, so the sum is formed in 64 bits. Under a parent at depth 2 the
  // child must say 3; a max_depth_ of 3 still allows that, and 2 refuses it below.
  const std::uint64_t expected = static_cast<std::uint64_t>(parent->depth) + 1;
  if (child.depth != expected) {
    return unexpected(delegation_error(
        fmt::format("child depth must be {} (parent depth {} + 1), got {}", expected, parent->depth, child.depth)));
  }
  if (expected > max_depth_) {
    return unexpected(delegation_error(fmt::format("child depth {} exceeds max_depth {}", expected, max_depth_)));
  }
  // The child's dimensions must be a subset of the parent's, in any order; an empty list passes.
  for (const std::string& dimension : child.dimensions) {
    if (!holds(parent->dimensions, dimension)) {
      return unexpected(delegation_error(fmt::format("child dimension '{}' is not in parent's dimensions {}", dimension,
                                                     list_notation(parent->dimensions))));
    }
  }
  // Equal limits count as tighter, so a child may repeat its parent's subset, unless that has a
  // NaN limit.
  if (child.constraint_subset && parent->constraint_subset &&
      !child.constraint_subset->is_tighter_than(*parent->constraint_subset)) {
    return unexpected(delegation_error("child constraint_subset is not tighter than parent's"));
  }
  // Replaces whatever parent_id the caller put in the child, so the stored link is to the parent
  // checked above.
  child.parent_id = parent_id;
  return add_delegate(std::move(child));
}

// Walks the parent_id links breadth first, so the delegate itself comes first and each parent
// before its children. If a has children b and c, and b has child d, the plan is a, b, c, d or a,
// c, b, d, as siblings follow the map's order. Status is ignored: active delegates below a revoked
// one are still found.
std::vector<std::string> DelegationManager::plan_revocation(const std::string& delegate_id) const {
  std::vector<std::string> plan;
  std::deque<std::string> queue{delegate_id};
  std::set<std::string> seen{delegate_id};
  while (!queue.empty()) {
    std::string current = std::move(queue.front());
    queue.pop_front();
    for (const auto& [id, d] : delegates_) {
      // An absent parent_id equals no id, so top-level delegates are never drawn in. The insert
      // succeeds once per id, which keeps the walk finite even if the stored links form a loop.
      if (d.parent_id == current && seen.insert(id).second) queue.push_back(id);
    }
    // Moved only now, because the scan above still compares against it.
    plan.push_back(std::move(current));
  }
  return plan;
}

// Revokes one delegate in memory and on disk; false when there was nothing to revoke.
DravelResult<bool> DelegationManager::revoke_one(const std::string& delegate_id) {
  auto it = delegates_.find(delegate_id);
  if (it == delegates_.end() || it->second.status == DelegateStatus::Revoked) return false;
  it->second.status = DelegateStatus::Revoked;
  if (auto w = write_json_record(dir() / (delegate_id + ".json"), it->second); !w) return unexpected(std::move(w.error()));
  return true;
}

// Returns the ids that changed, in plan order. Delegates in the plan that were already revoked are
// left out of the result.
DravelResult<std::vector<std::string>> DelegationManager::revoke(const std::string& delegate_id,
                                                                 const std::string& reason, const Observer& observer) {
  using namespace delegation_ops;
  const Delegate* target = get(delegate_id);
  if (target == nullptr) {
    return unexpected(delegation_error(fmt::format("delegate '{}' not found for revocation", delegate_id)));
  }
  std::vector<std::string> revoked;
  // Revoking twice succeeds with an empty list and writes no log.
  if (target->status == DelegateStatus::Revoked) return revoked;
  const std::vector<std::string> plan = plan_revocation(delegate_id);
  if (auto made = make_dir(dir()); !made) return unexpected(std::move(made.error()));
  const WalEntry entry{plan, utc_now(), planned_revocations_hash(plan)};
  // The log must be on disk before the first record changes; written later, an interruption could
  // leave some descendants active with no plan to finish them from.
  if (auto w = write_json_record(dir() / ".wal", entry); !w) return unexpected(std::move(w.error()));
  for (const std::string& id : plan) {
    // Told before the change, and for each planned id reached, so the observer may hear of a
    // delegate that was already revoked and is missing from the result.
    if (observer) observer(id, reason);
    // A failure here returns with the log still in place, and replay_log picks up the rest on the
    // next load.
    VERIDED_TRY(changed, revoke_one(id));
    if (*changed) revoked.push_back(id);
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir() / ".wal", ec))) {
    fs::remove(dir() / ".wal", ec);
    if (ec) return unexpected(DravelError::io(ec));
  }
  return revoked;
}

// Null for an unknown id. The pointer leads to the live record, so a later revocation shows
// through it.
const Delegate* DelegationManager::get(const std::string& delegate_id) const {
  auto it = delegates_.find(delegate_id);
  return it == delegates_.end() ? nullptr : &it->second;
}

// Goes by status alone: a delegate past its expiry is still listed, and HoldManager::resolve
// checks the expiry for itself.
std::vector<const Delegate*> DelegationManager::list_active() const {
  using namespace delegation_ops;
  return values_where(delegates_, [](const Delegate& d) { return d.status == DelegateStatus::Active; });
}

std::vector<const Delegate*> DelegationManager::list_all() const {
  using namespace delegation_ops;
  return values_where(delegates_, [](const Delegate&) { return true; });
}

// ---- holds ----

Json HoldRecord::to_tree() const {
  return OrderedObject()
      .add_text("hold_id", hold_id)
      .add_text("action", action)
      .add_optional_text("resource", resource)
      .add_text("reason", reason)
      .add_text("dimension", dimension)
      .add_text("status", hold_status_name(status))
      .add_time("created_at", created_at)
      .add_optional_text("resolved_by", resolved_by)
      .add_optional_time("resolved_at", resolved_at)
      .add_optional_text("resolved_reason", resolved_reason)
      .take();
}

// Works like DelegationManager::load, without a log to replay, since resolving a hold rewrites a
// single file.
DravelResult<HoldManager> HoldManager::load(const std::filesystem::path& trust_dir) {
  HoldManager manager(trust_dir);
  VERIDED_TRY(files, list_json_files(manager.dir(), false));
  for (const auto& file : *files) {
    VERIDED_TRY(hold, read_json_record<HoldRecord>(file));
    if (auto valid = validate_identifier(hold->hold_id, "hold-"); !valid) return unexpected(std::move(valid.error()));
    std::string key = hold->hold_id;
    manager.holds_.insert_or_assign(std::move(key), std::move(*hold));
  }
  return manager;
}

// The file is written before the map changes, so a failed write leaves the map as it was.
DravelResult<std::string> HoldManager::create(HoldRecord hold) {
  using namespace delegation_ops;
  if (auto valid = validate_identifier(hold.hold_id, "hold-"); !valid) return unexpected(std::move(valid.error()));
  if (auto made = make_dir(dir()); !made) return unexpected(std::move(made.error()));
  if (auto w = write_json_record(dir() / (hold.hold_id + ".json"), hold); !w) return unexpected(std::move(w.error()));
  // Copied before the record is moved, as it serves as both the key and the return value.
  std::string id = hold.hold_id;
  holds_.insert_or_assign(id, std::move(hold));
  return id;
}

// The checks run from the hold to the delegate, and the first that fails returns its error with
// nothing changed.
DravelResult<void> HoldManager::resolve(const std::string& hold_id, const std::string& delegate_id, bool approved,
                                        std::optional<std::string> reason, const DelegationManager& delegates,
                                        std::optional<core::UtcNanos> now) {
  using namespace delegation_ops;
  auto it = holds_.find(hold_id);
  if (it == holds_.end()) return unexpected(hold_error(fmt::format("hold '{}' not found", hold_id)));
  // Approved and Denied are final: a hold is resolved once, and a second attempt is refused
  // whatever its outcome would be.
  if (it->second.status != HoldStatus::Pending) {
    return unexpected(hold_error(
        fmt::format("hold '{}' is not pending (status: {})", hold_id, hold_status_name(it->second.status))));
  }
  const Delegate* delegate = delegates.get(delegate_id);
  if (delegate == nullptr) {
    return unexpected(hold_error(fmt::format("delegate '{}' not found for hold resolution", delegate_id)));
  }
  if (delegate->status != DelegateStatus::Active) {
    return unexpected(hold_error(fmt::format("delegate '{}' is not active (status: {})", delegate_id,
                                             delegate_status_name(delegate->status))));
  }
  // One instant serves both the expiry check and resolved_at, so a recorded resolution never lies
  // at or past the delegate's expiry. Passing now fixes that instant.
  const core::UtcNanos at = now.value_or(utc_now());
  // The expiry itself is already too late: a delegate expiring at 12:00 can resolve just before
  // 12:00 but not at 12:00. Without an expiry there is no time limit.
  if (delegate->expiry && *delegate->expiry <= at) {
    return unexpected(hold_error(fmt::format("delegate '{}' expired at {} and can no longer resolve holds", delegate_id,
                                             time_text(*delegate->expiry))));
  }
  if (!holds(delegate->dimensions, it->second.dimension)) {
    return unexpected(hold_error(fmt::format("delegate '{}' does not have authority over dimension '{}'", delegate_id,
                                             it->second.dimension)));
  }
  // The file first: a failed write leaves the hold as it was, in memory as on disk.
  HoldRecord resolved = it->second;
  resolved.status = approved ? HoldStatus::Approved : HoldStatus::Denied;
  resolved.resolved_by = delegate_id;
  resolved.resolved_at = at;
  resolved.resolved_reason = std::move(reason);
  if (auto w = write_json_record(dir() / (hold_id + ".json"), resolved); !w) return w;
  // The iterator is still valid, as nothing was added to or removed from the map since the lookup.
  it->second = std::move(resolved);
  return {};
}

const HoldRecord* HoldManager::get(const std::string& hold_id) const {
  auto it = holds_.find(hold_id);
  return it == holds_.end() ? nullptr : &it->second;
}

// The pointers lead to live records, so one returned here can read Approved or Denied after a
// later resolve.
std::vector<const HoldRecord*> HoldManager::list_pending() const {
  using namespace delegation_ops;
  return values_where(holds_, [](const HoldRecord& h) { return h.status == HoldStatus::Pending; });
}

std::vector<const HoldRecord*> HoldManager::list_all() const {
  using namespace delegation_ops;
  return values_where(holds_, [](const HoldRecord&) { return true; });
}

}  // namespace verided::dravel

// The governance engine's changing state: role and task envelopes, clearances, bridges and
// sharing policies, vacancy designations, the compiled organisation, and held actions. Each
// store is an interface with an in-memory implementation that owns its records behind one
// reader-writer lock and hands out copies. The record maps are bounded at 10,000 entries:
// the envelope store refuses a new key when full (evicting an ancestor's envelope would
// widen every envelope below it); the others evict the key written least recently.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "governance/compiled_org.hpp"
#include "governance/envelopes.hpp"
#include "governance/errors.hpp"
#include "governance/records.hpp"
#include "governance/verdict.hpp"

namespace verided::governance {

inline constexpr std::size_t kStoreCapacity = 10'000;

// An acting occupant for a vacant role, in force while `expires_at` is not past.
struct VacancyDesignation {
  Address role_address;
  std::string acting_occupant;
  std::string designated_by;
  core::UtcNanos designated_at{};
  core::UtcNanos expires_at{};

  bool in_force_at(core::UtcNanos now) const { return !(expires_at < now); }
  friend bool operator==(const VacancyDesignation&, const VacancyDesignation&) = default;

  // A designation made at `now` that lapses `expiry_hours` later (zero or negative: lapsed
  // from the start); none when that instant lies outside the range an instant can hold,
  // judged before any arithmetic so that nothing overflows.
  static std::optional<VacancyDesignation> lasting(Address role_address, std::string acting_occupant,
                                                   std::string designated_by, core::UtcNanos now,
                                                   std::int64_t expiry_hours);
};

template <class T>
using StoreResult = Result<T, StoreError>;

class EnvelopeStore {
 public:
  virtual ~EnvelopeStore() = default;
  virtual StoreResult<std::optional<RoleEnvelope>> get_role_envelope(const Address& role) = 0;
  virtual StoreResult<void> put_role_envelope(RoleEnvelope envelope) = 0;
  virtual StoreResult<std::optional<TaskEnvelope>> get_task_envelope(std::string_view task_id) = 0;
  virtual StoreResult<void> put_task_envelope(TaskEnvelope envelope) = 0;
  virtual StoreResult<void> delete_task_envelope(std::string_view task_id) = 0;
  // In the order of `roles`; roles without an envelope contribute nothing.
  virtual StoreResult<std::vector<RoleEnvelope>> get_role_envelopes(const std::vector<Address>& roles) = 0;
  // The same records frozen, with their content digests: what the engine composes chains
  // from. A store that keeps its records frozen hands them out shared, with the digest
  // taken when each was stored; this default freezes copies from `get_role_envelopes`.
  virtual StoreResult<std::vector<StoredRoleEnvelopeRef>> get_stored_role_envelopes(const std::vector<Address>& roles);
  virtual StoreResult<std::vector<RoleEnvelope>> list_role_envelopes() = 0;
  virtual StoreResult<std::vector<TaskEnvelope>> list_task_envelopes() = 0;
};

class ClearanceStore {
 public:
  virtual ~ClearanceStore() = default;
  virtual StoreResult<std::optional<RoleClearance>> get_clearance(std::string_view role_id) = 0;
  virtual StoreResult<void> put_clearance(RoleClearance clearance) = 0;
  virtual StoreResult<void> remove_clearance(std::string_view role_id) = 0;
  virtual StoreResult<std::vector<RoleClearance>> list_clearances() = 0;
};

using BridgeChange = std::function<std::optional<ZarnBridge>(const ZarnBridge&)>;

class AccessPolicyStore {
 public:
  virtual ~AccessPolicyStore() = default;
  virtual StoreResult<std::vector<ZarnBridge>> list_bridges() = 0;
  virtual StoreResult<void> put_bridge(ZarnBridge bridge) = 0;
  virtual StoreResult<std::optional<ZarnBridge>> get_bridge(std::string_view id) = 0;
  // NotFound "bridge '{id}' not found" when absent; the bridge keeps its eviction place.
  virtual StoreResult<void> update_bridge(std::string_view id, ZarnBridge bridge) = 0;
  // Reads and replaces the bridge stored under `id` in one step: `change` sees the stored
  // bridge and returns its replacement (true), or nothing to leave it as it is (false).
  // NotFound as above when absent. Of two callers whose changes each end the condition the
  // other tests, exactly one succeeds. `change` must not call back into the store.
  virtual StoreResult<bool> update_bridge_with(std::string_view id, const BridgeChange& change) = 0;
  virtual StoreResult<void> remove_bridge(std::string_view id) = 0;
  virtual StoreResult<std::vector<KnowledgeSharePolicy>> list_ksps() = 0;
  virtual StoreResult<void> put_ksp(KnowledgeSharePolicy policy) = 0;
  virtual StoreResult<void> remove_ksp(std::string_view id) = 0;
};

class VacancyStore {
 public:
  virtual ~VacancyStore() = default;
  virtual StoreResult<void> put_designation(VacancyDesignation designation) = 0;
  // Lapsed designations are returned too; callers judge expiry.
  virtual StoreResult<std::optional<VacancyDesignation>> get_designation(std::string_view role_address) = 0;
  virtual StoreResult<void> remove_designation(std::string_view role_address) = 0;
  // Only the designations in force now.
  virtual StoreResult<std::vector<VacancyDesignation>> list_designations() = 0;
};

class OrgStore {
 public:
  virtual ~OrgStore() = default;
  virtual StoreResult<std::shared_ptr<const CompiledOrg>> get_org() = 0;
  virtual StoreResult<void> set_org(std::shared_ptr<const CompiledOrg> org) = 0;
};

// A key-ordered map of at most `kStoreCapacity` records with the order in which keys were
// last written. Not synchronised: the stores lock around it.
template <class Record>
class BoundedTable {
 public:
  enum class WhenFull { EvictOldest, Refuse };

  explicit BoundedTable(WhenFull when_full) : when_full_(when_full) {}

  StoreResult<void> put(std::string key, Record record) {
    auto found = map_.find(key);
    if (found != map_.end()) {
      forget(key);
      found->second = std::move(record);
    } else {
      if (map_.size() >= kStoreCapacity && when_full_ == WhenFull::Refuse) {
        return unexpected(StoreError::capacity(map_.size(), kStoreCapacity));
      }
      while (map_.size() >= kStoreCapacity && !order_.empty()) {
        map_.erase(order_.front());
        order_.pop_front();
      }
      map_.emplace(key, std::move(record));
    }
    order_.push_back(std::move(key));
    return {};
  }
  // Replaces a stored record without touching its eviction place.
  bool replace(std::string_view key, Record record) {
    auto found = map_.find(key);
    if (found == map_.end()) return false;
    found->second = std::move(record);
    return true;
  }
  void remove(std::string_view key) {
    if (auto found = map_.find(key); found != map_.end()) map_.erase(found);
    forget(key);
  }
  std::optional<Record> get(std::string_view key) const {
    auto found = map_.find(key);
    if (found == map_.end()) return std::nullopt;
    return found->second;
  }
  std::vector<Record> list() const {
    std::vector<Record> out;
    out.reserve(map_.size());
    for (const auto& [key, record] : map_) out.push_back(record);
    return out;
  }
  std::size_t size() const { return map_.size(); }

 private:
  void forget(std::string_view key) {
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      if (*it == key) {
        order_.erase(it);
        return;
      }
    }
  }

  WhenFull when_full_;
  std::map<std::string, Record, std::less<>> map_;
  std::deque<std::string> order_;
};

class MemoryEnvelopeStore final : public EnvelopeStore {
 public:
  StoreResult<std::optional<RoleEnvelope>> get_role_envelope(const Address& role) override;
  StoreResult<void> put_role_envelope(RoleEnvelope envelope) override;
  StoreResult<std::optional<TaskEnvelope>> get_task_envelope(std::string_view task_id) override;
  StoreResult<void> put_task_envelope(TaskEnvelope envelope) override;
  StoreResult<void> delete_task_envelope(std::string_view task_id) override;
  StoreResult<std::vector<RoleEnvelope>> get_role_envelopes(const std::vector<Address>& roles) override;
  StoreResult<std::vector<StoredRoleEnvelopeRef>> get_stored_role_envelopes(const std::vector<Address>& roles) override;
  StoreResult<std::vector<RoleEnvelope>> list_role_envelopes() override;
  StoreResult<std::vector<TaskEnvelope>> list_task_envelopes() override;

 private:
  std::shared_mutex mu_;
  // Frozen records: a put replaces the pointer, so a reader's shared record never changes.
  BoundedTable<StoredRoleEnvelopeRef> roles_{BoundedTable<StoredRoleEnvelopeRef>::WhenFull::Refuse};
  BoundedTable<TaskEnvelope> tasks_{BoundedTable<TaskEnvelope>::WhenFull::Refuse};
};

// A clearance evicted at capacity leaves its role without one: access then fails closed.
class MemoryClearanceStore final : public ClearanceStore {
 public:
  StoreResult<std::optional<RoleClearance>> get_clearance(std::string_view role_id) override;
  StoreResult<void> put_clearance(RoleClearance clearance) override;
  StoreResult<void> remove_clearance(std::string_view role_id) override;
  StoreResult<std::vector<RoleClearance>> list_clearances() override;

 private:
  std::shared_mutex mu_;
  BoundedTable<RoleClearance> clearances_{BoundedTable<RoleClearance>::WhenFull::EvictOldest};
};

// Bridges and policies evicted at capacity simply stop granting.
class MemoryAccessPolicyStore final : public AccessPolicyStore {
 public:
  StoreResult<std::vector<ZarnBridge>> list_bridges() override;
  StoreResult<void> put_bridge(ZarnBridge bridge) override;
  StoreResult<std::optional<ZarnBridge>> get_bridge(std::string_view id) override;
  StoreResult<void> update_bridge(std::string_view id, ZarnBridge bridge) override;
  StoreResult<bool> update_bridge_with(std::string_view id, const BridgeChange& change) override;
  StoreResult<void> remove_bridge(std::string_view id) override;
  StoreResult<std::vector<KnowledgeSharePolicy>> list_ksps() override;
  StoreResult<void> put_ksp(KnowledgeSharePolicy policy) override;
  StoreResult<void> remove_ksp(std::string_view id) override;

 private:
  std::shared_mutex mu_;
  BoundedTable<ZarnBridge> bridges_{BoundedTable<ZarnBridge>::WhenFull::EvictOldest};
  BoundedTable<KnowledgeSharePolicy> ksps_{BoundedTable<KnowledgeSharePolicy>::WhenFull::EvictOldest};
};

// A designation evicted at capacity leaves its vacant role without an acting occupant, which
// fails closed.
class MemoryVacancyStore final : public VacancyStore {
 public:
  StoreResult<void> put_designation(VacancyDesignation designation) override;
  StoreResult<std::optional<VacancyDesignation>> get_designation(std::string_view role_address) override;
  StoreResult<void> remove_designation(std::string_view role_address) override;
  StoreResult<std::vector<VacancyDesignation>> list_designations() override;

 private:
  std::shared_mutex mu_;
  BoundedTable<VacancyDesignation> designations_{BoundedTable<VacancyDesignation>::WhenFull::EvictOldest};
};

class MemoryOrgStore final : public OrgStore {
 public:
  explicit MemoryOrgStore(std::shared_ptr<const CompiledOrg> org) : org_(std::move(org)) {}
  StoreResult<std::shared_ptr<const CompiledOrg>> get_org() override;
  StoreResult<void> set_org(std::shared_ptr<const CompiledOrg> org) override;

 private:
  std::shared_mutex mu_;
  std::shared_ptr<const CompiledOrg> org_;
};

// ---- held actions ----

struct ApprovalState {
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Approved {
    std::string approved_by;
    core::UtcNanos approved_at{};
    friend bool operator==(const Approved&, const Approved&) = default;
  };
  struct Rejected {
    std::string rejected_by;
    core::UtcNanos rejected_at{};
    std::string reason;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  std::variant<Pending, Approved, Rejected> value;

  bool is_pending() const { return std::holds_alternative<Pending>(value); }
  // Pending / Approved { approved_by: "a", approved_at: 2025-01-01T00:00:00Z } / Rejected {...}
  std::string debug() const;
  friend bool operator==(const ApprovalState&, const ApprovalState&) = default;
};

struct HeldAction {
  std::uint64_t action_id = 0;
  std::string role_address;
  std::string action;
  NumericContext context;
  GovernanceVerdict original_verdict;
  ApprovalState state;
  core::UtcNanos created_at{};
  std::optional<std::string> data_source;
};

class HeldActionStore {
 public:
  virtual ~HeldActionStore() = default;
  // Numbers the action (overwriting `action_id`) and keeps it.
  virtual StoreResult<std::uint64_t> put(HeldAction action) = 0;
  virtual StoreResult<std::optional<HeldAction>> get(std::uint64_t action_id) = 0;
  // NotFound "held action {id}" when absent; the transition is not checked here.
  virtual StoreResult<void> update_state(std::uint64_t action_id, ApprovalState state) = 0;
  virtual StoreResult<std::vector<HeldAction>> list(bool pending_only) = 0;
};

// Unbounded: held actions wait for a human and are never dropped.
class MemoryHeldActionStore final : public HeldActionStore {
 public:
  StoreResult<std::uint64_t> put(HeldAction action) override;
  StoreResult<std::optional<HeldAction>> get(std::uint64_t action_id) override;
  StoreResult<void> update_state(std::uint64_t action_id, ApprovalState state) override;
  StoreResult<std::vector<HeldAction>> list(bool pending_only) override;

 private:
  std::atomic<std::uint64_t> next_id_{1};
  std::shared_mutex mu_;
  std::map<std::uint64_t, HeldAction> actions_;
};

}  // namespace verided::governance

/*
 * Keeps governance state in memory behind one reader-writer lock per store: lookups and listings
 * share the lock, changes hold it alone. Looking up an absent record gives an empty optional and
 * removing one succeeds, while updating an absent bridge or held action reports NotFound. Role
 * envelopes are stored as pointers to frozen records, so the work of digesting and most of the
 * copying happens outside the lock. The table-backed stores derive the key from the record itself
 * on a put, so callers must look records up by that same text or id.
 */
#include "governance/stores.hpp"

#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::governance {

namespace {

using Shared = std::shared_lock<std::shared_mutex>;
using Unique = std::unique_lock<std::shared_mutex>;

core::UtcNanos store_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// 2025-01-01T00:00:00Z, with a fraction only when it is not zero.
std::string instant_text(core::UtcNanos t) {
  // The date and time from the calendar split, not from fmt's chrono formatting, which goes
  // through the 64-bit system clock (and the local zone) and so cannot write a far date.
  core::UtcTime whole = core::UtcTime::from(t);
  // The fraction is set aside and zeroed so that the date is written in whole seconds; it is added
  // back below without its trailing zeros.
  const std::uint32_t nanos = whole.nanosecond;
  whole.nanosecond = 0;
  std::string out = core::iso8601_z(whole);
  out.pop_back();  // the Z, written after the fraction
  if (nanos != 0) {
    // Padding to nine digits keeps the leading zeros: 1500000 nanoseconds give "001500000",
    // trimmed to "0015" and written as ".0015". The trimming ends because a nonzero value has a
    // nonzero digit.
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

}  // namespace

// ---- envelopes ----

StoreResult<std::vector<StoredRoleEnvelopeRef>> EnvelopeStore::get_stored_role_envelopes(
    const std::vector<Address>& roles) {
  // A store that builds get_role_envelopes on top of the stored form, as the memory store does,
  // must override this method as well, or the two would call each other without end.
  auto chain = get_role_envelopes(roles);
  if (!chain) return unexpected(std::move(chain.error()));
  std::vector<StoredRoleEnvelopeRef> out;
  out.reserve(chain->size());
  for (RoleEnvelope& role : *chain) out.push_back(std::make_shared<const StoredRoleEnvelope>(std::move(role)));
  return out;
}

StoreResult<std::optional<RoleEnvelope>> MemoryEnvelopeStore::get_role_envelope(const Address& role) {
  Shared lock(mu_);
  auto found = roles_.get(role.text());
  if (!found) return std::nullopt;
  return (*found)->envelope;
}

StoreResult<void> MemoryEnvelopeStore::put_role_envelope(RoleEnvelope envelope) {
  // Taken before the envelope is moved into the frozen record, which leaves the parameter without
  // its contents.
  std::string key = envelope.role_address.text();
  // Digested before the lock is taken: readers wait only for the pointer to change.
  auto stored = std::make_shared<const StoredRoleEnvelope>(std::move(envelope));
  Unique lock(mu_);
  // At capacity a new role is refused with an error, but a role already in the table can still be
  // replaced.
  return roles_.put(std::move(key), std::move(stored));
}

StoreResult<std::optional<TaskEnvelope>> MemoryEnvelopeStore::get_task_envelope(std::string_view task_id) {
  Shared lock(mu_);
  return tasks_.get(task_id);
}

StoreResult<void> MemoryEnvelopeStore::put_task_envelope(TaskEnvelope envelope) {
  Unique lock(mu_);
  // The key has to be a copy, because the envelope it comes from is moved in the next statement.
  std::string key = envelope.task_id;
  return tasks_.put(std::move(key), std::move(envelope));
}

StoreResult<void> MemoryEnvelopeStore::delete_task_envelope(std::string_view task_id) {
  Unique lock(mu_);
  tasks_.remove(task_id);
  return {};
}

StoreResult<std::vector<RoleEnvelope>> MemoryEnvelopeStore::get_role_envelopes(const std::vector<Address>& roles) {
  // The lock is already released when this returns; the shared pointers keep the frozen records
  // alive while they are copied out.
  auto stored = get_stored_role_envelopes(roles);
  if (!stored) return unexpected(std::move(stored.error()));
  std::vector<RoleEnvelope> out;
  out.reserve(stored->size());
  for (const StoredRoleEnvelopeRef& role : *stored) out.push_back(role->envelope);
  return out;
}

StoreResult<std::vector<StoredRoleEnvelopeRef>> MemoryEnvelopeStore::get_stored_role_envelopes(
    const std::vector<Address>& roles) {
  std::vector<std::string> keys;
  keys.reserve(roles.size());
  // The key texts are built before locking, to keep the locked part down to lookups.
  for (const Address& role : roles) keys.push_back(role.text());
  // One lock spans all the lookups, so the chain is a single snapshot: no put can land between an
  // ancestor's envelope and a descendant's.
  Shared lock(mu_);
  std::vector<StoredRoleEnvelopeRef> out;
  out.reserve(keys.size());
  for (const std::string& key : keys) {
    if (auto found = roles_.get(key)) out.push_back(std::move(*found));
  }
  return out;
}

StoreResult<std::vector<RoleEnvelope>> MemoryEnvelopeStore::list_role_envelopes() {
  std::vector<StoredRoleEnvelopeRef> stored;
  {
    Shared lock(mu_);
    // Only pointers are copied under the lock; the envelopes themselves are copied after it is
    // released.
    stored = roles_.list();
  }
  std::vector<RoleEnvelope> out;
  out.reserve(stored.size());
  for (const StoredRoleEnvelopeRef& role : stored) out.push_back(role->envelope);
  return out;
}

StoreResult<std::vector<TaskEnvelope>> MemoryEnvelopeStore::list_task_envelopes() {
  Shared lock(mu_);
  return tasks_.list();
}

// ---- clearances ----

StoreResult<std::optional<RoleClearance>> MemoryClearanceStore::get_clearance(std::string_view role_id) {
  Shared lock(mu_);
  return clearances_.get(role_id);
}

StoreResult<void> MemoryClearanceStore::put_clearance(RoleClearance clearance) {
  Unique lock(mu_);
  std::string key = clearance.role_id;
  // Writing an existing role again also moves it to the back of the eviction order, so regularly
  // rewritten clearances outlast untouched ones.
  return clearances_.put(std::move(key), std::move(clearance));
}

StoreResult<void> MemoryClearanceStore::remove_clearance(std::string_view role_id) {
  Unique lock(mu_);
  clearances_.remove(role_id);
  return {};
}

StoreResult<std::vector<RoleClearance>> MemoryClearanceStore::list_clearances() {
  Shared lock(mu_);
  return clearances_.list();
}

// ---- bridges and policies ----

StoreResult<std::vector<ZarnBridge>> MemoryAccessPolicyStore::list_bridges() {
  Shared lock(mu_);
  return bridges_.list();
}

StoreResult<void> MemoryAccessPolicyStore::put_bridge(ZarnBridge bridge) {
  Unique lock(mu_);
  std::string key = bridge.id;
  // Unlike update_bridge, a put on an existing id renews the bridge's place in the eviction order.
  return bridges_.put(std::move(key), std::move(bridge));
}

StoreResult<std::optional<ZarnBridge>> MemoryAccessPolicyStore::get_bridge(std::string_view id) {
  Shared lock(mu_);
  return bridges_.get(id);
}

StoreResult<void> MemoryAccessPolicyStore::update_bridge(std::string_view id, ZarnBridge bridge) {
  Unique lock(mu_);
  if (!bridges_.replace(id, std::move(bridge))) {
    return unexpected(StoreError{StoreError::Kind::NotFound, fmt::format("bridge '{}' not found", id), 0, 0});
  }
  return {};
}

StoreResult<bool> MemoryAccessPolicyStore::update_bridge_with(std::string_view id, const BridgeChange& change) {
  // Held alone from the read to the replacement, so no other change can come between them. If two
  // callers each want to mark an unused one-time bridge as used, the second is shown the bridge
  // already marked. The mutex is not recursive, which is why the change must not call back into
  // the store.
  Unique lock(mu_);
  const std::optional<ZarnBridge> stored = bridges_.get(id);
  if (!stored) return unexpected(StoreError{StoreError::Kind::NotFound, fmt::format("bridge '{}' not found", id), 0, 0});
  std::optional<ZarnBridge> replacement = change(*stored);
  if (!replacement) return false;
  // The result needs no check: the bridge was found above under this same lock.
  bridges_.replace(id, std::move(*replacement));
  return true;
}

StoreResult<void> MemoryAccessPolicyStore::remove_bridge(std::string_view id) {
  Unique lock(mu_);
  bridges_.remove(id);
  return {};
}

StoreResult<std::vector<KnowledgeSharePolicy>> MemoryAccessPolicyStore::list_ksps() {
  Shared lock(mu_);
  return ksps_.list();
}

StoreResult<void> MemoryAccessPolicyStore::put_ksp(KnowledgeSharePolicy policy) {
  Unique lock(mu_);
  std::string key = policy.id;
  return ksps_.put(std::move(key), std::move(policy));
}

StoreResult<void> MemoryAccessPolicyStore::remove_ksp(std::string_view id) {
  Unique lock(mu_);
  ksps_.remove(id);
  return {};
}

// ---- vacancy designations ----

std::optional<VacancyDesignation> VacancyDesignation::lasting(Address role_address, std::string acting_occupant,
                                                              std::string designated_by, core::UtcNanos now,
                                                              std::int64_t expiry_hours) {
  // An instant that cannot be represented ends here with no designation, before any of the
  // arguments are moved.
  const auto expires = core::add_within(now, std::chrono::hours(expiry_hours));
  if (!expires) return std::nullopt;
  // The values fill the members by position. The two names share a type, as do the two instants,
  // so reordering the members would swap them without a compile error.
  return VacancyDesignation{std::move(role_address), std::move(acting_occupant), std::move(designated_by), now,
                            *expires};
}

StoreResult<void> MemoryVacancyStore::put_designation(VacancyDesignation designation) {
  Unique lock(mu_);
  // The key is the text form of the address, and lookups and removals must pass exactly that text.
  std::string key = designation.role_address.text();
  return designations_.put(std::move(key), std::move(designation));
}

StoreResult<std::optional<VacancyDesignation>> MemoryVacancyStore::get_designation(std::string_view role_address) {
  Shared lock(mu_);
  return designations_.get(role_address);
}

StoreResult<void> MemoryVacancyStore::remove_designation(std::string_view role_address) {
  Unique lock(mu_);
  designations_.remove(role_address);
  return {};
}

StoreResult<std::vector<VacancyDesignation>> MemoryVacancyStore::list_designations() {
  Shared lock(mu_);
  std::vector<VacancyDesignation> out;
  for (VacancyDesignation& d : designations_.list()) {
    // Lapsed designations are left out of the result but stay in the table until they are removed,
    // overwritten or evicted. The move takes from the listed copy, not from the stored record.
    if (d.in_force_at(store_now())) out.push_back(std::move(d));
  }
  return out;
}

// ---- organisation ----

StoreResult<std::shared_ptr<const CompiledOrg>> MemoryOrgStore::get_org() {
  Shared lock(mu_);
  // The caller shares ownership, so an organisation it is still using survives a later set_org.
  return org_;
}

StoreResult<void> MemoryOrgStore::set_org(std::shared_ptr<const CompiledOrg> org) {
  // Declared outside the locked block so that, if this was the last owner, the old organisation is
  // destroyed after the lock is released and readers do not wait for it.
  std::shared_ptr<const CompiledOrg> previous;
  {
    Unique lock(mu_);
    previous = std::exchange(org_, std::move(org));
  }
  return {};
}

// ---- held actions ----

std::string ApprovalState::debug() const {
  using core::text_forms::string_debug;
  if (const auto* a = std::get_if<Approved>(&value)) {
    // Names are written through string_debug, while the instant is written bare.
    return fmt::format("Approved {{ approved_by: {}, approved_at: {} }}", string_debug(a->approved_by),
                       instant_text(a->approved_at));
  }
  if (const auto* r = std::get_if<Rejected>(&value)) {
    return fmt::format("Rejected {{ rejected_by: {}, rejected_at: {}, reason: {} }}", string_debug(r->rejected_by),
                       instant_text(r->rejected_at), string_debug(r->reason));
  }
  return "Pending";
}

StoreResult<std::uint64_t> MemoryHeldActionStore::put(HeldAction action) {
  // The counter is atomic and needs no lock. Numbers start at 1 and are taken before the
  // insertion, so of two concurrent puts the higher number may become visible first.
  const std::uint64_t id = next_id_.fetch_add(1);
  action.action_id = id;
  Unique lock(mu_);
  actions_.insert_or_assign(id, std::move(action));
  return id;
}

StoreResult<std::optional<HeldAction>> MemoryHeldActionStore::get(std::uint64_t action_id) {
  Shared lock(mu_);
  auto found = actions_.find(action_id);
  if (found == actions_.end()) return std::optional<HeldAction>();
  return std::optional<HeldAction>(found->second);
}

StoreResult<void> MemoryHeldActionStore::update_state(std::uint64_t action_id, ApprovalState state) {
  Unique lock(mu_);
  auto found = actions_.find(action_id);
  if (found == actions_.end()) {
    return unexpected(StoreError{StoreError::Kind::NotFound, fmt::format("held action {}", action_id), 0, 0});
  }
  // Only the state changes; the action, its context and its original verdict stay as they were
  // held.
  found->second.state = std::move(state);
  return {};
}

StoreResult<std::vector<HeldAction>> MemoryHeldActionStore::list(bool pending_only) {
  Shared lock(mu_);
  std::vector<HeldAction> out;
  // The map is ordered by number, so the actions come out in the order in which they were
  // numbered.
  for (const auto& [id, action] : actions_) {
    if (!pending_only || action.state.is_pending()) out.push_back(action);
  }
  return out;
}

}  // namespace verided::governance

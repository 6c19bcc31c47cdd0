// One organisation's delegation records keyed by id, with the owner key that signs them and
// the hierarchy that says which delegators may only sub-delegate. Creation narrows a parent
// (the tightening checks), revocation cascades to descendants, and verification checks every
// record: version, key anchoring, signature, reasoning, multi-signature approval, expiry and
// the link to its parent. A plain value owned by its caller; creation and revocation need
// exclusive access, verification shared access.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "vrix/delegation.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"

namespace verided::vrix {

// What a new (sub-)delegation grants; `parent` absent for a root delegation, `delegator_key`
// absent to sign with the chain owner key.
struct DelegationRequest {
  std::string delegator;
  std::string delegate;
  std::vector<Capability> capabilities;
  ConstraintDimensions constraints;
  ResourceLimits resource_limits;
  DelegationScope scope;
  std::optional<core::UtcNanos> expires_at;
  std::optional<core::Uuid> parent_delegation_id;
  std::shared_ptr<const KeyPair> delegator_key;
};

class DelegationChain {
 public:
  using Records = std::map<core::Uuid, delegation::DelegationRecord>;

  explicit DelegationChain(std::shared_ptr<const KeyPair> owner_key);

  // A V2Complete record signed and stored; a copy comes back. A failure changes nothing. A
  // delegator that names itself as the delegate is refused first.
  Result<delegation::DelegationRecord, VrixError> delegate_sub(const DelegationRequest& request);
  // Every record, judged at `now` for expiry; the first failure found.
  Result<void, VrixError> verify(core::UtcNanos now) const;
  Result<void, VrixError> verify() const;
  // The ids this call revoked: the record first, then its unrevoked descendants depth first.
  Result<std::vector<core::Uuid>, VrixError> revoke_cascade(const core::Uuid& delegation_id);

  std::vector<delegation::DelegationRecord> active_delegations_for(std::string_view agent_id) const;
  std::optional<ConstraintDimensions> active_constraints(const core::Uuid& delegation_id) const;

  const Records& records() const { return records_; }
  // Records as stored: what a store or a reader of stored forms restores into.
  Records& stored_records() { return records_; }
  // Delegator name -> the name whose delegation it must derive from.
  std::map<std::string, std::string>& org_hierarchy() { return org_hierarchy_; }
  const std::map<std::string, std::string>& org_hierarchy() const { return org_hierarchy_; }
  const PublicKey& root_key() const { return owner_key_->public_key(); }

 private:
  Result<void, VrixError> check_parent(const DelegationRequest& request) const;
  Result<void, VrixError> check_cycles() const;
  Result<void, VrixError> verify_record(const delegation::DelegationRecord& record, core::UtcNanos now) const;
  Result<void, VrixError> verify_parent_link(const delegation::DelegationRecord& record) const;
  void revoke_visit(const core::Uuid& id, core::UtcNanos now, std::vector<core::Uuid>& out);

  std::shared_ptr<const KeyPair> owner_key_;
  Records records_;
  std::map<std::string, std::string> org_hierarchy_;
};

}  // namespace verided::vrix

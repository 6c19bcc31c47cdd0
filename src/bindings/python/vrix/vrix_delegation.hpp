// `VrixDelegationChain` and `VrixDelegationScope`: delegations agents grant one another,
// each a record signed with the chain's root key, under monotonic tightening (a
// sub-delegation is never wider than its parent, checked before it is stored) and cascade
// revocation (revoking a delegation revokes everything derived from it). The bodies that the
// trust operations facade runs on a chain passed to it are declared here too.
//
// Thread safety: requires the interpreter lock; the chain is guarded by its object's borrow
// flag (grants and revocations exclusive, readers shared).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vrix/delegation_chain.hpp"

namespace verided::py::vrix {

struct PyDelegationChain {
  ::verided::vrix::DelegationChain chain;
  // The same root key, passed as the explicit signer when a record must carry its key.
  std::shared_ptr<const ::verided::vrix::KeyPair> key;
};

struct PyDelegationScope {
  ::verided::vrix::DelegationScope scope;
};

// What a new root delegation grants: checked agent ids, level and capability names.
struct DelegationAsk {
  std::string delegator;
  std::string delegate;
  std::vector<std::string> capabilities;
  std::uint8_t level = 0;
  std::optional<core::Uuid> parent;
  // Sign with this key and embed its public key; none signs with the root key alone.
  std::shared_ptr<const ::verided::vrix::KeyPair> signer;
};

// The agent ids, the level and the capability names checked in that order, the level's
// dimensions and limits filled in, the scope copied and the delegation stored. ValueError
// with the fixed texts or the native display text; the stored record otherwise.
std::expected<::verided::vrix::delegation::DelegationRecord, ErrorValue> delegate_with_level(
    ::verided::vrix::DelegationChain& chain, DelegationAsk ask, const ::verided::vrix::DelegationScope& scope);

// The ids a cascade revoked, root first; ValueError "invalid UUID: ..." or the native text.
std::expected<std::vector<std::string>, ErrorValue> revoke_cascade_ids(::verided::vrix::DelegationChain& chain,
                                                                      std::string_view delegation_id);

// A UUID in any standard text form; ValueError "{prefix}{reason}" otherwise.
std::expected<core::Uuid, ErrorValue> parse_uuid(std::string_view text, std::string_view prefix);

// The dict of one delegation: delegation_id, delegator, delegate, capabilities, active,
// revoked, created_at, parent_delegation_id.
PyRef delegation_summary_dict(const ::verided::vrix::delegation::DelegationRecord& record);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyDelegationChain);
VERIDED_PY_CLASS(verided::py::vrix::PyDelegationScope);

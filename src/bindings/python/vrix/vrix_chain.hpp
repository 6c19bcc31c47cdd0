// `VrixVessChain`: one trust chain of an organisation, owned by a `VrixKeyPair` whose key it
// shares: rooted in a genesis block, signed, extended by trust grants to agents, verified
// whole, and read per agent. Every reader verifies the whole chain first and ignores an
// expired grant: an integrity failure raises a typed trust error, never "not allowed".
//
// Thread safety: requires the interpreter lock; the chain is a plain native value guarded by
// the object's borrow flag (readers shared, grants and genesis changes exclusive).
#pragma once

#include <memory>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vrix/chain.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::py::vrix {

struct PyVessChain {
  ::verided::vrix::VessChain chain;
  // The object's own handle on the key the chain signs with, for the genesis key and the
  // lineage records.
  std::shared_ptr<const ::verided::vrix::KeyPair> key;
};

struct PyGenesisRecord;

// The chain's genesis block as a signed genesis record (the chain need not be signed);
// ValueError when no genesis block is set.
std::expected<PyGenesisRecord, ErrorValue> chain_genesis_record(const PyVessChain& chain);

// The capability of exactly one of the ten names ("llm_call" ... "trust_management");
// ValueError "unknown capability: '{}'" otherwise.
std::expected<::verided::vrix::Capability, ErrorValue> parse_capability_name(std::string_view name);

// A trust level given as 0 to 4; ValueError "trust level must be 0-4, got {}" otherwise.
std::expected<::verided::vrix::TrustLevel, ErrorValue> trust_level_of(std::uint8_t level);

// ValueError "agent ID must not be empty" for an empty id.
std::expected<void, ErrorValue> require_agent_id(std::string_view agent_id);

// The current UTC time at full resolution.
core::UtcNanos utc_now();

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyVessChain);

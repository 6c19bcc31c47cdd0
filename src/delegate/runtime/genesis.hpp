// Genesis verification: a delegate's authority is rooted in a genesis block naming the chain
// owner's Ed25519 public key. verify_genesis checks the block against the owner's key pair
// and, only when every check passes, mints a RehydrationProof; there is no other way to
// obtain one. A proof shows that the caller holds the secret of the key the genesis names
// (key possession only): it does not tie that key to any trust anchor. It carries no
// posture; a delegate rooted by it starts at pseudo_agent.
//
// Pure apart from signing with the given key; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "core/time.hpp"
#include "delegate/runtime/records.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"

namespace verided::delegate::runtime {

struct GenesisError {
  struct Unrooted {};
  struct Tampered {
    std::string declared;  // the block's text, unchanged
    std::string supplied;  // the key pair's public key, lower-case hex
  };
  struct ChainVerification {
    vrix::VrixError error;
  };
  struct SpecVersionMismatch {
    std::string proof_version;
    std::string metadata_version;
  };
  std::variant<Unrooted, Tampered, ChainVerification, SpecVersionMismatch> detail;

  std::string message() const;
};

class RehydrationProof {
 public:
  const std::string& chain_owner_key() const { return chain_owner_key_; }
  const std::string& spec_version() const { return spec_version_; }

 private:
  friend Result<RehydrationProof, GenesisError> verify_genesis(const GenesisRecord& record,
                                                               const vrix::KeyPair& chain_owner);
  RehydrationProof(std::string key, std::string version)
      : chain_owner_key_(std::move(key)), spec_version_(std::move(version)) {}

  std::string chain_owner_key_;
  std::string spec_version_;
};

// In order: a public_key_hex that is no 32-byte key (Unrooted); one that is not the key
// pair's (Tampered); the genesis chain signed with the key pair and its head commitment
// verified (ChainVerification). Then the proof.
Result<RehydrationProof, GenesisError> verify_genesis(const GenesisRecord& record, const vrix::KeyPair& chain_owner);

// The default bootstrap: a minimal, unsigned genesis naming `chain_owner`'s public key
// (organisation "org-delegate-spine", the one block capability LlmCall, every constraint
// off with a 4096-token context, the delegate capability "cap.seed"), made at `now`.
GenesisRecord rooted_genesis(const vrix::KeyPair& chain_owner, std::string spec_version, core::UtcNanos now);

// A delegate composed from `proof` must declare the proof's spec version, byte for byte.
Result<void, GenesisError> check_proof_binds(const RehydrationProof& proof, std::string_view metadata_spec_version);

}  // namespace verided::delegate::runtime

// The bytes that bind a trust block and the walk that checks a stored chain. A block's
// posture and expiry are bound through the posture digest; the version-2 pre-image (with
// instants "+00:00" and digests as hex) is hashed into `payload_hash`, and the chain owner
// signs a 55-byte tagged message over it. The walk checks the genesis block, then every link
// and block in order, and on a broken link tells a fork left by concurrent writers from a
// removed or replaced block. Pure functions; any thread. Beside them the chain value itself
// (vess_chain.cpp): genesis signing, issuing, verification and the posture reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"

namespace verided::vrix {

inline constexpr std::string_view kTrustBlockSigTag = "VRIX-TRUSTBLOCK-SIG-v2";
inline constexpr std::string_view kPreimageVersion = "VRIX-TRUSTBLOCK-PREIMAGE-v2";
inline constexpr std::size_t kSigningMessageBytes = 55;
inline constexpr std::uint64_t kMaxChainBlocks = 10000000;

// The members a block's signed bytes are made of.
struct BlockPreimageInput {
  const core::Uuid& block_id;
  const Digest& parent_hash;
  const AgentId& agent_id;
  TrustLevel trust_level;
  const ConstraintDimensions& constraints;
  const std::string& issued_by;
  core::UtcNanos issued_at;
  const std::optional<Digest>& posture_hash;

  static BlockPreimageInput of(const TrustBlock& block);
};

namespace block {

// SHA-256 of the canonical {"expires_at": instant or null, "posture": value}.
Result<Digest, VrixError> posture_hash(const TrustPosture& posture, const std::optional<core::UtcNanos>& expires_at);
// The eight members both pre-images share; `posture_hash` only when given.
core::json::Json preimage_fields(const BlockPreimageInput& in);
// The shared members with the version tag and the reasoning digest (null when none).
core::json::Json preimage_v2(const BlockPreimageInput& in, const std::optional<Digest>& reasoning_trace_hash);
// Canonical bytes of the shared members alone, as blocks signed before the tag were.
Result<std::string, VrixError> legacy_preimage(const TrustBlock& block);
// Canonical bytes of the block's version-2 pre-image; ChainIntegrity without a posture digest.
Result<std::string, VrixError> canonical_preimage_v2(const TrustBlock& block);
// "VRIX-TRUSTBLOCK-SIG-v2", a zero byte, the 32 digest bytes.
std::string signing_message(const Digest& payload_hash);
// Digest limits, posture digest, payload digest (version 2, else legacy), signature and the
// reasoning binding, in that order.
Result<void, VrixError> verify(const TrustBlock& block, const PublicKey& owner_key);

}  // namespace block

inline constexpr std::string_view kChainHeadTag = "VRIX-VESSCHAIN-HEAD-v1:";
inline constexpr std::size_t kHeadMessageBytes = 63;

// "VRIX-VESSCHAIN-HEAD-v1:", the block count as 8 big-endian bytes, the head digest.
std::string chain_head_message(std::uint64_t block_count, const Digest& head_hash);

// One organisation's chain of trust grants: a genesis block, the blocks each linked to its
// predecessor and signed by the owner key, and a signed commitment over (block count, head
// digest) so that a chain cut short or rolled back no longer verifies. A plain value owned by
// its caller; changes need exclusive access, the key pair is shared read-only.
class VessChain {
 public:
  explicit VessChain(std::shared_ptr<const KeyPair> owner_key);

  // Installs the genesis block; a chain re-signs after it, so the stored genesis digest,
  // signature and commitment go.
  void set_genesis(chain::GenesisBlock genesis);
  // Genesis digest and signature and the head commitment over the chain's actual block count
  // and head digest. A failure leaves the chain as it was.
  Result<void, VrixError> sign_head_commitment();
  // Appends a block granting `posture` to `agent_id` and returns a copy; EmptyChain before
  // the genesis is signed. A failure leaves the chain as it was.
  Result<TrustBlock, VrixError> issue_trust(const AgentId& agent_id, const TrustPosture& posture,
                                            const ConstraintDimensions& constraints,
                                            std::optional<core::UtcNanos> expires_at,
                                            std::optional<ReasoningTrace> reasoning_trace);
  // Genesis, every block in order, then the head commitment.
  Result<void, VrixError> verify_chain() const;
  // After a full verification: the posture of the agent's latest block unless it has
  // expired at `now` (earlier grants never revive), or nothing.
  Result<std::optional<TrustPosture>, VrixError> latest_valid_posture(std::string_view agent_id,
                                                                      core::UtcNanos now) const;
  // The genesis organisation with the agent's current posture, for minting lineage records.
  Result<std::pair<OrgId, TrustPosture>, VrixError> genesis_issuer(std::string_view agent_id,
                                                                   core::UtcNanos now) const;

  const std::optional<chain::GenesisBlock>& genesis() const { return genesis_; }
  const std::vector<TrustBlock>& blocks() const { return blocks_; }
  // Blocks as stored: what a store restores into, and what the next verify judges.
  std::vector<TrustBlock>& stored_blocks() { return blocks_; }
  const std::optional<Digest>& genesis_hash() const { return genesis_hash_; }
  const std::optional<Signature>& genesis_signature() const { return genesis_signature_; }
  const std::optional<Signature>& head_commitment() const { return head_commitment_; }
  const KeyPair& owner_key() const { return *owner_key_; }
  // The last block's payload digest, else the genesis digest (none before signing).
  std::optional<Digest> head_hash() const;

  static Result<void, VrixError> check_block_count(std::size_t blocks);
  // The walk over stored parts: genesis digest and signature, then each link and block.
  static Result<void, VrixError> verify(const chain::GenesisBlock& genesis, const Digest& genesis_hash,
                                        const Signature& genesis_signature, std::span<const TrustBlock> blocks,
                                        const PublicKey& owner_key);
  // Why the block at `position` does not follow on: a fork, or a removed block.
  static std::string diagnose_parent_break(const Digest& genesis_hash, std::span<const TrustBlock> blocks,
                                           std::size_t position);

 private:
  Signature commit_head(std::uint64_t count, const Digest& head) const;

  std::shared_ptr<const KeyPair> owner_key_;
  std::vector<TrustBlock> blocks_;
  std::optional<chain::GenesisBlock> genesis_;
  std::optional<Digest> genesis_hash_;
  std::optional<Signature> genesis_signature_;
  std::optional<Signature> head_commitment_;
};

}  // namespace verided::vrix

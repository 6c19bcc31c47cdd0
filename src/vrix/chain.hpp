// The bytes that bind a trust block and the walk that checks a stored chain. A block's
// posture and expiry are bound through the posture digest; the version-2 pre-image (with
// instants "+00:00" and digests as hex) is hashed into `payload_hash`, and the chain owner
// signs a 55-byte tagged message over it. The walk checks the genesis block, then every link
// and block in order, and on a broken link tells a fork left by concurrent writers from a
// removed or replaced block. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

struct VessChain {
  static Result<void, VrixError> check_block_count(std::size_t blocks);
  static Result<void, VrixError> verify(const chain::GenesisBlock& genesis, const Digest& genesis_hash,
                                        const Signature& genesis_signature, std::span<const TrustBlock> blocks,
                                        const PublicKey& owner_key);
  // Why the block at `position` does not follow on: a fork, or a removed block.
  static std::string diagnose_parent_break(const Digest& genesis_hash, std::span<const TrustBlock> blocks,
                                           std::size_t position);
};

}  // namespace verided::vrix

// The trust chain value: genesis signing, issuing, verification and the posture reads.
#include <chrono>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "vrix/canonical.hpp"
#include "vrix/chain.hpp"
#include "vrix/random_id.hpp"

namespace verided::vrix {

namespace {

// Raw digest bytes rather than hex text. Signing and verifying both convert through here, so they
// agree on the message.
std::string vess_bytes(const Digest& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); }

// Now, UTC, at the 100-nanosecond resolution blocks are issued at.
core::UtcNanos vess_now() {
  using namespace std::chrono;
  // Rounds down, so the stamp is never later than the clock: a time ending in 123456789 ns becomes
  // 123456700 ns. Widening back to nanoseconds is then exact.
  const auto ticks = floor<duration<std::int64_t, std::ratio<1, 10000000>>>(system_clock::now());
  return time_point_cast<nanoseconds>(ticks);
}

Result<Digest, VrixError> vess_genesis_digest(const chain::GenesisBlock& genesis) {
  VERIDED_TRY(bytes, canonical::canonicalize(genesis.to_value()));
  return core::sha256(*bytes);
}

// Both fields are set together, or both stay empty when a block has no reasoning trace.
struct VessReasoning {
  std::optional<Digest> hash;
  std::optional<Signature> signature;
};

// A missing trace is a success with nothing bound. A present one must validate before it is
// hashed, and its signature is separate from the block's own.
Result<VessReasoning, VrixError> vess_bind_reasoning(const std::optional<ReasoningTrace>& trace, const KeyPair& key) {
  if (!trace) return VessReasoning{};
  if (auto valid = trace->validate(); !valid) return unexpected(valid.error());
  VERIDED_TRY(digest, trace->digest());
  return VessReasoning{*digest, keys::sign_message(key, reasoning_message(*digest))};
}

}  // namespace

std::string chain_head_message(std::uint64_t block_count, const Digest& head_hash) {
  std::string out(kChainHeadTag);
  out.reserve(kHeadMessageBytes);
  // The count goes in as eight bytes, highest first, so 258 becomes six zero bytes, then 1 and 2.
  // The fixed width keeps the boundary between count and hash unambiguous.
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((block_count >> shift) & 0xff);
  out += vess_bytes(head_hash);
  return out;
}

// Must not be null: signing and verifying dereference the key without testing it.
VessChain::VessChain(std::shared_ptr<const KeyPair> owner_key) : owner_key_(std::move(owner_key)) {}

// Drops all that was derived from the previous genesis. Until sign_head_commitment runs again,
// issue_trust and verify_chain answer EmptyChain.
void VessChain::set_genesis(chain::GenesisBlock genesis) {
  genesis_ = std::move(genesis);
  genesis_hash_.reset();
  genesis_signature_.reset();
  head_commitment_.reset();
}

// Becomes the parent hash of the next block. With no blocks it is the genesis hash, which is empty
// until the genesis is signed.
std::optional<Digest> VessChain::head_hash() const {
  if (!blocks_.empty()) return blocks_.back().payload_hash;
  return genesis_hash_;
}

// Signs the SHA-256 of the head message, not the message itself; verify_chain rebuilds the same
// digest, so the two must change together.
Signature VessChain::commit_head(std::uint64_t count, const Digest& head) const {
  return keys::sign_message(*owner_key_, vess_bytes(core::sha256(chain_head_message(count, head))));
}

Result<void, VrixError> VessChain::sign_head_commitment() {
  if (!genesis_) return unexpected(errors::InvalidGenesis{"no genesis block set"});
  VERIDED_TRY(digest, vess_genesis_digest(*genesis_));
  // Set before head_hash() is read below, which falls back to this value while the chain has no
  // blocks.
  genesis_hash_ = *digest;
  genesis_signature_ = keys::sign_message(*owner_key_, vess_bytes(*digest));
  // The commitment covers what the chain holds now, so re-signing after blocks still verifies.
  head_commitment_ = commit_head(blocks_.size(), *head_hash());
  return {};
}

// Every step that can return an error comes before the block is appended, so a refused issue
// leaves the blocks and the head commitment as they were.
Result<TrustBlock, VrixError> VessChain::issue_trust(const AgentId& agent_id, const TrustPosture& posture,
                                                     const ConstraintDimensions& constraints,
                                                     std::optional<core::UtcNanos> expires_at,
                                                     std::optional<ReasoningTrace> reasoning_trace) {
  // The genesis must be signed as well as set; this also guarantees that head_hash() has a value
  // below.
  if (!genesis_ || !genesis_hash_) return unexpected(errors::EmptyChain{});
  TrustBlock b;
  b.parent_hash = *head_hash();
  VERIDED_TRY(id, random_uuid());
  b.block_id = *id;
  b.agent_id = agent_id;
  b.posture = posture;
  b.trust_level = posture.level;
  b.constraints = constraints;
  b.issued_by = genesis_->org_id;
  b.issued_at = vess_now();
  b.expires_at = expires_at;
  VERIDED_TRY(posture_digest, block::posture_hash(posture, expires_at));
  b.posture_hash = *posture_digest;
  // Reads the trace, so it has to run before the trace is moved into the block.
  VERIDED_TRY(reasoning, vess_bind_reasoning(reasoning_trace, *owner_key_));
  b.reasoning_trace = std::move(reasoning_trace);
  b.reasoning_trace_hash = reasoning->hash;
  b.reasoning_signature = reasoning->signature;
  // Taken once the fields above are filled. The payload hash is computed from it and the signature
  // from that hash, so both are assigned last.
  VERIDED_TRY(preimage, block::canonical_preimage_v2(b));
  b.payload_hash = core::sha256(*preimage);
  b.signature = keys::sign_message(*owner_key_, block::signing_message(b.payload_hash));

  // Appended before committing so that the signed count includes this block: the first block
  // issued is committed with a count of 1.
  blocks_.push_back(b);
  head_commitment_ = commit_head(blocks_.size(), b.payload_hash);
  return b;
}

Result<void, VrixError> VessChain::verify_chain() const {
  if (!genesis_ || !genesis_hash_ || !genesis_signature_) return unexpected(errors::EmptyChain{});
  const PublicKey& key = owner_key_->public_key();
  if (auto walked = verify(*genesis_, *genesis_hash_, *genesis_signature_, blocks_, key); !walked) return walked;
  if (!head_commitment_) return unexpected(errors::ChainIntegrity{"missing chain head commitment"});
  // Cutting blocks off the end leaves the remaining links intact, so the walk alone would not
  // notice. A commitment signed over 3 blocks does not match the message rebuilt from the 2 that
  // are left.
  const Digest head = core::sha256(chain_head_message(blocks_.size(), *head_hash()));
  if (!keys::verify_signature(*head_commitment_, key, vess_bytes(head))) {
    return unexpected(errors::ChainIntegrity{"chain head commitment mismatch (truncation or rollback detected)"});
  }
  return {};
}

Result<std::optional<TrustPosture>, VrixError> VessChain::latest_valid_posture(std::string_view agent_id,
                                                                               core::UtcNanos now) const {
  // The whole chain is verified on each call, so a broken chain gives an error rather than a
  // posture, and the cost grows with the number of blocks.
  if (auto verified = verify_chain(); !verified) return unexpected(verified.error());
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    if (it->agent_id != agent_id) continue;
    // The newest block for the agent decides alone: once it expires the answer is empty, even if
    // an older grant would still be running. The expiry instant itself counts as expired.
    if (it->expires_at && now >= *it->expires_at) return std::optional<TrustPosture>{};
    return std::optional<TrustPosture>{it->posture};
  }
  return std::optional<TrustPosture>{};
}

Result<std::pair<OrgId, TrustPosture>, VrixError> VessChain::genesis_issuer(std::string_view agent_id,
                                                                            core::UtcNanos now) const {
  if (!genesis_) return unexpected(errors::InvalidGenesis{"chain has no genesis block; no issuer for an L2 mint"});
  VERIDED_TRY(posture, latest_valid_posture(agent_id, now));
  // The lookup reports an unknown agent and an expired grant alike as an empty posture; here that
  // emptiness becomes an error, so a caller never gets an issuer without a posture.
  if (!*posture) {
    return unexpected(errors::ChainIntegrity{
        "agent '" + std::string(agent_id) +
        "' has no valid trust posture on this chain (unknown agent, or the latest grant has expired) \u2014 refusing "
        "to mint a signed artifact"});
  }
  return std::pair<OrgId, TrustPosture>{genesis_->org_id, std::move(**posture)};
}

}  // namespace verided::vrix

/*
 * Builds the bytes that block digests and signatures cover and checks stored blocks against them.
 * The chain walk settles the block count and the genesis block first, then carries the digest each
 * next block must name as its parent, starting from the genesis digest. Each block has its link
 * compared before its own contents are checked, and the first failure ends the walk. A broken link
 * is explained by looking over the whole stored chain. Nothing is kept between calls.
 */
#include "vrix/chain.hpp"

#include <map>
#include <vector>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "vrix/canonical.hpp"
#include "vrix/evidence.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

constexpr std::string_view kEmDash = "\u2014";

VrixError integrity(std::string text) { return errors::ChainIntegrity{std::move(text)}; }

Result<Digest, VrixError> canonical_digest(const Json& value) {
  VERIDED_TRY(bytes, canonical::canonicalize(value));
  return core::sha256(*bytes);
}

// The raw digest bytes, not hex. The length is passed explicitly because a digest may contain zero
// bytes.
std::string digest_view(const Digest& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); }

// The pre-image that reproduces the stored payload digest also decides what the signature must
// cover: the tagged 55-byte message for version 2, the bare 32 digest bytes for legacy. The legacy
// form is tried only after version 2 fails to match.
Result<void, VrixError> verify_payload(const TrustBlock& b, const PublicKey& owner_key) {
  VERIDED_TRY(v2, block::canonical_preimage_v2(b));
  if (core::sha256(*v2) == b.payload_hash) {
    return keys::verify_signature(b.signature, owner_key, block::signing_message(b.payload_hash));
  }
  VERIDED_TRY(legacy, block::legacy_preimage(b));
  if (core::sha256(*legacy) != b.payload_hash) return unexpected(integrity("payload hash mismatch"));
  return keys::verify_signature(b.signature, owner_key, digest_view(b.payload_hash));
}

// Trace, digest and signature stand or fall together: none is accepted, one or two are refused,
// and only with all three are the optionals read. The digest is recomputed from the trace before
// the signature is checked.
Result<void, VrixError> verify_reasoning(const TrustBlock& b, const PublicKey& owner_key) {
  const int present = int(b.reasoning_trace.has_value()) + int(b.reasoning_trace_hash.has_value()) +
                      int(b.reasoning_signature.has_value());
  if (present == 0) return {};
  if (present != 3) {
    return unexpected(integrity("incomplete reasoning binding (trace/hash/signature must be all-present or all-absent)"));
  }
  VERIDED_TRY(digest, b.reasoning_trace->digest());
  if (*digest != *b.reasoning_trace_hash) return unexpected(integrity("reasoning trace hash mismatch"));
  return b.reasoning_trace->verify(*b.reasoning_signature, owner_key);
}

std::string branch_text(std::span<const TrustBlock> blocks, std::size_t position) {
  const TrustBlock& b = blocks[position];
  return "block " + std::to_string(position) + " (" + b.block_id.to_string() + ", agent " + b.agent_id + ", issued " +
         human_instant(b.issued_at) + ")";
}

// `group` holds positions in `blocks`, not digests. The ids are gathered in the same pass as the
// descriptions, so the choices offered at the end of the message are exactly the branches listed.
std::string fork_text(std::span<const TrustBlock> blocks, const std::vector<std::size_t>& group,
                      const std::string& parent) {
  std::string branches;
  std::string ids;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (i > 0) {
      branches += "; ";
      ids += ", ";
    }
    branches += branch_text(blocks, group[i]);
    ids += blocks[group[i]].block_id.to_string();
  }
  std::string out = "the chain is FORKED " + std::to_string(group.size()) + " ways. " + branches + " ";
  out += kEmDash;
  out += " ALL descend from " + parent +
         ", so the stored chain holds several owner-signed branches from one predecessor: the residue of concurrent "
         "writers. This is NOT tampering and NOT a truncation, and it is NOT repairable by `--repair-head`, which "
         "correctly refuses a branch it cannot prove follows on from the committed tip. Choose which branch to keep, "
         "explicitly: `vrix verify-chain --agent-id <id> --resolve-fork --keep-block <one of: " +
         ids + ">`. The branches you do not keep are ARCHIVED, not deleted";
  return out;
}

std::string removal_text(std::span<const TrustBlock> blocks, std::size_t position) {
  std::string out = "block " + std::to_string(position) + " (" + blocks[position].block_id.to_string() +
                    ") declares a parent that is not the block before it and is not present anywhere in the stored "
                    "chain. That is a REMOVED or REPLACED block ";
  out += kEmDash;
  out += " truncation or tampering ";
  out += kEmDash;
  out += " NOT a fork, and it is not resolvable by choosing a branch. Restore the store from a backup taken before "
         "the break";
  return out;
}

}  // namespace

// Most members are references into `b`, so the block must outlive the returned value.
BlockPreimageInput BlockPreimageInput::of(const TrustBlock& b) {
  return {b.block_id, b.parent_hash, b.agent_id, b.trust_level, b.constraints, b.issued_by, b.issued_at, b.posture_hash};
}

namespace block {

// A missing expiry is written as null, not left out. Adding, removing or moving an expiry
// therefore changes the digest, just as a changed posture does.
Result<Digest, VrixError> posture_hash(const TrustPosture& posture, const std::optional<core::UtcNanos>& expires_at) {
  const Json value(JsonObject{
      {"expires_at", expires_at ? Json(preimage_instant(*expires_at)) : Json()},
      {"posture", posture.to_value()},
  });
  return canonical_digest(value);
}

Json preimage_fields(const BlockPreimageInput& in) {
  JsonObject out{
      {"agent_id", in.agent_id},
      {"block_id", in.block_id.to_string()},
      {"constraints", in.constraints.to_value()},
      {"issued_at", preimage_instant(in.issued_at)},
      {"issued_by", in.issued_by},
      {"parent_hash", keys::hash_to_hex(in.parent_hash)},
      {"trust_level", json_name(in.trust_level)},
  };
  if (in.posture_hash) out.insert("posture_hash", keys::hash_to_hex(*in.posture_hash));
  return Json(std::move(out));
}

// The reasoning digest is present even when there is no trace, as null, so the field set does not
// depend on the trace. With the version tag added, the same block gives different bytes here than
// in the legacy form.
Json preimage_v2(const BlockPreimageInput& in, const std::optional<Digest>& reasoning_trace_hash) {
  Json out = preimage_fields(in);
  out.as_object().insert("preimage_version", kPreimageVersion);
  out.as_object().insert("reasoning_trace_hash",
                         reasoning_trace_hash ? Json(keys::hash_to_hex(*reasoning_trace_hash)) : Json());
  return out;
}

Result<std::string, VrixError> legacy_preimage(const TrustBlock& b) {
  return canonical::canonicalize(preimage_fields(BlockPreimageInput::of(b)));
}

Result<std::string, VrixError> canonical_preimage_v2(const TrustBlock& b) {
  if (!b.posture_hash) return unexpected(integrity("v2 pre-image requires a posture attestation"));
  return canonical::canonicalize(preimage_v2(BlockPreimageInput::of(b), b.reasoning_trace_hash));
}

// 22 tag bytes, one zero byte and 32 digest bytes make 55. The zero is appended as a character,
// since as a C string it would add nothing.
std::string signing_message(const Digest& payload_hash) {
  std::string out(kTrustBlockSigTag);
  out += '\0';
  out += digest_view(payload_hash);
  return out;
}

Result<void, VrixError> verify(const TrustBlock& b, const PublicKey& owner_key) {
  // Size and depth are bounded before any hashing of the block starts.
  if (auto limits = canonical::check_digest_limits(b.to_value()); !limits) return unexpected(limits.error());
  if (!b.posture_hash) {
    std::string text = "missing posture attestation ";
    text += kEmDash;
    text += " unattested (pre-F5) block rejected; re-issue required";
    return unexpected(integrity(std::move(text)));
  }
  // The payload pre-image holds the posture digest, not the posture or the expiry. Without this
  // recomputation an altered posture beside an unchanged digest would still pass the payload
  // check.
  VERIDED_TRY(posture, posture_hash(b.posture, b.expires_at));
  if (*posture != *b.posture_hash) return unexpected(integrity("posture attestation hash mismatch"));
  if (auto payload = verify_payload(b, owner_key); !payload) return payload;
  return verify_reasoning(b, owner_key);
}

}  // namespace block

// Exactly kMaxChainBlocks is accepted; only a larger count is refused.
Result<void, VrixError> VessChain::check_block_count(std::size_t blocks) {
  if (blocks > kMaxChainBlocks) {
    return unexpected(errors::ResourceLimitExceeded{"chain_block_count", kMaxChainBlocks, blocks});
  }
  return {};
}

Result<void, VrixError> VessChain::verify(const chain::GenesisBlock& genesis, const Digest& genesis_hash,
                                          const Signature& genesis_signature, std::span<const TrustBlock> blocks,
                                          const PublicKey& owner_key) {
  if (auto count = check_block_count(blocks.size()); !count) return count;
  const Json genesis_value = genesis.to_value();
  if (auto limits = canonical::check_digest_limits(genesis_value); !limits) return unexpected(limits.error());
  VERIDED_TRY(digest, canonical_digest(genesis_value));
  // The recomputed digest must equal the stored one before the signature is looked at, because the
  // first block is linked to the stored one.
  if (*digest != genesis_hash) return unexpected(integrity("genesis block hash mismatch"));
  if (auto sig = keys::verify_signature(genesis_signature, owner_key, digest_view(*digest)); !sig) return sig;

  // For an unbroken chain this takes the genesis digest, then the payload digest of block 0, then
  // that of block 1, and so on. An empty span passes once the genesis holds.
  Digest expected_parent = genesis_hash;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const TrustBlock& b = blocks[i];
    if (b.parent_hash != expected_parent) {
      std::string text = "block " + std::to_string(i) + " parent hash mismatch ";
      text += kEmDash;
      text += " " + diagnose_parent_break(genesis_hash, blocks, i);
      return unexpected(integrity(std::move(text)));
    }
    if (auto checked = block::verify(b, owner_key); !checked) {
      // Only integrity errors get the block position put in front; others, such as an exceeded
      // limit, go back unchanged so that callers can still tell their kind.
      if (const auto* broken = checked.error().as<errors::ChainIntegrity>()) {
        return unexpected(integrity("block " + std::to_string(i) + " " + broken->text));
      }
      return checked;
    }
    // Moves on only after block::verify has matched this digest to the block's contents, so the
    // next link rests on a checked value.
    expected_parent = b.payload_hash;
  }
  return {};
}

// Files the positions of all blocks under the parent they name, then looks for a parent with two
// or more children that is the genesis block or a stored block. With blocks 1 and 2 both naming
// block 0's payload digest, the walk breaks at position 2 and the answer is a two-way fork from
// block 0. The first such fork in stored order is reported, even if it does not involve
// `position`.
std::string VessChain::diagnose_parent_break(const Digest& genesis_hash, std::span<const TrustBlock> blocks,
                                             std::size_t position) {
  std::map<Digest, std::vector<std::size_t>> children;
  std::map<Digest, std::size_t> by_payload;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    children[blocks[i].parent_hash].push_back(i);
    // emplace keeps the first position when two blocks carry the same payload digest.
    by_payload.emplace(blocks[i].payload_hash, i);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Digest& parent = blocks[i].parent_hash;
    const auto& group = children[parent];
    // Each shared parent is examined once, at its first child; blocks without a sibling are passed
    // over.
    if (group.size() < 2 || group.front() != i) continue;
    if (parent == genesis_hash) return fork_text(blocks, group, "the genesis block");
    // Siblings whose common parent is not stored do not count as a fork, and the search goes on.
    if (auto found = by_payload.find(parent); found != by_payload.end()) {
      return fork_text(blocks, group, "block " + std::to_string(found->second));
    }
  }
  return removal_text(blocks, position);
}

}  // namespace verided::vrix

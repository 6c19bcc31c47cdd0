// The bytes that bind a trust block and the walk over a stored chain: pre-images, the
// signing message, every refusal of a block, and the fork and removal diagnoses.
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "vrix/canonical.hpp"
#include "vrix/chain.hpp"
#include "vrix/chain_records.hpp"

namespace v = verided::vrix;
using namespace std::chrono_literals;

namespace {

// A fixed seed gives the same pair on each call, so a test can call owner_key() afresh; another
// fill, such as 4 or 9, gives a key that is not the owner's.
v::KeyPair owner_key(std::uint8_t fill = 3) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return v::KeyPair::from_seed(seed);
}

const verided::core::UtcNanos kIssued = *verided::core::parse_rfc3339("2024-01-31T08:00:00Z");

// Computes the digests and signature the issuer would.
void seal(v::TrustBlock& b, const v::KeyPair& key) {
  // The order matters: the pre-image contains the posture digest and the trace hash, so both must
  // be set before payload_hash is computed, and the signature is made over payload_hash last.
  b.posture_hash = *v::block::posture_hash(b.posture, b.expires_at);
  if (b.reasoning_trace) {
    b.reasoning_trace_hash = *b.reasoning_trace->digest();
    b.reasoning_signature = *b.reasoning_trace->sign(key);
  }
  b.payload_hash = verided::core::sha256(*v::block::canonical_preimage_v2(b));
  b.signature = v::keys::sign_message(key, v::block::signing_message(b.payload_hash));
}

// n sets the id, agent and time together: n = 1 gives id bytes 0x11, agent-1 and 08:00:01. The id
// byte is 0x10 + n cut to eight bits, so n from 0 to 239 keeps the ids distinct.
v::TrustBlock issue(const v::KeyPair& key, const v::Digest& parent, int n) {
  v::TrustBlock b;
  std::array<std::uint8_t, 16> id{};
  id.fill(static_cast<std::uint8_t>(0x10 + n));
  b.block_id = verided::core::Uuid(id);
  b.parent_hash = parent;
  b.agent_id = "agent-" + std::to_string(n);
  b.posture.level = v::TrustLevel::Supervised;
  b.trust_level = v::TrustLevel::Supervised;
  b.issued_by = "authority";
  b.issued_at = kIssued + std::chrono::seconds(n);
  seal(b, key);
  return b;
}

// The genesis hash and signature are computed once, in the constructor. A test that edits genesis
// or a block afterwards leaves the stored digests as they were, and verify() then reports the
// difference.
struct Chain {
  v::KeyPair key = owner_key();
  v::chain::GenesisBlock genesis;
  v::Digest genesis_hash{};
  v::Signature genesis_signature;
  std::vector<v::TrustBlock> blocks;

  explicit Chain(int length) {
    genesis.org_id = "org";
    genesis.public_key_hex = v::keys::to_hex(key.public_key());
    genesis.created_at = kIssued;
    genesis_hash = verided::core::sha256(*v::canonical::canonicalize(genesis.to_value()));
    // The genesis signature covers the bare 32 digest bytes, unlike a sealed block's, which covers
    // the tagged signing message.
    genesis_signature = v::keys::sign_message(
        key, std::string_view(reinterpret_cast<const char*>(genesis_hash.data()), genesis_hash.size()));
    // The first block names the genesis hash as its parent and each later one the payload hash
    // before it. With length 0 the list of blocks stays empty.
    v::Digest parent = genesis_hash;
    for (int i = 0; i < length; ++i) {
      blocks.push_back(issue(key, parent, i));
      parent = blocks.back().payload_hash;
    }
  }

  std::string verify() const {
    auto r = v::VessChain::verify(genesis, genesis_hash, genesis_signature, blocks, key.public_key());
    return r ? std::string("ok") : r.error().message();
  }
};

std::string verified_block_error(const v::TrustBlock& b, const v::KeyPair& key) {
  auto r = v::block::verify(b, key.public_key());
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(TrustBlockBytes, PreimageAndSigningMessage) {
  auto b = issue(owner_key(), v::Digest{}, 0);
  auto v2 = v::block::canonical_preimage_v2(b);
  ASSERT_TRUE(v2.has_value());
  const std::string zeros(64, '0');
  // Members stand in name order, and the instant ends in +00:00 where the stored form has Z.
  // Neither payload_hash nor signature is here, since both are derived from these bytes;
  // expires_at is absent because posture_hash covers it.
  EXPECT_EQ(*v2, R"({"agent_id":"agent-0","block_id":"10101010-1010-1010-1010-101010101010","constraints":)"
                 R"({"allow_code_execution":false,"allow_delegation":false,"allow_filesystem":false,"allow_network":false,)"
                 R"("allow_state_mutation":false,"allowed_tools":null,"max_context_tokens":0,"reasoning_required":false},)"
                 R"("issued_at":"2024-01-31T08:00:00+00:00","issued_by":"authority","parent_hash":")" +
                     zeros + R"(","posture_hash":")" + v::keys::hash_to_hex(*b.posture_hash) +
                     R"(","preimage_version":"VRIX-TRUSTBLOCK-PREIMAGE-v2","reasoning_trace_hash":null,)"
                     R"("trust_level":"Supervised"})");
  auto legacy = v::block::legacy_preimage(b);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->find("preimage_version"), std::string::npos);
  EXPECT_EQ(legacy->find("reasoning_trace_hash"), std::string::npos);

  const std::string message = v::block::signing_message(b.payload_hash);
  // 22 bytes of tag, one zero byte and the 32-byte digest make 55.
  ASSERT_EQ(message.size(), 55u);
  EXPECT_EQ(message.substr(0, 22), "VRIX-TRUSTBLOCK-SIG-v2");
  EXPECT_EQ(message[22], '\0');
  EXPECT_EQ(0, std::memcmp(message.data() + 23, b.payload_hash.data(), 32));

  // The expiry is bound through the posture digest.
  auto with_expiry = v::block::posture_hash(b.posture, kIssued + 1h);
  EXPECT_NE(*with_expiry, *b.posture_hash);
  // A missing posture hash makes the pre-image fail, whereas a missing trace hash is simply
  // written as null.
  b.posture_hash.reset();
  auto unattested = v::block::canonical_preimage_v2(b);
  ASSERT_FALSE(unattested.has_value());
  EXPECT_EQ(unattested.error().message(), "chain integrity violation: v2 pre-image requires a posture attestation");
}

TEST(TrustBlockBytes, BlockRefusalsInOrder) {
  const auto key = owner_key();
  const auto good = issue(key, v::Digest{}, 1);
  auto traced = good;
  traced.reasoning_trace = v::ReasoningTrace{"grant", "fine", v::ConfidentialityLevel::Public, {}, {}, {}, 5, kIssued};
  // The trace hash is part of the pre-image, so the copied payload hash and signature no longer
  // fit and the block is sealed again.
  seal(traced, key);

  auto unattested = good;
  unattested.posture_hash.reset();
  auto posture_changed = good;
  // The pre-image carries the posture digest and not the level, so the payload hash still matches;
  // comparing the posture with its digest is what catches the change.
  posture_changed.posture.level = v::TrustLevel::Full;
  auto forged = good;  // changed and re-hashed, but not re-signed
  forged.issued_by = "mallory";
  forged.payload_hash = verided::core::sha256(*v::block::canonical_preimage_v2(forged));
  auto broken = good;
  // One flipped bit spoils both the digest and the signed message; the expected text shows that
  // the digest is compared before the signature is checked.
  broken.payload_hash[0] ^= 1;
  auto legacy = good;  // signed before the tag: the digest of the shared members, signed bare
  legacy.payload_hash = verided::core::sha256(*v::block::legacy_preimage(legacy));
  legacy.signature = v::keys::sign_message(
      key, std::string_view(reinterpret_cast<const char*>(legacy.payload_hash.data()), 32));
  auto half_bound = traced;
  // Two of the three parts remain, which is neither all nor none.
  half_bound.reasoning_signature.reset();
  auto trace_changed = traced;
  trace_changed.reasoning_trace->decision = "deny";
  auto deep = good;
  // One character past ten million. The block is not sealed again, yet the fault is the limit and
  // not a hash mismatch, so the size is judged first.
  deep.agent_id = std::string(10000001, 'a');

  const struct {
    const v::TrustBlock& block;
    std::string error;
  } cases[] = {
      {good, "ok"},
      {traced, "ok"},
      {legacy, "ok"},
      {unattested,
       "chain integrity violation: missing posture attestation \u2014 unattested (pre-F5) block rejected; re-issue "
       "required"},
      {posture_changed, "chain integrity violation: posture attestation hash mismatch"},
      {forged, "signature verification failed: signature error: Verification equation was not satisfied"},
      {broken, "chain integrity violation: payload hash mismatch"},
      {half_bound,
       "chain integrity violation: incomplete reasoning binding (trace/hash/signature must be all-present or "
       "all-absent)"},
      {trace_changed, "chain integrity violation: reasoning trace hash mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(verified_block_error(c.block, key), c.error) << c.error;
  EXPECT_EQ(verified_block_error(good, owner_key(4)), "signature verification failed: signature error: Verification equation was not satisfied");
  auto limits = v::block::verify(deep, key.public_key());
  ASSERT_FALSE(limits.has_value());
  EXPECT_NE(limits.error().as<v::errors::ResourceLimitExceeded>(), nullptr);
}

TEST(ChainWalk, GenesisAndLinks) {
  EXPECT_EQ(Chain(0).verify(), "ok");
  EXPECT_EQ(Chain(3).verify(), "ok");

  Chain edited(1);
  edited.genesis.org_id = "other";
  EXPECT_EQ(edited.verify(), "chain integrity violation: genesis block hash mismatch");

  Chain resigned(1);
  resigned.genesis_signature = v::keys::sign_message(owner_key(9), "x");
  EXPECT_EQ(resigned.verify(), "signature verification failed: signature error: Verification equation was not satisfied");

  Chain tampered(3);
  // Block numbers in the faults are zero-based. The payload hash was not recomputed, so the fault
  // is about the digest and not the signature.
  tampered.blocks[2].issued_by = "mallory";
  EXPECT_EQ(tampered.verify(), "chain integrity violation: block 2 payload hash mismatch");

  // The check takes a bare count, so the limit can be tried without building the blocks. It is
  // inclusive: 10000000 passes and one more fails.
  auto count = v::VessChain::check_block_count(10000001);
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().debug(),
            R"(ResourceLimitExceeded { resource: "chain_block_count", limit: 10000000, used: 10000001 })");
  EXPECT_TRUE(v::VessChain::check_block_count(10000000).has_value());
}

TEST(ChainWalk, ForkAndRemovalDiagnoses) {
  const std::string dash = "\u2014";
  Chain forked(2);
  // A properly signed block whose parent is block 0, stored after block 1, which has the same
  // parent. At index 2 the walk expects block 1's payload hash, finds a mismatch and reports the
  // two blocks that both claim block 0.
  forked.blocks.push_back(issue(forked.key, forked.blocks[0].payload_hash, 2));
  const std::string fork_error = forked.verify();
  const std::string id1 = forked.blocks[1].block_id.to_string(), id2 = forked.blocks[2].block_id.to_string();
  EXPECT_EQ(fork_error,
            "chain integrity violation: block 2 parent hash mismatch " + dash +
                " the chain is FORKED 2 ways. block 1 (" + id1 +
                ", agent agent-1, issued 2024-01-31 08:00:01 UTC); block 2 (" + id2 +
                ", agent agent-2, issued 2024-01-31 08:00:02 UTC) " + dash +
                " ALL descend from block 0, so the stored chain holds several owner-signed branches from one "
                "predecessor: the residue of concurrent writers. This is NOT tampering and NOT a truncation, and it is "
                "NOT repairable by `--repair-head`, which correctly refuses a branch it cannot prove follows on from "
                "the committed tip. Choose which branch to keep, explicitly: `vrix verify-chain --agent-id <id> "
                "--resolve-fork --keep-block <one of: " +
                id1 + ", " + id2 + ">`. The branches you do not keep are ARCHIVED, not deleted");

  Chain from_genesis(1);
  // The sibling sits at index 1 although it was issued with n = 5. Both blocks name the genesis
  // hash, so the text speaks of the genesis block and not of a block number.
  from_genesis.blocks.push_back(issue(from_genesis.key, from_genesis.genesis_hash, 5));
  const std::string genesis_fork = from_genesis.verify();
  EXPECT_NE(genesis_fork.find("ALL descend from the genesis block, so"), std::string::npos) << genesis_fork;
  EXPECT_NE(genesis_fork.find(from_genesis.blocks[0].block_id.to_string() + ", " +
                              from_genesis.blocks[1].block_id.to_string() + ">`"),
            std::string::npos);

  Chain removed(3);
  // Erasing the middle block moves old block 2 to index 1. Its parent hash belongs to the erased
  // block and matches nothing left in the store, which sets a removal apart from a fork.
  removed.blocks.erase(removed.blocks.begin() + 1);
  EXPECT_EQ(removed.verify(), "chain integrity violation: block 1 parent hash mismatch " + dash + " block 1 (" +
                                  removed.blocks[1].block_id.to_string() +
                                  ") declares a parent that is not the block before it and is not present anywhere "
                                  "in the stored chain. That is a REMOVED or REPLACED block " +
                                  dash + " truncation or tampering " + dash +
                                  " NOT a fork, and it is not resolvable by choosing a branch. Restore the store "
                                  "from a backup taken before the break");
}

// Far instants are signed through their text forms: blocks that carry them, read back from
// their stored form, still verify.
TEST(ChainWalk, FarInstantsSurviveTheStoredFormAndVerify) {
  // The first instant is the last one that a signed 64-bit count of nanoseconds since 1970 can
  // hold, and the second is one nanosecond past it; the others lie far beyond.
  for (const char* text : {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775808Z", "2999-01-01T00:00:00Z",
                           "9999-12-31T23:59:59.999999999Z"}) {
    Chain c(2);
    const auto far = verided::core::parse_rfc3339(text);
    ASSERT_TRUE(far) << text;
    v::Digest parent = c.genesis_hash;
    // A new expiry changes the posture hash, that changes the payload hash, and that is the next
    // block's parent, so the blocks are resealed from first to last.
    for (auto& b : c.blocks) {
      b.parent_hash = parent;
      b.expires_at = *far;
      seal(b, c.key);
      parent = b.payload_hash;
    }
    for (auto& b : c.blocks) {
      std::string stored;
      b.write_json(stored);
      EXPECT_NE(stored.find(std::string(R"("expires_at":")") + text + '"'), std::string::npos) << stored;
      auto back = v::TrustBlock::deserialize(stored);
      ASSERT_TRUE(back.has_value()) << back.error().to_string();
      EXPECT_EQ(*back, b);
      // The block read back takes the place of the original, so the walk below works on parsed
      // instants.
      b = *back;
    }
    EXPECT_EQ(c.verify(), "ok") << text;
  }
}

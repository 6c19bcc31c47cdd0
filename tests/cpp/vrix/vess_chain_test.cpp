// The trust chain value: signing the genesis, issuing, verification with the head
// commitment, truncation and tampering refused, and the posture reads with expiry.
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "vrix/chain.hpp"

namespace v = verided::vrix;
using namespace std::chrono_literals;

namespace {

// A seed made of one repeated byte gives the same key pair on each run. A different fill gives a
// key from another seed.
std::shared_ptr<const v::KeyPair> vess_key(std::uint8_t fill = 7) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return std::make_shared<const v::KeyPair>(v::KeyPair::from_seed(seed));
}

// The genesis carries the public half of the key the chain signs with, so callers pass the chain's
// own owner key. It is returned unsigned; signing happens later through the chain.
v::chain::GenesisBlock vess_genesis(const v::KeyPair& key) {
  v::chain::GenesisBlock g;
  g.org_id = "org-acme";
  g.public_key_hex = v::keys::to_hex(key.public_key());
  g.created_at = *verided::core::parse_rfc3339("2024-01-31T08:00:00Z");
  return g;
}

// The order matters: signing the head without a genesis is an error, and until the head is signed
// the chain refuses to issue or verify. The result holds no blocks yet.
v::VessChain vess_signed_chain() {
  v::VessChain chain(vess_key());
  chain.set_genesis(vess_genesis(chain.owner_key()));
  EXPECT_TRUE(chain.sign_head_commitment().has_value());
  return chain;
}

// Issues a grant with the level's standard posture and that posture's own constraints. A refusal
// is recorded as a non-fatal failure and a default block is returned, so the caller runs on. The
// block comes back as a copy, so later changes to the chain's storage do not touch it.
v::TrustBlock vess_grant(v::VessChain& chain, const std::string& agent, v::TrustLevel level,
                    std::optional<verided::core::UtcNanos> expires = std::nullopt) {
  const v::TrustPosture posture = v::TrustPosture::for_level(level);
  auto block = chain.issue_trust(agent, posture, posture.constraints, expires, std::nullopt);
  EXPECT_TRUE(block.has_value()) << (block ? "" : block.error().message());
  return block ? *block : v::TrustBlock{};
}

// Folds success and failure into one string, so a test can compare the exact outcome and a
// mismatch prints the message.
std::string vess_verdict(const verided::Result<void, v::VrixError>& r) { return r ? std::string("ok") : r.error().message(); }

// A complete trace that issue_trust accepts; the reasoning test clears one field of it to get a
// refusal.
v::ReasoningTrace vess_trace() {
  v::ReasoningTrace t;
  t.decision = "grant";
  t.rationale = "audited";
  t.confidence_bps = 9000;
  t.timestamp = *verided::core::parse_rfc3339("2024-01-31T08:00:00Z");
  return t;
}

// Expected when the remaining blocks still link correctly but the signed commitment was made for a
// different count or last block.
constexpr std::string_view kHeadMismatch =
    "chain integrity violation: chain head commitment mismatch (truncation or rollback detected)";

}  // namespace

// Walks through two early states with different errors: with no genesis the genesis itself is
// reported, and with one set but not signed the chain counts as empty.
TEST(VessChain, RefusesUseBeforeTheGenesisIsSigned) {
  v::VessChain chain(vess_key());
  const v::TrustPosture p = v::TrustPosture::for_level(v::TrustLevel::Supervised);
  EXPECT_EQ(chain.sign_head_commitment().error().message(), "invalid genesis block: no genesis block set");
  EXPECT_FALSE(chain.genesis_hash().has_value());
  EXPECT_FALSE(chain.head_commitment().has_value());
  // Asking for an issuer is refused as well, with a message of its own for the case without a
  // genesis.
  EXPECT_EQ(chain.genesis_issuer("a", verided::core::UtcNanos{}).error().message(),
            "invalid genesis block: chain has no genesis block; no issuer for an L2 mint");
  // Setting the genesis is not enough. Until sign_head_commitment runs, issuing, verifying and
  // looking up an issuer all answer "chain is empty".
  chain.set_genesis(vess_genesis(chain.owner_key()));
  EXPECT_EQ(chain.issue_trust("a", p, p.constraints, std::nullopt, std::nullopt).error().message(), "chain is empty");
  EXPECT_EQ(vess_verdict(chain.verify_chain()), "chain is empty");
  EXPECT_TRUE(chain.blocks().empty());
  EXPECT_EQ(chain.genesis_issuer("a", verided::core::UtcNanos{}).error().message(), "chain is empty");
}

TEST(VessChain, IssuesLinkedSignedBlocksAndCommitsTheHead) {
  v::VessChain chain = vess_signed_chain();
  // A signed chain without blocks verifies, so "chain is empty" refers to the missing signature
  // and not to the block count.
  EXPECT_EQ(vess_verdict(chain.verify_chain()), "ok");
  const v::Digest genesis_hash = *chain.genesis_hash();
  const v::TrustBlock first = vess_grant(chain, "agent-a", v::TrustLevel::Supervised);
  const v::TrustBlock second = vess_grant(chain, "agent-b", v::TrustLevel::Full);
  // The first block hangs on the genesis hash and the next one on the payload hash of its
  // predecessor, so each link depends on the content before it.
  EXPECT_EQ(first.parent_hash, genesis_hash);
  EXPECT_EQ(second.parent_hash, first.payload_hash);
  // The issuer name is taken from the genesis org_id; vess_grant does not pass one.
  EXPECT_EQ(first.issued_by, "org-acme");
  EXPECT_EQ(first.trust_level, v::TrustLevel::Supervised);
  EXPECT_EQ(first.block_id.version(), 4);
  EXPECT_TRUE(first.posture_hash.has_value());
  EXPECT_FALSE(first.rfc3161_timestamp.has_value());
  // Issue times fall on whole steps of 100 ns, so finer digits of the clock never enter the block.
  EXPECT_EQ(first.issued_at.time_since_epoch().count() % 100, 0);
  EXPECT_EQ(vess_verdict(chain.verify_chain()), "ok");

  // The head message: tag, the count big-endian, the last payload digest.
  const std::string head = v::chain_head_message(2, second.payload_hash);
  // 23 bytes of tag, 8 of count and 32 of digest make 63. Changing this layout would make
  // commitments signed under the old one fail to verify.
  ASSERT_EQ(head.size(), 63u);
  EXPECT_EQ(head.substr(0, 23), "VRIX-VESSCHAIN-HEAD-v1:");
  // The explicit length is needed because the bytes contain zeros; without it the string would end
  // at the first one and be empty.
  EXPECT_EQ(head.substr(23, 8), std::string("\0\0\0\0\0\0\0\2", 8));
  EXPECT_EQ(head.substr(31), std::string(reinterpret_cast<const char*>(second.payload_hash.data()), 32));
  // The signature covers the SHA-256 digest of the head message, not the message itself. The test
  // rebuilds that digest to check the commitment without going through verify_chain.
  const v::Digest digest = verided::core::sha256(head);
  EXPECT_TRUE(v::keys::verify_signature(*chain.head_commitment(), chain.owner_key().public_key(),
                                        std::string_view(reinterpret_cast<const char*>(digest.data()), 32)));
}

TEST(VessChain, TruncationRollbackAndTamperingAreRefused) {
  // Each variant below alters its own copy through stored_blocks, so the changes do not add up and
  // each message belongs to one change.
  v::VessChain base = vess_signed_chain();
  for (int i = 0; i < 3; ++i) vess_grant(base, "agent-" + std::to_string(i), v::TrustLevel::Supervised);

  v::VessChain dropped_last = base;
  // The two blocks left still form a correct chain from the genesis. What gives the cut away is
  // the commitment, which was signed for three.
  dropped_last.stored_blocks().pop_back();
  EXPECT_EQ(vess_verdict(dropped_last.verify_chain()), kHeadMismatch);

  v::VessChain dropped_all = base;
  // An empty signed chain is valid in itself, so here too the commitment has to reveal that blocks
  // are gone.
  dropped_all.stored_blocks().clear();
  EXPECT_EQ(vess_verdict(dropped_all.verify_chain()), kHeadMismatch);

  v::VessChain removed_middle = base;
  // The old block 2 moves to position 1 but still names the erased block as its parent. The broken
  // link is reported here, not the wrong count.
  removed_middle.stored_blocks().erase(removed_middle.stored_blocks().begin() + 1);
  EXPECT_TRUE(vess_verdict(removed_middle.verify_chain()).starts_with("chain integrity violation: block 1 parent hash mismatch"));

  v::VessChain forked = base;
  // Blocks 1 and 2 now both name block 0 as their parent, which is a fork and not merely a wrong
  // hash, and the message has to say so.
  forked.stored_blocks()[2].parent_hash = forked.stored_blocks()[1].parent_hash;
  EXPECT_TRUE(vess_verdict(forked.verify_chain()).find("FORKED") != std::string::npos) << vess_verdict(forked.verify_chain());

  v::VessChain edited_agent = base;
  // The agent id is part of the hashed payload, so renaming the agent leaves the stored hash
  // stale.
  edited_agent.stored_blocks()[1].agent_id = "mallory";
  EXPECT_EQ(vess_verdict(edited_agent.verify_chain()), "chain integrity violation: block 1 payload hash mismatch");

  v::VessChain edited_posture = base;
  // The posture changes while its stored posture_hash does not, and the message names that
  // attestation, not the payload hash.
  edited_posture.stored_blocks()[0].posture = v::TrustPosture::for_level(v::TrustLevel::Full);
  EXPECT_EQ(vess_verdict(edited_posture.verify_chain()), "chain integrity violation: block 0 posture attestation hash mismatch");

  v::VessChain unattested = base;
  // Dropping the hash must not skip the posture check, so a missing one is an error of its own.
  unattested.stored_blocks()[0].posture_hash.reset();
  EXPECT_TRUE(vess_verdict(unattested.verify_chain()).starts_with("chain integrity violation: block 0 missing posture attestation"));
}

// Signing again must commit to the blocks already present. A commitment to an empty chain would
// make the two grants look like a mismatch.
TEST(VessChain, ResigningTheGenesisAfterBlocksStillVerifies) {
  v::VessChain chain = vess_signed_chain();
  vess_grant(chain, "agent-a", v::TrustLevel::Supervised);
  vess_grant(chain, "agent-b", v::TrustLevel::Supervised);
  ASSERT_TRUE(chain.sign_head_commitment().has_value());
  EXPECT_EQ(vess_verdict(chain.verify_chain()), "ok");
  // ...and the commitment it wrote still catches a truncation.
  chain.stored_blocks().pop_back();
  // The renewed commitment covers two blocks and one is left.
  EXPECT_EQ(vess_verdict(chain.verify_chain()), kHeadMismatch);
}

TEST(VessChain, LatestValidPostureHonoursExpiryOfTheLatestGrantOnly) {
  v::VessChain chain = vess_signed_chain();
  // The tick of system_clock depends on the platform, so the value is cast to the nanosecond
  // precision the chain's times use.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const v::TrustBlock until = vess_grant(chain, "agent-a", v::TrustLevel::Autonomous, now + 1h);
  // Read back from the block so that the boundary tests use the stored expiry, whatever precision
  // was kept when it was issued.
  const auto at_expiry = *until.expires_at;

  // The expiry instant itself is outside the valid span: one nanosecond earlier the grant counts,
  // at the instant it no longer does.
  auto before = chain.latest_valid_posture("agent-a", at_expiry - 1ns);
  // There are two layers. The outer result says whether the read succeeded, the inner optional
  // whether the agent holds a valid posture, and both must be present before the value is used.
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(before->has_value());
  EXPECT_EQ((*before)->level, v::TrustLevel::Autonomous);
  EXPECT_FALSE(chain.latest_valid_posture("agent-a", at_expiry)->has_value());
  // An unknown agent is not an error for this read; it looks the same as an expired grant, a
  // success with nothing inside.
  EXPECT_FALSE(chain.latest_valid_posture("agent-unknown", now)->has_value());

  // A later expired grant hides the earlier valid one; an expired block still verifies.
  vess_grant(chain, "agent-a", v::TrustLevel::Full, now - 1s);
  EXPECT_EQ(vess_verdict(chain.verify_chain()), "ok");
  EXPECT_FALSE(chain.latest_valid_posture("agent-a", now)->has_value());

  // Unlike latest_valid_posture, which answers with an empty optional, this call turns the lack of
  // a posture into an error. A caller about to sign something therefore cannot overlook it.
  auto issuer = chain.genesis_issuer("agent-a", now);
  ASSERT_FALSE(issuer.has_value());
  EXPECT_EQ(issuer.error().message(),
            "chain integrity violation: agent 'agent-a' has no valid trust posture on this chain (unknown agent, or "
            "the latest grant has expired) \u2014 refusing to mint a signed artifact");
  // The expired last grant of agent-a has no effect on another agent. The pair returned holds the
  // org_id and the posture found.
  vess_grant(chain, "agent-b", v::TrustLevel::Supervised);
  auto b = chain.genesis_issuer("agent-b", now);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->first, "org-acme");
  EXPECT_EQ(b->second.level, v::TrustLevel::Supervised);

  // A read that cannot verify answers the failure, never a posture.
  chain.stored_blocks().back().agent_id = "agent-c";
  // This tests the outer result, not the inner optional as above: the changed id breaks
  // verification, so the read itself fails.
  EXPECT_FALSE(chain.latest_valid_posture("agent-c", now).has_value());
}

TEST(VessChain, ReasoningIsBoundIntoTheBlock) {
  v::VessChain chain = vess_signed_chain();
  const v::TrustPosture p = v::TrustPosture::for_level(v::TrustLevel::Supervised);
  // Passing a trace makes the block carry three things together, the trace, its hash and a
  // signature; without one they are absent together.
  auto block = chain.issue_trust("agent-a", p, p.constraints, std::nullopt, vess_trace());
  ASSERT_TRUE(block.has_value());
  EXPECT_TRUE(block->reasoning_trace_hash.has_value());
  EXPECT_TRUE(block->reasoning_signature.has_value());
  EXPECT_EQ(vess_verdict(chain.verify_chain()), "ok");

  v::ReasoningTrace empty = vess_trace();
  empty.decision.clear();
  // A trace with an empty decision is refused before anything is appended, which the block count
  // below confirms.
  auto refused = chain.issue_trust("agent-b", p, p.constraints, std::nullopt, empty);
  ASSERT_FALSE(refused.has_value());
  // Checks the type of the error, so rewording its message would not break this test.
  EXPECT_TRUE(refused.error().as<v::errors::InvalidReasoning>() != nullptr);
  EXPECT_EQ(chain.blocks().size(), 1u);

  v::VessChain stripped = chain;
  // The hash and signature stay behind, leaving two of the three parts, which verification reports
  // instead of treating the block as one without reasoning.
  stripped.stored_blocks()[0].reasoning_trace.reset();
  EXPECT_EQ(vess_verdict(stripped.verify_chain()),
            "chain integrity violation: block 0 incomplete reasoning binding (trace/hash/signature must be "
            "all-present or all-absent)");
}

/*
 * Exercises audit anchors: how an anchor's fields become the text that is hashed, and how the
 * engine appends anchors and checks the chain they form. Each anchor carries the hash of the one
 * before it, and the first carries the genesis hash. Appending computes the hash but does not
 * check the link, so a break shows up only when the chain is verified.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/json/json.hpp"
#include "governance/engine.hpp"

namespace verided::governance {
namespace engine_anchors_test {

using core::json::Json;
using core::json::JsonObject;
using infra::CanonicalAnchorEntry;
using infra::ConformanceVectorInput;

// The previous hash defaults to genesis, so the result can start a chain; later anchors must pass
// the last stored hash. Metadata is left unset.
ConformanceVectorInput input(std::string id, std::string previous = std::string(infra::kGenesisAnchorHash)) {
  return ConformanceVectorInput{id, 1, std::move(previous), "agent-7", "deploy", "L2", "env-1", "success",
                                "2024-01-01T00:00:00Z", std::nullopt};
}

TEST(CanonicalAnchor, PreImageJoinsFieldsAndAppendsCanonicalMetadata) {
  ConformanceVectorInput in = input("a-1");
  const std::string bare = "a-1:1:" + std::string(64, '0') + ":agent-7:deploy:L2:env-1:success:2024-01-01T00:00:00Z";
  // The second argument is a label that shows up in error messages and plays no part in the text
  // or the hash.
  EXPECT_EQ(*infra::anchor_preimage(in, "x"), bare);
  const std::string absent_hash = *infra::anchor_hash(in, "x");
  EXPECT_EQ(absent_hash, core::sha256_hex(bare));
  in.metadata = Json(nullptr);
  EXPECT_EQ(*infra::anchor_hash(in, "x"), absent_hash) << "null metadata adds nothing";
  in.metadata = Json(JsonObject{});
  // An empty object is not the same as null: it adds ":{}" and so changes the hash.
  EXPECT_EQ(*infra::anchor_preimage(in, "x"), bare + ":{}");

  JsonObject meta = JsonObject::from_members({{"b", Json(2.0)},
                                              {"a", Json(std::int64_t(2))},
                                              {"s", Json("\xC3\xA9\xF0\x9F\x98\x80\x7F\t\x01")},
                                              {"f", Json(1e2)},
                                              {"list", Json(Json::Array{Json(true), Json(nullptr), Json(0.5)})}});
  in.metadata = Json(meta);
  // Keys are sorted, whatever order they were added in. Doubles keep a fraction, so 2.0 stays
  // apart from the integer 2 and 1e2 becomes 100.0. Non-ASCII characters are escaped, the emoji as
  // a surrogate pair, while byte 7F is written raw.
  EXPECT_EQ(*infra::anchor_preimage(in, "x"),
            bare + ":{\"a\":2,\"b\":2.0,\"f\":100.0,\"list\":[true,null,0.5],\"s\":\"\\u00e9\\ud83d\\ude00\x7f\\t\\u0001\"}");

  for (const auto& [value, type] : std::vector<std::pair<Json, std::string>>{
           {Json("text"), "string"}, {Json(true), "boolean"}, {Json(3), "number"}, {Json(Json::Array{}), "array"}}) {
    in.metadata = value;
    EXPECT_EQ(infra::anchor_preimage(in, "engine.record_audit_anchor").error(),
              "vector engine.record_audit_anchor: metadata must be null or a JSON object, found " + type);
  }
}

TEST(AuditAnchors, RecordListAndVerifyWithThreeStatuses) {
  auto engine = *GovernanceEngine::build(OrgDefinition{"e", "E", {}});
  const AnchorChainVerification empty = engine->verify_audit_chain();
  EXPECT_EQ(empty.status_text(), "not_determined");
  EXPECT_FALSE(empty.verified_count);
  EXPECT_FALSE(engine->last_audit_anchor_hash());

  ConformanceVectorInput bad = input("bad");
  bad.metadata = Json("text");
  EXPECT_FALSE(engine->record_audit_anchor(CanonicalAnchorEntry{bad, ""}));
  EXPECT_TRUE(engine->iter_audit_anchors().empty()) << "a refused anchor is not appended";

  ConformanceVectorInput first = input("a-1");
  first.sequence = 7;  // sequence numbers are not checked
  auto stored = engine->record_audit_anchor(CanonicalAnchorEntry{first, "ignored"});
  ASSERT_TRUE(stored);
  // The caller's "ignored" is replaced by the computed hash.
  EXPECT_EQ(stored->hash, *infra::anchor_hash(first, "x"));
  ASSERT_TRUE(engine->record_audit_anchor(CanonicalAnchorEntry{input("a-2", *engine->last_audit_anchor_hash()), ""}));
  const AnchorChainVerification ok = engine->verify_audit_chain();
  EXPECT_EQ(ok.status_text(), "verified");
  EXPECT_EQ(ok.verified_count, 2u);
  EXPECT_EQ(engine->iter_audit_anchors().size(), 2u);

  // A wrong previous hash is accepted here and found by the verification that follows.
  ASSERT_TRUE(engine->record_audit_anchor(CanonicalAnchorEntry{input("a-3", "f00"), ""}));
  const AnchorChainVerification broken = engine->verify_audit_chain();
  EXPECT_EQ(broken.status_text(), "failed");
  // Counts positions from 0 and ignores the sequence field, which is 1 in this anchor. The two
  // anchors before it still count as verified.
  EXPECT_EQ(broken.broken_at_seq, 2u);
  EXPECT_EQ(broken.verified_count, 2u);
  EXPECT_EQ(broken.first_break_reason, "Anchor 2: previous_hash mismatch");

  auto lone = *GovernanceEngine::build(OrgDefinition{"e", "E", {}});
  // The first anchor has no predecessor, but its link is still checked, against genesis.
  ASSERT_TRUE(lone->record_audit_anchor(CanonicalAnchorEntry{input("a-1", "1234"), ""}));
  EXPECT_EQ(lone->verify_audit_chain().first_break_reason, "Anchor 0: previous_hash mismatch");
}

}  // namespace engine_anchors_test
}  // namespace verided::governance

// Delegation records: both writers, the document reader with its faults, multi-signature
// policy and bundle forms, and the signing pre-image by payload version.
#include <gtest/gtest.h>

#include <cctype>

#include "core/json/reader.hpp"
#include "vrix/delegation.hpp"

namespace json = verided::core::json;
namespace v = verided::vrix;
using v::delegation::DelegationRecord;

namespace {

// Has the shape of a signature, 64 bytes as 128 hex digits, but no key made it. Reading a record
// checks only that shape, so this value serves the reading and writing tests; a test that verifies
// must call sign first.
const std::string kSig(128, 'a');

// Members stand in the order write_json emits them, which lets a test compare its output as one
// whole string. The extra text lands just before the closing brace, so it must be empty or start
// with a comma, and must not repeat a member already present.
std::string record_text(std::string_view extra = "") {
  std::string text =
      R"({"delegation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","delegator":"alice","delegate":"bob",)"
      R"("capabilities":["LlmCall","ToolCall"],"constraints":{"allow_network":true,"allow_filesystem":false,)"
      R"("allow_code_execution":false,"allow_state_mutation":false,"allow_delegation":true,"max_context_tokens":100,)"
      R"("allowed_tools":null,"reasoning_required":false},"resource_limits":{"max_llm_calls":1,"max_tool_calls":2,)"
      R"("max_total_tokens":3,"max_execution_secs":4},"scope":{"domain":"d","operations":["read"],)"
      R"("max_financial_cents":null},"created_at":"2025-01-31T08:00:00.250Z","expires_at":null,"revoked":false,)"
      R"("signature":")" + kSig + R"(","parent_delegation_id":null)";
  text += extra;
  text += "}";
  return text;
}

// Gives "ok" or the reader's failure text, so a table of cases can compare plain strings. The
// input must be well-formed JSON: the parse check does not end the function, and the document is
// dereferenced right after it.
std::string delegation_error(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = DelegationRecord::from_value(*doc);
  return r ? std::string("ok") : r.error().to_string();
}

// For inputs that must read. A refusal is recorded as a test failure with the reader's message,
// and a default record is returned so that the calling test can run on.
DelegationRecord read_record(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value());
  auto r = DelegationRecord::from_value(*doc);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r ? *r : DelegationRecord{};
}

// Filling the whole seed with one byte makes keys repeatable: the same fill gives the same pair on
// each run, and tests tell signers apart by their fill, such as 1 and 2 for policy members and 7
// or 9 for record signers.
v::KeyPair delegation_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return v::KeyPair::from_seed(seed);
}

// The result is 64 hex digits for 32 bytes. The fault cases cut it down: dropping two digits
// leaves 31 whole bytes, dropping one leaves an odd count.
std::string hex_key(std::uint8_t fill) { return v::keys::to_hex(delegation_key(fill).public_key()); }

// Returns a member with its leading comma, ready to be passed to record_text. The threshold is
// text rather than a number so that a case can write values the policy type cannot hold, such as
// -1. Signers are quoted but not checked, so malformed keys and repeats pass through to the
// reader.
std::string policy_member(std::string_view threshold, const std::vector<std::string>& signers) {
  std::string out = R"(,"multi_sig_policy":{"threshold":)" + std::string(threshold) + R"(,"authorized_signers":[)";
  for (std::size_t i = 0; i < signers.size(); ++i) out += (i ? ",\"" : "\"") + signers[i] + "\"";
  return out + "]}";
}

}  // namespace

TEST(DelegationRecord, WritesBothFormsAndReadsThemBack) {
  // With no version member the record reads as V1Legacy. The writer states the version regardless,
  // so the output equals the input plus that one member.
  const auto rec = read_record(record_text());
  EXPECT_EQ(rec.signing_payload_version, v::SigningPayloadVersion::V1Legacy);
  std::string text;
  rec.write_json(text);
  EXPECT_EQ(text, record_text(R"(,"signing_payload_version":"v1-legacy")"));
  EXPECT_EQ(read_record(text), rec);
  // The tree form starts with capabilities where write_json starts with delegation_id. Reading the
  // dump back to an equal record shows that the reader does not depend on member order.
  const std::string value = rec.to_value().dump();
  EXPECT_EQ(value.substr(0, 34), R"({"capabilities":["LlmCall","ToolCa)");
  EXPECT_EQ(read_record(value), rec);

  // Uses the looser spellings the reader takes: the key as 32 numbers up to 255, the largest byte;
  // upper-case hex in the bundle; and variants given as a map with a single null member, as in
  // {"temporal":null}.
  auto full = read_record(record_text(
      R"(,"delegator_public_key":[)" + std::string("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,") +
      "17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,255]" + policy_member("1", {hex_key(1), hex_key(2)}) +
      R"(,"multi_sig_bundle":{"payload_hash":")" + std::string(64, 'B') + R"(","signatures":[{"signer_public_key":")" +
      hex_key(1) + R"(","signature":")" + std::string(128, 'C') + R"("}]},"dimension_scope":["temporal","financial",)"
      R"({"temporal":null}],"signing_payload_version":{"v2-complete":null},"alg_id":"vrix-v1")"));
  EXPECT_EQ(full.signing_payload_version, v::SigningPayloadVersion::V2Complete);
  // The input lists temporal, financial and temporal again. The scope behaves as a set, so the
  // repeat collapses and the order of the input is lost.
  EXPECT_EQ(full.dimension_scope, (v::DimensionScope{v::DimensionName::Financial, v::DimensionName::Temporal}));
  ASSERT_TRUE(full.multi_sig_policy.has_value());
  EXPECT_EQ(full.multi_sig_policy->threshold(), 1u);
  text.clear();
  full.write_json(text);
  // The pattern ends with the closing brace, which pins the version as the last member of the text
  // and the scope list in its normalized order, directly before it.
  EXPECT_NE(text.find(R"("dimension_scope":["financial","temporal"],"signing_payload_version":"v2-complete"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("payload_hash":")" + std::string(64, 'b')), std::string::npos);
  EXPECT_EQ(read_record(text), full);
  EXPECT_EQ(read_record(full.to_value().dump()), full);
}

// The embedded key is written as hex, like every other key; a record stored before, with the
// key as 32 numbers, still reads, to the same record, and still verifies: the key is no part
// of the signed pre-image.
TEST(DelegationRecord, KeyIsWrittenAsHexAndReadInBothForms) {
  // The record is signed before any key is embedded, so the signature cannot depend on the form in
  // which the key is added below.
  const auto signer = delegation_key(7);
  auto signed_record = read_record(record_text(R"(,"signing_payload_version":"v2-complete")"));
  ASSERT_TRUE(signed_record.sign(signer).has_value());
  std::string old_text;
  signed_record.write_json(old_text);
  std::string numbers = "[";
  // The string starts as a lone bracket, so a size above 1 means a number has been written and a
  // comma is due.
  for (std::uint8_t b : signer.public_key()) numbers += (numbers.size() > 1 ? "," : "") + std::to_string(b);
  numbers += "]";
  // Splices the key in just ahead of the version member, turning the new text into the stored
  // form. The version must be present in the text: insert throws std::out_of_range when find
  // returns npos.
  old_text.insert(old_text.find(R"(,"signing_payload_version")"), R"(,"delegator_public_key":)" + numbers);

  const DelegationRecord old_form = read_record(old_text);
  ASSERT_EQ(old_form.delegator_public_key, signer.public_key());
  // Verification takes no key argument here, so it must work from the record itself; this is why
  // the embedded key has to survive reading byte for byte.
  EXPECT_TRUE(old_form.verify_standalone().has_value());

  const std::string hex = v::keys::to_hex(signer.public_key());
  std::string text;
  old_form.write_json(text);
  // The quotes on both sides of the hex make the match cover the whole value, so a longer or
  // shorter key would not pass.
  EXPECT_NE(text.find(R"("delegator_public_key":")" + hex + "\""), std::string::npos) << text;
  EXPECT_EQ(old_form.to_value().find("delegator_public_key")->as_string(), hex);
  for (const std::string& written : {text, old_form.to_value().dump()}) {
    const DelegationRecord again = read_record(written);
    EXPECT_EQ(again, old_form);
    EXPECT_TRUE(again.verify_standalone().has_value());
  }
  // Hex digits are accepted in either case. The cast to unsigned char is needed because
  // std::toupper is undefined for negative values other than EOF.
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read_record(record_text(R"(,"delegator_public_key":")" + upper + "\"")).delegator_public_key,
            signer.public_key());
  // An explicit null reads the same as a missing key: the optional stays empty.
  EXPECT_FALSE(read_record(record_text(R"(,"delegator_public_key":null)")).delegator_public_key.has_value());
}

TEST(DelegationRecord, ReaderFaults) {
  const std::string k1 = hex_key(1);
  const std::string k2 = hex_key(2);
  // Fills 10 to 42 give 33 distinct signers, one more than the limit of 32, so the refusal comes
  // from the count and not from a duplicate.
  std::vector<std::string> many;
  for (int i = 0; i < 33; ++i) many.push_back(hex_key(static_cast<std::uint8_t>(i + 10)));
  // The array is left open on purpose. Cases close it at 31 elements, add two more for 33, or
  // append 256 as the last of 32, which has the right length but does not fit a byte.
  std::string thirty_one = "[";
  for (int i = 0; i < 31; ++i) thirty_one += i ? ",0" : "0";
  struct Case {
    std::string text;
    std::string want;
  };
  // Some rows also fix which check comes first. Threshold 40 with 33 signers breaks two rules, yet
  // the signer count is reported; threshold 3 with 2 signers reaches the comparison with the list.
  // A key of 62 digits fails on its length and one of 63 on the odd digit count.
  const Case cases[] = {
      {record_text(R"(,"signing_payload_version":null)"), "invalid type: null, expected string or map"},
      {record_text(R"(,"signing_payload_version":"V2-complete")"),
       "unknown variant `V2-complete`, expected one of `v1-legacy`, `v2-complete`, `v3-complete`"},
      {record_text(R"(,"delegator_public_key":")" + k1.substr(2) + "\""), "expected 32 bytes, got 31"},
      {record_text(R"(,"delegator_public_key":")" + k1.substr(1) + "\""), "Odd number of digits"},
      {record_text(R"(,"delegator_public_key":7)"), "invalid type: integer `7`, expected an array of length 32"},
      {record_text(R"(,"delegator_public_key":)" + thirty_one + "]"), "invalid length 31, expected an array of length 32"},
      {record_text(R"(,"delegator_public_key":)" + thirty_one + ",0,0]"),
       "invalid length 33, expected fewer elements in array"},
      {record_text(R"(,"reasoning_trace_hash":)" + thirty_one + ",256]"), "invalid value: integer `256`, expected u8"},
      {record_text(policy_member("0", {k1})), "multi-sig error: threshold must be at least 1"},
      {record_text(policy_member("40", many)), "multi-sig error: too many signers: 33 (max 32)"},
      {record_text(policy_member("3", {k1, k2})), "multi-sig error: threshold 3 exceeds number of signers 2"},
      {record_text(policy_member("1", {k1, k1})), "multi-sig error: duplicate signer in policy"},
      {record_text(policy_member("1", {k1.substr(2)})), "expected 32 bytes, got 31"},
      {record_text(policy_member("1", {k1.substr(1)})), "Odd number of digits"},
      {record_text(policy_member("-1", {k1})), "invalid value: integer `-1`, expected usize"},
      {record_text(R"(,"dimension_scope":["DataAccess"])"),
       "unknown variant `DataAccess`, expected one of `financial`, `operational`, `temporal`, `data_access`, "
       "`communication`"},
      {record_text(R"(,"multi_sig_bundle":{"payload_hash":")" + std::string(64, 'b') + R"(","signatures":[[")" + k1 +
                   "\"]]}"),
       "invalid length 1, expected struct MultiSigEntry with 2 elements"},
      {"null", "invalid type: null, expected struct DelegationRecord"},
  };
  for (const auto& c : cases) EXPECT_EQ(delegation_error(c.text), c.want) << c.text;

  // These edits change the base text itself, because extra members can only be appended. The
  // erased lengths, 16 and 18, cover the member with its trailing comma, so the text stays valid
  // JSON.
  std::string bad_sig = record_text();
  bad_sig.replace(bad_sig.find(kSig), kSig.size(), std::string(127, 'a'));
  EXPECT_EQ(delegation_error(bad_sig), "expected 128 hex chars, got 127");
  std::string no_revoked = record_text();
  no_revoked.erase(no_revoked.find(R"("revoked":false,)"), 16);
  EXPECT_EQ(delegation_error(no_revoked), "missing field `revoked`");
  // Unlike revoked, expires_at may be absent altogether; null and missing are both accepted.
  std::string no_expiry = record_text();
  no_expiry.erase(no_expiry.find(R"("expires_at":null,)"), 18);
  EXPECT_EQ(delegation_error(no_expiry), "ok");

  // The positional form, left unclosed after 11 elements, with the nested records given as arrays
  // too. One more element, the parent id, is the least that reads; the rest may be left off.
  const std::string head = R"(["0f8fad5b-d9cb-469f-a165-70867728950e","alice","bob",[],)"
                           R"([false,false,false,false,false,0,null,false],[0,0,0,0],["d",[],null],)"
                           R"("2025-01-31T08:00:00Z",null,false,")" + kSig + "\"";
  EXPECT_EQ(delegation_error(head + ",null]"), "ok");
  // The two revocation members trail the twenty released ones, so old arrays read unchanged.
  EXPECT_EQ(delegation_error(head + "]"), "invalid length 11, expected struct DelegationRecord with 22 elements");
  // Eight nulls bring the count to 19, the version is the 20th, two nulls fill the remaining
  // places, and the final 1 is element 23, one beyond the record.
  EXPECT_EQ(delegation_error(head + ",null,null,null,null,null,null,null,null,\"v1-legacy\",null,null,1]"),
            "invalid length 23, expected fewer elements in array");
}

TEST(DelegationRecord, PreimageFollowsThePayloadVersion) {
  auto rec = read_record(record_text());
  // The legacy pre-image covers seven members with sorted keys. The time is rendered anew, so the
  // Z of the input becomes +00:00. Changing one character here would invalidate signatures made
  // over the old bytes.
  auto v1 = rec.signing_preimage();
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(*v1, R"({"capabilities":["LlmCall","ToolCall"],"created_at":"2025-01-31T08:00:00.250+00:00",)"
                 R"("delegate":"bob","delegation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","delegator":"alice",)"
                 R"("expires_at":null,"parent_delegation_id":null})");
  // Constraints are outside the legacy pre-image, so changing one leaves the signed text as it
  // was.
  rec.constraints.allow_network = false;
  EXPECT_EQ(*rec.signing_preimage(), *v1);

  // The complete form brings in the scope and the reasoning hash. An absent hash is written as
  // null rather than dropped, and a present one as a sha256: prefix with 64 digits.
  rec.signing_payload_version = v::SigningPayloadVersion::V2Complete;
  auto v2 = rec.signing_preimage();
  ASSERT_TRUE(v2.has_value());
  EXPECT_NE(v2->find(R"("reasoning_trace_hash":null)"), std::string::npos);
  EXPECT_NE(v2->find(R"("scope":{"domain":"d","max_financial_cents":null,"operations":["read"]})"), std::string::npos);
  rec.reasoning_trace_hash = v::Digest{};
  EXPECT_NE(rec.signing_preimage()->find(R"("reasoning_trace_hash":"sha256:)" + std::string(64, '0') + "\""),
            std::string::npos);

  // Version 3 signs over the policy, so without one the pre-image is an error and not a text with
  // a null in it.
  rec.signing_payload_version = v::SigningPayloadVersion::V3Complete;
  EXPECT_EQ(rec.signing_preimage().error().message(),
            "serialization error: V3Complete signing pre-image requires a multi_sig_policy; none supplied");
  const auto a = delegation_key(1).public_key();
  const auto b = delegation_key(2).public_key();
  // The same two signers in opposite order must give identical bytes; otherwise a policy rebuilt
  // in another order would no longer match its signature.
  rec.multi_sig_policy = *v::MultiSigPolicy::create(1, {a, b});
  auto forward = rec.signing_preimage();
  rec.multi_sig_policy = *v::MultiSigPolicy::create(1, {b, a});
  EXPECT_EQ(*rec.signing_preimage(), *forward);
  EXPECT_NE(forward->find(R"("multi_sig":true)"), std::string::npos);
  EXPECT_NE(forward->find(R"("multi_sig_threshold":1)"), std::string::npos);

  // Key 9 is not among the policy's signers: the record's own signature is checked against the key
  // passed in. Changing the scope afterwards breaks it, since the scope is part of the signed
  // text.
  const auto key = delegation_key(9);
  ASSERT_TRUE(rec.sign(key).has_value());
  EXPECT_TRUE(rec.verify_signature(key.public_key()).has_value());
  rec.scope.domain = "other";
  EXPECT_FALSE(rec.verify_signature(key.public_key()).has_value());
}

// A child must name the same domain, stay within the parent's operations and not exceed its
// financial limit. Under a limit of 100, 50 fits and 101 does not, and a child with no limit is
// refused as unbounded. The parentheses around the scopes keep the commas in their braces from
// splitting the macro's argument.
TEST(DelegationScope, SubsetRules) {
  const v::DelegationScope parent{"d", {"read", "write"}, 100};
  EXPECT_TRUE((v::DelegationScope{"d", {"read"}, 50}).is_subset_of(parent));
  EXPECT_FALSE((v::DelegationScope{"d", {"read"}, std::nullopt}).is_subset_of(parent));
  EXPECT_FALSE((v::DelegationScope{"d", {"read"}, 101}).is_subset_of(parent));
  EXPECT_FALSE((v::DelegationScope{"e", {}, 1}).is_subset_of(parent));
  EXPECT_FALSE((v::DelegationScope{"d", {"rm"}, 1}).is_subset_of(parent));
  EXPECT_TRUE((v::DelegationScope{"d", {}, std::nullopt}).is_subset_of({"d", {}, std::nullopt}));
  // An open parent holds every list: a child naming operations narrows it.
  EXPECT_TRUE((v::DelegationScope{"d", {"x"}, std::nullopt}).is_subset_of({"d", {}, std::nullopt}));
  // An open operations list does not lift the financial limit: with a parent at 10, 5 passes and
  // 11 fails.
  EXPECT_TRUE((v::DelegationScope{"d", {"read"}, 5}).is_subset_of({"d", {}, 10}));
  EXPECT_FALSE((v::DelegationScope{"d", {"read"}, 11}).is_subset_of({"d", {}, 10}));
  // An empty list leaves the operations open: never under a parent that names them.
  EXPECT_FALSE((v::DelegationScope{"d", {}, 50}).is_subset_of(parent));
  EXPECT_FALSE((v::DelegationScope{"d", {}, std::nullopt}).is_subset_of({"d", {"read"}, std::nullopt}));
  // Operations compare by membership, not by count, so a repeated name is still covered by a
  // single entry in the parent.
  EXPECT_TRUE((v::DelegationScope{"d", {"read", "read"}, std::nullopt}).is_subset_of({"d", {"read"}, std::nullopt}));
}

/*
 * Checks how an audit chain record is read from JSON and written back. Helpers assemble the text
 * from the inside out: a content value is pasted into an entry, the entry is put under the "entry"
 * key, and the result goes to from_json. Trust blocks start from what the block's own writer
 * produces, then have members removed or replaced, and are fed in as an object or as a positional
 * array. Refused input is checked by its message and by the error having a position.
 */
#include "delegate/audit/chain_record.hpp"

#include <gtest/gtest.h>

#include <array>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace verided::delegate::audit {
namespace {

namespace json = core::json;

// The order matters: block_array uses the index here as the position in the array form, so moving
// a name would put its value under another field.
constexpr std::array<std::string_view, 16> kBlockKeys{
    "block_id",    "parent_hash",  "agent_id",          "posture",         "trust_level",         "constraints",
    "issued_by",   "issued_at",    "expires_at",        "payload_hash",    "signature",           "rfc3161_timestamp",
    "reasoning_trace", "reasoning_trace_hash", "reasoning_signature", "posture_hash"};

// Hashes are written as arrays of 32 numbers, here 32 sevens, not as hex text.
std::string hash_array() {
  std::string out = "[";
  for (int i = 0; i < 32; ++i) out += (i ? ",7" : "7");
  return out + "]";
}

// A trust block as the writer gives it, as a document whose members can be changed.
json::JsonObject block_members() {
  vrix::TrustBlock block;
  block.block_id = *core::Uuid::parse("6b1f8f2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
  block.agent_id = "agent-7";
  block.issued_by = "org-acme";
  block.trust_level = vrix::TrustLevel::Supervised;
  block.posture = vrix::TrustPosture::for_level(vrix::TrustLevel::Supervised);
  std::string text;
  block.write_json(text);
  return json::parse(text)->as_object();
}

// Without with_prev the key is left out altogether instead of being written as null. The content
// is pasted in unquoted and unchecked, which lets callers supply any JSON value, such as a bare
// number. The sevens are not computed from the content, so reading such an entry tests its form,
// not its hashes.
std::string entry_around(const std::string& content, bool with_prev) {
  std::string out = R"({"entry_id":"0d5e5a52-8d8e-4c47-9f53-8a3d2f1c0b9a","sequence":3,)";
  if (with_prev) out += R"("prev_entry_hash":)" + hash_array() + ",";
  out += R"("entry_hash":)" + hash_array() + R"(,"content":)" + content + R"(,"timestamp":"2026-01-02T03:04:05Z"})";
  return out;
}

Result<AuditChainRecord, json::Error> record_with(const std::string& content, bool with_prev = true) {
  return AuditChainRecord::from_json(R"({"entry":)" + entry_around(content, with_prev) + "}");
}

std::string block_object(const json::JsonObject& members) { return json::to_text(json::Json(members)); }

// elements must not exceed 16, the size of kBlockKeys, because the index is not checked.
std::string block_array(const json::JsonObject& members, std::size_t elements) {
  json::Json::Array items;
  for (std::size_t i = 0; i < elements; ++i) {
    const json::Json* value = members.find(kBlockKeys[i]);
    // An absent member becomes null to hold its place. Without that, leaving out expires_at at
    // index 8 would shift payload_hash from 9 to 8.
    items.push_back(value ? *value : json::Json(nullptr));
  }
  return json::to_text(json::Json(std::move(items)));
}

TEST(AuditChainRecord, EvidenceContentIsHeldAsItsDocumentAndWrittenBack) {
  auto record = record_with(R"({"Evidence":{"b":1,"a":[true]}})", false);
  ASSERT_TRUE(record.has_value()) << record.error().to_string();
  EXPECT_FALSE(record->entry.prev_entry_hash.has_value());
  // The members went in as b, a and come out sorted by key.
  EXPECT_EQ(std::get<vrix::LedgerEvidence>(record->entry.content).payload.dump(), R"({"a":[true],"b":1})");
  auto again = AuditChainRecord::from_json(record->to_json());
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(*again, *record);
  // The array form of the wrapper holds the entry alone.
  EXPECT_TRUE(AuditChainRecord::from_json("[" + entry_around(R"({"PolicyDecision":null})", true) + "]").has_value());
}

TEST(AuditChainRecord, TrustBlockContentInObjectAndArrayForms) {
  json::JsonObject members = block_members();
  for (std::string_view optional : {"expires_at", "rfc3161_timestamp", "reasoning_trace", "reasoning_trace_hash",
                                    "reasoning_signature", "posture_hash"}) {
    // Removing the keys tests absence in the object form; block_array later turns the same gaps
    // into nulls.
    members.erase(optional);
  }
  auto object_form = record_with(R"({"TrustBlock":)" + block_object(members) + "}");
  ASSERT_TRUE(object_form.has_value()) << object_form.error().to_string();
  const auto& block = std::get<vrix::LedgerTrustBlock>(object_form->entry.content).block;
  EXPECT_FALSE(block.expires_at || block.rfc3161_timestamp || block.reasoning_trace || block.reasoning_trace_hash ||
               block.reasoning_signature || block.posture_hash);
  EXPECT_EQ(block.trust_level, vrix::TrustLevel::Supervised);

  // Twelve elements end with rfc3161_timestamp at index 11. The last four fields may be missing
  // from the end of the array and are then empty, which makes this block equal to the one read
  // from the object.
  auto twelve = record_with(R"({"TrustBlock":)" + block_array(members, 12) + "}");
  ASSERT_TRUE(twelve.has_value()) << twelve.error().to_string();
  EXPECT_EQ(std::get<vrix::LedgerTrustBlock>(twelve->entry.content).block, block);

  // Eleven elements stop before rfc3161_timestamp. In the array form that field may be null but
  // its place must exist, although the object form may omit it. The message gives the full count
  // of 16, not the 12 that suffice.
  auto eleven = record_with(R"({"TrustBlock":)" + block_array(members, 11) + "}");
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().message, "invalid length 11, expected struct TrustBlock with 16 elements");
}

TEST(AuditChainRecord, RefusalsNameWhatWasWrong) {
  const json::JsonObject base = block_members();
  // Each call changes its own copy of base, so the cases stay independent. It relies on insert
  // replacing the member that is already there.
  auto block_with = [&](std::string_view key, json::Json value) {
    json::JsonObject members = base;
    members.insert(std::string(key), std::move(value));
    return R"({"TrustBlock":)" + block_object(members) + "}";
  };
  struct Case {
    std::string content;
    std::string message_start;
  };
  // The signature is hex text whose length is judged before its digits: 127 and 129 characters
  // fail on the count, while 126 valid ones plus "zz" make 128 and fail at position 126.
  // parent_hash is the reverse, an array of bytes, so 64 hex characters are the wrong type. A
  // content object must also name exactly one variant.
  const std::vector<Case> cases{
      {R"("TrustBlock")", "invalid type: unit variant, expected newtype variant"},
      {R"("Attestation")", "unknown variant `Attestation`, expected one of `Evidence`, `TrustBlock`, `PolicyDecision`"},
      {R"({"Nope":1})", "unknown variant `Nope`, expected one of `Evidence`, `TrustBlock`, `PolicyDecision`"},
      {"17", "expected value"},
      {R"({"Evidence":1,"PolicyDecision":2})", "expected value"},
      {block_with("trust_level", "supervised"),
       "unknown variant `supervised`, expected one of `Untrusted`, `Restricted`, `Supervised`, `Autonomous`, `Full`"},
      {block_with("signature", std::string(127, 'a')), "expected 128 hex chars, got 127"},
      {block_with("signature", std::string(129, 'a')), "expected 128 hex chars, got 129"},
      {block_with("signature", std::string(126, 'a') + "zz"), "invalid hex at position 126"},
      {block_with("parent_hash", std::string(64, 'a')), "invalid type: string"},
      {block_with("parent_hash", json::Json(json::Json::Array{1, 2})),
       "invalid length 2, expected an array of length 32"},
  };
  for (const Case& c : cases) {
    auto read = record_with(c.content);
    ASSERT_FALSE(read.has_value()) << c.content;
    EXPECT_TRUE(read.error().message.starts_with(c.message_start)) << c.content << "\n -> " << read.error().message;
    EXPECT_TRUE(read.error().has_position()) << c.content;
  }
  auto no_entry = AuditChainRecord::from_json(R"({"other":1})");
  ASSERT_FALSE(no_entry.has_value());
  // The unknown member "other" is not what gets reported; the complaint is about the missing
  // entry.
  EXPECT_EQ(no_entry.error().message, "missing field `entry`");
}

}  // namespace
}  // namespace verided::delegate::audit

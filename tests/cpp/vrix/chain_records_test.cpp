// Trust blocks, genesis blocks and time-stamp proofs in their stored forms: both writers,
// the object and array forms of the reader, and its fault texts.
#include <gtest/gtest.h>

#include "vrix/chain_records.hpp"

namespace v = verided::vrix;

namespace {

// The block serves the stored forms alone: its hashes are plain fill bytes and its signature stays
// at the default. The optional members are unset, which lets the tests tell a member written as
// null from one left out.
v::TrustBlock sample_block() {
  v::TrustBlock b;
  b.block_id = *verided::core::Uuid::parse("0123456789abcdef0123456789abcdef");
  b.parent_hash.fill(1);
  b.agent_id = "agent-7";
  b.posture.level = v::TrustLevel::Supervised;
  b.posture.capabilities = {v::Capability::LlmCall};
  b.trust_level = v::TrustLevel::Supervised;
  b.issued_by = "authority";
  b.issued_at = *verided::core::parse_rfc3339("2024-01-31T08:00:00Z");
  b.payload_hash.fill(2);
  return b;
}

std::string written(const v::TrustBlock& b) {
  std::string out;
  b.write_json(out);
  return out;
}

// Reader faults end in a position that shifts with the length of the input, so the text is cut at
// " at line ". Without that suffix find gives npos and substr keeps the whole message.
std::string block_error(std::string_view text) {
  auto r = v::TrustBlock::deserialize(text);
  if (r) return "ok";
  const std::string message = r.error().to_string();
  return message.substr(0, message.find(" at line "));
}

// numbers(3, 1) gives [1,1,1] and a count of 0 gives []. The value is an int so that a case can
// put 256 or -1, both outside a byte, into the text.
std::string numbers(int count, int value) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

// The sample block's text with one member's value replaced, or the member dropped for "".
std::string replaced(std::string_view member, const std::string& value) {
  auto doc = verided::core::json::parse(written(sample_block()));
  std::string out = "{";
  bool first = true;
  for (const auto& [name, v] : doc->as_object()) {
    // The value is spliced in as raw JSON, not quoted or escaped, so a string needs its own
    // quotes. That also lets one value bring a further member with it, as the agent_id case with
    // "note" does below.
    std::string text = name == member ? value : v.dump();
    if (text.empty()) continue;
    out += (first ? "\"" : ",\"") + name + "\":" + text;
    first = false;
  }
  return out + "}";
}

}  // namespace

TEST(ChainRecords, TrustBlockRoundTripsThroughBothWriters) {
  const auto plain = sample_block();
  const std::string text = written(plain);
  EXPECT_EQ(text.substr(0, 12), R"({"block_id":)");
  EXPECT_NE(text.find(R"("issued_at":"2024-01-31T08:00:00Z","expires_at":null,)"), std::string::npos);
  // When unset, expires_at and rfc3161_timestamp are written as null, while the reasoning members
  // and posture_hash are left out, so the text ends right after the twelfth member.
  EXPECT_EQ(text.substr(text.size() - 26), R"(,"rfc3161_timestamp":null})");
  auto back = v::TrustBlock::deserialize(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, plain);
  // to_value orders the members by name, from agent_id to trust_level, where write_json keeps the
  // block's own order from block_id on. The two outputs hold the same block but not the same
  // bytes.
  const std::string value = plain.to_value().dump();
  EXPECT_EQ(value.substr(0, 12), R"({"agent_id":)");
  EXPECT_EQ(value.substr(value.size() - 27), R"("trust_level":"Supervised"})");

  auto full = plain;
  full.expires_at = full.issued_at + std::chrono::milliseconds(250);
  full.rfc3161_timestamp = v::Rfc3161Timestamp{{48, 3, 2, 1, 0}, "https://tsa.example", true};
  full.reasoning_trace = v::ReasoningTrace{"grant", "fine", v::ConfidentialityLevel::Restricted, {}, {}, {}, 5,
                                           full.issued_at};
  // This digest and signature are not computed from the trace, and the block still reads back: the
  // reader checks the form of the members, not whether they bind each other.
  full.reasoning_trace_hash = v::Digest{};
  full.reasoning_signature = v::Signature{};
  full.posture_hash = v::Digest{};
  full.posture_hash->fill(9);
  const std::string full_text = written(full);
  EXPECT_NE(full_text.find(R"("expires_at":"2024-01-31T08:00:00.250Z")"), std::string::npos);
  EXPECT_NE(full_text.find(R"("rfc3161_timestamp":{"tsa_response":[48,3,2,1,0],"tsa_url":"https://tsa.example",)"
                           R"("verified":true},"reasoning_trace":{"decision":"grant")"),
            std::string::npos);
  auto full_back = v::TrustBlock::deserialize(full_text);
  ASSERT_TRUE(full_back.has_value()) << full_back.error().to_string();
  EXPECT_EQ(*full_back, full);
  const std::string full_value = full.to_value().dump();
  EXPECT_LT(full_value.find("\"posture_hash\""), full_value.find("\"reasoning_signature\""));

  // The array form: twelve elements leave the last four absent.
  auto doc = verided::core::json::parse(text);
  std::string array = "[";
  for (std::size_t i = 0; i < 12; ++i) {
    // In the array form position alone says which member a value is, so this list has to follow
    // the order of write_json. The two unset members are present as null, so find has a value for
    // each name.
    const char* name[] = {"block_id",  "parent_hash", "agent_id",  "posture",      "trust_level", "constraints",
                          "issued_by", "issued_at",   "expires_at", "payload_hash", "signature",   "rfc3161_timestamp"};
    array += (i ? "," : "") + doc->as_object().find(name[i])->dump();
  }
  auto from_array = v::TrustBlock::deserialize(array + "]");
  ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
  EXPECT_EQ(*from_array, plain);
  // The last element is a bare null, so cutting at the final comma drops exactly that one and
  // leaves eleven. An object may omit rfc3161_timestamp, but an array may not stop before it.
  EXPECT_EQ(block_error(array.substr(0, array.rfind(',')) + "]"),
            "invalid length 11, expected struct TrustBlock with 16 elements");
}

TEST(ChainRecords, TrustBlockReaderFaults) {
  const std::string hex64(64, 'a');
  // The lengths on either side of 32 fail differently: 31 numbers are reported as a short array,
  // while with 33 the reader has its 32 and meets another value where the array should close. Hash
  // members take byte arrays and refuse hex text; the signature takes 128 hex characters and
  // refuses a number.
  const struct {
    std::string input;
    std::string error;
  } cases[] = {
      {replaced("parent_hash", "\"" + hex64 + "\""),
       "invalid type: string \"" + hex64 + "\", expected an array of length 32"},
      {replaced("parent_hash", numbers(31, 1)), "invalid length 31, expected an array of length 32"},
      {replaced("parent_hash", numbers(33, 1)), "trailing characters"},
      {replaced("payload_hash", numbers(32, 256)), "invalid value: integer `256`, expected u8"},
      {replaced("payload_hash", numbers(32, -1)), "invalid value: integer `-1`, expected u8"},
      {replaced("expires_at", ""), "ok"},
      {replaced("rfc3161_timestamp", ""), "ok"},
      {replaced("rfc3161_timestamp", R"({"tsa_response":"x","tsa_url":"u","verified":true})"),
       "invalid type: string \"x\", expected a sequence"},
      {replaced("rfc3161_timestamp", R"([[1],"u"])"), "invalid length 2, expected struct Rfc3161Timestamp with 3 elements"},
      {replaced("payload_hash", "").replace(0, 1, "{\"x\":1,"), "missing field `payload_hash`"},
      {replaced("signature", "\"" + std::string(126, 'a') + "\""), "expected 128 hex chars, got 126"},
      {replaced("signature", "7"), "invalid type: integer `7`, expected a string"},
      {replaced("issued_at", "\"2024-01-31T10:00:00+02:00\""), "ok"},
      {replaced("issued_at", "1"), "invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
      {replaced("block_id", "3"), "invalid type: integer `3`, expected a formatted UUID string"},
      {"[]", "invalid length 0, expected struct TrustBlock with 16 elements"},
      {"true", "invalid type: boolean `true`, expected struct TrustBlock"},
  };
  for (const auto& c : cases) EXPECT_EQ(block_error(c.input), c.error) << c.input;

  // An offset is folded into UTC; an unknown member is neither kept nor written back.
  auto shifted = v::TrustBlock::deserialize(replaced("issued_at", "\"2024-01-31T10:00:00+02:00\""));
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(shifted->issued_at, sample_block().issued_at);
  auto extra = v::TrustBlock::deserialize(replaced("agent_id", R"("agent-7","note":{"a":[1,2]})"));
  ASSERT_TRUE(extra.has_value()) << extra.error().to_string();
  EXPECT_EQ(written(*extra), written(sample_block()));
  EXPECT_EQ(v::TrustBlock::match_member("posture_hash"), 15u);
  EXPECT_EQ(v::TrustBlock::match_member("note"), std::nullopt);
}

TEST(ChainRecords, InstantFractionsAreWrittenOnlyAsFarAsNeeded) {
  using namespace std::chrono;
  const auto base = sample_block().issued_at;
  // The fraction grows in groups of three digits: none, 3, 6 or 9. So 250 ms is written .250 and
  // not .25, and 7 ns needs all nine digits.
  const struct {
    nanoseconds offset;
    std::string text;
  } cases[] = {{0ns, "2024-01-31T08:00:00Z"},
               {250ms, "2024-01-31T08:00:00.250Z"},
               {1us, "2024-01-31T08:00:00.000001Z"},
               {7ns, "2024-01-31T08:00:00.000000007Z"}};
  for (const auto& c : cases) EXPECT_EQ(v::json_instant(base + c.offset), c.text);
  EXPECT_EQ(v::human_instant(base + 250ms), "2024-01-31 08:00:00.250 UTC");
}

TEST(ChainRecords, GenesisBlockForms) {
  v::chain::GenesisBlock g;
  g.org_id = "org";
  // This is not hex, yet the block reads back below, so the reader takes the member as plain text.
  g.public_key_hex = "not even hex";
  g.created_at = sample_block().issued_at;
  g.capabilities = {v::Capability::Delegation};
  std::string empty_meta;
  g.write_json(empty_meta);
  EXPECT_EQ(empty_meta.substr(empty_meta.size() - 14), R"("metadata":{}})");

  // Dropping three characters removes {}} and leaves the text open for a new metadata value. The
  // name z is given twice and the later value 3 wins; the map then writes a before z.
  auto read = v::chain::GenesisBlock::deserialize(
      empty_meta.substr(0, empty_meta.size() - 3) + R"({"z":"1","a":"2","z":"3"}})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->metadata, (std::map<std::string, std::string>{{"a", "2"}, {"z", "3"}}));
  std::string again;
  read->write_json(again);
  EXPECT_EQ(again.substr(again.size() - 29), R"("metadata":{"a":"2","z":"3"}})");
  EXPECT_EQ(read->to_value().dump().substr(0, 28), R"({"capabilities":["Delegation)");

  // The fifteen characters dropped are ,"metadata":{}} and the added brace closes the object
  // again. Empty metadata must be written out, since a missing member is a fault here.
  const std::string no_meta = empty_meta.substr(0, empty_meta.size() - 15) + "}";
  auto missing = v::chain::GenesisBlock::deserialize(no_meta);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `metadata`");
  auto short_array = v::chain::GenesisBlock::deserialize(R"(["org","k"])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct GenesisBlock with 6 elements");
}

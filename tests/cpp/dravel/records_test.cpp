/*
 * Builds decision and milestone records with fixed inputs, writes them as JSON text and reads them
 * back, checking that the content hash survives the trip. The hash is the anchor: ids are cut from
 * it at creation, and two records are compared by hash where a full field comparison would be
 * longer. The reading tests start from valid text and change one spot at a time, so a refusal can
 * be put down to that spot.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/record_json.hpp"
#include "dravel/records.hpp"

namespace verided::dravel {
namespace {

core::UtcNanos at(std::int64_t seconds) { return core::UtcNanos(std::chrono::seconds(seconds)); }

// Repeated calls with the same arguments must give equal records, so the time is a fixed argument
// and not the current clock. The default second count is 2026-01-02T03:04:05Z.
DecisionRecord sample(std::optional<double> confidence = 0.8, core::UtcNanos when = at(1767323045)) {
  return DecisionRecord::create("use sqlite", "embedded", DecisionType::from_str("architecture"), confidence,
                                {"postgres"}, {"locking"}, {}, {"bench.md"}, when, ReviewRequirement::Full,
                                ConfidentialityLevel::Secret);
}

TEST(DecisionType, NamedAndCustomSpellings) {
  EXPECT_FALSE(DecisionType::from_str("security").is_custom());
  // Just the exact lower-case spelling is a named type. Other case, a trailing space or an empty
  // string gives a custom type that keeps its text unchanged.
  for (const char* custom : {"Security", "SECURITY", "security ", ""}) {
    const DecisionType t = DecisionType::from_str(custom);
    EXPECT_TRUE(t.is_custom()) << custom;
    EXPECT_EQ(t.as_str(), custom);
  }
}

TEST(DecisionRecord, IdIsDerivedFromTheContentHash) {
  const DecisionRecord d = sample();
  // Four characters of "dec-" and twelve of the hash make 16.
  ASSERT_EQ(d.id.size(), 16u);
  EXPECT_EQ(d.id, "dec-" + d.content_hash().substr(0, 12));
  auto back = parse_record<DecisionRecord>(d.to_text());
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->id, d.id);
  EXPECT_EQ(back->content_hash(), d.content_hash());
  EXPECT_EQ(back->confidentiality, ConfidentialityLevel::Secret);

  // The id is fixed at creation while content_hash() follows the current fields, so a later edit
  // shows up as an id that no longer matches the hash.
  DecisionRecord edited = d;
  edited.rationale += " (edited)";
  EXPECT_EQ(edited.id, d.id);
  EXPECT_NE(edited.content_hash(), d.content_hash());

  EXPECT_EQ(sample().id, d.id);
  // One nanosecond is enough to change the id, so the hash takes the time at full precision.
  EXPECT_NE(sample(0.8, at(1767323045) + std::chrono::nanoseconds(1)).id, d.id);
}

TEST(DecisionRecord, NonFiniteConfidenceIsNull) {
  const DecisionRecord none = sample(std::nullopt);
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    DecisionRecord d = sample(odd);
    // NaN and infinity hash exactly like an absent confidence. The text writes them as null, so a
    // different hash here would change when the record is read back.
    EXPECT_EQ(d.content_hash(), none.content_hash());
    EXPECT_NE(d.to_text().find("\"confidence\": null"), std::string::npos);
    auto back = parse_record<DecisionRecord>(d.to_text());
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->confidence.has_value());
  }
}

TEST(DecisionRecord, ReadingRules) {
  const std::string text = sample().to_text();
  // Replaces the first occurrence alone. The searched text must be present, because replace()
  // throws when find() returns npos.
  auto with = [&](std::string from, std::string to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return parse_record<DecisionRecord>(t);
  };
  auto rollback = with("\"architecture\"", "\"rollback\"");
  ASSERT_TRUE(rollback.has_value());
  EXPECT_FALSE(rollback->decision_type.is_custom());
  EXPECT_FALSE(with("\"Secret\"", "\"secret\"").has_value());
  EXPECT_FALSE(with("\"Secret\"", "\"top_secret\"").has_value());
  // A level may also be written as an object with its name as the key, provided the value is null;
  // the payload 1 below is refused.
  auto object_form = with("\"Secret\"", "{\"Public\": null}");
  ASSERT_TRUE(object_form.has_value());
  EXPECT_EQ(object_form->confidentiality, ConfidentialityLevel::Public);
  EXPECT_FALSE(with("\"Secret\"", "{\"Public\": 1}").has_value());
  // An unknown member is skipped with everything nested in it and is not written out again, hence
  // the text equal to the original.
  auto extra = with("\"id\"", "\"reviewer\": {\"deep\": [1, {\"x\": null}]},\n  \"id\"");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->to_text(), text);
  auto twice = with("\"risks\"", "\"risks\": [],\n  \"risks\"");
  ASSERT_FALSE(twice.has_value());
  // rfind with position 0 tests for a prefix, leaving the rest of the message free.
  EXPECT_EQ(twice.error().to_string().rfind("serialization error: duplicate field `risks`", 0), 0u);
  auto short_array = parse_record<DecisionRecord>(R"(["dec-x", "d"])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().to_string().find("struct DecisionRecord with 12 elements"), std::string::npos);
  EXPECT_TRUE(parse_record<DecisionRecord>(text + " \n").has_value());
  EXPECT_FALSE(parse_record<DecisionRecord>(text + "x").has_value());
}

TEST(MilestoneRecord, NullFileMembers) {
  const MilestoneRecord m = MilestoneRecord::create("1.0.0", "first", std::nullopt, std::nullopt, at(100));
  EXPECT_EQ(m.id.size(), 15u);
  EXPECT_EQ(m.id, "ms-" + m.content_hash().substr(0, 12));
  EXPECT_NE(m.to_text().find("\"file_path\": null,\n  \"file_hash\": null"), std::string::npos);
  // An empty path is a value and not an absence, so it must hash differently from nullopt.
  const MilestoneRecord empty_path = MilestoneRecord::create("1.0.0", "first", std::string(), std::nullopt, at(100));
  EXPECT_NE(empty_path.content_hash(), m.content_hash());
  auto back = parse_record<MilestoneRecord>(m.to_text());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->content_hash(), m.content_hash());
  auto short_array = parse_record<MilestoneRecord>(R"(["ms-x"])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().to_string().find("struct MilestoneRecord with 6 elements"), std::string::npos);
}

TEST(RecordJson, TimestampsReadWithOffsetsAndWriteInUtc) {
  const MilestoneRecord m = MilestoneRecord::create("1", "d", std::nullopt, std::nullopt, at(1767323045));
  std::string text = m.to_text();
  const std::string z = "2026-01-02T03:04:05Z";
  // 05:04:05 at +02:00 is 03:04:05 UTC, the same instant. A space is accepted in place of the "T".
  text.replace(text.find(z), z.size(), "2026-01-02 05:04:05+02:00");
  auto back = parse_record<MilestoneRecord>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->created_at, m.created_at);
  EXPECT_EQ(back->to_text(), m.to_text());
  std::string named = m.to_text();
  named.replace(named.find(z), z.size(), "2026-01-02t03:04:05utc");
  auto utc = parse_record<MilestoneRecord>(named);
  ASSERT_TRUE(utc.has_value()) << utc.error().to_string();
  EXPECT_EQ(utc->created_at, m.created_at);
}

}  // namespace
}  // namespace verided::dravel

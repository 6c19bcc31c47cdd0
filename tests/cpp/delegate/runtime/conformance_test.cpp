/*
 * Pins how conformance vectors are parsed, checked and written as JSON. Anchor parsing is tested
 * first, because the vectors built here take their anchor from it; the field checks, the duplicate
 * check over a set and the JSON reader follow. Many refusals are compared as whole messages, so a
 * change of wording in the runtime must be matched here. The tests share only the `vector` helper
 * and no state, so they can run in any order.
 */
#include "delegate/runtime/conformance.hpp"

#include <gtest/gtest.h>

namespace verided::delegate::runtime {
namespace {

// Builds the vector directly instead of through `create`, so a test can hold one with blank fields
// and hand it to `validate` or `validate_vector_set`. The anchor is fixed at section 5 and the
// outcome at Reject, because the checks tested with it depend on the text fields alone.
ConformanceVector vector(std::string id, std::string given = "g", std::string behaviour = "b") {
  return {std::move(id), *SpecAnchor::parse("5"), std::move(given), std::move(behaviour), BehaviouralOutcome::Reject};
}

TEST(SpecAnchor, DottedDecimalOnly) {
  for (std::string_view good : {"5", "7.3", "12", "10.2.1"}) {
    auto a = SpecAnchor::parse(good);
    ASSERT_TRUE(a.has_value()) << good;
    EXPECT_EQ(a->section(), good);
  }
  // Tail of the message for text holding a character other than an ASCII digit or a dot.
  // `bad_dots` is the tail for text with the right characters but a misplaced dot.
  const std::string not_decimal =
      " is not a dotted-decimal number -- a spec-\u00a7 anchor is ASCII digits with interior dots only (e.g. `7.3`), "
      "never a prose label or an engine symbol";
  const std::string bad_dots =
      " has a leading, trailing, or doubled dot -- a spec-\u00a7 anchor is a well-formed dotted-decimal number";
  struct Case {
    std::string text;
    std::string message;
  };
  // The last case is U+0665, the Arabic-Indic digit five: a digit in Unicode, yet refused, so the
  // parser must compare with '0' to '9' and not ask a Unicode-aware digit test.
  const std::vector<Case> cases{
      {"", "invalid spec-\u00a7 anchor: the spec-\u00a7 anchor is empty -- every conformance vector MUST anchor to a "
           "Tessel-spec section number"},
      {".5", "invalid spec-\u00a7 anchor: section `.5`" + bad_dots},
      {"5.", "invalid spec-\u00a7 anchor: section `5.`" + bad_dots},
      {"5..1", "invalid spec-\u00a7 anchor: section `5..1`" + bad_dots},
      {"\u00a75", "invalid spec-\u00a7 anchor: section `\u00a75`" + not_decimal},
      {"5a", "invalid spec-\u00a7 anchor: section `5a`" + not_decimal},
      {"\u0665", "invalid spec-\u00a7 anchor: section `\u0665`" + not_decimal},
  };
  for (const Case& c : cases) {
    auto a = SpecAnchor::parse(c.text);
    ASSERT_FALSE(a.has_value()) << c.text;
    EXPECT_EQ(a.error().message(), c.message);
  }
}

TEST(ConformanceVectors, BlankFieldsAndDuplicateIds) {
  // Three spaces count as empty, so the check looks for visible content and not for zero length.
  auto blank_given = ConformanceVector::create("DV-1", *SpecAnchor::parse("5"), "   ", "b", BehaviouralOutcome::Accept);
  ASSERT_FALSE(blank_given.has_value());
  EXPECT_EQ(blank_given.error().message(),
            "conformance vector field `given` is empty -- the scenario the vector sets up, in plain spec language");
  // U+2003 is an em space, three bytes in UTF-8, so blankness has to be judged by Unicode
  // whitespace; a byte-wise ASCII check would accept this id.
  EXPECT_EQ(vector("\u2003\t").validate().error().message(),
            "conformance vector field `id` is empty -- a vector id (e.g. `DV-7.3-001`) so a cross-impl receipt can "
            "address the vector");

  EXPECT_TRUE(validate_vector_set(std::vector<ConformanceVector>{}).has_value());
  // Ids are compared with case, so `dv-1` and `DV-1` may stand in one set.
  EXPECT_TRUE(validate_vector_set(std::vector{vector("dv-1"), vector("DV-1")}).has_value());
  // The repeated id is not next to its twin, so comparing neighbours alone would miss it.
  auto duplicate = validate_vector_set(std::vector{vector("DV-1"), vector("DV-2"), vector("DV-1")});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message(),
            "duplicate conformance vector id `DV-1` -- vector ids MUST be unique within a set");
  // The vector's own check comes before the id comparison.
  auto both = validate_vector_set(std::vector{vector("DV-1"), vector("DV-1", "g", " ")});
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().message(),
            "conformance vector field `behaviour` is empty -- the spec-\u00a7-numbered behaviour the runtime MUST "
            "exhibit, in plain spec language");
}

TEST(ConformanceVectors, BuiltInSuiteAndItsJson) {
  auto suite = spec_vectors();
  ASSERT_TRUE(suite.has_value());
  ASSERT_EQ(suite->size(), 4u);
  EXPECT_EQ((*suite)[0].id, "DV-5-001");
  EXPECT_EQ((*suite)[2].spec_anchor.section(), "10");
  EXPECT_EQ((*suite)[3].expected, BehaviouralOutcome::EscalateToHuman);
  EXPECT_TRUE(validate_vector_set(*suite).has_value());

  // The expected array is joined by hand from the single wire records, which pins that
  // `vectors_json` adds nothing but brackets and commas.
  std::string joined = "[";
  for (std::size_t i = 0; i < suite->size(); ++i) joined += (i ? "," : "") + to_json((*suite)[i].to_wire());
  joined += "]";
  const std::string text = vectors_json(*suite);
  EXPECT_EQ(text, joined);
  EXPECT_NE(text.find(R"("spec_anchor":"12")"), std::string::npos);
  EXPECT_EQ(vectors_json(std::vector<ConformanceVector>{}), "[]");

  for (const ConformanceVector& v : *suite) {
    auto back = ConformanceVector::from_json(to_json(v.to_wire()));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, v);
  }
}

TEST(ConformanceVectors, ReadingChecksAnchorThenContent) {
  // Both the anchor and `given` are bad here. Getting the anchor's message shows that the anchor
  // is parsed before the content checks run.
  auto bad_anchor = ConformanceVector::from_json(
      R"({"id":"DV-1","spec_anchor":"5a","given":"","behaviour":"b","expected":"Accept"})");
  ASSERT_FALSE(bad_anchor.has_value());
  EXPECT_TRUE(bad_anchor.error().message.starts_with("invalid spec-\u00a7 anchor: section `5a`"));
  EXPECT_EQ(bad_anchor.error().line, 1u);
  auto blank = ConformanceVector::from_json(
      R"({"id":"DV-1","spec_anchor":"5","given":" ","behaviour":"b","expected":"Accept"})");
  ASSERT_FALSE(blank.has_value());
  EXPECT_TRUE(blank.error().message.starts_with("conformance vector field `given` is empty"));
  // Outcome names are matched with case: `Reject` is a variant, `reject` is not.
  EXPECT_FALSE(ConformanceVector::from_json(
                   R"({"id":"DV-1","spec_anchor":"5","given":"g","behaviour":"b","expected":"reject"})")
                   .has_value());
}

}  // namespace
}  // namespace verided::delegate::runtime

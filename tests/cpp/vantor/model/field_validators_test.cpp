// The stand-alone field validators and the strict-mode pre-flight: their rules and texts.
#include <gtest/gtest.h>

#include <cmath>

#include "vantor/model/field_validators.hpp"

namespace verided::vantor::model {
namespace {

using core::Value;

// Pins the exact wording and the edge cases of the checks that run before a query is sent. `said`
// reduces a validator's answer to a string, "ok" or the error text, so that one table can cover
// the validators; `text_of` does the same for the strict-mode checks of whole inserts and updates.
// The last test covers vector literals and the messages of vector comparison errors, where the
// order of the constructor arguments decides which value lands where in the sentence.
template <class V>
std::string said(const V& validator, const Value& value) {
  auto failed = validator.validate("f", value);
  return failed ? failed->to_string() : "ok";
}

TEST(FieldValidators, RulesAndMessages) {
  // `got` is computed while the table is being built, so the loop at the end only compares
  // strings.
  struct Case {
    std::string got;
    std::string want;
  };
  // Both limits are inclusive, and either may be left out. Length counts characters and not bytes:
  // "ééé" has length 3, although it takes six bytes in UTF-8.
  const LengthValidator length{2, 50};
  // The limits themselves are allowed, so 100 passes and 101 does not. NaN needs a check of its
  // own, because it compares false with both limits and would otherwise slip through.
  const RangeValidator range{0.5, 100};
  auto pattern = PatternValidator::compile(R"(^\d{3}-\d{4}$)");
  ASSERT_TRUE(pattern);
  // Without anchors a match anywhere is enough, so "a1b" passes; the pattern above has ^ and $ and
  // must cover the whole text.
  auto digit = PatternValidator::compile(R"(\d)");
  // A value that is not text passes the email and phone checks, as 5 and 12 show; judging the type
  // is left to others. For phones only digits are counted, so "+1 (234) 567-890" has 10 and
  // passes, while 6 and 16 fall outside 7 to 15. A leading space is tolerated, a missing plus is
  // not. The URL scheme is matched in lower case only.
  const std::vector<Case> cases = {
      {said(EmailValidator{}, Value("a@b.c")), "ok"},
      {said(EmailValidator{}, Value("a@b@c.d")), "field 'f': 'a@b@c.d' is not a valid email address (email)"},
      {said(EmailValidator{}, Value("@b.c")), "field 'f': '@b.c' is not a valid email address (email)"},
      {said(EmailValidator{}, Value("a@.bc")), "field 'f': 'a@.bc' has an invalid email domain (email)"},
      {said(EmailValidator{}, Value(5)), "ok"},
      {said(UrlValidator{}, Value("https://x")), "ok"},
      {said(UrlValidator{}, Value("http://")), "field 'f': 'http://' has no host after the scheme (url)"},
      {said(UrlValidator{}, Value("HTTP://x")),
       "field 'f': 'HTTP://x' is missing a URL scheme (http:// or https://) (url)"},
      {said(range, Value(0.25)), "field 'f': value 0.25 is less than minimum 0.5 (range)"},
      {said(range, Value(101)), "field 'f': value 101 exceeds maximum 100 (range)"},
      {said(range, Value(100)), "ok"},
      {said(range, Value(std::nan(""))), "field 'f': value is not a finite number (range)"},
      {said(PhoneValidator{}, Value("+1 (234) 567-890")), "ok"},
      {said(PhoneValidator{}, Value(" +1234567")), "ok"},
      {said(PhoneValidator{}, Value("+123456")),
       "field 'f': '+123456' has 6 digits (expected 7-15 for international format) (phone)"},
      {said(PhoneValidator{}, Value("+1234567890123456")),
       "field 'f': '+1234567890123456' has 16 digits (expected 7-15 for international format) (phone)"},
      {said(PhoneValidator{}, Value("1234567890")),
       "field 'f': '1234567890' is not a valid international phone number (must start with +) (phone)"},
      {said(PhoneValidator{}, Value(12)), "ok"},
      {said(length, Value("Al")), "ok"},
      {said(length, Value("A")), "field 'f': length 1 is less than minimum 2 (length)"},
      {said(LengthValidator{std::nullopt, 2}, Value("ééé")), "field 'f': length 3 exceeds maximum 2 (length)"},
      {said(LengthValidator{1, std::nullopt}, Value("")), "field 'f': length 0 is less than minimum 1 (length)"},
      {said(*pattern, Value("123-4567")), "ok"},
      {said(*pattern, Value("abc-defg")), R"(field 'f': 'abc-defg' does not match pattern '^\d{3}-\d{4}$' (pattern))"},
      {said(*digit, Value("a1b")), "ok"},
  };
  // The index is printed because all cases fail on this same line; it counts from 0.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// Two required fields, one optional `score`, and the timestamps that auto_timestamps adds, which
// callers may not set. The key is not marked as required, so an insert may leave it out.
ModelDefinition strict_model() {
  auto m = ModelDefinition::create("User", "users");
  FieldDef id = FieldDef::make("id", FieldType::Kind::Integer);
  id.primary_key = true;
  FieldDef name = FieldDef::make("name", FieldType::Kind::Text);
  name.required = true;
  FieldDef age = FieldDef::make("age", FieldType::Kind::Integer);
  age.required = true;
  FieldDef score = FieldDef::make("score", FieldType::Kind::Float);
  m->add_field(id).add_field(name).add_field(age).add_field(score).auto_timestamps();
  return std::move(*m);
}

// Expects any failure to be a QueryBuild error and returns its bare text.
std::string text_of(const Result<void, VantorError>& r) {
  return r ? "ok" : r.error().as<VantorError::QueryBuild>()->text;
}

TEST(StrictMode, InsertAndUpdatePreflight) {
  const auto m = strict_model();
  // Problems are collected and joined with "; " instead of stopping at the first, here in the
  // order of the model's fields.
  EXPECT_EQ(text_of(StrictMode::validate_insert(m, {})),
            "strict mode validation failed: required field 'name' is missing on model 'User'; required field 'age' "
            "is missing on model 'User'");
  // A null `name` counts as present and brings no type mismatch, so only the other three values
  // are reported.
  EXPECT_EQ(text_of(StrictMode::validate_insert(
                m, {{"zz", Value(1)}, {"name", Value(nullptr)}, {"age", Value("x")}, {"created_at", Value("t")}})),
            "strict mode validation failed: unknown field 'zz' on model 'User' (table 'users'); type mismatch for "
            "field 'age': expected Integer, got String; field 'created_at' is auto-managed and cannot be set manually "
            "on model 'User'");
  // An integer is accepted for the Float field `score`, and the key may be set on insert, unlike
  // on update.
  EXPECT_EQ(text_of(StrictMode::validate_insert(m, {{"id", Value(1)}, {"name", Value("n")}, {"age", Value(3)},
                                                    {"score", Value(2)}})),
            "ok");
  // The auto-managed field is reported after the unknown one although it was given before it, so
  // the order of the messages is not simply that of the values. Missing required fields are no
  // error in an update.
  EXPECT_EQ(text_of(StrictMode::validate_update(m, {{"id", Value(2)}, {"updated_at", Value("t")}, {"q", Value(1)}})),
            "strict mode validation failed: cannot modify primary key field 'id' on model 'User'; unknown field 'q' "
            "on model 'User' (table 'users'); cannot modify auto-managed field 'updated_at' on model 'User'");
  EXPECT_EQ(text_of(StrictMode::validate_update(m, {})), "ok");
}

}  // namespace
}  // namespace verided::vantor::model

#include "vantor/query/vector_query_error.hpp"

namespace verided::vantor::query {
namespace {

TEST(VectorErrors, LiteralAndQueryTexts) {
  auto bad = check_vector_literal("[1, 2, abc]");
  ASSERT_FALSE(bad);
  // The element is quoted without the space that preceded it in the literal.
  EXPECT_EQ(bad.error().to_string(), R"(vector literal element "abc" is not a finite number)");
  // Brackets with nothing but blanks between them are a valid, empty literal.
  EXPECT_TRUE(check_vector_literal(" [ ] "));
  auto bare = check_vector_literal("1, 2");
  ASSERT_FALSE(bare);
  // The literal without brackets is refused, and its error is wrapped whole, so the outer text
  // must end with the inner one.
  const VectorQueryError decode{VectorQueryError::LiteralDecode{"e1", bare.error()}};
  EXPECT_EQ(decode.to_string(), "embedding `e1`: vector literal decode failed: " + bare.error().to_string());
  EXPECT_EQ((VectorQueryError{VectorQueryError::DimensionMismatch{3, 4, "e2"}}).to_string(),
            "vector dimension mismatch: query vector has 3 dimensions but candidate embedding `e2` has 4; cannot "
            "compute similarity");
  // Cosine similarity divides by the lengths of both vectors, and a zero vector would make that a
  // division by zero.
  EXPECT_EQ((VectorQueryError{VectorQueryError::ZeroMagnitude{"e3"}}).to_string(),
            "embedding `e3` has zero magnitude; cosine similarity is undefined for a zero vector");
  // The arguments are the query's space, the candidate's id and the candidate's space, in that
  // order.
  EXPECT_EQ((VectorQueryError{VectorQueryError::CrossSpace{"a", "e4", "b"}}).to_string(),
            "cross-space comparison rejected: query vector is in space `a` but candidate embedding `e4` is in space "
            "`b`; comparing vectors from different embedding spaces is meaningless");
}

}  // namespace
}  // namespace verided::vantor::query

/*
 * Checks the policy expression language from text to result. evaluate_expression returns either an
 * error or a three-valued truth, with a text in why when nothing could be decided;
 * validate_expression checks the text without evaluating it, and canonical_expression rewrites it
 * in a fixed form. The tests keep two outcomes apart: a faulty expression is an error, while a
 * request that lacks usable data leaves the result undecided. Most tables pair an expression with
 * T, F or U and run through expect_truths against request().
 */
#include "enterprise/policy/expression.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

namespace verided::enterprise::policy {
namespace {

using core::Value;

// Some attributes are there to collide or mislead: "user_id" competes with the user's real id,
// "roles" with the role list, and "level_text" holds the string "3" next to the integer clearance
// 3.
EvaluationContext request() {
  return EvaluationContext::make(EvaluationUser::make("u1")
                                     .with_role("admin")
                                     .with_attribute("department", Value("eng"))
                                     .with_attribute("clearance", Value(3))
                                     .with_attribute("level_text", Value("3"))
                                     .with_attribute("active", Value(true))
                                     .with_attribute("user_id", Value("shadow"))
                                     .with_attribute("roles", Value("attr-roles")),
                                 "doc-1", "read")
      .with_environment("region", Value("eu"));
}

char truth_code(const abac::Truth& t) { return t.is_true() ? 'T' : t.is_false() ? 'F' : 'U'; }

// An ASSERT in a helper only leaves the helper. An expression that fails to evaluate skips the
// remaining cases of its table, and the calling test carries on.
void expect_truths(const EvaluationContext& ctx, std::initializer_list<std::pair<std::string, char>> cases) {
  for (const auto& [text, expected] : cases) {
    auto got = evaluate_expression(text, ctx);
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(truth_code(*got), expected) << text << ": " << got->why;
  }
}

TEST(PolicyExpressionTest, Evaluates) {
  // AND binds tighter than OR: "true OR false AND false" is true, where plain left-to-right
  // reading would give false. Equality of numbers allows a small tolerance, so 1 equals
  // 1.00000000001. user.user_id gives the real id "u1" and not the attribute "shadow", while
  // user.roles does read the attribute.
  expect_truths(request(), {
      {R"(user.department == "eng")", 'T'},
      {R"(user.department == "ops")", 'F'},
      {"user.clearance >= 3", 'T'},
      {"user.clearance > 3", 'F'},
      {"1 == 1.0", 'T'},
      {"1 == 1.00000000001", 'T'},
      {"2 > 1.5", 'T'},
      {"NOT NOT true", 'T'},
      {R"(NOT user.department == "ops")", 'T'},
      {"user.active", 'T'},
      {"NOT user.active", 'F'},
      {R"(user.user_id == "u1")", 'T'},
      {R"(env.region == "eu" AND action == "read" AND resource == "doc-1")", 'T'},
      {R"(user.roles == "attr-roles")", 'T'},
      {"false AND true OR true", 'T'},
      {"true OR false AND false", 'T'},
      {R"(user.department != "ops")", 'T'},
  });
}

// Reading what the request lacks, a NaN, or a value of a kind the comparison does not
// compare decides nothing, and NOT, AND and OR carry that on as Kleene's logic does.
TEST(PolicyExpressionTest, UndecidableComparisonsAreIndeterminate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto with_risk = [](Value risk) {
    return EvaluationContext::make(EvaluationUser::make("u1").with_attribute("risk", std::move(risk)), "doc", "read");
  };
  const EvaluationContext no_risk = EvaluationContext::make(EvaluationUser::make("u1"), "doc", "read");
  // A risk of 50 makes the comparison true and NOT turns it to false; 5 gives the opposite. The
  // undecided rows stay undecided under NOT, and their text tells a missing attribute from one
  // that holds null.
  const struct {
    EvaluationContext ctx;
    char truth;
    std::string why;
  } risks[] = {
      {with_risk(Value(5)), 'T', ""},
      {with_risk(Value(50)), 'F', ""},
      {with_risk(Value(10.5)), 'F', ""},
      {no_risk, 'U', "attribute 'user.risk' is missing"},
      {with_risk(Value(nan)), 'U', "attribute 'user.risk' is NaN"},
      {with_risk(Value("99")), 'U', "attribute 'user.risk' holds a string, which cannot compare by '>' with an integer"},
      {with_risk(Value(true)), 'U', "attribute 'user.risk' holds a boolean, which cannot compare by '>' with an integer"},
      {with_risk(Value()), 'U', "attribute 'user.risk' holds null, which cannot compare by '>' with an integer"},
  };
  for (const auto& r : risks) {
    auto got = evaluate_expression("NOT user.risk > 10", r.ctx);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(truth_code(*got), r.truth) << r.why;
    EXPECT_EQ(got->why, r.why);
  }

  // Two missing values do not count as equal, and strings have no order, so "b" > "a" is undecided
  // even with both sides known. Only env.region reads the environment; environment.region finds
  // nothing. In the last row the left side is undecided and the right side is false, and OR cannot
  // settle that.
  expect_truths(request(), {
      {R"(user.nothing == "eng")", 'U'},
      {R"(user.nothing != "eng")", 'U'},
      {R"(NOT user.nothing == "eng")", 'U'},
      {"user.level_text >= 3", 'U'},
      {"NOT user.level_text >= 3", 'U'},
      {"user.clearance != \"3\"", 'U'},
      {"user.active == 1", 'U'},
      {R"("b" > "a")", 'U'},
      {"user.missing == env.missing", 'U'},
      {R"(environment.region != "cn")", 'U'},
      {"action.name == user.missing", 'U'},
      {"TRUE == user.missing", 'U'},
      {"user.missing", 'U'},
      {"NOT user.missing", 'U'},
      {"NOT user.department", 'U'},
      // false AND x is false and true OR x is true, whatever x is.
      {"false AND user.missing", 'F'},
      {R"(user.nothing == "x" AND user.department == "ops")", 'F'},
      {R"(user.nothing == "x" OR user.department == "eng")", 'T'},
      {R"(user.nothing == "x" AND user.department == "eng")", 'U'},
      {R"(user.nothing == "x" OR user.department == "ops")", 'U'},
      {R"(NOT user.nothing == "x" OR NOT user.department == "eng")", 'U'},
  });
  // The left side is true, so the result hangs on env.zone alone, and why has to name that
  // attribute.
  auto named = evaluate_expression(R"(user.department == "eng" AND env.zone != "dmz")", request());
  ASSERT_TRUE(named);
  EXPECT_EQ(named->why, "attribute 'env.zone' is missing");
  EXPECT_EQ(evaluate_expression(R"(user.tags == "a")",
                                EvaluationContext::make(EvaluationUser::make("u").with_attribute(
                                                            "tags", Value(core::Array{Value("a")})),
                                                        "r", "a"))
                ->why,
            "attribute 'user.tags' holds an array, which cannot compare by '==' with a string");
  EXPECT_EQ(evaluate_expression(R"("b" > "a")", request())->why, "a string cannot compare by '>' with a string");
}

// A float literal beyond the double range is read as the nearest double, infinity, not as
// the zero the number reader leaves behind; one below it is zero.
TEST(PolicyExpressionTest, FloatLiteralsOutsideTheDoubleRange) {
  // 400 nines lie far above the largest double, about 1.8e308. The ".5" makes the literal a float;
  // as an integer it would be refused for its size. The tiny value, 1e-401, lies below the
  // smallest positive double and so reads as zero.
  const std::string huge = std::string(400, '9') + ".5";
  const std::string tiny = "0." + std::string(400, '0') + "1";
  expect_truths(request(), {
      {"user.clearance < " + huge, 'T'},
      {"user.clearance > " + huge, 'F'},
      {huge + " > 0", 'T'},
      {tiny + " == 0", 'T'},
      {"user.clearance > " + tiny, 'T'},
  });
}

// The written form reads back to the same tree, so writing it again changes nothing, and it
// decides as the original does.
TEST(PolicyExpressionTest, CanonicalFormReadsBackToTheSameTree) {
  const std::string huge = std::string(400, '9') + ".5";
  // Spaces survive only inside strings and where two words would otherwise run together, hence "x
  // y"AND NOT env.k. 3.000 keeps one decimal so that it reads back as a float. Infinity has no
  // literal, so it is written as 1 followed by 309 zeros and ".0", which again exceeds the double
  // range and reads back as infinity.
  const std::pair<std::string, std::string> cases[] = {
      {"  user.a   ==  \"x y\"  AND NOT  env . k ", "user.a==\"x y\"AND NOT env.k"},
      {"007 < 1.50 OR true", "7<1.5 OR true"},
      {"a<=b OR c>=d AND e!=f", "a<=b OR c>=d AND e!=f"},
      {"\"a\" AND \"b\"", "\"a\"AND\"b\""},
      {"3.000 > 2", "3.0>2"},
      {huge + " > 1", "1" + std::string(309, '0') + ".0>1"},
  };
  for (const auto& [text, expected] : cases) {
    auto written = canonical_expression(text);
    ASSERT_TRUE(written) << text << ": " << written.error().message();
    EXPECT_EQ(*written, expected) << text;
    auto again = canonical_expression(*written);
    ASSERT_TRUE(again) << *written;
    EXPECT_EQ(*again, *written);
    auto a = evaluate_expression(text, request());
    auto b = evaluate_expression(*written, request());
    // Some cases, such as the one joining two strings with AND, do not evaluate at all. The
    // written form must then fail too, and truths are compared only when both exist.
    ASSERT_EQ(a.has_value(), b.has_value()) << text;
    if (a) EXPECT_EQ(truth_code(*a), truth_code(*b)) << text;
  }
  EXPECT_FALSE(canonical_expression("a =="));
}

TEST(PolicyExpressionTest, StepBound) {
  const std::string text = "true AND true AND true";
  // Three literals and two ANDs make five steps. A limit of 5 is enough and 4 is not, so the limit
  // itself may be used up.
  EXPECT_TRUE(evaluate_expression(text, request(), {5})->is_true());
  EXPECT_EQ(evaluate_expression(text, request(), {4}).error().message(),
            "Policy expression error: expression evaluation exceeded 4 steps");
  // Each round adds 8 bytes to the first 3, ending at 1019 bytes and 128 comparisons under the
  // 1024-byte limit. The default step bound has to admit that. The check asks only for a result
  // without error, not for a true one.
  std::string longest = "a<b";
  while (longest.size() + 9 <= kMaxExpressionBytes) longest += " AND a<b";
  EXPECT_TRUE(evaluate_expression(longest, request())) << longest.size();
}

TEST(PolicyExpressionTest, Refusals) {
  // Both operands are checked even when the left one settles the answer, so "false AND 1" is an
  // error. A wrong kind written as a literal is refused, whereas the same kind read from an
  // attribute is merely undecided. Keywords are case-sensitive: "and" is an ordinary identifier.
  // In "== == @" the bad character is reported before the misplaced operator, so the text is split
  // into tokens before it is parsed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "expression must not be empty"},
      {"   ", "unexpected token in value position: Eof"},
      {"false AND 1", "AND requires boolean operands"},
      {"user.missing AND \"x\"", "AND requires boolean operands"},
      {"true OR 1", "OR requires boolean operands"},
      {"NOT 5", "NOT requires a boolean operand"},
      {"5", "expression must evaluate to a boolean, got Integer(5)"},
      {"NOT user.missing OR 2.5", "OR requires boolean operands"},
      {"user.a == 1 and user.b == 2", "unexpected token after expression: Ident(\"and\")"},
      {"a && b", "unexpected character: '&'"},
      {"(a)", "unexpected character: '('"},
      {"x = 1", "expected '==' but found single '='"},
      {"x ! y", "expected '!=' but found single '!'"},
      {"x !", "expected '!=' but found single '!'"},
      {"a == b == c", "unexpected token after expression: Eq"},
      {"user.a.b", "unexpected token after expression: Dot"},
      {"user.", "expected identifier after '.'"},
      {"1.x", "unexpected token after expression: Dot"},
      {"x == -1", "unexpected character: '-'"},
      {"x == 99999999999999999999", "invalid integer literal: number too large to fit in target type"},
      {R"(x == "open)", "unterminated string literal"},
      {"== == @", "unexpected character: '@'"},
      {"x == 1.5 OR", "unexpected token in value position: Eof"},
      {"x == 2.5 2", "unexpected token after expression: IntLit(2)"},
      {"x == 2 2.5", "unexpected token after expression: FloatLit(2.5)"},
  };
  for (const auto& [text, message] : cases) {
    auto got = evaluate_expression(text, request());
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), "Policy expression error: " + message) << text;
  }
}

TEST(PolicyExpressionTest, LengthLimitCountsBytes) {
  // "true" plus 1020 spaces is exactly 1024 bytes, so trailing blanks count towards the limit and
  // the limit itself is allowed. One more space tips it over.
  std::string exact = "true" + std::string(1020, ' ');
  ASSERT_EQ(exact.size(), 1024u);
  EXPECT_TRUE(validate_expression(exact));
  EXPECT_EQ(validate_expression(exact + " ").error().message(),
            "Policy expression error: expression exceeds maximum length of 1024 characters (got 1025)");
  // Six bytes of opening text, 400 two-byte letters and the closing quote give 6 + 800 + 1 = 807.
  std::string wide = "x == \"";
  for (int i = 0; i < 400; ++i) wide += "\xc3\xa9";
  wide += "\"";
  EXPECT_EQ(wide.size(), 807u);
  EXPECT_TRUE(validate_expression(wide));
  // Unicode white space separates tokens; validation does not evaluate.
  EXPECT_TRUE(validate_expression("user.a\xc2\xa0==\xe3\x80\x80user.b"));
  // evaluate_expression refuses this same text. Passing validation therefore does not mean that an
  // expression can be evaluated.
  EXPECT_TRUE(validate_expression("NOT 5"));
}

}  // namespace
}  // namespace verided::enterprise::policy

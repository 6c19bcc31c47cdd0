#include "enterprise/policy/expression.hpp"

#include <gtest/gtest.h>

namespace verided::enterprise::policy {
namespace {

using core::Value;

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

TEST(PolicyExpressionTest, Evaluates) {
  const std::pair<std::string, bool> cases[] = {
      {R"(user.department == "eng")", true},
      {R"(user.department == "ops")", false},
      {R"(user.nothing == "eng")", false},
      {"user.clearance >= 3", true},
      {"user.level_text >= 3", false},
      {"1 == 1.0", true},
      {"1 == 1.00000000001", true},
      {"2 > 1.5", true},
      {R"("b" > "a")", false},
      {"user.missing == env.missing", true},
      {R"(user.missing != "x")", true},
      {"NOT NOT true", true},
      {R"(NOT user.department == "ops")", true},
      {"user.active", true},
      {R"(user.user_id == "u1")", true},
      {R"(env.region == "eu" AND action == "read" AND resource == "doc-1")", true},
      {R"(environment.region == "eu")", false},
      {R"(user.roles == "attr-roles")", true},
      {"action.name == user.missing", true},
      {"TRUE == user.missing", true},
      {"false AND true OR true", true},
      {"true OR false AND false", true},
  };
  for (const auto& [text, expected] : cases) {
    auto got = evaluate_expression(text, request());
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, expected) << text;
  }
}

TEST(PolicyExpressionTest, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "expression must not be empty"},
      {"   ", "unexpected token in value position: Eof"},
      {"false AND user.missing", "AND requires boolean operands"},
      {"true OR 1", "OR requires boolean operands"},
      {"NOT 5", "NOT requires a boolean operand"},
      {"user.missing", "expression must evaluate to a boolean, got Null"},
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
  std::string exact = "true" + std::string(1020, ' ');
  ASSERT_EQ(exact.size(), 1024u);
  EXPECT_TRUE(validate_expression(exact));
  EXPECT_EQ(validate_expression(exact + " ").error().message(),
            "Policy expression error: expression exceeds maximum length of 1024 characters (got 1025)");
  std::string wide = "x == \"";
  for (int i = 0; i < 400; ++i) wide += "\xc3\xa9";
  wide += "\"";
  EXPECT_EQ(wide.size(), 807u);
  EXPECT_TRUE(validate_expression(wide));
  // Unicode white space separates tokens; validation does not evaluate.
  EXPECT_TRUE(validate_expression("user.a\xc2\xa0==\xe3\x80\x80user.b"));
  EXPECT_TRUE(validate_expression("NOT 5"));
}

}  // namespace
}  // namespace verided::enterprise::policy

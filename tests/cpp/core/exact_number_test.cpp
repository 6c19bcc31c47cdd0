#include <gtest/gtest.h>

#include <string>

#include "core/json/exact_number.hpp"
#include "core/json/reader.hpp"
#include "core/json/shallow.hpp"
#include "core/json/writer.hpp"

namespace verided::core::json {
namespace {

ExactNumber number(std::string_view text) {
  auto exact = ExactNumber::parse(text);
  EXPECT_TRUE(exact.has_value()) << text;
  return exact.value_or(ExactNumber{});
}

// Numbers compare as the decimals they were written as, whatever their size or spelling.
TEST(ExactNumber, ComparesAsWritten) {
  const struct {
    std::string a, b;
    int order;
  } cases[] = {
      {"9007199254740993", "9007199254740992", 1},       // 2^53 + 1 against 2^53
      {"9223372036854775809", "9223372036854775808", 1},  // 2^63 + 1 against 2^63
      {"123456789012345678901234567890", "123456789012345678901234567891", -1},
      {"2.0", "2", 0},
      {"1e2", "100", 0},
      {"100.000", "1E+2", 0},
      {"-0.0", "0", 0},
      {"-1.5", "-1.25", -1},
      {"0.1", "0.10000000000000001", -1},
      {"1e-400", "0", 1},  // a double would have made it zero
      {"-3", "2", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(compare(number(c.a), number(c.b)), c.order) << c.a << " " << c.b;
}

TEST(ExactNumber, MultipleOfByExactDecimals) {
  const struct {
    std::string value, divisor;
    bool multiple;
  } cases[] = {
      {"1000000000.5", "1", false},
      {"1234567.891", "0.01", false},
      {"1234567.89", "0.01", true},
      {"0.3", "0.1", true},  // exactly three tenths, whatever a double makes of it
      {"7.5", "2.5", true},
      {"1e30", "7", false},
      {"7e30", "7", true},
      {"123456789012345678901234567890", "10", true},
      {"1e-400", "1", false},
      {"0", "0.7", true},
      {"12", "1.2e-5", true},
      {"1e1000000", "3", false},
      {"3e1000000", "3", true},
      {"12345678901234567890123456789012345678901234567890", "1234567890123456789012345678901234567890", false},
      {"24691357802469135780246913578024691357800", "1234567890123456789012345678901234567890", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_multiple_of(number(c.value), number(c.divisor)), c.multiple) << c.value << " / " << c.divisor;
}

TEST(ExactNumber, IntegersHaveNoFraction) {
  for (std::string_view text : {"2", "2.0", "1e2", "100.0", "1e400", "-0.0", "123456789012345678901234567890"})
    EXPECT_TRUE(number(text).is_integer()) << text;
  for (std::string_view text : {"2.5", "1e-1", "0.000001"}) EXPECT_FALSE(number(text).is_integer()) << text;
  // A double without its text is read by its shortest form, one with it by the text.
  EXPECT_EQ(compare(*ExactNumber::of(Json(0.1)), number("0.1")), 0);
  auto tiny = parse_keeping_number_text("1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(compare(*ExactNumber::of(*tiny), number("0")), 1);
  EXPECT_FALSE(ExactNumber::parse("1.e5"));
  EXPECT_FALSE(ExactNumber::parse("--1"));
}

// The text a number was read from rides beside its double and is written back as it came;
// equality still compares the values.
TEST(ExactNumber, TheReaderKeepsNumberTextsWhenAsked) {
  auto kept = parse_keeping_number_text(R"([1E2,2.50,123456789012345678901234567890,7])");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->dump(), "[1E2,2.50,123456789012345678901234567890,7]");
  EXPECT_EQ(*kept->as_array()[1].float_text(), "2.50");
  EXPECT_EQ(kept->as_array()[3].float_text(), nullptr);  // an integer within 64 bits needs none
  auto plain = parse(R"([1E2,2.50,123456789012345678901234567890,7])");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->as_array()[1].float_text(), nullptr);
  EXPECT_EQ(*kept, *plain);
}

// The top level of a message too deep to read whole is still read: its id and method.
TEST(ShallowObject, ReadsTheTopLevelOfAnyDepth) {
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string text = R"({"jsonrpc":"2.0","params":{"a":)" + deep + R"(},"id":7,"method":"tools/call"})";
  ASSERT_FALSE(parse(text));
  auto members = read_shallow_object(text);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ(find_shallow(*members, "params")->shape, ShallowMember::Shape::Object);
  EXPECT_EQ(find_shallow(*members, "id")->scalar, Json(7));
  EXPECT_EQ(find_shallow(*members, "method")->scalar, Json("tools/call"));
  EXPECT_FALSE(read_shallow_object(R"({"id":1,"params":[)" + deep));  // not well formed
  EXPECT_FALSE(read_shallow_object("[1]"));
}

}  // namespace
}  // namespace verided::core::json

// DataMaskingNode: the six patterns under the three strategies, pattern selection and
// the strategy check.
#include <gtest/gtest.h>

#include "security_test_support.hpp"

namespace verided::nodes::security {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using namespace security::testing;

class DataMaskingNode : public ::testing::Test {
 protected:
  workflow::NodeResult mask(std::string data, std::optional<Value> strategy = {}, std::optional<Value> patterns = {}) {
    ValueMap in{{"data", std::move(data)}};
    if (strategy) in.insert("masking_strategy", std::move(*strategy));
    if (patterns) in.insert("patterns", std::move(*patterns));
    return run(*node_, std::move(in));
  }
  std::unique_ptr<workflow::NodeFactory> factory_ = data_masking_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(DataMaskingNode, MasksEachPatternUnderEachStrategy) {
  struct Case {
    const char* data;
    const char* strategy;
    std::string masked;
  };
  const Case cases[] = {
      {"call 555-123-4567", "partial", "call 555*********"},
      {"call 555-123-4567", "full", "call" + std::string(13, '*')},
      {"SSN 123-45-6789 ok", "partial", "SSN 123-******* ok"},
      {"SSN 123-45-6789 ok", "full", "SSN " + std::string(11, '*') + " ok"},
      {"card 1234 5678 9012 3456 end", "partial", "card 1234*************** end"},
      {"card 1234567890123456", "partial", "card 1234************"},
      {"(555) 123-4567", "partial", "(555" + std::string(10, '*')},
      {"host 192.168.1.10", "partial", "host 192.********"},
      {"mail ann@example.org", "partial", "mail ann@***********"},
      {"auth bearer abcdefghijklmnop1234", "partial", "auth bear" + std::string(23, '*')},
      // An authentication scheme is a word of any case, parted from its token by any blanks.
      {"auth Bearer abcdefghijklmnop1234", "partial", "auth Bear" + std::string(23, '*')},
      {"auth BEARER abcdefghijklmnop1234", "partial", "auth BEAR" + std::string(23, '*')},
      {"Authorization: Bearer abcdefghijklmnop1234", "full", "Authorization: " + std::string(27, '*')},
      {"auth bEaReR\tabcdefghijklmnop1234", "partial", "auth bEaR" + std::string(23, '*')},
      {"", "partial", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(mask(c.data, Value(c.strategy)), "masked_data"), c.masked) << c.data;
}

TEST_F(DataMaskingNode, HashTagsAreShortStableBlake3Prefixes) {
  const auto r = mask("a 123-45-6789 b 123-45-6789", Value("hash"));
  const std::string masked = text_of(r, "masked_data");
  ASSERT_EQ(masked.size(), std::string("a [HASH:01234567] b [HASH:01234567]").size()) << masked;
  EXPECT_EQ(masked.substr(2, 15), masked.substr(20, 15));
  EXPECT_TRUE(masked.substr(2, 6) == "[HASH:") << masked;
  for (char c : masked.substr(8, 8)) EXPECT_NE(std::string_view("0123456789abcdef").find(c), std::string_view::npos);
  EXPECT_EQ(r->find("mask_count")->as_integer(), 2);
}

TEST_F(DataMaskingNode, ReportsFoundPatternsInCatalogueOrderAndCounts) {
  const auto r = mask("call 555-123-4567 or 555-987-6543, ssn 123-45-6789");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r->find("fields_masked"), Value(Array{Value("ssn"), Value("phone")}));
  EXPECT_EQ(r->find("mask_count")->as_integer(), 3);
  // A pattern it does not know, or none at all, is refused: never "masked nothing, success".
  const std::pair<Value, std::string> refused[] = {
      {Value(Array{}), "invalid input 'patterns': expected at least one of \"credit_card\", \"ssn\", \"email\", \"phone\", \"ip_address\", \"api_key\", got an empty array"},
      {Value(Array{Value("passport")}), "invalid input 'patterns[0]': expected one of \"credit_card\", \"ssn\", \"email\", \"phone\", \"ip_address\", \"api_key\", got \"passport\""},
      {Value(Array{Value("ssn"), Value(4)}), "invalid input 'patterns[1]': expected a string, one of \"credit_card\", \"ssn\", \"email\", \"phone\", \"ip_address\", \"api_key\", got an integer (value not shown)"},
  };
  for (const auto& [patterns, error] : refused) EXPECT_EQ(error_of(mask("ssn 123-45-6789", std::nullopt, patterns)), error);
  EXPECT_EQ(mask("a@b.example", std::nullopt, Value(Array{Value("E-Mail")}))->find("mask_count")->as_integer(), 1);
  // A String in place of the Array, or a strategy that is no word, is refused.
  EXPECT_EQ(error_of(mask("ssn 123-45-6789", std::nullopt, Value("email"))),
            "invalid input 'patterns': expected an array of strings, each one of \"credit_card\", \"ssn\", \"email\", \"phone\", \"ip_address\", \"api_key\", got a string (value not shown)");
  EXPECT_EQ(error_of(mask("ssn 123-45-6789", Value(1))),
            "invalid input 'masking_strategy': expected a string, one of \"full\", \"partial\", \"hash\", got an integer (value not shown)");
  EXPECT_EQ(text_of(mask("ssn 123-45-6789", Value("FULL")), "masked_data"), "ssn ***********");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"data", 3}})),
            "invalid input 'data': expected a string, got an integer (value not shown)");
}

}  // namespace
}  // namespace verided::nodes::security

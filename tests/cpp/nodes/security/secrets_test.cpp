// The security family's TokenGenerationNode and SecretRotationNode: formats, lengths,
// entropy, rotation reasons and replacements, and the bounds that keep allocations sane.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/time.hpp"
#include "security_test_support.hpp"

namespace verided::nodes::security {
namespace {

using core::Value;
using core::ValueMap;
using namespace security::testing;

// Runs the token and secret rotation nodes through their factories and compares outputs and whole
// error texts with literal tables. Generated text is random, so it is checked by size and by
// membership in an alphabet through all_of_set, which is true for empty text and therefore goes
// with a size check. The token tests call run directly; the rotation tests go through a fixture
// whose rotate() builds the input map. Secret ages are offsets from now_seconds(), so the tables
// hold at whatever date they run.
bool all_of_set(std::string_view text, std::string_view set) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return set.find(c) != std::string_view::npos; });
}

// Lower case only, so a token in upper-case hex would fail the check. Sixteen symbols carry 4 bits
// each.
constexpr std::string_view kHex = "0123456789abcdef";
// 64 symbols, 6 bits each. The "base64" token format is checked against this set, so '+', '/' or
// '=' in a token would fail.
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// 62 symbols, log2(62) = 5.954196310386875 bits each, the factor used in the entropy column below.
constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(SecurityTokenGeneration, FormatsLengthsAndEntropy) {
  auto factory = token_generation_factory();
  auto node = make_node(*factory);
  // The length is that of the whole token, and entropy is the expected entropy_bits output.
  struct Case {
    ValueMap inputs;
    std::size_t length;
    std::string_view alphabet;
    double entropy;
  };
  // Entropy is length times bits per symbol: 32 hex digits give 32 * 4 = 128, and 10 URL-safe
  // symbols give 10 * 6 = 60. A UUID sets its own size, so length 3 still gives 36 characters, and
  // 122 is the 128 bits of a UUID less the 6 fixed by version and variant. "HEX" shows that the
  // format name may come in upper case.
  const Case cases[] = {
      {{}, 32, kHex, 128.0},
      {{{"length", 5}}, 5, kHex, 20.0},
      {{{"length", 16}, {"format", "HEX"}}, 16, kHex, 64.0},
      {{{"length", 10}, {"format", "base64"}}, 10, kUrlSafe, 60.0},
      {{{"length", 7}, {"format", "alphanumeric"}}, 7, kAlnum, 7 * 5.954196310386875},
      {{{"length", 3}, {"format", "uuid"}}, 36, "0123456789abcdef-", 122.0},
  };
  for (const Case& c : cases) {
    const auto r = run(*node, c.inputs);
    // ASSERT leaves the test on failure, which keeps the r->find below from reading a result that
    // holds an error.
    ASSERT_TRUE(r) << error_of(r);
    const std::string token = text_of(r, "token");
    EXPECT_EQ(token.size(), c.length) << c.inputs.debug();
    EXPECT_TRUE(all_of_set(token, c.alphabet)) << token;
    // The alphanumeric row multiplies by an irrational factor, so the comparison allows a few
    // units of rounding.
    EXPECT_DOUBLE_EQ(r->find("entropy_bits")->as_float(), c.entropy);
  }
  // The prefix comes on top of length: 4 + 8 = 12 characters. It is known text and adds no
  // entropy, so the figure stays 8 * 4 = 32.
  const auto prefixed = run(*node, ValueMap{{"prefix", "tok_"}, {"length", 8}});
  EXPECT_TRUE(text_of(prefixed, "token").starts_with("tok_"));
  EXPECT_EQ(text_of(prefixed, "token").size(), 12u);
  EXPECT_EQ(prefixed->find("entropy_bits")->as_float(), 32.0);
  // Two default tokens of 128 random bits do not collide in practice, so equal texts would mean a
  // fixed seed or a cached token.
  EXPECT_NE(text_of(run(*node, {}), "token"), text_of(run(*node, {}), "token"));
}

TEST(SecurityTokenGeneration, RefusesZeroNegativeAndHugeLengthsAndUnknownFormats) {
  auto factory = token_generation_factory();
  auto node = make_node(*factory);
  // A uuid does not use length for its size, yet a zero is still refused there.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"length", 0}, {"format", "uuid"}})),
            "invalid input 'length': expected positive integer, got 0");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"length", -3}})),
            "invalid input 'length': expected positive integer of at most 65536, got -3");
  // The number fits a 64-bit integer but no token of that size could be allocated, so the bound
  // has to act before any buffer is made.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"length", std::int64_t{1} << 62}})),
            "invalid input 'length': expected positive integer of at most 65536, got 4611686018427387904");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"format", "base64url"}})),
            "invalid input 'format': expected one of \"hex\", \"base64\", \"alphanumeric\", \"uuid\", got \"base64url\" (did "
            "you mean \"base64\"?)");
  // Text that looks like a number is not converted, and the message names the kind without echoing
  // the value.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"length", "16"}})),
            "invalid input 'length': expected an integer, got a string (value not shown)");
}

// Whole seconds since the Unix epoch, the unit that created_at and expires_at use in these tests.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class SecretRotationNode : public ::testing::Test {
 protected:
  // An absent policy or creation time is left out of the map altogether. To send an explicit null,
  // pass Value() and not std::nullopt.
  workflow::NodeResult rotate(std::string type, std::string current, std::optional<Value> policy = {},
                              std::optional<Value> created_at = {}) {
    ValueMap in{{"secret_type", std::move(type)}, {"current_value", std::move(current)}};
    if (policy) in.insert("rotation_policy", std::move(*policy));
    if (created_at) in.insert("created_at", std::move(*created_at));
    return run(*node_, std::move(in));
  }
  // Must be declared before node_, whose initializer dereferences it; members are built in this
  // order and destroyed in reverse.
  std::unique_ptr<workflow::NodeFactory> factory_ = secret_rotation_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(SecretRotationNode, DecidesByAgeLengthAndSpecialCharacters) {
  const std::string forty(40, 'a');
  // This reading and the one after the run bracket the moment the node used, so expires_at can be
  // checked without knowing it exactly. 7776000 is the 90-day default, 90 * 86400.
  const std::int64_t before = now_seconds();
  const auto fresh = rotate("password", forty);
  ASSERT_TRUE(fresh) << error_of(fresh);
  EXPECT_FALSE(fresh->find("rotation_needed")->as_bool());
  EXPECT_EQ(text_of(fresh, "rotation_reason"), "no rotation needed");
  // The output is present and null when nothing is rotated, so the key can be found in either
  // case.
  EXPECT_TRUE(fresh->find("new_value")->is_null());
  const std::int64_t expires = fresh->find("expires_at")->as_integer();
  EXPECT_GE(expires, before + 7776000);
  EXPECT_LE(expires, now_seconds() + 7776000);

  // A null reason marks a row whose run has to fail.
  struct Case {
    std::string current;
    std::optional<Value> policy;
    std::optional<Value> created_at;
    const char* reason;
  };
  // One reading serves all the rows. 90 * 86400 + 5 seconds is 90 whole days and reaches the
  // limit, while 89 * 86400 leaves a full day in hand for a slow run.
  const std::int64_t now = now_seconds();
  // Age comes before length when both reasons apply, joined by "; ". A creation time in the future
  // asks for no rotation. '-' counts as special and the two bytes of a UTF-8 letter do not; the
  // "9" is a separate literal because a hex escape would otherwise swallow it. In the Float row
  // the half second has to be dropped: kept, on a whole-second clock, 8639999.5 seconds would be
  // 99 days, not 100.
  const Case cases[] = {
      {std::string(10, 'a'), std::nullopt, std::nullopt, "secret length 10 is below minimum 32"},
      {forty, std::nullopt, Value(now - 90 * 86400 - 5), "secret is 90 days old (max: 90)"},
      {forty, std::nullopt, Value(now - 89 * 86400), "no rotation needed"},
      {forty, std::nullopt, Value(now + 86400 * 400), "no rotation needed"},
      {std::string(10, 'a'), std::nullopt, Value(now - 120 * 86400 - 5),
       "secret is 120 days old (max: 90); secret length 10 is below minimum 32"},
      {forty + "-x", Value(ValueMap{{"require_special", true}}), std::nullopt, "no rotation needed"},
      {forty + "\xC3\xA9" + "9", Value(ValueMap{{"require_special", true}}), std::nullopt,
       "secret does not contain special characters"},
      {std::string(20, 'a'), Value(ValueMap{{"min_length", 8}, {"max_age_days", Value()}}), std::nullopt,
       "no rotation needed"},
      // A time as seconds in a Float or as ISO 8601 text with its offset is the same instant.
      {forty, std::nullopt, Value(static_cast<double>(now - 100 * 86400) + 0.5), "secret is 100 days old (max: 90)"},
      {forty, std::nullopt, Value(core::utc_rfc3339_seconds(now - 100 * 86400)), "secret is 100 days old (max: 90)"},
      {std::string(10, 'a'), Value(ValueMap{{"min_length", std::int64_t{-1}}}), std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    const auto r = rotate("password", c.current, c.policy, c.created_at);
    // Tested before the comparison below, since comparing a std::string with a null pointer is
    // undefined.
    if (c.reason == nullptr) {
      EXPECT_EQ(error_of(r), "invalid input 'rotation_policy.min_length': expected an integer from 0 to 65536, got -1");
      continue;
    }
    // No ASSERT is needed here: for a failed run text_of returns the error text, which then shows
    // up as the mismatch.
    EXPECT_EQ(text_of(r, "rotation_reason"), c.reason) << c.current;
  }
  // A policy of another kind is refused: read as absent, an old secret
  // would be reported as needing no rotation.
  EXPECT_EQ(error_of(rotate("password", forty, Value("not a policy"))),
            "invalid input 'rotation_policy': expected an object, got a string (value not shown)");
  EXPECT_EQ(error_of(rotate("ssh_key", forty)),
            "invalid input 'secret_type': expected one of \"api_key\", \"password\", \"jwt_secret\", \"certificate\", got "
            "\"ssh_key\"");
  // Case is folded and a hyphen stands for the underscore, so this is api_key.
  EXPECT_TRUE(rotate("API-Key", forty));
  // A time without an offset names no one instant; another kind is no time.
  for (const Value& refused : {Value("2024-01-31T12:00:00"), Value("soon"), Value(true)})
    EXPECT_NE(error_of(rotate("password", forty, std::nullopt, refused)).find("invalid input 'created_at'"),
              std::string::npos)
        << refused.debug();
}

TEST_F(SecretRotationNode, GeneratesReplacementsOfEachKind) {
  const std::string short_value(10, 'a');
  struct Case {
    const char* type;
    std::int64_t min_length;
    std::size_t size;
    std::string_view alphabet;
    const char* prefix;
  };
  // The 10-letter value would satisfy the certificate's minimum of 8, so require_special is what
  // makes that row rotate. A jwt_secret is min_length bytes in unpadded base64: 32 bytes take 256
  // / 6, rounded up to 43 characters, and 64 bytes take 86. An api_key adds its 8-character prefix
  // to 64. A certificate still gets 32 characters with a minimum of 8.
  const Case cases[] = {
      {"password", 32, 32, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+", ""},
      {"jwt_secret", 32, 43, kUrlSafe, ""},
      {"jwt_secret", 64, 86, kUrlSafe, ""},
      {"api_key", 64, 72, kAlnum, "verided_"},
      {"certificate", 8, 32, kAlnum, ""},
  };
  for (const Case& c : cases) {
    const auto r = rotate(c.type, short_value, Value(ValueMap{{"min_length", c.min_length}, {"require_special", true}}));
    ASSERT_TRUE(r) << error_of(r);
    std::string value = text_of(r, "new_value");
    EXPECT_EQ(value.size(), c.size) << c.type;
    // The prefix is settled first because the next line cuts it off; its '_' is not in kAlnum and
    // would fail the alphabet check.
    ASSERT_TRUE(value.starts_with(c.prefix)) << value;
    EXPECT_TRUE(all_of_set(std::string_view(value).substr(std::string_view(c.prefix).size()), c.alphabet)) << value;
  }
  // An age limit of another kind or below zero is refused, never the 90-day default.
  EXPECT_EQ(error_of(rotate("password", "y", Value(ValueMap{{"max_age_days", 30.5}}))),
            "invalid input 'rotation_policy.max_age_days': expected a non-negative integer, got a float (value not shown)");
  EXPECT_EQ(error_of(rotate("password", "y", Value(ValueMap{{"max_age_days", "30"}}))),
            "invalid input 'rotation_policy.max_age_days': expected a non-negative integer, got a string (value not shown)");
  EXPECT_EQ(error_of(rotate("password", "y", Value(ValueMap{{"max_age_days", -1}}))),
            "invalid input 'rotation_policy.max_age_days': expected a non-negative integer, got -1");
  // 2^60 days is a valid integer, but times 86400 it passes the 64-bit range. The error names the
  // whole policy because the expiry is at fault, not the field's kind or sign.
  EXPECT_EQ(error_of(rotate("password", "y", Value(ValueMap{{"max_age_days", std::int64_t{1} << 60}}))),
            "invalid input 'rotation_policy': expected max_age_days whose expiry fits a 64-bit Unix time, got "
            "max_age_days 1152921504606846976");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"current_value", "x"}})), "missing required input: secret_type");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"secret_type", "password"}, {"current_value", 1}})),
            "invalid input 'current_value': expected a string, got an integer (value not shown)");
}

}  // namespace
}  // namespace verided::nodes::security

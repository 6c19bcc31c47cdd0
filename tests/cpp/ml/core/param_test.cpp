/*
 * Checks how typed fields are filled from a map of tagged values. Each reader test hands
 * read_param a small ParamMap, a key and a field, then looks at both the result and the field,
 * because a refusal must leave the field as it was. The field's C++ type decides which kinds are
 * accepted. The last tests cover what surrounds a read: ParamKeyTrace observes lookups during its
 * own lifetime, and is_param_kind_error separates the refusals read_param returns from other
 * MlErrors.
 */
#include "ml/core/param.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace verided::ml::core {
namespace {

// Uppercase sorts ahead of lowercase because 'C' is 0x43 and 'a' is 0x61; "max_depth" precedes
// "min_samples_split" at the second byte. The map is built in a different order, so insertion
// order would fail.
TEST(ParamMapTest, IteratesKeysInByteOrder) {
  ParamMap map{{"min_samples_split", std::int64_t{2}}, {"max_depth", ParamNone{}},
               {"C", 1.0}, {"alpha", 0.5}};
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"C", "alpha", "max_depth", "min_samples_split"}));
  EXPECT_EQ(param_kind_name(map.at("max_depth")), "None");
  EXPECT_EQ(param_kind_name(map.at("C")), "Float");
}

// What each reader makes of a value of every kind: taken (with the field's new value) or
// refused with the reason the error carries.
TEST(ParamReaderTest, FloatFieldTakesFloatAndIntAndRefusesTheRest) {
  struct Case {
    ParamValue value;
    double field;  // after a successful read
    // Null marks a value that must be accepted. The text is the bare reason, without the "invalid
    // parameter" prefix that message() puts before it.
    const char* refusal;
  };
  const Case cases[] = {
      {2.5, 2.5, nullptr},
      {std::int64_t{3}, 3.0, nullptr},
      {std::string("big"), 0, "expected Float, got Str"},
      {true, 0, "expected Float, got Bool"},
      {ParamNone{}, 0, "expected Float, got None"},
  };
  for (const auto& c : cases) {
    // The start value differs from both accepted results, 2.5 and 3.0, so a read that succeeded
    // without writing would show, as would a refusal that wrote.
    double field = 1.0;
    auto read = read_param(ParamMap{{"alpha", c.value}}, "alpha", field);
    if (c.refusal) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), MlError::invalid_parameter("alpha", c.refusal));
      EXPECT_EQ(field, 1.0);
    } else {
      ASSERT_TRUE(read);
      EXPECT_EQ(field, c.field);
    }
  }
}

TEST(ParamReaderTest, ExactKindFieldsRefuseEveryOtherKind) {
  std::int64_t count = 5;
  EXPECT_TRUE(read_param(ParamMap{{"max_iter", std::int64_t{-3}}}, "max_iter", count));
  EXPECT_EQ(count, -3);  // ranges are fit's business
  // An integral 3.0 is still refused: Int widens to a Float field, but Float never narrows to an
  // Int one.
  EXPECT_EQ(read_param(ParamMap{{"max_iter", 3.0}}, "max_iter", count).error().message(),
            "invalid parameter `max_iter`: expected Int, got Float");

  bool flag = true;
  EXPECT_TRUE(read_param(ParamMap{{"fit_intercept", false}}, "fit_intercept", flag));
  EXPECT_FALSE(flag);
  // Int 1 does not stand in for true.
  EXPECT_EQ(read_param(ParamMap{{"fit_intercept", std::int64_t{1}}}, "fit_intercept", flag)
                .error()
                .message(),
            "invalid parameter `fit_intercept`: expected Bool, got Int");

  std::string choice = "sigmoid";
  EXPECT_TRUE(read_param(ParamMap{{"method", std::string("isotonic")}}, "method", choice));
  EXPECT_EQ(choice, "isotonic");
  EXPECT_FALSE(read_param(ParamMap{{"method", 1.0}}, "method", choice));
}

TEST(ParamReaderTest, OptionalCountTakesIntOrNone) {
  std::optional<std::int64_t> depth;
  ASSERT_TRUE(read_param(ParamMap{{"max_depth", std::int64_t{3}}}, "max_depth", depth));
  EXPECT_EQ(depth, 3);
  ASSERT_TRUE(read_param(ParamMap{{"max_depth", ParamNone{}}}, "max_depth", depth));
  EXPECT_EQ(depth, std::nullopt);
  // Refilled so that the refusal below can be told apart from None: a reader that cleared the
  // field before checking the kind would leave it empty instead of 4.
  depth = 4;
  auto refused = read_param(ParamMap{{"max_depth", 3.0}}, "max_depth", depth);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid parameter `max_depth`: expected Int or None, got Float");
  EXPECT_EQ(depth, 4);
}

TEST(ParamReaderTest, OptionalFloatTakesFloatIntOrNone) {
  struct Case {
    ParamValue value;
    std::optional<double> field;  // after a successful read
    const char* refusal;
  };
  const Case cases[] = {
      {0.5, 0.5, nullptr},
      {std::int64_t{2}, 2.0, nullptr},
      {ParamNone{}, std::nullopt, nullptr},
      {std::string("x"), 7.0, "invalid parameter `shrink_threshold`: expected Float or None, got Str"},
      {true, 7.0, "invalid parameter `shrink_threshold`: expected Float or None, got Bool"},
  };
  for (const auto& c : cases) {
    std::optional<double> field = 7.0;
    auto read = read_param(ParamMap{{"shrink_threshold", c.value}}, "shrink_threshold", field);
    EXPECT_EQ(read.has_value(), c.refusal == nullptr);
    if (!read) {
      EXPECT_EQ(read.error().message(), c.refusal);
    }
    // Runs for refused rows too, which is why their expected field is 7.0, the value each round
    // starts from.
    EXPECT_EQ(field, c.field);
  }
}

TEST(ParamReaderTest, MissingKeyLeavesTheFieldAndKeysMatchExactly) {
  double alpha = 1.0;
  // A missing key counts as success, so defaults survive. Neither "Alpha" nor "alpha " matches, as
  // keys are not case-folded or trimmed.
  ASSERT_TRUE(read_param(ParamMap{{"Alpha", 9.0}, {"alpha ", 9.0}}, "alpha", alpha));
  EXPECT_EQ(alpha, 1.0);
}

// A trace names every key the readers look up while it lives, found or not; the innermost
// of nested traces records, and none records once it has ended.
TEST(ParamKeyTraceTest, NamesTheKeysLookedUp) {
  double alpha = 1.0;
  std::optional<std::int64_t> depth;
  ParamKeys outer_keys;
  {
    ParamKeyTrace outer;
    ASSERT_TRUE(read_param(ParamMap{}, "alpha", alpha));
    {
      // While inner lives, outer records nothing, so "max_depth" must be absent from outer's keys
      // at the end.
      ParamKeyTrace inner;
      ASSERT_TRUE(read_param(ParamMap{{"max_depth", std::int64_t{3}}}, "max_depth", depth));
      EXPECT_EQ(inner.keys(), (ParamKeys{"max_depth"}));
    }
    // With inner destroyed, recording returns to outer, which keeps the "alpha" it already had and
    // appends "tol".
    ASSERT_TRUE(read_param(ParamMap{}, "tol", alpha));
    outer_keys = outer.keys();
  }
  EXPECT_EQ(outer_keys, (ParamKeys{"alpha", "tol"}));
  EXPECT_EQ(depth, 3);
}

TEST(ParamKindErrorTest, TellsAWrongKindFromABadValue) {
  double alpha = 1.0;
  std::optional<std::int64_t> depth;
  bool flag = false;
  // Calling error() straight away relies on every one of these reads being refused.
  const MlError refusals[] = {
      read_param(ParamMap{{"alpha", std::string("x")}}, "alpha", alpha).error(),
      read_param(ParamMap{{"max_depth", 2.5}}, "max_depth", depth).error(),
      read_param(ParamMap{{"flag", std::int64_t{1}}}, "flag", flag).error(),
  };
  for (const MlError& e : refusals) EXPECT_TRUE(is_param_kind_error(e)) << e.message();
  // Near misses: the first reason also starts with "expected" but names no kinds, and the last has
  // the exact wording of a kind refusal under a different error category, so neither the opening
  // word nor the reason text alone is enough.
  const MlError others[] = {
      MlError::invalid_parameter("method", "expected 'sigmoid' or 'isotonic', got 'x'"),
      MlError::invalid_parameter("alpha", "must be >= 0, got -1"),
      MlError::invalid_input("expected Float, got Str"),
  };
  for (const MlError& e : others) EXPECT_FALSE(is_param_kind_error(e)) << e.message();
}

}  // namespace
}  // namespace verided::ml::core

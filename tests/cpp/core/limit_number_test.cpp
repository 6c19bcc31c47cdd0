/*
 * Checks two separate judgements on numbers: measure_fault classifies a measured value, and
 * limit_refusal words the refusal of a configured limit. They differ on purpose-built edge values:
 * an infinity or -0.0 is a fault in a measurement, while a limit may be either unless a finite one
 * is asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/json/json.hpp"
#include "core/limit_number.hpp"
#include "support/float_specials.hpp"

namespace ln = verided::core::limit_number;
using verided::core::json::Json;
using verided::testing::kInf;
using verided::testing::kNaN;

namespace {

// An empty fault means that the number is acceptable.
struct Measured {
  double x;
  std::optional<ln::Fault> fault;
};

// Every hostile number a caller may send in place of a cost, an amount or a count.
TEST(LimitNumber, MeasuresOnlyFiniteNonNegativeNumbers) {
  // Infinity is judged before sign, so -inf is Infinite, not Negative. -0.0 is Negative although
  // it compares equal to 0.0. Values of 2^63 and 2^64 pass, as no integer range applies.
  const Measured table[] = {
      {kNaN, ln::Fault::NotANumber},  {-kNaN, ln::Fault::NotANumber}, {kInf, ln::Fault::Infinite},
      {-kInf, ln::Fault::Infinite},   {-0.0, ln::Fault::Negative},    {-1.0, ln::Fault::Negative},
      {-5e-324, ln::Fault::Negative}, {0.0, std::nullopt},            {50.0, std::nullopt},
      {1e308, std::nullopt},          {9223372036854775808.0, std::nullopt}, {18446744073709551616.0, std::nullopt},
  };
  for (const auto& [x, fault] : table) {
    EXPECT_EQ(ln::measure_fault(x), fault) << x;
    EXPECT_EQ(ln::measure_fault(Json(x)), fault) << x;
  }
}

TEST(LimitNumber, JsonValuesThatAreNoNumbersCannotBeMeasured) {
  // Nothing is converted: the string "50" and the booleans are not numbers here.
  for (const Json& value : {Json("50"), Json(true), Json(false), Json(nullptr), Json(Json::Array{Json(1)}),
                            Json(Json::Object{})}) {
    EXPECT_EQ(ln::measure_fault(value), ln::Fault::NotNumeric) << value.dump();
  }
  EXPECT_EQ(ln::measure_fault(Json(std::int64_t{-1})), ln::Fault::Negative);
  EXPECT_EQ(ln::measure_fault(Json(std::uint64_t{18446744073709551615u})), std::nullopt);
}

TEST(LimitNumber, RefusesNaNAndNegativeLimitsWithTheirValue) {
  EXPECT_EQ(ln::limit_refusal("max_cost", kNaN), "max_cost must be a non-negative number, got NaN");
  EXPECT_EQ(ln::limit_refusal("max_cost", -1.0), "max_cost must be a non-negative number, got -1");
  EXPECT_EQ(ln::limit_refusal("max_cost", -kInf), "max_cost must be a non-negative number, got -inf");
  EXPECT_EQ(ln::limit_refusal("max_cost", kInf), std::nullopt);
  // The third argument demands a finite limit; without it, positive infinity is accepted.
  EXPECT_EQ(ln::limit_refusal("max_cost", kInf, true), "max_cost must be a finite, non-negative number, got inf");
  EXPECT_EQ(ln::limit_refusal("max_cost", -0.0), std::nullopt);
  EXPECT_EQ(ln::limit_refusal("max_cost", 0.0), std::nullopt);
  EXPECT_EQ(ln::limit_refusal("max_cost", 100.0, true), std::nullopt);
  EXPECT_EQ(ln::fault_text(ln::Fault::NotNumeric), "is not a number");
}

}  // namespace

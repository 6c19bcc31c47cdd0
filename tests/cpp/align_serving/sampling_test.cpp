/*
 * Checks the limits that validate() puts on SamplingParams, and the helpers that turn floats and
 * durations into text or counts. The first test is table-driven: each case changes a fresh default
 * object, runs the check and compares the whole error text, so the cases do not affect each other.
 * The second compares single conversions with fixed results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "align_serving/inference_records.hpp"

namespace verided::align_serving {
namespace {

TEST(SamplingCheckTest, FirstFailingRuleDecides) {
  struct Case {
    void (*tweak)(SamplingParams&);
    const char* message;  // empty: accepted
  };
  const Case cases[]{
      {[](SamplingParams&) {}, ""},
      {[](SamplingParams& s) { s.temperature = 0.0f; }, "temperature must be > 0, got 0"},
      {[](SamplingParams& s) { s.temperature = std::nanf(""); }, "temperature must be finite, got NaN"},
      {[](SamplingParams& s) { s.temperature = std::numeric_limits<float>::infinity(); },
       "temperature must be finite, got inf"},
      {[](SamplingParams& s) { s.presence_penalty = -std::numeric_limits<float>::infinity(); },
       "presence_penalty must be finite, got -inf"},
      {[](SamplingParams& s) { s.top_p = 1.0f; }, ""},
      {[](SamplingParams& s) { s.top_p = std::nextafter(1.0f, 2.0f); }, "top_p must be in [0.0, 1.0], got 1.0000001"},
      {[](SamplingParams& s) { s.top_k = 0; }, ""},
      {[](SamplingParams& s) { s.top_k = 2147483648u; }, "top_k must be <= 2147483647, got 2147483648"},
      {[](SamplingParams& s) { s.max_tokens = 0; }, "max_tokens must be > 0"},
      {[](SamplingParams& s) { s.max_tokens = 1048576; }, ""},
      {[](SamplingParams& s) { s.max_tokens = 1048577; }, "max_tokens must be <= 1048576, got 1048577"},
      {[](SamplingParams& s) { s.repetition_penalty = 0.0f; }, ""},
      {[](SamplingParams& s) { s.repetition_penalty = -0.5f; }, "repetition_penalty must be >= 0.0, got -0.5"},
      {[](SamplingParams& s) {
         // Two rules are broken at once and the message names the temperature alone, which pins
         // the order: temperature is checked before top_p.
         s.temperature = -1.0f;
         s.top_p = 2.0f;
       },
       "temperature must be > 0, got -1"},
  };
  for (const auto& c : cases) {
    SamplingParams s;
    c.tweak(s);
    auto checked = s.validate();
    if (*c.message == '\0') {
      EXPECT_TRUE(checked) << checked.error().to_string();
    } else {
      // ASSERT ends the test here because the next line reads error(), which needs a failed
      // result.
      ASSERT_FALSE(checked) << c.message;
      EXPECT_EQ(checked.error().to_string(), std::string("invalid sampling params: ") + c.message);
    }
  }
}

TEST(RecordTextTest, NumbersAndDurations) {
  EXPECT_EQ(f32_text(0.7f), "0.7");
  EXPECT_EQ(f32_text(-2.0f), "-2");
  // Small values must come out in plain decimals, not as 1e-10.
  EXPECT_EQ(f32_text(1e-10f), "0.0000000001");
  // 1e-7 ms is 0.0001 ns, less than one tick, and gives zero, not an error.
  EXPECT_EQ(duration_from_ms(1e-7).value().count(), 0);
  EXPECT_EQ(duration_from_ms(250.0).value().count(), 250'000'000);
  EXPECT_FALSE(duration_from_ms(-5.0));
  EXPECT_FALSE(duration_from_ms(std::numeric_limits<double>::infinity()));
  EXPECT_DOUBLE_EQ(duration_ms(std::chrono::milliseconds(1500)), 1500.0);
}

}  // namespace
}  // namespace verided::align_serving

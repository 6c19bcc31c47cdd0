// The retry decision, the back-off arithmetic and the stored JSON form of RetryPolicy.
#include "infra/queue/retry_policy.hpp"

#include <gtest/gtest.h>

namespace verided::infra {
namespace {

// Builds a duration from whole seconds and a nanosecond part, the two fields that also appear in
// the JSON form.
ExactDuration secs(std::uint64_t s, std::uint32_t n = 0) { return {s, n}; }

RetryPolicy policy(std::uint32_t max, Backoff backoff, RetryFilter filter) { return {max, backoff, filter}; }

TEST(RetryPolicyTest, Decision) {
  const Backoff fixed{Backoff::Fixed{secs(1)}};
  EXPECT_FALSE(policy(0, fixed, {RetryFilter::Any{}}).should_retry(1, "x"));
  const auto three = policy(3, fixed, {RetryFilter::Any{}});
  // The argument is the attempt that has just failed and the limit is inclusive: with max_retries
  // 3, failures of attempts 1 to 3 are retried and the failure of attempt 4 is not, which gives
  // four runs.
  EXPECT_TRUE(three.should_retry(1, "x"));
  EXPECT_TRUE(three.should_retry(3, "x"));
  EXPECT_FALSE(three.should_retry(4, "x"));
  EXPECT_TRUE(policy(UINT32_MAX, fixed, {RetryFilter::Any{}}).should_retry(UINT32_MAX, "x"));
  // The attempt counter stays at its maximum instead of wrapping to 0, which would make an
  // exhausted task look new.
  EXPECT_EQ(next_attempt(UINT32_MAX), UINT32_MAX);
  // The filter can refuse while retries remain; both the count and the filter must agree.
  EXPECT_FALSE(policy(3, fixed, {RetryFilter::Never{}}).should_retry(1, "x"));
  EXPECT_TRUE(policy(3, fixed, {RetryFilter::OnSubstring{""}}).should_retry(1, "anything"));
  // The search is case-sensitive, so "Timeout" does not match "connection timeout" and the
  // lower-case needle below does.
  EXPECT_FALSE(policy(3, fixed, {RetryFilter::OnSubstring{"Timeout"}}).should_retry(1, "connection timeout"));
  EXPECT_TRUE(policy(3, fixed, {RetryFilter::OnSubstring{"timeout"}}).should_retry(1, "connection timeout"));
}

TEST(RetryPolicyTest, Backoff) {
  const Backoff exp{Backoff::Exponential{secs(1), secs(30)}};
  // From attempt 1 the delay is base * 2^(n-1), held at the cap: attempt 5 waits 16 s, and attempt
  // 6 would wait 32 s but gets 30. Attempt 0 has no delay.
  const std::uint64_t want[] = {0, 1, 2, 4, 8, 16, 30, 30};
  for (std::uint32_t n = 0; n < 8; ++n) EXPECT_EQ(exp.delay_for_attempt(n), secs(want[n])) << n;
  // The factor stops at 2^31: 1 ns * 2^31 at attempt 40, not 2^39.
  const Backoff tiny{Backoff::Exponential{secs(0, 1), secs(1000)}};
  // 2^31 ns is 2147483648 ns, or 2 s and 147483648 ns. The 1000 s cap is high enough not to hide a
  // wrong factor, as 2^39 ns would be about 550 s.
  EXPECT_EQ(tiny.delay_for_attempt(40), secs(2, 147483648));

  // Linear delay is the step times the attempt: 3 * 0.5 s gives 1.5 s. At UINT32_MAX the product
  // is over two thousand million seconds and the 2 s cap takes over.
  const Backoff lin{Backoff::Linear{secs(0, 500000000), secs(2)}};
  EXPECT_EQ(lin.delay_for_attempt(1), secs(0, 500000000));
  EXPECT_EQ(lin.delay_for_attempt(3), secs(1, 500000000));
  EXPECT_EQ(lin.delay_for_attempt(UINT32_MAX), secs(2));

  // A cap below the base already applies to the first attempt, so the delay is 3 s and not 10 s.
  const Backoff small_cap{Backoff::Exponential{secs(10), secs(3)}};
  EXPECT_EQ(small_cap.delay_for_attempt(1), secs(3));
  const Backoff huge{Backoff::Fixed{secs(UINT64_MAX, 999999999)}};
  EXPECT_EQ(huge.delay_for_attempt(7), secs(UINT64_MAX, 999999999));
  // Doubling this base cannot be represented, so the arithmetic must end at the cap and not wrap
  // to a short delay.
  const Backoff huge_exp{Backoff::Exponential{secs(UINT64_MAX, 999999999), secs(UINT64_MAX, 999999999)}};
  EXPECT_EQ(huge_exp.delay_for_attempt(UINT32_MAX), secs(UINT64_MAX, 999999999));
}

TEST(RetryPolicyTest, JsonRoundTrip) {
  const auto p = policy(3, {Backoff::Exponential{secs(1), secs(30)}}, {RetryFilter::OnSubstring{"timeout"}});
  const std::string text = p.to_json();
  // The text is compared byte for byte, so key order, spacing and the names of the kinds are all
  // part of the stored form. A change to any of them fails here even if the reader still accepts
  // it.
  EXPECT_EQ(text,
            R"({"max_retries":3,"backoff":{"kind":"exponential","base":{"secs":1,"nanos":0},"cap":{"secs":30,"nanos":0}},"retry_on":{"kind":"on_substring","needle":"timeout"}})");
  // Between them these cover the remaining back-off and filter kinds, the smallest and largest
  // retry counts, and a needle whose quote and backslash must be escaped in JSON.
  for (const auto& q : {p, policy(0, {Backoff::Fixed{secs(2, 5)}}, {RetryFilter::Any{}}),
                        policy(UINT32_MAX, {Backoff::Linear{secs(1), secs(9)}}, {RetryFilter::Never{}}),
                        policy(1, {Backoff::Fixed{secs(0)}}, {RetryFilter::OnSubstring{"q\"uote\\"}})}) {
    auto back = RetryPolicy::from_json(q.to_json());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, q);
  }
}

TEST(RetryPolicyTest, ReaderAcceptsTheDocumentedForms) {
  // The accepted forms are an object with keys in any order and unknown keys ignored, a plain
  // array in field order, and a tagged array whose first element is the kind. Durations may also
  // be arrays, so [1,0] is 1 s.
  const char* ok[] = {
      R"({"retry_on":{"kind":"any","extra":1},"backoff":{"delay":{"secs":1,"nanos":0},"kind":"fixed","note":"x"},"max_retries":2,"other":[1]})",
      R"([2, {"kind":"fixed","delay":[1,0]}, {"kind":"never"}])",
      R"({"max_retries":2,"backoff":["linear",{"secs":1,"nanos":0},{"secs":5,"nanos":0}],"retry_on":["on_substring","x"]})",
  };
  for (const char* text : ok) {
    auto p = RetryPolicy::from_json(text);
    // The streamed part is evaluated only when the check fails, so error() is not asked of a
    // policy that was read well.
    EXPECT_TRUE(p) << text << ": " << p.error().to_string();
  }
  auto carried = RetryPolicy::from_json(
      R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":1,"nanos":1500000000}},"retry_on":{"kind":"any"}})");
  ASSERT_TRUE(carried);
  // Nanoseconds past one second are carried over: 1 s plus 1500000000 ns becomes 2 s and 500000000
  // ns.
  EXPECT_EQ(std::get<Backoff::Fixed>(carried->backoff.kind).delay, secs(2, 500000000));
}

TEST(RetryPolicyTest, ReaderRefusals) {
  // Each entry pairs a text with a fragment its error must contain. Durations are stricter than
  // the objects around them: an extra "ms" is refused there, while unknown keys in the policy,
  // back-off and filter pass. The overflow case carries one second into a seconds field already at
  // its maximum, so the sum cannot be held.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"max_retries":1,"backoff":{"kind":"fixed"},"retry_on":{"kind":"any"}})", "missing field `delay`"},
      {R"({"max_retries":1,"backoff":{"delay":{"secs":1,"nanos":0}},"retry_on":{"kind":"any"}})",
       "missing field `kind`"},
      {R"({"max_retries":1,"backoff":{"kind":"sometimes"},"retry_on":{"kind":"any"}})",
       "unknown variant `sometimes`, expected one of `fixed`, `exponential`, `linear`"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":1,"nanos":0},"delay":{"secs":1,"nanos":0}},"retry_on":{"kind":"any"}})",
       "duplicate field `delay`"},
      {R"({"max_retries":1,"max_retries":1,"backoff":{"kind":"fixed","delay":[1,0]},"retry_on":{"kind":"any"}})",
       "duplicate field `max_retries`"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":1}},"retry_on":{"kind":"any"}})",
       "missing field `nanos`"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":1,"nanos":0,"ms":3}},"retry_on":{"kind":"any"}})",
       "unknown field `ms`"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":18446744073709551615,"nanos":1000000000}},"retry_on":{"kind":"any"}})",
       "overflow"},
      {R"([1, {"kind":"fixed","delay":[1,0]}])", "expected struct RetryPolicy with 3 elements"},
      {R"({"max_retries":1,"backoff":["exponential",[1,0]],"retry_on":{"kind":"any"}})",
       "expected struct variant Backoff::Exponential with 2 elements"},
      {R"({"max_retries":1,"backoff":"fixed","retry_on":{"kind":"any"}})", "internally tagged enum Backoff"},
      {R"({"max_retries":-1,"backoff":{"kind":"fixed","delay":[1,0]},"retry_on":{"kind":"any"}})", "u32"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":[1,0]},"retry_on":{"kind":"any"}} x)",
       "trailing characters"},
  };
  for (const auto& [text, want] : bad) {
    auto p = RetryPolicy::from_json(text);
    ASSERT_FALSE(p) << text;
    // Only the fragment is looked for, which leaves the reader free to add a position or other
    // context to the message.
    EXPECT_NE(p.error().message.find(want), std::string::npos) << text << " -> " << p.error().message;
  }
}

}  // namespace
}  // namespace verided::infra

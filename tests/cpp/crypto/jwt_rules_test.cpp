/*
 * Checks two sets of JWT rules: how long an HMAC key must be for its algorithm, and when the exp,
 * nbf and iat claims are acceptable. The time rules are entered at two levels, first with numbers
 * already extracted, then with a JSON payload whose claims must be found and read as numbers. Both
 * use a fixed current second passed in through TimeRules, so the results do not depend on the
 * clock.
 */
#include "crypto/jwt_rules.hpp"

#include <gtest/gtest.h>

namespace verided::crypto::jwt {
namespace {

using core::json::Json;
using core::json::JsonObject;
using jws::Alg;

TEST(HmacKeyRule, AtLeastTheHashOutput) {
  struct Case {
    Alg alg;
    std::size_t bytes;
    bool ok;
  };
  // The minimum is 32, 48 or 64 bytes for HS256, HS384 and HS512, so 32 bytes pass for the first
  // and fail for the second. RS256 and ES256 use no HMAC key, so even a length of 0 is accepted.
  const Case cases[] = {{Alg::HS256, 32, true},  {Alg::HS256, 31, false}, {Alg::HS384, 32, false},
                        {Alg::HS384, 47, false}, {Alg::HS384, 48, true},  {Alg::HS512, 48, false},
                        {Alg::HS512, 63, false}, {Alg::HS512, 64, true},  {Alg::RS256, 0, true},
                        {Alg::ES256, 0, true}};
  for (const Case& c : cases)
    EXPECT_EQ(check_hmac_key(c.alg, c.bytes).has_value(), c.ok) << jws::alg_name(c.alg) << " " << c.bytes;
  EXPECT_EQ(min_hmac_key_bytes(Alg::HS384), 48u);
  EXPECT_EQ(min_hmac_key_bytes(Alg::PS256), 0u);
  EXPECT_EQ(check_hmac_key(Alg::HS384, 32).error(),
            "an HS384 key must be at least 48 bytes (the size of its hash output), got 32");
}

constexpr std::int64_t kNow = 1'800'000'000;

struct TimeCase {
  const char* name;
  TimeClaims claims;
  std::optional<TimeFault> fault;  // none: accepted
};

TEST(TimeClaimRule, OneLeewayOnAllThree) {
  const double now = kNow;
  // Both edges of the 60-second leeway are inclusive: exp at now - 60 still passes and now - 61
  // has expired, while nbf or iat at now + 60 passes and now + 61 does not. The 60.5 case shows
  // that fractions are not rounded away.
  const TimeCase cases[] = {
      {"well formed", {now + 600, std::nullopt, now}, std::nullopt},
      {"exp past beyond the leeway", {now - 61, std::nullopt, now - 900}, TimeFault::Expired},
      {"exp past within the leeway", {now - 60, std::nullopt, now - 900}, std::nullopt},
      {"exp a fraction past the leeway", {now - 60.5, std::nullopt, now - 900}, TimeFault::Expired},
      {"no exp", {std::nullopt, std::nullopt, now}, TimeFault::MissingExp},
      {"nbf a day ahead", {now + 90000, now + 86400, now}, TimeFault::NotYetValid},
      {"nbf ahead beyond the leeway", {now + 600, now + 61, now}, TimeFault::NotYetValid},
      {"nbf ahead within the leeway", {now + 600, now + 60, now}, std::nullopt},
      {"iat in the future beyond the leeway", {now + 600, std::nullopt, now + 61}, TimeFault::IssuedInFuture},
      {"iat in the future within the leeway", {now + 600, std::nullopt, now + 60}, std::nullopt},
  };
  for (const TimeCase& c : cases) {
    auto r = check_time_claims(c.claims, TimeRules{kNow, 60});
    EXPECT_EQ(r.has_value(), !c.fault) << c.name;
    // The fault can be compared only when there is both an error and an expected fault; a mismatch
    // between the two was reported just above.
    if (!r && c.fault) {
      EXPECT_EQ(r.error().fault, *c.fault) << c.name;
    }
  }
  // Without leeway the bounds are the current second itself.
  EXPECT_TRUE(check_time_claims({now, now, now}, TimeRules{kNow, 0}));
  EXPECT_FALSE(check_time_claims({now - 1, std::nullopt, now}, TimeRules{kNow, 0}));
  // With "exp" switched off it is neither required nor judged; nbf and iat still are.
  const TimeRules no_exp{kNow, 60, false};
  EXPECT_TRUE(check_time_claims({now - 9999, std::nullopt, now}, no_exp));
  EXPECT_TRUE(check_time_claims({std::nullopt, std::nullopt, std::nullopt}, no_exp));
  EXPECT_EQ(check_time_claims({std::nullopt, now + 61, std::nullopt}, no_exp).error().fault, TimeFault::NotYetValid);
}

TEST(TimeClaimRule, ReadsNumericDatesFromAPayload) {
  const TimeRules rules{kNow, 60};
  auto payload = [](JsonObject o) { return Json(std::move(o)); };
  EXPECT_TRUE(check_time_claims(payload({{"exp", Json(kNow + 60)}, {"iat", Json(kNow)}}), rules));
  EXPECT_TRUE(check_time_claims(payload({{"exp", Json(double(kNow) + 0.5)}}), rules));
  // This value does not fit a signed 64-bit integer. Wrapped to -1 it would look long expired, but
  // it has to count as far in the future.
  EXPECT_TRUE(check_time_claims(payload({{"exp", Json(std::uint64_t(UINT64_MAX))}}), rules));
  // Takes the error without checking for one, so it may be used only with payloads that are
  // refused.
  const auto text = [&](JsonObject o) { return check_time_claims(payload(std::move(o)), rules).error().text; };
  EXPECT_EQ(text({{"sub", Json("a")}}), "the exp claim is missing");
  EXPECT_EQ(text({{"exp", Json("soon")}}), "the exp claim is not a number");
  // A claim that is present but null is refused as a non-number; it is not treated like an absent
  // nbf, which is allowed.
  EXPECT_EQ(text({{"exp", Json(kNow + 60)}, {"nbf", Json()}}), "the nbf claim is not a number");
  EXPECT_EQ(text({{"exp", Json(kNow + 60)}, {"iat", Json(true)}}), "the iat claim is not a number");
  EXPECT_EQ(text({{"exp", Json(kNow - 61)}}), "the token has expired");
  EXPECT_EQ(text({{"exp", Json(kNow + 600)}, {"nbf", Json(kNow + 86400)}}), "the token is not yet valid");
  EXPECT_EQ(text({{"exp", Json(kNow + 600)}, {"iat", Json(kNow + 86400)}}), "the token was issued in the future");
  // A switched-off "exp" is not read either, so its kind does not matter.
  EXPECT_TRUE(check_time_claims(payload({{"exp", Json("never")}}), TimeRules{kNow, 60, false}));
}

}  // namespace
}  // namespace verided::crypto::jwt

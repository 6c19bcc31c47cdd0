// Signed artifacts: their signed bytes and the order in which verification refuses them.
#include <gtest/gtest.h>

#include "vrix/signed_artifact.hpp"

namespace v = verided::vrix;
namespace core = verided::core;

namespace {

v::KeyPair test_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return v::KeyPair::from_seed(seed);
}

core::UtcNanos at(std::string_view text) { return *core::parse_rfc3339(text); }

v::SignedArtifact signed_artifact() {
  return v::SignedArtifact::sign("hello", test_key(7), v::AlgorithmId::default_id(), "k1",
                                 at("2026-03-04T05:06:07.5Z"));
}

std::string refusal(const v::SignedArtifact& a, const v::PublicKey& key) {
  auto r = a.verify(key);
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(SignedArtifact, SignsTheCanonicalPayload) {
  const auto a = signed_artifact();
  EXPECT_EQ(a.payload, "68656c6c6f");
  EXPECT_EQ(*a.canonical_payload(),
            R"({"alg_id":"vrix-v1","key_id":"k1","payload":"68656c6c6f","timestamp":"2026-03-04T05:06:07.500000000Z","version":1})");
  EXPECT_EQ(a.signature.size(), 128u);
  auto whole_second = a;
  whole_second.timestamp = at("2026-01-01T00:00:00Z");
  whole_second.signature.clear();
  EXPECT_NE(whole_second.canonical_payload()->find(R"("timestamp":"2026-01-01T00:00:00.000000000Z")"),
            std::string::npos);
  EXPECT_TRUE(a.verify(test_key(7).public_key()).has_value());
  EXPECT_TRUE(a.verify(test_key(7).public_key(), v::AlgorithmId::default_id()).has_value());
}

TEST(SignedArtifact, RefusesInTheFixedOrder) {
  const auto key = test_key(7).public_key();
  const std::string unsupported_tail = "; active tokens are [\"vrix-v1\"] (VRIX-08 v1.1 \u00a7" "3.3)";
  auto with = [](auto change) {
    auto a = signed_artifact();
    change(a);
    return a;
  };
  std::string high_bit = signed_artifact().signature;
  high_bit[126] = 'f';  // the scalar's last byte gets its top bits set
  const struct {
    v::SignedArtifact artifact;
    std::string error;
  } cases[] = {
      {with([](auto& a) { a.version = 2, a.alg_id = "nope"; }),
       "signed artifact version 2 is not supported (expected 1)"},
      {with([](auto& a) { a.alg_id = "vrix-v1.1", a.signature = "zz"; }),
       "unsupported-algorithm: \"vrix-v1.1\" is reserved" + unsupported_tail},
      {with([](auto& a) { a.alg_id = ""; }), "unsupported-algorithm: \"\" is unregistered" + unsupported_tail},
      // Keys (44 bytes), then values from the last member back: timestamp 30, signature 2.
      {with([](auto& a) { a.payload = std::string(10'000'001, 'a'), a.signature = "zz"; }),
       "resource-limit-exceeded: digest_string_bytes (limit: 10000000, used: 10000077)"},
      {with([](auto& a) { a.signature.resize(126); }), "signature has invalid shape: expected 128 hex chars, got 126"},
      {with([](auto& a) { a.payload = "68656c6c6e"; }),
       "signature verification failed: signature error: Verification equation was not satisfied"},
      {with([&](auto& a) { a.signature = high_bit; }),
       "signature verification failed: signature error: Cannot use scalar with high-bit set"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.artifact, key), c.error);
  EXPECT_EQ(refusal(signed_artifact(), test_key(8).public_key()),
            "signature verification failed: signature error: Verification equation was not satisfied");
}

TEST(SignedArtifact, StrictVerificationRefusesSmallOrderKeys) {
  // The identity point: every signature with R = identity and S = 0 satisfies the plain equation.
  v::PublicKey identity{};
  identity[0] = 1;
  auto a = signed_artifact();
  std::string sig(128, '0');
  sig[0] = '0', sig[1] = '1';
  a.signature = sig;
  EXPECT_EQ(refusal(a, identity), "signature verification failed: signature error: Verification equation was not satisfied");
}

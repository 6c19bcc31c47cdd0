// Attested clock tokens: minting, the signature, age and nonce checks in their order.
#include <gtest/gtest.h>

#include <atomic>

#include "vrix/trust_clock.hpp"

namespace v = verided::vrix;
using namespace std::chrono_literals;

namespace {

struct ClockHand {
  std::shared_ptr<std::atomic<std::int64_t>> nanos = std::make_shared<std::atomic<std::int64_t>>(1'750'000'000'123'456'789);
  verided::core::WallClock clock() const {
    auto n = nanos;
    return [n] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(n->load())); };
  }
  void move(std::chrono::nanoseconds d) const { nanos->fetch_add(d.count()); }
};

v::KeyPair clock_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return v::KeyPair::from_seed(seed);
}

template <class T>
std::string clock_outcome(const verided::Result<T, v::VrixError>& r) {
  return r ? "ok" : r.error().message();
}

constexpr std::string_view kPrefix = "trust-clock token unverifiable: ";

}  // namespace

TEST(TrustClock, MintedTokenVerifiesOncePerClock) {
  ClockHand hand;
  auto signer = v::TrustClock::signing(clock_key(1), 300s, hand.clock());
  auto other = v::TrustClock::verifier(clock_key(1).public_key(), 300s, hand.clock());
  auto token = signer.mint();
  ASSERT_TRUE(token.has_value());
  auto instant = signer.verify(*token);
  ASSERT_TRUE(instant.has_value());
  EXPECT_EQ(*instant, token->instant);
  EXPECT_EQ(clock_outcome(signer.verify(*token)),
            std::string(kPrefix) + "nonce freshness check failed: nonce replay detected");
  EXPECT_EQ(clock_outcome(other.verify(*token)), "ok");
  EXPECT_EQ(clock_outcome(other.mint()), std::string(kPrefix) + "verifier-only clock cannot mint a token");

  auto message = token->signing_message();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->substr(0, 43), R"({"instant":"2025-06-15T15:06:40.123456789Z")");
}

TEST(TrustClock, ChecksRunInOrder) {
  ClockHand hand;
  auto clock = v::TrustClock::signing(clock_key(2), 300s, hand.clock());
  const std::string bad_sig = std::string(kPrefix) +
                              "signature check failed: signature verification failed: signature error: "
                              "Verification equation was not satisfied";

  auto flipped = *clock.mint();
  flipped.nonce[0] ^= 1;
  EXPECT_EQ(clock_outcome(clock.verify(flipped)), bad_sig);

  auto wrong_key = v::TrustClock::verifier(clock_key(3).public_key(), 300s, hand.clock());
  EXPECT_EQ(clock_outcome(wrong_key.verify(*clock.mint())), bad_sig);

  auto at_limit = *clock.mint();
  auto stale = *clock.mint();
  auto tampered_stale = *clock.mint();
  tampered_stale.nonce[5] ^= 0x80;
  hand.move(300s);
  EXPECT_EQ(clock_outcome(clock.verify(at_limit)), "ok");
  hand.move(500ms);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(clock_outcome(clock.verify(stale)), std::string(kPrefix) + "token instant is stale: age 300s exceeds max 300s");
  }
  EXPECT_EQ(clock_outcome(clock.verify(tampered_stale)), bad_sig);

  auto future_ok = *clock.mint();
  auto future_far = *clock.mint();
  hand.move(-299s);
  EXPECT_EQ(clock_outcome(clock.verify(future_ok)), "ok");
  hand.move(-101s);
  EXPECT_EQ(clock_outcome(clock.verify(future_far)), std::string(kPrefix) + "token instant is in the future: 400s ahead of now");
}

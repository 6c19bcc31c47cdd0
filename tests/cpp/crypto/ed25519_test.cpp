// Ed25519: the RFC 8032 vectors through both verifications, the strict one refusing what
// the cofactorless equation lets through (a small-order key with a forged signature, S + L),
// the public-key check, and key pairs that sign what the strict check accepts.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypto/ed25519.hpp"

namespace verided::crypto {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> bytes(std::string_view hex) {
  const std::string raw = unhex(hex);
  std::array<std::uint8_t, N> out{};
  std::copy(raw.begin(), raw.end(), out.begin());
  return out;
}

// RFC 8032 section 7.1, TEST 2.
constexpr std::string_view kSecret =
    "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
constexpr std::string_view kPublic =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view kSignature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
    "8c387b2eaeb4302aee"
    "b00d291612bb0c00";

TEST(Ed25519, Rfc8032VectorSignsAndVerifiesBothWays) {
  const auto seed = bytes<32>(kSecret);
  const auto pk = bytes<32>(kPublic);
  const std::string message = unhex("72");
  const auto signature = ed25519_sign(seed, message);
  EXPECT_EQ(signature, bytes<64>(kSignature));
  EXPECT_EQ(ed25519_verify(pk, signature, message), Ed25519Check::Valid);
  EXPECT_TRUE(ed25519_verify_strict(pk, signature, message));
  EXPECT_FALSE(ed25519_verify_strict(pk, signature, "other"));
  EXPECT_TRUE(is_valid_ed25519_public_key(pk));
}

TEST(Ed25519, StrictVerificationRefusesWhatTheEquationAccepts) {
  // The identity as key and as R with S = 0 satisfies the cofactorless equation for any
  // message; a signed record must never verify that way.
  const auto identity =
      bytes<32>("0100000000000000000000000000000000000000000000000000000000000000");
  std::array<std::uint8_t, 64> forged{};
  std::copy(identity.begin(), identity.end(), forged.begin());
  EXPECT_EQ(ed25519_verify(identity, forged, "any"), Ed25519Check::Valid);
  EXPECT_FALSE(ed25519_verify_strict(identity, forged, "any"));
  EXPECT_FALSE(is_valid_ed25519_public_key(identity));

  // S + L: the same signature with a non-canonical scalar.
  const auto pk = bytes<32>(kPublic);
  auto s_plus_l = bytes<64>(kSignature);
  const auto order = bytes<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = s_plus_l[32 + i] + order[i] + carry;
    s_plus_l[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(ed25519_verify_strict(pk, s_plus_l, unhex("72")));
  EXPECT_EQ(ed25519_verify(pk, s_plus_l, unhex("72")), Ed25519Check::Invalid);
}

TEST(Ed25519, KeyPairsSignWhatTheirPublicKeyVerifies) {
  const auto pair = Ed25519KeyPair::from_seed(bytes<32>(kSecret));
  EXPECT_EQ(pair.public_key(), bytes<32>(kPublic));
  EXPECT_EQ(pair.sign(unhex("72")), bytes<64>(kSignature));
  const auto fresh = Ed25519KeyPair::generate();
  const auto other = Ed25519KeyPair::generate();
  EXPECT_NE(fresh.public_key(), other.public_key());
  EXPECT_TRUE(ed25519_verify_strict(fresh.public_key(), fresh.sign("record"), "record"));
  EXPECT_FALSE(ed25519_verify_strict(other.public_key(), fresh.sign("record"), "record"));
}

TEST(Ed25519, KeyShapeTellsNoPointFromSmallOrderFromUsable) {
  // y = 2 has no x on the curve; the identity and a point of order 8 are small-order.
  EXPECT_EQ(ed25519_key_shape(bytes<32>("0200000000000000000000000000000000000000000000000000000000000000")),
            Ed25519KeyShape::NotAPoint);
  EXPECT_EQ(ed25519_key_shape(bytes<32>("0100000000000000000000000000000000000000000000000000000000000000")),
            Ed25519KeyShape::SmallOrder);
  EXPECT_EQ(ed25519_key_shape(bytes<32>("0000000000000000000000000000000000000000000000000000000000000000")),
            Ed25519KeyShape::SmallOrder);
  EXPECT_EQ(ed25519_key_shape(bytes<32>("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")),
            Ed25519KeyShape::SmallOrder);
  EXPECT_EQ(ed25519_key_shape(bytes<32>(kPublic)), Ed25519KeyShape::Usable);
  EXPECT_EQ(ed25519_key_shape(Ed25519KeyPair::generate().public_key()), Ed25519KeyShape::Usable);
}

}  // namespace
}  // namespace verided::crypto

// Ed25519 (RFC 8032): signing and key pairs through libsodium, the strict verification that
// signed records need (canonical encodings, keys and R values of small order refused), the
// plain cofactorless verification equation for callers whose contract accepts small-order
// keys, and the public-key check. Pure functions apart from key generation; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace verided::crypto {

using Ed25519Seed = std::span<const std::uint8_t, 32>;
using Ed25519PublicKey = std::span<const std::uint8_t, 32>;
using Ed25519Signature = std::span<const std::uint8_t, 64>;

// The deterministic RFC 8032 signature of `message` under the 32-byte secret seed.
std::array<std::uint8_t, 64> ed25519_sign(Ed25519Seed seed, std::string_view message);

enum class Ed25519Check { Valid, Invalid, KeyNotAPoint };

// RFC 8032 verification without the cofactor: S must lie below the group order, and the
// encoding of [S]B - [k]A, k = SHA-512(R || A || message) mod L, must equal R byte for
// byte. Keys and R values of small order are not refused beyond that equation. A key
// whose 32 bytes decode to no curve point gives KeyNotAPoint.
Ed25519Check ed25519_verify(Ed25519PublicKey public_key, Ed25519Signature signature,
                            std::string_view message);

// Strict verification: canonical S and R, the key a canonical point of large order, and
// the equation. What signed records of the system are checked with.
bool ed25519_verify_strict(Ed25519PublicKey public_key, Ed25519Signature signature,
                           std::string_view message);

enum class Ed25519KeyShape { Usable, NotAPoint, SmallOrder };

// What 32 bytes are as a public key: no point of the curve, a point of small order (eight
// times it is the identity), or a point a signature can be checked against. Points outside
// the main subgroup but of large order count as usable: strict verification decides.
Ed25519KeyShape ed25519_key_shape(Ed25519PublicKey public_key);

// Whether 32 bytes form a usable public key: a point on the curve, in the main subgroup
// and not of small order.
bool is_valid_ed25519_public_key(Ed25519PublicKey public_key);

// A signing key with its public half. The secret stays inside and is wiped with it.
class Ed25519KeyPair {
 public:
  // A new random key pair.
  static Ed25519KeyPair generate();
  // The key pair of a 32-byte seed.
  static Ed25519KeyPair from_seed(const std::array<std::uint8_t, 32>& seed);

  Ed25519KeyPair(const Ed25519KeyPair&) = default;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = default;
  ~Ed25519KeyPair();

  const std::array<std::uint8_t, 32>& public_key() const { return public_; }
  std::array<std::uint8_t, 64> sign(std::string_view message) const;

 private:
  Ed25519KeyPair() = default;

  std::array<std::uint8_t, 64> secret_{};
  std::array<std::uint8_t, 32> public_{};
};

}  // namespace verided::crypto

// Keys and signatures of the trust protocol: Ed25519 key pairs, the 64-byte signature with
// its hexadecimal text, the strict verification every trust record is checked with, and the
// hexadecimal text of digests and keys. Pure apart from key generation; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "crypto/ed25519.hpp"
#include "vrix/error.hpp"

namespace verided::vrix {

using KeyPair = crypto::Ed25519KeyPair;
using PublicKey = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

// A 64-byte Ed25519 signature.
class Signature {
 public:
  Signature() = default;
  explicit Signature(const std::array<std::uint8_t, 64>& bytes) : bytes_(bytes) {}

  // Exactly 128 hex digits, either case. Refusals: "expected 128 hex chars, got N" and
  // "invalid hex at position I: invalid digit found in string" for the first bad pair.
  static Result<Signature, std::string> from_hex(std::string_view text);

  const std::array<std::uint8_t, 64>& bytes() const { return bytes_; }
  // 128 lower-case hex digits.
  std::string to_hex() const;
  // TrustSignature { hex: "..." }, or over several lines when `alternate`.
  std::string debug(bool alternate = false) const;

  friend bool operator==(const Signature&, const Signature&) = default;

 private:
  std::array<std::uint8_t, 64> bytes_{};
};

namespace keys {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);
std::string hash_to_hex(const Digest& digest);

// Strict Ed25519 over `message` exactly as given. SignatureVerification "signature error:
// <reason>" on failure; the reason tells a non-canonical scalar from a failed equation.
Result<void, VrixError> verify_signature(const Signature& signature, const PublicKey& public_key,
                                         std::string_view message);

// The Ed25519 signature over `message` exactly as given, with no prefix.
Signature sign_message(const KeyPair& key, std::string_view message);

// 64 hex digits into a key; SignatureVerification "invalid public key hex: <reason>" or
// "public key must be 32 bytes".
Result<PublicKey, VrixError> public_key_from_hex(std::string_view text);

}  // namespace keys

inline constexpr std::string_view kEquationNotSatisfied = "Verification equation was not satisfied";
inline constexpr std::string_view kScalarHighBit = "Cannot use scalar with high-bit set";

}  // namespace verided::vrix

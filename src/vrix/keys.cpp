/*
 * Converts Ed25519 signatures and public keys to and from hexadecimal text, and signs and checks
 * messages through the crypto library. Text is checked before a value is built from it, so a
 * refused text yields an error and no partial key or signature. The signature parser reports plain
 * strings, while the functions in keys report SignatureVerification errors.
 */
#include "vrix/keys.hpp"

#include <cstring>

#include "core/digest.hpp"

namespace verided::vrix {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a character that is_hex_digit accepted. The tests rely on the ASCII order of digits,
// capitals and small letters: 'b' fails both and gives 11.
int nibble(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

}  // namespace

Result<Signature, std::string> Signature::from_hex(std::string_view text) {
  if (text.size() != 128) return unexpected("expected 128 hex chars, got " + std::to_string(text.size()));
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t i = 0; i < 128; i += 2) {
    // A pair holding any byte of a multi-byte character is refused whole, never split.
    if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1])) {
      return unexpected("invalid hex at position " + std::to_string(i) + ": invalid digit found in string");
    }
    // The pair "a3" gives 10 << 4 | 3 = 163, and characters i and i + 1 fill byte i / 2.
    bytes[i / 2] = static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1]));
  }
  return Signature(bytes);
}

std::string Signature::to_hex() const { return core::hex_lower(bytes_); }

std::string Signature::debug(bool alternate) const {
  if (alternate) return "TrustSignature {\n    hex: \"" + to_hex() + "\",\n}";
  return "TrustSignature { hex: \"" + to_hex() + "\" }";
}

namespace keys {

std::string to_hex(std::span<const std::uint8_t> bytes) { return core::hex_lower(bytes); }
std::string to_hex(std::string_view bytes) { return core::hex_lower(bytes); }
std::string hash_to_hex(const Digest& digest) { return core::hex_lower(digest); }

Result<void, VrixError> verify_signature(const Signature& signature, const PublicKey& public_key,
                                         std::string_view message) {
  if (crypto::ed25519_verify_strict(public_key, signature.bytes(), message)) return {};
  // A scalar with any of its top three bits set can never be below the group order.
  const bool high_bits = (signature.bytes()[63] & 0xE0) != 0;
  // Verification has already failed here; the bits only pick the wording. The last byte is the
  // scalar's most significant: 0x20 gives the high-bit reason, 0x1F the equation reason.
  return unexpected(errors::SignatureVerification{std::string("signature error: ") +
                                                  std::string(high_bits ? kScalarHighBit : kEquationNotSatisfied)});
}

Signature sign_message(const KeyPair& key, std::string_view message) { return Signature(key.sign(message)); }

Result<PublicKey, VrixError> public_key_from_hex(std::string_view text) {
  auto bytes = core::hex_decode(text);
  if (!bytes) return unexpected(errors::SignatureVerification{"invalid public key hex: " + bytes.error()});
  // The copy below reads exactly 32 bytes, so other lengths must be refused first.
  if (bytes->size() != 32) return unexpected(errors::SignatureVerification{"public key must be 32 bytes"});
  PublicKey key{};
  std::memcpy(key.data(), bytes->data(), 32);
  return key;
}

}  // namespace keys

}  // namespace verided::vrix

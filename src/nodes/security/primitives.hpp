// The cryptographic primitives the security nodes run, apart from their input handling:
// AES-256-GCM (OpenSSL), Ed25519 signing (libsodium) and our own Ed25519 verification,
// SHA-256 and SHA-512. Exposed so that benchmarks measure exactly what the nodes call.
// Pure functions of their arguments; safe from any number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::nodes::security::primitives {

// Ciphertext followed by the 16-byte tag. The key is 32 bytes and the nonce 12 (the
// caller checks); the error is a fixed text of the cipher layer that names no detail.
Result<std::string, std::string> aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view aad,
                                                std::string_view plaintext);
// The plaintext, or the same kind of fixed text when the tag does not verify.
Result<std::string, std::string> aes256gcm_open(std::string_view key, std::string_view nonce, std::string_view aad,
                                                std::string_view sealed);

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
Ed25519Check ed25519_verify(Ed25519PublicKey public_key, Ed25519Signature signature, std::string_view message);


}  // namespace verided::nodes::security::primitives

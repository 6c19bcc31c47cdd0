/*
 * Signs, verifies and makes key pairs with libsodium. The free functions and both key pair
 * factories first pass through ensure_sodium, because the library must be initialised before use.
 * Expanded secret keys live either in a local buffer or in the key pair, and are wiped when done
 * with.
 */
#include "crypto/ed25519.hpp"

#include <cstdlib>
#include <mutex>

#include <sodium.h>

#include "crypto/internal/sodium_ready.hpp"

namespace verided::crypto {

namespace internal {

// Runs once however many threads arrive together. Only a negative result is a failure; sodium_init
// returns 1 when it was already initialised. Without the library nothing here can work, so the
// process ends.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace internal

namespace {

const unsigned char* signed_bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::array<std::uint8_t, 64> ed25519_sign(Ed25519Seed seed, std::string_view message) {
  internal::ensure_sodium();
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  // libsodium's secret key is 64 bytes, the seed followed by the public key, so it exposes the
  // seed and is wiped below.
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(public_key, secret_key, seed.data());
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, signed_bytes(message), message.size(),
                       secret_key);
  sodium_memzero(secret_key, sizeof secret_key);
  return signature;
}

bool ed25519_verify_strict(Ed25519PublicKey public_key, Ed25519Signature signature,
                           std::string_view message) {
  internal::ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), signed_bytes(message), message.size(),
                                     public_key.data()) == 0;
}

bool is_valid_ed25519_public_key(Ed25519PublicKey public_key) {
  internal::ensure_sodium();
  return crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

Ed25519KeyPair Ed25519KeyPair::generate() {
  internal::ensure_sodium();
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  Ed25519KeyPair pair = from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return pair;
}

Ed25519KeyPair Ed25519KeyPair::from_seed(const std::array<std::uint8_t, 32>& seed) {
  internal::ensure_sodium();
  Ed25519KeyPair pair;
  crypto_sign_seed_keypair(pair.public_.data(), pair.secret_.data(), seed.data());
  return pair;
}

// Copies are allowed, and each wipes its own secret.
Ed25519KeyPair::~Ed25519KeyPair() { sodium_memzero(secret_.data(), secret_.size()); }

// Needs no ensure_sodium: the default constructor is private, so each pair comes from a factory
// that already called it, or is a copy of such a pair.
std::array<std::uint8_t, 64> Ed25519KeyPair::sign(std::string_view message) const {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, signed_bytes(message), message.size(),
                       secret_.data());
  return signature;
}

}  // namespace verided::crypto

#include "core/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace verided::core {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * bytes.size(), '\0');
  char* p = out.data();
  for (const std::uint8_t b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0xF];
  }
  return out;
}

namespace {

// OpenSSL's one-time set-up leaves per-thread state on the thread that runs it. Run it when
// the library is loaded, on the loading thread, not on a runtime worker that exits later and
// takes that state with it unreleased.
[[maybe_unused]] const bool g_digest_openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;


}  // namespace

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return hex_lower(digest);
}


// The low-level functions hash in place. A digest context allocates and frees its
// provider state on every initialisation, and the one-shot SHA256() fetches the algorithm on
// every call; either costs several times the hashing of a short text. OpenSSL 3 deprecates
// the low-level functions but keeps them, and the digest is the same.
std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, bytes.data(), bytes.size()) != 1 ||
      SHA256_Final(digest.data(), &ctx) != 1)
    std::abort();
#pragma GCC diagnostic pop
  return digest;
}

std::array<std::uint8_t, 64> sha512(std::string_view bytes) {
  std::array<std::uint8_t, 64> digest{};
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}


}  // namespace verided::core

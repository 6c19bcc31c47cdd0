#include "core/digest.hpp"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <climits>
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

const EVP_MD* hmac_digest(HmacHash hash) {
  switch (hash) {
    case HmacHash::Sha1: return EVP_sha1();
    case HmacHash::Sha256: return EVP_sha256();
    case HmacHash::Sha384: return EVP_sha384();
    case HmacHash::Sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return hex_lower(digest);
}

// A tag that could not be computed would let an unsigned record pass as signed, so a
// failure (only ever memory exhaustion) ends the process like the digest's.
std::string hmac(HmacHash hash, std::string_view key, std::string_view message) {
  const EVP_MD* md = hmac_digest(hash);
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC() takes the key length as an int; a longer key is replaced by its digest first,
  // which is what HMAC does with any key beyond the block size, so the tag is the same.
  unsigned char key_digest[EVP_MAX_MD_SIZE];
  if (key.size() > static_cast<std::size_t>(INT_MAX)) {
    unsigned int key_len = 0;
    if (EVP_Digest(key.data(), key.size(), key_digest, &key_len, md, nullptr) != 1) std::abort();
    key = std::string_view(reinterpret_cast<const char*>(key_digest), key_len);
  }
  // HMAC() takes a non-null key pointer even for an empty key.
  static constexpr unsigned char kEmpty = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(md, key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), tag, &len) == nullptr) {
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(tag), len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  const std::string tag = hmac(HmacHash::Sha256, key, message);
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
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

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace verided::core

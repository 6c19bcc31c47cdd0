#include "crypto/hmac.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <span>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "core/digest.hpp"
#include "crypto/constant_time.hpp"

namespace verided::crypto {

namespace {

const EVP_MD* hmac_digest(HmacHash hash) {
  switch (hash) {
    case HmacHash::Sha1: return EVP_sha1();
    case HmacHash::Sha256: return EVP_sha256();
    case HmacHash::Sha384: return EVP_sha384();
    case HmacHash::Sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

// HMAC-SHA256 over the low-level SHA-256 functions. The one-shot HMAC() fetches the digest
// from the provider and allocates its contexts on every call, which costs several times the
// hashing of a short message; signers that chain several tags per request (key derivation)
// pay that on each. The tag is the one RFC 2104 defines.
std::string hmac_sha256(std::string_view key, std::string_view message) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  constexpr std::size_t kBlock = 64;
  unsigned char block[kBlock] = {};
  if (key.size() > kBlock) {
    const auto digest = core::sha256(key);
    std::copy(digest.begin(), digest.end(), block);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  unsigned char pad[kBlock];
  unsigned char inner[SHA256_DIGEST_LENGTH];
  unsigned char tag[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, pad, kBlock) != 1 ||
      SHA256_Update(&ctx, message.data(), message.size()) != 1 || SHA256_Final(inner, &ctx) != 1) {
    std::abort();
  }
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, pad, kBlock) != 1 ||
      SHA256_Update(&ctx, inner, sizeof inner) != 1 || SHA256_Final(tag, &ctx) != 1) {
    std::abort();
  }
#pragma GCC diagnostic pop
  // The key and everything derived from it.
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return std::string(reinterpret_cast<const char*>(tag), sizeof tag);
}

}  // namespace

// A tag that could not be computed would let an unsigned record pass as signed, so a
// failure (only ever memory exhaustion) ends the process like the digest's.
std::string hmac(HmacHash hash, std::string_view key, std::string_view message) {
  if (hash == HmacHash::Sha256) return hmac_sha256(key, message);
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
  if (HMAC(md, key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), tag,
           &len) == nullptr) {
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(tag), len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  const std::string tag = hmac(HmacHash::Sha256, key, message);
  return core::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace verided::crypto

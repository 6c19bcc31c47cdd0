/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL's EVP interface. Sealing and
 * opening take the steps in the order GCM needs: bound the lengths, build a keyed context, feed
 * the associated data, then the text, then finish with the tag. The functions share no state, and
 * each failing step returns the one error built by refused().
 */
#include "crypto/aead.hpp"

#include <limits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace verided::crypto {

namespace {

// A detail-free text: a caller learns that the cipher refused, never why.
constexpr std::string_view kRefused = "AEAD operation failed";

std::unexpected<CryptoError> refused() {
  return std::unexpected(CryptoError{CryptoError::Kind::Aead, std::string(kRefused)});
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::size_t kTagSize = 16;
// OpenSSL counts lengths in int; longer inputs are refused, which GCM's own limit (about
// 64 GiB of plaintext) would do a little later anyway.
constexpr std::size_t kMaxChunk = static_cast<std::size_t>(std::numeric_limits<int>::max()) - 64;

// Gives a null context on failure. OpenSSL reads 32 key bytes and, by its GCM default, 12 nonce
// bytes through bare pointers without seeing the views' sizes, so both lengths must hold before
// the call.
CipherCtx gcm_context(bool encrypt, std::string_view key, std::string_view nonce) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int init = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                                bytes_of(key), bytes_of(nonce))
                           : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                                bytes_of(key), bytes_of(nonce));
  if (init != 1) return nullptr;
  return ctx;
}

}  // namespace

Result<std::string, CryptoError> aes256gcm_seal(std::string_view key, std::string_view nonce,
                                                std::string_view aad, std::string_view plaintext) {
  if (plaintext.size() > kMaxChunk || aad.size() > kMaxChunk) return refused();
  CipherCtx ctx = gcm_context(true, key, nonce);
  if (!ctx) return refused();
  // 100 bytes of plaintext give 116 here: ciphertext at 0 to 99, tag at 100 to 115.
  std::string out(plaintext.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // A null output pointer marks the input as associated data, authenticated but not encrypted. It
  // has to go in before the text.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1)
    return refused();
  int written = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), dst, &written, bytes_of(plaintext),
                                              static_cast<int>(plaintext.size())) != 1)
    return refused();
  // GCM adds no bytes at this step, but the tag can be read only after it.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + written, &len) != 1) return refused();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plaintext.size()) != 1)
    return refused();
  return out;
}

Result<std::string, CryptoError> aes256gcm_open(std::string_view key, std::string_view nonce,
                                                std::string_view aad, std::string_view sealed) {
  // Exactly 16 bytes is accepted: a tag over an empty plaintext.
  if (sealed.size() < kTagSize || sealed.size() > kMaxChunk || aad.size() > kMaxChunk)
    return refused();
  const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(body.size()));
  CipherCtx ctx = gcm_context(false, key, nonce);
  if (!ctx) return refused();
  std::string out(body.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1)
    return refused();
  int written = 0;
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), dst, &written, bytes_of(body),
                                         static_cast<int>(body.size())) != 1)
    return refused();
  // The final call compares the tags, so the expected one must be set first; until it returns 1,
  // out holds unverified bytes.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + written, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());  // never hand back unauthenticated plaintext
    // OpenSSL's error queue is per thread; emptying it keeps this failure from being taken for a
    // later call's.
    ERR_clear_error();
    return refused();
  }
  return out;
}

}  // namespace verided::crypto

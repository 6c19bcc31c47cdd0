/*
 * Encrypts and decrypts whole in-memory files in the age v1 format with one passphrase recipient.
 * The passphrase never touches the data directly: scrypt turns it into a key that wraps a random
 * 16-byte file key, and HKDF derives from that file key one key for the header MAC and another for
 * the payload. encrypt writes the intro, the stanza, the MAC line, a nonce and then the sealed
 * chunks. decrypt takes them in the same order and stops at the first failure, so the payload is
 * opened only after the passphrase and the header MAC have been checked.
 */
#include "vrix/internal/age.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base64.hpp"
#include "core/result_try.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/random.hpp"

namespace verided::vrix::age {

namespace {

namespace b64 = core::base64;

constexpr std::string_view kAgeIntro = "age-encryption.org/v1\n";
constexpr std::string_view kAgeScryptLabel = "age-encryption.org/v1/scrypt";
// Plaintext bytes per chunk; a full sealed chunk takes 65536 + 16 = 65552 bytes in the file.
constexpr std::size_t kAgeChunk = 64 * 1024;
constexpr std::size_t kAgeTag = 16;

std::string age_b64(std::string_view bytes) { return b64::encode(bytes, b64::Alphabet::Standard, b64::Padding::Without); }

Result<std::string, std::string> age_random(std::size_t n) {
  auto bytes = crypto::os_random_bytes(n);
  if (!bytes) return unexpected(bytes.error().message);
  return std::move(*bytes);
}

// Derives the 32-byte wrap key with r = 8 and p = 1. The label goes in front of the salt, so both
// directions must pass the bare 16-byte salt. log_n is used as a shift count, and age_read_header
// checks its range before a value from a file gets here.
Result<std::string, std::string> age_scrypt(std::string_view passphrase, std::string_view salt, int log_n) {
  std::string full_salt(kAgeScryptLabel);
  full_salt += salt;
  std::string key(32, '\0');
  const std::uint64_t n = std::uint64_t{1} << log_n;
  // scrypt needs about 128 * r * n bytes, and OpenSSL refuses large n under its default limit, so
  // the limit is computed from n with 1 MiB to spare. For log_n = 18 that is 256 MiB + 1 MiB.
  const std::uint64_t maxmem = 128 * 8 * n + (std::uint64_t{1} << 20);
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(full_salt.data()),
                     full_salt.size(), n, 8, 1, maxmem, reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1) {
    return unexpected(std::string("scrypt failed"));
  }
  return key;
}

Result<std::string, std::string> age_hkdf(std::string_view ikm, std::string_view salt, std::string_view info) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
  if (!kdf) return unexpected(std::string("HKDF unavailable"));
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  char digest[] = "SHA256";
  // The parameters only point at the caller's buffers, which must outlive the derive call; the
  // casts are there because the constructors take non-const pointers. A length of 0 for the digest
  // name makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(32, '\0');
  if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1) {
    return unexpected(std::string("HKDF failed"));
  }
  return out;
}

// ChaCha20-Poly1305 seal (ciphertext then tag) or open; nothing unauthenticated comes back.
Result<std::string, std::string> age_aead(bool seal, std::string_view key, std::string_view nonce, std::string_view in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return unexpected(std::string("cipher unavailable"));
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  // Must come before the subtraction below, which would wrap around for an input shorter than the
  // tag.
  if (!seal && in.size() < kAgeTag) return unexpected(std::string("ciphertext too short"));
  const std::string_view body = seal ? in : in.substr(0, in.size() - kAgeTag);
  // Sealing 16 bytes gives 32, and opening 32 gives 16.
  std::string out(body.size() + (seal ? kAgeTag : 0), '\0');
  int len = 0;
  int ok = EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, k, iv, seal ? 1 : 0);
  if (ok == 1 && !body.empty()) {
    ok = EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  }
  // When opening, the tag has to be set before the final call, because that call does the
  // comparison.
  if (ok == 1 && !seal) {
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAgeTag,
                             const_cast<char*>(in.data() + in.size() - kAgeTag));
  }
  int tail = 0;
  if (ok == 1) ok = EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  // When sealing, the tag exists only after the final call; it goes right behind the ciphertext.
  // An empty body therefore seals to the 16 tag bytes alone.
  if (ok == 1 && seal) {
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAgeTag, out.data() + body.size());
  }
  if (ok != 1) return unexpected(std::string(seal ? "encryption failed" : "authentication failed"));
  return out;
}

std::string age_hmac(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac.data(), &len);
  return std::string(reinterpret_cast<const char*>(mac.data()), len);
}

// The 12-byte nonce of a payload chunk: an 11-byte big-endian counter, then a flag byte that is 1
// for the last chunk. Counter 258 puts 1 in byte 9 and 2 in byte 10; bytes 0 to 2 stay zero
// because the counter has only 64 bits.
std::string age_chunk_nonce(std::uint64_t counter, bool last) {
  std::string nonce(12, '\0');
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<char>((counter >> (8 * i)) & 0xff);
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// A stanza body: base64 lines of 64 columns, the last one shorter (possibly empty).
std::string age_wrap(std::string_view encoded) {
  std::string out;
  std::size_t i = 0;
  for (; encoded.size() - i >= 64; i += 64) out.append(encoded.substr(i, 64)).push_back('\n');
  // Written even when nothing is left: a body of exactly 64 characters needs the empty line, since
  // the reader stops only at a line shorter than 64. The wrapped key here encodes to 43
  // characters, so it fills one short line.
  out.append(encoded.substr(i)).push_back('\n');
  return out;
}

// The decoded header fields, plus two offsets that are valid only for the file text they were read
// from.
struct AgeHeader {
  std::string salt;
  int log_n = 0;
  std::string wrapped_key;
  std::string mac;
  std::size_t mac_input_end = 0;  // the header text up to "---"
  std::size_t payload_start = 0;
};

// Returns the line at pos without its newline, as a view into the file, and moves pos past the
// newline. On failure pos is unchanged.
Result<std::string_view, std::string> age_line(std::string_view file, std::size_t& pos) {
  const std::size_t end = file.find('\n', pos);
  if (end == std::string_view::npos) return unexpected(std::string("unterminated header line"));
  const std::string_view line = file.substr(pos, end - pos);
  pos = end + 1;
  return line;
}

// Checks the form of the header and decodes it. Nothing is authenticated at this stage; decrypt
// does that with the values returned here.
Result<AgeHeader, std::string> age_read_header(std::string_view file) {
  if (!file.starts_with(kAgeIntro)) return unexpected(std::string("not an age v1 file"));
  std::size_t pos = kAgeIntro.size();
  VERIDED_TRY(stanza, age_line(file, pos));
  constexpr std::string_view kPrefix = "-> scrypt ";
  if (!stanza->starts_with(kPrefix)) return unexpected(std::string("the file has no passphrase recipient"));
  const std::string_view args = stanza->substr(kPrefix.size());
  const std::size_t space = args.find(' ');
  if (space == std::string_view::npos) return unexpected(std::string("malformed scrypt stanza"));
  AgeHeader h;
  auto salt = b64::decode_unpadded(args.substr(0, space));
  if (!salt || salt->size() != 16) return unexpected(std::string("malformed scrypt salt"));
  h.salt = *salt;
  const std::string_view work = args.substr(space + 1);
  // One or two digits with no leading zero: "18" passes and "08" fails. A lone "0" gets through
  // here and is refused by the range check below.
  if (work.empty() || work.size() > 2 || (work.size() == 2 && work[0] == '0')) {
    return unexpected(std::string("malformed scrypt work factor"));
  }
  for (char c : work) {
    if (c < '0' || c > '9') return unexpected(std::string("malformed scrypt work factor"));
    h.log_n = h.log_n * 10 + (c - '0');
  }
  // The work factor is applied before the passphrase can be checked, so this cap is what bounds
  // the time and memory a file can demand.
  if (h.log_n < 1 || h.log_n > kMaxScryptLogN) return unexpected(std::string("scrypt work factor out of range"));
  std::string body;
  for (;;) {
    VERIDED_TRY(line, age_line(file, pos));
    body += *line;
    if (line->size() < 64) break;
  }
  auto wrapped = b64::decode_unpadded(body);
  if (!wrapped || wrapped->size() != 32) return unexpected(std::string("malformed scrypt stanza body"));
  h.wrapped_key = *wrapped;
  // A second stanza would start with "->" and is refused here, so the passphrase is the sole
  // recipient.
  if (file.substr(pos, 4) != "--- ") return unexpected(std::string("expected a single scrypt recipient"));
  // The MAC covers the three dashes but not the space after them, matching what encrypt has
  // written when it computes the MAC.
  h.mac_input_end = pos + 3;
  pos += 4;
  VERIDED_TRY(mac_line, age_line(file, pos));
  auto mac = b64::decode_unpadded(*mac_line);
  if (!mac || mac->size() != 32) return unexpected(std::string("malformed header MAC"));
  h.mac = *mac;
  h.payload_start = pos;
  return h;
}

}  // namespace

Result<std::string, std::string> encrypt(std::string_view plaintext, std::string_view passphrase) {
  auto file_key = age_random(16);
  auto salt = age_random(16);
  auto nonce = age_random(16);
  if (!file_key || !salt || !nonce) return unexpected(std::string("random source failed"));
  VERIDED_TRY(wrap_key, age_scrypt(passphrase, *salt, kScryptLogN));
  // The nonce can be constant because the fresh salt gives a wrap key that seals just this one
  // message.
  VERIDED_TRY(wrapped, age_aead(true, *wrap_key, std::string(12, '\0'), *file_key));
  std::string out(kAgeIntro);
  out += "-> scrypt " + age_b64(*salt) + " " + std::to_string(kScryptLogN) + "\n";
  out += age_wrap(age_b64(*wrapped));
  out += "---";
  VERIDED_TRY(mac_key, age_hkdf(*file_key, "", "header"));
  // The right-hand side is evaluated before the append, so the MAC covers the text ending in
  // "---". Adding the space to out first would change the MAC input.
  out += " " + age_b64(age_hmac(*mac_key, out)) + "\n";

  // The nonce serves as the HKDF salt and is stored raw in front of the chunks, where decrypt
  // reads it back.
  VERIDED_TRY(payload_key, age_hkdf(*file_key, *nonce, "payload"));
  out += *nonce;
  std::uint64_t counter = 0;
  std::size_t offset = 0;
  // The body runs at least once, so empty plaintext still yields one sealed, empty last chunk.
  // 65536 bytes give a single chunk marked last; 65537 give a full one and then a last one of 1
  // byte.
  do {
    const std::size_t n = std::min(kAgeChunk, plaintext.size() - offset);
    const bool last = offset + n == plaintext.size();
    VERIDED_TRY(sealed, age_aead(true, *payload_key, age_chunk_nonce(counter++, last), plaintext.substr(offset, n)));
    out += *sealed;
    offset += n;
  } while (offset < plaintext.size());
  return out;
}

Result<std::string, std::string> decrypt(std::string_view file, std::string_view passphrase) {
  VERIDED_TRY(header, age_read_header(file));
  VERIDED_TRY(wrap_key, age_scrypt(passphrase, header->salt, header->log_n));
  auto file_key = age_aead(false, *wrap_key, std::string(12, '\0'), header->wrapped_key);
  // A failed unwrap is reported as a wrong passphrase, though an altered salt, work factor or
  // wrapped key ends here too.
  if (!file_key) return unexpected(std::string("incorrect passphrase"));
  VERIDED_TRY(mac_key, age_hkdf(*file_key, "", "header"));
  if (!crypto::constant_time_equal(age_hmac(*mac_key, file.substr(0, header->mac_input_end)), header->mac)) {
    return unexpected(std::string("header MAC mismatch"));
  }
  std::string_view payload = file.substr(header->payload_start);
  // The shortest payload is the 16-byte nonce plus the tag of one empty chunk, 32 bytes.
  if (payload.size() < 16 + kAgeTag) return unexpected(std::string("payload too short"));
  VERIDED_TRY(payload_key, age_hkdf(*file_key, payload.substr(0, 16), "payload"));
  payload.remove_prefix(16);
  std::string out;
  std::uint64_t counter = 0;
  while (true) {
    const std::size_t n = std::min(kAgeChunk + kAgeTag, payload.size());
    // The last chunk is recognised by where the input ends. If the file is cut at a chunk
    // boundary, a chunk sealed with flag 0 is opened with flag 1 and fails authentication.
    const bool last = n == payload.size();
    auto opened = age_aead(false, *payload_key, age_chunk_nonce(counter++, last), payload.substr(0, n));
    if (!opened) return unexpected(std::string("payload chunk ") + std::to_string(counter - 1) + " " + opened.error());
    // An empty last chunk is valid only as the sole chunk; counter has already been advanced, so
    // it is 1 for the first.
    if (opened->empty() && last && counter > 1) return unexpected(std::string("empty final chunk"));
    out += *opened;
    payload.remove_prefix(n);
    if (last) break;
  }
  return out;
}

}  // namespace verided::vrix::age

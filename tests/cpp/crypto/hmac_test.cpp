// HMAC-SHA256 hex tags against RFC 4231, including a key beyond the 64-byte block, which
// HMAC hashes first; and the constant-time comparison's length rule.
#include <gtest/gtest.h>

#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/constant_time.hpp"
#include "crypto/hmac.hpp"

namespace verided {
namespace {

TEST(Hmac, HmacSha256MatchesRfc4231) {
  // The key is 20 raw 0x0b bytes, not hex text, while the tag comes back as 64 lower-case hex
  // digits.
  EXPECT_EQ(crypto::hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(crypto::hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(crypto::hmac_sha256_hex(std::string(131, '\xaa'),
                                    "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Hmac, KeysOfAnyLengthGiveTheStandardMac) {
  // SHA-256 has its own path; SHA-512 goes through OpenSSL's HMAC.
  for (const auto& [hash, md] : {std::pair{crypto::HmacHash::Sha256, EVP_sha256()},
                                 std::pair{crypto::HmacHash::Sha512, EVP_sha512()}}) {
    // The sizes straddle SHA-256's 64-byte block: 0 and 63 are zero-padded, 64 fills it exactly,
    // and 65 is hashed first. SHA-512 has a 128-byte block, so there it takes the 5000-byte key to
    // reach the hash-first step.
    for (const std::size_t size : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                   std::size_t{5000}}) {
      const std::string key(size, 'k');
      unsigned char expected[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>("msg"), 3, expected,
           &len);
      // Here the MAC is raw bytes and may contain zeros, so the expected string is built from the
      // length OpenSSL reported, 32 or 64.
      EXPECT_EQ(crypto::hmac(hash, key, "msg"), std::string(reinterpret_cast<const char*>(expected), len)) << size;
    }
  }
}

TEST(ConstantTime, EqualOnlyForEqualLengthAndBytes) {
  EXPECT_TRUE(crypto::constant_time_equal("", ""));
  EXPECT_TRUE(crypto::constant_time_equal("tag", "tag"));
  EXPECT_FALSE(crypto::constant_time_equal("tag", "tab"));
  // The explicit length 4 keeps the trailing zero byte in the view. Built from the bare literal it
  // would stop at "tag" and compare equal.
  EXPECT_FALSE(crypto::constant_time_equal("tag", std::string_view("tag\0", 4)));
}

}  // namespace
}  // namespace verided

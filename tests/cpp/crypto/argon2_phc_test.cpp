// The Argon2 PHC strings: strings of every variant made by libargon2's own encoder verify
// through their own fields, fresh hashes carry the fixed costs, and malformed strings or
// costs above the bound are refused before any hashing.
#include <argon2.h>
#include <gtest/gtest.h>

#include <string>

#include "crypto/argon2_phc.hpp"

namespace verided::crypto {
namespace {

namespace argon2 = argon2_phc;

// A PHC string made by libargon2's own encoder, to check our parser against it.
std::string reference_phc(argon2_type type, std::uint32_t t, std::uint32_t m, std::uint32_t p,
                          std::string_view password) {
  const std::string salt = "saltsaltsaltsalt";
  char encoded[256];
  const int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(),
                             nullptr, 32, encoded, sizeof encoded, type, ARGON2_VERSION_13);
  EXPECT_EQ(rc, ARGON2_OK);
  return encoded;
}

TEST(Argon2Phc, VerifiesStringsOfEveryVariantThroughTheirOwnFields) {
  for (argon2_type type : {Argon2_id, Argon2_i, Argon2_d}) {
    const std::string phc = reference_phc(type, 3, 4096, 2, "hunter2");
    EXPECT_TRUE(*argon2::verify("hunter2", phc)) << phc;
    EXPECT_FALSE(*argon2::verify("hunter3", phc)) << phc;
  }
  const std::string fresh = argon2::hash_argon2id("pw", nullptr).value();
  EXPECT_EQ(fresh.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u);
  EXPECT_TRUE(*argon2::verify("pw", fresh));
  EXPECT_FALSE(*argon2::verify("pw", "$argon2id$v=19$m=4096,t=3,p=1"));  // no salt or hash
}

TEST(Argon2Phc, RefusesMalformedStringsAndCostsAboveTheBound) {
  const std::string salt_hash = "$c2FsdHNhbHRzYWx0c2FsdA$" + std::string(43, 'A');
  struct Case {
    std::string phc;
    argon2::VerifyFailure kind;
  };
  const Case cases[] = {
      {"not a hash", argon2::VerifyFailure::BadFormat},
      {"$argon2id$v=19$m=x,t=2,p=1" + salt_hash, argon2::VerifyFailure::BadFormat},
      {"$scrypt$v=19$m=19456,t=2,p=1" + salt_hash, argon2::VerifyFailure::VerificationError},
      {"$argon2id$v=18$m=19456,t=2,p=1" + salt_hash, argon2::VerifyFailure::VerificationError},
      {"$argon2id$v=19$m=4194304,t=2,p=1" + salt_hash, argon2::VerifyFailure::VerificationError},
      {"$argon2id$v=19$m=19456,t=100000,p=1" + salt_hash, argon2::VerifyFailure::VerificationError},
      {"$argon2id$v=19$m=19456,t=2,p=100000" + salt_hash, argon2::VerifyFailure::VerificationError},
  };
  for (const Case& c : cases) {
    auto r = argon2::verify("pw", c.phc);
    ASSERT_FALSE(r) << c.phc;
    EXPECT_EQ(r.error().kind, c.kind) << c.phc << ": " << r.error().description;
  }
}

}  // namespace
}  // namespace verided::crypto

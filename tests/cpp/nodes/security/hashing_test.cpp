// HashingNode: digest vectors, salts, Argon2id PHC strings made and checked (other
// variants and costs through their own fields), the cost bound and the input checks.
#include <gtest/gtest.h>

#include "security_test_support.hpp"

namespace verided::nodes::security {
namespace {

using core::Value;
using core::ValueMap;
using namespace security::testing;

class HashingNode : public ::testing::Test {
 protected:
  workflow::NodeResult hash(std::string data, std::string algorithm, std::optional<std::string> salt = {},
                            std::optional<std::string> expected = {}) {
    ValueMap in{{"data", std::move(data)}, {"algorithm", std::move(algorithm)}};
    if (salt) in.insert("salt", *salt);
    if (expected) in.insert("hash_to_verify", *expected);
    return run(*node_, std::move(in));
  }
  bool matches(std::string data, std::string algorithm, std::string expected) {
    const auto r = hash(std::move(data), std::move(algorithm), std::nullopt, std::move(expected));
    EXPECT_TRUE(r) << error_of(r);
    return r && r->find("matches")->as_bool();
  }
  std::unique_ptr<workflow::NodeFactory> factory_ = hashing_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(HashingNode, DigestsMatchTheirStandardVectors) {
  struct Case {
    const char* data;
    const char* algorithm;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", "sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
       "2a9ac94fa54ca49f"},
      {"", "blake3", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
  };
  for (const Case& c : cases) {
    const auto r = hash(c.data, c.algorithm);
    EXPECT_EQ(text_of(r, "hash"), c.digest);
    EXPECT_EQ(text_of(r, "algorithm_used"), c.algorithm);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->find("matches")->is_null());
  }
  // A salt is appended to the data.
  for (const char* algorithm : {"sha256", "sha512", "blake3"})
    EXPECT_EQ(text_of(hash("ab", algorithm, "c"), "hash"), text_of(hash("abc", algorithm), "hash"));
}

TEST_F(HashingNode, DigestVerificationComparesExactText) {
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(matches("abc", "sha256", digest));
  EXPECT_FALSE(matches("abd", "sha256", digest));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(matches("abc", "sha256", upper));
  EXPECT_FALSE(matches("abc", "sha256", "not a digest"));
  // `hash` repeats what was given.
  EXPECT_EQ(text_of(hash("abd", "sha256", std::nullopt, "whatever"), "hash"), "whatever");
}

TEST_F(HashingNode, Argon2idHashesAreSaltedPhcStringsThatVerify) {
  const auto first = hash("correct horse", "argon2id");
  const auto second = hash("correct horse", "argon2id");
  const std::string phc = text_of(first, "hash");
  ASSERT_TRUE(phc.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << phc;
  const std::string_view rest = std::string_view(phc).substr(31);
  const std::size_t dollar = rest.find('$');
  EXPECT_EQ(dollar, 22u);
  EXPECT_EQ(rest.size() - dollar - 1, 43u);
  EXPECT_NE(phc, text_of(second, "hash"));
  EXPECT_TRUE(matches("correct horse", "argon2id", phc));
  EXPECT_FALSE(matches("wrong horse", "argon2id", phc));
  // A given salt (taken from an earlier string) gives the same hash again.
  const std::string salt(rest.substr(0, dollar));
  EXPECT_EQ(text_of(hash("correct horse", "argon2id", salt), "hash"), phc);
  EXPECT_EQ(text_of(hash("correct horse", "argon2id", salt), "hash"), phc);
}

TEST_F(HashingNode, VerifiesOtherVariantsAndCostsThroughTheirOwnFields) {
  // The reference implementation's documented example: argon2i, m=65536, t=2, p=4, 24 bytes.
  const std::string reference = "$argon2i$v=19$m=65536,t=2,p=4$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG";
  EXPECT_TRUE(matches("password", "argon2id", reference));
  EXPECT_FALSE(matches("passwore", "argon2id", reference));
  EXPECT_FALSE(matches("password", "argon2id", "$argon2id$v=19$m=19456,t=2,p=1"));  // no salt or hash field
}

TEST_F(HashingNode, RefusesBadSaltsFormatsAndCostsBeyondTheBound) {
  struct Case {
    std::optional<std::string> salt;
    std::optional<std::string> expected;
    const char* prefix;
  };
  const Case cases[] = {
      {"abc", std::nullopt, "node execution failed: invalid salt for argon2id: "},
      {"abc!", std::nullopt, "node execution failed: invalid salt for argon2id: "},
      {"YWJjZGVm", std::nullopt, "node execution failed: argon2id hashing failed: "},  // 6 bytes
      {"c29tZXNhbHRzb21lc2FsdB", std::nullopt, "node execution failed: argon2id hashing failed: "},  // bits left set
      {std::nullopt, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "node execution failed: invalid argon2id hash format: "},
      {std::nullopt, "$argon2x$v=19$m=19456,t=2,p=1$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG",
       "node execution failed: argon2id verification error: "},
      {std::nullopt, "$argon2id$v=18$m=19456,t=2,p=1$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG",
       "node execution failed: argon2id verification error: "},
      {std::nullopt, "$argon2id$v=19$m=4194304,t=2,p=1$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG",
       "node execution failed: argon2id verification error: memory cost 4194304 KiB above the bound"},
      {std::nullopt, "$argon2id$v=19$m=19456,t=100000,p=1$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG",
       "node execution failed: argon2id verification error: time cost 100000 above the bound"},
  };
  for (const Case& c : cases) {
    const auto r = hash("pw", "argon2id", c.salt, c.expected);
    EXPECT_TRUE(error_of(r).starts_with(c.prefix)) << error_of(r);
  }
  EXPECT_EQ(text_of(hash("x", "SHA-256"), "hash"), text_of(hash("x", "sha256"), "hash"));
  EXPECT_EQ(error_of(hash("x", "sha265")),
            "invalid input 'algorithm': expected one of \"argon2id\", \"blake3\", \"sha256\", \"sha512\", got \"sha265\" (did you "
            "mean \"sha256\"?)");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"data", Value::bytes("x")}, {"algorithm", "sha256"}})),
            "invalid input 'data': expected a string, got bytes (value not shown)");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"data", "x"}})), "missing required input: algorithm");
}

}  // namespace
}  // namespace verided::nodes::security

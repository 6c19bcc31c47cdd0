// SignatureVerificationNode: the RFC 8032 vectors both ways, the cofactorless equation
// (small-order keys accepted, S + L refused) and the input checks in their order.
#include <gtest/gtest.h>

#include "crypto/ed25519.hpp"
#include "security_test_support.hpp"

namespace verided::nodes::security {
namespace {

using core::Value;
using core::ValueMap;
using namespace security::testing;

// Checks Ed25519 signing and verifying through the node, with published vectors as fixed ground.
// The vectors are hex and pass through unhex before the fixture's sign and verify wrap them as
// bytes values. Two outcomes must be kept apart: a signature that does not match is a successful
// run with valid = false, while a malformed input or a key that is no curve point is an error.
// Later tests pick vectors by index, so their order matters: 0 has an empty message and 2 a
// two-byte one.
struct Vector {
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1: TEST 1, 2, 3 and SHA(abc).
const Vector kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17a"
     "d9bef1177331a704"},
};

class SignatureNode : public ::testing::Test {
 protected:
  // The key input holds the 32-byte secret seed here and the public key in verify; the operation
  // decides how it is read.
  workflow::NodeResult sign(std::string data, std::string key) {
    return run(*node_, ValueMap{{"operation", "sign"}, {"data", bytes(data)}, {"key", bytes(key)}});
  }
  workflow::NodeResult verify(std::string data, std::string key, std::string signature) {
    return run(*node_, ValueMap{{"operation", "verify"},
                                {"data", bytes(data)},
                                {"key", bytes(key)},
                                {"signature", bytes(signature)}});
  }
  // A run that fails is recorded as a test failure and counts as false. Without that,
  // EXPECT_FALSE(valid(...)) would pass on an input error as if the signature had been judged.
  static bool valid(const workflow::NodeResult& r) {
    EXPECT_TRUE(r) << error_of(r);
    return r && r->find("valid")->as_bool();
  }

  // The node is made from this factory by the next initializer, so the two members cannot change
  // places.
  std::unique_ptr<workflow::NodeFactory> factory_ = signature_verification_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(SignatureNode, ReproducesAndVerifiesTheRfc8032Vectors) {
  for (const Vector& v : kRfc8032) {
    const auto signed_result = sign(unhex(v.message), unhex(v.secret));
    ASSERT_TRUE(signed_result) << error_of(signed_result);
    // An exact match is possible because Ed25519 draws no random number: the same seed and message
    // give the same 64 bytes.
    EXPECT_EQ(bytes_of(signed_result, "signature"), unhex(v.signature)) << v.secret;
    EXPECT_TRUE(signed_result->find("valid")->as_bool());
    EXPECT_EQ(text_of(signed_result, "algorithm_used"), "ed25519");
    // Verified against the published signature, not the one just made, so a mistake shared by sign
    // and verify cannot hide.
    EXPECT_TRUE(valid(verify(unhex(v.message), unhex(v.public_key), unhex(v.signature)))) << v.secret;
  }
}

TEST_F(SignatureNode, RefusesAlteredDataSignaturesKeysAndANonCanonicalS) {
  // This vector has a message to alter; the first one is empty, and changing its byte 0 would
  // change nothing that is signed.
  const Vector& v = kRfc8032[2];
  const std::string msg = unhex(v.message), pk = unhex(v.public_key), sig = unhex(v.signature);
  std::string other_msg = msg;
  other_msg[0] ^= 1;
  EXPECT_FALSE(valid(verify(other_msg, pk, sig)));
  // Bytes 0 and 31 are the ends of R, 32 and 63 those of S. In byte 63 the flip turns 0x0a into
  // 0x0e, which is still below the group order's top byte 0x10, so the equation itself has to
  // refuse it and not the range check.
  for (std::size_t i : {0u, 31u, 32u, 63u}) {
    std::string bad = sig;
    bad[i] ^= 0x04;
    EXPECT_FALSE(valid(verify(msg, pk, bad))) << i;
  }
  // A well-formed key of another signer, so decompression passes and the mismatch is what gives
  // false.
  EXPECT_FALSE(valid(verify(msg, unhex(kRfc8032[0].public_key), sig)));
  // S + L verifies under the same equation but is not the canonical scalar.
  const std::string order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::string s_plus_l = sig;
  unsigned carry = 0;
  // Both numbers are little-endian, so the addition runs from the lowest byte up. The first step
  // is 0x18 + 0xed = 0x105: 0x05 is stored and 1 carried. The last is 0x0a + 0x10 = 0x1a, so the
  // sum still fits 32 bytes.
  for (int i = 0; i < 32; ++i) {
    // The casts matter where char is signed: 0xed would otherwise be added as a negative number.
    const unsigned sum = static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    s_plus_l[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  // Adding L changes nothing in the equation, because L times the base point is the identity. The
  // false result therefore rests on the check that S is below L.
  EXPECT_FALSE(valid(verify(msg, pk, s_plus_l)));
}

TEST_F(SignatureNode, AcceptsSmallOrderKeysThroughTheCofactorlessEquation) {
  // The identity as key and as R with S = 0: [0]B - [k]I = I encodes as R for any data.
  const std::string identity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // The first half of a signature is R and the second half S, so 32 zero bytes make S = 0.
  const std::string signature = identity + std::string(32, '\0');
  EXPECT_TRUE(valid(verify("any message", identity, signature)));
  EXPECT_TRUE(valid(verify("", identity, signature)));
  // The point of order 2, (0, -1), as key: [0]B - [k]A is the identity for even k and A
  // for odd k, so without the cofactor the same forged signature passes for some messages
  // and fails for others (a cofactored check would pass them all). Either way: data.
  const std::string minus_one = unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // k is a hash over R, the key and the message, so its parity changes from one message to the
  // next. The messages "m0" to "m15" are fixed, which makes the count the same in every run.
  int passed = 0;
  for (int i = 0; i < 16; ++i) passed += valid(verify("m" + std::to_string(i), minus_one, signature)) ? 1 : 0;
  EXPECT_GT(passed, 0);
  // All 16 passing would mean that the check multiplies by the cofactor, which wipes out the
  // order-2 part.
  EXPECT_LT(passed, 16);
}

TEST_F(SignatureNode, SignsDeterministicallyAndRoundTripsEmptyAndTextData) {
  const std::string seed(32, '\x07');
  const auto first = sign("payload", seed);
  const auto second = sign("payload", seed);
  EXPECT_EQ(bytes_of(first, "signature"), bytes_of(second, "signature"));
  // A String data is its UTF-8 bytes.
  const auto from_text = run(*node_, ValueMap{{"operation", "sign"}, {"data", "payload"}, {"key", bytes(seed)}});
  EXPECT_EQ(bytes_of(from_text, "signature"), bytes_of(first, "signature"));
  // Empty data signs and verifies.
  const Vector& v = kRfc8032[0];
  // The round trip uses the signature made here with the vector's public key, so it also ties the
  // seed to that key.
  const auto vector_sig = sign("", unhex(v.secret));
  EXPECT_TRUE(valid(verify("", unhex(v.public_key), bytes_of(vector_sig, "signature"))));
}

TEST_F(SignatureNode, KeyThatIsNoPointFailsWithTheDecompressionError) {
  // Walk y = 2, 3, ... until one has no x; about half of all y do.
  std::string key(32, '\0');
  const std::string signature(64, '\0');
  // Starts as a success, so if no y in the range failed, the assertion after the loop would report
  // it.
  workflow::NodeResult r = ValueMap{};
  // y = 0 and y = 1 are left out because both belong to points of the curve. The encoding is
  // little-endian, so byte 0 alone holds these small values.
  for (int y = 2; y < 64; ++y) {
    key[0] = static_cast<char>(y);
    r = verify("m", key, signature);
    // Stops with the failure still in r for the assertions below. A key that does decompress gives
    // a successful result, and the walk goes on.
    if (!r) break;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "node execution failed: invalid Ed25519 public key: signature error: Cannot decompress Edwards point");
}

TEST_F(SignatureNode, ChecksItsInputsInOrder) {
  const std::string key32(32, 'k');
  struct Case {
    ValueMap inputs;
    const char* message;
  };
  // Several rows carry more than one wrong input, and the message shows which check comes first.
  // For verify a missing signature is reported ahead of the 64-byte key, and the key's length
  // ahead of the 63-byte signature. "Sign" and "Ed25519" are taken in any case, whereas "Sine"
  // draws a suggestion and is not run. "<ok>" stands for a run without an error.
  const Case cases[] = {
      {{{"data", "d"}, {"key", key32}}, "missing required input: operation"},
      {{{"operation", 1}, {"data", "d"}, {"key", key32}},
       "invalid input 'operation': expected a string, one of \"sign\", \"verify\", got an integer (value not shown)"},
      {{{"operation", "sign"}, {"key", key32}}, "missing required input: data"},
      {{{"operation", "sign"}, {"data", 5}, {"key", key32}}, "invalid input 'data': expected bytes or a string, got an integer (value not shown)"},
      {{{"operation", "sign"}, {"data", "d"}}, "missing required input: key"},
      {{{"operation", "sign"}, {"data", "d"}, {"key", key32}, {"algorithm", "ed448"}},
       "invalid input 'algorithm': expected one of \"ed25519\", got \"ed448\""},
      {{{"operation", "Sine"}, {"data", "d"}, {"key", key32}},
       "invalid input 'operation': expected one of \"sign\", \"verify\", got \"Sine\" (did you mean \"sign\"?)"},
      {{{"operation", "Sign"}, {"data", "d"}, {"key", key32}, {"algorithm", "Ed25519"}, {"signature", 3}}, "<ok>"},
      {{{"operation", "sign"}, {"data", "d"}, {"key", std::string(64, 'a')}},
       "invalid input 'key': expected 32-byte Ed25519 secret key, got 64 bytes"},
      {{{"operation", "verify"}, {"data", "d"}, {"key", std::string(64, 'a')}}, "missing required input: signature"},
      {{{"operation", "verify"}, {"data", "d"}, {"key", std::string(64, 'a')}, {"signature", std::string(63, 's')}},
       "invalid input 'key': expected 32-byte Ed25519 public key, got 64 bytes"},
      {{{"operation", "verify"}, {"data", "d"}, {"key", key32}, {"signature", std::string(63, 's')}},
       "invalid input 'signature': expected 64-byte Ed25519 signature, got 63 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(*node_, c.inputs)), c.message);
  // "sign" ignores a signature of any shape; "verify" reports valid and algorithm only.
  const auto signed_result = run(*node_, ValueMap{{"operation", "sign"}, {"data", "d"}, {"key", key32}, {"signature", 3}});
  ASSERT_TRUE(signed_result) << error_of(signed_result);
  // The three are signature, valid and algorithm_used, the outputs read in the vector test.
  EXPECT_EQ(signed_result->size(), 3u);
}

}  // namespace
}  // namespace verided::nodes::security

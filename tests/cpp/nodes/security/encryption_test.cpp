// EncryptionNode: the GCM test vectors, round trips with and without aad, nonce rules and
// the input checks in their order.
#include <gtest/gtest.h>

#include "security_test_support.hpp"

namespace verided::nodes::security {
namespace {

using core::Value;
using core::ValueMap;
using namespace security::testing;

// These tests run AES-256-GCM encryption and decryption through the node and check known vectors,
// round trips, failed authentication and the texts of refused inputs. The helpers encrypt() and
// decrypt() build the input map and leave an optional input out of it entirely when it is not
// given. The result of an encryption is the ciphertext followed by a 16-byte tag, and decrypting
// it takes the same key, nonce and aad. The nonce is a separate output, so a caller has to keep it
// with the result.
class EncryptionNode : public ::testing::Test {
 protected:
  workflow::NodeResult encrypt(Value data, Value key, std::optional<Value> nonce = {}, std::optional<Value> aad = {}) {
    ValueMap in{{"operation", "encrypt"}, {"data", std::move(data)}, {"key", std::move(key)}};
    if (nonce) in.insert("nonce", std::move(*nonce));
    if (aad) in.insert("aad", std::move(*aad));
    return run(*node_, std::move(in));
  }
  // The nonce is a plain parameter here, unlike in encrypt(), because decryption cannot work
  // without the one that was used for sealing.
  workflow::NodeResult decrypt(Value data, Value key, Value nonce, std::optional<Value> aad = {}) {
    ValueMap in{{"operation", "decrypt"}, {"data", std::move(data)}, {"key", std::move(key)}, {"nonce", std::move(nonce)}};
    if (aad) in.insert("aad", std::move(*aad));
    return run(*node_, std::move(in));
  }

  std::unique_ptr<workflow::NodeFactory> factory_ = encryption_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
  // 32 bytes, the only key length the node accepts.
  const std::string key_ = std::string(32, '\x42');
};

TEST_F(EncryptionNode, MatchesTheGcmSpecificationVectors) {
  // AES-256, zero key and nonce: test cases 13 (empty) and 14 (one zero block).
  const Value zero_key = bytes(std::string(32, '\0'));
  const Value zero_nonce = bytes(std::string(12, '\0'));
  // Without data the result is just the tag: 32 hex digits, 16 bytes.
  EXPECT_EQ(bytes_of(encrypt(bytes(""), zero_key, zero_nonce), "result"), unhex("530f8afbc74536b9a963b4f1c4cb738b"));
  // One block of 16 bytes gives 16 bytes of ciphertext and 16 of tag, 32 in all.
  EXPECT_EQ(bytes_of(encrypt(bytes(std::string(16, '\0')), zero_key, zero_nonce), "result"),
            unhex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
}

TEST_F(EncryptionNode, RoundTripsWithGeneratedNoncesAndAad) {
  // With no nonce given, the node makes one and returns it as an output.
  const auto sealed = encrypt(Value("hello, world"), bytes(key_), std::nullopt, Value("context"));
  ASSERT_TRUE(sealed) << error_of(sealed);
  // "hello, world" has 12 bytes and GCM does not pad, so 12 + 16 = 28.
  EXPECT_EQ(bytes_of(sealed, "result").size(), 12u + 16u);
  const std::string nonce = bytes_of(sealed, "nonce");
  // ASSERT, because the decryptions below can only work with a nonce of the right length.
  ASSERT_EQ(nonce.size(), 12u);
  const auto opened = decrypt(bytes(bytes_of(sealed, "result")), bytes(key_), bytes(nonce), Value("context"));
  // A String input comes back as Bytes.
  EXPECT_EQ(bytes_of(opened, "result"), "hello, world");
  EXPECT_EQ(bytes_of(opened, "nonce"), nonce);
  // Random nonces differ; a given nonce repeats the result.
  const auto again = encrypt(Value("hello, world"), bytes(key_), std::nullopt, Value("context"));
  // A repeated nonce under one key breaks GCM, so two calls without a given nonce must not return
  // the same one.
  EXPECT_NE(bytes_of(again, "nonce"), nonce);
  EXPECT_NE(bytes_of(again, "result"), bytes_of(sealed, "result"));
  EXPECT_EQ(bytes_of(encrypt(Value("x"), bytes(key_), bytes(nonce)), "result"),
            bytes_of(encrypt(Value("x"), bytes(key_), bytes(nonce)), "result"));
  // Empty aad equals no aad; empty data is the tag alone.
  const auto empty = encrypt(bytes(""), bytes(key_), bytes(nonce), Value(""));
  EXPECT_EQ(bytes_of(empty, "result"), bytes_of(encrypt(bytes(""), bytes(key_), bytes(nonce)), "result"));
  // Sealed with an empty aad and opened with none, which shows that the two are interchangeable in
  // both directions.
  const auto opened_empty = decrypt(bytes(bytes_of(empty, "result")), bytes(key_), bytes(nonce));
  ASSERT_TRUE(opened_empty) << error_of(opened_empty);
  EXPECT_EQ(bytes_of(opened_empty, "result"), "");
}

TEST_F(EncryptionNode, RefusesEveryTamperingWithTheFixedText) {
  const std::string nonce(12, '\x01');
  const std::string sealed = bytes_of(encrypt(Value("secret"), bytes(key_), bytes(nonce), Value("aad")), "result");
  // One text for all causes, so the message does not tell a wrong key from changed data.
  const std::string failed = "node execution failed: decryption failed (authentication failed or wrong key): "
                             "AEAD operation failed";
  std::string flipped = sealed;
  // "secret" fills the first 6 bytes, so index 3 changes one bit of the ciphertext and leaves the
  // tag as it was.
  flipped[3] ^= 1;
  // In order: another aad, no aad, a changed bit, a result cut to 15 bytes and so shorter than the
  // tag, and a wrong key.
  const std::vector<workflow::NodeResult> results{
      decrypt(bytes(sealed), bytes(key_), bytes(nonce), Value("other")),
      decrypt(bytes(sealed), bytes(key_), bytes(nonce)),
      decrypt(bytes(flipped), bytes(key_), bytes(nonce), Value("aad")),
      decrypt(bytes(sealed.substr(0, 15)), bytes(key_), bytes(nonce), Value("aad")),
      decrypt(bytes(sealed), bytes(std::string(32, '\x43')), bytes(nonce), Value("aad")),
  };
  for (const auto& r : results) EXPECT_EQ(error_of(r), failed);
}

TEST_F(EncryptionNode, ChecksItsInputsInOrder) {
  struct Case {
    ValueMap inputs;
    const char* message;
  };
  // Text is taken byte by byte and not decoded as hex, so these 64 characters count as 64 bytes
  // and are refused.
  const std::string hex_key(64, 'a');
  // Several rows hold two faults at once, and the expected text shows which check comes first: a
  // missing key before data of the wrong kind, and the length of the key before the kind of the
  // aad. Moving a check changes these texts. A nonce of the wrong length is refused for both
  // operations, but only decryption insists on having one.
  const Case cases[] = {
      {{{"data", "d"}, {"key", key_}}, "missing required input: operation"},
      {{{"operation", "encrypt"}, {"key", hex_key}}, "missing required input: data"},
      // Every required input is present before any is read as bytes.
      {{{"operation", "encrypt"}, {"data", 1.5}}, "missing required input: key"},
      {{{"operation", "encrypt"}, {"data", 1.5}, {"key", key_}},
       "invalid input 'data': expected bytes or a string, got a float (value not shown)"},
      {{{"operation", "encrypt"}, {"data", "d"}}, "missing required input: key"},
      // A key of the wrong kind is never echoed back.
      {{{"operation", "encrypt"}, {"data", "d"}, {"key", 123456}},
       "invalid input 'key': expected Bytes or String, got integer (value not shown)"},
      {{{"operation", "encrypt"}, {"data", "d"}, {"key", hex_key}, {"aad", 1}},
       "invalid input 'key': expected 32 bytes (AES-256), got 64 bytes"},
      {{{"operation", "Encrypt"}, {"data", "d"}, {"key", key_}, {"aad", core::Array{}}},
       "invalid input 'aad': expected bytes or a string, got an array (value not shown)"},
      {{{"operation", "Encrpyt"}, {"data", "d"}, {"key", key_}},
       "invalid input 'operation': expected one of \"encrypt\", \"decrypt\", got \"Encrpyt\" (did you mean \"encrypt\"?)"},
      {{{"operation", "encrypt"}, {"data", "d"}, {"key", key_}, {"nonce", std::string(16, 'n')}},
       "invalid input 'nonce': expected 12 bytes, got 16 bytes"},
      {{{"operation", "decrypt"}, {"data", "d"}, {"key", key_}, {"nonce", std::string(16, 'n')}},
       "invalid input 'nonce': expected 12 bytes, got 16 bytes"},
      {{{"operation", "decrypt"}, {"data", "d"}, {"key", key_}}, "missing required input: nonce"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(*node_, c.inputs)), c.message);
}

}  // namespace
}  // namespace verided::nodes::security

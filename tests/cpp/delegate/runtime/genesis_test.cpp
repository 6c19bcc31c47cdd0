/*
 * Checks that a genesis record yields a proof only when its declared key is well formed and
 * belongs to the supplied key pair, and that the proof then serves one spec version. `rooted`
 * makes a valid record which the tests damage in one place at a time. The refusals are compared as
 * full text, and the JSON form is checked by round trips and by fixed pieces of the output. Key
 * pairs are generated per test, so expected messages are put together from the keys at hand.
 */
#include "delegate/runtime/genesis.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/time.hpp"

namespace verided::delegate::runtime {
namespace {

// One text for all malformed keys; it doesn't tell the caller whether length or characters were
// wrong.
constexpr std::string_view kUnrooted =
    "unrooted genesis: the genesis block's public_key_hex is not a well-formed 32-byte Ed25519 public key -- a genesis "
    "that names no valid chain-owner key cannot root a Delegate's authority chain";

// An empty `key_hex` means the owner's real key, so an empty key can't be made through this
// argument; a test that needs one must overwrite the field afterwards.
GenesisRecord rooted(const vrix::KeyPair& owner, std::string key_hex = {}) {
  GenesisRecord record;
  record.genesis.org_id = "org-acme";
  record.genesis.public_key_hex = key_hex.empty() ? vrix::keys::to_hex(owner.public_key()) : std::move(key_hex);
  record.genesis.created_at = *core::parse_rfc3339("2026-01-31T08:00:00Z");
  record.genesis.capabilities = {vrix::Capability::LlmCall};
  record.genesis.metadata = {{"purpose", "tests"}};
  record.spec_version = "tessel-spec-1.0";
  return record;
}

// The lambda takes unsigned char because `std::toupper` is undefined for negative values other
// than EOF.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return text;
}

TEST(VerifyGenesis, MintsAProofOnlyForTheDeclaredOwner) {
  const auto owner = vrix::KeyPair::generate();
  const auto other = vrix::KeyPair::generate();
  auto proof = verify_genesis(rooted(owner), owner);
  ASSERT_TRUE(proof.has_value()) << proof.error().message();
  EXPECT_EQ(proof->chain_owner_key(), vrix::keys::to_hex(owner.public_key()));
  EXPECT_EQ(proof->spec_version(), "tessel-spec-1.0");

  // The record still declares `owner` while `other` is supplied: both keys are well formed, so
  // this gets past the unrooted check and fails on the comparison.
  auto forged = verify_genesis(rooted(owner), other);
  ASSERT_FALSE(forged.has_value());
  EXPECT_EQ(forged.error().message(),
            "tampered genesis: the genesis block declares chain-owner key " + vrix::keys::to_hex(owner.public_key()) +
                " but the supplied chain-owner keypair's public key is " + vrix::keys::to_hex(other.public_key()) +
                " -- a genesis whose declared owner key differs from its signing key is forged and is rejected "
                "fail-closed");
}

TEST(VerifyGenesis, UpperCaseKeysAndTheirTamperedText) {
  const auto owner = vrix::KeyPair::generate();
  const auto other = vrix::KeyPair::generate();
  // Hex digits are compared without regard to case, but the proof and the error keep the spelling
  // the record declared. Normalising the stored key to lower case would break both expectations.
  const std::string declared = upper(vrix::keys::to_hex(owner.public_key()));
  auto proof = verify_genesis(rooted(owner, declared), owner);
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->chain_owner_key(), declared);
  auto forged = verify_genesis(rooted(owner, declared), other);
  ASSERT_FALSE(forged.has_value());
  // Reads the typed detail as well as the text, so callers can rely on the two keys without taking
  // the message apart.
  const auto* tampered = std::get_if<GenesisError::Tampered>(&forged.error().detail);
  ASSERT_NE(tampered, nullptr);
  EXPECT_EQ(tampered->declared, declared);
  EXPECT_EQ(tampered->supplied, vrix::keys::to_hex(other.public_key()));
}

TEST(VerifyGenesis, EveryUnrootedKeyGivesTheSameText) {
  const auto owner = vrix::KeyPair::generate();
  const std::string good = vrix::keys::to_hex(owner.public_key());
  // The third and the last entries are 64 bytes long, like a good key, so a length check alone
  // would let them through: one has a `g`, the other ends in the two UTF-8 bytes of a non-ASCII
  // letter. The 62 and 66 character entries are proper hex of the wrong length.
  const std::vector<std::string> unrooted{
      "x",  // replaced below by the empty text
      good.substr(0, 63),
      good.substr(0, 62) + "g0",
      good.substr(0, 62),         // 31 bytes
      good + "00",                // 33 bytes
      good.substr(0, 62) + "\xc3\xa9",  // a pair cut through a two-byte character
  };
  for (std::size_t i = 0; i < unrooted.size(); ++i) {
    GenesisRecord record = rooted(owner);
    record.genesis.public_key_hex = i == 0 ? std::string() : unrooted[i];
    auto r = verify_genesis(record, owner);
    ASSERT_FALSE(r.has_value()) << i;
    EXPECT_TRUE(std::holds_alternative<GenesisError::Unrooted>(r.error().detail)) << i;
    EXPECT_EQ(r.error().message(), kUnrooted) << i;
  }
}

TEST(VerifyGenesis, AProofBindsOnlyItsOwnSpecVersion) {
  const auto owner = vrix::KeyPair::generate();
  auto proof = verify_genesis(rooted(owner), owner);
  ASSERT_TRUE(proof.has_value());
  EXPECT_TRUE(check_proof_binds(*proof, "tessel-spec-1.0").has_value());
  // Versions must match exactly: a newer minor number, a change of case and an empty text are each
  // refused.
  for (std::string_view other : {"tessel-spec-1.1", "Tessel-Spec-1.0", ""}) {
    auto refused = check_proof_binds(*proof, other);
    ASSERT_FALSE(refused.has_value()) << other;
    EXPECT_EQ(refused.error().message(),
              "genesis-proof spec-version mismatch: the RehydrationProof was minted under spec version "
              "tessel-spec-1.0 but the Delegate metadata declares spec version " +
                  std::string(other) +
                  " -- the verified genesis does not authorise this Delegate and instantiation is rejected "
                  "fail-closed");
  }
}

TEST(GenesisRecordJson, RoundTrips) {
  const auto owner = vrix::KeyPair::generate();
  const GenesisRecord record = rooted(owner);
  auto back = from_json<GenesisRecord>(to_json(record));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, record);
}

TEST(GenesisRecordJson, RootedGenesisIsTheMinimalBootstrap) {
  const auto owner = vrix::KeyPair::generate();
  // The half second has to survive writing and reading, because the records are compared whole
  // below.
  const auto now = *core::parse_rfc3339("2026-01-31T08:00:00.5Z");
  GenesisRecord record = rooted_genesis(owner, "tessel-spec-2.0", now);
  const std::string text = to_json(record);
  // 48 is the length of the expected prefix, which ends just inside the name of the key field;
  // what follows is a random key.
  EXPECT_EQ(text.substr(0, 48), R"({"block":{"org_id":"org-delegate-spine","public_)");
  EXPECT_NE(text.find(R"("capabilities":["LlmCall"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("max_context_tokens":4096,"allowed_tools":[])"), std::string::npos) << text;
  // The last 63 characters close the block and then give the record's own `capabilities`, which
  // hold `cap.seed` and are separate from the `LlmCall` list checked above.
  EXPECT_EQ(text.substr(text.size() - 63), R"(},"spec_version":"tessel-spec-2.0","capabilities":["cap.seed"]})");
  auto back = from_json<GenesisRecord>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, record);
  auto proof = verify_genesis(record, owner);
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->spec_version(), "tessel-spec-2.0");
  // Only the first 22 characters, exactly the quoted text, are compared, so the rest of the
  // message is left open.
  EXPECT_EQ(from_json<GenesisRecord>(R"({"block":{},"spec_version":"x"})").error().message.substr(0, 22),
            "missing field `org_id`");
}

}  // namespace
}  // namespace verided::delegate::runtime

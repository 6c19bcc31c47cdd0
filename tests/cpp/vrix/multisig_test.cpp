// Counting a multi-signature bundle against its policy: who counts, who is missing.
#include <gtest/gtest.h>
#include <sodium.h>

#include "core/digest.hpp"
#include "vrix/multisig.hpp"

namespace v = verided::vrix;

namespace {

// One byte repeated as the seed gives a fixed key pair, so signer(1) is the same signer wherever
// it is called.
v::KeyPair signer(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return v::KeyPair::from_seed(seed);
}

// Returns "ok" or the message of the first rule the policy breaks, which is what lets the test
// below pin the order of the checks.
std::string policy_error(std::uint32_t threshold, std::vector<v::PublicKey> keys) {
  auto r = v::MultiSigPolicy::create(threshold, std::move(keys));
  return r ? std::string("ok") : r.error().message();
}

// The key's entry, but signed over something else.
v::MultiSigEntry forged(const v::KeyPair& key) { return v::sign_multisig(key, "another payload"); }

}  // namespace

TEST(MultiSig, PolicyChecksInOrder) {
  const auto a = signer(1).public_key(), b = signer(2).public_key();
  std::vector<v::PublicKey> many;
  // Fills 10 to 42 give 33 different keys, one more than the maximum of 32.
  for (int i = 0; i < 33; ++i) many.push_back(signer(static_cast<std::uint8_t>(10 + i)).public_key());
  EXPECT_EQ(policy_error(0, {a}), "multi-sig error: threshold must be at least 1");
  // A threshold of 40 also exceeds the 33 signers, so this input breaks two rules. The message
  // shows that the number of signers is checked before the threshold is compared with it.
  EXPECT_EQ(policy_error(40, many), "multi-sig error: too many signers: 33 (max 32)");
  EXPECT_EQ(policy_error(3, {a, b}), "multi-sig error: threshold 3 exceeds number of signers 2");
  // The threshold of 1 is within range, which leaves the repeated key as the fault.
  EXPECT_EQ(policy_error(1, {a, a}), "multi-sig error: duplicate signer in policy");
  EXPECT_EQ(policy_error(2, {a, b}), "ok");
}

TEST(MultiSig, CountsEachSignersFirstEntry) {
  const auto A = signer(1), B = signer(2), C = signer(3), D = signer(4);
  const std::string payload = "release 1.2";
  // Two of three must sign. D is deliberately left out, to play the outsider.
  const auto policy = *v::MultiSigPolicy::create(2, {A.public_key(), B.public_key(), C.public_key()});
  const v::Digest hash = verided::core::sha256(payload);
  // The signed message is the payload behind a fixed tag, so a signature over the bare payload
  // does not count as a multi-signature entry.
  EXPECT_EQ(v::multisig_message(payload), "VRIX-MULTISIG-v1:release 1.2");

  // The entries are put together directly instead of through add_signature, which would refuse the
  // repeated signer. An outsider's entry adds nothing: A, B and D give 2 valid, and C is the one
  // missing.
  const struct {
    std::string_view name;
    std::vector<v::MultiSigEntry> entries;
    std::uint64_t valid;
    bool met;
    std::vector<v::PublicKey> missing;
  } cases[] = {
      {"two valid and an outsider",
       {v::sign_multisig(A, payload), v::sign_multisig(B, payload), v::sign_multisig(D, payload)},
       2, true, {C.public_key()}},
      {"one signer twice", {v::sign_multisig(A, payload), v::sign_multisig(A, payload)}, 1, false,
       {B.public_key(), C.public_key()}},
      {"an invalid first entry hides a valid second, and its signer stays missing",
       {forged(A), v::sign_multisig(A, payload)}, 0, false, {A.public_key(), B.public_key(), C.public_key()}},
      {"a failing signer is missing beside valid ones",
       {v::sign_multisig(A, payload), forged(B), v::sign_multisig(C, payload)}, 2, true, {B.public_key()}},
      {"empty", {}, 0, false, {A.public_key(), B.public_key(), C.public_key()}},
  };
  for (const auto& c : cases) {
    // The hash matches the payload in each case, so the count is what varies. Falling short of the
    // threshold is a normal result with threshold_met false, not an error.
    auto r = policy.validate(v::MultiSigBundle{hash, c.entries}, payload);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->valid_signatures, c.valid) << c.name;
    EXPECT_EQ(r->threshold_met, c.met) << c.name;
    // The comparison depends on order: missing signers are listed as the policy lists them.
    EXPECT_EQ(r->missing_signers, c.missing) << c.name;
  }

  // The hash belongs to "release 1.2". A bundle for another payload is an error outright, with no
  // count given.
  auto other = policy.validate(v::MultiSigBundle{hash, {v::sign_multisig(A, payload)}}, "release 1.3");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "multi-sig error: payload hash does not match expected value");
}

TEST(MultiSigBundle, AddsEachSignerOnceOverItsOwnPayload) {
  const auto A = signer(1), B = signer(2), C = signer(3);
  const std::string payload = "release 1.2";
  // Stores the digest of the payload, against which each later add_signature call here is checked.
  auto bundle = v::MultiSigBundle::for_payload(payload);
  EXPECT_EQ(bundle.payload_hash, verided::core::sha256(payload));
  ASSERT_TRUE(bundle.add_signature(A, payload).has_value());
  ASSERT_TRUE(bundle.add_signature(B, payload).has_value());

  // A second entry would not raise the count, as the table above shows, so it is refused when
  // added.
  EXPECT_EQ(bundle.add_signature(A, payload).error().message(), "multi-sig error: duplicate signature from same signer");
  // The payload is checked first, even for a repeated signer.
  EXPECT_EQ(bundle.add_signature(A, "release 1.3").error().message(),
            "multi-sig error: payload hash does not match expected value");
  // C has not signed yet, so the payload is the sole reason for this refusal.
  EXPECT_EQ(bundle.add_signature(C, "release 1.3").error().message(),
            "multi-sig error: payload hash does not match expected value");
  // The three refused calls left nothing behind, and the accepted entries keep the order in which
  // they were added.
  ASSERT_EQ(bundle.signatures.size(), 2u);
  EXPECT_EQ(bundle.signatures[0].signer_public_key, A.public_key());
  EXPECT_EQ(bundle.signatures[1].signer_public_key, B.public_key());

  // The entry covers the tag and the payload, not the payload alone nor its digest.
  const auto& entry = bundle.signatures[0];
  EXPECT_TRUE(v::keys::verify_signature(entry.signature, A.public_key(), "VRIX-MULTISIG-v1:" + payload));
  EXPECT_FALSE(v::keys::verify_signature(entry.signature, A.public_key(), payload));
  const auto digest = verided::core::sha256(payload);
  // The view is given its length of 32 because a digest is raw bytes and may contain a zero, which
  // would end a C string early.
  EXPECT_FALSE(v::keys::verify_signature(entry.signature, A.public_key(),
                                         std::string_view(reinterpret_cast<const char*>(digest.data()), 32)));

  auto policy = v::MultiSigPolicy::create(2, {A.public_key(), B.public_key(), C.public_key()});
  ASSERT_TRUE(policy.has_value());
  // Two distinct valid signers meet the threshold of 2 although C is absent.
  EXPECT_TRUE(policy->validate(bundle, payload)->threshold_met);

  // An empty payload is allowed, and the signed message is then the tag alone.
  auto empty = v::MultiSigBundle::for_payload("");
  ASSERT_TRUE(empty.add_signature(A, "").has_value());
  EXPECT_TRUE(v::keys::verify_signature(empty.signatures[0].signature, A.public_key(), "VRIX-MULTISIG-v1:"));
}

TEST(MultiSig, AddSignatureChecksThePayloadAndTheSigner) {
  const auto A = signer(1), B = signer(2);
  v::MultiSigBundle bundle = v::MultiSigBundle::for_payload("deploy");
  EXPECT_EQ(bundle.payload_hash, verided::core::sha256("deploy"));
  ASSERT_TRUE(bundle.add_signature(A, "deploy").has_value());
  auto twice = bundle.add_signature(A, "deploy");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "multi-sig error: duplicate signature from same signer");
  // B is a new signer, so the one added character is what makes this fail.
  auto other = bundle.add_signature(B, "deploy!");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "multi-sig error: payload hash does not match expected value");
  // Both refusals leave the bundle with A's entry alone.
  ASSERT_EQ(bundle.signatures.size(), 1u);

  // Any standard Ed25519 verifier accepts the signature over the tagged message.
  const std::string message = "VRIX-MULTISIG-v1:deploy";
  const auto& entry = bundle.signatures[0];
  // Must run before the direct libsodium calls below. It returns 0 the first time, 1 if the
  // library is already set up and -1 on failure, hence the test for at least 0.
  ASSERT_EQ(sodium_init() >= 0, true);
  // Checks the entry with libsodium directly, without the library's own helper. A return of 0
  // means the signature is valid.
  EXPECT_EQ(crypto_sign_verify_detached(entry.signature.bytes().data(),
                                        reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                        entry.signer_public_key.data()),
            0);
  // The same signature must fail over the bare payload, whose 6 bytes leave out the terminating
  // zero. This proves that the tag is part of what was signed.
  EXPECT_NE(crypto_sign_verify_detached(entry.signature.bytes().data(),
                                        reinterpret_cast<const unsigned char*>("deploy"), 6,
                                        entry.signer_public_key.data()),
            0);
}

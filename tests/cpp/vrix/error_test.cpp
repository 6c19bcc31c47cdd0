// The fixed texts of the trust protocol's errors, as logs and Python exceptions show them.
#include <gtest/gtest.h>

#include "vrix/error.hpp"
#include "vrix/keys.hpp"

namespace v = verided::vrix;
namespace e = verided::vrix::errors;

namespace {

// Pairs an error with its full expected text. The text is only a view, so it has to point at
// something that outlives the case, such as the literals used below.
struct TextCase {
  v::VrixError error;
  std::string_view text;
};

}  // namespace

TEST(VrixError, DisplaysEveryVariantText) {
  using MS = v::MultiSigError;
  using CV = v::ConstraintViolation;
  using CR = v::ChainResolutionError;
  // The cases cover all 38 variants, with Algorithm, ChainResolution, ConstraintViolation and
  // MultiSig appearing twice to reach a second inner kind. Errors that wrap another put their
  // prefix before the inner text, except Algorithm, which shows the inner text alone. Watch the
  // order of arguments: ThresholdNotMet takes the required count first, so {2, 1} reads "1 valid
  // signatures, 2 required".
  const TextCase cases[] = {
      {e::Algorithm{{v::AlgorithmIdError::Kind::InvalidShape, "empty string"}},
       "alg_id must be a non-empty string, got empty string"},
      {e::Algorithm{{v::AlgorithmIdError::Kind::Unsupported, "vrix-v2", v::AlgorithmStatus::ReservedUnregistered}},
       "unsupported-algorithm: \"vrix-v2\" is reserved-unregistered; active tokens are [\"vrix-v1\"] (VRIX-08 v1.1 "
       "\u00a7" "3.3)"},
      {e::SignatureVerification{"x"}, "signature verification failed: x"},
      {e::SigningFailed{"x"}, "signing failed: x"},
      {e::ChainIntegrity{"x"}, "chain integrity violation: x"},
      {e::EmptyChain{}, "chain is empty"},
      {e::BlockIndexOutOfRange{5, 3}, "block index 5 out of range (chain length: 3)"},
      {e::DuplicateBlock{2}, "duplicate block hash detected at index 2"},
      {e::InvalidGenesis{"x"}, "invalid genesis block: x"},
      {e::InvalidEvidence{"x"}, "invalid evidence record: x"},
      {e::PostureTransitionDenied{"a", "b", "c"}, "posture transition denied from a to b: c"},
      {e::CapabilityDenied{"c", "r", "n"}, "capability denied: c requires posture r, current: n"},
      {e::LedgerError{"x"}, "ledger error: x"},
      {e::Serialization{"x"}, "serialization error: x"},
      {e::ResourceLimitExceeded{"digest_depth", 50, 51}, "resource limit exceeded: digest_depth (limit: 50, used: 51)"},
      {e::NotFound{"agent", "a1"}, "agent not found: a1"},
      {e::DelegationConstraintViolation{"x"}, "delegation constraint violation: x"},
      {e::DisjointAllowList{"operational", {"a"}, {"b"}},
       "operational allow-lists are disjoint: [\"a\"] vs [\"b\"]. Their intersection is empty, which is read as 'no "
       "restriction' and would widen both parents; refusing rather than emitting an unrestricted envelope"},
      {e::DelegationNotFound{"d"}, "delegation not found: d"},
      {e::DelegationRevoked{"d"}, "delegation revoked: d"},
      {e::DelegationExpired{"d"}, "delegation expired: d"},
      {e::HumanInterventionError{"x"}, "human intervention error: x"},
      {e::InvalidConfiguration{"x"}, "invalid configuration: x"},
      {e::NonceReplay{}, "nonce replay detected"},
      {e::TrustClockUnverifiable{"x"}, "trust-clock token unverifiable: x"},
      {e::ChallengeExpired{400, 300}, "challenge expired: age 400s exceeds max 300s"},
      {e::StoreError{"x"}, "store error: x"},
      {e::ChainResolution{{CR::Kind::CircularReference, "", 0, {"r1", "r2"}}},
       "chain resolution failed: circular reference detected among records: [r1, r2]"},
      {e::ChainResolution{{CR::Kind::BrokenChain, "r9", 3}}, "chain resolution failed: broken chain at position 3: missing record r9"},
      {e::ConstraintViolation{{CV::Kind::Operational, "deploy", "blocked"}},
       "constraint violated: operational constraint violated: deploy \u2014 blocked"},
      {e::ConstraintViolation{{CV::Kind::Financial, "per_action", "", 700, 500}},
       "constraint violated: financial constraint violated: per_action (actual: 700 cents, max: 500 cents)"},
      {e::RevokedRecord{"r", "why"}, "record r has been revoked: why"},
      {e::ExpiredCredential{"r"}, "credential expired: record r"},
      {e::InvalidReasoning{"x"}, "invalid reasoning trace: x"},
      {e::MultiSig{{MS::Kind::ThresholdNotMet, 2, 1}}, "multi-sig error: threshold not met: 1 valid signatures, 2 required"},
      {e::MultiSig{{MS::Kind::TooManySigners, 33}}, "multi-sig error: too many signers: 33 (max 32)"},
      {e::Shamir{{v::ShamirError::Kind::ThresholdTooLow, 1}},
       "shamir error: threshold 1 below floor: VRIX-10 requires 2 <= k <= n <= 9"},
      {e::DuplicateAuthority{"o"},
       "authority for org_id 'o' already registered; use replace(force_replace=true) to intentionally rotate"},
      {e::ReplaceRequiresForce{"o"},
       "replace() refused for org_id 'o' \u2014 pass force_replace=true to acknowledge that the existing authority "
       "will be overwritten"},
      {e::NoSuchAuthority{"o"}, "no existing authority for org_id 'o' \u2014 use register() for fresh inserts"},
      {e::Rfc3161{"x"}, "RFC 3161 timestamp error: x"},
      {e::Internal{"x"}, "internal error: x"},
  };
  // The variant name is printed on failure, since all cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text) << c.error.variant_name();
  EXPECT_EQ(v::kVrixErrorVariants, 38u);
  // Indices start at zero, so the last of 38 variants has index 37. Adding a variant, or moving
  // Internal from the end, has to be matched here.
  EXPECT_EQ(v::VrixError(e::Internal{"x"}).index(), 37u);
  // The name depends on the variant alone, so an empty payload is enough.
  EXPECT_EQ(v::VrixError(e::ConstraintViolation{}).variant_name(), "ConstraintViolation");
}

TEST(VrixError, DebugNamesTheVariantAndItsFields) {
  // The debug form follows the shape of the variant: a bare name when it has no fields,
  // parentheses around a single unnamed value, and braces with field names when there are several.
  EXPECT_EQ(v::VrixError(e::EmptyChain{}).debug(), "EmptyChain");
  // Text is quoted and its inner quotes are escaped, so a"b appears as "a\"b". Numbers, as in the
  // checks below, stay unquoted.
  EXPECT_EQ(v::VrixError(e::ChainIntegrity{"a\"b"}).debug(), "ChainIntegrity(\"a\\\"b\")");
  EXPECT_EQ(v::VrixError(e::ResourceLimitExceeded{"digest_depth", 50, 51}).debug(),
            "ResourceLimitExceeded { resource: \"digest_depth\", limit: 50, used: 51 }");
  EXPECT_EQ(v::VrixError(e::DuplicateBlock{4}).debug(), "DuplicateBlock(4)");
}

TEST(VrixError, InnerErrorTexts) {
  using AE = v::ArtifactError;
  // One struct serves all kinds, with two texts followed by numbers. This kind uses only the
  // number, so both texts are left empty.
  EXPECT_EQ((AE{AE::Kind::UnsupportedVersion, "", "", 2}.message()),
            "signed artifact version 2 is not supported (expected 1)");
  // The newline in the caller's text is shown as the two characters \n, which keeps the message on
  // a single line.
  EXPECT_EQ((AE{AE::Kind::AlgorithmMismatch, "vrix-v1", "x\n"}.message()),
            "algorithm mismatch: artifact claims \"vrix-v1\", caller expects \"x\\n\"");
  // The amount used is one above the limit, and the limit comes first in both the initialiser and
  // the text.
  EXPECT_EQ((AE{AE::Kind::ResourceLimitExceeded, "digest_string_bytes", "", 10000000, 10000001}.message()),
            "resource-limit-exceeded: digest_string_bytes (limit: 10000000, used: 10000001)");
  using AS = v::audit::AuditStoreError;
  EXPECT_EQ((AS{AS::Kind::InvalidDuration, "", "", -1.5}.message()),
            "invalid duration_ms: -1.5 (must be finite and non-negative)");
  // With IEEE doubles, 1.0 / 0.0 is positive infinity. It is not negative, so it is the "finite"
  // half of the rule that it breaks, and it is printed as inf.
  EXPECT_EQ((AS{AS::Kind::InvalidDuration, "", "", 1.0 / 0.0}.message()),
            "invalid duration_ms: inf (must be finite and non-negative)");
  EXPECT_EQ((AS{AS::Kind::ChainVerification, "e1", "bad"}.message()), "chain verification failed at event e1: bad");
  EXPECT_EQ(v::default_alg_id().text(), "vrix-v1");
}

TEST(VrixKeys, PublicKeyFromHex) {
  // 64 hex digits make the 32 bytes of a key.
  const std::string good(64, 'a');
  std::string bad_char = good;
  // g is the first letter past the hex digits. The reported position counts from zero, so it
  // matches the index used here.
  bad_char[10] = 'g';
  // The cases fail at different stages. 63 digits cannot be paired into bytes, and the bad
  // character cannot be decoded. 62 digits decode without trouble to 31 bytes and are refused only
  // by the length check, whose message has no "hex" in it.
  const struct {
    std::string text;
    std::string_view error;
  } cases[] = {
      {std::string(63, 'a'), "signature verification failed: invalid public key hex: Odd number of digits"},
      {bad_char, "signature verification failed: invalid public key hex: Invalid character 'g' at position 10"},
      {std::string(62, 'a'), "signature verification failed: public key must be 32 bytes"},
  };
  for (const auto& c : cases) {
    auto r = v::keys::public_key_from_hex(c.text);
    // Stops the test here if a bad key is accepted, because there would be no error to read on the
    // next line.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Upper-case digits are accepted too. Each pair AA gives 0xAA, and index 31 is the last byte, so
  // the whole text was decoded.
  auto ok = v::keys::public_key_from_hex(std::string(64, 'A'));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)[31], 0xAA);
}

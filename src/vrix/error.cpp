/*
 * Turns the trust protocol's error values into readable text. The smaller errors switch on their
 * kind and fill a sentence from general-purpose fields whose meaning changes with that kind, so a
 * field can be read correctly only together with the kind. VrixError holds a variant instead:
 * display() visits it for the sentence, while debug_of() visits it for the name-and-fields form,
 * taking the name from kNames by the variant's index. An inner error is first rendered by its own
 * message(), then prefixed for display or quoted for debug. No function here keeps state or
 * changes the error it reads.
 */
#include "vrix/error.hpp"

#include <array>

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"

namespace verided::vrix {

namespace tf = core::text_forms;

namespace {

// Strings shown in debug forms, and the two tokens of an algorithm mismatch, pass through here, so
// one quoting style covers them.
std::string error_quoted(std::string_view text) { return tf::string_debug(text); }

// The prefix must bring its own colon and space, because nothing is put between it and the
// resource name. Both limit errors share this tail but keep different prefixes: "resource limit
// exceeded: " with digest_depth, 50 and 51 gives "resource limit exceeded: digest_depth (limit:
// 50, used: 51)".
std::string limit_text(std::string_view prefix, std::string_view resource, std::uint64_t limit,
                       std::uint64_t used) {
  return fmt::format("{}{} (limit: {}, used: {})", prefix, resource, limit, used);
}

}  // namespace

// Chooses the sentence by kind; fields that the kind does not use are ignored, even when they are
// set. The switch has no default label, so a compiler that warns about unhandled enumerators can
// point out a kind added without a text.
std::string ArtifactError::message() const {
  switch (kind) {
    case Kind::UnsupportedVersion:
      // The expected version is written into the text and not read from a field, so it has to be
      // changed by hand if another version becomes acceptable.
      return fmt::format("signed artifact version {} is not supported (expected 1)", found);
    case Kind::Algorithm: return algorithm.message();
    case Kind::AlgorithmMismatch:
      // Here text holds the artifact's own token and expected holds the caller's. Swapping them
      // would still compile and would blame the wrong side.
      return fmt::format("algorithm mismatch: artifact claims {}, caller expects {}", error_quoted(text),
                         error_quoted(expected));
    case Kind::Canonicalization: return "canonical encoding failed: " + text;
    case Kind::SignatureVerification: return "signature verification failed: " + text;
    case Kind::InvalidSignature: return "signature has invalid shape: " + text;
    // For this kind found carries the limit, not a version, which is why it is passed in the limit
    // position.
    case Kind::ResourceLimitExceeded: return limit_text("resource-limit-exceeded: ", text, found, used);
  }
  // Reached only when kind holds a number outside the enumerators; the result is then an empty
  // string. The other message() methods end the same way.
  return {};
}

// The fields first and second change roles with the kind: for Tightening they are the dimension
// and the detail, for DataAccess the classification and the required one. Temporal has a single
// text and leaves second out.
std::string ConstraintViolation::message() const {
  switch (kind) {
    case Kind::Tightening: return fmt::format("constraint tightening violation in {}: {}", first, second);
    case Kind::Financial:
      // Amounts stay in whole cents with no conversion, so an actual of 1500 against a maximum of
      // 1000 reads "(actual: 1500 cents, max: 1000 cents)".
      return fmt::format("financial constraint violated: {} (actual: {} cents, max: {} cents)", first,
                         actual_cents, max_cents);
    case Kind::Temporal: return "temporal constraint violated: " + first;
    case Kind::DataAccess:
      return fmt::format("data access constraint violated: classification {}, required {}", first, second);
    case Kind::Operational: return fmt::format("operational constraint violated: {} \u2014 {}", first, second);
    case Kind::Communication:
      return fmt::format("communication constraint violated on channel {}: {}", first, second);
  }
  return {};
}

// Two plain numbers serve the kinds that report figures, so code that builds this error must fill
// a and b in the order the kind expects. The kinds with fixed sentences ignore both.
std::string MultiSigError::message() const {
  switch (kind) {
    case Kind::ThresholdTooLow: return "threshold must be at least 1";
    // In this case a is the threshold and b the number of signers.
    case Kind::ThresholdExceedsSigners: return fmt::format("threshold {} exceeds number of signers {}", a, b);
    case Kind::DuplicateSigner: return "duplicate signer in policy";
    case Kind::DuplicateSignature: return "duplicate signature from same signer";
    case Kind::UnauthorizedSigner: return "signer not in authorized set";
    case Kind::PayloadMismatch: return "payload hash does not match expected value";
    // The arguments are deliberately reversed: a is the required count and b the valid one, but
    // the sentence names the valid count first. With a = 3 and b = 2 it reads "threshold not met:
    // 2 valid signatures, 3 required".
    case Kind::ThresholdNotMet: return fmt::format("threshold not met: {} valid signatures, {} required", b, a);
    // The maximum is part of the sentence and is not taken from b, so it must be kept in step with
    // the limit that is enforced.
    case Kind::TooManySigners: return fmt::format("too many signers: {} (max 32)", a);
  }
  return {};
}

// As in MultiSigError, a and b depend on the kind, and text is used by the kinds that carry a
// reason or a word. Kinds that need no detail return a fixed sentence.
std::string ShamirError::message() const {
  // Shared by the two range errors, so the sentences for a threshold that is too low and a share
  // count that is too high quote the same bounds.
  constexpr std::string_view kRange = "VRIX-10 requires 2 <= k <= n <= 9";
  switch (kind) {
    case Kind::InvalidSecretLength:
      // The length is given in bits, not bytes: a 20-byte secret has to be reported with a = 160.
      return fmt::format("invalid master-secret length: {} bits (must be 128 or 256)", a);
    case Kind::ThresholdTooLow: return fmt::format("threshold {} below floor: {}", a, kRange);
    case Kind::ShareCountTooHigh: return fmt::format("share count {} exceeds ceiling: {}", a, kRange);
    case Kind::ThresholdExceedsShareCount: return fmt::format("threshold {} exceeds share count {}", a, b);
    case Kind::DegenerateSplit:
      // Here a is k and b is n, the same order as in ThresholdExceedsShareCount.
      return fmt::format("degenerate split rejected: k={}, n={} (k=1 or n=1 is trivially recoverable)", a, b);
    case Kind::UnderSupply:
      // The supplied count is in a and the needed count in b, the reverse of ThresholdNotMet
      // above. For a = 2 and b = 3 the text says 2 supplied and 3 required.
      return fmt::format("under-supply: {} mnemonics supplied, threshold requires {}", a, b);
    case Kind::OverSupply: return "over-supply or duplicate member index in the supplied mnemonic set";
    case Kind::MixedIdentifiers: return "mixed identifiers in mnemonic set: shares belong to different splits";
    case Kind::InconsistentParameters:
      return "inconsistent share parameters across the mnemonic set: " + text;
    case Kind::UnknownShard:
      return fmt::format("unknown shard: member index {} is not part of this split", a);
    case Kind::DigestMismatch: return "digest mismatch: reconstructed shares failed the integrity digest check";
    case Kind::UnknownWord: return "unknown wordlist word: '" + text + "'";
    case Kind::ChecksumMismatch: return "RS1024 checksum mismatch";
    case Kind::InvalidPadding: return "invalid padding: non-zero padding bits in mnemonic";
    case Kind::InvalidMnemonic: return "invalid mnemonic: " + text;
    case Kind::UnsupportedMultiGroup:
      return fmt::format(
          "unsupported multi-group share: group_count={}, group_threshold={} (only single-group is supported)",
          a, b);
    case Kind::UnsupportedIterationExponent:
      // The range is inclusive at both ends, so 15 is still supported and 16 is the first value
      // above it.
      return fmt::format("unsupported iteration exponent: {} (supported range 0..=15)", a);
    case Kind::Encoding: return "shamir encoding error: " + text;
    case Kind::InvalidHolderSet: return "invalid holder set: " + text;
  }
  return {};
}

// The field id names the genesis authority for one kind and the missing record for another; a
// circular reference uses the record list instead.
std::string ChainResolutionError::message() const {
  switch (kind) {
    case Kind::GenesisNotFound: return "genesis authority not found: " + id;
    case Kind::BrokenChain: return fmt::format("broken chain at position {}: missing record {}", gap_position, id);
    case Kind::CircularReference:
      // Ids are joined without quotes, in the order they were stored: r1 and r2 give "[r1, r2]",
      // and an empty list gives "[]".
      return fmt::format("circular reference detected among records: [{}]", fmt::join(record_ids, ", "));
  }
  return {};
}

namespace audit {

// For ChainVerification and DuplicateEvent text is an event id, while for Storage it is the reason
// itself. The two refusals have fixed sentences because the attempted operation is all they
// report.
std::string AuditStoreError::message() const {
  switch (kind) {
    case Kind::Storage: return "storage error: " + text;
    case Kind::ChainVerification: return fmt::format("chain verification failed at event {}: {}", text, reason);
    case Kind::UpdateRefused: return "update attempted on append-only store";
    case Kind::DeleteRefused: return "delete attempted on append-only store";
    case Kind::DuplicateEvent: return "duplicate event_id: " + text;
    case Kind::InvalidDuration:
      // The value shown is the rejected one, so it may be negative, infinite or not a number, and
      // the formatter has to cope with those as well.
      return "invalid duration_ms: " + tf::float_display(duration_ms) + " (must be finite and non-negative)";
  }
  return {};
}

}  // namespace audit

namespace {

using namespace errors;

// Used by both the display and the debug text, so an allow-list looks the same in each.
std::string list(const std::vector<std::string>& items) { return tf::string_list_debug(items); }

// Visits the stored alternative and returns its sentence. There is no catch-all lambda, so an
// alternative added to Detail does not compile until it gets a text here. std::visit also needs
// one return type from all the lambdas, which is why fixed sentences are wrapped in std::string.
// ConstraintViolation must be written with its errors:: qualifier: the using directive above makes
// both that wrapper and the vrix type of the same name visible, and the bare name would be
// ambiguous.
std::string display(const VrixError::Detail& detail) {
  return std::visit(
      core::Overloaded{
          [](const Algorithm& e) { return e.error.message(); },
          [](const SignatureVerification& e) { return "signature verification failed: " + e.text; },
          [](const SigningFailed& e) { return "signing failed: " + e.text; },
          [](const ChainIntegrity& e) { return "chain integrity violation: " + e.text; },
          [](const EmptyChain&) { return std::string("chain is empty"); },
          [](const BlockIndexOutOfRange& e) {
            return fmt::format("block index {} out of range (chain length: {})", e.index, e.chain_len);
          },
          [](const DuplicateBlock& e) { return fmt::format("duplicate block hash detected at index {}", e.index); },
          [](const InvalidGenesis& e) { return "invalid genesis block: " + e.text; },
          [](const InvalidEvidence& e) { return "invalid evidence record: " + e.text; },
          [](const PostureTransitionDenied& e) {
            return fmt::format("posture transition denied from {} to {}: {}", e.from, e.to, e.reason);
          },
          [](const CapabilityDenied& e) {
            // The field required is the posture the capability needs and current is the one in
            // force; both are strings, so the compiler would not notice a swap.
            return fmt::format("capability denied: {} requires posture {}, current: {}", e.capability, e.required,
                               e.current);
          },
          [](const LedgerError& e) { return "ledger error: " + e.text; },
          [](const Serialization& e) { return "serialization error: " + e.text; },
          [](const ResourceLimitExceeded& e) {
            // The prefix is spelled with spaces here and with hyphens in ArtifactError, so the two
            // texts differ even for the same resource and figures.
            return limit_text("resource limit exceeded: ", e.resource, e.limit, e.used);
          },
          [](const NotFound& e) { return e.entity_type + " not found: " + e.id; },
          [](const DelegationConstraintViolation& e) { return "delegation constraint violation: " + e.text; },
          [](const DisjointAllowList& e) {
            // The sentence gives the reason for the refusal: an empty allow-list means no
            // restriction, as check_operation in the evaluator also reads it. Two disjoint lists
            // such as [a] and [b] would intersect to an empty list and so permit more than either
            // parent.
            return fmt::format(
                "{} allow-lists are disjoint: {} vs {}. Their intersection is empty, which is read as 'no "
                "restriction' and would widen both parents; refusing rather than emitting an unrestricted "
                "envelope",
                e.dimension, list(e.a), list(e.b));
          },
          [](const DelegationNotFound& e) { return "delegation not found: " + e.delegation_id; },
          [](const DelegationRevoked& e) { return "delegation revoked: " + e.delegation_id; },
          [](const DelegationExpired& e) { return "delegation expired: " + e.delegation_id; },
          [](const HumanInterventionError& e) { return "human intervention error: " + e.detail; },
          [](const InvalidConfiguration& e) { return "invalid configuration: " + e.detail; },
          [](const NonceReplay&) { return std::string("nonce replay detected"); },
          [](const TrustClockUnverifiable& e) { return "trust-clock token unverifiable: " + e.text; },
          [](const ChallengeExpired& e) {
            return fmt::format("challenge expired: age {}s exceeds max {}s", e.age_secs, e.max_secs);
          },
          [](const StoreError& e) { return "store error: " + e.text; },
          [](const ChainResolution& e) { return "chain resolution failed: " + e.error.message(); },
          [](const errors::ConstraintViolation& e) { return "constraint violated: " + e.error.message(); },
          [](const RevokedRecord& e) { return fmt::format("record {} has been revoked: {}", e.record_id, e.reason); },
          [](const ExpiredCredential& e) { return "credential expired: record " + e.record_id; },
          [](const InvalidReasoning& e) { return "invalid reasoning trace: " + e.text; },
          [](const MultiSig& e) { return "multi-sig error: " + e.error.message(); },
          [](const Shamir& e) { return "shamir error: " + e.error.message(); },
          [](const DuplicateAuthority& e) {
            // This text and the two after it name the register() and replace() calls and the
            // force_replace argument, so renaming any of those means changing the sentences too.
            return "authority for org_id '" + e.org_id +
                   "' already registered; use replace(force_replace=true) to intentionally rotate";
          },
          [](const ReplaceRequiresForce& e) {
            return "replace() refused for org_id '" + e.org_id +
                   "' \u2014 pass force_replace=true to acknowledge that the existing authority will be overwritten";
          },
          [](const NoSuchAuthority& e) {
            return "no existing authority for org_id '" + e.org_id + "' \u2014 use register() for fresh inserts";
          },
          [](const Rfc3161& e) { return "RFC 3161 timestamp error: " + e.text; },
          [](const Internal& e) { return "internal error: " + e.detail; },
      },
      detail);
}

// Indexed by VrixError::index(), so the order must match the alternatives of Detail exactly:
// EmptyChain is entry 4 in both. The array size comes from the variant, which makes a surplus name
// a compile error, but a missing one compiles and leaves an empty name at the end, and a swapped
// pair goes unnoticed.
constexpr std::array<std::string_view, kVrixErrorVariants> kNames{
    "Algorithm", "SignatureVerification", "SigningFailed", "ChainIntegrity", "EmptyChain",
    "BlockIndexOutOfRange", "DuplicateBlock", "InvalidGenesis", "InvalidEvidence", "PostureTransitionDenied",
    "CapabilityDenied", "LedgerError", "Serialization", "ResourceLimitExceeded", "NotFound",
    "DelegationConstraintViolation", "DisjointAllowList", "DelegationNotFound", "DelegationRevoked",
    "DelegationExpired", "HumanInterventionError", "InvalidConfiguration", "NonceReplay",
    "TrustClockUnverifiable", "ChallengeExpired", "StoreError", "ChainResolution", "ConstraintViolation",
    "RevokedRecord", "ExpiredCredential", "InvalidReasoning", "MultiSig", "Shamir", "DuplicateAuthority",
    "ReplaceRequiresForce", "NoSuchAuthority", "Rfc3161", "Internal"};

// Debug forms: Name("text"), Name(3), Name { field: value, ... }; an inner error shows as
// its display text.
class DebugForm {
 public:
  // Starts the output with the bare name. After that a caller either chains field() calls and
  // finishes with done(), or calls tuple() once; mixing the two would put parentheses inside an
  // open brace.
  explicit DebugForm(std::string_view name) : out_(name) {}
  DebugForm& field(std::string_view name, std::string_view value) { return raw(name, error_quoted(value)); }
  // Numbers are added without quotes, which is how a reader tells the number 3 from the text "3".
  DebugForm& field(std::string_view name, std::uint64_t value) { return raw(name, std::to_string(value)); }
  DebugForm& field(std::string_view name, const std::vector<std::string>& value) { return raw(name, list(value)); }
  // Takes text that is already rendered and adds no quotes, so callers quote strings themselves
  // and pass numbers as bare digits.
  std::string tuple(std::string_view rendered) { return out_ + "(" + std::string(rendered) + ")"; }
  // The closing brace is added only if a field opened one; with no fields the result is the name
  // alone, as for EmptyChain.
  std::string done() { return named_ ? out_ + " }" : out_; }

 private:
  // The first field opens the brace and later ones add a comma. For BlockIndexOutOfRange with
  // index 7 and chain_len 3, the text grows from " { index: 7" to ", chain_len: 3", and done()
  // then closes it: "BlockIndexOutOfRange { index: 7, chain_len: 3 }".
  DebugForm& raw(std::string_view name, const std::string& value) {
    out_ += named_ ? ", " : " { ";
    named_ = true;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  std::string out_;
  // True once a field has been written; it decides both the separator in raw() and whether done()
  // closes a brace.
  bool named_ = false;
};

// The name must belong to the alternative held in detail, since it is not checked here.
// Alternatives without a lambda of their own fall to the generic one at the end, which reads
// e.text; a new alternative with no such member therefore fails to compile until it is given its
// own case. The exact lambdas win over the generic one by overload resolution, not by their
// position.
std::string debug_of(std::string_view name, const VrixError::Detail& detail) {
  DebugForm f(name);
  return std::visit(
      core::Overloaded{
          [&](const Algorithm& e) { return f.tuple(error_quoted(e.error.message())); },
          [&](const ChainResolution& e) { return f.tuple(error_quoted(e.error.message())); },
          [&](const errors::ConstraintViolation& e) { return f.tuple(error_quoted(e.error.message())); },
          [&](const MultiSig& e) { return f.tuple(error_quoted(e.error.message())); },
          [&](const Shamir& e) { return f.tuple(error_quoted(e.error.message())); },
          [&](const EmptyChain&) { return f.done(); },
          [&](const NonceReplay&) { return f.done(); },
          [&](const DuplicateBlock& e) { return f.tuple(std::to_string(e.index)); },
          [&](const BlockIndexOutOfRange& e) { return f.field("index", e.index).field("chain_len", e.chain_len).done(); },
          [&](const PostureTransitionDenied& e) {
            return f.field("from", e.from).field("to", e.to).field("reason", e.reason).done();
          },
          [&](const CapabilityDenied& e) {
            return f.field("capability", e.capability).field("required", e.required).field("current", e.current).done();
          },
          [&](const ResourceLimitExceeded& e) {
            return f.field("resource", e.resource).field("limit", e.limit).field("used", e.used).done();
          },
          [&](const NotFound& e) { return f.field("entity_type", e.entity_type).field("id", e.id).done(); },
          [&](const DisjointAllowList& e) {
            // The two lists go through the vector overload of field(), so each is rendered as a
            // list and not as one quoted string.
            return f.field("dimension", e.dimension).field("a", e.a).field("b", e.b).done();
          },
          [&](const DelegationNotFound& e) { return f.field("delegation_id", e.delegation_id).done(); },
          [&](const DelegationRevoked& e) { return f.field("delegation_id", e.delegation_id).done(); },
          [&](const DelegationExpired& e) { return f.field("delegation_id", e.delegation_id).done(); },
          [&](const HumanInterventionError& e) { return f.field("detail", e.detail).done(); },
          [&](const InvalidConfiguration& e) { return f.field("detail", e.detail).done(); },
          [&](const ChallengeExpired& e) { return f.field("age_secs", e.age_secs).field("max_secs", e.max_secs).done(); },
          [&](const RevokedRecord& e) { return f.field("record_id", e.record_id).field("reason", e.reason).done(); },
          [&](const ExpiredCredential& e) { return f.field("record_id", e.record_id).done(); },
          [&](const DuplicateAuthority& e) { return f.field("org_id", e.org_id).done(); },
          [&](const ReplaceRequiresForce& e) { return f.field("org_id", e.org_id).done(); },
          [&](const NoSuchAuthority& e) { return f.field("org_id", e.org_id).done(); },
          [&](const Internal& e) { return f.field("detail", e.detail).done(); },
          [&](const auto& e) { return f.tuple(error_quoted(e.text)); },
      },
      detail);
}

}  // namespace

std::string VrixError::message() const { return display(detail_); }

// The view refers to a string literal, so it stays valid after the error itself is gone.
std::string_view VrixError::variant_name() const { return kNames[detail_.index()]; }

std::string VrixError::debug() const { return debug_of(variant_name(), detail_); }

AlgorithmId default_alg_id() { return AlgorithmId::default_id(); }

}  // namespace verided::vrix

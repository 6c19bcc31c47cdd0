// VrixError: the one error of the trust protocol, with the smaller errors that travel inside
// it (signed artifacts, constraint violations, multi-signature, secret sharing, chain
// resolution, the audit store). Every fallible trust operation returns its result or one of
// these; the display text is what logs, enclosing messages and Python exceptions show, so
// each text is fixed. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vrix/algorithm_id.hpp"

namespace verided::vrix {

// ---- signed artifacts ----

struct ArtifactError {
  enum class Kind : std::uint8_t {
    UnsupportedVersion,
    Algorithm,
    AlgorithmMismatch,
    Canonicalization,
    SignatureVerification,
    InvalidSignature,
    ResourceLimitExceeded,
  };
  Kind kind;
  std::string text;      // the reason; AlgorithmMismatch: the artifact's token; limit: its name
  std::string expected;  // AlgorithmMismatch: the caller's token
  std::uint64_t found = 0;  // UnsupportedVersion: the version; limit: the limit
  std::uint64_t used = 0;   // limit: the amount used
  AlgorithmIdError algorithm{AlgorithmIdError::Kind::InvalidShape, {}};

  std::string message() const;
};

// ---- constraint violations ----

struct ConstraintViolation {
  enum class Kind : std::uint8_t { Tightening, Financial, Temporal, DataAccess, Operational, Communication };
  Kind kind;
  std::string first;   // dimension, limit, detail, classification, operation or channel
  std::string second;  // detail or required ("" where the variant has one text)
  std::uint64_t actual_cents = 0;
  std::uint64_t max_cents = 0;

  std::string message() const;
};

// ---- multi-signature ----

struct MultiSigError {
  enum class Kind : std::uint8_t {
    ThresholdTooLow,
    ThresholdExceedsSigners,
    DuplicateSigner,
    DuplicateSignature,
    UnauthorizedSigner,
    PayloadMismatch,
    ThresholdNotMet,
    TooManySigners,
  };
  Kind kind;
  std::uint64_t a = 0;  // threshold, required or count
  std::uint64_t b = 0;  // signers or valid

  std::string message() const;
};

// ---- secret sharing ----

struct ShamirError {
  enum class Kind : std::uint8_t {
    InvalidSecretLength,
    ThresholdTooLow,
    ShareCountTooHigh,
    ThresholdExceedsShareCount,
    DegenerateSplit,
    UnderSupply,
    OverSupply,
    MixedIdentifiers,
    InconsistentParameters,
    UnknownShard,
    DigestMismatch,
    UnknownWord,
    ChecksumMismatch,
    InvalidPadding,
    InvalidMnemonic,
    UnsupportedMultiGroup,
    UnsupportedIterationExponent,
    Encoding,
    InvalidHolderSet,
  };
  Kind kind;
  std::uint64_t a = 0;  // got_bits, k, n (alone), supplied, member_index, group_count, got
  std::uint64_t b = 0;  // n (with k), required, group_threshold
  std::string text;

  std::string message() const;
};

// ---- chain resolution ----

struct ChainResolutionError {
  enum class Kind : std::uint8_t { GenesisNotFound, BrokenChain, CircularReference };
  Kind kind;
  std::string id;  // authority_id or missing_record_id
  std::uint64_t gap_position = 0;
  std::vector<std::string> record_ids;

  std::string message() const;
};

namespace audit {

struct AuditStoreError {
  enum class Kind : std::uint8_t { Storage, ChainVerification, UpdateRefused, DeleteRefused, DuplicateEvent, InvalidDuration };
  Kind kind;
  std::string text;    // storage text or event id
  std::string reason;  // ChainVerification
  double duration_ms = 0;

  std::string message() const;
};

}  // namespace audit

// ---- VrixError ----

namespace errors {

struct Algorithm { AlgorithmIdError error; };
struct SignatureVerification { std::string text; };
struct SigningFailed { std::string text; };
struct ChainIntegrity { std::string text; };
struct EmptyChain {};
struct BlockIndexOutOfRange { std::uint64_t index; std::uint64_t chain_len; };
struct DuplicateBlock { std::uint64_t index; };
struct InvalidGenesis { std::string text; };
struct InvalidEvidence { std::string text; };
struct PostureTransitionDenied { std::string from, to, reason; };
struct CapabilityDenied { std::string capability, required, current; };
struct LedgerError { std::string text; };
struct Serialization { std::string text; };
struct ResourceLimitExceeded { std::string resource; std::uint64_t limit; std::uint64_t used; };
struct NotFound { std::string entity_type, id; };
struct DelegationConstraintViolation { std::string text; };
struct DisjointAllowList { std::string dimension; std::vector<std::string> a, b; };
struct DelegationNotFound { std::string delegation_id; };
struct DelegationRevoked { std::string delegation_id; };
struct DelegationExpired { std::string delegation_id; };
struct HumanInterventionError { std::string detail; };
struct InvalidConfiguration { std::string detail; };
struct NonceReplay {};
struct TrustClockUnverifiable { std::string text; };
struct ChallengeExpired { std::uint64_t age_secs, max_secs; };
struct StoreError { std::string text; };
struct ChainResolution { ChainResolutionError error; };
struct ConstraintViolation { vrix::ConstraintViolation error; };
struct RevokedRecord { std::string record_id, reason; };
struct ExpiredCredential { std::string record_id; };
struct InvalidReasoning { std::string text; };
struct MultiSig { MultiSigError error; };
struct Shamir { ShamirError error; };
struct DuplicateAuthority { std::string org_id; };
struct ReplaceRequiresForce { std::string org_id; };
struct NoSuchAuthority { std::string org_id; };
struct Rfc3161 { std::string text; };
struct Internal { std::string detail; };

}  // namespace errors

class VrixError {
 public:
  // Variant order is part of the protocol: index() is the variant's number.
  using Detail = std::variant<
      errors::Algorithm, errors::SignatureVerification, errors::SigningFailed, errors::ChainIntegrity,
      errors::EmptyChain, errors::BlockIndexOutOfRange, errors::DuplicateBlock, errors::InvalidGenesis,
      errors::InvalidEvidence, errors::PostureTransitionDenied, errors::CapabilityDenied, errors::LedgerError,
      errors::Serialization, errors::ResourceLimitExceeded, errors::NotFound,
      errors::DelegationConstraintViolation, errors::DisjointAllowList, errors::DelegationNotFound,
      errors::DelegationRevoked, errors::DelegationExpired, errors::HumanInterventionError,
      errors::InvalidConfiguration, errors::NonceReplay, errors::TrustClockUnverifiable,
      errors::ChallengeExpired, errors::StoreError, errors::ChainResolution, errors::ConstraintViolation,
      errors::RevokedRecord, errors::ExpiredCredential, errors::InvalidReasoning, errors::MultiSig,
      errors::Shamir, errors::DuplicateAuthority, errors::ReplaceRequiresForce, errors::NoSuchAuthority,
      errors::Rfc3161, errors::Internal>;

  template <class D>
    requires std::is_constructible_v<Detail, D&&>
  VrixError(D&& detail) : detail_(std::forward<D>(detail)) {}  // NOLINT: implicit

  const Detail& detail() const { return detail_; }
  std::size_t index() const { return detail_.index(); }
  template <class D>
  const D* as() const { return std::get_if<D>(&detail_); }

  // The display text.
  std::string message() const;
  // The variant's name with its fields: ChainIntegrity("x"), EmptyChain,
  // ResourceLimitExceeded { resource: "digest_depth", limit: 50, used: 51 }.
  std::string debug() const;
  // The variant's name alone.
  std::string_view variant_name() const;

 private:
  Detail detail_;
};

inline constexpr std::size_t kVrixErrorVariants = std::variant_size_v<VrixError::Detail>;

// The default algorithm identifier, "vrix-v1".
AlgorithmId default_alg_id();

}  // namespace verided::vrix

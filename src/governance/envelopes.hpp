// Constraint envelopes in the organisation: the envelope set on a role and on a task, the
// tightening check that refuses a child wider than its parent, the dimension-by-dimension
// intersection of two envelopes, and the effective envelope of a role (and task) composed
// from its whole ancestor chain. Envelopes only tighten going down. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "governance/addressing.hpp"
#include "governance/errors.hpp"
#include "vrix/envelope.hpp"

namespace verided::governance {

using vrix::constraints::ConstraintEnvelope;

// The envelope set on a role; stored under its address text.
struct RoleEnvelope {
  Address role_address;
  ConstraintEnvelope envelope;
  std::uint64_t version = 1;
  std::optional<Address> set_by;
  core::UtcNanos created_at{};
  core::UtcNanos modified_at{};
  // Whether cross-department bridge access may pass through this role.
  bool allow_bridge = false;
};

using ContentDigest = std::array<std::uint8_t, 32>;

// SHA-256 of the JSON form of a role envelope's constraint envelope.
ContentDigest envelope_content_digest(const RoleEnvelope& role);

// A role envelope as a store keeps it: frozen, with its content digest taken once when it
// was stored. Nothing can change the record afterwards (storing again makes a new one), so
// the digest never goes stale, and readers share the record instead of copying it.
struct StoredRoleEnvelope {
  explicit StoredRoleEnvelope(RoleEnvelope role)
      : envelope(std::move(role)), content_digest(envelope_content_digest(envelope)) {}
  const RoleEnvelope envelope;
  const ContentDigest content_digest;
};
using StoredRoleEnvelopeRef = std::shared_ptr<const StoredRoleEnvelope>;

// The envelope of one task under a role; stored under its task id.
struct TaskEnvelope {
  std::string task_id;
  Address role_address;
  ConstraintEnvelope envelope;
  std::optional<core::UtcNanos> expires_at;
  // The principal that authored the task envelope.
  std::optional<Address> created_by;
};

// The first widening a child envelope makes, by dimension.
struct MonotonicTighteningError {
  enum class Kind : std::uint8_t {
    FinancialWidening,
    OperationalWidening,
    TemporalWidening,
    DataAccessWidening,
    CommunicationWidening,
    DimensionRemoved,
  };
  Kind kind = Kind::FinancialWidening;
  std::string detail;
  // "financial widening: {detail}", ...
  std::string message() const;
};

Result<void, MonotonicTighteningError> validate_tightening(const vrix::Dimensions& parent,
                                                           const vrix::Dimensions& child);

// For a child that stands on its own in place of its parent (a cascade edge, a delegate's
// proven parent-child pair): besides validate_tightening, every dimension the parent
// constrains must still be there, since a dimension the child leaves out would stand
// unconstrained. validate_tightening skips such a dimension, which is right only where the
// child is folded into its ancestors.
Result<void, MonotonicTighteningError> validate_standalone_tightening(const vrix::Dimensions& parent,
                                                                      const vrix::Dimensions& child);

// The composition of the accumulated (ancestor) side A with the incoming side B: never
// wider than either; two non-empty allow-lists with nothing in common are refused, since an
// empty allow-list reads as no restriction.
Result<vrix::Dimensions, EnvelopeError> intersect_dimensions(const vrix::Dimensions& accumulated,
                                                             const vrix::Dimensions& incoming);

// 0 hourly, 1 daily, 2 weekly, 3 monthly, 4 anything else (lower-cased, not trimmed).
int period_rank(std::string_view period);

struct EffectiveEnvelopeSnapshot {
  ConstraintEnvelope envelope;
  std::vector<Address> chain;
  std::array<std::uint8_t, 32> version_hash{};
  core::UtcNanos computed_at{};
  // The chain's envelope content, so that a snapshot goes stale when a stored envelope is
  // rewritten under an unchanged version.
  std::array<std::uint8_t, 32> content_digest{};
};

// The snapshot of a role without any stored envelope: version "unconstrained", no
// dimensions, a zero version hash, the one address as its chain.
EffectiveEnvelopeSnapshot unconstrained_snapshot(const Address& role);

// SHA-256 over each role envelope's version as 8 little-endian bytes, in chain order.
std::array<std::uint8_t, 32> chain_version_hash(std::span<const RoleEnvelope> chain);
std::array<std::uint8_t, 32> stored_chain_version_hash(std::span<const StoredRoleEnvelopeRef> chain);
// SHA-256 over each role envelope's address text, ":" and its content digest, in chain order.
ContentDigest chain_content_digest(std::span<const RoleEnvelope> chain);
// The same from the digests taken when the envelopes were stored.
ContentDigest stored_chain_content_digest(std::span<const StoredRoleEnvelopeRef> chain);

// `chain` is root first, the role's own envelope last.
Result<EffectiveEnvelopeSnapshot, EnvelopeError> compute_effective_envelope(std::span<const RoleEnvelope> chain,
                                                                             const TaskEnvelope* task);
// The same over stored records, with the digests taken when they were stored.
Result<EffectiveEnvelopeSnapshot, EnvelopeError> compute_stored_effective_envelope(
    std::span<const StoredRoleEnvelopeRef> chain, const TaskEnvelope* task);

}  // namespace verided::governance

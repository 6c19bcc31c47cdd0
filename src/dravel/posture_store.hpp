// The posture store: for each principal (tenant, agent) the posture levels recorded for it,
// the evidence that came with each change and the recoveries it went through. Its one
// policy is the post-recovery cooling-off: after a recovery, raising the principal's level
// is refused until a trusted time (vouched for by a trust clock, never the local clock)
// lies more than seven days after the recovery, and refused outright without one.
//
// Levels are ranks in ascending autonomy, 1 (pseudo agent) to 5 (delegated); 0 means none.
// The in-memory store keeps everything behind one lock; it may be shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/trust_clock.hpp"

namespace verided::dravel {

using PostureRank = std::uint8_t;

class PostureStoreError {
 public:
  enum class Kind : std::uint8_t {
    TenantIdEmpty,
    AgentIdEmpty,
    HistoryWindowUnbounded,
    Io,
    Serialization,
    EvidenceTenantMismatch,
    CoolingOffActive,
    TrustedTimeUnavailable,
  };

  static PostureStoreError of(Kind kind, std::string detail = {}) { return PostureStoreError(kind, std::move(detail)); }
  static PostureStoreError cooling_off(core::UtcNanos until, core::UtcNanos recovered_at);

  Kind kind() const { return kind_; }
  std::optional<core::UtcNanos> until() const { return until_; }
  std::optional<core::UtcNanos> recovered_at() const { return recovered_at_; }
  std::string to_string() const;

  friend bool operator==(const PostureStoreError&, const PostureStoreError&) = default;

 private:
  PostureStoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  std::optional<core::UtcNanos> until_;
  std::optional<core::UtcNanos> recovered_at_;
};

template <class T>
using PostureStoreResult = Result<T, PostureStoreError>;

// "2026-03-01 08:15:00 UTC"; a 3, 6 or 9 digit fraction of the second only when it is not zero.
std::string posture_store_time_text(core::UtcNanos at);

// What produced a piece of evidence. Posture transitions of a trust project write
// PostureTransition; Other carries a free text.
enum class EvidenceKindTag : std::uint8_t {
  Attestation,
  Observation,
  Incident,
  Review,
  PostureTransition,
  Recovery,
  Other,
};
struct EvidenceKind {
  EvidenceKindTag tag = EvidenceKindTag::Observation;
  std::string other;  // only for Other
  friend bool operator==(const EvidenceKind&, const EvidenceKind&) = default;
};

struct PostureEvidence {
  std::string tenant_id;
  std::string agent_id;
  std::string source;
  EvidenceKind kind;
  core::json::Json details;
  std::string evidence_id;  // a fresh version-4 UUID
  core::UtcNanos recorded_at{};

  // A fresh id and `recorded_at` now.
  static PostureEvidence create(std::string tenant_id, std::string agent_id, std::string source, EvidenceKind kind,
                                core::json::Json details);
};

struct PostureHistoryEntry {
  std::string tenant_id;
  std::string agent_id;
  PostureEvidence evidence;
  core::UtcNanos at{};  // the store's clock when recorded
  PostureRank posture = 0;
};

// Proof of a restore; the store only compares receipts for equality.
struct RestoreReceipt {
  std::string receipt_id;
  std::string issuer;
  std::string attestation;
  friend bool operator==(const RestoreReceipt&, const RestoreReceipt&) = default;
};

struct RecoveryEntry {
  std::string tenant_id;
  std::string agent_id;
  RestoreReceipt receipt;
  core::UtcNanos recovered_at{};
  core::UtcNanos recorded_at{};
  PostureRank posture = 0;
};

// The trusted time a token vouches for, or a failure whose text is never kept.
class TrustedTimeVerifier {
 public:
  virtual ~TrustedTimeVerifier() = default;
  virtual std::optional<core::UtcNanos> verify(const vrix::TrustClockToken& token) = 0;
};

// A trust clock as the store's verifier.
class TrustClockTimeVerifier final : public TrustedTimeVerifier {
 public:
  explicit TrustClockTimeVerifier(std::shared_ptr<vrix::TrustClock> clock) : clock_(std::move(clock)) {}
  std::optional<core::UtcNanos> verify(const vrix::TrustClockToken& token) override;

 private:
  std::shared_ptr<vrix::TrustClock> clock_;
};

class PostureStore {
 public:
  virtual ~PostureStore() = default;

  virtual PostureStoreResult<void> record_posture(std::string_view tenant_id, std::string_view agent_id,
                                                  PostureRank posture, PostureEvidence evidence,
                                                  const std::optional<vrix::TrustClockToken>& token) = 0;
  virtual PostureStoreResult<PostureRank> posture_at(std::string_view tenant_id, std::string_view agent_id,
                                                     core::UtcNanos at) const = 0;
  virtual PostureStoreResult<PostureRank> current_posture(std::string_view tenant_id,
                                                          std::string_view agent_id) const = 0;
  virtual PostureStoreResult<std::vector<PostureHistoryEntry>> history(std::string_view tenant_id,
                                                                       std::string_view agent_id, core::UtcNanos from,
                                                                       core::UtcNanos to, std::size_t limit) const = 0;
  virtual PostureStoreResult<void> append_evidence(PostureEvidence evidence) = 0;
  virtual PostureStoreResult<void> record_recovery(std::string_view tenant_id, std::string_view agent_id,
                                                   PostureRank posture, RestoreReceipt receipt,
                                                   core::UtcNanos recovered_at, PostureEvidence evidence) = 0;
  virtual PostureStoreResult<std::optional<core::UtcNanos>> latest_recovery(std::string_view tenant_id,
                                                                            std::string_view agent_id) const = 0;
  virtual PostureStoreResult<void> check_upgrade(std::string_view tenant_id, std::string_view agent_id,
                                                 PostureRank posture,
                                                 const std::optional<vrix::TrustClockToken>& token) = 0;
  // The same as `current_posture`.
  virtual PostureStoreResult<PostureRank> posture(std::string_view tenant_id, std::string_view agent_id) const = 0;
};

// The most entries one `history` call returns.
inline constexpr std::size_t kPostureHistoryLimit = 10000;

class InMemoryPostureStore final : public PostureStore {
 public:
  using Clock = std::function<core::UtcNanos()>;

  // No trust clock: every raise after a recovery is refused. The wall clock is the
  // system's unless a test supplies another.
  explicit InMemoryPostureStore(std::shared_ptr<TrustedTimeVerifier> trust_clock = nullptr, Clock clock = {});

  PostureStoreResult<void> record_posture(std::string_view tenant_id, std::string_view agent_id, PostureRank posture,
                                          PostureEvidence evidence,
                                          const std::optional<vrix::TrustClockToken>& token) override;
  PostureStoreResult<PostureRank> posture_at(std::string_view tenant_id, std::string_view agent_id,
                                             core::UtcNanos at) const override;
  PostureStoreResult<PostureRank> current_posture(std::string_view tenant_id, std::string_view agent_id) const override;
  PostureStoreResult<std::vector<PostureHistoryEntry>> history(std::string_view tenant_id, std::string_view agent_id,
                                                               core::UtcNanos from, core::UtcNanos to,
                                                               std::size_t limit) const override;
  PostureStoreResult<void> append_evidence(PostureEvidence evidence) override;
  PostureStoreResult<void> record_recovery(std::string_view tenant_id, std::string_view agent_id, PostureRank posture,
                                           RestoreReceipt receipt, core::UtcNanos recovered_at,
                                           PostureEvidence evidence) override;
  PostureStoreResult<std::optional<core::UtcNanos>> latest_recovery(std::string_view tenant_id,
                                                                    std::string_view agent_id) const override;
  PostureStoreResult<void> check_upgrade(std::string_view tenant_id, std::string_view agent_id, PostureRank posture,
                                         const std::optional<vrix::TrustClockToken>& token) override;
  PostureStoreResult<PostureRank> posture(std::string_view tenant_id, std::string_view agent_id) const override;

  // The evidence of one tenant, in recording order (for inspection).
  std::vector<PostureEvidence> evidence_of(std::string_view tenant_id) const;

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, std::string>& key) const;
  };
  using Principal = std::pair<std::string, std::string>;

  core::UtcNanos now() const;
  // Under the lock: the level of the newest entry not later than `at`, or none.
  std::optional<PostureRank> level_at_locked(const Principal& key, core::UtcNanos at) const;
  // Under the lock: the cooling-off rule. `zero_counts_as_one` is record_posture's reading.
  PostureStoreResult<void> cooling_off_locked(const Principal& key, PostureRank requested,
                                              const std::optional<vrix::TrustClockToken>& token, core::UtcNanos now,
                                              bool zero_counts_as_one);

  std::shared_ptr<TrustedTimeVerifier> trust_clock_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<Principal, std::vector<PostureHistoryEntry>, KeyHash> history_;
  std::unordered_map<std::string, std::vector<PostureEvidence>> evidence_;
  std::unordered_map<Principal, std::vector<RecoveryEntry>, KeyHash> recoveries_;
};

}  // namespace verided::dravel

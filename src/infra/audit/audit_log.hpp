// AuditLog: an append-only, tamper-evident log in memory. Every entry carries the SHA-256
// hash of its own fields and of the previous entry's hash, so a later verification walk
// finds any changed, removed or reordered entry. Entries leave the log only through
// retention, which legal holds can block, and a report sums up a period with a verification
// of the whole chain.
//
// Not thread-safe: the log has no lock of its own; callers serialise changes against reads
// (one writer, or several readers, at a time). The records are plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace verided::infra {

using AuditTime = std::chrono::sys_time<std::chrono::nanoseconds>;

class AuditEventType {
 public:
  enum class Kind {
    WorkflowStarted,
    WorkflowCompleted,
    WorkflowFailed,
    NodeStarted,
    NodeCompleted,
    NodeFailed,
    AccessGranted,
    AccessDenied,
    ConfigChanged,
    ResourceCreated,
    ResourceDeleted,
    Custom,
  };

  AuditEventType(Kind kind) : kind_(kind) {}  // NOLINT: implicit, for the built-in kinds
  static AuditEventType custom(std::string name) { return AuditEventType(Kind::Custom, std::move(name)); }

  Kind kind() const { return kind_; }
  // The custom name; empty for the built-in kinds.
  const std::string& custom_name() const { return name_; }
  // "WorkflowStarted", ..., or "Custom(name)".
  std::string as_str() const;

  friend bool operator==(const AuditEventType& a, const AuditEventType& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Custom || a.name_ == b.name_);
  }

 private:
  AuditEventType(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

struct AuditEntry {
  std::uint64_t sequence_number = 0;
  AuditTime timestamp{};
  AuditEventType event_type = AuditEventType::Kind::Custom;
  std::string actor;
  std::string action;
  std::string resource;
  std::string outcome;
  std::map<std::string, std::string> metadata;
  std::string prev_hash;
  std::string hash;

  // The hash of the entry's fields (prev_hash included, hash itself excluded): SHA-256 of
  // "seq:prev_hash:timestamp:event_type:actor:action:resource:outcome:k=v;k=v" in lower-case hex.
  std::string compute_hash() const;
  // The pre-image that compute_hash digests.
  std::string hash_preimage() const;
};

struct LegalHold {
  std::string hold_id;
  std::string reason;
  std::uint64_t start_seq = 0;  // inclusive
  std::uint64_t end_seq = 0;    // inclusive
  AuditTime created_at{};
};

enum class AuditRetentionAction { Archive, Delete };
// "archive", "delete".
std::string_view retention_action_text(AuditRetentionAction action);

// A non-negative duration of whole seconds and nanoseconds below one second.
struct AuditMaxAge {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};

struct AuditRetentionPolicy {
  AuditEventType event_type;
  AuditMaxAge max_age;
  AuditRetentionAction action = AuditRetentionAction::Delete;
};

struct ChainVerified {
  std::uint64_t entries_checked = 0;
  friend bool operator==(const ChainVerified&, const ChainVerified&) = default;
};
struct ChainFailed {
  std::uint64_t entries_checked = 0;
  std::uint64_t first_invalid_sequence = 0;
  std::string error_message;
  friend bool operator==(const ChainFailed&, const ChainFailed&) = default;
};
struct ChainNotDetermined {
  friend bool operator==(const ChainNotDetermined&, const ChainNotDetermined&) = default;
};
using ChainVerificationResult = std::variant<ChainVerified, ChainFailed, ChainNotDetermined>;

struct AuditComplianceReport {
  AuditTime generated_at{};
  AuditTime period_start{};  // inclusive
  AuditTime period_end{};    // exclusive
  std::uint64_t total_entries = 0;
  ChainVerificationResult chain_verification = ChainNotDetermined{};
  std::map<std::string, std::uint64_t> event_summary;
  std::map<std::string, std::uint64_t> actor_summary;
  std::uint64_t violation_count = 0;
  std::uint64_t legal_holds_active = 0;

  // Pretty-printed JSON, two spaces per level, members in field order.
  std::string to_json() const;
};

// The timestamp text of the hash pre-image: RFC 3339 with "+00:00" and a fraction of 3, 6 or
// 9 digits (none for whole seconds).
std::string audit_timestamp_text(AuditTime t);

class AuditLog {
 public:
  using Clock = std::function<AuditTime()>;

  // Reads the system clock.
  AuditLog();
  // Reads the given clock instead (for tests).
  explicit AuditLog(Clock clock);

  const AuditEntry& append(AuditEventType event_type, std::string actor, std::string action,
                           std::string resource, std::string outcome,
                           std::map<std::string, std::string> metadata = {});

  const std::vector<AuditEntry>& entries() const { return entries_; }
  std::size_t len() const { return entries_.size(); }
  bool is_empty() const { return entries_.empty(); }
  const AuditEntry* last_entry() const { return entries_.empty() ? nullptr : &entries_.back(); }
  // The entry at a position, or nullptr past the end.
  const AuditEntry* get(std::size_t position) const {
    return position < entries_.size() ? &entries_[position] : nullptr;
  }

  // Positions start..end, both inclusive.
  ChainVerificationResult verify_range(std::uint64_t start, std::uint64_t end) const;
  ChainVerificationResult verify_chain() const;

  // Removes the entries that some policy of their type has outlived and no legal hold
  // protects; gives them back in log order.
  std::vector<AuditEntry> apply_retention(const std::vector<AuditRetentionPolicy>& policies);

  void add_legal_hold(LegalHold hold) { holds_.push_back(std::move(hold)); }
  // Removes every hold with that id.
  void remove_legal_hold(std::string_view hold_id);
  const std::vector<LegalHold>& legal_holds() const { return holds_; }

  AuditComplianceReport generate_report(AuditTime period_start, AuditTime period_end) const;

  // For tests that tamper with stored entries.
  std::vector<AuditEntry>& entries_for_test() { return entries_; }

 private:
  Clock clock_;
  std::vector<AuditEntry> entries_;
  std::string last_hash_;
  std::uint64_t next_sequence_ = 0;
  std::vector<LegalHold> holds_;
};

}  // namespace verided::infra

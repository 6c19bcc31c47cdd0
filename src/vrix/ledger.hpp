// The append-only, hash-linked ledger of trust evidence: evidence records, issued trust
// blocks and policy decisions, each entry hashed over ten colon-joined fields that include
// the previous entry's hash. At most 10000 entries are kept; eviction remembers the evicted
// hash so a walk over what is left still proves its first entry continues the chain. The
// ledger has no signed head: a walk proves the linkage of what is kept, not that no newest
// entries were dropped. Shared by its users; every operation locks its own state, in the
// order entries, evicted hash, sequence counter.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "vrix/error.hpp"
#include "vrix/ledger_entry.hpp"

namespace verided::vrix {

inline constexpr std::size_t kLedgerRetention = 10000;
inline constexpr std::string_view kLedgerTarget = "vrix::ledger";

struct LedgerIntegrity {
  enum class Status : std::uint8_t { Verified, NotDetermined };
  Status status = Status::NotDetermined;
  std::uint64_t entries_checked = 0;

  // "verified" or "not_determined" (an empty ledger: a walk over nothing is no pass).
  std::string_view status_text() const;
};

// SHA-256 of the entry's pre-image: id, sequence, previous hash (64 zeros when none), actor,
// action, "AUTO_APPROVED", an empty field, "success", the time with six fraction digits and
// "+00:00", and the metadata {"content", "variant"}, joined by ":".
Result<Digest, VrixError> ledger_entry_hash(const LedgerEntry& entry);
std::string ledger_preimage(const LedgerEntry& entry);

// What the tracker and the audit chain hold a ledger through.
class Ledger {
 public:
  virtual ~Ledger() = default;
  // The new entry's id.
  virtual Result<core::Uuid, VrixError> append(LedgerContent content) = 0;
  virtual Result<std::optional<LedgerEntry>, VrixError> get(const core::Uuid& entry_id) = 0;
  // Entries with from <= timestamp <= to, oldest first.
  virtual Result<std::vector<LedgerEntry>, VrixError> query_range(core::UtcNanos from, core::UtcNanos to) = 0;
  // ChainIntegrity naming the first fault.
  virtual Result<LedgerIntegrity, VrixError> verify_integrity() = 0;
  // One JSON array of the kept entries, oldest first; "[]" when empty.
  virtual Result<std::string, VrixError> export_json() = 0;
};

class InMemoryLedger final : public Ledger {
 public:
  explicit InMemoryLedger(std::size_t max_entries = kLedgerRetention) : max_entries_(max_entries) {}

  Result<core::Uuid, VrixError> append(LedgerContent content) override;
  Result<std::optional<LedgerEntry>, VrixError> get(const core::Uuid& entry_id) override;
  Result<std::vector<LedgerEntry>, VrixError> query_range(core::UtcNanos from, core::UtcNanos to) override;
  Result<LedgerIntegrity, VrixError> verify_integrity() override;
  Result<std::string, VrixError> export_json() override;

  // The kept entries as stored, for restoring and for checks of the walk.
  core::PoisonMutex<std::deque<LedgerEntry>>& stored_entries() { return entries_; }

 private:
  std::size_t max_entries_;
  core::PoisonMutex<std::deque<LedgerEntry>> entries_;
  core::PoisonMutex<std::optional<Digest>> last_evicted_hash_;
  core::PoisonMutex<std::uint64_t> next_sequence_;
};

}  // namespace verided::vrix

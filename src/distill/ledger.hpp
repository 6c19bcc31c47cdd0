// ConfirmLedger: the sole gate for the durable writes of distillation. `hold` checks the
// staging principal's clearance against the data and has the governance gradient place the
// confirm action of the ledger's role address, which must come out Held; the held action
// waits in the ledger's own hold queue. `confirm` checks the confirming principal, re-checks
// the clearance, approves the held action and appends an entry to the append-only ledger.
// Everything lives in memory for the life of its distiller.
//
// Thread safety: any thread. One mutex guards the entries and the held writes and is held
// across a whole confirm (so two confirms of one ingest are serialised); the hold queue has
// its own reader-writer lock. Neither is held across an await: nothing here awaits.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/records.hpp"
#include "governance/addressing.hpp"
#include "governance/stores.hpp"
#include "governance/verdict.hpp"

namespace verided::distill {

inline constexpr std::string_view kConfirmAction = "rag_ingest_confirm";

struct Sensitivity {
  ClassificationLevel level = ClassificationLevel::TopSecret;
  std::set<std::string> compartments;
};

struct HoldRequest {
  std::string ingest_id;
  std::vector<DistilledChunk> chunks;
  std::vector<ClusterDescription> descriptions;
  Sensitivity sensitivity;
  ClassificationLevel who = ClassificationLevel::Public;
  ClassificationLevel subtree_classification = ClassificationLevel::TopSecret;
};

enum class LedgerDisposition : std::uint8_t { Confirmed = 0, Held = 1, Refused = 2 };
// "Confirmed", "Held", "Refused".
std::string_view disposition_name(LedgerDisposition disposition);

struct LedgerEntry {
  std::string ingest_id;
  std::string confirmed_by;
  ClassificationLevel who = ClassificationLevel::Public;
  ClassificationLevel subtree_classification = ClassificationLevel::Public;
  Sensitivity sensitivity;
  governance::GradientZone verdict_zone = governance::GradientZone::Held;
  LedgerDisposition disposition = LedgerDisposition::Confirmed;
};

// {"ingest_id":…,"confirmed_by":…,"evaluated":{…},"verdict_zone":"Held","disposition":"confirmed"}
std::string to_json(const LedgerEntry& entry);

// Refuses (ConfirmClearanceRefused) a who level below the higher of the subtree
// classification and the sensitivity, and compartmented secret or top-secret data.
Result<void, DistillError> clearance_gate(ClassificationLevel who, ClassificationLevel subtree,
                                          const Sensitivity& sensitivity);

class ConfirmLedger {
 public:
  explicit ConfirmLedger(governance::Address role);

  // The verdict of the confirm action (zone Held), the write held under its ingest id.
  Result<governance::GovernanceVerdict, DistillError> hold(HoldRequest request);
  // The ingest's entry: the existing one when it was confirmed before, else a new one
  // appended after the checks. `principal` is recorded trimmed.
  Result<LedgerEntry, DistillError> confirm(const std::string& ingest_id, const std::string& principal);
  std::optional<LedgerEntry> entry(const std::string& ingest_id) const;
  std::size_t entry_count() const;

  const governance::Address& role() const { return role_; }
  // The queue of held confirm actions (for inspection).
  governance::MemoryHeldActionStore& hold_queue() { return queue_; }

 protected:
  // The gradient's placement of the confirm action; a seam for tests of a governance
  // engine that places it elsewhere.
  virtual governance::GovernanceVerdict evaluate_confirm_action(const std::string& role_text) const;

 public:
  virtual ~ConfirmLedger() = default;

 private:
  struct HeldWrite {
    HoldRequest request;
    std::uint64_t action_id = 0;
  };

  governance::Address role_;
  governance::MemoryHeldActionStore queue_;
  mutable std::mutex mu_;
  std::vector<LedgerEntry> entries_;
  std::map<std::string, std::size_t> index_;
  std::map<std::string, HeldWrite> held_;
};

}  // namespace verided::distill

// Human authority holds: a request that needs a human decision waits as a pending hold. With
// an expiry configuration, reading the pending holds first disposes of every overdue hold
// fail-closed: it leaves the pending set, its fail-safe disposition applies, the disposal is
// signed with the attested time (or the sweep clock's, marked unverified), kept among the
// most recent 1000 expired holds and audited. Overdue holds are taken out under the pending
// lock and disposed of after it is released, so no lock is held while the audit sink runs.
// Shared; each map locks its own state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"
#include "vrix/lineage.hpp"
#include "vrix/trust_clock.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix::human {

inline constexpr std::size_t kHoldRetention = 1000;
inline constexpr std::string_view kHumanTarget = "vrix::human";

enum class FailSafeDisposition : std::uint8_t { Deny, EscalateToSenior };
// "deny", "escalate_to_senior".
std::string_view text_name(FailSafeDisposition disposition);

struct PendingHold {
  core::Uuid hold_id;
  std::string agent_id;
  std::string reason;
  std::optional<std::string> submitted_by;
  core::UtcNanos created_at{};
  std::optional<core::UtcNanos> deadline;  // none: never expires
  FailSafeDisposition disposition = FailSafeDisposition::Deny;
  Capability capability = Capability::LlmCall;
};

struct ExpiredHold {
  std::string agent_id;
  core::Uuid hold_id;
  Signature expiry_signature;  // 64 zero bytes when the record could not be encoded
  core::UtcNanos deadline{};
  core::UtcNanos attested_at{};
  FailSafeDisposition disposition = FailSafeDisposition::Deny;
  bool attested_at_verified = false;
  Capability capability = Capability::LlmCall;
};

// Where disposals are audited; a failure is reported by the queue, never raised.
class AuditSink {
 public:
  virtual ~AuditSink() = default;
  virtual async::Task<Result<void, std::string>> append(audit::AuditEvent event) = 0;
};

struct HoldExpiry {
  core::WallClock sweep_clock = core::system_wall_clock();
  std::shared_ptr<const KeyPair> signing_key;
  std::shared_ptr<TrustClock> attested_clock;
  std::shared_ptr<AuditSink> audit_sink;  // optional
};

// The canonical bytes of the signed expiry record of `hold` at `attested_at`.
Result<std::string, VrixError> expiry_record_bytes(const PendingHold& hold, core::UtcNanos attested_at, bool verified);

class HoldQueue {
 public:
  // Holds never expire.
  HoldQueue() = default;
  explicit HoldQueue(HoldExpiry expiry) : expiry_(std::move(expiry)) {}

  Result<void, VrixError> submit(PendingHold hold);
  // Disposes of overdue holds first (with an expiry configuration), then lists the rest.
  async::Task<Result<std::vector<PendingHold>, VrixError>> pending_holds();
  // The pending map's size; overdue holds count until a read disposes of them.
  Result<std::size_t, VrixError> pending_count();
  Result<std::vector<ExpiredHold>, VrixError> expired_holds();

 private:
  Result<std::vector<PendingHold>, VrixError> take_overdue(core::UtcNanos now);
  async::Task<void> dispose(PendingHold hold, core::UtcNanos now);
  Result<void, VrixError> keep_expired(ExpiredHold expired);
  Result<std::vector<PendingHold>, VrixError> list_pending();

  std::optional<HoldExpiry> expiry_;
  core::PoisonMutex<std::map<core::Uuid, PendingHold>> pending_;
  core::PoisonMutex<std::map<core::Uuid, ExpiredHold>> expired_;
};

}  // namespace verided::vrix::human

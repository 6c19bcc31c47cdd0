// The statuses of the transaction family's records and the one word each is reported as,
// in outputs, messages and snapshots. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace verided::nodes::transaction {

// A saga's status. `Pending` is never entered by the coordinator, which starts sagas
// executing; it keeps its word so that every status has one.
enum class SagaStatus : std::uint8_t { Pending, Executing, Compensating, Completed, Failed, Aborted };

// A two-phase commit's status. Committing and aborting exist only inside one decision.
enum class TwoPhaseCommitStatus : std::uint8_t { Preparing, Prepared, Committing, Committed, Aborting, Aborted };

// A transaction context's status.
enum class TransactionStatus : std::uint8_t { Active, Committed, RolledBack, TimedOut };

// "pending", "executing", "compensating", "completed", "failed", "aborted".
std::string_view saga_status_text(SagaStatus status);

// "preparing", "prepared", "committing", "committed", "aborting", "aborted".
std::string_view two_phase_commit_status_text(TwoPhaseCommitStatus status);

// "active", "committed", "rolled_back", "timed_out".
std::string_view transaction_status_text(TransactionStatus status);

}  // namespace verided::nodes::transaction

/*
 * Turns each status enum into its fixed word by using the enumerator's number as an index into a
 * constant table, through one lookup shared by the three public functions.
 */
#include "nodes/transaction/status_texts.hpp"

#include <array>
#include <cstddef>

namespace verided::nodes::transaction {

namespace {

template <std::size_t N, class E>
std::string_view word_of(const std::array<std::string_view, N>& words, E status) {
  const auto index = static_cast<std::size_t>(status);
  // A number past the table's end gives "unknown" instead of an out-of-bounds read.
  return index < N ? words[index] : std::string_view("unknown");
}

// The words follow the enumerators' declaration order, so reordering either side alone changes
// what is reported: `SagaStatus::Compensating` is 2 and gives "compensating".
constexpr std::array<std::string_view, 6> kSagaWords{"pending",   "executing", "compensating",
                                                      "completed", "failed",    "aborted"};
constexpr std::array<std::string_view, 6> kTwoPhaseWords{"preparing", "prepared", "committing",
                                                         "committed", "aborting", "aborted"};
constexpr std::array<std::string_view, 4> kTransactionWords{"active", "committed", "rolled_back", "timed_out"};

}  // namespace

std::string_view saga_status_text(SagaStatus status) { return word_of(kSagaWords, status); }

std::string_view two_phase_commit_status_text(TwoPhaseCommitStatus status) {
  return word_of(kTwoPhaseWords, status);
}

std::string_view transaction_status_text(TransactionStatus status) { return word_of(kTransactionWords, status); }

}  // namespace verided::nodes::transaction

/*
 * Builds the outcome record that a run hands to its hook's finalize(). Each factory starts from a
 * default RunOutcome and sets only what its kind uses, so the other fields keep their defaults and
 * a reader must look at `kind` first. Texts are hashed here and not kept.
 */
#include "pellix/executor/memory_lifecycle.hpp"

namespace verided::pellix::executor {

RunOutcome RunOutcome::completed(std::string_view final_answer) {
  RunOutcome o;
  o.kind = Kind::Completed;
  o.digest = text_digest(final_answer);
  o.memory_key = "last_response";
  return o;
}

RunOutcome RunOutcome::iteration_limit(std::uint32_t limit) {
  RunOutcome o;
  o.kind = Kind::IterationLimit;
  o.count = limit;
  return o;
}

// Both arguments have the same type, so swapping them compiles; elapsed time comes first.
RunOutcome RunOutcome::timed_out(std::uint64_t elapsed_ms, std::uint64_t limit_ms) {
  RunOutcome o;
  o.kind = Kind::TimedOut;
  o.elapsed_ms = elapsed_ms;
  o.limit_ms = limit_ms;
  return o;
}

RunOutcome RunOutcome::llm_failure(std::string_view error_text) {
  RunOutcome o;
  o.kind = Kind::LlmFailure;
  o.digest = text_digest(error_text);
  return o;
}

// The refusal's error digest goes to error_digest, while `digest` stays at its default for this
// kind.
RunOutcome RunOutcome::governance_denial(EffectKind effect, const EffectRefusal& refusal,
                                         std::optional<std::string> memory_key) {
  RunOutcome o;
  o.kind = Kind::GovernanceDenial;
  o.denied_effect = effect;
  o.adjudicator_failed = refusal.adjudicator_failed;
  o.error_digest = refusal.error_digest;
  o.memory_key = std::move(memory_key);
  return o;
}

RunOutcome RunOutcome::memory_failure(std::string_view error_text) {
  RunOutcome o;
  o.kind = Kind::MemoryFailure;
  o.digest = text_digest(error_text);
  o.memory_key = "goal";
  return o;
}

RunOutcome RunOutcome::receiver_gone(std::uint32_t completed_iterations) {
  RunOutcome o;
  o.kind = Kind::ReceiverGone;
  o.count = completed_iterations;
  return o;
}

// Outcomes from FinalizeGuard share one digest, because it passes the same fixed text each time.
RunOutcome RunOutcome::panicked(std::string_view message) {
  RunOutcome o;
  o.kind = Kind::Panicked;
  o.digest = text_digest(message);
  return o;
}

RunOutcome RunOutcome::abandoned() {
  RunOutcome o;
  o.kind = Kind::Abandoned;
  return o;
}

}  // namespace verided::pellix::executor

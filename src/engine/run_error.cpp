/*
 * Turns the engine's run-level errors, skip reasons and resume refusals into text, and reduces a
 * finished run to one terminal outcome. RuntimeError is a variant, and its message() and debug()
 * each visit it with one lambda per alternative, calling the small enum-to-text functions above
 * them for the parts. message() gives a sentence for people, while debug() gives a structured form
 * with field names and quoted strings. An error that wraps a run's own result is unwrapped by
 * terminal_outcome, which message() also uses to say how that run ended. Nothing here changes
 * state; the text is built anew on each call.
 */
#include "engine/run_error.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"

namespace verided::engine {

namespace {

// Renders the items as a brace-enclosed list, with a comma and space before each item but the
// first. std::set iterates in ascending order, so equal sets give the same text, and an empty set
// gives just the two braces.
std::string set_debug(const std::set<std::string>& items) {
  std::string out = "{";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    core::text_forms::append_string_debug(out, item);
  }
  out += "}";
  return out;
}

}  // namespace

// The doubled braces in the format strings of these debug functions are fmt's escape for one
// literal brace. `via` is printed only for the transitive kind; a closed gate returns before it is
// read.
std::string debug_text(const SkipReason& reason) {
  if (reason.kind == SkipReason::Kind::GateClosed) return "GateClosed";
  return fmt::format("TransitivelyGated {{ via: {} }}", core::text_forms::string_debug(reason.via));
}

std::string debug_text(const InertGates& gates) {
  // Both kinds carry their ids in the same field, so the label is what tells a full list from one
  // that is only the known part.
  if (gates.kind == InertGates::Kind::Complete) return fmt::format("Complete({})", set_debug(gates.ids));
  return fmt::format("IncompleteBelowResume {{ known: {} }}", set_debug(gates.ids));
}

std::string_view cancel_cause_name(CancelCause cause) {
  return cause == CancelCause::DrainTimeout ? "DrainTimeout" : "Requested";
}

// The result is a phrase, not a sentence: CycleIterationsExhausted puts it in brackets at the end
// of its message, so it has no capital and no full stop.
std::string_view cap_source_text(IterationCapSource source) {
  switch (source) {
    case IterationCapSource::Declared:
      return "the limit declared for this cycle";
    case IterationCapSource::Undeclared:
      return "this cycle declared no max_iterations, so it ran a single pass";
    case IterationCapSource::HardCap:
      return "the hard cap on iterations, which applies because this cycle declared a termination condition or a "
             "timeout instead of a count";
  }
  // Reached only by a value outside the enumerators, since each case above returns. Leaving out a
  // `default` lets compilers warn here when an enumerator is added, and the other switches in
  // these functions follow the same pattern.
  return "";
}

// The bare enumerator name, for RuntimeError::debug(); cap_source_text is the wording for
// message().
std::string_view cap_source_name(IterationCapSource source) {
  switch (source) {
    case IterationCapSource::Declared:
      return "Declared";
    case IterationCapSource::Undeclared:
      return "Undeclared";
    case IterationCapSource::HardCap:
      return "HardCap";
  }
  return "";
}

// Fills the gap in "exceeded its {} limit of", so it must read as an adjective. debug() does not
// use it and prints Iteration or Cycle instead.
std::string_view limit_kind_text(CycleLimitKind kind) {
  return kind == CycleLimitKind::Iteration ? "per-iteration" : "whole-cycle";
}

// Appended straight after the configured limit with nothing in between, so each non-empty text
// brings its own "; ". Dropped adds nothing, and the message then ends at the duration.
std::string_view disposition_text(IterationDisposition disposition) {
  switch (disposition) {
    case IterationDisposition::Dropped:
      return "";
    case IterationDisposition::Detached:
      return "; detached work from this iteration is still running";
    case IterationDisposition::Undetermined:
      return "; whether this iteration's work stopped is UNDETERMINED";
  }
  return "";
}

// Each text is a predicate whose subject is "checkpoint <id>", which the ResumeRefused message
// puts in front. A new text must therefore start with a verb and need no subject of its own.
std::string ResumeRefusal::text() const {
  switch (kind) {
    case Kind::NoCheckpointStore:
      return "cannot be verified: no checkpoint store is configured, so there is no store that would have purged it "
             "had the run been cancelled";
    case Kind::CheckpointAbsent:
      return "is not in the checkpoint store. A cancelled run's payload is purged, so a checkpoint that has gone is "
             "one that must not be resumed";
    case Kind::CheckpointStoreUnreadable:
      // `field` holds the reading error's detail here and is joined on after the colon. With an
      // empty field the sentence ends at the colon and space.
      return "could not be read from the checkpoint store, so whether it survived its run's terminal transition is "
             "unknown: " +
             field;
    case Kind::ExecutionRecordUnreadable:
      return "cannot be verified: its run's execution record could not be read, so whether this run was cancelled "
             "is unknown: " +
             field;
    // The only kind where `field` is a time rather than a detail, and it lands mid-sentence, so it
    // has to be a short value that reads well after "at".
    case Kind::KilledByOperator:
      return "predates a kill recorded at " + field +
             ": an operator cancelled it and its checkpoint payload was purged. Resuming would re-create that "
             "payload and overwrite the Cancelled audit row with a terminal status for work done after the kill. A "
             "drain casualty is resumable; so is a run cancelled under purge_checkpoint_on_cancel: false. This is "
             "neither";
  }
  return "";
}

// The one stored `field` is shown under the name that fits the kind: `detail` for the two
// unreadable kinds, `killed_at` for a kill. The first two kinds do not print it.
std::string ResumeRefusal::debug() const {
  switch (kind) {
    case Kind::NoCheckpointStore:
      return "NoCheckpointStore";
    case Kind::CheckpointAbsent:
      return "CheckpointAbsent";
    case Kind::CheckpointStoreUnreadable:
      return fmt::format("CheckpointStoreUnreadable {{ detail: {} }}", core::text_forms::string_debug(field));
    case Kind::ExecutionRecordUnreadable:
      return fmt::format("ExecutionRecordUnreadable {{ detail: {} }}", core::text_forms::string_debug(field));
    case Kind::KilledByOperator:
      return fmt::format("KilledByOperator {{ killed_at: {} }}", core::text_forms::string_debug(field));
  }
  return "";
}

std::string_view terminal_outcome_text(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::Completed:
      return "completed";
    case TerminalOutcome::Failed:
      return "failed";
    case TerminalOutcome::TimedOut:
      return "timed_out";
    case TerminalOutcome::CancelledByRequest:
      return "cancelled_by_request";
    case TerminalOutcome::CancelledByDrain:
      return "cancelled_by_drain";
  }
  return "";
}

// Follows the error down through TerminalRecordNotWritten wrappers until it meets one that settles
// the outcome. For example, a wrapper holding Cancelled with DrainTimeout takes two passes: the
// first moves `e` to the inner error, the second returns CancelledByDrain.
TerminalOutcome terminal_outcome(const RuntimeError& error) {
  const RuntimeError* e = &error;
  for (;;) {
    if (e->is<run_errors::Timeout>()) return TerminalOutcome::TimedOut;
    if (auto* c = e->get_if<run_errors::Cancelled>()) {
      return c->cause == CancelCause::DrainTimeout ? TerminalOutcome::CancelledByDrain
                                                   : TerminalOutcome::CancelledByRequest;
    }
    if (auto* t = e->get_if<run_errors::TerminalRecordNotWritten>()) {
      // A wrapper that carries no result says nothing about how the run ended, so it counts as
      // Failed. This test must also come before the dereferences below.
      if (!t->run_result) return TerminalOutcome::Failed;
      if (std::holds_alternative<ExecutionResult>(t->run_result->value)) return TerminalOutcome::Completed;
      // `e` now points into the result that the outer error owns through a shared pointer. The
      // caller's reference keeps that error alive, so the pointer stays valid for the whole loop
      // without a copy.
      e = &std::get<RuntimeError>(t->run_result->value);
      continue;
    }
    // Every alternative not named above ends here, so a new kind of error counts as Failed unless
    // it gets its own test.
    return TerminalOutcome::Failed;
  }
}

// A result in the error state can still be Completed: that happens when its error is
// TerminalRecordNotWritten around an ExecutionResult.
TerminalOutcome terminal_outcome(const RunResult& result) {
  return result ? TerminalOutcome::Completed : terminal_outcome(result.error());
}

std::string RuntimeError::message() const {
  using namespace run_errors;
  // std::visit needs one return type from all lambdas, which is why those returning plain literals
  // spell out std::string. An alternative without a lambda does not compile, so a new error must
  // be given its text here and in debug().
  return std::visit(
      core::Overloaded{
          [](const BuildFailed&) -> std::string { return "workflow build failed"; },
          [](const NodeFailed& e) { return fmt::format("node '{}' failed", e.node_id); },
          [](const Timeout& e) { return "workflow execution timed out after " + core::text_forms::duration_debug(e.duration); },
          [](const Cancelled& e) -> std::string {
            return e.cause == CancelCause::DrainTimeout
                       ? "workflow execution was cancelled: runtime drain timeout expired"
                       : "workflow execution was cancelled";
          },
          [](const RunAlreadyActive& e) {
            return fmt::format(
                "run '{}' is already active in this runtime: a run id addresses exactly one in-flight execution",
                e.run_id);
          },
          [](const TenantRequired& e) {
            return fmt::format(
                "{} requires a declared tenant: it derives run_id from the caller's key, and an underived tenant "
                "component would give two tenants under one key the same checkpoint, execution record and "
                "active-run slot. Declare a tenant on the runtime",
                e.entry_point);
          },
          [](const Internal& e) { return "internal runtime error: " + e.message; },
          [](const CheckpointNotResumable& e) {
            // A null fault is allowed and leaves the text empty after the last colon.
            return fmt::format("refusing to resume run_id {}: checkpoint {} (format v{}) cannot be resumed: {}",
                               e.run_id, e.checkpoint_id, e.version, e.fault ? e.fault->message() : std::string());
          },
          [](const ResumeRefused& e) {
            // No colon before the reason: ResumeRefusal::text() carries the sentence on from the
            // checkpoint id.
            return fmt::format("refusing to resume run_id {}: checkpoint {} {}", e.run_id, e.checkpoint_id,
                               e.reason.text());
          },
          [](const CycleIterationsExhausted& e) {
            // The limit comes before the count, the reverse of the order in debug(). With max 5,
            // performed 5 and a declared cap it reads "did not terminate within 5 iteration(s)
            // after 5 performed (the limit declared for this cycle)".
            return fmt::format("cycle '{}' did not terminate within {} iteration(s) after {} performed ({})",
                               e.cycle_id, e.max, e.performed, cap_source_text(e.cap_source));
          },
          [](const CycleIterationInterrupted& e) {
            return fmt::format("cycle '{}' iteration {} exceeded its {} limit of {}{}", e.cycle_id, e.iteration,
                               limit_kind_text(e.limit), core::text_forms::duration_debug(e.configured),
                               disposition_text(e.disposition));
          },
          [](const CycleTerminationFaulted& e) {
            return fmt::format("cycle '{}' termination condition could not be evaluated at iteration {}: {}",
                               e.cycle_id, e.iteration, e.fault ? e.fault->message() : std::string());
          },
          [](const GateUndetermined& e) {
            return fmt::format("node '{}' has a gate whose predicate could not be evaluated: {}", e.node_id,
                               e.reason.debug());
          },
          [](const TerminalRecordNotWritten& e) {
            // The lambda sees only the alternative, not the whole RuntimeError, so it repeats the
            // first unwrapping step of terminal_outcome and leaves deeper levels to that function.
            // Failed stands when no result is carried, as it does there.
            TerminalOutcome outcome = TerminalOutcome::Failed;
            if (e.run_result) {
              outcome = std::holds_alternative<ExecutionResult>(e.run_result->value)
                            ? TerminalOutcome::Completed
                            : terminal_outcome(std::get<RuntimeError>(e.run_result->value));
            }
            return fmt::format("run {} ended {} but its terminal execution record was NOT written: {}", e.run_id,
                               terminal_outcome_text(outcome), e.source ? e.source->message() : std::string());
          },
      },
      v_);
}

// The pointer is borrowed from the shared pointer inside the error, so it must not outlive the
// error and its copies. The faults of CheckpointNotResumable and CycleTerminationFaulted are not
// returned, as message() already spells them out.
const ChainedError* RuntimeError::source() const {
  if (auto* b = get_if<run_errors::BuildFailed>()) return b->source.get();
  if (auto* n = get_if<run_errors::NodeFailed>()) return n->source.get();
  if (auto* t = get_if<run_errors::TerminalRecordNotWritten>()) return t->source.get();
  return nullptr;
}

std::string RuntimeError::debug() const {
  using namespace run_errors;
  // Tells an absent value, None, from a present but empty string, which is still quoted and
  // wrapped.
  auto opt = [](const std::optional<std::string>& s) { return s ? core::text_forms::some_debug(core::text_forms::string_debug(*s)) : std::string("None"); };
  return std::visit(
      core::Overloaded{
          [](const BuildFailed& e) {
            return fmt::format("BuildFailed {{ source: {} }}", e.source ? e.source->debug() : std::string());
          },
          [](const NodeFailed& e) {
            return fmt::format("NodeFailed {{ node_id: {}, source: {} }}",
                               core::text_forms::string_debug(e.node_id), e.source ? e.source->debug() : std::string());
          },
          [](const Timeout& e) { return fmt::format("Timeout {{ duration: {} }}", core::text_forms::duration_debug(e.duration)); },
          [](const Cancelled& e) { return fmt::format("Cancelled {{ cause: {} }}", cancel_cause_name(e.cause)); },
          [](const RunAlreadyActive& e) {
            return fmt::format("RunAlreadyActive {{ run_id: {} }}", core::text_forms::string_debug(e.run_id));
          },
          [](const TenantRequired& e) {
            return fmt::format("TenantRequired {{ entry_point: {} }}", core::text_forms::string_debug(e.entry_point));
          },
          [](const Internal& e) { return fmt::format("Internal {{ message: {} }}", core::text_forms::string_debug(e.message)); },
          [](const CheckpointNotResumable& e) {
            return fmt::format("CheckpointNotResumable {{ run_id: {}, checkpoint_id: {}, version: {}, fault: {} }}",
                               core::text_forms::string_debug(e.run_id), core::text_forms::string_debug(e.checkpoint_id), e.version,
                               e.fault ? e.fault->debug() : std::string());
          },
          [](const ResumeRefused& e) {
            return fmt::format("ResumeRefused {{ run_id: {}, checkpoint_id: {}, reason: {} }}",
                               core::text_forms::string_debug(e.run_id), core::text_forms::string_debug(e.checkpoint_id), e.reason.debug());
          },
          [](const CycleIterationsExhausted& e) {
            return fmt::format("CycleIterationsExhausted {{ cycle_id: {}, performed: {}, max: {}, cap_source: {} }}",
                               core::text_forms::string_debug(e.cycle_id), e.performed, e.max, cap_source_name(e.cap_source));
          },
          [](const CycleIterationInterrupted& e) {
            // Indexed by the enumerator's number, so the order must match IterationDisposition:
            // Undetermined is 2 and picks the third name. Adding or moving an enumerator means
            // changing this array with it.
            static constexpr std::string_view kDisp[] = {"Dropped", "Detached", "Undetermined"};
            return fmt::format(
                "CycleIterationInterrupted {{ cycle_id: {}, iteration: {}, limit: {}, configured: {}, disposition: {} }}",
                core::text_forms::string_debug(e.cycle_id), e.iteration, e.limit == CycleLimitKind::Iteration ? "Iteration" : "Cycle",
                core::text_forms::duration_debug(e.configured), kDisp[static_cast<int>(e.disposition)]);
          },
          [](const CycleTerminationFaulted& e) {
            return fmt::format("CycleTerminationFaulted {{ cycle_id: {}, iteration: {}, fault: {} }}",
                               core::text_forms::string_debug(e.cycle_id), e.iteration, e.fault ? e.fault->debug() : std::string());
          },
          [](const GateUndetermined& e) {
            return fmt::format("GateUndetermined {{ node_id: {}, reason: {} }}", core::text_forms::string_debug(e.node_id),
                               e.reason.debug());
          },
          [&opt](const TerminalRecordNotWritten& e) {
            std::string inner = "None";
            if (e.run_result) {
              // A successful result is reduced to a fixed marker, leaving its outputs out of the
              // text. An error is printed in full by calling debug() again, so nested wrappers
              // show as nested Err(...) forms.
              inner = std::holds_alternative<ExecutionResult>(e.run_result->value)
                          ? std::string("Ok(ExecutionResult)")
                          : "Err(" + std::get<RuntimeError>(e.run_result->value).debug() + ")";
            }
            return fmt::format("TerminalRecordNotWritten {{ run_id: {}, run_result: {}, killed_at: {}, source: {} }}",
                               core::text_forms::string_debug(e.run_id), inner, opt(e.killed_at),
                               e.source ? e.source->debug() : std::string());
          },
      },
      v_);
}

}  // namespace verided::engine

/*
 * Pins the exact text that run errors and their debug forms produce, the terminal outcome each
 * listed error is classified as, the bounds that a runtime configuration must keep, and the rounds
 * of the string hash. The error test is a table walked by one loop, so a new case needs only a row
 * with its error, message and outcome. The configuration test instead changes one object step by
 * step, so the order of its lines matters. No test shares state with another.
 */
#include <gtest/gtest.h>

#include "engine/run_error.hpp"
#include "engine/runtime_config.hpp"
#include "workflow/workflow_hash.hpp"

namespace verided::engine {
namespace {

using namespace std::chrono_literals;
using namespace run_errors;

TEST(RunErrorTest, MessagesTable) {
  struct Case {
    RuntimeError error;
    std::string message;
    TerminalOutcome outcome;
  };
  // Outcomes are built before the table because a TerminalRecordNotWritten holds the run's own
  // ending by shared pointer.
  auto ok_run = std::make_shared<const RunOutcome>(RunOutcome{ExecutionResult{}});
  auto timeout_run = std::make_shared<const RunOutcome>(RunOutcome{RuntimeError::timeout(2s)});
  // A record failure that wraps another one, which wraps a timeout. Row r3 wraps this again, so
  // its text and outcome come out as timed out only if the lookup goes through both layers: r3,
  // then r0, then the 2s timeout.
  auto nested = std::make_shared<const RunOutcome>(RunOutcome{RuntimeError(TerminalRecordNotWritten{
      "r0", timeout_run, std::nullopt, std::make_shared<const infra::StoreError>(infra::StoreError::storage("x"))})});
  auto store = std::make_shared<const infra::StoreError>(infra::StoreError::storage("disk full"));
  // The limits show how durations are written: 600s stays in seconds, 250ms in milliseconds, and
  // 1500ms becomes 1.5s. In the cycle row the count performed, 7, comes before the cap, 10, while
  // the text names them in the opposite order. Only the Detached iteration adds the clause about
  // work still running.
  std::vector<Case> cases = {
      {RuntimeError::timeout(600s), "workflow execution timed out after 600s", TerminalOutcome::TimedOut},
      {RuntimeError::timeout(250ms), "workflow execution timed out after 250ms", TerminalOutcome::TimedOut},
      {RuntimeError::cancelled(CancelCause::Requested), "workflow execution was cancelled",
       TerminalOutcome::CancelledByRequest},
      {RuntimeError::cancelled(CancelCause::DrainTimeout),
       "workflow execution was cancelled: runtime drain timeout expired", TerminalOutcome::CancelledByDrain},
      {RuntimeError::node_failed("transform", workflow::NodeError::execution_failed("boom")), "node 'transform' failed",
       TerminalOutcome::Failed},
      {RuntimeError(RunAlreadyActive{"r1"}),
       "run 'r1' is already active in this runtime: a run id addresses exactly one in-flight execution",
       TerminalOutcome::Failed},
      {RuntimeError(TenantRequired{"execute_keyed"}),
       "execute_keyed requires a declared tenant: it derives run_id from the caller's key, and an underived tenant "
       "component would give two tenants under one key the same checkpoint, execution record and active-run slot. "
       "Declare a tenant on the runtime",
       TerminalOutcome::Failed},
      {RuntimeError::internal("runtime is draining — not accepting new workflow executions"),
       "internal runtime error: runtime is draining — not accepting new workflow executions", TerminalOutcome::Failed},
      {RuntimeError(CycleIterationsExhausted{"c1", 7, 10, IterationCapSource::Declared}),
       "cycle 'c1' did not terminate within 10 iteration(s) after 7 performed (the limit declared for this cycle)",
       TerminalOutcome::Failed},
      {RuntimeError(CycleIterationInterrupted{"c1", 3, CycleLimitKind::Iteration, 5s, IterationDisposition::Detached}),
       "cycle 'c1' iteration 3 exceeded its per-iteration limit of 5s; detached work from this iteration is still "
       "running",
       TerminalOutcome::Failed},
      {RuntimeError(CycleIterationInterrupted{"c1", 3, CycleLimitKind::Cycle, 1500ms, IterationDisposition::Dropped}),
       "cycle 'c1' iteration 3 exceeded its whole-cycle limit of 1.5s", TerminalOutcome::Failed},
      {RuntimeError(GateUndetermined{"g", workflow::GateUndeterminedReason::input_absent("amount")}),
       "node 'g' has a gate whose predicate could not be evaluated: InputAbsent { key: \"amount\" }",
       TerminalOutcome::Failed},
      {RuntimeError(ResumeRefused{"r1", "c1", ResumeRefusal{ResumeRefusal::Kind::CheckpointStoreUnreadable, ""}}),
       "refusing to resume run_id r1: checkpoint c1 could not be read from the checkpoint store, so whether it "
       "survived its run's terminal transition is unknown: ",
       TerminalOutcome::Failed},
      {RuntimeError(TerminalRecordNotWritten{"r2", ok_run, std::nullopt, store}),
       "run r2 ended completed but its terminal execution record was NOT written: storage error: disk full",
       TerminalOutcome::Completed},
      {RuntimeError(TerminalRecordNotWritten{"r3", nested, std::nullopt, store}),
       "run r3 ended timed_out but its terminal execution record was NOT written: storage error: disk full",
       TerminalOutcome::TimedOut},
  };
  // The checks are EXPECT, so one wrong row does not hide the rows after it.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(terminal_outcome(c.error), c.outcome) << c.message;
  }
}

TEST(RunErrorTest, SourceChainAndDebugForms) {
  auto e = RuntimeError::node_failed("n", workflow::NodeError::execution_failed("boom"));
  // Must stop the test on null, because the next line dereferences the source.
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->message(), workflow::NodeError::execution_failed("boom").message());
  EXPECT_EQ(RuntimeError::timeout(1s).source(), nullptr);
  EXPECT_EQ(RuntimeError::cancelled(CancelCause::DrainTimeout).debug(), "Cancelled { cause: DrainTimeout }");
  EXPECT_EQ(debug_text(SkipReason::transitively_gated("g")), "TransitivelyGated { via: \"g\" }");
  EXPECT_EQ(debug_text(SkipReason::gate_closed()), "GateClosed");
  // Given as b, a and printed as a, b: the text does not depend on the order in which the gates
  // were named.
  EXPECT_EQ(debug_text(InertGates::complete({"b", "a"})), "Complete({\"a\", \"b\"})");
  EXPECT_EQ(debug_text(InertGates::incomplete_below_resume({"k"})), "IncompleteBelowResume { known: {\"k\"} }");
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((ResumeRefusal{ResumeRefusal::Kind::CheckpointAbsent, ""}.debug()), "CheckpointAbsent");
  EXPECT_EQ(terminal_outcome_text(TerminalOutcome::CancelledByDrain), "cancelled_by_drain");
}

TEST(RuntimeConfigTest, DefaultsAndRefusals) {
  RuntimeConfig c = RuntimeConfig::defaults();
  EXPECT_FALSE(c.debug);
  EXPECT_FALSE(c.enable_cycles);
  EXPECT_GE(c.max_concurrent_nodes, 1u);
  EXPECT_TRUE(c.reject_unknown_inputs && c.purge_checkpoint_on_cancel && c.redact_dead_letters);
  EXPECT_EQ(c.checkpoint_policy, CheckpointPolicy::Never);
  // Reads the three limits as unset; an unset limit passes validation below, but a limit set to 0
  // does not.
  EXPECT_FALSE(c.max_concurrent_workflows || c.workflow_timeout || c.node_timeout);
  EXPECT_TRUE(validate(c).has_value());

  c.max_concurrent_workflows = 0;
  EXPECT_FALSE(validate(c).has_value());
  c.max_concurrent_workflows = kMaxPermits + 1;
  EXPECT_FALSE(validate(c).has_value());
  // The highest accepted value, one below the refused one. It also makes the workflow limit valid
  // again, so the last refusal can come only from the zero node limit.
  c.max_concurrent_workflows = kMaxPermits;
  EXPECT_TRUE(validate(c).has_value());
  c.max_concurrent_nodes = 0;
  EXPECT_FALSE(validate(c).has_value());
}

// The key bytes 00 to 0f are read as two little-endian words, so byte 00 is the lowest byte of k0
// and 08 the lowest of k1.
TEST(WorkflowHashTest, SipHashRoundsMatchTheReferenceVectors) {
  // The reference SipHash-2-4 vectors (key 00..0f) check the shared round structure.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(core::siphash("", k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  // The explicit length keeps the zero byte; built from the bare literal, the view would be empty
  // and repeat the case above.
  EXPECT_EQ(core::siphash(std::string_view("\0", 1), k0, k1, 2, 4), 0x74f839c593dc67fdULL);
  // Shows only that the two results differ for this byte; the value of siphash13 itself is not
  // pinned.
  EXPECT_NE(core::siphash13("\xff"), core::siphash(std::string_view("\xff"), 0, 0, 2, 4));
}

}  // namespace
}  // namespace verided::engine

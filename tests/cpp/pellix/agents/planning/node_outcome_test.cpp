// Node outcome binding: a governed result counts only when its receipt names exactly what
// the monitor issued for this execution, and the outcome kinds that follow.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pellix/agents/planning/node_outcome.hpp"

namespace verided::pellix::agents {
namespace {

using core::json::Json;
using core::Uuid;

// Identifiers as issued for one execution. The Uuid values are fresh in each instance and only the
// node name is fixed, so a receipt built from one instance does not match another.
struct Issued {
  Uuid binding = Uuid::new_v4();
  ExecutionIds ids{"node-0", Uuid::new_v4(), Uuid::new_v4()};
};

// Builds a result whose binding and receipt repeat what was issued, with no accounting pending.
// Tests start from this matching state and alter it.
ExecutedNode executed(const Issued& issued, ExecutionOutcome::Status status, std::string answer = {}) {
  return ExecutedNode{{status, std::move(answer)}, false, issued.binding, issued.ids};
}

// A plain value or error text carries no receipt. It passes through unchanged when no binding is
// expected. Once one is expected, both become a mismatch, and the original error text is not kept.
TEST(NodeOutcomeBinding, PlainValuesCountOnlyInAnUnboundRun) {
  const Issued issued;
  const Json output(core::json::JsonObject{{"result", Json("done")}});
  EXPECT_EQ(bind_node_outcome(output, issued.ids, std::nullopt), NodeOutcome(output));
  EXPECT_EQ(bind_node_outcome(NodeErrorText{"boom"}, issued.ids, std::nullopt), NodeOutcome(NodeErrorText{"boom"}));
  EXPECT_EQ(bind_node_outcome(output, issued.ids, issued.binding), NodeOutcome(NodeFailureKind::ReceiptBindingMismatch));
  EXPECT_EQ(bind_node_outcome(NodeErrorText{"boom"}, issued.ids, issued.binding),
            NodeOutcome(NodeFailureKind::ReceiptBindingMismatch));
}

// Starts from a receipt that would be accepted and shows that one differing identifier is enough
// to lose the answer "42".
TEST(NodeOutcomeBinding, AReceiptMustNameThisVeryExecution) {
  const Issued issued;
  const ExecutedNode answered = executed(issued, ExecutionOutcome::Status::FinalAnswer, "42");
  struct Case {
    std::string name;
    ExecutedNode result;
    std::optional<Uuid> expected;
  };
  // Changes a copy, so each row differs from the matching result in a single identifier and the
  // shared original stays intact.
  auto altered = [&](auto change) {
    ExecutedNode copy = answered;
    change(copy);
    return copy;
  };
  // The first row leaves the result untouched but expects no binding, so a governed result is
  // refused in an unbound run. Node names are compared whole and by case: neither "NODE-0" nor
  // "node-" stands for "node-0". The last row has the right binding, node and run, and fails on
  // the execution alone.
  const std::vector<Case> cases = {
      {"unbound run", answered, std::nullopt},
      {"other binding", altered([](ExecutedNode& e) { e.binding_id = Uuid::new_v4(); }), issued.binding},
      {"other run", altered([](ExecutedNode& e) { e.receipt.run_id = Uuid::new_v4(); }), issued.binding},
      {"node in other case", altered([](ExecutedNode& e) { e.receipt.node_id = "NODE-0"; }), issued.binding},
      {"node prefix", altered([](ExecutedNode& e) { e.receipt.node_id = "node-"; }), issued.binding},
      {"replayed receipt", altered([](ExecutedNode& e) { e.receipt.execution_id = Uuid::new_v4(); }), issued.binding},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bind_node_outcome(c.result, issued.ids, c.expected), NodeOutcome(NodeFailureKind::ReceiptBindingMismatch))
        << c.name;
  }
  // Every check before the factory's refusal too.
  FactoryRefusedNode refused{issued.binding, issued.ids};
  EXPECT_EQ(bind_node_outcome(refused, issued.ids, issued.binding), NodeOutcome(NodeFailureKind::FactoryRefused));
  // The same refusal with a foreign execution id turns into a mismatch, so the receipt is checked
  // before the factory's refusal is reported.
  refused.receipt.execution_id = Uuid::new_v4();
  EXPECT_EQ(bind_node_outcome(refused, issued.ids, issued.binding),
            NodeOutcome(NodeFailureKind::ReceiptBindingMismatch));
  EXPECT_EQ(bind_node_outcome(FactoryRefusedNode{issued.binding, issued.ids}, issued.ids, std::nullopt),
            NodeOutcome(NodeFailureKind::ReceiptBindingMismatch));
}

TEST(NodeOutcomeBinding, ABoundReceiptYieldsItsOutcome) {
  const Issued issued;
  using S = ExecutionOutcome::Status;
  struct Case {
    ExecutedNode result;
    NodeOutcome outcome;
  };
  // Holds a final answer and a pending flag at once. The expected outcome is AccountingPending, so
  // the flag takes precedence over the answer.
  ExecutedNode pending = executed(issued, S::FinalAnswer, "42");
  pending.accounting_pending = true;
  // A final answer comes back as the JSON string "42", not as a number. The other statuses map to
  // a failure kind of their own.
  const std::vector<Case> cases = {
      {executed(issued, S::FinalAnswer, "42"), Json("42")},
      {pending, NodeFailureKind::AccountingPending},
      {executed(issued, S::Failed), NodeFailureKind::ExecutionFailed},
      {executed(issued, S::Unavailable), NodeFailureKind::ExecutionUnavailable},
      {executed(issued, S::Refused), NodeFailureKind::ExecutionRefused},
      {executed(issued, S::Held), NodeFailureKind::ExecutionHeld},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bind_node_outcome(c.result, issued.ids, issued.binding), c.outcome);
    // Judging the execution directly must agree with binding it. Note that the binding and the
    // identifiers swap places in this call.
    EXPECT_EQ(judge_execution(c.result, issued.binding, issued.ids), c.outcome);
  }
}

TEST(NodeOutcomeBinding, FailureKindsHaveTheirEventAndWireNames) {
  // The position of a row is the numeric value of its kind, so rows must follow the enumerators
  // from 0. A kind inserted in the middle needs its row at the same place.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"ReceiptBindingMismatch", "receipt_binding_mismatch"},
      {"FactoryRefused", "factory_refused"},
      {"AccountingPending", "accounting_pending"},
      {"ExecutionFailed", "execution_failed"},
      {"ExecutionUnavailable", "execution_unavailable"},
      {"ExecutionRefused", "execution_refused"},
      {"ExecutionHeld", "execution_held"},
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto kind = static_cast<NodeFailureKind>(i);
    EXPECT_EQ(node_failure_kind_name(kind), names[i].first);
    EXPECT_EQ(node_failure_kind_wire_name(kind), names[i].second);
  }
}

}  // namespace
}  // namespace verided::pellix::agents

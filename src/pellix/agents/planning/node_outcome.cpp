/*
 * Decides what one node execution counts as: an output, an error text or a failure kind.
 * bind_node_outcome branches on the kind of result; plain values and error texts pass only when no
 * binding is expected, and governed results only when bound_to accepts their receipt. The
 * execution's own status is looked at after that check, in executed_outcome.
 */
#include "pellix/agents/planning/node_outcome.hpp"

#include <array>

#include "core/overloaded.hpp"

namespace verided::pellix::agents {

namespace {

struct KindNames {
  std::string_view name;
  std::string_view wire;
};

// Indexed by the value of NodeFailureKind, so a new kind needs its row at the same position.
constexpr std::array<KindNames, 7> kKindNames{{
    {"ReceiptBindingMismatch", "receipt_binding_mismatch"},
    {"FactoryRefused", "factory_refused"},
    {"AccountingPending", "accounting_pending"},
    {"ExecutionFailed", "execution_failed"},
    {"ExecutionUnavailable", "execution_unavailable"},
    {"ExecutionRefused", "execution_refused"},
    {"ExecutionHeld", "execution_held"},
}};

// Whether a governed result belongs to this very execution of this run.
bool bound_to(const core::Uuid& binding_id, const ExecutionIds& receipt, const ExecutionIds& issued,
              const std::optional<core::Uuid>& expected_binding) {
  // The test for presence comes first: it guards the dereference and makes a governed result in an
  // unbound run a mismatch. A receipt from an earlier attempt with the same run and node still
  // fails on execution_id.
  return expected_binding && binding_id == *expected_binding && receipt.run_id == issued.run_id &&
         receipt.node_id == issued.node_id && receipt.execution_id == issued.execution_id;
}

NodeOutcome executed_outcome(const ExecutedNode& executed) {
  // Pending accounting outranks the status, so even a final answer is withheld while it is
  // unsettled.
  if (executed.accounting_pending) return NodeFailureKind::AccountingPending;
  switch (executed.outcome.status) {
    case ExecutionOutcome::Status::FinalAnswer: return core::json::Json(executed.outcome.answer);
    case ExecutionOutcome::Status::Failed: return NodeFailureKind::ExecutionFailed;
    case ExecutionOutcome::Status::Unavailable: return NodeFailureKind::ExecutionUnavailable;
    case ExecutionOutcome::Status::Refused: return NodeFailureKind::ExecutionRefused;
    case ExecutionOutcome::Status::Held: return NodeFailureKind::ExecutionHeld;
  }
  // Reached only by a status value outside the enumerators, which then counts as a failed
  // execution.
  return NodeFailureKind::ExecutionFailed;
}

}  // namespace

std::string_view node_failure_kind_name(NodeFailureKind kind) { return kKindNames[static_cast<std::size_t>(kind)].name; }

std::string_view node_failure_kind_wire_name(NodeFailureKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)].wire;
}

NodeOutcome bind_node_outcome(const NodeExecutionResult& result, const ExecutionIds& issued,
                              const std::optional<core::Uuid>& expected_binding) {
  // std::visit needs one return type from all the handlers, hence the explicit NodeOutcome on
  // lambdas that return different alternatives.
  return std::visit(
      core::Overloaded{
          [&](const core::json::Json& value) -> NodeOutcome {
            // A plain value carries no identifiers to compare, so it cannot stand for an execution
            // in a bound run.
            if (expected_binding) return NodeFailureKind::ReceiptBindingMismatch;
            return value;
          },
          [&](const NodeErrorText& error) -> NodeOutcome {
            if (expected_binding) return NodeFailureKind::ReceiptBindingMismatch;
            return error;
          },
          [&](const ExecutedNode& executed) -> NodeOutcome {
            if (!bound_to(executed.binding_id, executed.receipt, issued, expected_binding)) {
              return NodeFailureKind::ReceiptBindingMismatch;
            }
            return executed_outcome(executed);
          },
          [&](const FactoryRefusedNode& refused) -> NodeOutcome {
            if (!bound_to(refused.binding_id, refused.receipt, issued, expected_binding)) {
              return NodeFailureKind::ReceiptBindingMismatch;
            }
            return NodeFailureKind::FactoryRefused;
          },
      },
      result);
}

}  // namespace verided::pellix::agents

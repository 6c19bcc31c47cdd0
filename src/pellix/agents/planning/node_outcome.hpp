// Node outcome binding: what one execution of a plan node produced, as the plan monitor may
// believe it. A governed execution comes back with a receipt; before its outcome counts,
// the receipt must carry exactly the identifiers the monitor issued for this execution
// (the run's binding, the run, the node and the execution), so that a receipt of another
// run, node or earlier attempt is never taken for this one.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"
#include "core/uuid.hpp"

namespace verided::pellix::agents {

// The identifiers a receipt names, and the monitor issues for each execution.
struct ExecutionIds {
  std::string node_id;
  core::Uuid run_id;
  core::Uuid execution_id;
  friend bool operator==(const ExecutionIds&, const ExecutionIds&) = default;
};

// How a governed execution ended; `answer` is the final answer's text.
struct ExecutionOutcome {
  enum class Status : std::uint8_t { FinalAnswer, Failed, Unavailable, Refused, Held };
  Status status = Status::FinalAnswer;
  std::string answer;
  friend bool operator==(const ExecutionOutcome&, const ExecutionOutcome&) = default;
};

// A governed execution that ran.
struct ExecutedNode {
  ExecutionOutcome outcome;
  bool accounting_pending = false;  // its accounting is not settled yet
  core::Uuid binding_id;
  ExecutionIds receipt;
  friend bool operator==(const ExecutedNode&, const ExecutedNode&) = default;
};

// A governed execution whose agent the factory refused to build.
struct FactoryRefusedNode {
  core::Uuid binding_id;
  ExecutionIds receipt;
  friend bool operator==(const FactoryRefusedNode&, const FactoryRefusedNode&) = default;
};

// The error text a plain executor answers for a failed node.
struct NodeErrorText {
  std::string text;
  friend bool operator==(const NodeErrorText&, const NodeErrorText&) = default;
};

// What a node executor answers: a plain output value or error text (a caller-supplied
// callback), or a governed execution with its receipt.
using NodeExecutionResult = std::variant<core::json::Json, NodeErrorText, ExecutedNode, FactoryRefusedNode>;

// Why an execution does not yield an output, in declaration order.
enum class NodeFailureKind : std::uint8_t {
  ReceiptBindingMismatch,
  FactoryRefused,
  AccountingPending,
  ExecutionFailed,
  ExecutionUnavailable,
  ExecutionRefused,
  ExecutionHeld,
};

// "ReceiptBindingMismatch", ...: the name run events and failure texts show.
std::string_view node_failure_kind_name(NodeFailureKind kind);
// "receipt_binding_mismatch", ...: the name in JSON forms.
std::string_view node_failure_kind_wire_name(NodeFailureKind kind);

// The node's output, the executor's error text, or why the execution yields neither.
using NodeOutcome = std::variant<core::json::Json, NodeErrorText, NodeFailureKind>;

// A plain value counts only in an unbound run (`expected_binding` none); a governed result
// only in a bound run and when its binding, run, node and execution identifiers equal the
// expected and issued ones (compared in that order). A final answer becomes a JSON string.
NodeOutcome bind_node_outcome(const NodeExecutionResult& result, const ExecutionIds& issued,
                              const std::optional<core::Uuid>& expected_binding);

// The judgement of one executor result for continuation: the output (Output), the error
// text (Failed) or the cause that holds the run (Held). The same judgement as
// bind_node_outcome, in the argument order the monitor's loop uses.
using ExecutionVerdict = NodeOutcome;
inline ExecutionVerdict judge_execution(const NodeExecutionResult& result,
                                        const std::optional<core::Uuid>& expected_binding,
                                        const ExecutionIds& request) {
  return bind_node_outcome(result, request, expected_binding);
}

}  // namespace verided::pellix::agents

/*
 * Turns native suspension reasons and records into Python values and back, passing on native
 * failures as Python ValueErrors. A reason comes from one of the factories or from JSON text. A
 * record comes from a reason plus a live plan, or from JSON text. The getters hand out copies of
 * the stored fields, so nothing done in Python reaches the native record. Both repr texts and the
 * kind getter share one tag lookup, and the dict form of a reason is made from its JSON form, so
 * the two agree.
 */
#include "bindings/python/plan/suspension.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/plan/arguments.hpp"
#include "bindings/python/plan/plan_graph.hpp"
#include "bindings/python/plan/state.hpp"
#include "core/json/reader.hpp"
#include "core/text_forms.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;
using Reason = l3::SuspensionReason;

namespace {

// This text starts without a signature line because the class registers no constructor; the
// factories listed in it are the entry points. The argument names here repeat the name lists in
// define(), so a renamed argument has to change in both places.
constexpr const char kSuspensionReasonDoc[] =
    "Why a plan was suspended (ZARN Normative Requirement N3).\n"
    "\n"
    "Four suspension classes are recognised, each built by a dedicated static factory. The\n"
    "variant tag is the ``kind`` getter; the payload comes from ``to_dict``.\n"
    "\n"
    "Factories:\n"
    "    human_approval_gate(held_node, reason): a node entered the Held gradient zone; an\n"
    "        approver must act before it can proceed.\n"
    "    circuit_breaker_tripped(breaker_id, triggering_node): a downstream dependency circuit\n"
    "        broke and execution paused.\n"
    "    budget_exceeded(dimension, usage_pct, triggering_node): an envelope dimension hit its\n"
    "        threshold (default 90%).\n"
    "    explicit_cancellation(reason, resume_hint): the caller asked for a graceful pause,\n"
    "        with a hint for resuming.\n"
    "\n"
    "Example::\n"
    "\n"
    "    reason = SuspensionReason.human_approval_gate(\"review_node\", \"high-risk action\")\n"
    "    reason.kind       # \"human_approval_gate\"\n"
    "    reason.to_dict()  # {\"held_node\": \"review_node\", \"kind\": \"human_approval_gate\", ...}";
constexpr const char kSuspensionRecordDoc[] =
    "Full suspension record captured when a plan enters the Suspended state.\n"
    "\n"
    "Carries the reason, the suspension timestamp and the execution frontier (running, ready\n"
    "and pending nodes) needed to resume from the exact suspension point. Built with\n"
    "``from_plan`` from a live Plan, or with ``from_json``.";

// The native alternative is filled by position and both arguments are strings, so swapping them
// would still compile and would silently exchange the node and the explanation.
PySuspensionReason human_approval_gate(std::string held_node, std::string reason) {
  return PySuspensionReason{Reason{Reason::HumanApprovalGate{std::move(held_node), std::move(reason)}}};
}
PySuspensionReason circuit_breaker_tripped(std::string breaker_id, std::string triggering_node) {
  return PySuspensionReason{Reason{Reason::CircuitBreakerTripped{std::move(breaker_id), std::move(triggering_node)}}};
}
// A non-finite usage would be written as null, which the reader refuses: such a reason
// could never be read back from its own JSON, so it is refused here.
std::expected<PySuspensionReason, ErrorValue> budget_exceeded(std::string dimension, double usage_pct,
                                                              std::string triggering_node) {
  // NaN and both infinities stop here. Any finite number passes and is stored unchanged, whether
  // negative, 0.95 or 95.0, since no range or scale is applied.
  if (!std::isfinite(usage_pct))
    return std::unexpected(
        value_error(fmt::format("usage_pct must be finite (got {})", core::text_forms::float_display(usage_pct))));
  // The strings are moved only after the check, so a refused call builds no native reason at all.
  return PySuspensionReason{
      Reason{Reason::BudgetExceeded{std::move(dimension), usage_pct, std::move(triggering_node)}}};
}
PySuspensionReason explicit_cancellation(std::string reason, std::string resume_hint) {
  return PySuspensionReason{Reason{Reason::ExplicitCancellation{std::move(reason), std::move(resume_hint)}}};
}

// The visitor reads the kTag constant of whichever alternative is held, so a new native
// alternative works here without a change as long as it has a kTag of the same type. A missing
// tag, or one of another type, fails to compile.
std::string reason_kind(const PySuspensionReason& self) {
  return std::string(std::visit([](const auto& v) { return v.kTag; }, self.reason.value));
}
std::string reason_to_json(const PySuspensionReason& self) { return self.reason.to_json(); }
// The dict is read back from the JSON text instead of being built field by field, so a field added
// to the native writer appears in both forms. Should the parse fail, the caller gets a ValueError
// holding the parser's message.
std::expected<PyRef, ErrorValue> reason_to_dict(const PySuspensionReason& self) {
  auto value = core::json::parse(self.reason.to_json());
  if (!value) return std::unexpected(value_error(value.error().to_string()));
  return json_value_to_py(*value);
}
// Text that the native reader refuses raises a ValueError through read_error, and no partly filled
// reason is returned. The result is moved out of the expected value only after the error test.
std::expected<PySuspensionReason, ErrorValue> reason_from_json(std::string_view s) {
  auto reason = Reason::from_json(s);
  if (!reason) return std::unexpected(read_error(reason.error()));
  return PySuspensionReason{std::move(*reason)};
}
// Only the tag is shown, so two reasons of the same kind with different payloads print alike;
// to_dict gives the payload.
std::string reason_repr(const PySuspensionReason& self) { return "SuspensionReason(kind=" + reason_kind(self) + ")"; }

// The reason is taken by value and moved into the record, while the plan is only read through a
// const reference. The record then holds its own data, so it still describes the captured moment
// when the plan moves on.
PySuspensionRecord record_from_plan(PySuspensionReason reason, const PyPlan& plan) {
  return PySuspensionRecord{l3::SuspensionRecord::from_plan(std::move(reason.reason), plan.plan)};
}
std::string record_to_json(const PySuspensionRecord& self) { return self.record.to_json(); }
std::expected<PySuspensionRecord, ErrorValue> record_from_json(std::string_view s) {
  auto record = l3::SuspensionRecord::from_json(s);
  if (!record) return std::unexpected(read_error(record.error()));
  return PySuspensionRecord{std::move(*record)};
}
// Wraps a copy of the stored reason, so the returned object stays valid after the record is gone.
PySuspensionReason record_reason(const PySuspensionRecord& self) { return PySuspensionReason{self.record.reason}; }
std::string record_suspended_at(const PySuspensionRecord& self) { return time_text(self.record.suspended_at); }
// This getter and the two after it return the node list by value. Each access copies the whole
// list, and editing the Python list leaves the record as it was.
std::vector<std::string> record_running(const PySuspensionRecord& self) { return self.record.running_nodes; }
std::vector<std::string> record_ready(const PySuspensionRecord& self) { return self.record.ready_nodes; }
std::vector<std::string> record_pending(const PySuspensionRecord& self) { return self.record.pending_nodes; }
// An absent context becomes Python None; a present one is converted afresh on each access, so
// changes made to the returned object are not kept in the record.
PyRef record_resume_context(const PySuspensionRecord& self) {
  if (!self.record.resume_context) return PyRef::borrow(Py_None);
  return json_value_to_py(*self.record.resume_context);
}
// Prints the sizes of the node lists and not their names, which keeps the text short for large
// plans. With two running nodes, one ready and none pending, it ends in "running=2, ready=1,
// pending=0)". The reason is wrapped in a temporary so that reason_kind can supply the tag.
std::string record_repr(const PySuspensionRecord& self) {
  return fmt::format("SuspensionRecord(reason={}, running={}, ready={}, pending={})",
                     reason_kind(PySuspensionReason{self.record.reason}), self.record.running_nodes.size(),
                     self.record.ready_nodes.size(), self.record.pending_nodes.size());
}

}  // namespace

}  // namespace verided::py::plan

namespace verided::py {

// Each name list follows the parameter order of the bound function. The arguments are mostly
// strings, so a list in the wrong order would compile and mislabel the keywords.
ClassDef<plan::PySuspensionReason> PyClass<plan::PySuspensionReason>::define() {
  using namespace plan;
  return ClassDef<PySuspensionReason>("SuspensionReason", kSuspensionReasonDoc)
      .static_method<&human_approval_gate>("human_approval_gate", "Constructs a HumanApprovalGate variant.",
                                           {"held_node", "reason"})
      .static_method<&circuit_breaker_tripped>("circuit_breaker_tripped", "Constructs a CircuitBreakerTripped variant.",
                                               {"breaker_id", "triggering_node"})
      .static_method<&budget_exceeded>("budget_exceeded", "Constructs a BudgetExceeded variant.",
                                       {"dimension", "usage_pct", "triggering_node"})
      .static_method<&explicit_cancellation>("explicit_cancellation", "Constructs an ExplicitCancellation variant.",
                                             {"reason", "resume_hint"})
      .getter<&reason_kind>("kind", "The variant tag.")
      .method<&reason_to_dict>("to_dict", "Full serialised payload as a dict (variant tag + variant-specific fields).")
      .method<&reason_to_json>("to_json", "Serialises to a JSON string.")
      .static_method<&reason_from_json>("from_json", "Deserialises from a JSON string.", {"s"})
      .repr<&reason_repr>();
}

// As with the reason class, no constructor is registered: a record starts from from_plan or
// from_json. The remaining entries only read it.
ClassDef<plan::PySuspensionRecord> PyClass<plan::PySuspensionRecord>::define() {
  using namespace plan;
  return ClassDef<PySuspensionRecord>("SuspensionRecord", kSuspensionRecordDoc)
      .static_method<&record_from_plan>("from_plan",
                                        "Captures a snapshot of the plan's execution frontier alongside the reason.",
                                        {"reason", "plan"})
      .method<&record_to_json>("to_json", "Serialises to a JSON string.")
      .static_method<&record_from_json>("from_json", "Deserialises from a JSON string.", {"s"})
      .getter<&record_reason>("reason", "Why the plan was suspended.")
      .getter<&record_suspended_at>("suspended_at", "Timestamp at which suspension was recorded (RFC3339 string).")
      .getter<&record_running>("running_nodes", "Nodes that were Running at suspension time.")
      .getter<&record_ready>("ready_nodes", "Nodes that were Ready at suspension time.")
      .getter<&record_pending>("pending_nodes", "Nodes that were Pending at suspension time.")
      .getter<&record_resume_context>("resume_context", "Optional opaque resume context (deserialised by the caller).")
      .repr<&record_repr>();
}

}  // namespace verided::py

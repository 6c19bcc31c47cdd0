/*
 * Judges verdicts under a policy where only AutoApproved passes, and keeps each enforced decision
 * in a list held through a shared pointer. enforce and enforce_classification both end in
 * enforce_and_record, which gets a decision from strict_decision, appends it under the list's lock
 * and returns it as a dict. records and review_queue build their dicts from that list, so they
 * show what was decided at the time. permits, classify and apply answer from the verdict alone and
 * leave the list untouched.
 */
#include "bindings/python/vrix/vrix_strict_enforcer.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/vrix/vrix_exceptions.hpp"
#include "bindings/python/vrix/vrix_reasoning.hpp"

namespace verided::py::vrix {

namespace vrix_strict_enforcer_ops {

using Decisions = core::PoisonMutex<std::vector<EnforcementDecision>>;

constexpr const char* kEnforcerDoc =
    "Strict enforcement mode for VRIX verdicts.\n"
    "\n"
    "The default gradient policy treats AutoApproved and Flagged alike as allowed (Flagged\n"
    "only raises an alert). The strict policy lets only AutoApproved pass and denies\n"
    "Flagged: the policy for security-critical decision points where \"flagged but proceed\"\n"
    "is not acceptable, such as delegating trust-management capability or releasing funds\n"
    "above a threshold. It also enforces a confidentiality ceiling, and records every\n"
    "enforced decision (`records`, `review_queue`).\n"
    "\n"
    "Example:\n"
    "    enforcer = VrixStrictEnforcer()\n"
    "    assert not enforcer.permits(VrixVerdict.Flagged)\n"
    "    assert enforcer.permits(VrixVerdict.AutoApproved)";

constexpr const char* kClassifyDoc =
    "Classifies a verdict into its enforcement zone name under the strict policy WITHOUT\n"
    "recording it: \"allowed\" (the strict-applied verdict permits), \"held\" (requires human\n"
    "review) or \"blocked\" (denied outright). The read-only companion to `enforce`.";

constexpr const char* kApplyDoc =
    "Returns AutoApproved unchanged and escalates Flagged to Blocked; everything else is\n"
    "returned unchanged, since Held and Blocked are already non-permitting.";

constexpr const char* kEnforceDoc =
    "Enforces the strict policy on a verdict, RECORDING the decision.\n"
    "\n"
    "Returns a dict describing the outcome: `allowed` is true only for AutoApproved,\n"
    "`verdict` is the strict-applied verdict as a string, and `held_behavior` is the\n"
    "configured behaviour when the applied verdict is Held, else None. The decision is\n"
    "appended to `records` and, when held or blocked, surfaces in `review_queue`.";

constexpr const char* kEnforceClassificationDoc =
    "Enforces a classification-clearance ceiling, RECORDING the decision.\n"
    "\n"
    "Denies when the action's confidentiality level exceeds the caller's clearance, leaving\n"
    "the ordering to `VrixConfidentialityLevel`'s own total order (no new trust logic): an\n"
    "action at or below clearance maps to AutoApproved (allowed), an action above clearance\n"
    "to Blocked (denied). The decision is recorded exactly as by `enforce`.";

constexpr const char* kRecordsDoc =
    "Returns every recorded enforcement decision (see `enforce`) as a list of dicts, in\n"
    "decision order.";

constexpr const char* kReviewQueueDoc =
    "Returns only the recorded decisions that were NOT allowed (held or blocked): the actions\n"
    "awaiting human review or that were denied.";

// The append and the list readers all map a failed lock to this error, so Python sees the same
// exception from each of them.
ErrorValue poisoned() { return custom_error(kVrixValidationError, "enforcer record lock poisoned"); }

// classify, apply and strict_decision share this mapping, so a preview and a recorded decision
// agree for the same verdict.
VerdictCode applied_verdict(VerdictCode input) {
  return input == VerdictCode::Flagged ? VerdictCode::Blocked : input;
}

std::expected<PyStrictEnforcer, ErrorValue> new_enforcer(PyRef on_held) {
  // The list is created here because the other methods dereference the pointer without a check,
  // and a default-constructed struct would hold null.
  PyStrictEnforcer enforcer{HeldBehaviorCode::Queue, std::make_shared<Decisions>()};
  if (on_held.get() == Py_None) return enforcer;
  // The result has two layers: the outer one carries an error raised during the lookup, and the
  // inner one is empty when the object is not a held behaviour.
  auto behavior = try_borrow_held_behavior(on_held.get());
  if (!behavior) return std::unexpected(std::move(behavior.error()));
  if (!*behavior) {
    // The order matters: the type error must be pending before a note can be attached to it, and
    // pending_error then hands the finished exception to the caller.
    raise_type_mismatch(on_held.get(), "VrixHeldBehavior");
    add_note_to_pending("while processing 'on_held'");
    return std::unexpected(pending_error());
  }
  enforcer.on_held = **behavior;
  return enforcer;
}

// The process-wide member of the held behaviour, so two reads give the same object.
std::expected<PyRef, ErrorValue> on_held(const PyStrictEnforcer& self) {
  // PyRef::steal takes over the reference it is given, and null means that a Python error is
  // already pending.
  PyRef member = PyRef::steal(held_behavior_object(self.on_held));
  if (!member) return std::unexpected(pending_error());
  return member;
}

std::string enforcer_repr(const PyStrictEnforcer& self) {
  return fmt::format("VrixStrictEnforcer(on_held={})", held_behavior_text(self.on_held));
}

// The raw verdict is enough here: escalation turns Flagged into Blocked and never produces
// AutoApproved, so going through applied_verdict would give the same answer.
bool permits(const PyStrictEnforcer&, const PyVerdict& verdict) { return verdict.code == VerdictCode::AutoApproved; }

std::string classify(const PyStrictEnforcer&, const PyVerdict& verdict) {
  switch (applied_verdict(verdict.code)) {
    case VerdictCode::AutoApproved: return "allowed";
    case VerdictCode::Held: return "held";
    // Flagged cannot arrive here, since it has already become Blocked. The default branch puts
    // every code other than AutoApproved and Held on the refusing side.
    default: return "blocked";
  }
}

PyRef apply(const PyStrictEnforcer&, const PyVerdict& verdict) {
  return PyRef::steal(verdict_object(applied_verdict(verdict.code)));
}

PyRef decision_to_dict(const EnforcementDecision& decision) {
  std::optional<std::string> held;
  // 255 marks a decision without a behaviour, so it must be tested before the cast. In that case
  // held stays empty, which Python sees as None.
  if (decision.held_behavior != EnforcementDecision::kNoHeldBehavior)
    held = held_behavior_text(static_cast<HeldBehaviorCode>(decision.held_behavior));
  // input names the verdict as given and verdict the one after escalation: a Flagged verdict shows
  // Flagged in the first, Blocked in the second, and allowed as false.
  return DictBuilder()
      .add("input", std::string(verdict_text(static_cast<VerdictCode>(decision.input))))
      .add("verdict", std::string(verdict_text(static_cast<VerdictCode>(decision.applied))))
      .add("allowed", decision.allowed != 0)
      .add("held_behavior", std::move(held))
      .finish();
}

std::expected<PyRef, ErrorValue> enforce_and_record(const PyStrictEnforcer& self, VerdictCode input) {
  const EnforcementDecision decision = strict_decision(input, self.on_held);
  // The append comes before the dict is built. A decision therefore stays recorded even if
  // building the dict fails, and no dict is returned for a decision that was not recorded.
  auto appended = self.decisions->with([&](std::vector<EnforcementDecision>& list) { list.push_back(decision); });
  if (!appended) return std::unexpected(poisoned());
  PyRef dict = decision_to_dict(decision);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::expected<PyRef, ErrorValue> enforce(const PyStrictEnforcer& self, const PyVerdict& verdict) {
  return enforce_and_record(self, verdict.code);
}

std::expected<PyRef, ErrorValue> enforce_classification(const PyStrictEnforcer& self,
                                                        const PyConfidentialityLevel& action_level,
                                                        const PyConfidentialityLevel& clearance) {
  // Equal levels pass, since only a strictly higher action level is blocked. The list keeps the
  // resulting verdict and not the two levels, and held_behavior stays None because neither outcome
  // is Held.
  const VerdictCode input = action_level.level > clearance.level ? VerdictCode::Blocked : VerdictCode::AutoApproved;
  return enforce_and_record(self, input);
}

// The dict of every kept decision `keep` admits, oldest first, built under the list's lock.
template <class Keep>
std::expected<PyRef, ErrorValue> decision_list(const PyStrictEnforcer& self, Keep keep) {
  // An empty PyRef returned from inside the lock means that a Python call failed and left its
  // error pending, while the outer result fails only for the lock itself. The two checks below
  // tell these cases apart.
  auto built = self.decisions->with([&](const std::vector<EnforcementDecision>& list) -> PyRef {
    PyRef out = PyRef::steal(PyList_New(0));
    if (!out) return out;
    for (const auto& decision : list) {
      if (!keep(decision)) continue;
      PyRef item = decision_to_dict(decision);
      // PyList_Append takes its own reference, so item can release its one at the end of each
      // round. On failure the partly filled list is released together with out.
      if (!item || PyList_Append(out.get(), item.get()) != 0) return PyRef();
    }
    return out;
  });
  if (!built) return std::unexpected(poisoned());
  if (!*built) return std::unexpected(pending_error());
  return std::move(*built);
}

std::expected<PyRef, ErrorValue> records(const PyStrictEnforcer& self) {
  return decision_list(self, [](const EnforcementDecision&) { return true; });
}

std::expected<PyRef, ErrorValue> review_queue(const PyStrictEnforcer& self) {
  // Flagged inputs show up here as well, because they were recorded with Blocked as the applied
  // verdict and allowed as 0.
  return decision_list(self, [](const EnforcementDecision& d) { return d.allowed == 0; });
}

}  // namespace vrix_strict_enforcer_ops

EnforcementDecision strict_decision(VerdictCode input, HeldBehaviorCode on_held) {
  const VerdictCode applied = vrix_strict_enforcer_ops::applied_verdict(input);
  EnforcementDecision decision;
  // Derived from the applied verdict and not from the input. AutoApproved gives allowed 1; Flagged
  // gives allowed 0 with input Flagged and applied Blocked.
  decision.allowed = applied == VerdictCode::AutoApproved ? 1 : 0;
  decision.input = static_cast<std::uint8_t>(input);
  decision.applied = static_cast<std::uint8_t>(applied);
  // Decisions that are not Held keep the initial 255, whatever behaviour the enforcer is
  // configured with.
  if (applied == VerdictCode::Held) decision.held_behavior = static_cast<std::uint8_t>(on_held);
  return decision;
}

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyStrictEnforcer> PyClass<vrix::PyStrictEnforcer>::define() {
  using namespace vrix::vrix_strict_enforcer_ops;
  // With on_held left at None, new_enforcer falls back to Queue. The behaviour has a getter but no
  // setter, so it is fixed once the enforcer exists.
  return ClassDef<vrix::PyStrictEnforcer>("VrixStrictEnforcer", kEnforcerDoc)
      .constructor<&new_enforcer>({arg("on_held", none)})
      .method<&permits>("permits", "Returns `true` only if the verdict is `AutoApproved`.", {"verdict"})
      .method<&classify>("classify", kClassifyDoc, {"verdict"})
      .method<&apply>("apply", kApplyDoc, {"verdict"})
      .method<&enforce>("enforce", kEnforceDoc, {"verdict"})
      .method<&enforce_classification>("enforce_classification", kEnforceClassificationDoc,
                                       {"action_level", "clearance"})
      .method<&records>("records", kRecordsDoc)
      .method<&review_queue>("review_queue", kReviewQueueDoc)
      .getter<&on_held>("on_held", "The behaviour applied to a Held verdict.")
      .repr<&enforcer_repr>();
}

}  // namespace verided::py

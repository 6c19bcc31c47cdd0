/*
 * Presents two finished records to Python: the verdict of an anchor-chain walk and a frozen copy
 * of one envelope's anchors. Nothing here walks a chain or takes a snapshot. The verdict's count
 * and break getters look at its status first and give None in states where the value has no
 * meaning. The object's truth is the same test as is_verified, so it is false both for a broken
 * chain and for one that was never walked.
 */
#include "bindings/python/zarn/zarn_chain.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "bindings/python/enterprise_security/audit_anchor.hpp"
#include "bindings/python/zarn/zarn_args.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace zarn_chain_ops {

using governance::AnchorChainVerification;
using zarn::PyChainVerificationResult;

constexpr const char* kResultDoc =
    "The verdict of a walk over the engine's audit-anchor chain: verified, failed (with the\n"
    "first break) or not_determined (an empty chain: nothing was walked). Only a verified\n"
    "chain is true.";

constexpr const char* kValidDeprecation =
    "ZarnChainVerificationResult.valid is deprecated and will be removed in a later minor release; use "
    ".is_verified, and handle .status == 'not_determined'. `valid` was removed outright when this type gained "
    "its third state, and reading it then raised AttributeError; it is restored for one minor cycle because a "
    "fail-closed caller that wrapped an integrity check in try/except had turned that AttributeError into a "
    "failure. `.valid` returns exactly `.is_verified`, so it never reads as verified for a chain that was not "
    "walked.";
// Begins with a space because valid() appends it directly to the deprecation text.
constexpr const char* kNotDeterminedSuffix =
    " This verdict's status is 'not_determined': NOTHING WAS WALKED, so `valid` returns False because an "
    "unwalked chain is not a verified one - this is NOT evidence of tampering, it is the control reporting that "
    "it did not run. Read `status` or `is_not_determined` to tell the two apart.";

// The single test behind is_verified, valid and the object's truth value, so the three cannot
// disagree.
bool is_verified(const PyChainVerificationResult& self) {
  return self.result.status == AnchorChainVerification::Status::Verified;
}
bool is_not_determined(const PyChainVerificationResult& self) {
  return self.result.status == AnchorChainVerification::Status::NotDetermined;
}
std::string status(const PyChainVerificationResult& self) { return std::string(self.result.status_text()); }
// None and a number say different things: None means no walk took place, while a failed walk still
// passes on the count it recorded.
std::optional<std::uint64_t> verified_count(const PyChainVerificationResult& self) {
  if (is_not_determined(self)) return std::nullopt;
  return self.result.verified_count;
}
// The status is tested before the field, so a position is reported only for a failed chain, even
// if the field were filled in another state. The break reason below follows the same rule.
std::optional<std::uint64_t> broken_at_seq(const PyChainVerificationResult& self) {
  if (self.result.status != AnchorChainVerification::Status::Failed) return std::nullopt;
  return self.result.broken_at_seq;
}
std::optional<std::string> first_break_reason(const PyChainVerificationResult& self) {
  if (self.result.status != AnchorChainVerification::Status::Failed) return std::nullopt;
  return self.result.first_break_reason;
}
std::string verified_at(const PyChainVerificationResult& self) { return zarn::instant_text(self.result.verified_at); }

// Every read warns first; a warning turned into an error is raised instead of the value.
Result<bool, ErrorValue> valid(const PyChainVerificationResult& self) {
  // Built anew on every read, because the explanation added for an unwalked chain depends on this
  // verdict.
  std::string message = kValidDeprecation;
  if (is_not_determined(self)) message += kNotDeterminedSuffix;
  // Stack level 1 attributes the warning to the Python line that read the property. The call
  // returns a negative number when the warning filter turns warnings into errors, as with -W
  // error. The Python exception is then already set, so it must be handed on and no value
  // returned.
  if (PyErr_WarnEx(PyExc_DeprecationWarning, message.c_str(), 1) < 0) return unexpected(pending_error());
  return is_verified(self);
}

std::string result_repr(const PyChainVerificationResult& self) {
  // The count is left out here, so that an unwalked chain does not print a zero that looks like a
  // result. In the other states a missing count prints as 0.
  if (is_not_determined(self)) return fmt::format("ZarnChainVerificationResult(status={})", status(self));
  return fmt::format("ZarnChainVerificationResult(status={}, verified_count={})", status(self),
                     self.result.verified_count.value_or(0));
}

// ---- ZarnEnvelopeSnapshot

using enterprise_security::PyAuditAnchor;
using zarn::PyEnvelopeSnapshot;

constexpr const char* kSnapshotDoc =
    "The audit anchors of one envelope id, copied out of the engine's chain at one instant.\n"
    "\n"
    "A frozen forensic view: it shares nothing with the engine, so anchors recorded after it\n"
    "was taken never appear in it.";

std::string snapshot_envelope_id(const PyEnvelopeSnapshot& self) { return self.envelope_id; }
// Already text when the snapshot was made, so it is returned as stored, unlike verified_at above,
// which formats an instant on each read.
std::string snapshot_taken_at(const PyEnvelopeSnapshot& self) { return self.snapshot_taken_at; }
// Each call copies every entry into a new list, so changing that list leaves the snapshot
// untouched. The cost grows with the number of anchors; anchor_count gives the size without
// copying.
std::vector<PyAuditAnchor> snapshot_anchors(const PyEnvelopeSnapshot& self) {
  std::vector<PyAuditAnchor> out;
  out.reserve(self.anchors.size());
  for (const auto& entry : self.anchors) out.push_back(PyAuditAnchor{entry});
  return out;
}
std::uint64_t snapshot_anchor_count(const PyEnvelopeSnapshot& self) { return self.anchors.size(); }
// Shows the number of anchors and not their content, which keeps the text short for a long chain.
std::string snapshot_repr(const PyEnvelopeSnapshot& self) {
  return fmt::format("ZarnEnvelopeSnapshot(envelope_id={}, anchor_count={})",
                     core::text_forms::string_debug(self.envelope_id), self.anchors.size());
}

}  // namespace zarn_chain_ops

// With no constructor or setter registered, Python can read a snapshot but neither build nor edit
// one.
ClassDef<zarn::PyEnvelopeSnapshot> PyClass<zarn::PyEnvelopeSnapshot>::define() {
  using namespace zarn_chain_ops;
  return ClassDef<zarn::PyEnvelopeSnapshot>("ZarnEnvelopeSnapshot", kSnapshotDoc)
      .getter<&snapshot_envelope_id>("envelope_id", "The envelope id the snapshot was taken for.")
      .getter<&snapshot_taken_at>("snapshot_taken_at", "When the snapshot was taken (RFC 3339).")
      .method<&snapshot_anchors>("anchors", "Copies of the snapshot's anchors, in chain order.")
      .method<&snapshot_anchor_count>("anchor_count", "The number of anchors in the snapshot.")
      .repr<&snapshot_repr>();
}

// Truth is bound to is_verified and not to valid, so writing "if result:" does not raise the
// deprecation warning. There is no constructor here either, so Python code cannot make up a
// verdict.
ClassDef<zarn::PyChainVerificationResult> PyClass<zarn::PyChainVerificationResult>::define() {
  using namespace zarn_chain_ops;
  return ClassDef<zarn::PyChainVerificationResult>("ZarnChainVerificationResult", kResultDoc)
      .getter<&status>("status", "\"verified\", \"failed\" or \"not_determined\".")
      .getter<&is_verified>("is_verified", "True only when every anchor was walked and held.")
      .getter<&is_not_determined>("is_not_determined", "True only when there was nothing to walk.")
      .getter<&valid>("valid", "Deprecated alias of `is_verified`; every read warns.")
      .getter<&verified_count>("verified_count", "The anchors that held, or None when nothing was walked.")
      .getter<&broken_at_seq>("broken_at_seq", "The index of the first failed anchor, or None.")
      .getter<&first_break_reason>("first_break_reason", "Why the first failed anchor failed, or None.")
      .getter<&verified_at>("verified_at", "When the verification began (RFC 3339).")
      .truth<&is_verified>()
      .repr<&result_repr>();
}

}  // namespace verided::py

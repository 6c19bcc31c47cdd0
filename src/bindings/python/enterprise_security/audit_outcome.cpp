/*
 * Turns audited results into immutable values and registers them as the Python class
 * `AuditOutcome`. The four factories go through `outcome_of`, which works out the text once and
 * stores it beside the core outcome. From then on the predicates and `failure_reason` look at the
 * kind, while `value`, `str`, `repr` and equality read the stored text. The two halves must
 * therefore describe the same outcome, which holds because nothing here changes either after
 * construction.
 */
#include "bindings/python/enterprise_security/audit_outcome.hpp"

#include <fmt/format.h>

namespace verided::py::enterprise_security {

namespace audit_outcome_ops {

namespace ent = verided::enterprise::audit;

// The text has to be read before the outcome is moved into the result; afterwards the source may
// be empty. A failure with the reason "access denied" ends up with its kind, its reason and the
// text "failure: access denied".
PyAuditOutcome outcome_of(ent::AuditOutcome outcome) {
  std::string text = outcome.text();
  return PyAuditOutcome{std::move(outcome), std::move(text)};
}

PyAuditOutcome success() { return outcome_of(ent::AuditOutcome::success()); }
PyAuditOutcome failure(std::string reason) { return outcome_of(ent::AuditOutcome::failure(std::move(reason))); }
// These two kinds have no reason to carry, so the core value is built in place with the kind first
// and an empty reason second.
PyAuditOutcome partial_success() { return outcome_of({ent::AuditOutcome::Kind::PartialSuccess, {}}); }
PyAuditOutcome unknown() { return outcome_of({ent::AuditOutcome::Kind::Unknown, {}}); }

// The view points into `self.text` and is valid only while that object lives. It serves the
// equality comparison, which needs no copy; `outcome_value` returns an owned string for Python.
std::string_view outcome_text(const PyAuditOutcome& self) { return self.text; }
std::string outcome_value(const PyAuditOutcome& self) { return self.text; }
std::string outcome_repr(const PyAuditOutcome& self) { return fmt::format("AuditOutcome('{}')", self.text); }

using Kind = ent::AuditOutcome::Kind;
// The predicates test the kind and not the text, so a failure whose reason happens to be "success"
// is still a failure.
bool is_success(const PyAuditOutcome& self) { return self.outcome.kind == Kind::Success; }
bool is_failure(const PyAuditOutcome& self) { return self.outcome.kind == Kind::Failure; }
bool is_partial_success(const PyAuditOutcome& self) { return self.outcome.kind == Kind::PartialSuccess; }
bool is_unknown(const PyAuditOutcome& self) { return self.outcome.kind == Kind::Unknown; }
// Defined by exclusion: a partial success counts as determined, and so would a newly added kind
// unless this line is changed.
bool is_determined(const PyAuditOutcome& self) { return self.outcome.kind != Kind::Unknown; }
// One case per kind, so that a new kind cannot silently report no reason.
std::optional<std::string> failure_reason(const PyAuditOutcome& self) {
  switch (self.outcome.kind) {
    case Kind::Failure: return self.outcome.reason;
    case Kind::Success: return std::nullopt;
    case Kind::PartialSuccess: return std::nullopt;
    case Kind::Unknown: return std::nullopt;
  }
  // Reached only if the kind holds a value outside the listed cases; it keeps every path
  // returning.
  return std::nullopt;
}

}  // namespace audit_outcome_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

// Registers no constructor, so Python code gets its instances from the named factories and has to
// state which outcome it means.
ClassDef<enterprise_security::PyAuditOutcome> PyClass<enterprise_security::PyAuditOutcome>::define() {
  using namespace enterprise_security::audit_outcome_ops;
  return ClassDef<enterprise_security::PyAuditOutcome>(
             "AuditOutcome",
             "The outcome of an audited action.\n\n"
             "    AuditOutcome.success()\n"
             "    AuditOutcome.failure(\"access denied\")\n"
             "    AuditOutcome.partial_success()\n"
             "    AuditOutcome.unknown()\n\n"
             "``AuditOutcome.unknown()`` states that the outcome was never established: it is neither a\n"
             "success nor a failure (``is_success``, ``is_failure`` and ``is_partial_success`` are all\n"
             "False for it, and ``is_determined`` is False). There is no default outcome.")
      .static_method<&success>("success", "Create a success outcome.")
      .static_method<&failure>("failure", "Create a failure outcome with a reason.", {"reason"})
      .static_method<&partial_success>("partial_success", "Create a partial success outcome.")
      .static_method<&unknown>("unknown",
                               "Create an undetermined outcome.\n\nUse it when the result of an audited action was "
                               "never established. It is not a success and not a failure.")
      .getter<&outcome_value>("value", "The outcome as a string.")
      .getter<&is_success>("is_success", "Whether the outcome is a success.")
      .getter<&is_failure>("is_failure", "Whether the outcome is a failure.")
      .getter<&is_partial_success>("is_partial_success", "Whether the outcome is a partial success.")
      .getter<&is_unknown>("is_unknown",
                           "Whether the outcome was never established.\n\nMutually exclusive with is_success, "
                           "is_failure and is_partial_success.")
      .getter<&is_determined>("is_determined",
                              "Whether the outcome was actually determined.\n\nFalse only for "
                              "AuditOutcome.unknown().")
      .getter<&failure_reason>("failure_reason",
                               "The failure reason (if failure), or None.\n\nMaintainers: one explicit case per "
                               "kind, so a new kind cannot silently report no reason.")
      .str<&outcome_value>()
      .repr<&outcome_repr>()
      .text_equality<&outcome_text>();
}

}  // namespace verided::py

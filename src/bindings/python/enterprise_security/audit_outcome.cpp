#include "bindings/python/enterprise_security/audit_outcome.hpp"

#include <fmt/format.h>

namespace verided::py::enterprise_security {

namespace audit_outcome_ops {

namespace ent = verided::enterprise::audit;

PyAuditOutcome outcome_of(ent::AuditOutcome outcome) {
  std::string text = outcome.text();
  return PyAuditOutcome{std::move(outcome), std::move(text)};
}

PyAuditOutcome success() { return outcome_of(ent::AuditOutcome::success()); }
PyAuditOutcome failure(std::string reason) { return outcome_of(ent::AuditOutcome::failure(std::move(reason))); }
PyAuditOutcome partial_success() { return outcome_of({ent::AuditOutcome::Kind::PartialSuccess, {}}); }
PyAuditOutcome unknown() { return outcome_of({ent::AuditOutcome::Kind::Unknown, {}}); }

std::string_view outcome_text(const PyAuditOutcome& self) { return self.text; }
std::string outcome_value(const PyAuditOutcome& self) { return self.text; }
std::string outcome_repr(const PyAuditOutcome& self) { return fmt::format("AuditOutcome('{}')", self.text); }

}  // namespace audit_outcome_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyAuditOutcome> PyClass<enterprise_security::PyAuditOutcome>::define() {
  using namespace enterprise_security::audit_outcome_ops;
  return ClassDef<enterprise_security::PyAuditOutcome>("AuditOutcome", "The outcome of an audited action.")
      .static_method<&success>("success", "The action succeeded.")
      .static_method<&failure>("failure", "The action failed, for the given reason.", {"reason"})
      .static_method<&partial_success>("partial_success", "The action partly succeeded.")
      .static_method<&unknown>("unknown", "The outcome could not be determined.")
      .getter<&outcome_value>("value", "The outcome as a string.")
      .str<&outcome_value>()
      .repr<&outcome_repr>()
      .text_equality<&outcome_text>();
}

}  // namespace verided::py

// DataClassificationPolicy and ClassificationMigrationWindow: construction, readers, the
// masking question, widening with its deprecation warning, and the representation.
#include "bindings/python/vantor/classification_policy.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/vantor/data_classification.hpp"

namespace verided::py::vantor {

namespace {

using verided::vantor::classification::DataClassificationPolicy;
using verided::vantor::classification::MigrationWindow;

constexpr const char kPolicyDoc[] =
    "Policy engine that decides masking and export rules based on field\n"
    "classification level.\n"
    "\n"
    "Args:\n"
    "    mask_threshold (DataClassification): Minimum classification requiring masking.\n"
    "    audit_access (bool): Whether access to classified data should be audited.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "from verided import DataClassification, DataClassificationPolicy\n"
    "\n"
    "policy = DataClassificationPolicy(DataClassification.sensitive(), audit_access=True)\n"
    "assert policy.sensitivity_requires_masking(DataClassification.pii())\n"
    "assert not policy.sensitivity_requires_masking(DataClassification.internal())\n"
    "```";

constexpr const char kWindowDoc[] =
    "Explicit, model-scoped disclosure migration window, to be removed in a later release.\n"
    "\n"
    "Construct with ``closed()`` and widen one model at a time. The deprecated opt-in\n"
    "discloses only the undeclared payload fields of the named models, in plaintext;\n"
    "declared classifications remain enforced.";

// The promise in the second sentence rests on the order of steps in window_widened, which warns
// first and builds the new window last.
constexpr const char kWidenDoc[] =
    "Return a new window disclosing this model's undeclared fields until the window is removed in a later release.\n"
    "Emits DeprecationWarning BEFORE widening; warnings-as-errors leave self closed.";

// Handed to warn_deprecated at each widening. It names the remedy as well as the risk, since a
// caller may see this text without ever reading the class docstring.
constexpr const char kWindowWarning[] =
    "ClassificationMigrationWindow discloses undeclared fields in plaintext; to be removed in a later release. "
    "Declare intended field classifications before removing the window.";

// ---- DataClassificationPolicy

PyDataClassificationPolicy make_policy(const PyDataClassification& mask_threshold, BoolArg audit_access) {
  // The braces fill the policy by position, audit flag first and threshold second, which is the
  // reverse of the Python argument order. A change to the order of the policy's fields has to be
  // matched here.
  return PyDataClassificationPolicy{DataClassificationPolicy{audit_access, mask_threshold.level}};
}

PyDataClassification policy_threshold(const PyDataClassificationPolicy& self) {
  // The level is wrapped in a fresh value, so two reads of the property compare equal with `==`
  // but need not be the same Python object.
  return PyDataClassification{self.policy.mask_threshold};
}

bool policy_audits(const PyDataClassificationPolicy& self) { return self.policy.audit_access; }

// The comparison itself belongs to the policy; this function passes on the bare level. With the
// threshold at sensitive (2), pii (3) is masked and internal (1) is not, and a level equal to the
// threshold is masked too.
bool policy_masks(const PyDataClassificationPolicy& self, const PyDataClassification& classification) {
  return self.policy.requires_masking(classification.level);
}

std::string policy_repr(const PyDataClassificationPolicy& self) {
  // The name becomes a std::string first, so that the chain of `+` below joins strings. A
  // threshold of PII with auditing on reads `DataClassificationPolicy(mask_threshold=PII,
  // audit_access=True)`, with the flag spelt as Python spells it.
  const std::string threshold(verided::vantor::classification_name(self.policy.mask_threshold));
  return "DataClassificationPolicy(mask_threshold=" + threshold +
         ", audit_access=" + (self.policy.audit_access ? "True" : "False") + ")";
}

// ---- ClassificationMigrationWindow

PyClassificationMigrationWindow window_closed() { return {}; }

// Makes a wider copy in three steps whose order matters: check the name, warn, then widen. A
// failure in either of the first two returns before any new window exists, and `self` is const, so
// the caller is left with the window it had.
std::expected<PyClassificationMigrationWindow, ErrorValue> window_widened(const PyClassificationMigrationWindow& self,
                                                                          std::string model) {
  // Checked ahead of the warning, so a bad name such as an empty string raises ValueError without
  // also announcing a disclosure that will not happen.
  if (!MigrationWindow::valid_model_name(model))
    return std::unexpected(value_error("model must be nonempty and contain no NUL"));
  // When the warning filters turn warnings into errors, the warning is already a pending Python
  // exception at this point. pending_error hands that exception on, and the return keeps the
  // widening from taking place.
  if (!warn_deprecated(kWindowWarning)) return std::unexpected(pending_error());
  // The name is moved from here, its last use; the check above still needed it whole.
  return PyClassificationMigrationWindow{self.window.widened(std::move(model))};
}

bool window_is_closed(const PyClassificationMigrationWindow& self) { return self.window.is_closed(); }
// The name is not validated as it is in window_widened: this is a question that discloses nothing,
// so an odd name raises no ValueError here.
bool window_covers(const PyClassificationMigrationWindow& self, std::string model) { return self.window.covers(model); }
std::vector<std::string> window_models(const PyClassificationMigrationWindow& self) {
  // Copies the names into a vector for conversion to Python, in the order the window holds them.
  // models() is called twice, so both calls must give iterators into the same container; returning
  // a fresh container by value would break the range.
  return {self.window.models().begin(), self.window.models().end()};
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// Registers readers and no setters, in keeping with the immutable value. `audit_access` defaults
// to False, so a policy made from a threshold alone does not ask for auditing.
ClassDef<PyDataClassificationPolicy> PyClass<PyDataClassificationPolicy>::define() {
  return ClassDef<PyDataClassificationPolicy>("DataClassificationPolicy", kPolicyDoc)
      .constructor<&make_policy>({"mask_threshold", arg("audit_access", false)})
      .getter<&policy_threshold>("mask_threshold", "The mask threshold classification level.")
      .getter<&policy_audits>("audit_access", "Whether access should be audited.")
      .method<&policy_masks>("sensitivity_requires_masking",
                             "Returns True if the given classification meets or exceeds the mask threshold.",
                             {"classification"})
      .repr<&policy_repr>();
}

// No constructor is registered: Python code starts from `closed()` and reaches a wider window
// through the widening method, which is where the name check and the warning sit.
ClassDef<PyClassificationMigrationWindow> PyClass<PyClassificationMigrationWindow>::define() {
  return ClassDef<PyClassificationMigrationWindow>("ClassificationMigrationWindow", kWindowDoc)
      .static_method<&window_closed>("closed", "")
      .method<&window_widened>("disclose_undeclared_fields_until_4_49_0", kWidenDoc, {"model"})
      .method<&window_is_closed>("is_closed", "")
      .method<&window_covers>("covers", "", {"model"})
      .method<&window_models>("models", "");
}

}  // namespace verided::py

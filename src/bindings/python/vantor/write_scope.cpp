// WriteScope: constructor, the two attributes and the representation.
#include "bindings/python/vantor/write_scope.hpp"

#include <string>
#include <utility>

#include "bindings/python/vantor/data_classification.hpp"
#include "core/text_forms.hpp"

namespace verided::py::vantor {

namespace {

// Defines the Python class for a write scope: a constructor with two optional arguments, two
// getters and a representation, all bound together in `define()`. The classification crosses the
// language boundary twice. On the way in, the constructor unwraps the Python object to its bare
// level; on the way out, the getter wraps that level in a new object. No setter is bound and the
// readers take the scope by const reference.
constexpr const char kWriteScopeDoc[] =
    "The write-path scoping dimensions a caller may declare when writing a row through\n"
    "the ``*_scoped`` family: the owning tenant and the row's classification.\n"
    "\n"
    "Each ``_scoped`` method of VantorExpress takes one WriteScope, so a future dimension\n"
    "extends this class, not the method surface.\n"
    "\n"
    "Args:\n"
    "    tenant_id: The owning tenant, for a `multi_tenant()` model.\n"
    "    classification: The row's declared sensitivity (a DataClassification), for a\n"
    "        `row_classified()` model.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "scope = WriteScope(tenant_id=\"acme-001\", classification=DataClassification.pii())\n"
    "await express.create_scoped(\"User\", data, True, scope)\n"
    "```";

// The two arguments are independent, so `WriteScope()` is accepted and gives a scope with both
// members absent.
PyWriteScope ws_make_scope(std::optional<std::string> tenant_id, std::optional<PyDataClassification> classification) {
  PyWriteScope scope{std::move(tenant_id), std::nullopt};
  if (classification) scope.classification = classification->level;
  return scope;
}

std::optional<std::string> scope_tenant(const PyWriteScope& s) { return s.tenant_id; }

// Absent becomes None in Python, which keeps "not declared" apart from every real level.
std::optional<PyDataClassification> scope_classification(const PyWriteScope& s) {
  if (!s.classification) return std::nullopt;
  return PyDataClassification{*s.classification};
}

// The test is on presence, not on length: an empty tenant id still takes the formatting branch and
// does not print as None.
std::string ws_optional_text(const std::optional<std::string>& text) {
  return text ? core::text_forms::some_debug(core::text_forms::string_debug(*text)) : "None";
}

std::string scope_repr(const PyWriteScope& s) {
  std::optional<std::string> level;
  // `level` stays absent without a classification, so both fields share one formatting path.
  if (s.classification) level = std::string(verided::vantor::classification_name(*s.classification));
  return "WriteScope(tenant_id=" + ws_optional_text(s.tenant_id) + ", classification=" + ws_optional_text(level) + ")";
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

ClassDef<PyWriteScope> PyClass<PyWriteScope>::define() {
  return ClassDef<PyWriteScope>("WriteScope", kWriteScopeDoc)
      .constructor<&ws_make_scope>({arg("tenant_id", none), arg("classification", none)})
      .getter<&scope_tenant>("tenant_id", "The declared tenant id, if any.")
      .getter<&scope_classification>("classification", "The declared row classification, if any.")
      .repr<&scope_repr>();
}

}  // namespace verided::py

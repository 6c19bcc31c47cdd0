#include "bindings/python/delegate/delegate_access.hpp"

#include <string>

#include "bindings/python/delegate/delegate_exceptions.hpp"
#include "bindings/python/delegate/delegate_records.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/record_text.hpp"

namespace verided::py::delegate {

namespace delegate_access_ops {

Result<PyDelegateCompiledOrg, ErrorValue> compile(const PyDelegateOrgDefinition& definition) {
  auto compiled = ::verided::governance::compile_org(definition.record);
  if (!compiled) {
    return unexpected(custom_error(kDelegateError, "org compilation failed: " + compiled.error().message()));
  }
  return PyDelegateCompiledOrg{std::move(*compiled)};
}

std::string compiled_org_id(const PyDelegateCompiledOrg& self) { return self.org.org_id; }

std::string compiled_repr(const PyDelegateCompiledOrg& self) {
  return "DelegateCompiledOrg(org_id=" + core::record_text::text(self.org.org_id) + ")";
}

constexpr const char kCompiledOrgDoc[] =
    "An organisation compiled by `delegate_compile_org`: the address-assigned, grammar-checked\n"
    "tree the access check resolves the requesting role's address against.\n"
    "\n"
    "There is no constructor and no `from_dict`/`from_json`/`to_dict`: a compiled\n"
    "organisation is an authorisation root, and one rebuilt from stored data would skip every\n"
    "invariant of compilation, so a tampered organisation could map a role to an address that\n"
    "wins containment and turn a deny into an allow. Compile the `DelegateOrgDefinition`\n"
    "again instead; it is cheap.";

}  // namespace delegate_access_ops

PyMethodDef* delegate_compile_org() {
  return function_def<&delegate_access_ops::compile>(
      "delegate_compile_org",
      "Compile `definition` (a `DelegateOrgDefinition`) into a `DelegateCompiledOrg`.\n"
      "\n"
      "Assigns addresses and checks the department/team/role grammar, the role index and the\n"
      "depth, children and node limits. A definition that does not compile raises\n"
      "`DelegateError` (\"org compilation failed: ...\").",
      {"definition"});
}

}  // namespace verided::py::delegate

namespace verided::py {

ClassDef<delegate::PyDelegateCompiledOrg> PyClass<delegate::PyDelegateCompiledOrg>::define() {
  using namespace delegate::delegate_access_ops;
  return ClassDef<delegate::PyDelegateCompiledOrg>("DelegateCompiledOrg", kCompiledOrgDoc)
      .not_instantiable()
      .method<&compiled_org_id>("org_id", "The id of the organisation this was compiled from.")
      .repr<&compiled_repr>();
}

}  // namespace verided::py

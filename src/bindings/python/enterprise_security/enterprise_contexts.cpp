/*
 * Exposes classification levels, tenant contexts and the combined enterprise context to Python as
 * values. A caller builds a tenant, a user and a level separately, then attaches them to an
 * `EnterpriseContext` through `with_` steps, each returning a new object and leaving the old one
 * unchanged. Reading them back wraps the stored part again, with None for a tenant or user that
 * was not set. The functions hold no shared state; the core types do the work and this code
 * converts at the border.
 */
#include "bindings/python/enterprise_security/enterprise_contexts.hpp"

#include <fmt/format.h>

#include "bindings/python/enterprise_security/rbac_values.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"

namespace verided::py::enterprise_security {

namespace enterprise_contexts_ops {

namespace ten = verided::enterprise::tenancy;
using verided::enterprise::SecurityClassification;

// ---- SecurityClassification

template <SecurityClassification Level>
PySecurityClassification level_of() {
  // The level is a template argument, so each of the four static methods gets its own function
  // without parameters. Python has no way here to ask for a level by number or name, which leaves
  // no invalid input to handle.
  return {Level};
}
// Levels grow with sensitivity, from 1 for public to 4 for restricted, so callers can compare the
// numbers.
std::int64_t level(const PySecurityClassification& self) {
  return verided::enterprise::classification_level(self.level);
}
std::string level_name(const PySecurityClassification& self) {
  return std::string(verided::enterprise::classification_text(self.level));
}
// Mirrors the factory's name: the confidential level prints as
// SecurityClassification.confidential, without the call parentheses.
std::string classification_repr(const PySecurityClassification& self) {
  return "SecurityClassification." + level_name(self);
}

// ---- EnterpriseTenantContext

PyEnterpriseTenantContext make_tenant(std::string tenant_id, std::optional<std::string> name, BoolArg bypass,
                                      std::optional<std::string> bypass_reason) {
  // Hands the flag and the reason to the core factory as they came, without linking one to the
  // other here. The strings are moved, since the parameters are already this function's own
  // copies.
  return {ten::EnterpriseTenantContext::make(std::move(tenant_id), std::move(name), bypass.value,
                                             std::move(bypass_reason))};
}
PyEnterpriseTenantContext tenant_with_metadata(const PyEnterpriseTenantContext& self, std::string key,
                                               core::Value value) {
  // The core step is called on an rvalue, so a copy is made for it and the tenant held by Python
  // keeps its old metadata. To add several entries, call the method again on each returned tenant.
  ten::EnterpriseTenantContext copy = self.context;
  return {std::move(copy).with_metadata(key, std::move(value))};
}
// Registered as a method and not a getter, unlike the other accessors of this class. Python code
// must write `tenant.is_bypass()`; the bare attribute is a bound method, which is true in any
// condition.
bool is_bypass(const PyEnterpriseTenantContext& self) { return self.context.bypass; }
std::string tenant_id(const PyEnterpriseTenantContext& self) { return self.context.tenant_id; }
std::optional<std::string> tenant_name(const PyEnterpriseTenantContext& self) { return self.context.name; }
std::optional<std::string> bypass_reason(const PyEnterpriseTenantContext& self) { return self.context.bypass_reason; }
// Prints the flag in lowercase, as in `bypass=false`, so the text is for reading and is not a
// Python expression. The id goes through `string_debug`, while the name, reason and metadata are
// left out.
std::string tenant_repr(const PyEnterpriseTenantContext& self) {
  return fmt::format("EnterpriseTenantContext({}, bypass={})", core::text_forms::string_debug(self.context.tenant_id),
                     self.context.bypass ? "true" : "false");
}

// ---- EnterpriseContext

PyEnterpriseContext make_context() { return {}; }
// The core step can be called on a const context and returns the new one, so no explicit copy is
// needed here. Python callers must use the result: `ctx.with_tenant(t)` on its own leaves `ctx`
// without the tenant.
PyEnterpriseContext with_tenant(const PyEnterpriseContext& self, const PyEnterpriseTenantContext& tenant) {
  return {self.context.with_tenant(tenant.context)};
}
// Unwraps the RBAC user from its Python value and hands it to the core. A later `with_role` on the
// Python side returns another user, so it has to be attached again to take effect in a context.
PyEnterpriseContext with_user(const PyEnterpriseContext& self, const PyUser& user) {
  return {self.context.with_user(user.user)};
}
PyEnterpriseContext with_classification(const PyEnterpriseContext& self,
                                        const PySecurityClassification& classification) {
  return {self.context.with_classification(classification.level)};
}
std::optional<PyEnterpriseTenantContext> context_tenant(const PyEnterpriseContext& self) {
  // The test must come before the dereference, which is undefined when no tenant was set. The
  // unset case reaches Python as None.
  if (!self.context.tenant) return std::nullopt;
  return PyEnterpriseTenantContext{*self.context.tenant};
}
std::optional<PyUser> context_user(const PyEnterpriseContext& self) {
  if (!self.context.user) return std::nullopt;
  // Builds a new wrapper around a copy of the stored user, so each read of `user` gives a distinct
  // Python object.
  return PyUser{*self.context.user};
}
// Not optional, unlike the tenant and the user: a context has a level at all times, so callers
// need no None check.
PySecurityClassification context_classification(const PyEnterpriseContext& self) {
  return {self.context.classification};
}
std::string context_repr(const PyEnterpriseContext& self) {
  // An unset tenant is shown by the word None, which then passes through the same formatting as a
  // real id. The user is not part of the repr; read the `user` getter for it.
  const std::string tenant = self.context.tenant ? self.context.tenant->tenant_id : "None";
  return fmt::format("EnterpriseContext(tenant={}, classification={})", core::text_forms::string_debug(tenant),
                     verided::enterprise::classification_text(self.context.classification));
}

constexpr const char* kTenantDoc =
    "Enterprise tenant context for multi-tenancy.\n\n"
    "Unlike the database framework's tenant context, which carries an SQL column mapping, this\n"
    "one carries the tenant's identity, an optional display name, metadata and a bypass mode for\n"
    "administrative operations.\n\n"
    "Args:\n"
    "    tenant_id: the tenant identifier\n"
    "    name: optional display name\n"
    "    bypass: whether tenant isolation is bypassed (administrative work)\n"
    "    bypass_reason: why, for the audit trail\n\n"
    "    EnterpriseTenantContext(\"acme-001\")\n"
    "    EnterpriseTenantContext(\"acme-001\", name=\"Acme Corp\")\n"
    "    EnterpriseTenantContext(\"acme-001\", bypass=True, bypass_reason=\"data migration\")";

constexpr const char* kContextDoc =
    "Aggregate enterprise context combining tenant, actor, user, and classification.\n\n"
    "    ctx = (EnterpriseContext()\n"
    "           .with_tenant(EnterpriseTenantContext(\"t1\"))\n"
    "           .with_classification(SecurityClassification.confidential())\n"
    "           .with_user(User(\"alice\").with_role(\"analyst\")))";

}  // namespace enterprise_contexts_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

// Equality is registered but no ordering, so code that needs "at least confidential" compares the
// numbers, as in `label.level >= 3`. Python `str` gives the bare name, the same text as
// `level_name`.
ClassDef<enterprise_security::PySecurityClassification>
PyClass<enterprise_security::PySecurityClassification>::define() {
  using namespace enterprise_security::enterprise_contexts_ops;
  using L = verided::enterprise::SecurityClassification;
  return ClassDef<enterprise_security::PySecurityClassification>(
             "SecurityClassification",
             "Security classification level for data and operations.\n\n"
             "Levels: public (1), internal (2), confidential (3), restricted (4).\n\n"
             "    label = SecurityClassification.confidential()\n"
             "    assert label.level == 3 and str(label) == \"confidential\"")
      .static_method<&level_of<L::Public>>("public", "Public classification (level 1).")
      .static_method<&level_of<L::Internal>>("internal", "Internal classification (level 2).")
      .static_method<&level_of<L::Confidential>>("confidential", "Confidential classification (level 3).")
      .static_method<&level_of<L::Restricted>>("restricted", "Restricted classification (level 4).")
      .getter<&level>("level", "The numeric level (1=public, 2=internal, 3=confidential, 4=restricted).")
      .getter<&level_name>("level_name",
                           "The lowercase classification name: \"public\", \"internal\", \"confidential\" or "
                           "\"restricted\".\n\nThe text accessor paired with ``level``.")
      .str<&level_name>()
      .repr<&classification_repr>()
      .equality();
}

// Only the id is required. Bypass is off unless the caller asks for it, and the defaults follow
// the parameter order of `make_tenant`, so they must be changed together.
ClassDef<enterprise_security::PyEnterpriseTenantContext>
PyClass<enterprise_security::PyEnterpriseTenantContext>::define() {
  using namespace enterprise_security::enterprise_contexts_ops;
  return ClassDef<enterprise_security::PyEnterpriseTenantContext>("EnterpriseTenantContext", kTenantDoc)
      .constructor<&make_tenant>({"tenant_id", arg("name", none), arg("bypass", false), arg("bypass_reason", none)})
      .method<&tenant_with_metadata>("with_metadata", "Add metadata to the tenant context.", {"key", "value"})
      .method<&is_bypass>("is_bypass", "Whether tenant isolation is bypassed.")
      .getter<&tenant_id>("tenant_id", "The tenant identifier.")
      .getter<&tenant_name>("name", "The tenant display name.")
      .getter<&bypass_reason>("bypass_reason", "The bypass reason (if in bypass mode).")
      .repr<&tenant_repr>();
}

// The constructor takes no arguments, so a context is filled only through the `with_` steps. They
// set different parts and can be chained in any order; repeating one replaces the earlier value.
ClassDef<enterprise_security::PyEnterpriseContext> PyClass<enterprise_security::PyEnterpriseContext>::define() {
  using namespace enterprise_security::enterprise_contexts_ops;
  return ClassDef<enterprise_security::PyEnterpriseContext>("EnterpriseContext", kContextDoc)
      .constructor<&make_context>()
      .method<&with_tenant>("with_tenant", "Set the tenant context.", {"tenant"})
      .method<&with_user>("with_user", "Set the RBAC user.", {"user"})
      .method<&with_classification>("with_classification", "Set the security classification.", {"classification"})
      .getter<&context_tenant>("tenant", "The tenant context (None if not set).")
      .getter<&context_user>("user", "The RBAC user (None if not set).")
      .getter<&context_classification>("classification", "The security classification.")
      .repr<&context_repr>();
}

}  // namespace verided::py

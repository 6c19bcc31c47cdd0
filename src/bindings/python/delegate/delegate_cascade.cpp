/*
 * Binds the tenant-scoped delegation cascade to Python through free functions over three wrapper
 * structs, registered by the `define` specialisations at the end. A caller builds a tenant key,
 * makes a cascade from it, then passes parent and child scopes with their envelopes to
 * `cascade_child`. The edge rules are applied by the runtime's cascade; the code here unwraps the
 * records, turns a refusal into a Python exception and an acceptance into an approval. The tenant
 * key is fixed when the cascade is made, so the later checks compare against that copy.
 */
#include "bindings/python/delegate/delegate_cascade.hpp"

#include <memory>
#include <utility>

#include "bindings/python/delegate/delegate_genesis.hpp"
#include "bindings/python/delegate/delegate_trust_error.hpp"
#include "bindings/python/delegate/delegate_records.hpp"
#include "core/record_text.hpp"
#include "vrix/delegation_chain.hpp"
#include "vrix/keys.hpp"

namespace verided::py::delegate {

namespace delegate_cascade_ops {

namespace rt = ::verided::delegate::runtime;
namespace text = core::record_text;

// Moves the id in without trimming, folding case or testing it, so two ids that differ in one
// character are two different tenants.
PyDelegateTenantScope tenant_key(std::string tenant_id) { return {rt::TenantScope::tenant(std::move(tenant_id))}; }
PyDelegateTenantScope global_key() { return {rt::TenantScope::global()}; }
bool scope_is_global(const PyDelegateTenantScope& self) { return self.scope.is_global(); }
// An empty optional reaches Python as None and stands for the global key, which is why the result
// must stay optional and not fall back to some text.
std::optional<std::string> scope_tenant_id(const PyDelegateTenantScope& self) { return self.scope.tenant_id; }

// "(tenant="a")" or "(global)", after the class name.
std::string tenant_suffix(const rt::TenantScope& scope) {
  // Tests whether an id is present, not what it contains, so a tenant key is never printed as the
  // global one. The id goes through `text::text` before it is joined, which keeps the repr of a
  // scope and that of its cascade in the same form.
  return scope.tenant_id ? "(tenant=" + text::text(*scope.tenant_id) + ")" : std::string("(global)");
}

std::string scope_repr(const PyDelegateTenantScope& self) { return "DelegateTenantScope" + tenant_suffix(self.scope); }

// The chain is there for tracing an edge back to its genesis: owned by a fresh key pair and
// never read by an edge check. A random source that cannot deliver its seed ends the call as
// an aborted operation.
Result<PyDelegateTenantScopedCascade, ErrorValue> make_cascade(const PyDelegateTenantScope& tenant) {
  // The key comes first because the chain cannot be built without an owner. On failure the error
  // is moved out and no cascade object comes into being.
  auto drawn = draw_chain_owner_key();
  if (!drawn) return unexpected(std::move(drawn.error()));
  // The chain takes shared ownership of the key pair, so the key lives as long as the chain does.
  // It is const because nothing may replace the owner once the chain exists.
  auto owner = std::make_shared<const ::verided::vrix::KeyPair>(std::move(*drawn));
  // `tenant` is a const reference, so its scope is copied here. The Python key object can be
  // dropped or reused for another cascade without affecting this one.
  return PyDelegateTenantScopedCascade{
      rt::TenantScopedCascade(tenant.scope, std::make_shared<::verided::vrix::DelegationChain>(std::move(owner)))};
}

PyDelegateTenantScope cascade_tenant(const PyDelegateTenantScopedCascade& self) { return {self.cascade.tenant()}; }

// Judges one edge and returns the outcome without storing it in the Python object, so a caller
// walking a path of several levels calls this once for each edge, with the former child as the
// next parent.
Result<PyDelegateCascadeApproval, ErrorValue> cascade_child(const PyDelegateTenantScopedCascade& self,
                                                            const PyDelegateDelegationScope& parent,
                                                            const PyDelegateDelegationScope& child,
                                                            const PyDelegateZarnConstraintEnvelope& parent_env,
                                                            const PyDelegateZarnConstraintEnvelope& child_env,
                                                            const PyDelegateTenantScope& child_tenant) {
  // Parent and child have the same type in both pairs, so the compiler cannot catch a swap.
  // Exchanging them would turn the subset and tightening checks upside down and accept edges that
  // widen.
  auto accepted = self.cascade.cascade_child(parent.record, child.record, parent_env.record, child_env.record,
                                             child_tenant.scope);
  // `delegate_error_to_py` chooses the exception class from the runtime's error, so the three
  // kinds of refusal stay distinct for Python handlers.
  if (!accepted) return unexpected(delegate_error_to_py(accepted.error()));
  // Takes the tenant from the cascade, the side that was bound beforehand, and the domain from the
  // child. Both strings are copied, so the approval outlives its inputs. With a cascade for tenant
  // "a" and a child domain "sales", the approval holds "a" and "sales"; under the global key the
  // tenant is None.
  return PyDelegateCascadeApproval{self.cascade.tenant().tenant_id, child.record.domain};
}

std::string cascade_repr(const PyDelegateTenantScopedCascade& self) {
  return "DelegateTenantScopedCascade" + tenant_suffix(self.cascade.tenant());
}

std::optional<std::string> approval_tenant(const PyDelegateCascadeApproval& self) { return self.tenant; }
std::string approval_child_domain(const PyDelegateCascadeApproval& self) { return self.child_domain; }
// Ignores its argument: acceptance is expressed by the object existing at all, and a refusal
// leaves `cascade_child` as an exception instead of a falsy approval.
bool approval_truth(const PyDelegateCascadeApproval&) { return true; }

// Quotes the tenant inside the optional, before `text::optional` sees it. A global approval
// therefore passes an empty optional and cannot be confused with a tenant whose id happens to
// spell the word for no value.
std::string approval_repr(const PyDelegateCascadeApproval& self) {
  return "DelegateCascadeApproval(tenant=" +
         text::optional(self.tenant ? std::optional<std::string>(text::text(*self.tenant)) : std::nullopt) +
         ", child_domain=" + text::text(self.child_domain) + ")";
}

constexpr const char kScopeDoc[] =
    "The tenant key of a delegation cascade: a concrete tenant boundary (`tenant(id)`) or the\n"
    "explicit global choice (`global_()`), with no tenant boundary.\n"
    "\n"
    "A typed choice, not a wire value: there is no constructor and no `from_dict`/`from_json`,\n"
    "since reading the key back from data could turn an absent field into the global key and\n"
    "so into no isolation. Having no tenant boundary is always a visible choice made where\n"
    "the key is built.";
constexpr const char kCascadeDoc[] =
    "A delegation cascade bound to one tenant: `cascade_child` accepts one downward edge,\n"
    "fail-closed, checking the tenant boundary first, then that the child scope is a subset\n"
    "of the parent's, then that the child envelope widens none of the parent's five\n"
    "dimensions.\n"
    "\n"
    "An opaque authority anchor: it has no `from_dict`/`from_json`/`to_dict`, since a cascade\n"
    "rebuilt from data would forge the tenant boundary it anchors.";
constexpr const char kApprovalDoc[] =
    "Proof that one cascade edge was accepted: the tenant it was validated under and the\n"
    "accepted child's domain. Always truthy, so it cannot be mistaken for a falsy None.\n"
    "\n"
    "There is no constructor and no reader: an approval exists only as the result of an\n"
    "accepted `DelegateTenantScopedCascade.cascade_child`.";
constexpr const char kCascadeChildDoc[] =
    "Check the edge from `parent` to `child` (two `DelegateDelegationScope`s) with their\n"
    "envelopes `parent_env` and `child_env` (two `DelegateZarnConstraintEnvelope`s) for a\n"
    "child of tenant `child_tenant`.\n"
    "\n"
    "Returns a truthy `DelegateCascadeApproval`, or raises, at the first failure: a tenant\n"
    "other than the cascade's `DelegateTenantIsolationError`, a child scope that is no subset\n"
    "`DelegateCascadeWideningError`, a widening child envelope `DelegateTighteningError`\n"
    "(all three `DelegateCascadeError`s).";

}  // namespace delegate_cascade_ops

}  // namespace verided::py::delegate

namespace verided::py {

ClassDef<delegate::PyDelegateTenantScope> PyClass<delegate::PyDelegateTenantScope>::define() {
  using namespace delegate::delegate_cascade_ops;
  // With the constructor switched off, the two static methods are the ways to get a key from
  // Python. The trailing underscore in `global_` is needed because `global` is a reserved word
  // there and could not be called as an attribute.
  return ClassDef<delegate::PyDelegateTenantScope>("DelegateTenantScope", kScopeDoc)
      .not_instantiable()
      .static_method<&tenant_key>("tenant", "A concrete tenant boundary; the id is taken as it is.", {"tenant_id"})
      .static_method<&global_key>("global_", "The explicit unscoped choice: no tenant boundary. Never a default.")
      .method<&scope_is_global>("is_global", "True only for the global key.")
      .method<&scope_tenant_id>("tenant_id", "The tenant id, or None for the global key.")
      .repr<&scope_repr>();
}

ClassDef<delegate::PyDelegateTenantScopedCascade> PyClass<delegate::PyDelegateTenantScopedCascade>::define() {
  using namespace delegate::delegate_cascade_ops;
  // The argument names are listed in the order of the C++ parameters. A reordering of either list
  // alone would bind keyword arguments to the wrong parameter, and for `parent` and `child` the
  // types would still match.
  return ClassDef<delegate::PyDelegateTenantScopedCascade>("DelegateTenantScopedCascade", kCascadeDoc)
      .constructor<&make_cascade>({"tenant"})
      .method<&cascade_tenant>("tenant", "The tenant key the cascade is bound to, as a new object.")
      .method<&cascade_child>("cascade_child", kCascadeChildDoc,
                              {"parent", "child", "parent_env", "child_env", "child_tenant"})
      .repr<&cascade_repr>();
}

ClassDef<delegate::PyDelegateCascadeApproval> PyClass<delegate::PyDelegateCascadeApproval>::define() {
  using namespace delegate::delegate_cascade_ops;
  // `tenant` is a property here but a method on the cascade and `tenant_id` is a method on the
  // key, so Python code reads `approval.tenant` without parentheses.
  return ClassDef<delegate::PyDelegateCascadeApproval>("DelegateCascadeApproval", kApprovalDoc)
      .not_instantiable()
      .getter<&approval_tenant>("tenant", "The tenant id the edge was validated under, or None for global.")
      .getter<&approval_child_domain>("child_domain", "The accepted child scope's domain.")
      .truth<&approval_truth>()
      .repr<&approval_repr>();
}

}  // namespace verided::py

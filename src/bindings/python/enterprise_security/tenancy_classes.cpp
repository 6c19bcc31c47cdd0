/*
 * Gives Python a tenant status, a tenant record and a tenant registry, as free functions that the
 * define() functions at the end bind to method names. Status and record calls work on plain
 * values. Each registry operation is a small coroutine that holds its own registry handle; run()
 * drives it to its end on the object's runtime while the calling Python thread waits. Failures
 * come in two layers, one from running the task and one from the registry itself, and both reach
 * Python as exceptions.
 */
#include "bindings/python/enterprise_security/tenancy_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"

namespace verided::py::enterprise_security {

namespace tenancy_classes_ops {

namespace ten = verided::enterprise::tenancy;

template <class T>
using Fallible = std::expected<T, ErrorValue>;

// ---- TenantStatus

PyTenantStatus active() { return {ten::TenantStatus::Active}; }
PyTenantStatus suspended() { return {ten::TenantStatus::Suspended}; }
PyTenantStatus pending_deletion() { return {ten::TenantStatus::PendingDeletion}; }
std::string status_text(const PyTenantStatus& self) { return std::string(ten::tenant_status_text(self.status)); }
std::string status_repr(const PyTenantStatus& self) { return "TenantStatus." + status_text(self); }

// ---- TenantInfo

PyTenantInfo make_info(std::string tenant_id, std::string name) {
  return {ten::TenantInfo::make(std::move(tenant_id), std::move(name))};
}
PyTenantInfo with_status(const PyTenantInfo& self, const PyTenantStatus& status) {
  // The core's with_status is called on an expiring value, so it gets a copy: self is const, and
  // Python may hold other references to the same record. with_plan and with_metadata follow the
  // same pattern.
  ten::TenantInfo copy = self.info;
  return {std::move(copy).with_status(status.status)};
}
PyTenantInfo with_plan(const PyTenantInfo& self, std::string plan) {
  ten::TenantInfo copy = self.info;
  return {std::move(copy).with_plan(std::move(plan))};
}
PyTenantInfo with_metadata(const PyTenantInfo& self, std::string key, core::Value value) {
  ten::TenantInfo copy = self.info;
  return {std::move(copy).with_metadata(key, std::move(value))};
}
std::string info_id(const PyTenantInfo& self) { return self.info.tenant_id; }
std::string info_name(const PyTenantInfo& self) { return self.info.name; }
PyTenantStatus info_status(const PyTenantInfo& self) { return {self.info.status}; }
std::optional<std::string> info_plan(const PyTenantInfo& self) { return self.info.plan; }
// Returned by value, so adding a key to the resulting dict does not write back to the tenant;
// with_metadata is the way to add an entry.
core::ValueMap info_metadata(const PyTenantInfo& self) { return self.info.metadata; }
std::string info_repr(const PyTenantInfo& self) {
  return fmt::format("TenantInfo({}, {}, status={})", core::text_forms::string_debug(self.info.tenant_id),
                     core::text_forms::string_debug(self.info.name), ten::tenant_status_text(self.info.status));
}

// ---- TenantRegistry

Fallible<PyTenantRegistry> make_registry() {
  // Two workers: registries may be made per request, and each owns its runtime.
  async::RuntimeOptions options;
  options.worker_threads = 2;
  options.thread_name = "verided-tenant";
  // A runtime that cannot be made raises RuntimeError from the Python constructor, so a registry
  // object that exists has had a runtime from the start.
  auto runtime = async::Runtime::create(std::move(options));
  if (!runtime)
    return std::unexpected(runtime_error("failed to create the tenant registry's asynchronous runtime: " +
                                         runtime.error().message));
  return PyTenantRegistry{ten::TenantRegistry{}, GuardedRuntime::wrap(std::move(*runtime))};
}

// Each task owns a copy of the registry handle, so the object may go while it runs.
async::Task<Result<void, verided::enterprise::EnterpriseError>> register_task(ten::TenantRegistry registry,
                                                                               ten::TenantInfo info) {
  // registry and info are taken by value and so live in the coroutine frame, which keeps them
  // until the co_await ends. Taking the registry by reference would tie the task to the caller's
  // object. The other tasks here are built alike.
  auto registering = registry.register_tenant(std::move(info));
  co_return co_await std::move(registering);
}
async::Task<std::optional<ten::TenantInfo>> get_task(ten::TenantRegistry registry, std::string id) {
  auto getting = registry.get(std::move(id));
  co_return co_await std::move(getting);
}
async::Task<std::vector<std::string>> ids_task(ten::TenantRegistry registry) {
  auto listing = registry.list_ids();
  co_return co_await std::move(listing);
}
async::Task<bool> active_task(ten::TenantRegistry registry, std::string id) {
  auto checking = registry.is_active(std::move(id));
  co_return co_await std::move(checking);
}
async::Task<Result<ten::TenantInfo, verided::enterprise::EnterpriseError>> deactivate_task(
    ten::TenantRegistry registry, std::string id) {
  auto removing = registry.deactivate(std::move(id));
  co_return co_await std::move(removing);
}
async::Task<std::size_t> count_task(ten::TenantRegistry registry) {
  auto counting = registry.count();
  co_return co_await std::move(counting);
}

// Runs one registry task on the object's runtime with the interpreter lock released.
template <class T>
Fallible<T> run(const PyTenantRegistry& self, async::Task<T> task) {
  // access() may refuse, and that error is returned before block_on is reached. The handle stays
  // in scope until the result is in. The outer Fallible only tells whether the task could be run;
  // a T that is itself a Result still has to be checked by the caller.
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  return block_on(**handle, std::move(task));
}

Fallible<void> register_tenant(const PyTenantRegistry& self, const PyTenantInfo& tenant_info) {
  // Two checks in order: done is the outcome of running, *done the registry's own answer. Swapping
  // them would look into a value that may not be there. Only the second gets the "tenant
  // registration failed" prefix.
  auto done = run(self, register_task(self.registry, tenant_info.info));
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*done) return std::unexpected(runtime_error("tenant registration failed: " + done->error().message()));
  return {};
}

Fallible<std::optional<PyTenantInfo>> get(const PyTenantRegistry& self, std::string tenant_id) {
  auto found = run(self, get_task(self.registry, std::move(tenant_id)));
  if (!found) return std::unexpected(std::move(found.error()));
  // An id that is not found is no error: the empty optional becomes None in Python, as against an
  // exception when the task could not run.
  if (!*found) return std::optional<PyTenantInfo>{};
  return std::optional<PyTenantInfo>(PyTenantInfo{std::move(**found)});
}

// Not one snapshot: each id is looked up on its own, and one removed meanwhile is skipped.
Fallible<std::vector<PyTenantInfo>> list_all(const PyTenantRegistry& self) {
  auto ids = run(self, ids_task(self.registry));
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<PyTenantInfo> out;
  // One blocking call per id after the first, so n tenants cost n + 1 trips through the runtime.
  // With t1, t2 and t3 listed and t2 removed before its turn, the result holds t1 and t3; a tenant
  // registered after the listing does not appear.
  for (std::string& id : *ids) {
    auto found = run(self, get_task(self.registry, std::move(id)));
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) out.push_back(PyTenantInfo{std::move(**found)});
  }
  return out;
}

Fallible<bool> is_active(const PyTenantRegistry& self, std::string tenant_id) {
  return run(self, active_task(self.registry, std::move(tenant_id)));
}

Fallible<bool> deactivate(const PyTenantRegistry& self, std::string tenant_id) {
  auto done = run(self, deactivate_task(self.registry, std::move(tenant_id)));
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*done) return std::unexpected(runtime_error("tenant deactivation failed: " + done->error().message()));
  // False is never returned: a refusal by the core has already become a RuntimeError, so callers
  // have to catch that and not test the result.
  return true;
}

Fallible<std::uint64_t> count(const PyTenantRegistry& self) {
  auto n = run(self, count_task(self.registry));
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint64_t>(*n);
}

// Constant text: showing the tenant count would need a blocking trip through the runtime each time
// the object is printed.
std::string registry_repr(const PyTenantRegistry&) { return "TenantRegistry()"; }

}  // namespace tenancy_classes_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyTenantStatus> PyClass<enterprise_security::PyTenantStatus>::define() {
  using namespace enterprise_security::tenancy_classes_ops;
  // No constructor is bound: Python gets a status from the three static methods or from
  // TenantInfo.status. Equality compares the enum value, so two separate active() objects are
  // equal.
  return ClassDef<enterprise_security::PyTenantStatus>(
             "TenantStatus",
             "Tenant operational status.\n\n"
             "One of active, suspended or pending_deletion:\n\n"
             "    TenantStatus.active()\n"
             "    TenantStatus.suspended()\n"
             "    TenantStatus.pending_deletion()")
      .static_method<&active>("active", "Creates an active tenant status.")
      .static_method<&suspended>("suspended", "Creates a suspended tenant status.")
      .static_method<&pending_deletion>("pending_deletion", "Creates a pending deletion tenant status.")
      .repr<&status_repr>()
      .str<&status_text>()
      .equality();
}

ClassDef<enterprise_security::PyTenantInfo> PyClass<enterprise_security::PyTenantInfo>::define() {
  using namespace enterprise_security::tenancy_classes_ops;
  // Names in braces follow the C++ parameters in order, leaving out self: {"key", "value"} stands
  // for the last two of with_metadata. The fields have getters and no setters, so Python changes a
  // tenant by taking the copy a with_ method returns.
  return ClassDef<enterprise_security::PyTenantInfo>(
             "TenantInfo",
             "Tenant metadata.\n\n"
             "Args:\n"
             "    tenant_id: Unique tenant identifier.\n"
             "    name: Display name for the tenant.\n\n"
             "    info = TenantInfo(\"t1\", \"Acme\")\n"
             "    info = info.with_status(TenantStatus.active())\n"
             "    info = info.with_plan(\"enterprise\")\n"
             "    info = info.with_metadata(\"region\", \"eu-west-1\")")
      .constructor<&make_info>({"tenant_id", "name"})
      .method<&with_status>("with_status", "Set the tenant status.", {"status"})
      .method<&with_plan>("with_plan", "Set the subscription plan.", {"plan"})
      .method<&with_metadata>("with_metadata", "Add metadata to the tenant.", {"key", "value"})
      .getter<&info_id>("tenant_id", "The tenant ID.")
      .getter<&info_name>("name", "The tenant display name.")
      .getter<&info_status>("status", "The tenant status.")
      .getter<&info_plan>("plan", "The subscription plan (None if not set).")
      .getter<&info_metadata>("metadata", "The metadata as a dict.")
      .repr<&info_repr>();
}

ClassDef<enterprise_security::PyTenantRegistry> PyClass<enterprise_security::PyTenantRegistry>::define() {
  using namespace enterprise_security::tenancy_classes_ops;
  // register is a reserved word in C++, so the Python method of that name is bound to
  // register_tenant. The methods take the object as const: changes go through its registry handle
  // to the state that copies of the handle share.
  return ClassDef<enterprise_security::PyTenantRegistry>(
             "TenantRegistry",
             "In-memory tenant registry.\n\n"
             "A thread-safe registry for managing tenant metadata and status, backed by the core\n"
             "registry under a reader-writer lock.\n\n"
             "    registry = TenantRegistry()\n"
             "    registry.register(TenantInfo(\"t1\", \"Acme\"))\n"
             "    assert registry.get(\"t1\").name == \"Acme\"\n"
             "    tenants = registry.list_all()")
      .constructor<&make_registry>()
      .method<&register_tenant>("register",
                                "Register a new tenant.\n\nRaises RuntimeError if a tenant with the same ID already "
                                "exists.",
                                {"tenant_info"})
      .method<&get>("get", "Look up a tenant by ID. Returns None if not found.", {"tenant_id"})
      .method<&list_all>("list_all", "List all registered tenants.")
      .method<&is_active>("is_active", "Check if a tenant is active.", {"tenant_id"})
      .method<&deactivate>("deactivate", "Deactivate (remove) a tenant. Returns True if removed, raises on error.",
                           {"tenant_id"})
      .method<&count>("count", "The number of registered tenants.")
      .repr<&registry_repr>();
}

}  // namespace verided::py

// VersionKey, VersionInfo, VersionedWorkflowRegistry and ResourceRegistry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/accessors.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/schedule/sched_classes.hpp"
#include "async/task.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace {

using verided::workflow::VersionInfo;
using verided::workflow::VersionKey;
using schedule::PyResourceRegistry;
using schedule::PyVersionedWorkflowRegistry;

// ---- VersionKey

VersionKey make_key(std::string name, std::string version) { return VersionKey{std::move(name), std::move(version)}; }
std::string key_str(const VersionKey& k) { return k.name + "@" + k.version; }
// Passes each part through `string_debug` on its own and separates them with a comma, so the
// boundary between name and version stays visible where the `key_str` form would blur it.
std::string key_repr(const VersionKey& k) {
  return "VersionKey(" + core::text_forms::string_debug(k.name) + ", " + core::text_forms::string_debug(k.version) + ")";
}

// ---- VersionInfo

std::string version_info_repr(const VersionInfo& i) {
  // Shows name, version and hash. `registered_at` is left out and can be read only through its own
  // attribute.
  return "VersionInfo(name=" + core::text_forms::string_debug(i.name) + ", version=" + core::text_forms::string_debug(i.version) +
         ", hash=" + core::text_forms::string_debug(i.workflow_hash) + ")";
}

// ---- VersionedWorkflowRegistry

PyVersionedWorkflowRegistry make_versioned_registry() { return {}; }

// Parses first and touches the registry only once the definition is known to be well formed, so a
// malformed JSON text is reported as a value error and leaves the registry as it was. This is the
// one binding of the class that takes the registry by mutable reference.
std::expected<std::string, ErrorValue> register_definition(PyVersionedWorkflowRegistry& r, std::string name,
                                                           std::string version, std::string_view definition_json) {
  auto definition = verided::workflow::WorkflowDefinition::from_json(definition_json);
  if (!definition) return std::unexpected(value_error("invalid workflow definition: " + definition.error().to_string()));
  // The parsed definition is moved into the call and the JSON text is not passed on, which is why
  // later reads have to serialise again. The string that comes back is the hash that `lookup_hash`
  // takes as its argument.
  return r.registry.register_definition(std::move(name), std::move(version), std::move(*definition));
}

// Definitions come back in the writer's form, not as they were registered; the writer
// has a form for every field, so these cannot fail.
std::optional<std::string> get_definition(const PyVersionedWorkflowRegistry& r, std::string_view name,
                                          std::string_view version) {
  // Borrows a pointer from the registry, which stays the owner. It is turned into JSON before this
  // function returns, so no reference into the registry reaches Python, where a later `register`
  // call could run while it was still held.
  const verided::workflow::WorkflowDefinition* d = r.registry.get(name, version);
  if (d == nullptr) return std::nullopt;
  return d->to_json();
}

// Returns the records by value, so the Python list is a snapshot: a version registered afterwards
// does not appear in a list already handed out.
std::vector<VersionInfo> list_versions(const PyVersionedWorkflowRegistry& r, std::string_view name) {
  return r.registry.list_versions(name);
}

// Gives the definition of the latest version as JSON, not the version string, despite the name.
// The registry decides which version counts as latest. As in `get_definition`, the borrowed
// pointer is used up here, and a null one becomes an empty optional.
std::optional<std::string> latest_version(const PyVersionedWorkflowRegistry& r, std::string_view name) {
  const verided::workflow::WorkflowDefinition* d = r.registry.latest_version(name);
  if (d == nullptr) return std::nullopt;
  return d->to_json();
}

// The inverse of `register_definition`: from a hash back to the name and version pair. The
// optional is passed through unchanged, so an unknown hash is an absent result and not an error.
std::optional<VersionKey> lookup_hash(const PyVersionedWorkflowRegistry& r, std::string_view hash) {
  return r.registry.lookup_hash(hash);
}

// Serves both `workflow_count()` and `len()`, so the two cannot disagree.
std::uint64_t workflow_count(const PyVersionedWorkflowRegistry& r) { return r.registry.workflow_count(); }

std::string registry_repr(const PyVersionedWorkflowRegistry& r) {
  return "VersionedWorkflowRegistry(workflows=" + std::to_string(r.registry.workflow_count()) + ")";
}

// ---- ResourceRegistry

PyResourceRegistry make_resources(std::optional<CountArg<std::uint64_t>> max_entries) {
  // An absent `max_entries` stays an empty optional all the way to the registry, which keeps "not
  // given" distinct from an explicit 0: `ResourceRegistry()` passes no value,
  // `ResourceRegistry(max_entries=0)` passes zero.
  std::optional<std::size_t> max;
  if (max_entries) max = static_cast<std::size_t>(*max_entries);
  return PyResourceRegistry{std::make_shared<verided::workflow::ResourceRegistry>(max)};
}

// The registry's lock is taken on the core area's runtime, never on the caller's thread.
async::Task<std::uint64_t> count_on_runtime(std::shared_ptr<verided::workflow::ResourceRegistry> registry) {
  // The shared handle is a by-value parameter, so it is copied into the coroutine frame and the
  // registry stays alive until the task has finished, whatever happens to the Python object.
  co_return registry->count();
}

// Owns its handle for the same reason as `count_on_runtime`, and here it matters across a
// suspension: the inner task works on the registry while this frame waits, so a reference
// parameter could dangle.
async::Task<void> shutdown_on_runtime(std::shared_ptr<verided::workflow::ResourceRegistry> registry) {
  auto task = registry->shutdown_all();
  co_await std::move(task);
}

// Blocks the calling thread until the count has been taken on the runtime. The local `rt` must
// stay in scope through `block_on`, because it holds the handle to the runtime that the task runs
// on.
std::expected<std::uint64_t, ErrorValue> resource_count(const PyResourceRegistry& r) {
  auto rt = shared_runtime::core();
  if (!rt) return std::unexpected(std::move(rt.error()));
  return block_on(**rt, count_on_runtime(r.registry));
}

// Returns an error only when the runtime cannot be acquired. The shutdown task itself yields no
// value, so there is no per-resource result to pass on to the caller.
std::expected<void, ErrorValue> shutdown_all(const PyResourceRegistry& r) {
  auto rt = shared_runtime::core();
  if (!rt) return std::unexpected(std::move(rt.error()));
  block_on(**rt, shutdown_on_runtime(r.registry));
  return {};
}

// Goes through `resource_count` and therefore through the runtime, so even `repr()` can block or
// raise. With two resources registered the text is "ResourceRegistry(count=2)".
std::expected<std::string, ErrorValue> resources_repr(const PyResourceRegistry& r) {
  auto n = resource_count(r);
  if (!n) return std::unexpected(std::move(n.error()));
  return "ResourceRegistry(count=" + std::to_string(*n) + ")";
}

}  // namespace

// Both fields are bound as frozen, so a key keeps its value after construction and equality
// between two keys does not change over their lifetime.
ClassDef<VersionKey> PyClass<VersionKey>::define() {
  return ClassDef<VersionKey>("VersionKey",
                              "A composite key of workflow name and version.\n"
                              "\n"
                              "Args:\n"
                              "    name: The workflow name.\n"
                              "    version: The semantic version string.\n"
                              "\n"
                              "Example:\n"
                              "    >>> key = VersionKey(\"my-workflow\", \"1.0.0\")\n"
                              "    >>> str(key)\n"
                              "    'my-workflow@1.0.0'")
      .constructor<&make_key>({"name", "version"})
      .frozen_field<&VersionKey::name>("name")
      .frozen_field<&VersionKey::version>("version")
      .str<&key_str>()
      .repr<&key_repr>()
      .equality()
      .subclassable();
}

// No constructor is bound: instances reach Python as the results of `list_versions`, which keeps
// the metadata tied to real registrations.
ClassDef<VersionInfo> PyClass<VersionInfo>::define() {
  return ClassDef<VersionInfo>("VersionInfo",
                               "Metadata about a registered workflow version.\n"
                               "\n"
                               "Read-only. Returned by ``VersionedWorkflowRegistry.list_versions()``.")
      .frozen_field<&VersionInfo::name>("name")
      .frozen_field<&VersionInfo::version>("version")
      .frozen_field<&VersionInfo::workflow_hash>("workflow_hash")
      .frozen_field<&VersionInfo::registered_at>("registered_at")
      .repr<&version_info_repr>();
}

// `register` is a reserved word in C++, so the Python name is bound to a function with a different
// one. Because `len` is bound, Python's truth test uses it, and an empty registry counts as false
// in `if reg:`.
ClassDef<PyVersionedWorkflowRegistry> PyClass<PyVersionedWorkflowRegistry>::define() {
  return ClassDef<PyVersionedWorkflowRegistry>(
             "VersionedWorkflowRegistry",
             "Registry for managing multiple versions of workflow definitions.\n"
             "\n"
             "Example:\n"
             "    >>> reg = VersionedWorkflowRegistry()\n"
             "    >>> reg.register(\"my-wf\", \"1.0.0\", '{\"version\": \"1.0\", \"nodes\": [], '\n"
             "    ...              '\"connections\": [], \"enable_cycles\": false}')\n"
             "    >>> len(reg.list_versions(\"my-wf\"))\n"
             "    1")
      .constructor<&make_versioned_registry>()
      .method<&register_definition>("register", "Register a workflow definition. Returns the computed hash.",
                                    {"name", "version", "definition_json"})
      .method<&get_definition>("get", "Get a workflow definition by name and version as JSON.\nReturns None if not found.",
                               {"name", "version"})
      .method<&list_versions>("list_versions", "List all versions of a workflow.", {"name"})
      .method<&latest_version>("latest_version", "Get the latest version of a workflow as JSON.", {"name"})
      .method<&lookup_hash>("lookup_hash", "Look up the workflow name and version for a hash.", {"hash"})
      .method<&workflow_count>("workflow_count", "Returns the total number of registered workflow definitions.")
      .len<&workflow_count>()
      .repr<&registry_repr>();
}

// `count()`, `len()` and `repr()` share `resource_count`, so each can raise if the runtime is
// unavailable. A plain truth test such as `if reg:` also goes through `len`, and is false for an
// empty registry.
ClassDef<PyResourceRegistry> PyClass<PyResourceRegistry>::define() {
  return ClassDef<PyResourceRegistry>("ResourceRegistry",
                                      "Registry for managing the lifecycle of resources.\n"
                                      "\n"
                                      "Resources are shut down in reverse registration order (LIFO).\n"
                                      "\n"
                                      "Example:\n"
                                      "    >>> reg = ResourceRegistry()\n"
                                      "    >>> assert reg.count() == 0")
      .constructor<&make_resources>({arg("max_entries", none)})
      .method<&resource_count>("count",
                               "Returns the number of registered resources.\n"
                               "\n"
                               "Raises:\n"
                               "    RuntimeError: If the shared core runtime cannot be acquired.")
      .method<&shutdown_all>("shutdown_all", "Shut down all resources in LIFO order.")
      .len<&resource_count>()
      .repr<&resources_repr>();
}

}  // namespace verided::py

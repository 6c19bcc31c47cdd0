// Infrastructure set-up from the environment: `configure_from_env`, which returns a ready
// `Runtime`, and `configure_from_env_full`, which returns a `ConfiguredInfra` holding that
// runtime with the detected level and worker id. The set-up (reading VERIDED_*, opening
// pools and schemas) runs on the infrastructure area's shared runtime with the interpreter
// lock released; the returned runtime owns an asynchronous runtime of its own.
#include <string>
#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/app/infra_setup_classes.hpp"
#include "core/text_forms.hpp"
#include "app/infra_config.hpp"

namespace verided::py::app {

namespace {

using core::text_forms::string_debug;
using workflow::new_object_runtime;
using workflow::new_runtime_object;
using workflow::PyNodeRegistry;
using workflow::PyRuntime;

template <class T>
using Out = std::expected<T, ErrorValue>;

// Runs the set-up on the infrastructure area's runtime. The workflow runtime it builds
// over the chosen stores runs on an asynchronous runtime of its own, owned by the Python
// object; on failure everything the set-up made is released here.
struct Setup {
  verided::app::ConfiguredInfra infra;
  PyRuntime runtime;
};

Out<Setup> run_setup(const PyNodeRegistry& registry) {
  auto runtime = shared_runtime::infra();
  if (!runtime) return std::unexpected(runtime.error());
  auto async = new_object_runtime();
  if (!async) return std::unexpected(async.error());
  GuardedRuntime guarded = GuardedRuntime::wrap(*async);
  auto task = verided::app::configure_from_env_future(verided::app::InfraConfig::from_env(), registry.table, *async);
  auto configured = block_on(**runtime, std::move(task));
  if (!configured) return std::unexpected(runtime_error(configured.error().message()));
  auto engine = configured->runtime;
  return Setup{std::move(*configured), PyRuntime{std::move(guarded), std::move(engine)}};
}

PyRef configure_from_env(const PyNodeRegistry& registry) {
  auto setup = run_setup(registry);
  if (!setup) {
    setup.error().raise();
    return {};
  }
  return PyRef::steal(new_runtime_object(std::move(setup->runtime)));
}

PyRef configure_from_env_full(const PyNodeRegistry& registry) {
  auto setup = run_setup(registry);
  if (!setup) {
    setup.error().raise();
    return {};
  }
  // Worker settings and, at the multi-worker level, the task queue are not reachable from
  // Python; they are released here with the set-up.
  PyConfiguredInfra infra{setup->infra.worker_id, setup->infra.level, std::move(setup->runtime)};
  return PyRef::steal(ToPython<PyConfiguredInfra>::convert(std::move(infra)));
}

// `ConfiguredInfra.runtime`: takes the object exclusively and moves the runtime out.
PyObject* take_runtime(PyObject* self, void*) {
  BindingEntry entry;
  auto* inst = Instance<PyConfiguredInfra>::of(self);
  ExclusiveBorrow borrow(inst->borrow);
  if (!borrow.ok()) {
    raise_already_borrowed();
    return nullptr;
  }
  auto& value = inst->value();
  if (!value.runtime) {
    runtime_error("runtime already taken from ConfiguredInfra").raise();
    return nullptr;
  }
  PyRuntime parts = std::move(*value.runtime);
  value.runtime.reset();
  return new_runtime_object(std::move(parts));
}

PyInfraLevel infra_level(const PyConfiguredInfra& c) { return {c.level}; }
std::string infra_worker_id(const PyConfiguredInfra& c) { return c.worker_id; }
std::string infra_repr(const PyConfiguredInfra& c) {
  return "ConfiguredInfra(level=" + string_debug(verided::app::infra_level_text(c.level)) + ", worker_id=" + string_debug(c.worker_id) +
         ", runtime_available=" + (c.runtime ? "true" : "false") + ")";
}

}  // namespace

PyMethodDef* configure_from_env_def() {
  return function_def<&configure_from_env>(
      "configure_from_env",
      "Auto-configures a `Runtime` from environment variables.\n\n"
      "Reads `VERIDED_DATABASE_URL`, `VERIDED_CHECKPOINT_POLICY`, `VERIDED_IDEMPOTENCY`,\n"
      "`VERIDED_WORKERS` and `VERIDED_WORKER_ID`, and returns a runtime configured at\n"
      "the auto-detected infrastructure level.\n\n"
      "Args:\n"
      "    registry: The `NodeRegistry` for the runtime.\n\n"
      "Returns:\n"
      "    A configured `Runtime` instance.\n\n"
      "Raises:\n"
      "    RuntimeError: If database connection or schema initialization fails, or a\n"
      "        `VERIDED_*` value is not one the variable takes (\"invalid config: ...\",\n"
      "        naming the variable and its known values).",
      {"registry"});
}

PyMethodDef* configure_from_env_full_def() {
  return function_def<&configure_from_env_full>(
      "configure_from_env_full",
      "Auto-configures infrastructure from environment variables and returns the\n"
      "full result, including runtime, level and worker ID.\n\n"
      "This is the richer counterpart of `configure_from_env`, which only returns\n"
      "the runtime; use it to inspect the detected level or worker identity.\n\n"
      "Args:\n"
      "    registry: The `NodeRegistry` for the runtime.\n\n"
      "Returns:\n"
      "    A `ConfiguredInfra` instance.\n\n"
      "Raises:\n"
      "    RuntimeError: If database connection or schema initialization fails, or a\n"
      "        `VERIDED_*` value is not one the variable takes (\"invalid config: ...\",\n"
      "        naming the variable and its known values).",
      {"registry"});
}

}  // namespace verided::py::app

namespace verided::py {

ClassDef<app::PyConfiguredInfra> PyClass<app::PyConfiguredInfra>::define() {
  using namespace app;
  ClassDef<PyConfiguredInfra> def(
      "ConfiguredInfra",
      "Result of full infrastructure auto-configuration.\n\n"
      "Contains the runtime, detected infrastructure level, and worker ID.\n"
      "The runtime can be extracted once via the `runtime` property; subsequent\n"
      "accesses raise `RuntimeError`.\n\n"
      "Example:\n"
      "    ```python\n"
      "    import verided\n\n"
      "    registry = verided.NodeRegistry()\n"
      "    infra = verided.configure_from_env_full(registry)\n"
      "    print(infra.level.kind)   # \"in_memory\"\n"
      "    print(infra.worker_id)    # unique worker ID\n"
      "    runtime = infra.runtime   # taken once\n"
      "    ```");
  def.spec().getsets.push_back(GetSetSpec{"runtime",
                                          std::string("Extract the runtime from this ConfiguredInfra.\n\n"
                                                      "The runtime can only be taken once. Subsequent calls raise "
                                                      "RuntimeError."),
                                          &take_runtime, nullptr});
  def.getter<&infra_level>("level").getter<&infra_worker_id>("worker_id").repr<&infra_repr>();
  return def;
}

}  // namespace verided::py

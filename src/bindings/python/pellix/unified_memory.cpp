/*
 * Builds and drives the Python memory object, a native memory handle paired with a runtime of its
 * own. A factory checks any format it is given, gets a runtime and wraps a memory, opening it on
 * that runtime first where opening is a task. Store, retrieve, remove, keys and clear each make a
 * small coroutine and pass it to run, which blocks on it and unpacks the native result. A bad
 * format raises ValueError, while failures of the native memory become RuntimeError.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/pellix/unified_memory.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "pellix/memory/persistent.hpp"

namespace verided::py::pellix {

namespace dx = ::verided::pellix::agents::dx;
namespace mem = ::verided::pellix::memory;
using MemoryFailure = ::verided::pellix::llm::AgentError;

namespace unified_memory_ops {
namespace {

using Made = std::expected<PyUnifiedMemory, ErrorValue>;
using Opened = Result<dx::UnifiedMemory, MemoryFailure>;

ErrorValue failure(const MemoryFailure& error) { return runtime_error(error.to_string()); }

// Both factories that take a format call this first, so an unknown name is refused before a
// runtime exists or a file is opened.
std::expected<mem::MemoryBackend, ErrorValue> parse_format(const std::string& format) {
  auto parsed = mem::parse_memory_backend(format);
  if (!parsed) return std::unexpected(value_error(parsed.error().to_string()));
  return *parsed;
}

std::expected<std::shared_ptr<async::Runtime>, ErrorValue> own_runtime() { return workflow::new_object_runtime(); }

// The memory moves to the heap because running steps and other objects share it through the
// pointer, while the runtime goes into the guard that run must ask for access.
Made wrap(std::shared_ptr<async::Runtime> runtime, dx::UnifiedMemory memory) {
  return PyUnifiedMemory{std::make_shared<dx::UnifiedMemory>(std::move(memory)), GuardedRuntime::wrap(std::move(runtime))};
}

// The in-memory tiers need no opening: the runtime is built for the object alone.
Made wrap_in_memory(dx::UnifiedMemory memory) {
  auto runtime = own_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return wrap(std::move(*runtime), std::move(memory));
}

// A file-backed tier is opened on the object's own runtime before the object exists; a
// failed open leaves nothing behind.
Made wrap_opened(async::Task<Opened> opening) {
  auto runtime = own_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The first star unwraps the expected, the second the shared pointer. The open must finish here,
  // since wrap needs the memory itself and not a pending task.
  Opened opened = block_on(**runtime, std::move(opening));
  if (!opened) return std::unexpected(failure(opened.error()));
  return wrap(std::move(*runtime), std::move(*opened));
}

Made session() { return wrap_in_memory(dx::UnifiedMemory::session()); }
Made shared() { return wrap_in_memory(dx::UnifiedMemory::shared()); }

Made persistent(PathArg path, std::string format) {
  auto backend = parse_format(format);
  if (!backend) return std::unexpected(std::move(backend.error()));
  return wrap_opened(dx::UnifiedMemory::persistent(std::move(path), *backend));
}

// The format is checked even when nothing is persisted.
Made auto_select(BoolArg persistence, BoolArg shared, std::optional<PathArg> path, std::string format) {
  auto backend = parse_format(format);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // auto_ gives back a task even when it picks an in-memory tier, so this factory goes through
  // wrap_opened whatever the flags are. Whether a path is needed is left to auto_, and an error it
  // reports reaches Python as a RuntimeError.
  return wrap_opened(dx::UnifiedMemory::auto_(persistence, shared, path_texts(std::move(path)), *backend));
}

// ---- Operations: one native call each on the object's runtime.

using Memory = std::shared_ptr<dx::UnifiedMemory>;

// The handle is taken by value, so the coroutine frame owns a share of the memory until the step
// ends, whatever happens to the Python object. The native task sits in a local, which keeps it
// alive in the frame across the await. The four steps below follow the same pattern.
async::Task<Result<void, MemoryFailure>> store_step(Memory memory, std::string key, core::Value value) {
  auto storing = memory->store(std::move(key), std::move(value));
  co_return co_await std::move(storing);
}
// The result has two layers: an error means that the lookup failed, an empty optional that it
// worked and found no value.
async::Task<Result<std::optional<core::Value>, MemoryFailure>> retrieve_step(Memory memory, std::string key) {
  auto retrieving = memory->retrieve(std::move(key));
  co_return co_await std::move(retrieving);
}
async::Task<Result<void, MemoryFailure>> remove_step(Memory memory, std::string key) {
  auto removing = memory->remove(std::move(key));
  co_return co_await std::move(removing);
}
async::Task<Result<std::vector<std::string>, MemoryFailure>> keys_step(Memory memory) {
  auto listing = memory->keys();
  co_return co_await std::move(listing);
}
async::Task<Result<void, MemoryFailure>> clear_step(Memory memory) {
  auto clearing = memory->clear();
  co_return co_await std::move(clearing);
}

// Carries an operation from its coroutine to a result for Python. The caller creates the step, but
// it is handed to block_on only after access() grants the runtime; on a refusal the step is
// dropped and the error returned.
template <class T>
std::expected<T, ErrorValue> run(const PyUnifiedMemory& self, async::Task<Result<T, MemoryFailure>> step) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto done = block_on(**runtime, std::move(step));
  if (!done) return std::unexpected(failure(done.error()));
  // A void result has no value to move out, so if constexpr discards the other branch, which would
  // not compile for it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*done);
  }
}

// The text is stored as a string Value, the one kind that retrieve gives back.
std::expected<void, ErrorValue> store(const PyUnifiedMemory& self, std::string key, std::string value) {
  return run(self, store_step(self.memory, std::move(key), core::Value::from_string(std::move(value))));
}

// Only text values are this class's: any other kind reads as absent.
std::expected<std::optional<std::string>, ErrorValue> retrieve(const PyUnifiedMemory& self, std::string key) {
  auto found = run(self, retrieve_step(self.memory, std::move(key)));
  if (!found) return std::unexpected(std::move(found.error()));
  // found is an optional inside an expected: the line above dealt with a failed lookup, and this
  // one tests for a missing key.
  if (!*found) return std::optional<std::string>();
  const core::SharedText* text = (*found)->if_string();
  if (text == nullptr) return std::optional<std::string>();
  // text points into found, which is local, so the characters are copied before it goes away.
  return std::optional<std::string>(text->str());
}

std::expected<void, ErrorValue> remove(const PyUnifiedMemory& self, std::string key) {
  return run(self, remove_step(self.memory, std::move(key)));
}

std::expected<std::vector<std::string>, ErrorValue> keys(const PyUnifiedMemory& self) {
  return run(self, keys_step(self.memory));
}

std::expected<void, ErrorValue> clear(const PyUnifiedMemory& self) { return run(self, clear_step(self.memory)); }

std::string backend_name(const PyUnifiedMemory& self) { return std::string(self.memory->backend_name()); }

std::string memory_repr(const PyUnifiedMemory& self) {
  return "UnifiedMemory(backend=" + std::string(self.memory->backend_name()) + ")";
}

constexpr const char kClassDoc[] =
    "Unified memory interface wrapping session, shared, and persistent backends.\n"
    "\n"
    "Factories:\n"
    "- ``UnifiedMemory.session()``: in-memory, single owner.\n"
    "- ``UnifiedMemory.shared()``: thread-safe, multi-agent.\n"
    "- ``UnifiedMemory.persistent(path, format)``: file-backed (JSON or SQLite).\n"
    "- ``UnifiedMemory.auto(...)``: auto-select from the configuration.\n"
    "\n"
    "```python\n"
    "mem = UnifiedMemory.session()\n"
    "mem.store(\"key\", \"value\")\n"
    "assert mem.retrieve(\"key\") == \"value\"\n"
    "assert mem.backend_name == \"session\"\n"
    "```\n"
    "\n"
    "## Governance boundary\n"
    "\n"
    "This class is a raw data primitive: no operation is governed. The governance seam gates\n"
    "agent-loop memory writes at the runner layer (a memory-write effect, failing\n"
    "closed) before a governed runner calls ``store``; callers who need governed memory writes\n"
    "use the governed agent, and using this class directly is the raw-primitive choice.";

constexpr const char kPersistentDoc[] =
    "Creates a persistent-backed UnifiedMemory.\n"
    "\n"
    "Args:\n"
    "    path: File path for storage.\n"
    "    format: \"json\" or \"sqlite\" (default: \"json\").";

constexpr const char kAutoDoc[] =
    "Auto-select backend based on configuration.\n"
    "\n"
    "Args:\n"
    "    persistence: Whether to persist data (requires path).\n"
    "    shared: Whether to use thread-safe shared memory.\n"
    "    path: File path (required if persistence=True).\n"
    "    format: \"json\" or \"sqlite\" (default: \"json\").";

}  // namespace
}  // namespace unified_memory_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The using directive makes these functions visible as if declared in verided::py, so remove is
// found there before the C library's global remove.
ClassDef<pellix::PyUnifiedMemory> PyClass<pellix::PyUnifiedMemory>::define() {
  using namespace pellix::unified_memory_ops;
  // auto is a C++ keyword, so the function is called auto_select while Python sees auto. The
  // argument names follow the order of the C++ parameters, and a change to one order needs the
  // same change in the other.
  return ClassDef<pellix::PyUnifiedMemory>("UnifiedMemory", kClassDoc)
      .static_method<&session>("session", "Creates a session-backed UnifiedMemory.")
      .static_method<&shared>("shared", "Creates a shared-backed UnifiedMemory.")
      .static_method<&persistent>("persistent", kPersistentDoc, {"path", arg("format", "json")})
      .static_method<&auto_select>("auto", kAutoDoc,
                                   {arg("persistence", false), arg("shared", false), arg("path", none),
                                    arg("format", "json")})
      .getter<&backend_name>("backend_name", "The backend name: \"session\", \"shared\", or \"persistent\".")
      .method<&store>("store", "Store a key-value pair.", {"key", "value"})
      .method<&retrieve>("retrieve", "Retrieve a value by key. Returns None if not found.", {"key"})
      .method<&remove>("remove", "Remove a key.", {"key"})
      .method<&keys>("keys", "List all keys.")
      .method<&clear>("clear", "Clear all data.")
      .repr<&memory_repr>();
}

}  // namespace verided::py

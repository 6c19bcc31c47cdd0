/*
 * Binds three key-value memories to Python as blocking classes that share one set of method
 * templates. Each object holds its native memory by shared pointer beside a runtime of its own. A
 * method gets the runtime through `access()`, passes a copy of the pointer to a coroutine, blocks
 * until that ends, and turns a failure into a RuntimeError naming the operation. The session and
 * shared classes come whole from `memory_class`, with a constructor that takes no arguments; the
 * persistent class takes only its methods from `memory_methods` and opens its store in
 * `make_persistent_memory`.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/pellix/memory.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace mem = ::verided::pellix::memory;
using MemoryError = ::verided::pellix::llm::AgentError;

namespace memory_ops {
namespace {

// The closing section both class docstrings share.
#define VERIDED_MEMORY_GOVERNANCE_SECTION                                                        \
  "\n"                                                                                           \
  "## Governance boundary\n"                                                                     \
  "\n"                                                                                           \
  "This class is a raw data endpoint, not an egress driver: ``store`` is not governed.\n"        \
  "The governance seam gates agent-loop memory writes at the runner layer\n"                     \
  "(a memory-write effect, failing closed) before a governed runner calls\n"       \
  "``store``, not at this primitive; an interceptor on this data endpoint would invert the\n"    \
  "layering in which the LLM decides first. Callers who need governed memory writes use the\n"  \
  "governed agent; using this class directly is the raw-primitive choice."

// The shared section is a macro because adjacent string literals are joined at compile time, which
// a named constant could not take part in. It can be undefined after the last docstring that uses
// it.
constexpr const char kSessionMemoryDoc[] =
    "In-memory, session-scoped memory backed by a hash map.\n"
    "\n"
    "The data is lost when the memory object is dropped.\n"
    "\n"
    "```python\n"
    "mem = SessionMemory()\n"
    "mem.store(\"key\", \"value\")\n"
    "assert mem.recall(\"key\") == \"value\"\n"
    "mem.clear()\n"
    "```\n" VERIDED_MEMORY_GOVERNANCE_SECTION;

constexpr const char kSharedMemoryDoc[] =
    "Thread-safe shared memory for multi-agent orchestration.\n"
    "\n"
    "Wraps a hash map behind an asynchronous reader-writer lock, so several agents can read\n"
    "and write concurrently.\n"
    "\n"
    "```python\n"
    "mem = SharedMemory()\n"
    "mem.store(\"key\", \"value\")\n"
    "assert mem.recall(\"key\") == \"value\"\n"
    "```\n" VERIDED_MEMORY_GOVERNANCE_SECTION;

constexpr const char kPersistentMemoryDoc[] =
    "Cross-session persistent memory backed by file storage (JSON or SQLite).\n"
    "\n"
    "Data survives process restarts: every mutation (``store``, ``remove``, ``clear``) is\n"
    "flushed to disk at once.\n"
    "\n"
    "Args:\n"
    "    path: The file path of the JSON file or the SQLite database.\n"
    "    format: The storage format, ``\"json\"`` (default) or ``\"sqlite\"``.\n"
    "\n"
    "```python\n"
    "mem = PersistentMemory(\"/tmp/agent_memory.json\")\n"
    "mem.store(\"user_name\", \"Alice\")\n"
    "del mem\n"
    "mem = PersistentMemory(\"/tmp/agent_memory.json\")\n"
    "assert mem.recall(\"user_name\") == \"Alice\"\n"
    "\n"
    "db = PersistentMemory(\"/tmp/agent_memory.db\", format=\"sqlite\")\n"
    "db.store(\"profile\", {\"name\": \"Alice\", \"prefs\": {\"theme\": \"dark\"}})\n"
    "```\n" VERIDED_MEMORY_GOVERNANCE_SECTION
    "\n"
    "\n"
    "Raises:\n"
    "    ValueError: ``format`` is neither ``\"json\"`` nor ``\"sqlite\"``.\n"
    "    RuntimeError: the file cannot be opened or the database cannot be initialised.";

#undef VERIDED_MEMORY_GOVERNANCE_SECTION

// The operation word goes into the middle of the message: "recall" gives "memory recall failed: "
// followed by the error's own text.
ErrorValue memory_failure(std::string_view operation, const MemoryError& error) {
  return runtime_error("memory " + std::string(operation) + " failed: " + error.to_string());
}

// The pointer is taken by value, so the coroutine frame shares ownership and the memory stays
// alive until the awaited operation ends. The four templates below rely on the same rule.
template <class M>
async::Task<Result<void, MemoryError>> mem_store(std::shared_ptr<M> memory, std::string key, core::Value value) {
  auto storing = memory->store(std::move(key), std::move(value));
  co_return co_await std::move(storing);
}
// Two levels of result: the outer one tells whether the lookup worked, the inner optional whether
// the key has a value.
template <class M>
async::Task<Result<std::optional<core::Value>, MemoryError>> mem_recall(std::shared_ptr<M> memory, std::string key) {
  auto recalling = memory->recall(std::move(key));
  co_return co_await std::move(recalling);
}
template <class M>
async::Task<Result<void, MemoryError>> mem_remove(std::shared_ptr<M> memory, std::string key) {
  auto removing = memory->remove(std::move(key));
  co_return co_await std::move(removing);
}
template <class M>
async::Task<Result<std::vector<std::string>, MemoryError>> mem_keys(std::shared_ptr<M> memory) {
  auto listing = memory->keys();
  co_return co_await std::move(listing);
}
template <class M>
async::Task<Result<void, MemoryError>> mem_clear(std::shared_ptr<M> memory) {
  auto clearing = memory->clear();
  co_return co_await std::move(clearing);
}

// The native type is read from the `memory` member, so `P` must hold a `std::shared_ptr` to a
// default-constructible type, followed by the runtime, to fit the braces below. A failed runtime
// returns before any memory is made.
template <class P>
std::expected<P, ErrorValue> make_memory() {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  using Native = typename decltype(P::memory)::element_type;
  return P{std::make_shared<Native>(), GuardedRuntime::wrap(std::move(*runtime))};
}

// `self` is const, yet the store can change: constness of a `std::shared_ptr` does not extend to
// the object it points to. The value arrives already converted to `core::Value`, so the native
// memory works with that and not with the caller's Python object.
template <class P>
std::expected<void, ErrorValue> memory_store(const P& self, std::string key, core::Value value) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto stored = block_on(**runtime, mem_store(self.memory, std::move(key), std::move(value)));
  if (!stored) return std::unexpected(memory_failure("store", stored.error()));
  return {};
}

template <class P>
std::expected<PyRef, ErrorValue> memory_recall(const P& self, std::string key) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto recalled = block_on(**runtime, mem_recall(self.memory, std::move(key)));
  if (!recalled) return std::unexpected(memory_failure("recall", recalled.error()));
  // `*recalled` is the optional inside the successful result. A key without a value is no error
  // here and gives None, for which `borrow` takes a new reference.
  if (!*recalled) return PyRef::borrow(Py_None);
  // The Python object is built anew on each recall, so two recalls of one key do not rely on a
  // shared object. A null result means that the conversion left an exception pending.
  PyRef object = value_to_py(**recalled);
  if (!object) return std::unexpected(pending_error());
  return object;
}

// Success carries no value, so the caller does not learn from it whether the key was there.
template <class P>
std::expected<void, ErrorValue> memory_remove(const P& self, std::string key) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto removed = block_on(**runtime, mem_remove(self.memory, std::move(key)));
  if (!removed) return std::unexpected(memory_failure("remove", removed.error()));
  return {};
}

// The keys are passed on in the order the memory lists them; nothing is sorted here.
template <class P>
std::expected<std::vector<std::string>, ErrorValue> memory_keys(const P& self) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto listed = block_on(**runtime, mem_keys(self.memory));
  if (!listed) return std::unexpected(memory_failure("keys", listed.error()));
  return std::move(*listed);
}

template <class P>
std::expected<void, ErrorValue> memory_clear(const P& self) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto cleared = block_on(**runtime, mem_clear(self.memory));
  if (!cleared) return std::unexpected(memory_failure("clear", cleared.error()));
  return {};
}

// Opened on the calling thread with the interpreter lock held; a failed open releases the
// new runtime before the error is raised.
std::expected<PyPersistentMemory, ErrorValue> make_persistent_memory(PathArg path, std::string format) {
  // The format is checked first, so an unknown one is a ValueError that neither creates a runtime
  // nor touches the path.
  auto backend = mem::parse_memory_backend(format);
  if (!backend) return std::unexpected(value_error(backend.error().to_string()));
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  GuardedRuntime guarded = GuardedRuntime::wrap(std::move(*runtime));
  auto handle = guarded.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // The store is opened on the runtime that the object keeps and that its later calls use. `path`
  // is passed without a move because the error message and the finished object still need it.
  auto opened = (*handle)->block_on(mem::PersistentMemory::open(path, *backend));
  if (!opened) {
    return std::unexpected(runtime_error("failed to create PersistentMemory at " + core::text_forms::string_debug(path.value) +
                                         ": " + opened.error().to_string()));
  }
  // Taken from the parsed backend and not from the argument, so the stored word is one of these
  // two whatever spelling the parser accepted.
  std::string lowered = *backend == mem::MemoryBackend::Json ? "json" : "sqlite";
  return PyPersistentMemory{std::make_shared<mem::PersistentMemory>(std::move(*opened)), std::move(guarded),
                            std::move(path), std::move(lowered)};
}

// `string_debug` supplies the quoting, so no quote marks are added around the path or the format
// here.
std::string persistent_repr(const PyPersistentMemory& self) {
  return "PersistentMemory(path=" + core::text_forms::string_debug(self.path) +
         ", format=" + core::text_forms::string_debug(self.format) + ")";
}

std::string session_repr(const PySessionMemory&) { return "SessionMemory()"; }
std::string shared_repr(const PySharedMemory&) { return "SharedMemory()"; }

// Adds the five common methods and returns the same `def` by reference for further chaining, so
// the caller must keep `def` alive. The `template` keyword is needed because the type of `def`
// depends on `P`.
template <class P>
ClassDef<P>& memory_methods(ClassDef<P>& def) {
  return def.template method<&memory_store<P>>("store", "Store a value under the given key.", {"key", "value"})
      .template method<&memory_recall<P>>("recall", "Retrieve a value by key. Returns None if not found.", {"key"})
      .template method<&memory_remove<P>>("remove", "Remove a value by key.", {"key"})
      .template method<&memory_keys<P>>("keys", "List all keys in memory.")
      .template method<&memory_clear<P>>("clear", "Clear all data in memory.");
}

// `Repr` is a template argument because `repr` takes its function at compile time. The chain works
// on the local `def`, and the return by value creates the result before that local is destroyed.
template <class P, auto Repr>
ClassDef<P> memory_class(const char* name, const char* doc) {
  ClassDef<P> def(name, doc);
  return memory_methods(def).template constructor<&make_memory<P>>().template repr<Repr>();
}

}  // namespace
}  // namespace memory_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PySessionMemory> PyClass<pellix::PySessionMemory>::define() {
  using namespace pellix::memory_ops;
  return memory_class<pellix::PySessionMemory, &session_repr>(
      "SessionMemory", kSessionMemoryDoc);
}

ClassDef<pellix::PySharedMemory> PyClass<pellix::PySharedMemory>::define() {
  using namespace pellix::memory_ops;
  return memory_class<pellix::PySharedMemory, &shared_repr>("SharedMemory",
                                                             kSharedMemoryDoc);
}

}  // namespace verided::py

namespace verided::py {

// Does not use `memory_class`, whose constructor takes no arguments. Leaving out `format` passes
// "json" to `make_persistent_memory`, where it goes through the same parser as a word the caller
// typed.
ClassDef<pellix::PyPersistentMemory> PyClass<pellix::PyPersistentMemory>::define() {
  using namespace pellix::memory_ops;  // NOLINT: scoped to this definition
  ClassDef<pellix::PyPersistentMemory> def("PersistentMemory", kPersistentMemoryDoc);
  return memory_methods(def)
      .constructor<&make_persistent_memory>({"path", arg("format", "json")})
      .repr<&persistent_repr>();
}

}  // namespace verided::py

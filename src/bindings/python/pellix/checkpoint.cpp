/*
 * Lets Python code create agent checkpoints and save, load, list and delete them in memory or as
 * files. A checkpoint object wraps one native record, whose three JSON parts are converted anew on
 * each read and each assignment. The two storages differ in how they are made and printed but
 * share the four templated operations. Each of these obtains the storage's runtime, runs a small
 * task on the store, blocks until it ends and turns a store error into RuntimeError. Saving hands
 * over a copy, so later changes to the Python object need another save.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/pellix/checkpoint.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/pellix/py_json.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace cp = ::verided::pellix::checkpoint;
namespace llm = ::verided::pellix::llm;
namespace tf = core::text_forms;

namespace checkpoint_ops {
namespace {

constexpr const char kCheckpointDoc[] =
    "A serializable snapshot of an agent's state at a point in time.\n"
    "\n"
    "Args:\n"
    "    agent_name: Name of the agent.\n"
    "    model: Model name the agent was using.\n"
    "\n"
    "The checkpoint_id and created_at fields are auto-generated.\n"
    "\n"
    "Example::\n"
    "\n"
    "    cp = AgentCheckpoint(\"researcher\", \"gpt-4o\")\n"
    "    print(cp.checkpoint_id)  # a UUID\n"
    "    print(cp.created_at)     # ISO 8601";

// The governance paragraph describes what `storage_save` does: it passes the record straight to
// the store with no check in between. Keep the two in step.
constexpr const char kInMemoryDoc[] =
    "In-memory checkpoint storage backed by a HashMap.\n"
    "\n"
    "Data is lost when the process exits. Good for testing.\n"
    "\n"
    "Example::\n"
    "\n"
    "    storage = InMemoryCheckpointStorage()\n"
    "    cp = AgentCheckpoint(\"agent\", \"model\")\n"
    "    checkpoint_id = storage.save(cp)\n"
    "    loaded = storage.load(checkpoint_id)\n"
    "    assert loaded.agent_name == \"agent\"\n"
    "\n"
    "Governance boundary:\n"
    "    This is a raw storage endpoint, NOT an egress driver: ``save`` is un-governed and\n"
    "    applies no governance check of its own. Governed checkpoint writes go through the\n"
    "    governed agent's ``save_checkpoint``, which fails closed.";

// The file name in the example is the checkpoint's id, the same value that `save` returns and
// `load` expects.
constexpr const char kFileDoc[] =
    "File-based checkpoint storage.\n"
    "\n"
    "Each checkpoint is stored as a JSON file in the given directory.\n"
    "\n"
    "Args:\n"
    "    directory: Path to the directory where checkpoint files are stored.\n"
    "\n"
    "Example::\n"
    "\n"
    "    storage = FileCheckpointStorage(\"/tmp/checkpoints\")\n"
    "    cp = AgentCheckpoint(\"agent\", \"model\")\n"
    "    storage.save(cp)  # creates /tmp/checkpoints/{id}.json\n"
    "\n"
    "Governance boundary:\n"
    "    This class is a raw storage endpoint: ``save`` applies no governance check of its\n"
    "    own. Governed checkpoint writes go through the governed agent's\n"
    "    ``save_checkpoint``, which fails closed; callers that need the governed path use\n"
    "    the agent instead of this class.";

// ---- AgentCheckpoint

PyAgentCheckpoint make_checkpoint(std::string agent_name, std::string model) {
  // Only the name and model come from the caller. The native `create` fills in the rest of the
  // record.
  return PyAgentCheckpoint{cp::AgentCheckpoint::create(std::move(agent_name), std::move(model))};
}

// These four return copies and are registered without setters, so Python code cannot change a
// checkpoint's identity after it is made.
std::string checkpoint_id(const PyAgentCheckpoint& self) { return self.record.checkpoint_id; }
std::string checkpoint_agent(const PyAgentCheckpoint& self) { return self.record.agent_name; }
std::string checkpoint_model(const PyAgentCheckpoint& self) { return self.record.model; }
std::string checkpoint_created_at(const PyAgentCheckpoint& self) { return self.record.created_at; }

// Builds a new Python value on each read. `cp.metadata["k"] = 1` therefore changes a temporary and
// is lost: read the value, change it and assign the whole back.
std::expected<PyRef, ErrorValue> json_part(const core::json::Json& part) {
  PyRef value = py_json::value_to_py(part);
  // A null result means that the conversion left a Python exception pending. It is carried on as
  // the error, so the caller sees the original exception.
  if (!value) return std::unexpected(pending_error());
  return value;
}

// A failed conversion leaves the stored part as it was.
std::expected<void, ErrorValue> replace_part(core::json::Json& part, PyRef value) {
  // The conversion borrows the object, which `value` keeps alive until this function returns.
  auto converted = py_json::py_to_value(value.get());
  if (!converted) return std::unexpected(pending_error());
  // Replaces the whole part. Nothing is merged, so keys missing from the new value are gone.
  part = std::move(*converted);
  return {};
}

std::expected<PyRef, ErrorValue> memory_snapshot(const PyAgentCheckpoint& self) {
  return json_part(self.record.memory_snapshot);
}
// The setters take the object by non-const reference because they change the native record in
// place. A copy saved earlier is not affected.
std::expected<void, ErrorValue> set_memory_snapshot(PyAgentCheckpoint& self, PyRef value) {
  return replace_part(self.record.memory_snapshot, std::move(value));
}
std::expected<PyRef, ErrorValue> tool_state(const PyAgentCheckpoint& self) { return json_part(self.record.tool_state); }
std::expected<void, ErrorValue> set_tool_state(PyAgentCheckpoint& self, PyRef value) {
  return replace_part(self.record.tool_state, std::move(value));
}
std::expected<PyRef, ErrorValue> metadata(const PyAgentCheckpoint& self) { return json_part(self.record.metadata); }
std::expected<void, ErrorValue> set_metadata(PyAgentCheckpoint& self, PyRef value) {
  return replace_part(self.record.metadata, std::move(value));
}

std::string checkpoint_to_json(const PyAgentCheckpoint& self) { return cp::write_checkpoint_document(self.record); }

// The three JSON parts are left out, so the text does not grow with the agent's stored state.
std::string checkpoint_repr(const PyAgentCheckpoint& self) {
  return fmt::format("AgentCheckpoint(id={}, agent={}, model={})", tf::string_debug(self.record.checkpoint_id),
                     tf::string_debug(self.record.agent_name), tf::string_debug(self.record.model));
}

// ---- The store operations both storages share. Each task holds the store itself.

using StoreHandle = std::shared_ptr<cp::CheckpointStorage>;

// The store handle and the record are taken by value and so live in the task's frame. With
// reference parameters, a suspended task could outlive what they refer to.
async::Task<Result<std::string, llm::AgentError>> store_save(StoreHandle store, cp::AgentCheckpoint record) {
  auto saving = store->save(std::move(record));
  co_return co_await std::move(saving);
}
// The id is moved into the store's own task, which is then awaited. The record comes back by
// value.
async::Task<Result<cp::AgentCheckpoint, llm::AgentError>> store_load(StoreHandle store, std::string id) {
  auto loading = store->load(std::move(id));
  co_return co_await std::move(loading);
}
// The agent's name is the store's filter, and the matching records are returned together in one
// vector.
async::Task<Result<std::vector<cp::AgentCheckpoint>, llm::AgentError>> store_list(StoreHandle store,
                                                                                  std::string agent_name) {
  auto listing = store->list(std::move(agent_name));
  co_return co_await std::move(listing);
}
// The store calls this operation `remove`, as `delete` is a reserved word in C++. Python still
// sees it as `delete`.
async::Task<Result<void, llm::AgentError>> store_delete(StoreHandle store, std::string id) {
  auto removing = store->remove(std::move(id));
  co_return co_await std::move(removing);
}

// Store errors of different causes arrive in Python as one type, told apart by text. A failed load
// reads "checkpoint load failed: " followed by the store's message.
ErrorValue store_failure(std::string_view operation, const llm::AgentError& error) {
  return runtime_error(fmt::format("checkpoint {} failed: {}", operation, error.to_string()));
}

// Keeps the runtime alive for the call, whichever kind the storage has.
struct CallRuntime {
  // The handle is what keeps `runtime` valid, so a reference from `get()` must not be used after
  // this object is gone.
  std::optional<GuardedRuntime::Handle> owned;
  async::Runtime* runtime = nullptr;
  async::Runtime& get() const { return *runtime; }
};

// Works for both storage classes, as it needs nothing but a `runtime` member with `access()`. A
// refused access comes back as a ready Python error and is passed on unchanged.
template <class S>
std::expected<CallRuntime, ErrorValue> call_runtime(const S& self) {
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // The first star opens the expected value and the second the handle. The address must be taken
  // before the next line moves the handle out, as the moved-from one may no longer point to the
  // runtime.
  async::Runtime* runtime = &**handle;
  return CallRuntime{std::move(*handle), runtime};
}

// The pattern of all four operations. `runtime` is a local that lasts until the return, so the
// runtime stays alive for the whole blocking call.
template <class S>
std::expected<std::string, ErrorValue> storage_save(const S& self, const PyAgentCheckpoint& checkpoint) {
  auto runtime = call_runtime(self);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The store works on a copy: the caller's object stays borrowed, not moved from.
  auto saved = block_on(runtime->get(), store_save(self.store, checkpoint.record));
  if (!saved) return std::unexpected(store_failure("save", saved.error()));
  // The explicit move is needed because `*saved` is an lvalue of another type than the return
  // value, and would otherwise be copied.
  return std::move(*saved);
}

template <class S>
std::expected<PyAgentCheckpoint, ErrorValue> storage_load(const S& self, std::string checkpoint_id) {
  auto runtime = call_runtime(self);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto loaded = block_on(runtime->get(), store_load(self.store, std::move(checkpoint_id)));
  // An id the store cannot find takes this path too, so Python gets RuntimeError and not None or
  // KeyError.
  if (!loaded) return std::unexpected(store_failure("load", loaded.error()));
  return PyAgentCheckpoint{std::move(*loaded)};
}

// The result is a vector of wrapped records, so an empty result from the store becomes an empty
// list and not an error.
template <class S>
std::expected<std::vector<PyAgentCheckpoint>, ErrorValue> storage_list(const S& self, std::string agent_name) {
  auto runtime = call_runtime(self);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto listed = block_on(runtime->get(), store_list(self.store, std::move(agent_name)));
  if (!listed) return std::unexpected(store_failure("list", listed.error()));
  std::vector<PyAgentCheckpoint> records;
  records.reserve(listed->size());
  // The native list is a local that nobody else reads, so each record is moved and its JSON parts
  // are not copied.
  for (auto& record : *listed) records.push_back(PyAgentCheckpoint{std::move(record)});
  return records;
}

// Success carries no value. Whether an unknown id counts as a failure is up to the store, whose
// error is passed on here.
template <class S>
std::expected<void, ErrorValue> storage_delete(const S& self, std::string checkpoint_id) {
  auto runtime = call_runtime(self);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto removed = block_on(runtime->get(), store_delete(self.store, std::move(checkpoint_id)));
  if (!removed) return std::unexpected(store_failure("delete", removed.error()));
  return {};
}

// The runtime is obtained first, so a failure there ends construction before a store exists. The
// error reaches Python as the constructor's exception.
std::expected<PyInMemoryCheckpointStorage, ErrorValue> make_in_memory() {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The members are filled by position: the store first, then the guarded runtime that
  // `call_runtime` asks for access on each operation.
  return PyInMemoryCheckpointStorage{std::make_shared<cp::InMemoryCheckpointStorage>(),
                                     GuardedRuntime::wrap(std::move(*runtime))};
}

std::string in_memory_repr(const PyInMemoryCheckpointStorage&) { return "InMemoryCheckpointStorage()"; }

// Nothing on disk is touched: the directory is made by the first save.
std::expected<PyFileCheckpointStorage, ErrorValue> make_file_storage(PathArg directory) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyFileCheckpointStorage{std::make_shared<cp::FileCheckpointStorage>(std::move(directory)),
                                 GuardedRuntime::wrap(std::move(*runtime))};
}

// The dots are the literal output. The directory is not shown, so two file storages print alike.
std::string file_storage_repr(const PyFileCheckpointStorage&) { return "FileCheckpointStorage(...)"; }

}  // namespace
}  // namespace checkpoint_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyAgentCheckpoint> PyClass<pellix::PyAgentCheckpoint>::define() {
  using namespace pellix;
  using namespace pellix::checkpoint_ops;
  // Each property has one docstring for reading and writing, which is why those texts join two
  // sentences. The functions named with `checkpoint_ops::` have very common names, and the prefix
  // states which ones are meant.
  return ClassDef<PyAgentCheckpoint>("AgentCheckpoint", kCheckpointDoc)
      .constructor<&make_checkpoint>({"agent_name", "model"})
      .getter<&checkpoint_id>("checkpoint_id", "Unique identifier for this checkpoint (UUID v4).")
      .getter<&checkpoint_agent>("agent_name", "Name of the agent that created this checkpoint.")
      .getter<&checkpoint_model>("model", "The model name the agent was using.")
      .getter<&checkpoint_created_at>("created_at", "ISO 8601 timestamp of when the checkpoint was created.")
      .property<&checkpoint_ops::memory_snapshot, &set_memory_snapshot>(
          "memory_snapshot",
          "Serialized memory snapshot as a Python dict/value.\n\nSet the memory snapshot from a Python dict.")
      .property<&checkpoint_ops::tool_state, &set_tool_state>(
          "tool_state", "Serialized tool state as a Python dict/value.\n\nSet the tool state from a Python dict.")
      .property<&checkpoint_ops::metadata, &set_metadata>(
          "metadata", "Arbitrary metadata as a Python dict/value.\n\nSet metadata from a Python dict.")
      .method<&checkpoint_to_json>("to_json", "Serialize the checkpoint to a JSON string.")
      .repr<&checkpoint_repr>()
      .subclassable();
}

ClassDef<pellix::PyInMemoryCheckpointStorage> PyClass<pellix::PyInMemoryCheckpointStorage>::define() {
  using namespace pellix;
  using namespace pellix::checkpoint_ops;
  using S = PyInMemoryCheckpointStorage;
  // The shared templates are instantiated here for the in-memory class. A change to one of them
  // also changes the file storage below.
  return ClassDef<S>("InMemoryCheckpointStorage", kInMemoryDoc)
      .constructor<&make_in_memory>()
      .method<&storage_save<S>>("save", "Save a checkpoint. Returns the checkpoint ID.", {"checkpoint"})
      .method<&storage_load<S>>("load",
                                "Load a checkpoint by its ID.\n\nRaises:\n    RuntimeError: If the checkpoint is "
                                "not found.",
                                {"checkpoint_id"})
      .method<&storage_list<S>>("list", "List all checkpoints for a given agent name.", {"agent_name"})
      .method<&storage_delete<S>>("delete", "Delete a checkpoint by its ID.", {"checkpoint_id"})
      .repr<&in_memory_repr>()
      .subclassable();
}

ClassDef<pellix::PyFileCheckpointStorage> PyClass<pellix::PyFileCheckpointStorage>::define() {
  using namespace pellix;
  using namespace pellix::checkpoint_ops;
  using S = PyFileCheckpointStorage;
  // The same four operations under the same Python names and arguments as the in-memory class, so
  // a script can swap one storage for the other by changing only the constructor call.
  return ClassDef<S>("FileCheckpointStorage", kFileDoc)
      .constructor<&make_file_storage>({"directory"})
      .method<&storage_save<S>>("save", "Save a checkpoint to a file. Returns the checkpoint ID.", {"checkpoint"})
      .method<&storage_load<S>>("load", "Load a checkpoint by its ID.", {"checkpoint_id"})
      .method<&storage_list<S>>("list", "List all checkpoints for a given agent name.", {"agent_name"})
      .method<&storage_delete<S>>("delete", "Delete a checkpoint by its ID.", {"checkpoint_id"})
      .repr<&file_storage_repr>()
      .subclassable();
}

}  // namespace verided::py

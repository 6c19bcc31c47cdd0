#include "bindings/python/stores/in_memory_checkpoint_store.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/stores/checkpoint_classes.hpp"
#include "bindings/python/stores/checkpoint_operations.hpp"

namespace verided::py::stores {

namespace {

using MemoryCheckpoints = InMemoryCheckpointStoreObject;

MemoryCheckpoints make_memory_checkpoints() {
  return MemoryCheckpoints{std::make_shared<infra::InMemoryCheckpointStore>()};
}

std::string memory_checkpoints_repr(const MemoryCheckpoints&) { return "InMemoryCheckpointStore()"; }

using MemoryCheckpointOps = CheckpointOperations<&MemoryCheckpoints::store, &shared_runtime::core>;

constexpr const char* kMemoryCheckpointsDoc =
    "In-memory checkpoint store backed by a concurrent hash map.\n"
    "\n"
    "Suitable for testing and development.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    store = InMemoryCheckpointStore()\n"
    "    cp = WorkflowCheckpoint(\"run-1\", \"hash-1\")\n"
    "    cp_id = store.save(cp)\n"
    "    loaded = store.load(cp_id)\n"
    "    ```";

}  // namespace

}  // namespace verided::py::stores

namespace verided::py {

ClassDef<stores::InMemoryCheckpointStoreObject> PyClass<stores::InMemoryCheckpointStoreObject>::define() {
  using namespace stores;
  ClassDef<MemoryCheckpoints> def("InMemoryCheckpointStore", kMemoryCheckpointsDoc);
  def.constructor<&make_memory_checkpoints>();
  CheckpointMethodDocs docs;
  docs.gc = "Garbage-collect checkpoints older than max_age_secs.\nReturns the number of checkpoints deleted.";
  MemoryCheckpointOps::add_methods(def, docs);
  def.repr<&memory_checkpoints_repr>();
  return def;
}

}  // namespace verided::py

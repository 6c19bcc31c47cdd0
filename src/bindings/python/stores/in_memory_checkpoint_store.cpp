#include "bindings/python/stores/in_memory_checkpoint_store.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/stores/checkpoint_classes.hpp"
#include "bindings/python/stores/checkpoint_operations.hpp"

namespace verided::py::stores {

namespace {

using Self = InMemoryCheckpointStoreObject;

Self make_store() { return Self{std::make_shared<infra::InMemoryCheckpointStore>()}; }

std::string store_repr(const Self&) { return "InMemoryCheckpointStore()"; }

using Ops = CheckpointOperations<&Self::store, &shared_runtime::core>;

constexpr const char* kDoc =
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
  ClassDef<Self> def("InMemoryCheckpointStore", kDoc);
  def.constructor<&make_store>();
  CheckpointMethodDocs docs;
  docs.gc = "Garbage-collect checkpoints older than max_age_secs.\nReturns the number of checkpoints deleted.";
  Ops::add_methods(def, docs);
  def.repr<&store_repr>();
  return def;
}

}  // namespace verided::py

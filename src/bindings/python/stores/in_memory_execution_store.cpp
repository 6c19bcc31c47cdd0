#include "bindings/python/stores/in_memory_execution_store.hpp"

#include <string>

#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/stores/execution_operations.hpp"

namespace verided::py::stores {

namespace {

using Self = InMemoryExecutionStoreObject;

Self make_store() { return Self{std::make_shared<infra::InMemoryExecutionStore>(10000)}; }

std::string store_repr(const Self&) { return "InMemoryExecutionStore()"; }

using Ops = ExecutionOperations<&Self::store, &shared_runtime::core>;

constexpr const char* kDoc =
    "In-memory execution store backed by a concurrent hash map.\n"
    "\n"
    "Suitable for testing and development.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    store = InMemoryExecutionStore()\n"
    "    store.record(ExecutionRecord(\"run-1\", \"hash\", \"running\", 3))\n"
    "    record = store.get(\"run-1\")\n"
    "    ```";

}  // namespace

}  // namespace verided::py::stores

namespace verided::py {

ClassDef<stores::InMemoryExecutionStoreObject> PyClass<stores::InMemoryExecutionStoreObject>::define() {
  using namespace stores;
  ClassDef<Self> def("InMemoryExecutionStore", kDoc);
  def.constructor<&make_store>();
  ExecutionMethodDocs docs;
  docs.record = "Record a new execution or update an existing one.";
  docs.get = "Get an execution record by run ID. Returns None if not found.";
  docs.search = "Search execution records matching a query.";
  docs.list_recent = "List the most recent execution records.";
  docs.remove = "Delete an execution record. Returns True if found.";
  Ops::add_methods(def, docs);
  def.repr<&store_repr>();
  return def;
}

}  // namespace verided::py

#include "bindings/python/stores/in_memory_execution_store.hpp"

#include <string>

#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/stores/execution_operations.hpp"

namespace verided::py::stores {

namespace {

using MemoryExecutions = InMemoryExecutionStoreObject;

MemoryExecutions make_memory_executions() {
  return MemoryExecutions{std::make_shared<infra::InMemoryExecutionStore>(10000)};
}

std::string memory_executions_repr(const MemoryExecutions&) { return "InMemoryExecutionStore()"; }

using MemoryExecutionOps = ExecutionOperations<&MemoryExecutions::store, &shared_runtime::core>;

constexpr const char* kMemoryExecutionsDoc =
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
  ClassDef<MemoryExecutions> def("InMemoryExecutionStore", kMemoryExecutionsDoc);
  def.constructor<&make_memory_executions>();
  ExecutionMethodDocs docs;
  docs.record = "Record a new execution or update an existing one.";
  docs.get = "Get an execution record by run ID. Returns None if not found.";
  docs.search = "Search execution records matching a query.";
  docs.list_recent = "List the most recent execution records.";
  docs.remove = "Delete an execution record. Returns True if found.";
  MemoryExecutionOps::add_methods(def, docs);
  def.repr<&memory_executions_repr>();
  return def;
}

}  // namespace verided::py

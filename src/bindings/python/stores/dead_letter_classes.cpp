/*
 * Defines the Python classes for a failed execution entry and for a bounded in-memory queue of
 * such entries. An entry is a value filled in once by its constructor and then only read. A queue
 * object holds a shared handle to an infra queue, and its methods are the shared QueueOperations
 * templates, instantiated here for that handle and the core runtime. The built-in length and the
 * repr use the same len operation but replace an error with a number.
 */
#include "bindings/python/stores/dead_letter_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::stores {

namespace {

using core::text_forms::string_debug;

// DeadLetterEntry

DeadLetterEntryObject make_entry(std::string run_id, std::string workflow_hash, std::string error) {
  // Only four fields are set here; the rest, among them id and retry_count, keep what a
  // default-constructed infra entry gives them.
  infra::DeadLetterEntry entry;
  entry.run_id = std::move(run_id);
  entry.workflow_hash = std::move(workflow_hash);
  entry.error = std::move(error);
  // The time is taken when the Python object is built, not when it is pushed. An entry created at
  // 10:00 and pushed at 10:05 goes to the queue with 10:00.
  entry.failed_at = core::utc_now_rfc3339();
  return DeadLetterEntryObject{std::move(entry)};
}

std::string entry_id(const DeadLetterEntryObject& e) { return e.entry.id; }
std::string entry_run_id(const DeadLetterEntryObject& e) { return e.entry.run_id; }
std::string entry_workflow_hash(const DeadLetterEntryObject& e) { return e.entry.workflow_hash; }
std::string entry_error(const DeadLetterEntryObject& e) { return e.entry.error; }
std::string entry_failed_at(const DeadLetterEntryObject& e) { return e.entry.failed_at; }
std::uint64_t entry_retry_count(const DeadLetterEntryObject& e) { return e.entry.retry_count; }

// Leaves out the ID, the hash and the time, so two different entries can print alike.
std::string entry_repr(const DeadLetterEntryObject& e) {
  return fmt::format("DeadLetterEntry(run_id={}, error={}, retries={})", string_debug(e.entry.run_id),
                     string_debug(e.entry.error), e.entry.retry_count);
}

// InMemoryDlq

using Queue = InMemoryDlqObject;
using MemoryDlqOps = QueueOperations<&Queue::store, &shared_runtime::core>;
// Fixes the handle member once, so the method table below names only the operation.
template <auto Op>
constexpr auto on_queue = on_held<&Queue::store, Op>;

// Each call creates a separate infra queue, so two Python queues share no entries. Copies of the
// handle, such as those passed to the operations, refer to the same queue.
Queue make_queue(CountArg<std::uint64_t> capacity) { return Queue{std::make_shared<infra::InMemoryDlq>(capacity)}; }

// The built-in len() and the representation report 0 where the queue reports an error.
std::uint64_t count_or_zero(const Queue& q) {
  // Passing q.store copies the shared handle, which leaves the object's own handle in place.
  // Because of the fallback, 0 can mean an empty queue or a failed call; the Python method len()
  // goes to MemoryDlqOps::len directly and keeps the error.
  auto n = MemoryDlqOps::len(q.store);
  return n ? *n : 0;
}

// Not a plain field read: each repr makes a blocking queue call through count_or_zero.
std::string queue_repr(const Queue& q) { return fmt::format("InMemoryDlq(entries={})", count_or_zero(q)); }

constexpr const char* kEntryDoc =
    "A single entry in the dead letter queue representing a failed execution.\n"
    "\n"
    "Args:\n"
    "    run_id: The run ID of the failed execution.\n"
    "    workflow_hash: The workflow definition hash.\n"
    "    error: The error message.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "entry = DeadLetterEntry(\"run-123\", \"abc123\", \"node 'transform' failed\")\n"
    "assert entry.retry_count == 0\n"
    "```";

// The default capacity is written here and again in the constructor's argument list in define();
// change both together.
constexpr const char* kQueueDoc =
    "In-memory, bounded dead letter queue.\n"
    "\n"
    "Args:\n"
    "    capacity: Maximum number of entries (default 1000).\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "dlq = InMemoryDlq(100)\n"
    "dlq.push(DeadLetterEntry(\"run-1\", \"hash\", \"failed\"))\n"
    "assert dlq.len() == 1\n"
    "```";

}  // namespace

}  // namespace verided::py::stores

namespace verided::py {

ClassDef<stores::DeadLetterEntryObject> PyClass<stores::DeadLetterEntryObject>::define() {
  using namespace stores;
  ClassDef<DeadLetterEntryObject> def("DeadLetterEntry", kEntryDoc);
  // All three constructor arguments are std::string, so these names must keep the order of
  // make_entry's parameters: a swap would compile and fill the wrong fields. ID, time and retry
  // count are readable but cannot be passed in.
  def.constructor<&make_entry>({"run_id", "workflow_hash", "error"})
      .field<&entry_id>("id")
      .field<&entry_run_id>("run_id")
      .field<&entry_workflow_hash>("workflow_hash")
      .field<&entry_error>("error")
      .field<&entry_failed_at>("failed_at")
      .field<&entry_retry_count>("retry_count")
      .repr<&entry_repr>();
  return def;
}

ClassDef<stores::InMemoryDlqObject> PyClass<stores::InMemoryDlqObject>::define() {
  using namespace stores;
  ClassDef<Queue> def("InMemoryDlq", kQueueDoc);
  // With no argument the capacity is 1000. Two length entries follow: the method "len", which can
  // report an error, and the .len slot behind Python's built-in len(), which goes through
  // count_or_zero.
  def.constructor<&make_queue>({arg("capacity", 1000)})
      .method<on_queue<&MemoryDlqOps::push>>("push", "Push a failed execution entry onto the queue.", {"entry"})
      .method<on_queue<&MemoryDlqOps::pop>>("pop", "Pop the oldest entry. Returns None if empty.")
      .method<on_queue<&MemoryDlqOps::peek>>("peek", "Peek at up to ``limit`` entries without removing them.",
                                             {"limit"})
      .method<on_queue<&MemoryDlqOps::len>>("len", "Returns the number of entries in the queue.")
      .method<on_queue<&MemoryDlqOps::is_empty>>("is_empty", "Returns True if the queue is empty.")
      .method<on_queue<&MemoryDlqOps::remove>>("remove", "Remove an entry by its ID. Returns None if not found.",
                                               {"id"})
      .len<&count_or_zero>()
      .repr<&queue_repr>();
  return def;
}

}  // namespace verided::py

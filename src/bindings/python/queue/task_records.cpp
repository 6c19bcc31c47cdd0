#include "bindings/python/queue/task_records.hpp"

#include <string>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"

namespace verided::py::queue {

namespace {

using core::text_forms::string_debug;

using infra::TaskStatus;

// ---- WorkflowTask ----

std::expected<PyWorkflowTask, ErrorValue> new_task(std::string task_id, std::string workflow_hash,
                                                   DictOrNone inputs, std::int32_t priority,
                                                   std::optional<std::string> queue,
                                                   DictOrNone metadata) {
  infra::WorkflowTask task;
  task.task_id = std::move(task_id);
  task.workflow_hash = std::move(workflow_hash);
  task.priority = priority;
  task.queue = queue ? std::move(*queue) : std::string("default");
  auto map = value_map_or_empty(inputs);
  if (!map) return std::unexpected(pending_error());
  task.inputs = std::move(*map);
  if (metadata) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(metadata->dict.get(), &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) return std::unexpected(type_error("metadata keys must be strings"));
      if (!PyUnicode_Check(value)) return std::unexpected(type_error("metadata values must be strings"));
      Loader<std::string> k;
      Loader<std::string> v;
      if (!k.load(key) || !v.load(value)) return std::unexpected(pending_error());
      task.metadata.insert_or_assign(k.get(), v.get());
    }
  }
  return PyWorkflowTask{std::move(task)};
}

std::string task_id(const PyWorkflowTask& t) { return t.task.task_id; }
std::string task_hash(const PyWorkflowTask& t) { return t.task.workflow_hash; }
core::ValueMap task_inputs(const PyWorkflowTask& t) { return t.task.inputs; }
std::int64_t task_priority(const PyWorkflowTask& t) { return t.task.priority; }
std::string task_queue_name(const PyWorkflowTask& t) { return t.task.queue; }

PyRef task_metadata(const PyWorkflowTask& t) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [k, v] : t.task.metadata) {
    PyRef value = PyRef::steal(ToPython<std::string>::convert(v));
    if (!value) return {};
    if (PyDict_SetItemString(dict.get(), k.c_str(), value.get()) < 0) {
      // Keys may hold NUL bytes; fall back to a full key object.
      PyErr_Clear();
      PyRef key = PyRef::steal(ToPython<std::string>::convert(k));
      if (!key || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return {};
    }
  }
  return dict;
}

std::string task_repr(const PyWorkflowTask& t) {
  return "WorkflowTask(task_id=" + string_debug(t.task.task_id) + ", workflow_hash=" + string_debug(t.task.workflow_hash) +
         ", priority=" + std::to_string(t.task.priority) + ")";
}

// ---- TaskStatus ----

std::string_view status_kind_text(const TaskStatus& s) {
  switch (s.state.index()) {
    case 0: return "pending";
    case 1: return "running";
    case 2: return "completed";
    default: return "failed";
  }
}

PyTaskStatus st_pending() { return {TaskStatus{}}; }
PyTaskStatus st_running(std::string worker_id) { return {TaskStatus{TaskStatus::Running{std::move(worker_id)}}}; }
PyTaskStatus st_completed(std::string run_id) { return {TaskStatus{TaskStatus::Completed{std::move(run_id)}}}; }
PyTaskStatus st_failed(std::string error) { return {TaskStatus{TaskStatus::Failed{std::move(error)}}}; }

std::string st_kind(const PyTaskStatus& s) { return std::string(status_kind_text(s.status)); }
std::optional<std::string> st_error(const PyTaskStatus& s) {
  if (auto* f = std::get_if<TaskStatus::Failed>(&s.status.state)) return f->error;
  return std::nullopt;
}
std::optional<std::string> st_run_id(const PyTaskStatus& s) {
  if (auto* c = std::get_if<TaskStatus::Completed>(&s.status.state)) return c->run_id;
  return std::nullopt;
}
std::optional<std::string> st_worker_id(const PyTaskStatus& s) {
  if (auto* r = std::get_if<TaskStatus::Running>(&s.status.state)) return r->worker_id;
  return std::nullopt;
}

std::string st_repr(const PyTaskStatus& s) {
  const std::string kind = st_kind(s);
  if (s.status.is_pending()) return "TaskStatus.pending()";
  std::string carried;
  if (auto v = st_worker_id(s)) carried = *v;
  if (auto v = st_run_id(s)) carried = *v;
  if (auto v = st_error(s)) carried = *v;
  return "TaskStatus." + kind + "(" + string_debug(carried) + ")";
}

bool st_equal(const PyTaskStatus& a, const PyTaskStatus& b) { return a.status == b.status; }

// ---- TaskInfo ----

PyWorkflowTask info_task(const PyTaskInfo& i) { return {i.entry.task}; }
PyTaskStatus info_status(const PyTaskInfo& i) { return {i.entry.status}; }
std::string info_submitted_at(const PyTaskInfo& i) { return i.entry.submitted_at; }
std::optional<std::string> info_claimed_at(const PyTaskInfo& i) { return i.entry.claimed_at; }
std::optional<std::string> info_finished_at(const PyTaskInfo& i) { return i.entry.finished_at; }
std::string info_repr(const PyTaskInfo& i) {
  return "TaskInfo(task_id=" + string_debug(i.entry.task.task_id) + ", status=" +
         string_debug(status_kind_text(i.entry.status)) + ")";
}

}  // namespace

}  // namespace verided::py::queue

namespace verided::py {

ClassDef<queue::PyWorkflowTask> PyClass<queue::PyWorkflowTask>::define() {
  using namespace queue;
  return ClassDef<PyWorkflowTask>(
             "WorkflowTask",
             "A unit of work submitted to a task queue.\n\n"
             "Represents a workflow that needs to be executed by a worker.\n\n"
             "Args:\n"
             "    task_id: Unique identifier for this task.\n"
             "    workflow_hash: Hash of the workflow definition to execute.\n"
             "    inputs: Optional dict of workflow inputs.\n"
             "    priority: Priority (lower = higher priority, default 0).\n"
             "    metadata: Optional dict of string key-value metadata.\n\n"
             "Example:\n"
             "    ```python\n"
             "    from verided._verided import WorkflowTask\n\n"
             "    task = WorkflowTask(\"task-001\", \"abc123\")\n"
             "    assert task.task_id == \"task-001\"\n"
             "    assert task.priority == 0\n"
             "    ```")
      .constructor<&new_task>({"task_id", "workflow_hash", arg("inputs", none), arg("priority", 0),
                               arg("queue", none), arg("metadata", none)})
      .getter<&task_id>("task_id", "The task ID.")
      .getter<&task_hash>("workflow_hash", "The workflow hash.")
      .getter<&task_inputs>("inputs", "The workflow inputs as a dict.")
      .getter<&task_priority>("priority", "The task priority (lower = higher priority).")
      .getter<&task_queue_name>("queue",
                           "The named queue this task is routed to. Workers configured for\n"
                           "this queue (or workers with no explicit queue map) will claim it.")
      .getter<&task_metadata>("metadata", "The metadata dict.")
      .repr<&task_repr>()
      .subclassable();
}

ClassDef<queue::PyTaskStatus> PyClass<queue::PyTaskStatus>::define() {
  using namespace queue;
  return ClassDef<PyTaskStatus>("TaskStatus",
                                "Status of a task in the queue.\n\n"
                                "Variants:\n"
                                "    - `\"pending\"`: Waiting to be claimed.\n"
                                "    - `\"running\"`: Claimed by a worker (has `worker_id`).\n"
                                "    - `\"completed\"`: Completed successfully (has `run_id`).\n"
                                "    - `\"failed\"`: Failed with an error (has `error`).\n\n"
                                "Example:\n"
                                "    ```python\n"
                                "    from verided._verided import TaskStatus\n\n"
                                "    assert TaskStatus.pending().kind == \"pending\"\n"
                                "    assert TaskStatus.running(\"worker-1\").worker_id == \"worker-1\"\n"
                                "    ```")
      .static_method<&st_pending>("pending", "Creates a `Pending` status.")
      .static_method<&st_running>("running", "Creates a `Running` status with the given worker ID.", {"worker_id"})
      .static_method<&st_completed>("completed", "Creates a `Completed` status with the given run ID.", {"run_id"})
      .static_method<&st_failed>("failed", "Creates a `Failed` status with the given error message.", {"error"})
      .getter<&st_kind>("kind", "Returns the variant kind as a lowercase string.")
      .getter<&st_error>("error", "For `\"failed\"` status, the error message. `None` otherwise.")
      .getter<&st_run_id>("run_id", "For `\"completed\"` status, the run ID. `None` otherwise.")
      .getter<&st_worker_id>("worker_id", "For `\"running\"` status, the worker ID. `None` otherwise.")
      .repr<&st_repr>()
      .str<&st_kind>()
      .equality<&st_equal>();
}

ClassDef<queue::PyTaskInfo> PyClass<queue::PyTaskInfo>::define() {
  using namespace queue;
  return ClassDef<PyTaskInfo>("TaskInfo", "Full information about a task including its current status.")
      .getter<&info_task>("task", "The original task definition.")
      .getter<&info_status>("status", "The current task status.")
      .getter<&info_submitted_at>("submitted_at", "ISO 8601 timestamp of when the task was submitted.")
      .getter<&info_claimed_at>("claimed_at", "ISO 8601 timestamp of when the task was claimed, or `None`.")
      .getter<&info_finished_at>("finished_at",
                                 "ISO 8601 timestamp of when the task completed or failed, or `None`.")
      .repr<&info_repr>();
}

}  // namespace verided::py

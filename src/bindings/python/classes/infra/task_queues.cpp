// `InProcessTaskQueue` and `SqlxTaskQueue`: blocking Python faces of the two task queues.
// Every method copies its arguments, releases the interpreter lock, runs one queue
// operation to completion on its area's shared runtime and converts the result; queue
// errors become RuntimeError with the error's own text.
#include <memory>
#include <string>

#include "bindings/python/classes/infra/infra_classes.hpp"
#include "bindings/python/classes/infra/infra_common.hpp"
#include "bindings/python/classes/infra/task_records.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "infra/queue/in_process_task_queue.hpp"
#include "infra/queue/sql_task_queue.hpp"
#include "redact/url_mask.hpp"
#include "sql/pool.hpp"

namespace verided::py {

namespace {

using infra::TaskQueueError;
template <class T>
using Out = std::expected<T, ErrorValue>;

// Runs `op(queue)` on the runtime `Area` gives, holding a reference to the queue until
// the operation has ended.
template <class T, auto Area, class Q, class Op>
Out<T> on_queue(const std::shared_ptr<Q>& queue, Op op) {
  auto runtime = Area();
  if (!runtime) return std::unexpected(runtime.error());
  std::shared_ptr<Q> held = queue;
  return run_blocking<T, TaskQueueError>(**runtime, [&] { return op(*held); });
}

template <class T, class Op>
Out<T> in_process(const PyInProcessTaskQueue& self, Op op) {
  return on_queue<T, &shared_runtime::infra>(self.queue, std::move(op));
}

template <class T, class Op>
Out<T> sqlx(const PySqlxTaskQueue& self, Op op) {
  return on_queue<T, &shared_runtime::task_queue>(self.queue, std::move(op));
}

std::optional<PyWorkflowTask> wrap_task(std::optional<infra::WorkflowTask> task) {
  if (!task) return std::nullopt;
  return PyWorkflowTask{std::move(*task)};
}
std::optional<PyTaskInfo> wrap_info(std::optional<infra::TaskEntry> entry) {
  if (!entry) return std::nullopt;
  return PyTaskInfo{std::move(*entry)};
}
std::optional<std::int64_t> wrap_attempt(std::optional<std::uint32_t> next) {
  if (!next) return std::nullopt;
  return static_cast<std::int64_t>(*next);
}

// ---- InProcessTaskQueue ----

PyInProcessTaskQueue ip_new(std::uint64_t capacity) {
  return {std::make_shared<infra::InProcessTaskQueue>(static_cast<std::size_t>(capacity))};
}

Out<void> ip_submit(const PyInProcessTaskQueue& self, const PyWorkflowTask& task) {
  infra::WorkflowTask copy = task.task;
  return in_process<void>(self, [&](infra::TaskQueue& q) { return q.submit(std::move(copy)); });
}

Out<std::optional<PyWorkflowTask>> ip_claim(const PyInProcessTaskQueue& self, std::string worker_id) {
  auto r = in_process<std::optional<infra::WorkflowTask>>(
      self, [&](infra::TaskQueue& q) { return q.claim(std::move(worker_id)); });
  if (!r) return std::unexpected(r.error());
  return wrap_task(std::move(*r));
}

Out<void> ip_complete(const PyInProcessTaskQueue& self, std::string task_id, std::string run_id) {
  return in_process<void>(self,
                          [&](infra::TaskQueue& q) { return q.complete(std::move(task_id), std::move(run_id)); });
}

Out<std::optional<std::int64_t>> ip_fail(const PyInProcessTaskQueue& self, std::string task_id, std::string error) {
  auto r = in_process<std::optional<std::uint32_t>>(
      self, [&](infra::TaskQueue& q) { return q.fail(std::move(task_id), std::move(error)); });
  if (!r) return std::unexpected(r.error());
  return wrap_attempt(*r);
}

Out<std::optional<PyTaskInfo>> ip_status(const PyInProcessTaskQueue& self, std::string task_id) {
  auto r = in_process<std::optional<infra::TaskEntry>>(self,
                                                      [&](infra::TaskQueue& q) { return q.status(std::move(task_id)); });
  if (!r) return std::unexpected(r.error());
  return wrap_info(std::move(*r));
}

Out<std::uint64_t> ip_pending_count(const PyInProcessTaskQueue& self) {
  auto r = in_process<std::size_t>(self, [&](infra::TaskQueue& q) { return q.pending_count(); });
  if (!r) return std::unexpected(r.error());
  return static_cast<std::uint64_t>(*r);
}

std::string ip_repr(const PyInProcessTaskQueue&) { return "InProcessTaskQueue()"; }

// ---- SqlxTaskQueue ----

async::Task<Result<std::shared_ptr<infra::SqlxTaskQueue>, std::string>> open_sqlx(
    std::string url, std::string worker_id, std::uint64_t visibility_timeout_secs) {
  sql::PoolOptions options;
  options.max_connections = 10;
  options.min_connections = 0;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.test_before_acquire = true;
  auto pool = co_await sql::Pool::connect(std::move(url), options);
  if (!pool) co_return unexpected(redact::url_mask::mask_urls_in_text(pool.error().display_text()));
  auto queue = std::make_shared<infra::SqlxTaskQueue>(std::move(*pool), std::move(worker_id), visibility_timeout_secs);
  auto schema = co_await queue->ensure_schema();
  if (!schema) {
    // The pool closes with the last handle to the queue.
    co_return unexpected(schema.error().message());
  }
  co_return queue;
}

Out<PySqlxTaskQueue> sqlx_new(std::string database_url, std::string worker_id, std::uint64_t visibility_timeout_secs) {
  auto runtime = shared_runtime::task_queue();
  if (!runtime) return std::unexpected(runtime.error());
  auto task = open_sqlx(std::move(database_url), std::move(worker_id), visibility_timeout_secs);
  auto opened = block_on(**runtime, std::move(task));
  if (!opened) return std::unexpected(runtime_error(std::move(opened.error())));
  return PySqlxTaskQueue{std::move(*opened)};
}

Out<void> sqlx_register_worker(const PySqlxTaskQueue& self) {
  return sqlx<void>(self, [](infra::SqlxTaskQueue& q) { return q.register_worker(); });
}

Out<void> sqlx_heartbeat(const PySqlxTaskQueue& self, std::int64_t task_count) {
  return sqlx<void>(self, [&](infra::SqlxTaskQueue& q) { return q.heartbeat(task_count); });
}

Out<std::uint64_t> sqlx_reap_dead_workers(const PySqlxTaskQueue& self, std::uint64_t timeout_secs) {
  return sqlx<std::uint64_t>(self, [&](infra::SqlxTaskQueue& q) { return q.reap_dead_workers(timeout_secs); });
}

Out<std::uint64_t> sqlx_reap_timed_out_tasks(const PySqlxTaskQueue& self) {
  return sqlx<std::uint64_t>(self, [](infra::SqlxTaskQueue& q) { return q.reap_timed_out_tasks(); });
}

Out<void> sqlx_extend_visibility(const PySqlxTaskQueue& self, std::string task_id, std::uint64_t additional_secs) {
  return sqlx<void>(self, [&](infra::SqlxTaskQueue& q) {
    return q.extend_visibility(std::move(task_id), additional_secs);
  });
}

Out<void> sqlx_submit(const PySqlxTaskQueue& self, const PyWorkflowTask& task) {
  infra::WorkflowTask copy = task.task;
  return sqlx<void>(self, [&](infra::SqlxTaskQueue& q) { return q.submit(std::move(copy)); });
}

Out<std::optional<PyWorkflowTask>> sqlx_claim(const PySqlxTaskQueue& self) {
  auto r = sqlx<std::optional<infra::WorkflowTask>>(self,
                                                   [](infra::SqlxTaskQueue& q) { return q.claim(q.worker_id()); });
  if (!r) return std::unexpected(r.error());
  return wrap_task(std::move(*r));
}

Out<void> sqlx_complete(const PySqlxTaskQueue& self, std::string task_id, std::string run_id) {
  return sqlx<void>(self,
                    [&](infra::SqlxTaskQueue& q) { return q.complete(std::move(task_id), std::move(run_id)); });
}

Out<std::optional<std::int64_t>> sqlx_fail(const PySqlxTaskQueue& self, std::string task_id, std::string error) {
  auto r = sqlx<std::optional<std::uint32_t>>(
      self, [&](infra::SqlxTaskQueue& q) { return q.fail(std::move(task_id), std::move(error)); });
  if (!r) return std::unexpected(r.error());
  return wrap_attempt(*r);
}

Out<std::optional<PyTaskInfo>> sqlx_status(const PySqlxTaskQueue& self, std::string task_id) {
  auto r = sqlx<std::optional<infra::TaskEntry>>(self,
                                                [&](infra::SqlxTaskQueue& q) { return q.status(std::move(task_id)); });
  if (!r) return std::unexpected(r.error());
  return wrap_info(std::move(*r));
}

Out<std::uint64_t> sqlx_pending_count(const PySqlxTaskQueue& self) {
  auto r = sqlx<std::size_t>(self, [](infra::SqlxTaskQueue& q) { return q.pending_count(); });
  if (!r) return std::unexpected(r.error());
  return static_cast<std::uint64_t>(*r);
}

std::string sqlx_repr(const PySqlxTaskQueue&) { return "SqlxTaskQueue(...)"; }

}  // namespace

ClassDef<PyInProcessTaskQueue> PyClass<PyInProcessTaskQueue>::define() {
  return ClassDef<PyInProcessTaskQueue>(
             "InProcessTaskQueue",
             "In-process task queue for distributing workflow tasks to workers.\n\n"
             "Wraps the core in-process queue, which keeps its tasks in memory in a map keyed\n"
             "by task ID with a priority-ordered pending list. Suitable for single-process deployments.\n\n"
             "Args:\n"
             "    capacity: Maximum number of pending tasks (default 100).\n\n"
             "Example:\n"
             "    ```python\n"
             "    from verided._verided import InProcessTaskQueue, WorkflowTask\n\n"
             "    queue = InProcessTaskQueue(10)\n"
             "    queue.submit(WorkflowTask(\"task-1\", \"hash\"))\n"
             "    assert queue.pending_count() == 1\n"
             "    task = queue.claim(\"worker-1\")\n"
             "    assert task is not None\n"
             "    ```")
      .constructor<&ip_new>({arg("capacity", 100)})
      .method<&ip_submit>("submit", "Submits a task to the queue.", {"task"})
      .method<&ip_claim>("claim",
                         "Claims the next available task for a worker.\n\n"
                         "Returns the claimed `WorkflowTask`, or `None` if no tasks are available.",
                         {"worker_id"})
      .method<&ip_complete>("complete", "Marks a task as completed.", {"task_id", "run_id"})
      .method<&ip_fail>("fail",
                        "Marks a task as failed.\n\n"
                        "Returns `None` when the task transitions terminally to `Failed`, or\n"
                        "the integer next-attempt number when the queue's retry policy\n"
                        "requeued the task. Cross-SDK alignment of verided-py#914 \u2014 issue\n"
                        "#879. Existing callers that ignore the return value remain\n"
                        "compatible.",
                        {"task_id", "error"})
      .method<&ip_status>("status", "Returns the status of a task, or `None` if not found.", {"task_id"})
      .method<&ip_pending_count>("pending_count", "Returns the number of pending tasks.")
      .repr<&ip_repr>();
}

ClassDef<PySqlxTaskQueue> PyClass<PySqlxTaskQueue>::define() {
  return ClassDef<PySqlxTaskQueue>(
             "SqlxTaskQueue",
             "Distributed task queue over a SQL connection pool (PostgreSQL or SQLite).\n\n"
             "On PostgreSQL, uses `SELECT ... FOR UPDATE SKIP LOCKED` for\n"
             "contention-free task claiming across workers. On SQLite, falls back\n"
             "to a compare-and-swap pattern that is safe under SQLite's serialized\n"
             "writes.\n\n"
             "Args:\n"
             "    database_url: Connection string, e.g.\n"
             "        \"postgresql://user:password@localhost/verided\" or \"sqlite::memory:\".\n"
             "    worker_id: Unique identifier for this worker process.\n"
             "    visibility_timeout_secs: How long (in seconds) before an\n"
             "        uncompleted claimed task becomes reclaimable. Default 1800\n"
             "        (30 minutes).\n\n"
             "Raises:\n"
             "    RuntimeError: If the pool cannot connect or the schema cannot be\n"
             "        initialized.\n\n"
             "Example:\n"
             "    ```python\n"
             "    import verided\n\n"
             "    queue = verided.SqlxTaskQueue(\"postgresql://user:password@localhost/verided\", \"worker-1\")\n"
             "    queue.register_worker()\n"
             "    queue.submit(verided.WorkflowTask(\"task-1\", \"hash-1\"))\n"
             "    task = queue.claim()\n"
             "    if task is not None:\n"
             "        queue.complete(task.task_id, \"run-abc\")\n"
             "    ```")
      .constructor<&sqlx_new>({"database_url", "worker_id", arg("visibility_timeout_secs", 1800)})
      .method<&sqlx_register_worker>("register_worker",
                                     "Register this worker in the `_verided_workers` table.\n\n"
                                     "Safe to call on restart; uses upsert semantics.")
      .method<&sqlx_heartbeat>("heartbeat",
                               "Send a heartbeat for this worker.\n\n"
                               "Args:\n"
                               "    task_count: Number of tasks currently being processed.",
                               {"task_count"})
      .method<&sqlx_reap_dead_workers>("reap_dead_workers",
                                       "Reap workers whose last heartbeat is older than `timeout_secs`.\n\n"
                                       "Returns the number of tasks reclaimed from dead workers.",
                                       {"timeout_secs"})
      .method<&sqlx_reap_timed_out_tasks>("reap_timed_out_tasks",
                                          "Reap tasks whose visibility timeout has expired.\n\n"
                                          "Returns the number of tasks reclaimed.")
      .method<&sqlx_extend_visibility>("extend_visibility",
                                       "Extend the visibility timeout for a task currently being processed.\n\n"
                                       "Long-running tasks should call this periodically to prevent the\n"
                                       "reaper from reclaiming them.",
                                       {"task_id", "additional_secs"})
      .method<&sqlx_submit>("submit", "Submit a task to the queue.", {"task"})
      .method<&sqlx_claim>("claim",
                           "Claim the next available task.\n\n"
                           "Returns the claimed `WorkflowTask`, or None if no tasks are\n"
                           "available.")
      .method<&sqlx_complete>("complete", "Mark a task as completed.", {"task_id", "run_id"})
      .method<&sqlx_fail>("fail",
                          "Mark a task as failed.\n\n"
                          "Returns `None` (Python `None`) when the task transitions terminally\n"
                          "to `Failed`, or the integer next-attempt number when the queue's\n"
                          "retry policy requeued the task. Cross-SDK alignment of\n"
                          "verided-py#914 \u2014 issue #879. Existing callers that ignore the\n"
                          "return value remain compatible.",
                          {"task_id", "error"})
      .method<&sqlx_status>("status", "Return the status of a task.", {"task_id"})
      .method<&sqlx_pending_count>("pending_count", "Return the number of pending tasks.")
      .repr<&sqlx_repr>();
}

}  // namespace verided::py

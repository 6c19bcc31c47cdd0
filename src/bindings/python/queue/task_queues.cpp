// `InProcessTaskQueue` and `SqlxTaskQueue`: blocking Python faces of the two task queues.
// Every method copies its arguments, runs one queue operation to completion on its area's
// shared runtime with the interpreter lock released (call_blocking) and converts the
// result; queue errors become RuntimeError with the error's own text.
#include <memory>
#include <string>

#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/held.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/queue/task_queue_classes.hpp"
#include "bindings/python/queue/task_records.hpp"
#include "infra/queue/in_process_task_queue.hpp"
#include "infra/queue/sql_task_queue.hpp"
#include "redact/url_mask.hpp"
#include "sql/pool.hpp"

namespace verided::py::queue {

namespace {

template <class T>
using Out = std::expected<T, ErrorValue>;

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

// The operations both queue classes share, over the queue handle their objects hold in
// `Member`, run on the area runtime `Area`.
template <auto Member, AreaRuntime Area>
struct QueueOperations {
  using Queue = std::shared_ptr<HeldNative<Member>>;

  static Out<void> submit(Queue queue, const PyWorkflowTask& task) {
    return call_blocking(Area, std::move(queue), [&](auto& q) { return q.submit(task.task); });
  }

  static Out<std::optional<PyWorkflowTask>> claim_as(Queue queue, std::string worker_id) {
    auto claimed = call_blocking(Area, std::move(queue), [&](auto& q) { return q.claim(std::move(worker_id)); });
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    return wrap_task(std::move(*claimed));
  }

  static Out<void> complete(Queue queue, std::string task_id, std::string run_id) {
    return call_blocking(Area, std::move(queue),
                         [&](auto& q) { return q.complete(std::move(task_id), std::move(run_id)); });
  }

  static Out<std::optional<std::int64_t>> fail(Queue queue, std::string task_id, std::string error) {
    auto next = call_blocking(Area, std::move(queue),
                              [&](auto& q) { return q.fail(std::move(task_id), std::move(error)); });
    if (!next) return std::unexpected(std::move(next.error()));
    return wrap_attempt(*next);
  }

  static Out<std::optional<PyTaskInfo>> status(Queue queue, std::string task_id) {
    auto entry = call_blocking(Area, std::move(queue), [&](auto& q) { return q.status(std::move(task_id)); });
    if (!entry) return std::unexpected(std::move(entry.error()));
    return wrap_info(std::move(*entry));
  }

  static Out<std::uint64_t> pending_count(Queue queue) {
    auto n = call_blocking(Area, std::move(queue), [](auto& q) { return q.pending_count(); });
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint64_t>(*n);
  }
};

// ---- InProcessTaskQueue ----

using InProcess = QueueOperations<&PyInProcessTaskQueue::queue, &shared_runtime::infra>;
template <auto Op>
constexpr auto in_process = on_held<&PyInProcessTaskQueue::queue, Op>;

PyInProcessTaskQueue ip_new(CountArg<std::uint64_t> capacity) {
  return {std::make_shared<infra::InProcessTaskQueue>(static_cast<std::size_t>(capacity))};
}

std::string ip_repr(const PyInProcessTaskQueue&) { return "InProcessTaskQueue()"; }

// ---- SqlxTaskQueue ----

async::Task<Result<std::shared_ptr<infra::SqlxTaskQueue>, std::string>> open_sqlx(
    std::string url, std::string worker_id, CountArg<std::uint64_t> visibility_timeout_secs) {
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

Out<PySqlxTaskQueue> sqlx_new(std::string database_url, std::string worker_id, CountArg<std::uint64_t> visibility_timeout_secs) {
  auto runtime = shared_runtime::task_queue();
  if (!runtime) return std::unexpected(runtime.error());
  auto task = open_sqlx(std::move(database_url), std::move(worker_id), visibility_timeout_secs);
  auto opened = block_on(**runtime, std::move(task));
  if (!opened) return std::unexpected(runtime_error(std::move(opened.error())));
  return PySqlxTaskQueue{std::move(*opened)};
}

using Sqlx = QueueOperations<&PySqlxTaskQueue::queue, &shared_runtime::task_queue>;
template <auto Op>
constexpr auto sqlx = on_held<&PySqlxTaskQueue::queue, Op>;

// The SQL queue's own operations, on the task-queue area's runtime.
template <class Operation>
auto on_sql_queue(Sqlx::Queue queue, Operation operation) {
  return call_blocking(&shared_runtime::task_queue, std::move(queue), std::move(operation));
}

Out<void> sqlx_register_worker(Sqlx::Queue queue) {
  return on_sql_queue(std::move(queue), [](auto& q) { return q.register_worker(); });
}

Out<void> sqlx_heartbeat(Sqlx::Queue queue, CountArg<std::int64_t> task_count) {
  return on_sql_queue(std::move(queue), [&](auto& q) { return q.heartbeat(task_count); });
}

Out<std::uint64_t> sqlx_reap_dead_workers(Sqlx::Queue queue, CountArg<std::uint64_t> timeout_secs) {
  return on_sql_queue(std::move(queue), [&](auto& q) { return q.reap_dead_workers(timeout_secs); });
}

Out<std::uint64_t> sqlx_reap_timed_out_tasks(Sqlx::Queue queue) {
  return on_sql_queue(std::move(queue), [](auto& q) { return q.reap_timed_out_tasks(); });
}

Out<void> sqlx_extend_visibility(Sqlx::Queue queue, std::string task_id, CountArg<std::uint64_t> additional_secs) {
  return on_sql_queue(std::move(queue),
                      [&](auto& q) { return q.extend_visibility(std::move(task_id), additional_secs); });
}

// A SQL queue claims for the worker it was made for.
Out<std::optional<PyWorkflowTask>> sqlx_claim(Sqlx::Queue queue) {
  std::string worker_id = queue->worker_id();
  return Sqlx::claim_as(std::move(queue), std::move(worker_id));
}

std::string sqlx_repr(const PySqlxTaskQueue&) { return "SqlxTaskQueue(...)"; }

}  // namespace

}  // namespace verided::py::queue

namespace verided::py {

ClassDef<queue::PyInProcessTaskQueue> PyClass<queue::PyInProcessTaskQueue>::define() {
  using namespace queue;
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
      .method<in_process<&InProcess::submit>>("submit", "Submits a task to the queue.", {"task"})
      .method<in_process<&InProcess::claim_as>>(
          "claim",
          "Claims the next available task for a worker.\n\n"
          "Returns the claimed `WorkflowTask`, or `None` if no tasks are available.",
          {"worker_id"})
      .method<in_process<&InProcess::complete>>("complete", "Marks a task as completed.", {"task_id", "run_id"})
      .method<in_process<&InProcess::fail>>("fail",
                                            "Marks a task as failed.\n\n"
                                            "Returns `None` when the task transitions terminally to `Failed`, or\n"
                                            "the integer next-attempt number when the queue's retry policy\n"
                                            "requeued the task. Callers that ignore the return value are not\n"
                                            "affected.",
                                            {"task_id", "error"})
      .method<in_process<&InProcess::status>>("status",
                                              "Returns the status of a task, or `None` if not found.", {"task_id"})
      .method<in_process<&InProcess::pending_count>>("pending_count", "Returns the number of pending tasks.")
      .repr<&ip_repr>();
}

ClassDef<queue::PySqlxTaskQueue> PyClass<queue::PySqlxTaskQueue>::define() {
  using namespace queue;
  return ClassDef<PySqlxTaskQueue>(
             "SqlxTaskQueue",
             "Distributed task queue over a SQL connection pool (PostgreSQL or SQLite).\n\n"
             "On PostgreSQL, uses `SELECT ... FOR UPDATE SKIP LOCKED` for\n"
             "contention-free task claiming across workers. On SQLite, falls back\n"
             "to a compare-and-swap pattern that is safe under SQLite's serialized\n"
             "writes.\n\n"
             "A task's inputs are stored as their JSON object; inputs holding bytes or\n"
             "a NaN or an infinity, which JSON has no form for, are stored in a tagged\n"
             "JSON form (one member \"__verided_typed_value__\"), so every task comes\n"
             "back with the inputs it was given, as from the in-process queue.\n\n"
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
      .method<sqlx<&sqlx_register_worker>>("register_worker",
                                           "Register this worker in the `_verided_workers` table.\n\n"
                                           "Safe to call on restart; uses upsert semantics.")
      .method<sqlx<&sqlx_heartbeat>>("heartbeat",
                                     "Send a heartbeat for this worker.\n\n"
                                     "A worker whose row is gone (a reaper judged it dead, or it never\n"
                                     "registered) is registered again, with a warning in the `verided` logger.\n\n"
                                     "Args:\n"
                                     "    task_count: Number of tasks currently being processed.",
                                     {"task_count"})
      .method<sqlx<&sqlx_reap_dead_workers>>("reap_dead_workers",
                                             "Reap workers whose last heartbeat is older than `timeout_secs`.\n\n"
                                             "Returns the number of tasks reclaimed from dead workers.",
                                             {"timeout_secs"})
      .method<sqlx<&sqlx_reap_timed_out_tasks>>("reap_timed_out_tasks",
                                                "Reap tasks whose visibility timeout has expired.\n\n"
                                                "Returns the number of tasks reclaimed.")
      .method<sqlx<&sqlx_extend_visibility>>("extend_visibility",
                                             "Extend the visibility timeout for a task currently being processed.\n\n"
                                             "Long-running tasks should call this periodically to prevent the\n"
                                             "reaper from reclaiming them.",
                                             {"task_id", "additional_secs"})
      .method<sqlx<&Sqlx::submit>>("submit", "Submit a task to the queue.", {"task"})
      .method<sqlx<&sqlx_claim>>("claim",
                                 "Claim the next available task.\n\n"
                                 "Returns the claimed `WorkflowTask`, or None if no tasks are\n"
                                 "available.")
      .method<sqlx<&Sqlx::complete>>("complete", "Mark a task as completed.", {"task_id", "run_id"})
      .method<sqlx<&Sqlx::fail>>("fail",
                                 "Mark a task as failed.\n\n"
                                 "Returns `None` (Python `None`) when the task transitions terminally\n"
                                 "to `Failed`, or the integer next-attempt number when the queue's\n"
                                 "retry policy requeued the task. Callers that ignore the return\n"
                                 "value are not affected.",
                                 {"task_id", "error"})
      .method<sqlx<&Sqlx::status>>("status", "Return the status of a task.", {"task_id"})
      .method<sqlx<&Sqlx::pending_count>>("pending_count", "Return the number of pending tasks.")
      .repr<&sqlx_repr>();
}

}  // namespace verided::py

// The task store: every task the service created with a record of who created it, and the
// few state changes the protocol methods need. TaskStore is the interface the service holds;
// InMemoryTaskStore keeps the tasks in one hash map behind one lock.
//
// Every task handed out is a deep copy. A task in a terminal state is never changed again.
// When an abnormal failure escapes a locked section the lock is poisoned and every later
// operation throws InternalFault("task store lock poisoned by a panic in another thread"),
// which is a fault of the process, not an agent-to-agent refusal.
// Thread-safe: each operation is atomic with respect to the others.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "a2a/error.hpp"
#include "a2a/principal.hpp"
#include "a2a/task.hpp"
#include "core/poison_mutex.hpp"

namespace verided::a2a {

// A fault that stops the operation outright (a poisoned lock); never an A2AError.
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TaskOwner {
  std::string subject;
  std::optional<std::string> tenant;
  static TaskOwner of(const A2APrincipal& p) { return TaskOwner{p.subject, p.tenant}; }
  friend bool operator==(const TaskOwner&, const TaskOwner&) = default;
};

struct TaskOwnership {
  struct NotRecorded {
    friend bool operator==(const NotRecorded&, const NotRecorded&) = default;
  };
  struct Anonymous {
    friend bool operator==(const Anonymous&, const Anonymous&) = default;
  };
  std::variant<NotRecorded, Anonymous, TaskOwner> form;
  friend bool operator==(const TaskOwnership&, const TaskOwnership&) = default;
};

struct ListTasksQuery {
  std::optional<std::uint64_t> history_length;
  std::optional<std::string> context_id;
  std::optional<A2ATaskState> status;
  std::optional<core::UtcNanos> status_timestamp_after;
  std::uint64_t page_size = 50;
  std::optional<std::string> page_token;
  bool include_artifacts = true;
};

struct ListTasksPage {
  std::vector<A2ATask> tasks;
  std::string next_page_token;
  std::uint64_t total_size = 0;
};

class TaskStore {
 public:
  virtual ~TaskStore() = default;
  virtual Result<void, A2AError> create(A2ATask task) = 0;
  virtual bool persists_ownership() const = 0;
  virtual Result<void, A2AError> create_owned(A2ATask task, std::optional<TaskOwner> owner) = 0;
  virtual TaskOwnership owner_of(const std::string& task_id) = 0;
  virtual Result<ListTasksPage, A2AError> list_owned(const ListTasksQuery& query, const A2APrincipal* caller) = 0;
  virtual std::optional<A2ATask> get(const std::string& task_id) = 0;
  virtual Result<ListTasksPage, A2AError> list(const ListTasksQuery& query) = 0;
  virtual Result<A2ATask, A2AError> update_status(const std::string& task_id, A2ATaskState state,
                                                  std::optional<A2AMessage> message) = 0;
  virtual bool supports_atomic_continuation() const = 0;
  virtual Result<A2ATask, A2AError> commit_continuation(const A2ATask& snapshot, A2AMessage message,
                                                        A2ATaskStatus status,
                                                        std::optional<std::vector<A2AArtifact>> artifacts) = 0;
  virtual Result<A2ATask, A2AError> append_message(const std::string& task_id, A2AMessage message) = 0;
};

class InMemoryTaskStore final : public TaskStore {
 public:
  Result<void, A2AError> create(A2ATask task) override;
  bool persists_ownership() const override { return true; }
  Result<void, A2AError> create_owned(A2ATask task, std::optional<TaskOwner> owner) override;
  TaskOwnership owner_of(const std::string& task_id) override;
  Result<ListTasksPage, A2AError> list_owned(const ListTasksQuery& query, const A2APrincipal* caller) override;
  std::optional<A2ATask> get(const std::string& task_id) override;
  Result<ListTasksPage, A2AError> list(const ListTasksQuery& query) override;
  Result<A2ATask, A2AError> update_status(const std::string& task_id, A2ATaskState state,
                                          std::optional<A2AMessage> message) override;
  bool supports_atomic_continuation() const override { return true; }
  Result<A2ATask, A2AError> commit_continuation(const A2ATask& snapshot, A2AMessage message, A2ATaskStatus status,
                                                std::optional<std::vector<A2AArtifact>> artifacts) override;
  Result<A2ATask, A2AError> append_message(const std::string& task_id, A2AMessage message) override;

  struct Stored {
    A2ATask task;
    TaskOwnership ownership;
  };
  using Map = std::unordered_map<std::string, Stored>;

  // Runs `f` inside the store's lock: the seam through which a test makes a locked section
  // fail abnormally.
  void with_locked_tasks(const std::function<void(Map&)>& f);

 private:
  template <class F>
  auto locked(F&& f);
  Result<ListTasksPage, A2AError> list_filtered(const ListTasksQuery& query, bool owned, const A2APrincipal* caller);

  core::PoisonMutex<Map> tasks_;
};

// The page of `kept` tasks (already filtered) that a query asks for: sorted newest status
// first, paged by the decimal offset token, artifacts and history trimmed.
Result<ListTasksPage, A2AError> page_of(std::vector<A2ATask> kept, const ListTasksQuery& query);

}  // namespace verided::a2a

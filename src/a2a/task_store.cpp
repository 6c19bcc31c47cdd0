/*
 * Keeps tasks in memory in one map behind one lock. Each change does its lookup, checks and write
 * inside a single locked call and hands back copies, so callers work on their own values. Tasks
 * enter through create or create_owned, which also fix the ownership, and then move on through
 * update_status, append_message and commit_continuation, which refuse a task in a terminal state.
 * Listings copy the matching tasks under the lock, then page_of sorts, cuts and trims them after
 * its release.
 */
#include "a2a/task_store.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace verided::a2a {

namespace {

constexpr const char* kPoisoned = "task store lock poisoned by a panic in another thread";

A2AError no_task(const std::string& id) {
  return A2AError::with_info(A2AErrorCode::TaskNotFound, fmt::format("no task with id '{}'", id));
}

// Without a caller, both anonymous tasks and those with no recorded owner are listed. A caller
// sees only tasks whose owner equals its own, so unrecorded ones stay hidden from it.
bool visible_in_listing(const TaskOwnership& ownership, const A2APrincipal* caller) {
  if (caller == nullptr) return !std::holds_alternative<TaskOwner>(ownership.form);
  const TaskOwner* owner = std::get_if<TaskOwner>(&ownership.form);
  return owner != nullptr && *owner == TaskOwner::of(*caller);
}

bool passes_filters(const A2ATask& task, const ListTasksQuery& q) {
  if (q.context_id && task.context_id != *q.context_id) return false;
  if (q.status && task.status.state != *q.status) return false;
  if (q.status_timestamp_after) {
    // The bound is exclusive: a task stamped exactly at it is left out, as is a task without a
    // timestamp.
    if (!task.status.timestamp || *task.status.timestamp <= *q.status_timestamp_after) return false;
  }
  return true;
}

// An unsigned 64-bit decimal: optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_offset(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product itself could wrap. With v at 1844674407370955161, a
    // digit 5 passes and gives exactly the 64-bit maximum, while a digit 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Newest first, tasks without a timestamp last, and equal times by ascending id. The id makes the
// order independent of how the map iterates, which paging by offset relies on.
bool newer_first(const A2ATask& a, const A2ATask& b) {
  const auto& ta = a.status.timestamp;
  const auto& tb = b.status.timestamp;
  if (ta != tb) {
    if (!ta) return false;
    if (!tb) return true;
    return *ta > *tb;
  }
  return a.id < b.id;
}

}  // namespace

// A poisoned lock leaves as an InternalFault exception, not as an A2AError, so it passes by the
// Result that callers inspect.
template <class F>
auto InMemoryTaskStore::locked(F&& f) {
  auto result = tasks_.with(std::forward<F>(f));
  if (!result) throw InternalFault(kPoisoned);
  if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
}

void InMemoryTaskStore::with_locked_tasks(const std::function<void(Map&)>& f) {
  locked([&](Map& m) { f(m); });
}

Result<void, A2AError> InMemoryTaskStore::create(A2ATask task) {
  return locked([&](Map& m) -> Result<void, A2AError> {
    // Checking and inserting under one lock means that of two concurrent creates with the same id
    // only one succeeds.
    if (m.contains(task.id)) {
      return unexpected(A2AError::with_info(A2AErrorCode::InvalidParams,
                                            fmt::format("task id '{}' already exists", task.id)));
    }
    // The key needs its own copy: the task is moved into Stored within the same call, and a key
    // referring to task.id would read a moved-from string.
    std::string id = task.id;
    m.emplace(std::move(id), Stored{std::move(task), TaskOwnership{TaskOwnership::NotRecorded{}}});
    return {};
  });
}

Result<void, A2AError> InMemoryTaskStore::create_owned(A2ATask task, std::optional<TaskOwner> owner) {
  return locked([&](Map& m) -> Result<void, A2AError> {
    if (m.contains(task.id)) return unexpected(A2AError::with_info(A2AErrorCode::InvalidParams, "task id already exists"));
    // No owner is recorded as Anonymous here, while create records NotRecorded. owner_of tells the
    // two apart; list_owned treats them alike.
    TaskOwnership ownership = owner ? TaskOwnership{std::move(*owner)} : TaskOwnership{TaskOwnership::Anonymous{}};
    std::string id = task.id;
    m.emplace(std::move(id), Stored{std::move(task), std::move(ownership)});
    return {};
  });
}

TaskOwnership InMemoryTaskStore::owner_of(const std::string& task_id) {
  return locked([&](Map& m) {
    auto it = m.find(task_id);
    // An unknown id gives the same answer as a task made by create, so NotRecorded does not show
    // that the task exists.
    return it == m.end() ? TaskOwnership{TaskOwnership::NotRecorded{}} : it->second.ownership;
  });
}

std::optional<A2ATask> InMemoryTaskStore::get(const std::string& task_id) {
  return locked([&](Map& m) -> std::optional<A2ATask> {
    auto it = m.find(task_id);
    if (it == m.end()) return std::nullopt;
    return it->second.task;
  });
}

Result<ListTasksPage, A2AError> InMemoryTaskStore::list_filtered(const ListTasksQuery& query, bool owned,
                                                                 const A2APrincipal* caller) {
  std::vector<A2ATask> kept = locked([&](Map& m) {
    std::vector<A2ATask> out;
    for (const auto& [id, stored] : m) {
      // With owned false the visibility test is skipped, so the null caller passed by list does
      // not narrow the result to ownerless tasks.
      if (owned && !visible_in_listing(stored.ownership, caller)) continue;
      if (passes_filters(stored.task, query)) out.push_back(stored.task);
    }
    return out;
  });
  return page_of(std::move(kept), query);
}

Result<ListTasksPage, A2AError> InMemoryTaskStore::list_owned(const ListTasksQuery& query, const A2APrincipal* caller) {
  return list_filtered(query, true, caller);
}

Result<ListTasksPage, A2AError> InMemoryTaskStore::list(const ListTasksQuery& query) {
  return list_filtered(query, false, nullptr);
}

Result<ListTasksPage, A2AError> page_of(std::vector<A2ATask> kept, const ListTasksQuery& query) {
  std::stable_sort(kept.begin(), kept.end(), newer_first);
  std::uint64_t offset = 0;
  // An empty token means the first page, just like an absent one.
  if (query.page_token && !query.page_token->empty()) {
    auto parsed = parse_offset(*query.page_token);
    if (!parsed) {
      return unexpected(A2AError::with_info(A2AErrorCode::InvalidParams,
                                            fmt::format("pageToken '{}' is not a valid cursor", *query.page_token)));
    }
    offset = *parsed;
  }
  // A page size of 0 becomes 1 and one of 9999 becomes 500, so a page always advances the cursor.
  const std::uint64_t page = std::clamp<std::uint64_t>(query.page_size, 1, 500);
  const std::uint64_t count = kept.size();
  // Saturates at the maximum, because a sum that wrapped would put the end before the start and
  // make the reserve size below wrap as well.
  const std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - page
                                ? std::numeric_limits<std::uint64_t>::max()
                                : offset + page;
  // With 5 tasks, token "2" and page size 2 the page is indexes 2 and 3 and the next token is "4";
  // token "4" then gives the last task and no further token. An offset past the end gives an empty
  // page.
  const std::uint64_t start = std::min(offset, count);
  const std::uint64_t stop = std::min(end, count);
  ListTasksPage out;
  out.tasks.reserve(stop - start);
  for (std::uint64_t i = start; i < stop; ++i) {
    A2ATask task = std::move(kept[i]);
    // Trimming touches only the copies collected for this answer; the stored tasks keep their
    // artifacts and history.
    if (!query.include_artifacts) task.artifacts.reset();
    apply_history_length(task, query.history_length);
    out.tasks.push_back(std::move(task));
  }
  out.next_page_token = end < count ? std::to_string(end) : "";
  // Counts every task that passed the filters, not just those on this page.
  out.total_size = count;
  return out;
}

namespace {

A2AError terminal_refusal(const std::string& id, A2ATaskState current, std::string_view what) {
  return A2AError::with_info(A2AErrorCode::UnsupportedOperation,
                             fmt::format("task '{}' is in terminal state {} and {}", id, state_display(current), what));
}

}  // namespace

Result<A2ATask, A2AError> InMemoryTaskStore::update_status(const std::string& task_id, A2ATaskState state,
                                                           std::optional<A2AMessage> message) {
  return locked([&](Map& m) -> Result<A2ATask, A2AError> {
    auto it = m.find(task_id);
    if (it == m.end()) return unexpected(no_task(task_id));
    A2ATask& task = it->second.task;
    if (is_terminal(task.status.state)) {
      // A cancel request on a finished task gets its own error code, even when the task is already
      // Canceled.
      if (state == A2ATaskState::Canceled) {
        return unexpected(A2AError::with_info(
            A2AErrorCode::TaskNotCancelable,
            fmt::format("task '{}' is in terminal state {} and cannot be canceled", task_id, state_display(task.status.state))));
      }
      return unexpected(terminal_refusal(task_id, task.status.state, "accepts no further transitions"));
    }
    // Replaces the whole status, so a missing message clears the previous one. The new timestamp
    // also moves the task forward in listings.
    task.status = A2ATaskStatus{state, std::move(message),
                                std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
    return task;
  });
}

Result<A2ATask, A2AError> InMemoryTaskStore::commit_continuation(const A2ATask& snapshot, A2AMessage message,
                                                                 A2ATaskStatus status,
                                                                 std::optional<std::vector<A2AArtifact>> artifacts) {
  return locked([&](Map& m) -> Result<A2ATask, A2AError> {
    auto it = m.find(snapshot.id);
    if (it == m.end()) return unexpected(no_task(snapshot.id));
    A2ATask& task = it->second.task;
    // Commits only if the stored task still equals the snapshot the caller worked from. The
    // comparison covers the whole task, so even one message appended meanwhile refuses the commit,
    // and doing it under the writing lock leaves no gap for another change.
    if (is_terminal(task.status.state) || !(task == snapshot)) {
      return unexpected(A2AError::with_info(A2AErrorCode::UnsupportedOperation,
                                            "task changed during execution or is terminal; continuation was not committed"));
    }
    if (!task.history) task.history.emplace();
    task.history->push_back(std::move(message));
    // Status and artifacts are taken as given: the timestamp is the caller's, and absent artifacts
    // remove the stored ones.
    task.status = std::move(status);
    task.artifacts = std::move(artifacts);
    return task;
  });
}

// Leaves the status and its timestamp alone, so the task keeps its place in listings.
Result<A2ATask, A2AError> InMemoryTaskStore::append_message(const std::string& task_id, A2AMessage message) {
  return locked([&](Map& m) -> Result<A2ATask, A2AError> {
    auto it = m.find(task_id);
    if (it == m.end()) return unexpected(no_task(task_id));
    A2ATask& task = it->second.task;
    if (is_terminal(task.status.state)) {
      return unexpected(terminal_refusal(task_id, task.status.state, "cannot accept further messages"));
    }
    if (!task.history) task.history.emplace();
    task.history->push_back(std::move(message));
    return task;
  });
}

}  // namespace verided::a2a

/*
 * Carries task updates from publishers to subscribers. The registry hands out one shared channel
 * per task id, subscribe notes the channel's end as a starting position, publish appends to the
 * buffer and then calls the registered waiters, and events_from reads on from a position. The
 * event buffer and the waiter list have separate locks, and waiters run with neither held.
 */
#include "a2a/streaming.hpp"

#include <fmt/format.h>

namespace verided::a2a {

namespace {

using core::json::Json;
using core::json::JsonObject;

constexpr const char* kChannelPoisoned = "stream channel lock poisoned by a panic in another thread";
constexpr const char* kRegistryPoisoned = "stream registry lock poisoned by a panic in another thread";

// Returns f's result by value, so no reference into the guarded state outlives the lock. The
// constexpr test is needed because a void result has nothing to move out.
template <class T, class F>
auto with_or_fault(core::PoisonMutex<T>& mutex, const char* fault, F&& f) {
  auto result = mutex.with(std::forward<F>(f));
  if (!result) throw InternalFault(fault);
  if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
}

Json update_json(const std::string& task_id, const std::string& context_id, std::string_view key, Json inner) {
  JsonObject o{{"contextId", Json(context_id)}, {"taskId", Json(task_id)}};
  o.insert(std::string(key), std::move(inner));
  return Json(std::move(o));
}

}  // namespace

// The visitor needs an overload for every alternative, so adding one to the variant without
// extending it does not compile.
Json StreamEvent::to_json() const {
  struct Writer {
    Json operator()(const A2ATask& t) const { return Json(JsonObject{{"task", t.serialize()}}); }
    Json operator()(const A2AMessage& m) const { return Json(JsonObject{{"message", m.serialize()}}); }
    Json operator()(const TaskStatusUpdate& u) const {
      return Json(JsonObject{{"statusUpdate", update_json(u.task_id, u.context_id, "status", u.status.serialize())}});
    }
    Json operator()(const TaskArtifactUpdate& u) const {
      return Json(
          JsonObject{{"artifactUpdate", update_json(u.task_id, u.context_id, "artifact", u.artifact.serialize())}});
    }
  };
  return std::visit(Writer{}, kind);
}

// An artifact update never closes the stream, and a status such as InputRequired leaves it open
// because it is not terminal.
bool StreamEvent::closes_stream() const {
  if (std::holds_alternative<A2AMessage>(kind)) return true;
  if (const auto* t = std::get_if<A2ATask>(&kind)) return is_terminal(t->status.state);
  if (const auto* s = std::get_if<TaskStatusUpdate>(&kind)) return is_terminal(s->status.state);
  return false;
}

template <class F>
auto StreamChannel::locked(F&& f) {
  return with_or_fault(state_, kChannelPoisoned, std::forward<F>(f));
}

void StreamChannel::publish(StreamEvent event) {
  const bool stored = locked([&](State& s) {
    if (s.closed) return false;
    // Must come before the push, which moves the event away. Closing and storing share one locked
    // section, so nothing can be stored after the closing event.
    s.closed = event.closes_stream();
    s.events.push_back(std::move(event));
    // With 1024 events held, the next one pushes out the oldest and discarded goes from 0 to 1, so
    // the end position still grows by one, to 1025.
    while (s.events.size() > kStreamCapacity) {
      s.events.pop_front();
      ++s.discarded;
    }
    return true;
  });
  // A dropped event wakes nobody, so a reader has to check closed() before it waits.
  if (!stored) return;
  std::vector<std::function<void()>> woken;
  {
    // Swapping the list out makes each wake-up one-shot and lets a waiter register itself again
    // without deadlocking on this mutex.
    std::lock_guard lock(waiters_mu_);
    woken.swap(waiters_);
  }
  for (auto& wake : woken) wake();
}

std::uint64_t StreamChannel::end_position() {
  return locked([](State& s) { return s.discarded + s.events.size(); });
}

std::uint64_t StreamChannel::discarded() {
  return locked([](State& s) { return s.discarded; });
}

bool StreamChannel::closed() {
  return locked([](State& s) { return s.closed; });
}

std::vector<StreamEvent> StreamChannel::events_from(std::uint64_t from) {
  return locked([&](State& s) {
    // Turns an absolute position into an index: from 5 with 3 discarded gives 2. A position
    // already discarded starts at the oldest held event, and one at or past the end yields an
    // empty list.
    const std::uint64_t start = from > s.discarded ? from - s.discarded : 0;
    std::vector<StreamEvent> out;
    for (std::uint64_t i = start; i < s.events.size(); ++i) out.push_back(s.events[i]);
    return out;
  });
}

void StreamChannel::on_next_event(std::function<void()> waiter) {
  std::lock_guard lock(waiters_mu_);
  waiters_.push_back(std::move(waiter));
}

void StreamChannel::with_locked(const std::function<void()>& f) {
  locked([&](State&) { f(); });
}

std::shared_ptr<StreamChannel> StreamRegistry::channel_for(const std::string& task_id) {
  return with_or_fault(channels_, kRegistryPoisoned, [&](Map& m) {
    auto [it, inserted] = m.try_emplace(task_id);
    // A new entry starts as a null pointer; filling it under the same lock keeps other callers
    // from seeing it.
    if (inserted) it->second = std::make_shared<StreamChannel>();
    return it->second;
  });
}

Result<StreamSubscription, A2AError> StreamRegistry::subscribe(const std::optional<A2ATask>& task) {
  if (!task) return unexpected(A2AError::with_info(A2AErrorCode::TaskNotFound, "cannot subscribe: no such task"));
  if (is_terminal(task->status.state)) {
    return unexpected(A2AError::with_info(
        A2AErrorCode::UnsupportedOperation,
        fmt::format("cannot subscribe to task '{}': it is already in terminal state {}", task->id,
                    state_display(task->status.state))));
  }
  std::shared_ptr<StreamChannel> channel = channel_for(task->id);
  const std::uint64_t position = channel->end_position();
  return StreamSubscription{std::move(channel), position, false};
}

void StreamRegistry::with_locked(const std::function<void()>& f) {
  with_or_fault(channels_, kRegistryPoisoned, [&](Map&) { f(); });
}

}  // namespace verided::a2a

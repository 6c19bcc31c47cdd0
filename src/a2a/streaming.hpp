// Task update streams: per task at most one StreamChannel, kept in the service's
// StreamRegistry. A channel buffers the newest 1024 events and closes itself on the event
// that ends the task's updates (a message, or a task or status in a terminal state); later
// events are dropped silently. Positions are absolute (discarded + index), so a subscriber
// can tell that it fell behind. Channels are never removed from the registry.
//
// One lock per channel and one for the registry, never held together; a lock left poisoned
// by an exception stops later use with an InternalFault naming it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "a2a/error.hpp"
#include "a2a/message.hpp"
#include "a2a/task.hpp"
#include "a2a/task_store.hpp"
#include "core/poison_mutex.hpp"

namespace verided::a2a {

inline constexpr std::size_t kStreamCapacity = 1024;

struct TaskStatusUpdate {
  std::string task_id;
  std::string context_id;
  A2ATaskStatus status;
  friend bool operator==(const TaskStatusUpdate&, const TaskStatusUpdate&) = default;
};

struct TaskArtifactUpdate {
  std::string task_id;
  std::string context_id;
  A2AArtifact artifact;
  friend bool operator==(const TaskArtifactUpdate&, const TaskArtifactUpdate&) = default;
};

struct StreamEvent {
  std::variant<A2ATask, A2AMessage, TaskStatusUpdate, TaskArtifactUpdate> kind;

  // {"task": ...}, {"message": ...}, {"statusUpdate": ...} or {"artifactUpdate": ...}.
  core::json::Json to_json() const;
  // Whether publishing this event ends the channel's updates.
  bool closes_stream() const;
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

class StreamChannel {
 public:
  void publish(StreamEvent event);
  // The absolute position the next published event will have.
  std::uint64_t end_position();
  std::uint64_t discarded();
  bool closed();
  // The buffered events from absolute position `from` on (those still held).
  std::vector<StreamEvent> events_from(std::uint64_t from);
  // Registers a one-shot wake-up for the next stored event. Register before looking at the
  // buffer: a wake-up is not remembered for waiters that come later.
  void on_next_event(std::function<void()> waiter);

  // Runs `f` inside the channel lock: the seam through which a test makes a locked section
  // fail abnormally.
  void with_locked(const std::function<void()>& f);

 private:
  struct State {
    std::deque<StreamEvent> events;
    std::uint64_t discarded = 0;
    bool closed = false;
  };
  template <class F>
  auto locked(F&& f);

  core::PoisonMutex<State> state_;
  std::mutex waiters_mu_;
  std::vector<std::function<void()>> waiters_;
};

struct StreamSubscription {
  std::shared_ptr<StreamChannel> channel;
  std::uint64_t position = 0;
  bool finished = false;
};

class StreamRegistry {
 public:
  // The channel registered for the task, made and registered when there is none.
  std::shared_ptr<StreamChannel> channel_for(const std::string& task_id);
  // A subscription from the channel's current end; refused for no task or a terminal one.
  Result<StreamSubscription, A2AError> subscribe(const std::optional<A2ATask>& task);

  void with_locked(const std::function<void()>& f);

 private:
  using Map = std::unordered_map<std::string, std::shared_ptr<StreamChannel>>;
  core::PoisonMutex<Map> channels_;
};

}  // namespace verided::a2a

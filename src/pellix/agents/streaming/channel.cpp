/*
 * Turns each handler call into a `StreamEvent` and adds it to one list behind a lock. The writing
 * methods all go through `append`, which reports a poisoned lock as a result. The callbacks that
 * return nothing throw that failure, while the other methods hand it back to the caller.
 */
#include "pellix/agents/streaming/channel.hpp"

namespace verided::pellix::agents::streaming {

namespace {

// The bridge for callbacks declared void: throwing is their only way to report that the event was
// not recorded.
void recorded_or_throw(const Result<void, HandlerLockPoisoned>& appended) {
  if (!appended) throw appended.error();
}

}  // namespace

Result<void, HandlerLockPoisoned> ChannelStreamHandler::append(StreamEvent event) {
  // `with` gives a false result when the lock is poisoned, and the event is then not recorded.
  if (!events_.with([&](std::vector<StreamEvent>& events) { events.push_back(std::move(event)); })) {
    return unexpected(HandlerLockPoisoned(kChannelLockPoisoned));
  }
  return {};
}

void ChannelStreamHandler::on_start() { recorded_or_throw(append(StreamEvent::start())); }

// The view is copied into an owned string, since the event outlives the caller's chunk.
void ChannelStreamHandler::on_token(std::string_view chunk) {
  recorded_or_throw(append(StreamEvent::token(std::string(chunk))));
}

void ChannelStreamHandler::on_end(std::string_view full_text) {
  recorded_or_throw(append(StreamEvent::end(std::string(full_text))));
}

void ChannelStreamHandler::on_error(const AgentError& error) {
  recorded_or_throw(append(StreamEvent::error(error.to_string())));
}

// Records the same `Error` kind as the override, but returns a lock failure where that one throws.
Result<void, HandlerLockPoisoned> ChannelStreamHandler::on_error(std::string_view message) {
  return append(StreamEvent::error(std::string(message)));
}

Result<std::size_t, HandlerLockPoisoned> ChannelStreamHandler::event_count() const {
  auto count = events_.with([](const std::vector<StreamEvent>& events) { return events.size(); });
  if (!count) return unexpected(HandlerLockPoisoned(kChannelLockPoisoned));
  return *count;
}

Result<std::vector<StreamEvent>, HandlerLockPoisoned> ChannelStreamHandler::events() const {
  auto copy = events_.with([](const std::vector<StreamEvent>& events) { return events; });
  if (!copy) return unexpected(HandlerLockPoisoned(kChannelLockPoisoned));
  return std::move(*copy);
}

}  // namespace verided::pellix::agents::streaming

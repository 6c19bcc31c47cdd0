// WsBroadcaster: the shared state of one WebSocket route. It holds the route's broadcast
// ring of WsMessage records (fixed capacity; a slow reader loses the oldest messages, the
// publisher never waits) and the connection map from connection id to that connection's
// direct channel (unbounded; the pushes come from application code). A connection is in the
// map exactly while it is open. The ring closes when the broadcaster is destroyed, so hold
// it by std::shared_ptr: the route, every open connection and the application share it.
//
// DirectChannel: the per-connection first-in-first-out queue of texts behind send_to and
// the replies. One receiver (the connection's outbound half) and any number of senders;
// it closes for the receiver when the last DirectSender is gone, and for senders when the
// receiver is gone. The queue itself has no bound; a connection's reader waits for room
// (arm_room) so that a client sending without reading cannot grow it without end.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "velder/events/broadcast_ring.hpp"

namespace verided::velder::websocket {

struct WsMessage {
  std::string sender_id;
  std::string content;
};

// Why a send_to failed; `message()` is the text a caller shows.
struct WsSendError {
  enum class Kind : std::uint8_t {
    NotFound,  // "connection_id not found in registry: <id>"
    Closed,    // "connection channel closed: <id>"
  };
  Kind kind;
  std::string connection_id;

  std::string message() const;
};

class DirectChannel {
 public:
  DirectChannel() = default;
  DirectChannel(const DirectChannel&) = delete;
  DirectChannel& operator=(const DirectChannel&) = delete;

  // Appends a text and wakes the receiver; false when the receiver is gone.
  bool push(std::string text);
  // Every text queued now, oldest first (the receiver's side; never waits).
  std::vector<std::string> drain();
  // True once no sender is left; texts queued before stay readable.
  bool senders_gone() const;
  // Registers a wake-up fired by the next push or the last sender leaving; false (and
  // nothing registered) when a text is already queued or the senders are gone.
  bool arm(const std::shared_ptr<Wakeup>& wakeup);
  // Registers a wake-up fired by the receiver's next drain or its leaving; false (and
  // nothing registered) when at most `limit` texts are queued or the receiver is gone.
  bool arm_room(const std::shared_ptr<Wakeup>& wakeup, std::size_t limit);
  // Removes a wake-up registered by arm or arm_room.
  void disarm(const Wakeup* wakeup);
  // The receiver leaves: later pushes fail.
  void close_receiver();

 private:
  friend class DirectSender;
  void add_sender();
  void drop_sender();

  mutable std::mutex mu_;
  std::deque<std::string> queue_;
  std::size_t senders_ = 0;
  bool receiver_gone_ = false;
  std::vector<std::shared_ptr<Wakeup>> wakeups_;
  std::vector<std::shared_ptr<Wakeup>> room_wakeups_;
};

// One sender of a direct channel; the channel closes for its receiver when the last is
// destroyed.
class DirectSender {
 public:
  explicit DirectSender(std::shared_ptr<DirectChannel> channel);
  DirectSender(const DirectSender&) = delete;
  DirectSender& operator=(const DirectSender&) = delete;
  ~DirectSender();

  bool push(std::string text) const { return channel_->push(std::move(text)); }
  bool feeds(const DirectChannel* channel) const { return channel_.get() == channel; }

 private:
  std::shared_ptr<DirectChannel> channel_;
};

class WsBroadcaster {
 public:
  using Ring = BroadcastRing<WsMessage>;

  // Capacity from 1: 0 fails with "broadcast channel capacity cannot be zero"; 2^63 and
  // above fail as beyond the ring's maximum.
  static Result<std::shared_ptr<WsBroadcaster>, std::string> create(std::uint64_t capacity);

  // Publishes to every current subscription (a connection drops its own); returns how many
  // subscriptions there were (0: nothing kept). Never waits.
  std::size_t broadcast(std::string sender_id, std::string content) const;
  // Appends the text to that connection's direct channel.
  Result<void, WsSendError> send_to(std::string_view connection_id, std::string content) const;
  bool has_connection(std::string_view connection_id) const;
  std::size_t connection_count() const;
  std::uint64_t capacity() const { return capacity_; }

  // For the connection lifecycle: enter, leave and subscribe.
  // Registers (replacing, and so closing, any channel already under that id).
  void register_connection(std::string connection_id, std::shared_ptr<DirectSender> sender) const;
  // Removes the entry (only while it still feeds `channel`, when one is given).
  void unregister_connection(std::string_view connection_id, const DirectChannel* channel = nullptr) const;
  Ring::Receiver subscribe() const;

  explicit WsBroadcaster(Ring ring, std::uint64_t capacity) : ring_(std::move(ring)), capacity_(capacity) {}

 private:
  Ring ring_;
  std::uint64_t capacity_;
  mutable core::ShardedMap<std::shared_ptr<DirectSender>> connections_;
};

}  // namespace verided::velder::websocket

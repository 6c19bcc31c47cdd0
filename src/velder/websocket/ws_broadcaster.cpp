/*
 * Carries texts to WebSocket connections by two paths: a broadcast is published on the ring, while
 * a direct send finds the connection's sender in the map and pushes onto that connection's own
 * queue. Waiting on a queue goes through one-shot wake-ups: a waiter registers one, and the call
 * that changes the awaited state takes the whole list under the mutex and fires it after
 * unlocking. A refused registration means the state is already there, so the waiter must look
 * again instead of sleeping.
 */
#include "velder/websocket/ws_broadcaster.hpp"

#include <bit>

#include <fmt/format.h>

namespace verided::velder::websocket {

std::string WsSendError::message() const {
  switch (kind) {
    case Kind::NotFound: return "connection_id not found in registry: " + connection_id;
    case Kind::Closed: return "connection channel closed: " + connection_id;
  }
  return connection_id;
}

// ---- DirectChannel ----

bool DirectChannel::push(std::string text) {
  std::vector<std::shared_ptr<Wakeup>> ready;
  {
    std::lock_guard lock(mu_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(text));
    ready.swap(wakeups_);
  }
  // Fired outside the lock because the mutex is not recursive: a wake-up that called back into
  // this channel would deadlock under it.
  for (auto& w : ready) w->fire();
  return true;
}

std::vector<std::string> DirectChannel::drain() {
  std::vector<std::shared_ptr<Wakeup>> ready;
  std::vector<std::string> out;
  {
    std::lock_guard lock(mu_);
    out.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    ready.swap(room_wakeups_);
  }
  for (auto& w : ready) w->fire();
  return out;
}

// Also true before the first DirectSender is built. Queued texts may remain, so a receiver that
// sees true still has to drain once more.
bool DirectChannel::senders_gone() const {
  std::lock_guard lock(mu_);
  return senders_ == 0;
}

bool DirectChannel::arm(const std::shared_ptr<Wakeup>& wakeup) {
  std::lock_guard lock(mu_);
  // Checked under the same lock as the registration, so a push landing between the receiver's
  // drain and this call is seen here and not slept through.
  if (!queue_.empty() || senders_ == 0) return false;
  wakeups_.push_back(wakeup);
  return true;
}

bool DirectChannel::arm_room(const std::shared_ptr<Wakeup>& wakeup, std::size_t limit) {
  std::lock_guard lock(mu_);
  // With a limit of 2, a third queued text makes the caller wait, while two let it go on at once.
  if (queue_.size() <= limit || receiver_gone_) return false;
  room_wakeups_.push_back(wakeup);
  return true;
}

// A wake-up that push or drain has already swapped out is no longer found here and may still fire
// after this returns.
void DirectChannel::disarm(const Wakeup* wakeup) {
  std::lock_guard lock(mu_);
  const auto same = [&](const auto& w) { return w.get() == wakeup; };
  std::erase_if(wakeups_, same);
  std::erase_if(room_wakeups_, same);
}

void DirectChannel::close_receiver() {
  std::vector<std::shared_ptr<Wakeup>> ready;
  {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    // Texts not yet drained are discarded, although their push returned true.
    queue_.clear();
    ready.swap(room_wakeups_);
  }
  for (auto& w : ready) w->fire();
}

void DirectChannel::add_sender() {
  std::lock_guard lock(mu_);
  ++senders_;
}

void DirectChannel::drop_sender() {
  std::vector<std::shared_ptr<Wakeup>> ready;
  {
    std::lock_guard lock(mu_);
    // Only the step from 1 to 0 wakes the receiver, which then finds senders_gone true.
    if (--senders_ != 0) return;
    ready.swap(wakeups_);
  }
  for (auto& w : ready) w->fire();
}

DirectSender::DirectSender(std::shared_ptr<DirectChannel> channel) : channel_(std::move(channel)) {
  channel_->add_sender();
}

DirectSender::~DirectSender() { channel_->drop_sender(); }

// ---- WsBroadcaster ----

Result<std::shared_ptr<WsBroadcaster>, std::string> WsBroadcaster::create(std::uint64_t capacity) {
  constexpr std::uint64_t kMax = std::uint64_t(1) << 63;
  if (capacity == 0) return std::unexpected(std::string("broadcast channel capacity cannot be zero"));
  if (capacity >= kMax) {
    return std::unexpected(fmt::format("broadcast channel capacity exceeds the maximum of {}", kMax - 1));
  }
  // The ring gets the next power of two while capacity() keeps the requested number: 100 gives a
  // ring of 128 and reports 100. The bound above keeps the rounded value at 2^63 or less, which
  // still fits 64 bits.
  return std::make_shared<WsBroadcaster>(Ring(std::bit_ceil(capacity)), capacity);
}

std::size_t WsBroadcaster::broadcast(std::string sender_id, std::string content) const {
  return ring_.publish(WsMessage{std::move(sender_id), std::move(content)});
}

Result<void, WsSendError> WsBroadcaster::send_to(std::string_view connection_id, std::string content) const {
  auto sender = connections_.get(connection_id);
  if (!sender) return std::unexpected(WsSendError{WsSendError::Kind::NotFound, std::string(connection_id)});
  // Fails when the receiver has left but its map entry is not yet removed.
  if (!(*sender)->push(std::move(content))) {
    return std::unexpected(WsSendError{WsSendError::Kind::Closed, std::string(connection_id)});
  }
  return {};
}

bool WsBroadcaster::has_connection(std::string_view connection_id) const {
  return connections_.get(connection_id).has_value();
}

std::size_t WsBroadcaster::connection_count() const { return connections_.size(); }

void WsBroadcaster::register_connection(std::string connection_id, std::shared_ptr<DirectSender> sender) const {
  connections_.insert(std::move(connection_id), std::move(sender));
}

void WsBroadcaster::unregister_connection(std::string_view connection_id, const DirectChannel* channel) const {
  // If an id was registered again, the older connection passes its own channel, which no longer
  // matches, and the newer entry stays.
  connections_.erase_if(connection_id, [&](const std::shared_ptr<DirectSender>& s) { return !channel || s->feeds(channel); });
}

WsBroadcaster::Ring::Receiver WsBroadcaster::subscribe() const { return ring_.subscribe(); }

}  // namespace verided::velder::websocket

/*
 * Runs a connection's callbacks and moves its texts from opening to close. Opening creates one
 * direct channel: its sender goes to the broadcaster's registry, while the inbound and outbound
 * halves share the channel itself. The inbound half queues replies into it, and the outbound half
 * empties it together with the broadcast receiver. Callbacks run through guarded_call, which turns
 * their exceptions into a WsCallbackFault. Closing unregisters the sender, and that is how an
 * outbound half still waiting learns of the end.
 */
#include "velder/websocket/ws_lifecycle.hpp"

#include <functional>
#include <utility>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::velder::websocket {

namespace obs = observability;

namespace {

constexpr std::string_view kTarget = "verided_velder::websocket";

// Runs one callback; an exception out of the call or out of its task becomes a fault,
// reported as an ERROR event, so that only this connection ends. A cancellation of the
// waiting connection is no fault of the callback and passes on.
//
// Callers name the task first: g++ 12 may destroy a temporary of a co_await expression
// (here the callable, which holds the callback) twice.
async::Task<Result<std::optional<std::string>, WsCallbackFault>> guarded_call(std::string connection_id,
                                                                              std::string callback,
                                                                              std::function<WsReply()> call) {
  std::optional<std::string> reply;
  std::optional<std::string> fault;
  try {
    // Both the call and the wait stay inside the try, since a callback can throw before it returns
    // a task as well as while the task runs. The callable is a parameter, so it and its captures
    // live in this frame until the task ends.
    reply = co_await call();
  } catch (const boost::system::system_error& e) {
    // Must be caught ahead of std::exception, from which system_error derives; otherwise a
    // cancelled connection would be reported as a failed callback.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    fault = e.what();
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  if (!fault) co_return reply;
  WsCallbackFault f{std::move(connection_id), std::move(callback), std::move(*fault)};
  obs::emit(obs::Level::Error, kTarget, "WebSocket callback failed; closing the connection",
            {{"connection_id", f.connection_id}, {"callback", f.callback}, {"error", f.detail}});
  co_return std::unexpected(std::move(f));
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// With callback "on_message", connection "42" and detail "boom" the text is: WebSocket on_message
// callback failed for connection 42: boom.
std::string WsCallbackFault::message() const {
  return fmt::format("WebSocket {} callback failed for connection {}: {}", callback, connection_id, detail);
}

// ---- WsInbound ----

WsInbound::WsInbound(std::string connection_id, std::shared_ptr<const WsCallbacks> callbacks,
                     std::shared_ptr<WsBroadcaster> broadcaster, std::shared_ptr<DirectChannel> direct)
    : connection_id_(std::move(connection_id)),
      callbacks_(std::move(callbacks)),
      broadcaster_(std::move(broadcaster)),
      direct_(std::move(direct)) {}

bool WsInbound::queue(std::string text) const { return direct_->push(std::move(text)); }

// Waits in rounds, with a new wakeup each time. A wakeup only means that something changed, so the
// limit is tested again by arm_room, whose false answer ends the wait.
async::Task<void> WsInbound::wait_for_room(std::size_t limit) const {
  for (;;) {
    auto wakeup = std::make_shared<Wakeup>();
    if (!direct_->arm_room(wakeup, limit)) co_return;
    try {
      co_await wakeup->wait();
    } catch (...) {
      // A cancelled wait must not leave its wakeup behind in the channel.
      direct_->disarm(wakeup.get());
      throw;
    }
  }
}

// ---- WsOutbound ----

WsOutbound::WsOutbound(std::string connection_id, std::shared_ptr<DirectChannel> direct,
                       WsBroadcaster::Ring::Receiver broadcasts)
    : connection_id_(std::move(connection_id)), direct_(std::move(direct)), broadcasts_(std::move(broadcasts)) {}

// The moved-from object is left with a null channel, so its destructor closes nothing and the
// channel stays open for the new owner.
WsOutbound::WsOutbound(WsOutbound&& other) noexcept
    : connection_id_(std::move(other.connection_id_)),
      direct_(std::move(other.direct_)),
      broadcasts_(std::move(other.broadcasts_)),
      broadcast_closed_(other.broadcast_closed_) {}

WsOutbound& WsOutbound::operator=(WsOutbound&& other) noexcept {
  if (this != &other) {
    // The channel held until now loses its only consumer here, so it is closed just as the
    // destructor would do. The self-assignment test above keeps a live channel from being closed
    // this way.
    if (direct_) direct_->close_receiver();
    connection_id_ = std::move(other.connection_id_);
    direct_ = std::move(other.direct_);
    broadcasts_ = std::move(other.broadcasts_);
    broadcast_closed_ = other.broadcast_closed_;
  }
  return *this;
}

WsOutbound::~WsOutbound() {
  if (direct_) direct_->close_receiver();
}

// What is there now: frames, the end (an empty optional inside), or nothing yet.
std::optional<std::optional<std::vector<std::string>>> WsOutbound::poll() {
  // Direct texts go first: as long as this drain finds some, the broadcasts are not read.
  if (auto frames = direct_->drain(); !frames.empty()) return frames;
  if (direct_->senders_gone()) {
    // A last text may have arrived just before the last sender left.
    if (auto frames = direct_->drain(); !frames.empty()) return frames;
    // The outer optional is set and the inner one empty, which wait_next passes on as the end.
    // Broadcasts still unread are not delivered.
    return std::optional<std::vector<std::string>>();
  }
  while (!broadcast_closed_) {
    auto got = broadcasts_.try_recv();
    if (!got) break;
    if (auto* message = std::get_if<WsMessage>(&*got)) {
      // A sender does not get its own broadcast back. With messages from "a" and then "b" waiting,
      // connection "a" skips the first and returns the second.
      if (message->sender_id == connection_id_) continue;
      std::vector<std::string> frames{std::move(message->content)};
      // Takes along direct texts that came in since the drain above; they follow the broadcast in
      // the same list.
      append(frames, direct_->drain());
      return frames;
    }
    if (std::holds_alternative<BroadcastClosed>(*got)) broadcast_closed_ = true;
    // A lag notice: the overwritten messages are skipped; read on.
  }
  return std::nullopt;
}

// Unlike poll, takes all waiting broadcasts in one go and does not report the end of the direct
// channel; an empty list means only that nothing is pending.
std::vector<std::string> WsOutbound::drain() {
  std::vector<std::string> frames = direct_->drain();
  while (!broadcast_closed_) {
    auto got = broadcasts_.try_recv();
    if (!got) break;
    if (auto* message = std::get_if<WsMessage>(&*got)) {
      if (message->sender_id != connection_id_) frames.push_back(std::move(message->content));
    } else if (std::holds_alternative<BroadcastClosed>(*got)) {
      broadcast_closed_ = true;
    }
  }
  return frames;
}

async::Task<std::optional<std::vector<std::string>>> WsOutbound::wait_next() {
  for (;;) {
    // A set outer optional is an answer, be it frames or the end; only an unset one leads to a
    // wait.
    if (auto ready = poll()) co_return std::move(*ready);
    auto wakeup = std::make_shared<Wakeup>();
    // One wakeup is armed on both sources, so whichever moves first ends the wait. If either
    // refuses, the wait is skipped and poll runs again. A closed ring is left out, and the direct
    // channel alone is then waited on.
    const bool armed = direct_->arm(wakeup) && (broadcast_closed_ || broadcasts_.arm(wakeup));
    if (armed) {
      try {
        co_await wakeup->wait();
      } catch (...) {
        direct_->disarm(wakeup.get());
        broadcasts_.disarm(wakeup.get());
        throw;
      }
    }
    // The source that did not fire, or the one armed before the other refused, may still hold this
    // wakeup. It is removed from both before the next round makes a new one.
    direct_->disarm(wakeup.get());
    broadcasts_.disarm(wakeup.get());
  }
}

// ---- the operations ----

async::Task<Result<WsOpened, WsCallbackFault>> ws_open_connection(std::shared_ptr<const WsCallbacks> callbacks,
                                                                  std::shared_ptr<WsBroadcaster> broadcaster,
                                                                  std::string connection_id, WsConnectInfo info,
                                                                  OpenOrder order) {
  auto direct = std::make_shared<DirectChannel>();
  // Registered ahead of on_connect, so that texts can already be pushed to this id while the
  // callback runs; they collect in the channel until the drain below.
  broadcaster->register_connection(connection_id, std::make_shared<DirectSender>(direct));
  std::optional<WsBroadcaster::Ring::Receiver> broadcasts;
  if (order == OpenOrder::WelcomeFirst) broadcasts.emplace(broadcaster->subscribe());

  std::optional<std::string> greeting;
  if (const auto& on_connect = callbacks->on_connect) {
    std::function<WsReply()> call = [on_connect, info = std::move(info)] { return (*on_connect)(info); };
    auto guarded = guarded_call(connection_id, "on_connect", std::move(call));
    auto called = co_await std::move(guarded);
    if (!called) {
      // The registration was made before the callback ran, so a fault has to undo it; no halves
      // exist yet that could do so later.
      broadcaster->unregister_connection(connection_id, direct.get());
      direct->close_receiver();
      co_return std::unexpected(std::move(called.error()));
    }
    greeting = std::move(*called);
  }
  if (!broadcasts) broadcasts.emplace(broadcaster->subscribe());

  std::vector<std::string> welcome;
  if (order == OpenOrder::WelcomeFirst && greeting) welcome.push_back(std::move(*greeting));
  // Empties what was pushed during on_connect into the welcome frames. Say "x" was pushed and the
  // callback returned "hi": WelcomeFirst gives hi, x and PushedFirst gives x, hi. Texts that
  // arrive after this stay in the channel for wait_next.
  append(welcome, direct->drain());
  if (order == OpenOrder::PushedFirst && greeting) welcome.push_back(std::move(*greeting));

  // Built before the inbound half, which moves the id and the channel handle away.
  WsOutbound outbound(connection_id, direct, std::move(*broadcasts));
  WsInbound inbound(std::move(connection_id), std::move(callbacks), std::move(broadcaster), std::move(direct));
  co_return WsOpened{std::move(inbound), std::move(outbound), std::move(welcome)};
}

async::Task<Result<std::vector<std::string>, WsCallbackFault>> ws_deliver_message(WsInbound inbound,
                                                                                  std::string text) {
  std::vector<std::string> replies;
  const auto on_message = inbound.callbacks()->on_message;
  // Without a callback the text is dropped and the empty list counts as success, so the connection
  // goes on.
  if (!on_message) co_return replies;
  // The lambda owns the text, the id and a handle to the callback, so none of them depends on this
  // function's locals while the callback's task runs.
  std::function<WsReply()> call = [on_message, id = inbound.connection_id(), text = std::move(text)] {
    return (*on_message)(id, text);
  };
  auto guarded = guarded_call(inbound.connection_id(), "on_message", std::move(call));
  auto called = co_await std::move(guarded);
  if (!called) co_return std::unexpected(std::move(called.error()));
  // Tests whether there is a reply, not whether it has content: an empty string is still sent as a
  // frame.
  if (*called) replies.push_back(std::move(**called));
  co_return replies;
}

async::Task<void> ws_close_connection(WsInbound inbound) {
  // The connection leaves the registry before `on_disconnect` runs: nothing can be sent on it
  // any more, so a `send_to` from the callback or from anyone who has seen it run fails
  // instead of queueing a text that no one will write.
  inbound.broadcaster()->unregister_connection(inbound.connection_id(), inbound.direct_channel());
  if (const auto& on_disconnect = inbound.callbacks()->on_disconnect) {
    // A fault here is reported by the guard; the connection is closing either way.
    std::function<WsReply()> call = [on_disconnect, id = inbound.connection_id()] {
      // The status is this same text however the connection ended.
      return (*on_disconnect)(id, "disconnected");
    };
    // A text returned by on_disconnect is discarded along with the rest of the result.
    auto guarded = guarded_call(inbound.connection_id(), "on_disconnect", std::move(call));
    (void)co_await std::move(guarded);
  }
  obs::emit(obs::Level::Debug, kTarget, "WebSocket connection closed", {{"connection_id", inbound.connection_id()}});
}

}  // namespace verided::velder::websocket

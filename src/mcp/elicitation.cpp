// The waiting side of elicitation: one request's one-shot answer slot, its send and its
// time-out. The bookkeeping (pending table, transport slot, answers, cancellations and
// rebinds) lives beside the other per-connection pieces in server_support.cpp.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <fmt/format.h>

#include "async/strand_signal.hpp"
#include "core/uuid.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server_support.hpp"
#include "observability/diag.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;
using observability::Level;

namespace {

namespace asio = boost::asio;

constexpr std::string_view kElicitationWaitTarget = "verided_mcp::advanced::elicitation";

void elicitation_event(Level level, std::string_view message, std::vector<observability::Field> fields) {
  observability::emit(level, kElicitationWaitTarget, message, std::move(fields));
}

// One request's answer; the timer's wake-up carries none.
struct SlotMessage {
  std::optional<ElicitationAnswer> answer;
};

using AnswerChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, SlotMessage)>;

// Capacity one: the first of the answer and the timer gets in, the other finds it full.
struct AnswerSlot {
  explicit AnswerSlot(const async::Executor& ex) : channel(ex, 1), timer(ex) {}
  AnswerChannel channel;
  asio::steady_timer timer;
  std::atomic<bool> waiting{true};
};

// The sending half held in the pending table. Dropped unsent, it closes the channel so
// the waiter learns that no answer will come.
struct AnswerSender {
  explicit AnswerSender(std::shared_ptr<AnswerSlot> slot) : slot(std::move(slot)) {}
  ~AnswerSender() {
    if (!sent) slot->channel.close();
  }
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;

  bool send(ElicitationAnswer answer) {
    sent = true;
    if (!slot->waiting.load(std::memory_order_acquire)) return false;
    return slot->channel.try_send(boost::system::error_code{}, SlotMessage{std::move(answer)});
  }

  std::shared_ptr<AnswerSlot> slot;
  bool sent = false;
};

// Marks the slot abandoned when the waiting coroutine ends, however it ends.
struct WaiterPresence {
  std::shared_ptr<AnswerSlot> slot;
  ~WaiterPresence() {
    slot->waiting.store(false, std::memory_order_release);
    slot->timer.cancel();
  }
};

JsonRpcRequest create_request(const std::string& id, std::string prompt, std::optional<Json> schema) {
  JsonObject params{{"prompt", Json(std::move(prompt))}, {"requestId", Json(id)}};
  if (schema) params.insert("schema", std::move(*schema));
  return JsonRpcRequest{"elicitation/create", Json(std::move(params)), JsonRpcId(id)};
}

std::string whole_millis(std::chrono::nanoseconds timeout) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
}

struct WaitOutcome {
  enum class Kind { Answered, TimedOut, Dropped } kind;
  std::optional<ElicitationAnswer> answer;
};

// The channel is looked at before the deadline is set, so an answer that came during the
// send is taken even with a zero time-out.
async::Task<WaitOutcome> await_answer(std::shared_ptr<AnswerSlot> slot, std::chrono::nanoseconds timeout) {
  using Kind = WaitOutcome::Kind;
  std::optional<SlotMessage> early;
  slot->channel.try_receive([&](boost::system::error_code ec, SlotMessage message) {
    if (!ec) early = std::move(message);
  });
  if (early && early->answer) co_return WaitOutcome{Kind::Answered, std::move(early->answer)};
  if (!slot->channel.is_open()) co_return WaitOutcome{Kind::Dropped, std::nullopt};
  if (timeout <= std::chrono::nanoseconds::zero()) co_return WaitOutcome{Kind::TimedOut, std::nullopt};
  slot->timer.expires_after(timeout);
  slot->timer.async_wait([slot](const boost::system::error_code& ec) {
    if (!ec) slot->channel.try_send(boost::system::error_code{}, SlotMessage{std::nullopt});
  });
  boost::system::error_code closed;
  auto receiving = slot->channel.async_receive(asio::redirect_error(asio::use_awaitable, closed));
  SlotMessage message = co_await std::move(receiving);
  slot->timer.cancel();
  if (closed) co_return WaitOutcome{Kind::Dropped, std::nullopt};
  if (!message.answer) co_return WaitOutcome{Kind::TimedOut, std::nullopt};
  co_return WaitOutcome{Kind::Answered, std::move(message.answer)};
}

}  // namespace

std::shared_ptr<ElicitationTransport> ElicitationSystem::bound_transport() const {
  std::lock_guard lock(transport_mu_);
  return transport_;
}

async::Task<ElicitationAnswer> ElicitationSystem::request_input(std::string prompt, std::optional<Json> schema,
                                                                std::chrono::nanoseconds timeout) {
  const std::string id = core::Uuid::new_v4().to_string();
  std::shared_ptr<ElicitationTransport> transport = bound_transport();
  if (!transport) co_return std::unexpected(McpError::transport("no elicitation transport bound"));

  auto ex = co_await asio::this_coro::executor;
  auto slot = std::make_shared<AnswerSlot>(ex);
  WaiterPresence presence{slot};
  auto sender = std::make_shared<AnswerSender>(slot);
  // Registered before the send: an answer racing the send still finds its waiter.
  register_pending(id, [sender](ElicitationAnswer answer) { return sender->send(std::move(answer)); });
  sender.reset();
  elicitation_event(Level::Info, "elicitation.request.start",
                    {{"request_id", id}, {"has_schema", schema ? "true" : "false"}, {"timeout_ms", whole_millis(timeout)}});

  JsonRpcRequest request = create_request(id, std::move(prompt), schema);
  auto sending = transport->send(std::move(request));
  auto sent = co_await std::move(sending);
  if (!sent) {
    take(id);
    elicitation_event(Level::Warn, "elicitation.request.send_failed", {{"request_id", id}, {"error", sent.error().to_string()}});
    co_return std::unexpected(std::move(sent.error()));
  }

  // The time-out counts only the wait for the answer, from here.
  auto waiting = await_answer(slot, timeout);
  WaitOutcome outcome = co_await std::move(waiting);
  if (outcome.kind == WaitOutcome::Kind::TimedOut) {
    take(id);
    elicitation_event(Level::Warn, "elicitation.request.timeout", {{"request_id", id}, {"timeout_ms", whole_millis(timeout)}});
    co_return std::unexpected(McpError::elicitation_timeout(id));
  }
  if (outcome.kind == WaitOutcome::Kind::Dropped) {
    take(id);
    co_return std::unexpected(McpError::transport(fmt::format("elicitation awaiter dropped (request_id={})", id)));
  }
  ElicitationAnswer answer = std::move(*outcome.answer);
  if (!answer) {
    elicitation_event(Level::Info, "elicitation.request.err", {{"request_id", id}, {"error", answer.error().to_string()}});
    co_return answer;
  }
  if (schema) {
    if (auto checked = check_against_schema(*answer, *schema); !checked) {
      elicitation_event(Level::Warn, "elicitation.request.schema_failed", {{"request_id", id}, {"error", checked.error()}});
      co_return std::unexpected(McpError::schema_validation(id, checked.error()));
    }
  }
  elicitation_event(Level::Info, "elicitation.request.ok", {{"request_id", id}});
  co_return answer;
}

}  // namespace verided::mcp

// The per-connection pieces a server core holds besides its handler: the pending
// server-request registry that routes a client's responses to the request that waits for
// them, the elicitation answer slots, the resource subscriptions with their limits, the
// logging level and the request metrics. Each guards its own state with one short lock
// that is never held across an await or together with another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::mcp {

// ---- pending server requests

using ServerRequestAnswer = Result<core::json::Json, JsonRpcError>;
// The sending half of one waiting request: false when its waiting side has gone.
using ServerRequestSender = std::function<bool(ServerRequestAnswer)>;

enum class DeliveryOutcome : std::uint8_t { Delivered = 0, NoPendingRequest = 1, NoStringId = 2 };

class PendingServerRequests {
 public:
  void insert(std::string id, ServerRequestSender sender);
  std::size_t size() const;
  // Takes the entry under the response's text id and hands it the error, the result, or
  // -32600 "response carried neither result nor error".
  DeliveryOutcome deliver_response(JsonRpcResponse response);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, ServerRequestSender> waiting_;
};

// ---- elicitation answers

using ElicitationAnswer = Result<core::json::Json, McpError>;
using ElicitationSender = std::function<bool(ElicitationAnswer)>;

// Where `elicitation/create` requests go; implementations are thread-safe.
class ElicitationTransport {
 public:
  virtual ~ElicitationTransport() = default;
  virtual async::Task<Result<void, McpError>> send(JsonRpcRequest request) = 0;
};

// The answer side of elicitation: requests waiting for the client's input, keyed by their
// request id, and the transport they are sent on. Binding or unbinding a transport fails
// every request pending at that moment.
class ElicitationSystem {
 public:
  explicit ElicitationSystem(std::shared_ptr<ElicitationTransport> transport = nullptr)
      : transport_(std::move(transport)) {}

  // One "elicitation/create" exchange: registers the request, sends it on the bound
  // transport, then waits for the answer under `timeout` (counted from the end of the
  // send) and checks it against `schema` when one is given. Fails at once when no
  // transport is bound. A caller that abandons the wait leaves its entry until an answer,
  // a cancellation or a rebind takes it.
  async::Task<ElicitationAnswer> request_input(std::string prompt, std::optional<core::json::Json> schema,
                                               std::chrono::nanoseconds timeout);
  void register_pending(std::string request_id, ElicitationSender sender);
  bool provide_input(std::string_view request_id, core::json::Json content);
  bool cancel_request(std::string_view request_id, std::string reason);
  void bind_transport(std::shared_ptr<ElicitationTransport> transport);
  void unbind_transport();
  std::size_t pending_count() const;
  bool has_transport() const;

 private:
  std::optional<ElicitationSender> take(std::string_view request_id);
  std::shared_ptr<ElicitationTransport> bound_transport() const;
  void fail_pending(std::string_view event);

  mutable std::mutex pending_mu_;
  std::unordered_map<std::string, ElicitationSender> pending_;
  mutable std::mutex transport_mu_;
  std::shared_ptr<ElicitationTransport> transport_;
};

// ---- subscriptions and logging level

class ResourceSubscriptions {
 public:
  static constexpr std::size_t kMaxSubscriptions = 1024;
  static constexpr std::size_t kMaxUriBytes = 2048;

  struct Outcome {
    enum class Kind { Added, AlreadySubscribed, AtLimit, UriTooLong } kind;
    std::size_t limit = 0;  // AtLimit: the limit; UriTooLong: the byte limit
    std::size_t count = 0;  // AtLimit: held; UriTooLong: received bytes
  };

  Outcome subscribe(std::string uri);
  bool unsubscribe(std::string_view uri);

 private:
  std::mutex mu_;
  std::set<std::string, std::less<>> uris_;
};

enum class McpLogLevel : std::uint8_t { Debug, Info, Notice, Warning, Error, Critical, Alert, Emergency };
std::optional<McpLogLevel> parse_log_level(std::string_view word);

// ---- request metrics

// The bounded "tool" label of one dispatched request.
std::string method_label(const JsonRpcRequest& request, bool failed);
// Measures one dispatch into the process-wide recorder; nothing before one is installed.
void record_request(std::string_view label, std::chrono::nanoseconds elapsed, bool failed);

}  // namespace verided::mcp

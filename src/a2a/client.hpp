// A2AClient: the client half of the agent-to-agent JSON-RPC binding. Each call sends one
// JSON-RPC 2.0 request by POST to an endpoint the caller names and turns the single answer
// into a JSON result or one A2AError: answers are checked strictly (form, id correlation,
// result or error), a remote error is re-read with its details, and a transport failure
// carries its failure kind. The streaming methods are refused: this path carries one answer.
// A client is immutable after construction; any number of calls may run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a2a/card.hpp"
#include "a2a/error.hpp"
#include "a2a/http_transport.hpp"
#include "a2a/message.hpp"
#include "a2a/rpc.hpp"
#include "a2a/task.hpp"
#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/mcp_error.hpp"
#include "url/url.hpp"

namespace verided::a2a {

// The error with its client-failure detail replaced by one naming `kind`, placed last.
A2AError failure_problem(A2AError error, ClientFailureKind kind);

// The kind named by the first client-failure detail.
struct FailureKindLookup {
  bool present = false;                  // a client-failure detail exists
  std::optional<ClientFailureKind> kind;  // empty when its `kind` is missing or unknown
};
FailureKindLookup client_failure_kind(const A2AError& error);

// "String(\"x\")", "Number(5)" or "Null".
std::string id_display(const std::optional<mcp::JsonRpcId>& id);

// The request id text: "verided-a2a-{nanos, hex}-{counter}".
std::string request_id_text(std::uint64_t nanos, std::uint64_t counter);

// "/.well-known/agent-card.json" at the base URL's origin (user information kept; path, query
// and fragment dropped).
std::string agent_card_url(const url::Url& base);

struct ClientOptions {
  std::optional<std::string> credential;
  std::vector<std::string> extensions;
  TransportOptions transport;
  // The agent's base URL: a credential sent to any other origin is reported once per request.
  std::optional<url::Url> base_url;
  // Admits a card endpoint written as an internal host.
  bool allow_private_card_endpoints = false;
};

// "scheme://host[:port]" of a URL (no user information); empty when it has no host.
std::string url_origin(const url::Url& url);

class A2AClient {
 public:
  explicit A2AClient(ClientOptions options = {});

  async::Task<Result<core::json::Json, A2AError>> call(std::string endpoint, A2AMethod method,
                                                       std::optional<core::json::Json> params) const;
  async::Task<Result<core::json::Json, A2AError>> send_message(std::string endpoint, A2AMessage message) const;
  async::Task<Result<A2ATask, A2AError>> get_task(std::string endpoint, std::string task_id) const;
  async::Task<Result<A2ATask, A2AError>> cancel_task(std::string endpoint, std::string task_id) const;
  async::Task<Result<core::json::Json, A2AError>> list_tasks(std::string endpoint, core::json::Json params) const;

  // The JSON-RPC endpoint the card advertises, checked (endpoint.hpp).
  Result<std::string, A2AError> rpc_endpoint(const AgentCard& card) const;

  // The remote agent's card from its well-known location, read whole.
  async::Task<Result<AgentCard, A2AError>> fetch_agent_card(url::Url base) const;

  async::Task<Result<TransportResponse, A2AError>> exchange(TransportRequest request) const;
  HeaderList request_headers(bool post) const;

  // A remote agent's JSON-RPC error as this client's error, its details checked.
  static A2AError remote_error(const mcp::JsonRpcError& error);

  const HttpTransport& transport() const { return transport_; }
  const std::optional<std::string>& credential() const { return credential_; }

 private:
  async::Task<Result<A2ATask, A2AError>> task_call(std::string endpoint, A2AMethod method, std::string task_id) const;

  void warn_foreign_credential_origin(const std::string& url) const;

  std::optional<std::string> credential_;
  std::vector<std::string> extensions_;
  HttpTransport transport_;
  std::optional<url::Url> base_url_;
  bool allow_private_card_endpoints_ = false;
};

// Reads one JSON-RPC answer body (object or positional array form); the error is the
// reader's text.
struct RpcAnswer {
  std::optional<mcp::JsonRpcId> id;
  std::optional<core::json::Json> result;  // present even when null
  std::optional<mcp::JsonRpcError> error;
};
Result<RpcAnswer, std::string> read_rpc_answer(std::string_view body);

}  // namespace verided::a2a

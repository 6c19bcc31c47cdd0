// The agent-to-agent protocol service as the server mounts it: the agent card (its JSON
// form, with "supportedInterfaces" entries carrying "url" and "protocolBinding") with its
// entity tag and time for the conditional card route, and the JSON-RPC entry of the POST
// route.
// Implementations are shared by every request and must be thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "mcp/jsonrpc.hpp"

namespace verided::a2a {

// The protocol's request headers, each present only when readable (tab or 0x20..0x7E).
struct A2aRequestMeta {
  std::optional<std::string> a2a_version;
  std::optional<std::string> a2a_extensions;
  std::optional<std::string> content_type;
  std::optional<std::string> authorization;
};

// The card's entity tag: the quoted SHA-256 (64 lower-case hex digits) of its canonical
// JSON text (compact, keys sorted at every level), so the tag changes exactly when the
// card's content does.
std::string card_etag(const core::json::Json& card);

class A2AService {
 public:
  virtual ~A2AService() = default;

  // A copy of the agent card in its JSON form.
  virtual core::json::Json agent_card() const = 0;

  // When the service was made.
  virtual std::chrono::system_clock::time_point card_last_modified() const { return created_; }

  // Whether every caller runs anonymously (no authenticator), which the server warns about.
  virtual bool is_open() const { return false; }

  // One JSON-RPC request body with its protocol headers; the answer is always a JSON-RPC
  // response (errors included).
  virtual async::Task<mcp::JsonRpcResponse> handle_jsonrpc(A2aRequestMeta meta, std::string body) const = 0;

 private:
  std::chrono::system_clock::time_point created_ = std::chrono::system_clock::now();
};

}  // namespace verided::a2a

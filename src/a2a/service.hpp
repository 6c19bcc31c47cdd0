// The agent-to-agent protocol service as the server mounts it: the agent card (its JSON
// form, with "supportedInterfaces" entries carrying "url" and "protocolBinding"), the
// conditional answer of the card route, and the JSON-RPC entry of the POST route.
// Implementations are shared by every request and must be thread-safe.
#pragma once

#include <cstdint>
#include <map>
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

// What the card route answers: a status, headers by name, and an optional JSON body.
struct CardReply {
  std::uint16_t status = 200;
  std::map<std::string, std::string> headers;
  std::optional<core::json::Json> body;
};

// The card's entity tag: a quoted BLAKE3 prefix of its compact JSON text.
std::string card_etag(const core::json::Json& card);

// 304 with the ETag and no body when If-None-Match names the card's tag (a list of tags or
// "*" included); otherwise 200 with the card, its ETag and a short public cache lifetime.
CardReply conditional_card_reply(const core::json::Json& card, std::optional<std::string_view> if_none_match);

class A2AService {
 public:
  virtual ~A2AService() = default;

  // A copy of the agent card in its JSON form.
  virtual core::json::Json agent_card() const = 0;

  virtual CardReply card_reply(const core::json::Json& card, std::optional<std::string_view> if_none_match) const {
    return conditional_card_reply(card, if_none_match);
  }

  // One JSON-RPC request body with its protocol headers; the answer is always a JSON-RPC
  // response (errors included).
  virtual async::Task<mcp::JsonRpcResponse> handle_jsonrpc(A2aRequestMeta meta, std::string body) const = 0;
};

}  // namespace verided::a2a

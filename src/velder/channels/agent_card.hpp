// The agent card route, GET /.well-known/agent-card.json: the local agent's card with
// HTTP caching (304 for a client that holds the current entity tag). The card, its tag and
// its time come from an AgentCardSource, the interface the agent-to-agent service offers
// the route; the service is shared and read per request, so a changed card shows at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "velder/http_types.hpp"

namespace verided::velder {

struct AgentCardSnapshot {
  core::json::Json card;
  std::string etag;
  std::chrono::system_clock::time_point last_modified;
};

class AgentCardSource {
 public:
  virtual ~AgentCardSource() = default;
  // A copy of the public card with its entity tag and last-modified time.
  virtual AgentCardSnapshot card_snapshot() const = 0;
};

// The service's HTTP answer: status, optional JSON body, headers in order.
struct A2aHttpAnswer {
  std::uint16_t status = 200;
  std::optional<core::json::Json> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// 304 without a body when an entry of If-None-Match (comma-separated, trimmed) is the tag
// or "*", else 200 with the card; both with the caching headers.
A2aHttpAnswer conditional_card_answer(const AgentCardSnapshot& snapshot, std::optional<std::string_view> if_none_match);
// The answer as a response: a status outside 100..999 becomes 500; a header that cannot
// be sent is skipped with a WARN.
Response a2a_http_response(A2aHttpAnswer answer);
// "Thu, 01 Jan 2026 00:00:00 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

Handler agent_card_route(std::shared_ptr<const AgentCardSource> source);

}  // namespace verided::velder

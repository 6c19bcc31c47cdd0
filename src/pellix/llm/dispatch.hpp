// The attempt loop of one model call: sends the composed request, retries transport
// failures and 429/5xx replies with an exponential back-off (base x 2^attempt, no jitter and
// no cap beyond the attempt ceiling), bounds every attempt by the client's time-out, from
// connecting to the end of the reply body, and ends in a 2xx reply or one client error.
// Provider roads and deployment roads share it; a deployment road adds the model's extra
// headers and its credential strategy to every attempt.
//
// Every text that reaches an event or an error is URL-masked, and refused reply bodies are
// scrubbed of credential-shaped pieces. Each call owns its loop; nothing is shared but the
// HTTP client and the deployment's strategy, both shareable.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "http/headers.hpp"
#include "http/message.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"
#include "pellix/llm/governed_http_client.hpp"
#include "url/url.hpp"

namespace verided::pellix::llm {

class AuthStrategy;

// The body, URL and headers composition produced for one call.
struct ComposedRequest {
  // Parsed on every attempt: a URL that does not parse fails that attempt like a request
  // that cannot be built.
  std::string url;
  std::string body;     // JSON, sent as application/json
  http::Headers headers;  // the road's headers, or the resolved model's extra headers
};

struct ProviderRoad {
  LlmProvider provider = LlmProvider::OpenAI;
  core::Uuid request_id;
};

struct DeploymentRoad {
  std::string_view preset_name;  // static text
  std::shared_ptr<const AuthStrategy> auth;
};

using DispatchRoad = std::variant<ProviderRoad, DeploymentRoad>;

// The client's loop settings, copied so the loop owns them.
struct RetrySettings {
  std::uint32_t max_retries = 3;
  std::chrono::nanoseconds base_delay = std::chrono::seconds(1);
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
};

struct DispatchedReply {
  http::Response response;
  std::uint32_t attempts = 1;  // counting from 1
};

// A transport failure that ends a call without a retry: a time-out becomes RequestTimeout
// with the attempts made and the time-out in seconds, anything else an Http error.
LlmClientError transport_error_to_client_error(http::HttpError error, std::chrono::nanoseconds timeout,
                                               std::uint32_t attempts);

// The wait before the next attempt after attempt `attempt` (0-based) failed; saturates.
std::chrono::nanoseconds retry_delay(std::chrono::nanoseconds base, std::uint32_t attempt);

async::Task<Result<DispatchedReply, LlmClientError>> send_with_retries(GovernedHttpClient http,
                                                                       RetrySettings settings,
                                                                       ComposedRequest request, DispatchRoad road);

}  // namespace verided::pellix::llm

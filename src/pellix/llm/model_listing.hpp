// Model listing: asks every provider the client is configured for (a key, or a local
// server's deployment), one after another, which
// models it offers. A provider's failure costs only its own entries (it is logged and the
// listing goes on); a governance refusal ends the whole listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/llm/client_error.hpp"

namespace verided::pellix::llm {

class LlmClient;

struct ListedModel {
  std::string id;
  std::optional<std::int64_t> created;  // when the provider gave an integer that fits
  std::string provider;                 // display name
  friend bool operator==(const ListedModel&, const ListedModel&) = default;
};

// Providers in the client's key order, each provider's models in reply order. A mock-mode
// client lists nothing and sends nothing.
async::Task<Result<std::vector<ListedModel>, LlmClientError>> list_models(std::shared_ptr<const LlmClient> client);

}  // namespace verided::pellix::llm

// Model listing: asks every provider the client is configured for (a key, or a local
// server's deployment), one after another, which models it offers. A provider that does
// not answer with a listing (an error status, a body that is not JSON or holds no list,
// no answer at all) costs only its own entries while another provider answers: it is
// logged and reported beside the models. When no provider that was asked answered, the
// listing fails with the first provider's failure; a governance refusal ends it at once.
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

struct ModelListing {
  std::vector<ListedModel> models;
  // "{provider}: {what happened}" for each provider that did not answer while another did.
  std::vector<std::string> skipped;
};

// Providers in the client's key order, each provider's models in reply order. A mock-mode
// client lists nothing and sends nothing; a client none of whose providers lists models
// asks nobody and lists nothing.
async::Task<Result<ModelListing, LlmClientError>> list_models(std::shared_ptr<const LlmClient> client);

}  // namespace verided::pellix::llm

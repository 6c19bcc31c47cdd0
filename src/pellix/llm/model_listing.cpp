/*
 * Asks the configured providers for their models one at a time and merges the answers into one
 * listing. list_models drives the loop and owns the result, list_one makes a single HTTP exchange,
 * and entries_of turns the JSON reply into models. The three-way variant that list_one returns
 * tells the loop whether to add models, skip the provider or stop. Ollama differs in its URL, its
 * JSON keys and its lack of a credential and creation time.
 */
#include "pellix/llm/model_listing.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/secure_wipe.hpp"
#include "llm/ollama.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/dispatch.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/provider_facts.hpp"
#include "redact/secret_scrub.hpp"
#include "redact/url_mask.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
using redact::url_mask::mask_urls_in_text;

constexpr std::string_view kListingTarget = "verided_pellix::llm::client";

bool lists_models(LlmProvider provider) { return provider_facts(provider).lists_models; }

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Ollama lists at the server root, so its "/v1" or "/api" suffixes go first.
std::string listing_url(LlmProvider provider, std::string base) {
  if (provider != LlmProvider::Ollama) return strip_trailing_slashes(std::move(base)) + "/models";
  return std::string(::verided::llm::ollama::server_root(base)) + "/api/tags";
}

std::optional<std::int64_t> created_of(const core::json::Json& entry, LlmProvider provider) {
  if (provider == LlmProvider::Ollama) return std::nullopt;
  const core::json::Json* created = entry.find("created");
  // A missing or non-integer time leaves the field empty; the model itself is still listed.
  if (!created || !created->if_int()) return std::nullopt;
  return *created->if_int();
}

// The entries of a listing reply; a reply without the list is no listing, never an empty one.
Result<std::vector<ListedModel>, LlmClientError> entries_of(const core::json::Json& reply, LlmProvider provider) {
  const bool ollama = provider == LlmProvider::Ollama;
  std::vector<ListedModel> models;
  const std::string_view key = ollama ? "models" : "data";
  const core::json::Json* list = reply.is_object() ? reply.find(key) : nullptr;
  if (!list || !list->is_array()) {
    return std::unexpected(LlmClientError::deserialization(
        fmt::format("the model listing reply holds no \"{}\" array", key)));
  }
  for (const core::json::Json& entry : list->as_array()) {
    const core::json::Json* id = entry.is_object() ? entry.find(ollama ? "name" : "id") : nullptr;
    // An entry without a text id is dropped alone. A list whose entries are all dropped still
    // counts as an answer, with no models.
    if (!id || !id->is_string()) continue;
    models.push_back({id->as_string(), created_of(entry, provider), std::string(to_string(provider))});
  }
  return models;
}

// Wraps the same error type in a distinct one, so that the variant can tell a refusal that ends
// the whole listing from a failure that skips one provider.
struct ListingRefused {
  LlmClientError error;
};

// One provider's entries; a failure that only costs this provider comes back as an error
// to be logged, a governance refusal as ListingRefused.
async::Task<std::variant<std::vector<ListedModel>, LlmClientError, ListingRefused>> list_one(
    std::shared_ptr<const LlmClient> client, LlmProvider provider, std::string key) {
  const std::string base = client->base_url_for(provider);
  const std::string target = listing_url(provider, base);
  diag::emit(diag::Level::Debug, kListingTarget,
             provider == LlmProvider::Ollama ? "listing Ollama models" : "listing models",
             {{"provider", std::string(to_string(provider))}, {"url", mask_urls_in_text(target)}});
  auto parsed = url::Url::parse(target);
  if (!parsed) {
    co_return LlmClientError::http(http::HttpError(http::HttpError::Kind::InvalidRequest, "invalid URL"));
  }
  // This reference is used across the co_await below; the shared client held as a parameter keeps
  // the client alive meanwhile.
  const GovernedHttpClient& http = client->http_for(provider, base);
  auto request = http.get(std::move(*parsed));
  // No request could be built under governance, so the outcome is a refusal, unlike the invalid
  // URL above, which costs one provider.
  if (!request) co_return ListingRefused{LlmClientError::ungoverned_egress(std::move(request.error()))};
  request->timeout = std::chrono::duration_cast<std::chrono::milliseconds>(client->timeout());
  // A local server configured without a key is asked without a credential.
  if (provider != LlmProvider::Ollama && !key.empty()) request->headers.set("authorization", "Bearer " + key);
  // The header has been built by now, so this copy of the key is wiped before the coroutine
  // suspends, not held for the length of the exchange.
  core::secure_wipe(key);
  auto reply = co_await http.client()->send(std::move(*request));
  if (!reply) co_return transport_error_to_client_error(std::move(reply.error()), client->timeout(), 1);
  // Any status outside 200 to 299 is a failure, redirects included. The body is redacted before it
  // enters the error, because the error's text later reaches the log and the skipped list.
  if (reply->status < 200 || reply->status > 299) {
    co_return LlmClientError::api_error(static_cast<std::uint16_t>(reply->status), std::string(to_string(provider)),
                                        redact::redact_secrets_in_text(reply->body));
  }
  auto json = core::json::parse(reply->body);
  if (!json) co_return LlmClientError::deserialization("the model listing reply is not JSON: " + json.error().to_string());
  auto entries = entries_of(*json, provider);
  if (!entries) co_return std::move(entries.error());
  co_return std::move(*entries);
}

}  // namespace

async::Task<Result<ModelListing, LlmClientError>> list_models(std::shared_ptr<const LlmClient> client) {
  ModelListing listing;
  // Comes before the egress check, so a mock client gets an empty listing even where egress would
  // be refused.
  if (client->mock()) co_return listing;
  // Checked once before any key is fetched; list_one still handles a refusal for a single request.
  if (std::optional<std::string> refusal = client->http().check_egress()) {
    co_return std::unexpected(LlmClientError::ungoverned_egress(std::move(*refusal)));
  }
  std::optional<LlmClientError> first_failure;
  // Tells a provider that answered with no models from one that failed, which the size of the list
  // cannot show.
  bool answered = false;
  for (const LlmProvider provider : client->configured_providers()) {
    if (!lists_models(provider)) continue;
    auto key = client->api_key_for(provider);
    // A key that cannot be obtained ends the whole listing, even after other providers have
    // answered.
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto listed = co_await list_one(client, provider, std::string(*key));
    if (auto* refused = std::get_if<ListingRefused>(&listed)) co_return std::unexpected(std::move(refused->error));
    if (auto* failed = std::get_if<LlmClientError>(&listed)) {
      // The text is made before the error may be moved into first_failure below, and its URLs are
      // masked once for both the log and the skipped list.
      const std::string what = mask_urls_in_text(failed->to_string());
      diag::emit(diag::Level::Warn, kListingTarget, "failed to list models from provider, skipping",
                 {{"provider", std::string(to_string(provider))}, {"error", what}});
      listing.skipped.push_back(fmt::format("{}: {}", to_string(provider), what));
      if (!first_failure) first_failure = std::move(*failed);
      continue;
    }
    answered = true;
    for (ListedModel& model : std::get<std::vector<ListedModel>>(listed)) listing.models.push_back(std::move(model));
  }
  // If two providers fail and none answers, the first error is returned and the skipped list is
  // dropped. If one fails and another answers with zero models, the empty listing is returned with
  // one skipped entry. With nobody asked, first_failure is unset and the listing is empty.
  if (!answered && first_failure) co_return std::unexpected(std::move(*first_failure));
  co_return listing;
}

}  // namespace verided::pellix::llm

// What the OpenAI media nodes (AudioNode, TextToSpeechNode, ImageGenerationNode) share:
// their construction (the `ungoverned` opt-out and a guarded client with a fixed
// two-minute time-out), their own model resolution, the bearer POST to an OpenAI path, and
// the reading of a reply that must be JSON whatever its status. Failures carry their
// message only, credentials in URLs masked.
//
// Free functions over values; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "http/http_client.hpp"
#include "nodes/ai/types.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::ai::media {

// What a media node holds once built.
struct MediaSettings {
  std::optional<bool> ungoverned;
  http::HttpClient client;
};

Result<MediaSettings, workflow::NodeError> read_settings(const core::ValueMap& config);

// A media node of type `NodeT`, built from its settings and the base-URL table.
template <class NodeT>
Result<std::unique_ptr<workflow::Node>, workflow::NodeError> make_node(const core::ValueMap& config,
                                                                      const ProviderBaseUrls& base_urls) {
  auto settings = read_settings(config);
  if (!settings) return std::unexpected(std::move(settings).error());
  return std::make_unique<NodeT>(std::move(*settings), base_urls);
}

// The `model` input when it is a String (even empty), else the variable when it is set
// and valid UTF-8 (even empty), else the failure naming the variable. Nothing is trimmed.
Result<std::string, workflow::NodeError> resolve_model(const core::ValueMap& inputs, std::string_view env_name);

// A String input's text, else the fallback.
std::string string_or(const core::ValueMap& inputs, std::string_view key, std::string_view fallback);

// A POST of `body` to the OpenAI base URL followed by `path`, with the bearer key. A URL
// that cannot be parsed fails as "{request_failure} invalid URL {url}".
Result<http::Request, workflow::NodeError> openai_post(const ProviderBaseUrls& base_urls, std::string_view path,
                                                       std::string_view api_key, std::string_view content_type,
                                                       std::string body, std::string_view request_failure);

// Sends the request; a failure before the reply head is "{request_failure} {client error}".
async::Task<Result<http::ResponseStream, workflow::NodeError>> open(http::HttpClient client, http::Request request,
                                                                   std::string request_failure);

// A reply read whole and parsed as JSON whatever its status; a failure is
// "{parse_failure} {reason}". A status outside 200-299 then fails as
// "{status_failure} {status text}: {reply on one line}".
struct JsonReplyTexts {
  std::string_view parse_failure;
  std::string_view status_failure;
};
async::Task<Result<core::json::Json, workflow::NodeError>> read_json_reply(http::ResponseStream stream,
                                                                         JsonReplyTexts texts);

// open, then read_json_reply. The texts must outlive the call.
async::Task<Result<core::json::Json, workflow::NodeError>> exchange_json(http::HttpClient client,
                                                                       http::Request request,
                                                                       std::string request_failure,
                                                                       JsonReplyTexts texts);

}  // namespace verided::nodes::ai::media

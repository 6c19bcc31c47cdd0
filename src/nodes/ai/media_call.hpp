// What the OpenAI media nodes (AudioNode, TextToSpeechNode, ImageGenerationNode) share:
// their declaration (the configured time-out is two minutes by default; each is built by
// ai_node::make_ungoverned_node with a guarded client), their own model resolution, the bearer POST to an OpenAI path, and
// the reading of a reply that must be JSON whatever its status. Failures carry their
// message only, credentials in URLs masked.
//
// Free functions over values; safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "http/http_client.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/types.hpp"
#include "nodes/node_egress.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::ai::media {

// A media request may take up to two minutes unless the config's "timeout_ms" says
// otherwise, as for the other AI nodes.
inline constexpr std::chrono::milliseconds kMediaTimeout{120'000};

// A media type's declaration: its one required text input, `model` (described as given),
// the type's own settings, then the frame's.
workflow::NodeSettings declared_media_settings(workflow::SettingDef input, std::string model_description,
                                               std::vector<workflow::SettingDef> own);

// What every media call starts from: its one required text input, the model and the key.
struct CallBasis {
  std::string input;
  std::string model;
  std::string api_key;
};

// The required String input `input_key` as read, the model (see resolve_model), then the
// OpenAI key; the first failure ends it. The gate has been passed.
Result<CallBasis, workflow::NodeError> prepare_basis(const settings::Values& now, std::string_view input_key,
                                                     std::string_view model_env);

// The `model` the run's settings hold (even empty), else the variable when it is set and
// valid UTF-8 (even empty), else the failure naming the variable. Nothing is trimmed.
Result<std::string, workflow::NodeError> resolve_model(const settings::Values& now, std::string_view env_name);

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

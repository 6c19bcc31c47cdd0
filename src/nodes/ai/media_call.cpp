// The shared steps of the OpenAI media nodes.
#include "nodes/ai/media_call.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/node_egress.hpp"

namespace verided::nodes::ai::media {

namespace {

using workflow::NodeError;

}  // namespace

Result<std::string, NodeError> resolve_model(const settings::Values& now, std::string_view env_name) {
  // The run's own setting wins, and the environment is read only when that setting is absent.
  if (auto model = now.optional_text("model")) return std::move(*model);
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // copy. A value that is not valid UTF-8 is treated as if the variable were unset.
  if (const char* raw = std::getenv(std::string(env_name).c_str()); raw && core::utf8::is_valid(raw))
    return std::string(raw);
  return std::unexpected(NodeError::execution_failed(
      fmt::format("no model specified: provide 'model' input or set {} in .env", env_name)));
}

workflow::NodeSettings declared_media_settings(workflow::SettingDef input, std::string model_description,
                                               std::vector<workflow::SettingDef> own) {
  // Kind and required are overwritten whatever the caller put there, because prepare_basis reads
  // this input with text() and makes no presence check of its own.
  input.kind = workflow::SettingKind::Text;
  input.required = true;
  std::vector<workflow::SettingDef> entries{
      std::move(input),
      {.key = "model", .kind = workflow::SettingKind::Text, .description = std::move(model_description)}};
  for (workflow::SettingDef& s : own) entries.push_back(std::move(s));
  return ai_node::declared_settings(std::move(entries), kMediaTimeout);
}

Result<CallBasis, NodeError> prepare_basis(const settings::Values& now, std::string_view input_key,
                                           std::string_view model_env) {
  // The model is resolved before the key, so when both are missing the failure reported is the one
  // about the model.
  auto model = resolve_model(now, model_env);
  if (!model) return std::unexpected(std::move(model).error());
  auto key = ai_node::resolve_api_key(LlmProvider::OpenAI);
  if (!key) return std::unexpected(std::move(key).error());
  return CallBasis{now.text(input_key).str(), std::move(*model), std::move(*key)};
}

Result<http::Request, NodeError> openai_post(const ProviderBaseUrls& base_urls, std::string_view path,
                                             std::string_view api_key, std::string_view content_type,
                                             std::string body, std::string_view request_failure) {
  // Base and path are simply concatenated with no slash added, so the path has to bring its own
  // separator where the base lacks one.
  const std::string target = ai_node::provider_base_url(base_urls, LlmProvider::OpenAI) + std::string(path);
  // A key that cannot be a header value is left for the client to refuse: the sending fails.
  http::Headers headers;
  headers.set("authorization", fmt::format("Bearer {}", api_key));
  return ai_node::post_request(target, std::move(headers), content_type, std::move(body), request_failure);
}

async::Task<Result<http::ResponseStream, NodeError>> open(http::HttpClient client, http::Request request,
                                                         std::string request_failure) {
  auto opening = client.open(std::move(request));
  auto stream = co_await std::move(opening);
  // Only a client error fails here. A reply with status 500 still returns its stream, and the
  // status is judged later in read_json_reply.
  if (!stream)
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("{} {}", request_failure, node_egress::client_error_chain_text(stream.error()))));
  co_return std::move(*stream);
}

async::Task<Result<core::json::Json, NodeError>> read_json_reply(http::ResponseStream stream, JsonReplyTexts texts) {
  // The stream is a by-value parameter, so it lives in the coroutine frame throughout the read and
  // can still be asked for its status afterwards.
  auto reading = stream.read_to_end();
  auto body = co_await std::move(reading);
  if (!body)
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("{} {}", texts.parse_failure, node_egress::client_error_chain_text(body.error()))));
  // Parsing comes before the status test so that an error reply can be quoted as JSON. The
  // consequence is that a 502 with an HTML page fails with the parse_failure text, not the
  // status_failure one.
  auto parsed = core::json::parse(*body);
  if (!parsed)
    co_return std::unexpected(
        NodeError::execution_failed(fmt::format("{} {}", texts.parse_failure, parsed.error().to_string())));
  const int status = stream.status();
  // Both bounds are inclusive: 200 and 299 pass, while 199 and 300 fail with the whole reply in
  // the message.
  if (status < 200 || status > 299)
    co_return std::unexpected(NodeError::execution_failed(fmt::format(
        "{} {}: {}", texts.status_failure, ai_node::status_text(status), core::json::to_text(*parsed))));
  co_return std::move(*parsed);
}

async::Task<Result<core::json::Json, NodeError>> exchange_json(http::HttpClient client, http::Request request,
                                                               std::string request_failure, JsonReplyTexts texts) {
  auto opening = open(std::move(client), std::move(request), std::move(request_failure));
  auto stream = co_await std::move(opening);
  // The error already carries the request_failure text from open, so it is passed on unchanged;
  // adding a prefix here would repeat it.
  if (!stream) co_return std::unexpected(std::move(stream).error());
  auto reading = read_json_reply(std::move(*stream), texts);
  co_return co_await std::move(reading);
}

}  // namespace verided::nodes::ai::media

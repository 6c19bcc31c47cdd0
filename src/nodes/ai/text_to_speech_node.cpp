// TextToSpeechNode: one text sent to the OpenAI speech endpoint with a voice and a speed;
// the audio bytes of the reply come back as standard Base64 text, in whatever format the
// service uses by default. The provider is always OpenAI. Nothing is retried.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/media_call.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_egress.hpp"

namespace verided::nodes::ai {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using core::json::JsonObject;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

// Turns a text into speech with one POST and returns the audio as Base64. prepare_call gathers
// what the request needs into a SpeechCall, execute sends it and reads the whole reply, and the
// model and voice used are returned beside the audio. The node's only fixed setting is an optional
// flag; text, model, voice and speed are read in each execution. A failure at any step ends the
// execution with an error and no partial audio.
constexpr std::string_view kSpeechTypeName = "TextToSpeechNode";
constexpr std::string_view kSpeechModelEnv = "TTS_MODEL";
constexpr std::string_view kSpeechRequestFailure = "TTS API request failed:";

// Voice and speed carry defaults, so prepare_call reads them without first testing for their
// presence.
const workflow::NodeSettings& speech_settings() {
  using workflow::SettingKind;
  static const workflow::NodeSettings declared = media::declared_media_settings(
      {.key = "text", .description = "Text to convert to speech"}, "Model name (env: TTS_MODEL)",
      {{.key = "voice",
        .kind = SettingKind::Text,
        .description = "Voice: alloy, echo, fable, onyx, nova, shimmer",
        .default_value = Value("alloy")},
       {.key = "speed",
        .kind = SettingKind::Number,
        .description = "Speed multiplier (0.25-4.0, default: 1.0)",
        .default_value = Value(1.0)}});
  return declared;
}

// The speed is not reported back, so a caller cannot see from the outputs that its value was
// clamped.
std::vector<workflow::ParamDef> speech_outputs(Describe describe) {
  return builtin::make_params({{"audio", K::String, false, std::nullopt, "Base64-encoded audio data"},
                               {"model", K::String, false, std::nullopt, "Model name used"},
                               {"voice", K::String, false, std::nullopt, "Voice used"}},
                              describe);
}

// The speed read, clamped to 0.25..4.
double speech_speed(const settings::Values& now) { return std::clamp(now.number("speed"), 0.25, 4.0); }

// Everything one execution sends. The key lives only here, for the length of the execution.
struct SpeechCall {
  std::string model;
  std::string text;
  std::string voice;
  // Already clamped: 10 is held here as 4.0 and 0.1 as 0.25.
  double speed;
  std::string api_key;
};

// The values pass through the JSON writer, so quotes and line breaks in the text are escaped. No
// audio format is named in the body.
std::string speech_body(const SpeechCall& call) {
  return core::json::to_text(Json(JsonObject{{"input", Json(call.text)},
                                             {"model", Json(call.model)},
                                             {"speed", Json(call.speed)},
                                             {"voice", Json(call.voice)}}));
}

// The settings type is just the optional flag, so s_ itself is handed to gated_inputs.
class TextToSpeechNode final : public ai_node::ClientNode<std::optional<bool>> {
 public:
  TextToSpeechNode(std::optional<bool> ungoverned, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kSpeechTypeName, speech_settings(), speech_outputs, ungoverned, std::move(client),
                   std::move(base_urls)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    auto call = prepare_call(inputs);
    // SpeechCall owns its strings, so the inputs can be released before the first wait instead of
    // being held through the whole exchange. This must stay after prepare_call, which reads them.
    inputs = ValueMap();
    if (!call) co_return std::unexpected(std::move(call).error());
    auto request = media::openai_post(base_urls_, "/audio/speech", call->api_key, "application/json",
                                      speech_body(*call), kSpeechRequestFailure);
    if (!request) co_return std::unexpected(std::move(request).error());
    auto opening = media::open(client_, std::move(*request), std::string(kSpeechRequestFailure));
    auto stream = co_await std::move(opening);
    if (!stream) co_return std::unexpected(std::move(stream).error());
    auto reading = stream->read_to_end();
    auto body = co_await std::move(reading);
    const int status = stream->status();
    // The status is judged before the outcome of the read, so an error status is reported even if
    // its body could not be read; the part after the colon is then empty.
    if (status < 200 || status > 299)
      co_return std::unexpected(NodeError::execution_failed(
          fmt::format("TTS API returned {}: {}", ai_node::status_text(status), body ? *body : std::string())));
    // Reached only with a 2xx status, where a body that failed to arrive is the error itself.
    if (!body)
      co_return std::unexpected(NodeError::execution_failed(
          "Failed to read TTS response body: " + node_egress::client_error_chain_text(body.error())));
    // Audio is binary, so it is encoded to fit a String output. Every 3 bytes become 4 characters:
    // 3,000 bytes give 4,000.
    co_return ValueMap{{"audio", Value::from_str(core::base64_encode(*body))},
                       {"model", Value::from_str(call->model)},
                       {"voice", Value::from_str(call->voice)}};
  }

 private:
  // An ordinary function, not a coroutine, so all of its checks finish before execute first
  // suspends.
  Result<SpeechCall, NodeError> prepare_call(const ValueMap& inputs) const {
    VERIDED_TRY(now, gated_inputs(s_, inputs));
    auto basis = media::prepare_basis(*now, "text", kSpeechModelEnv);
    if (!basis) return std::unexpected(std::move(basis).error());
    // Fields are filled by position: model, text, voice, speed, key. Three of them are
    // neighbouring strings, so a swap would still compile.
    return SpeechCall{std::move(basis->model), std::move(basis->input), now->text("voice").str(), speech_speed(*now),
                      std::move(basis->api_key)};
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> text_to_speech_factory() {
  return text_to_speech_factory(default_provider_base_urls());
}

std::unique_ptr<workflow::NodeFactory> text_to_speech_factory(ProviderBaseUrls base_urls) {
  return ai_node::node_factory(kSpeechTypeName, speech_settings(), speech_outputs, std::move(base_urls),
                               ai_node::make_ungoverned_node<TextToSpeechNode, ai_node::RedirectStrength::Guarded>);
}

}  // namespace verided::nodes::ai

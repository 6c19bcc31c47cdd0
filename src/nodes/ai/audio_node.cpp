// AudioNode: one recording, given as standard Base64 text, uploaded as a multipart form to
// the OpenAI transcription endpoint; the transcribed text, the model and the duration the
// service reports come back. The provider is always OpenAI. Nothing is retried.
#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "nodes/ai/ai_node.hpp"
#include "core/result_try.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/media_call.hpp"
#include "nodes/ai/multipart.hpp"
#include "nodes/builtin_node.hpp"

namespace verided::nodes::ai {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kAudioTypeName = "AudioNode";
constexpr std::string_view kAudioModelEnv = "WHISPER_MODEL";

const workflow::NodeSettings& audio_settings() {
  static const workflow::NodeSettings declared = media::declared_media_settings(
      {.key = "audio", .description = "Base64-encoded audio data"}, "Model name (env: WHISPER_MODEL)",
      {{.key = "language", .kind = workflow::SettingKind::Text, .description = "Language code"}});
  return declared;
}

std::vector<workflow::ParamDef> audio_outputs(Describe describe) {
  return builtin::make_params({{"text", K::String, false, std::nullopt, "Transcribed text"},
                               {"model", K::String, false, std::nullopt, "Model name used"},
                               {"duration", K::Float, false, std::nullopt, "Audio duration in seconds"}},
                              describe);
}

// The six-bit value of a standard-alphabet symbol, or -1.
int audio_sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict standard Base64: every byte in the alphabet, '=' only at the end, padding present
// and canonical, unused trailing bits zero. Nothing is skipped, so line breaks, data-URL
// prefixes and the URL-safe alphabet are refused.
Result<std::string, std::string> audio_decode_base64(std::string_view text) {
  std::size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    const auto byte = static_cast<unsigned char>(text[symbols]);
    if (audio_sextet(byte) < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, symbols));
    ++symbols;
  }
  for (std::size_t i = symbols; i < text.size(); ++i)
    if (text[i] != '=') {
      // Padding followed by more data: the first '=' is out of place.
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>('='), symbols));
    }
  const std::size_t padding = text.size() - symbols;
  if (symbols % 4 == 1 || padding > 2) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
  if (text.size() % 4 != 0 || (symbols % 4 == 0 && padding != 0)) return std::unexpected(std::string("Invalid padding"));
  std::string bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(audio_sextet(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1));
  }
  return bytes;
}

// Everything one execution sends. The key lives only here, for the length of the execution.
struct AudioCall {
  std::string model;
  std::optional<std::string> language;
  std::string api_key;
  std::string audio;
};

// The form: the file (always named and typed as WAV), the model, the reply format and the
// language when one was given.
Result<MultipartForm, NodeError> audio_form(const AudioCall& call) {
  MultipartForm form;
  if (auto file = form.add_file("file", "audio.wav", "audio/wav", call.audio); !file)
    return std::unexpected(NodeError::execution_failed("failed to create form part: " + file.error().message));
  form.add_text("model", call.model);
  form.add_text("response_format", "verbose_json");
  if (call.language) form.add_text("language", *call.language);
  return form;
}

ValueMap audio_outputs_of(const Json& reply, const std::string& model) {
  std::string text;
  double duration = 0.0;
  if (reply.is_object()) {
    if (const Json* t = reply.find("text"); t && t->is_string()) text = t->as_string();
    if (const Json* d = reply.find("duration"); d && d->is_number()) duration = d->as_number();
  }
  return ValueMap{{"text", Value::from_str(text)}, {"model", Value::from_str(model)}, {"duration", duration}};
}

class AudioNode final : public ai_node::ClientNode<std::optional<bool>> {
 public:
  AudioNode(std::optional<bool> ungoverned, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kAudioTypeName, audio_settings(), audio_outputs, ungoverned, std::move(client),
                   std::move(base_urls)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    auto call = prepare_call(inputs);
    inputs = ValueMap();
    if (!call) co_return std::unexpected(std::move(call).error());
    auto form = audio_form(*call);
    if (!form) co_return std::unexpected(std::move(form).error());
    const std::string content_type = form->content_type();
    auto request = media::openai_post(base_urls_, "/audio/transcriptions", call->api_key, content_type,
                                      std::move(*form).finish(), "Whisper API request failed:");
    call->audio = std::string();
    if (!request) co_return std::unexpected(std::move(request).error());
    auto exchanging = media::exchange_json(client_, std::move(*request), "Whisper API request failed:",
                                           {"Failed to parse Whisper response:", "Whisper API returned"});
    auto reply = co_await std::move(exchanging);
    if (!reply) co_return std::unexpected(std::move(reply).error());
    co_return audio_outputs_of(*reply, call->model);
  }

 private:
  // Gate, the inputs' kinds, model and key come before the audio is decoded.
  Result<AudioCall, NodeError> prepare_call(const ValueMap& inputs) const {
    VERIDED_TRY(now, gated_inputs(s_, inputs));
    auto basis = media::prepare_basis(*now, "audio", kAudioModelEnv);
    if (!basis) return std::unexpected(std::move(basis).error());
    std::optional<std::string> language = now->optional_text("language");
    auto bytes = audio_decode_base64(basis->input);
    if (!bytes) return std::unexpected(NodeError::execution_failed("invalid base64 audio data: " + bytes.error()));
    return AudioCall{std::move(basis->model), std::move(language), std::move(basis->api_key), std::move(*bytes)};
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> audio_factory() { return audio_factory(default_provider_base_urls()); }

std::unique_ptr<workflow::NodeFactory> audio_factory(ProviderBaseUrls base_urls) {
  return ai_node::node_factory(kAudioTypeName, audio_settings(), audio_outputs, std::move(base_urls),
                               ai_node::make_ungoverned_node<AudioNode, ai_node::RedirectStrength::Guarded>);
}

}  // namespace verided::nodes::ai

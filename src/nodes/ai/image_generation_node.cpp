// ImageGenerationNode: one prompt sent to the OpenAI image generation endpoint; the image
// objects of the reply come back as they are (URL or inline data, whichever the service
// chose), with the model and the first image's revised prompt. The provider is always
// OpenAI. Nothing is retried.
#include <cstdint>
#include <string>

#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/media_call.hpp"
#include "nodes/builtin_node.hpp"

namespace verided::nodes::ai {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using core::json::JsonObject;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kImageTypeName = "ImageGenerationNode";
constexpr std::string_view kImageModelEnv = "IMAGE_GEN_MODEL";
constexpr std::string_view kImageRequestFailure = "Image generation API request failed:";

// Built once, on the first call, and handed out by reference afterwards. The node's constructor
// and the factory both take this same declaration, so the settings offered and the settings read
// by an execution stay in step. A setting added here has no effect on the request until
// prepare_call reads it and image_body writes it.
const workflow::NodeSettings& image_settings() {
  using workflow::SettingKind;
  // `size`, `n` and `quality` carry defaults, which is why prepare_call reads them without asking
  // has() first. A default taken away here needs such a check there.
  static const workflow::NodeSettings declared = media::declared_media_settings(
      {.key = "prompt", .description = "Text prompt for image generation"}, "Model name (env: IMAGE_GEN_MODEL)",
      {{.key = "size",
        .kind = SettingKind::Text,
        .description = "Image size (default: 1024x1024)",
        .default_value = Value("1024x1024")},
       {.key = "n",
        .kind = SettingKind::Integer,
        .description = "Number of images to generate (default: 1)",
        .default_value = Value(1)},
       {.key = "quality",
        .kind = SettingKind::Text,
        .description = "Image quality: standard or hd",
        .default_value = Value("standard")}});
  return declared;
}

std::vector<workflow::ParamDef> image_outputs(Describe describe) {
  return builtin::make_params(
      {{"images", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Generated image objects"},
       {"model", K::String, false, std::nullopt, "Model name used"},
       {"revised_prompt", K::String, false, std::nullopt, "Revised prompt from the API"}},
      describe);
}

// Everything one execution sends. The key lives only here, for the length of the execution.
struct ImageCall {
  std::string model;
  std::string prompt;
  std::int64_t count;
  std::string size;
  std::string quality;
  std::string api_key;
};

// `n` goes out as a JSON number and the other members as strings. With only the prompt "a cat"
// given, the defaults make it n 1, quality "standard" and size "1024x1024", beside the resolved
// model.
std::string image_body(const ImageCall& call) {
  return core::json::to_text(Json(JsonObject{{"model", Json(call.model)},
                                             {"n", Json(call.count)},
                                             {"prompt", Json(call.prompt)},
                                             {"quality", Json(call.quality)},
                                             {"size", Json(call.size)}}));
}

// Every element of an array `data`, in order; the revised prompt only from the first.
ValueMap image_outputs_of(const Json& reply, const std::string& model) {
  core::Array images;
  std::string revised;
  // A reply without a `data` array is not a failure here: the node then succeeds with an empty
  // `images` and an empty `revised_prompt`.
  const Json* data = reply.is_object() ? reply.find("data") : nullptr;
  if (data != nullptr && data->is_array()) {
    const Json::Array& elements = data->as_array();
    images.reserve(elements.size());
    // No element is filtered out, so positions in `images` match those in `data`.
    for (const Json& element : elements) images.push_back(Value::from_json(element));
    // front() must not be called on an empty array. When the first element has no String
    // `revised_prompt`, the output stays "" even if a later element has one.
    if (!elements.empty())
      if (const Json* first = elements.front().find("revised_prompt"); first && first->is_string())
        revised = first->as_string();
  }
  return ValueMap{{"images", std::move(images)},
                  {"model", Value::from_str(model)},
                  {"revised_prompt", Value::from_str(revised)}};
}

class ImageGenerationNode final : public ai_node::ClientNode<std::optional<bool>> {
 public:
  ImageGenerationNode(std::optional<bool> ungoverned, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kImageTypeName, image_settings(), image_outputs, ungoverned, std::move(client),
                   std::move(base_urls)) {}

  // Anything that can fail without the network is settled first, by prepare_call and then by
  // building the request. One exchange follows, and its parsed reply is mapped to the outputs.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    auto call = prepare_call(inputs);
    // The call now owns its texts, so the input map is emptied here and not held in the coroutine
    // while the request is under way.
    inputs = ValueMap();
    if (!call) co_return std::unexpected(std::move(call).error());
    // The same failure prefix is given to the building and to the exchange, so both kinds of
    // failure read alike.
    auto request = media::openai_post(base_urls_, "/images/generations", call->api_key, "application/json",
                                      image_body(*call), kImageRequestFailure);
    if (!request) co_return std::unexpected(std::move(request).error());
    auto exchanging =
        media::exchange_json(client_, std::move(*request), std::string(kImageRequestFailure),
                             {"Failed to parse image generation response:", "Image generation API returned"});
    auto reply = co_await std::move(exchanging);
    if (!reply) co_return std::unexpected(std::move(reply).error());
    co_return image_outputs_of(*reply, call->model);
  }

 private:
  // The gate and the reading of the inputs come first, so nothing is resolved for an execution
  // they refuse. prepare_basis then supplies the model, the prompt and the key, and what remains
  // is read straight from the settings.
  Result<ImageCall, NodeError> prepare_call(const ValueMap& inputs) const {
    VERIDED_TRY(now, gated_inputs(s_, inputs));
    auto basis = media::prepare_basis(*now, "prompt", kImageModelEnv);
    if (!basis) return std::unexpected(std::move(basis).error());
    // Listed in the order of ImageCall's fields, as the initialiser is positional: `size` and
    // `quality` are both strings, and swapping them would still compile.
    return ImageCall{std::move(basis->model),   std::move(basis->input),      now->integer("n"),
                     now->text("size").str(), now->text("quality").str(), std::move(basis->api_key)};
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> image_generation_factory() {
  return image_generation_factory(default_provider_base_urls());
}

// Takes the base URLs from the caller, so the node can be pointed at another endpoint; the
// overload without arguments passes the default ones.
std::unique_ptr<workflow::NodeFactory> image_generation_factory(ProviderBaseUrls base_urls) {
  return ai_node::node_factory(kImageTypeName, image_settings(), image_outputs, std::move(base_urls),
                               ai_node::make_ungoverned_node<ImageGenerationNode, ai_node::RedirectStrength::Guarded>);
}

}  // namespace verided::nodes::ai

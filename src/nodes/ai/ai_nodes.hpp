// The AI family of the node library: the catalogue entries of its node types. A factory
// made with a base-URL table sends every request of its nodes to those URLs instead of the
// providers' public ones (the seam through which tests reach fake providers). Factories
// and their nodes are immutable once made and may be used from any number of threads.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/ai/types.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::ai {

std::unique_ptr<workflow::NodeFactory> llm_factory();
std::unique_ptr<workflow::NodeFactory> llm_factory(ProviderBaseUrls base_urls);
std::unique_ptr<workflow::NodeFactory> embedding_factory();
std::unique_ptr<workflow::NodeFactory> embedding_factory(ProviderBaseUrls base_urls);

std::unique_ptr<workflow::NodeFactory> classification_factory();
std::unique_ptr<workflow::NodeFactory> classification_factory(ProviderBaseUrls base_urls);

std::unique_ptr<workflow::NodeFactory> sentiment_factory();
std::unique_ptr<workflow::NodeFactory> sentiment_factory(ProviderBaseUrls base_urls);

std::unique_ptr<workflow::NodeFactory> summarization_factory();
std::unique_ptr<workflow::NodeFactory> summarization_factory(ProviderBaseUrls base_urls);

std::unique_ptr<workflow::NodeFactory> vision_factory();
std::unique_ptr<workflow::NodeFactory> vision_factory(ProviderBaseUrls base_urls);

namespace vision {
// Whether VisionNode sends the image text as a link: it begins "http://" or "https://"
// (case-sensitive). Any other text is taken as base64 PNG data.
bool is_url(std::string_view image);
}  // namespace vision

std::unique_ptr<workflow::NodeFactory> audio_factory();
std::unique_ptr<workflow::NodeFactory> audio_factory(ProviderBaseUrls base_urls);

std::unique_ptr<workflow::NodeFactory> text_to_speech_factory();
std::unique_ptr<workflow::NodeFactory> text_to_speech_factory(ProviderBaseUrls base_urls);

std::unique_ptr<workflow::NodeFactory> image_generation_factory();
std::unique_ptr<workflow::NodeFactory> image_generation_factory(ProviderBaseUrls base_urls);

// Files the nine types of the family in catalogue order; a name already taken keeps its
// earlier entry.
void register_ai_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::ai

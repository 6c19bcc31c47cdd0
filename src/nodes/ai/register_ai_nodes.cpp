#include "nodes/ai/ai_nodes.hpp"

namespace verided::nodes::ai {

void register_ai_nodes(workflow::NodeRegistry& registry) {
  // Catalogue order. A refused name keeps the entry filed first; the family goes on with
  // the next type.
  (void)registry.register_factory(llm_factory());
  (void)registry.register_factory(embedding_factory());
  (void)registry.register_factory(classification_factory());
  (void)registry.register_factory(sentiment_factory());
  (void)registry.register_factory(summarization_factory());
  (void)registry.register_factory(vision_factory());
  (void)registry.register_factory(audio_factory());
  (void)registry.register_factory(image_generation_factory());
  (void)registry.register_factory(text_to_speech_factory());
}

}  // namespace verided::nodes::ai

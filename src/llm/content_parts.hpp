// The multimodal parts of a turn in each provider's part format. The media fields are
// passed on as given; nothing here decodes or checks them. Pure; any thread.
#pragma once

#include <vector>

#include "core/json/json.hpp"
#include "llm/conversation.hpp"

namespace verided::llm::content_parts {

// One element per part, in order: text, image_url (a data URL, "detail" only when the part
// has one) and input_audio.
core::json::Json to_openai_parts(const std::vector<ContentPart>& parts);
// Text and base64 image blocks in part order; audio has no Anthropic block and is left out,
// and an image's detail hint is not sent.
core::json::Json to_anthropic_blocks(const std::vector<ContentPart>& parts);
// Text parts and inlineData parts (images and audio alike, by MIME type and data).
core::json::Json to_google_parts(const std::vector<ContentPart>& parts);

}  // namespace verided::llm::content_parts

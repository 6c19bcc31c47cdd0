/*
 * Converts the text, image and audio parts of a turn to the JSON arrays OpenAI, Anthropic and
 * Google take, with one function per provider that walks the parts in order. Media stays base64
 * text throughout; the providers differ in how they wrap it and in whether they want a MIME type
 * or a format name.
 */
#include "llm/content_parts.hpp"

#include "core/overloaded.hpp"
#include "llm/internal/codec_json.hpp"

namespace verided::llm::content_parts {

using codec_json::object;
using core::json::Json;
using core::json::JsonObject;

namespace {

// Shared by OpenAI and Anthropic, whose text parts look alike; Google's text part has no "type".
Json text_block(const std::string& text) { return object("text", text, "type", "text"); }

}  // namespace

Json to_openai_parts(const std::vector<ContentPart>& parts) {
  Json::Array out;
  out.reserve(parts.size());
  for (const ContentPart& part : parts) {
    // Visiting with one lambda per kind makes a new kind of part a compile error here until it is
    // handled. The lambdas must all return the same type, hence the explicit Json around the
    // objects.
    out.push_back(std::visit(
        core::Overloaded{
            [](const ContentPart::Text& t) { return text_block(t.text); },
            [](const ContentPart::Image& i) {
              // A part of type "image/png" with the data "AAAA" gives the URL
              // "data:image/png;base64,AAAA".
              JsonObject image_url =
                  object("url", "data:" + i.mime_type + ";base64," + i.data_base64);
              if (i.detail) image_url.insert("detail", *i.detail);
              return Json(object("image_url", std::move(image_url), "type", "image_url"));
            },
            [](const ContentPart::Audio& a) {
              return Json(object("input_audio", object("data", a.data_base64, "format", a.format),
                                 "type", "input_audio"));
            },
        },
        part.kind));
  }
  return out;
}

Json to_anthropic_blocks(const std::vector<ContentPart>& parts) {
  Json::Array out;
  out.reserve(parts.size());
  for (const ContentPart& part : parts) {
    // There is no branch for audio, so the result can be shorter than `parts`, and is an empty
    // array for a turn of audio alone.
    if (const auto* t = std::get_if<ContentPart::Text>(&part.kind)) {
      out.push_back(text_block(t->text));
    } else if (const auto* i = std::get_if<ContentPart::Image>(&part.kind)) {
      out.push_back(object(
          "source", object("data", i->data_base64, "media_type", i->mime_type, "type", "base64"),
          "type", "image"));
    }
  }
  return out;
}

Json to_google_parts(const std::vector<ContentPart>& parts) {
  Json::Array out;
  out.reserve(parts.size());
  for (const ContentPart& part : parts) {
    std::visit(core::Overloaded{
                   [&](const ContentPart::Text& t) { out.push_back(object("text", t.text)); },
                   [&](const ContentPart::Image& i) {
                     out.push_back(object("inlineData",
                                          object("data", i.data_base64, "mimeType", i.mime_type)));
                   },
                   [&](const ContentPart::Audio& a) {
                     // Google takes the MIME type where OpenAI takes the format, so `format` is
                     // not used here.
                     out.push_back(object("inlineData",
                                          object("data", a.data_base64, "mimeType", a.mime_type)));
                   },
               },
               part.kind);
  }
  return out;
}

}  // namespace verided::llm::content_parts

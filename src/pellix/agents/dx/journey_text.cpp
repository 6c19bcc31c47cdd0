/*
 * Renders prompt templates and reads fields from replies. Rendering goes from one opening brace to
 * the next, copying the text between replaced placeholders in whole pieces. Reading splits the
 * reply at line feeds and hands each line to one helper that decides whether it is a field.
 */
#include "pellix/agents/dx/journey_text.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace verided::pellix::agents::dx {

namespace {

// In bytes, and 0 for an empty context; it limits how far the brace search looks.
std::size_t longest_key(const JourneyContext& context) {
  std::size_t longest = 0;
  for (const auto& [key, value] : context) longest = std::max(longest, key.size());
  return longest;
}

// The context entry whose placeholder starts at `open` (a "{"), trying the nearest closing
// brace first; a key may itself hold braces, so farther ones are tried up to the longest key.
const JourneyContext::value_type* placeholder_at(std::string_view text, std::size_t open, const JourneyContext& context,
                                                 std::size_t max_key) {
  // With the key "a}b" and the text "{a}b}", the first brace gives "a", which is unknown, and the
  // second gives "a}b", which matches. If both keys exist, "a" wins.
  for (std::size_t close = text.find('}', open + 1);
       close != std::string_view::npos && close - open - 1 <= max_key; close = text.find('}', close + 1)) {
    const auto entry = context.find(std::string(text.substr(open + 1, close - open - 1)));
    if (entry != context.end()) return &*entry;
  }
  return nullptr;
}

void add_field(ResponseFields& fields, std::string_view line) {
  const std::string_view trimmed = core::utf8::trim_white_space(line);
  // Only the first colon splits: "Start: at 10:30" gives "Start" and "at 10:30".
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view key = core::utf8::trim_white_space(trimmed.substr(0, colon));
  const std::string_view value = core::utf8::trim_white_space(trimmed.substr(colon + 1));
  if (key.empty() || value.empty()) return;
  fields.insert_or_assign(std::string(key), std::string(value));
}

}  // namespace

std::string render_journey_prompt(std::string_view template_text, const JourneyContext& context) {
  const std::size_t max_key = longest_key(context);
  std::string out;
  out.reserve(template_text.size());
  std::size_t copied = 0;
  for (std::size_t open = template_text.find('{'); open != std::string_view::npos;) {
    const JourneyContext::value_type* entry = placeholder_at(template_text, open, context, max_key);
    if (entry == nullptr) {
      // Moves on by one brace and leaves `copied` alone, so the skipped text goes out with the
      // next append. With a = 1, "{{a}" becomes "{1".
      open = template_text.find('{', open + 1);
      continue;
    }
    out.append(template_text.substr(copied, open - copied));
    out.append(entry->second);
    // The 2 counts the braces: in "Hi {who}!" the placeholder opens at 3, so copying resumes at 8,
    // the "!".
    copied = open + entry->first.size() + 2;
    open = template_text.find('{', copied);
  }
  out.append(template_text.substr(copied));
  return out;
}

ResponseFields extract_response_fields(std::string_view reply) {
  ResponseFields fields;
  std::size_t start = 0;
  while (start < reply.size()) {
    const std::size_t feed = reply.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? reply.size() : feed;
    // The carriage return of a CRLF break is white space, so the trim drops it.
    add_field(fields, reply.substr(start, end - start));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return fields;
}

}  // namespace verided::pellix::agents::dx

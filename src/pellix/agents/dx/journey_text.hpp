// The two text operations every journey step applies: rendering its prompt template from the
// journey context, and reading "key: value" fields out of the agent's reply. Pure functions
// that never fail; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace verided::pellix::agents::dx {

// Text keys to text values, without order: the journey's context, and the fields read from
// one reply.
using JourneyContext = std::unordered_map<std::string, std::string>;
using ResponseFields = std::unordered_map<std::string, std::string>;

// The template with every "{key}" whose key is in the context replaced by its value, in one
// left-to-right pass: a value is copied in as it stands and never scanned again, so a value
// holding "{other}" cannot pull in another entry. Placeholders of unknown keys stay as they
// are; braces have no other meaning.
std::string render_journey_prompt(std::string_view template_text, const JourneyContext& context);

// One field per reply line holding a colon: the key before the first colon and the value
// after it, each trimmed of white space (the line too); lines without a colon, or with an
// empty key or value, are skipped; a key seen again takes the later value. Lines end at
// line feeds, a carriage return before one belonging to the break.
ResponseFields extract_response_fields(std::string_view reply);

}  // namespace verided::pellix::agents::dx

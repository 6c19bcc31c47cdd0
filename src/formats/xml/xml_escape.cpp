/*
 * Replaces the characters a table names with their reference text in a single pass; the three
 * public escapes differ only in the table they hand to `escape_with`.
 */
#include "formats/xml/xml_escape.hpp"

namespace verided::formats::xml {

namespace {

constexpr XmlEscape kFiveEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
constexpr XmlEscape kText[] = {{'&', "&amp;"},  {'<', "&lt;"},    {'>', "&gt;"},
                               {'"', "&quot;"}, {'\'', "&apos;"}, {'\r', "&#13;"}};
constexpr XmlEscape kAttribute[] = {{'&', "&amp;"},  {'<', "&lt;"},    {'>', "&gt;"},
                                    {'"', "&quot;"}, {'\'', "&apos;"}, {'\r', "&#13;"},
                                    {'\n', "&#10;"}, {'\t', "&#9;"}};

// The result points into the table and is null when the character is to be copied unchanged.
const XmlEscape* escape_for(char c, std::span<const XmlEscape> table) {
  for (const XmlEscape& escape : table)
    if (escape.from == c) return &escape;
  return nullptr;
}

}  // namespace

std::string escape_with(std::string_view text, std::span<const XmlEscape> table) {
  std::string out;
  // A starting size only, since each replacement lengthens the text: "a<b" is 3 bytes and becomes
  // the 6 of "a&lt;b".
  out.reserve(text.size());
  for (const char c : text) {
    if (const XmlEscape* escape = escape_for(c, table)) {
      out += escape->to;
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_xml(std::string_view text) { return escape_with(text, kFiveEntities); }

std::string escape_xml_text(std::string_view text) { return escape_with(text, kText); }

std::string escape_xml_attribute(std::string_view text) { return escape_with(text, kAttribute); }

}  // namespace verided::formats::xml

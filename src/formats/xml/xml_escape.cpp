#include "formats/xml/xml_escape.hpp"

namespace verided::formats::xml {

namespace {

constexpr XmlEscape kFiveEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};

const XmlEscape* escape_for(char c, std::span<const XmlEscape> table) {
  for (const XmlEscape& escape : table)
    if (escape.from == c) return &escape;
  return nullptr;
}

}  // namespace

std::string escape_with(std::string_view text, std::span<const XmlEscape> table) {
  std::string out;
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

}  // namespace verided::formats::xml

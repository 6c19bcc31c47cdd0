// Escaping text for XML output: one pass that writes, in place of each character a table
// names, the text the table gives it, and the common five-entity escape built on it. Each
// writer that needs another set (canonical XML, SVG) passes its own table. Pure functions;
// safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace verided::formats::xml {

// One character an escape replaces and the text written in its place.
struct XmlEscape {
  char from;
  std::string_view to;
};

// The text with every character `table` names replaced by its text; every other byte is
// kept as it is. Each character is replaced once, so "&" needs no special order.
std::string escape_with(std::string_view text, std::span<const XmlEscape> table);

// "&", "<", ">", the double quote and the apostrophe as entity references.
std::string escape_xml(std::string_view text);

// Character data that reads back as written: the five entities, and a carriage return as
// "&#13;" (a reader turns a literal one into a line feed).
std::string escape_xml_text(std::string_view text);

// An attribute value that reads back as written: as character data, and a line feed and a
// tab as "&#10;" and "&#9;" (a reader turns literal ones into spaces).
std::string escape_xml_attribute(std::string_view text);

}  // namespace verided::formats::xml

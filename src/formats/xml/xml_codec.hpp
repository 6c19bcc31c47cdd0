// The XML conversions of the XML node: XML text to a `Value` tree and back, and the
// slash-separated path lookup. An element becomes an Object with its attributes under
// "@name" (references resolved, literal line breaks and tabs as spaces), its text, with XML
// white space (space, tab, CR, LF; nothing else) trimmed, under "#text" and its children under their names (same-named siblings collect into an
// Array); an element holding only text becomes that String, an empty-element tag without
// attributes Null. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::formats::xml {

// Elements may nest this deep; one more level fails the parse.
inline constexpr std::size_t kMaxXmlDepth = 256;

// The document as an Object of its root element, or the failure's text: "XML parse error:
// {}" for what the reader refuses, "XML parse error: document is not UTF-8: {}" naming the
// first ill-formed sequence anywhere in the text (overlong forms included), "XML parse error: unclosed tags: a, b" for elements
// still open at the end, and the reader's own text for an entity it cannot resolve. No
// DTD is loaded, nothing is fetched and no entity is expanded.
Result<core::Value, std::string> xml_to_value(std::string_view text);

// A copy of the member the path reaches ("/a/b", "a/b/" and "a//b" alike; "" is the whole
// document), or Null.
core::Value xml_path_query(const core::Value& document, std::string_view path);

// Appends the XML of one named value at a depth (two spaces per level), so that the
// parse gives it back: "@name" members that are strings, numbers or booleans as attributes,
// "#text" likewise as the text, an empty Object as a start and an end tag. What XML cannot
// hold fails the call with its text, and the output must then be dropped: a name that is
// no XML 1.0 Name ("XML generation error: invalid element name \"a b\"") or one only the
// fifth edition allows (U+10000 and up, fullwidth letters: expat refuses them), a qualified name
// that is not prefix:local or whose prefix no enclosing "@xmlns:p" declares, text with a
// character outside XML's range (a C0 control, U+FFFE), Bytes, an empty array, an array
// inside an array, an attribute or "#text" that is null, an array, an object or bytes, and
// an element deeper than the parse reads (a start tag at depth kMaxXmlDepth or more, an
// empty-element tag below it).
// Line breaks and tabs that a reader would change are written as character references.
Result<void, std::string> value_to_xml(std::string& out, std::string_view name,
                                       const core::Value& value, std::size_t depth);

// Appends the one root element of a document: the data must have exactly one member, and
// it must not be an array (each of its elements would be a root).
Result<void, std::string> document_to_xml(std::string& out, const core::ValueMap& data);

// Files a finished element under its parent: inserted, appended to an Array member, or
// made a two-element Array with the member already there.
void insert_xml_child(core::ValueMap& members, std::string_view name, core::Value value);

// Whether the text is an XML 1.0 Name.
bool is_xml_name(std::string_view text);

}  // namespace verided::formats::xml

// Fuzzes the XML codec of the XML node. Any text must be read or refused, never crash; a
// document that reads:
//  - is an Object with at most the one root element, nested no deeper than the element
//    limit, its member names XML names ("@name" for attributes, "#text" for text) and its
//    texts UTF-8;
//  - is found whole by the path query of its root;
//  - settles after one writing: written and read back, then written and read back again,
//    the second reading is the first. (The first may differ from the document: `<a></a>`
//    reads as an Object, its writing `<a/>` as Null.) Attribute values are kept as
//    written, references unresolved, so this holds for values free of the characters a
//    writer escapes, which are the only ones checked.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "core/value.hpp"
#include "formats/xml/xml_codec.hpp"

using namespace verided;
using core::Value;
namespace xml = verided::formats::xml;

namespace {

[[noreturn]] void fail() { std::abort(); }

struct Shape {
  std::size_t depth = 0;
  bool plain_attributes = true;
};

void walk(const Value& value, std::size_t depth, Shape& shape) {
  if (const core::SharedText* text = value.if_string()) {
    if (!core::utf8::is_valid(text->view())) fail();
    return;
  }
  if (const core::Array* items = value.if_array()) {
    for (const Value& item : *items) walk(item, depth, shape);
    return;
  }
  const core::ValueMap* members = value.if_object();
  if (members == nullptr) return;
  shape.depth = std::max(shape.depth, depth + 1);
  for (const auto& [key, member] : *members) {
    const std::string_view name = key.view();
    if (name.starts_with('@')) {
      if (!xml::is_xml_name(name.substr(1)) || !member.is_string()) fail();
      if (member.as_string().view().find_first_of("&<>\"'") != std::string_view::npos)
        shape.plain_attributes = false;
    } else if (name != "#text" && !xml::is_xml_name(name)) {
      fail();
    }
    walk(member, depth + 1, shape);
  }
}

std::string written(const Value& document) {
  std::string out;
  for (const auto& [name, root] : document.as_object())
    if (!xml::value_to_xml(out, name.view(), root, 0)) fail();
  return out;
}

Value read_back(const std::string& text) {
  auto value = xml::xml_to_value(text);
  if (!value) fail();
  return std::move(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = xml::xml_to_value(text);
  if (!document) return 0;
  const core::ValueMap* roots = document->if_object();
  if (roots == nullptr || roots->size() > 1) fail();
  Shape shape;
  walk(*document, 0, shape);
  if (shape.depth > xml::kMaxXmlDepth + 1) fail();
  for (const auto& [name, root] : *roots)
    if (!(xml::xml_path_query(*document, "/" + name.str()) == root)) fail();
  if (!(xml::xml_path_query(*document, "") == *document)) fail();
  if (!shape.plain_attributes) return 0;

  const Value first = read_back(written(*document));
  const Value second = read_back(written(first));
  if (!(second == first)) fail();
  return 0;
}

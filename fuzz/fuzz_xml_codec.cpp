// Fuzzes the XML codec of the XML node. Any text must be read or refused, never crash; a
// document that reads:
//  - is an Object with at most the one root element, nested no deeper than the element
//    limit, its member names XML names ("@name" for attributes, "#text" for text) and its
//    texts UTF-8;
//  - is found whole by the path query of its root;
//  - is written, unless its names are ones only XML 1.0's fifth edition allows (the writer
//    keeps to the names every reader reads), and reads back as itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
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
    } else if (name != "#text" && !xml::is_xml_name(name)) {
      fail();
    }
    walk(member, depth + 1, shape);
  }
}

// The document's text, or nothing for the one refusal a document that reads may meet.
std::optional<std::string> written(const Value& document) {
  std::string out;
  auto done = xml::document_to_xml(out, document.as_object());
  if (done) return out;
  if (!done.error().ends_with(
          "a name only XML 1.0's fifth edition allows, which many readers refuse"))
    fail();
  return std::nullopt;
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
  if (roots->empty()) return 0;

  const std::optional<std::string> again = written(*document);
  if (again && !(read_back(*again) == *document)) fail();
  return 0;
}

#include "formats/xml/xml_codec.hpp"

#include <fmt/format.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "formats/xml/internal/xml_names.hpp"
#include "formats/xml/xml_escape.hpp"
#include "formats/xml/xml_space.hpp"

namespace verided::formats::xml {

namespace {

using core::SharedText;
using core::Value;
using core::ValueMap;

constexpr std::string_view kParseError = "XML parse error: ";

// ---- the source text's tags, as written ----

struct RawTag {
  enum class Kind { Start, Empty, End, None } kind = Kind::None;
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;  // values as written
};

// Walks the tags of a document in order, skipping comments, CDATA sections, processing
// instructions and declarations. The attribute values are read here from the source, tag
// by tag in step with the reader, and resolved by this file's own rules: libxml2 would
// expand entities a DOCTYPE declares in them. Reads only text that the reader has
// already accepted as well-formed, or (for the open-element list) text it refused at its end.
class RawTagScanner {
 public:
  explicit RawTagScanner(std::string_view text) : text_(text) {}

  RawTag next() {
    for (;;) {
      const std::size_t lt = text_.find('<', pos_);
      if (lt == std::string_view::npos) {
        pos_ = text_.size();
        return {};
      }
      pos_ = lt;
      const std::string_view rest = text_.substr(pos_);
      if (rest.starts_with("<!--")) {
        skip_past("-->", 4);
      } else if (rest.starts_with("<![CDATA[")) {
        skip_past("]]>", 9);
      } else if (rest.starts_with("<?")) {
        skip_past("?>", 2);
      } else if (rest.starts_with("<!")) {
        skip_declaration();
      } else if (rest.starts_with("</")) {
        pos_ += 2;
        RawTag tag{RawTag::Kind::End, read_name(), {}};
        skip_past(">", 0);
        return tag;
      } else {
        ++pos_;
        return start_tag();
      }
    }
  }

 private:
  void skip_past(std::string_view end, std::size_t from) {
    const std::size_t found = text_.find(end, pos_ + from);
    pos_ = found == std::string_view::npos ? text_.size() : found + end.size();
  }

  void skip_quoted() {
    const char quote = text_[pos_];
    const std::size_t close = text_.find(quote, pos_ + 1);
    pos_ = close == std::string_view::npos ? text_.size() : close + 1;
  }

  // A DOCTYPE, with its internal subset (whose markup may hold ">" inside quotes).
  void skip_declaration() {
    pos_ += 2;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        skip_quoted();
      } else if (c == '[') {
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] != ']') {
          if (text_.substr(pos_).starts_with("<!--")) {
            skip_past("-->", 4);
          } else if (text_[pos_] == '"' || text_[pos_] == '\'') {
            skip_quoted();
          } else {
            ++pos_;
          }
        }
        ++pos_;
      } else if (c == '>') {
        ++pos_;
        return;
      } else {
        ++pos_;
      }
    }
  }

  std::string_view read_name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_xml_space(text_[pos_]) && text_[pos_] != '/' &&
           text_[pos_] != '>' && text_[pos_] != '=')
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  void skip_space() {
    while (pos_ < text_.size() && is_xml_space(text_[pos_])) ++pos_;
  }

  RawTag start_tag() {
    RawTag tag{RawTag::Kind::Start, read_name(), {}};
    for (;;) {
      skip_space();
      if (pos_ >= text_.size()) return tag;
      if (text_[pos_] == '>') {
        ++pos_;
        return tag;
      }
      if (text_[pos_] == '/') {
        skip_past(">", 0);
        tag.kind = RawTag::Kind::Empty;
        return tag;
      }
      const std::string_view name = read_name();
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '=') {
        if (name.empty()) ++pos_;  // a stray byte; the reader has refused the document anyway
        continue;
      }
      ++pos_;
      skip_space();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) continue;
      const char quote = text_[pos_++];
      const std::size_t close = text_.find(quote, pos_);
      const std::size_t end = close == std::string_view::npos ? text_.size() : close;
      tag.attributes.emplace_back(name, text_.substr(pos_, end - pos_));
      pos_ = end == text_.size() ? end : end + 1;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The names of the elements left open at the end of the text, outermost first; nothing
// when an end tag does not close the element it should (a fault of another kind).
std::vector<std::string_view> open_elements(std::string_view text) {
  RawTagScanner scanner(text);
  std::vector<std::string_view> open;
  for (RawTag tag = scanner.next(); tag.kind != RawTag::Kind::None; tag = scanner.next()) {
    if (tag.kind == RawTag::Kind::Start) open.push_back(tag.name);
    if (tag.kind == RawTag::Kind::End) {
      if (open.empty() || open.back() != tag.name) return {};
      open.pop_back();
    }
  }
  return open;
}

// ---- the reader ----

struct ReaderError {
  int code = 0;
  std::string message;
};

void keep_first_error(void* context, xmlErrorPtr error) {
  auto* kept = static_cast<std::optional<ReaderError>*>(context);
  if (kept->has_value() || error == nullptr || error->level < XML_ERR_ERROR) return;
  std::string message = error->message != nullptr ? error->message : "malformed document";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (error->line > 0) message += fmt::format(" at line {}", error->line);
  kept->emplace(ReaderError{error->code, std::move(message)});
}

struct ReaderDeleter {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

struct Frame {
  std::string name;
  ValueMap members;
  std::string text;
};

std::string_view xml_text(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

// XML 1.0's characters: the C0 controls but tab, line feed and carriage return, the
// surrogates, U+FFFE and U+FFFF are not among them.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends what a predefined entity or a character reference (its name between "&" and
// ";") stands for; false for any other name.
bool append_reference(std::string& out, std::string_view name) {
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, c] : kPredefined) {
    if (name != entity) continue;
    out += c;
    return true;
  }
  if (!name.starts_with('#')) return false;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.starts_with('x')) {
    digits.remove_prefix(1);
    base = 16;
  }
  std::uint32_t code = 0;
  const auto [end, fault] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  if (digits.empty() || fault != std::errc() || end != digits.data() + digits.size() ||
      !is_xml_char(code))
    return false;
  core::utf8::append(out, code);
  return true;
}

// An attribute value as written, as every reader gives it: references resolved, each
// literal tab, line feed or carriage return a space (a CR LF pair one space). A reference
// to any entity but the five predefined ones is refused, as in text.
Result<std::string, std::string> attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
      i += c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t semicolon = raw.find(';', i);
    const std::string_view name = raw.substr(
        i + 1, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - i - 1);
    if (semicolon == std::string_view::npos || !append_reference(out, name))
      return std::unexpected(fmt::format("unrecognized entity `&{};`", name));
    i = semicolon + 1;
  }
  return out;
}

Result<ValueMap, std::string> attribute_members(const RawTag& tag) {
  ValueMap members;
  for (const auto& [name, raw] : tag.attributes) {
    auto value = attribute_value(raw);
    if (!value) return std::unexpected(std::move(value.error()));
    members.insert(SharedText(fmt::format("@{}", name)), Value::from_string(std::move(*value)));
  }
  return members;
}

Value finished_value(Frame& frame) {
  const std::string_view text = trim_xml_space(frame.text);
  if (!text.empty()) frame.members.insert("#text", Value::from_str(text));
  if (frame.members.size() == 1 && frame.members.contains("#text"))
    return *frame.members.find("#text");
  return Value(std::move(frame.members));
}

class DocumentBuilder {
 public:
  explicit DocumentBuilder(std::string_view text) : scanner_(text) {}

  Result<void, std::string> start(std::string_view name, bool empty) {
    RawTag tag = scanner_.next();
    while (tag.kind == RawTag::Kind::End) tag = scanner_.next();
    auto attributes = attribute_members(tag);
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    ValueMap members = std::move(*attributes);
    if (empty) {
      Value value = members.empty() ? Value() : Value(std::move(members));
      if (open_.empty()) {
        document_.insert(SharedText(name), std::move(value));
      } else {
        insert_xml_child(open_.back().members, name, std::move(value));
      }
      return {};
    }
    if (open_.size() >= kMaxXmlDepth)
      return std::unexpected(
          fmt::format("{}nesting depth exceeds {} elements", kParseError, kMaxXmlDepth));
    open_.push_back(Frame{std::string(name), std::move(members), {}});
    return {};
  }

  void text(std::string_view text) {
    if (!open_.empty()) open_.back().text += text;
  }

  void end() {
    if (open_.empty()) return;
    Frame frame = std::move(open_.back());
    open_.pop_back();
    Value value = finished_value(frame);
    if (open_.empty()) {
      document_.insert(SharedText(frame.name), std::move(value));
    } else {
      insert_xml_child(open_.back().members, frame.name, std::move(value));
    }
  }

  Value take() { return Value(std::move(document_)); }

 private:
  RawTagScanner scanner_;
  std::vector<Frame> open_;
  ValueMap document_;
};

std::string failure_text(std::string_view text, const std::optional<ReaderError>& error) {
  if (!error) return fmt::format("{}malformed document", kParseError);
  // The reader names the end of the text; the elements still open there are the fault.
  if (error->code == XML_ERR_TAG_NOT_FINISHED || error->code == XML_ERR_DOCUMENT_END) {
    const auto open = open_elements(text);
    if (!open.empty())
      return fmt::format("{}unclosed tags: {}", kParseError, fmt::join(open, ", "));
  }
  // An entity the reader cannot resolve is reported in the reader's own words.
  if (error->code == XML_ERR_UNDECLARED_ENTITY || error->code == XML_WAR_UNDECLARED_ENTITY)
    return error->message;
  return fmt::format("{}{}", kParseError, error->message);
}

// ---- writing ----

constexpr std::string_view kGenerationError = "XML generation error: ";

std::unexpected<std::string> refused(std::string_view description) {
  return std::unexpected(fmt::format("{}{}", kGenerationError, description));
}

std::string quoted(std::string_view text) {
  std::string out;
  core::json::write_string(out, text);
  return out;
}

bool is_name_start(char32_t c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) {
  return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

Result<void, std::string> check_name(std::string_view kind, std::string_view name) {
  if (!is_xml_name(name)) return refused(fmt::format("invalid {} name {}", kind, quoted(name)));
  if (!is_classic_xml_name(name))
    return refused(
        fmt::format("invalid {} name {}: a name only XML 1.0's fifth edition allows, "
                    "which many readers refuse",
                    kind, quoted(name)));
  return {};
}

// Why no XML document can hold the text: its first character outside XML's character
// range (the C0 controls but tab, line feed and carriage return; U+FFFE, U+FFFF), named.
std::optional<std::string> unwritable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    if (!seq.valid) return std::string("bytes that are not UTF-8");
    if (!is_xml_char(seq.scalar))
      return fmt::format("U+{:04X}", static_cast<std::uint32_t>(seq.scalar));
    i += seq.length;
  }
  return std::nullopt;
}

Result<void, std::string> check_text(std::string_view text, std::string_view owner) {
  if (auto bad = unwritable(text))
    return refused(fmt::format("{} holds {}, which XML cannot hold", owner, *bad));
  return {};
}

// The text of a scalar as written (before escaping); nothing for any other kind.
std::optional<std::string> scalar_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Bool: return std::string(value.as_bool() ? "true" : "false");
    case Value::Kind::Integer: return std::to_string(value.as_integer());
    case Value::Kind::Float: return core::text_forms::float_display(value.as_float());
    case Value::Kind::String: return value.as_string().str();
    default: return std::nullopt;
  }
}

void xml_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// The namespace prefixes declared ("@xmlns:p") on the elements being written, innermost
// last: a prefixed name whose prefix no enclosing element declares is refused by every
// namespace-aware reader.
class PrefixScope {
 public:
  // The namespace a prefix stands for here, or nothing when none is declared.
  std::optional<std::string_view> uri_of(std::string_view prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    for (auto it = declared_.rbegin(); it != declared_.rend(); ++it)
      if (it->first == prefix) return std::string_view(it->second);
    return std::nullopt;
  }
  std::size_t mark() const { return declared_.size(); }
  void declare(std::string_view prefix, std::string uri) {
    declared_.emplace_back(prefix, std::move(uri));
  }
  void restore(std::size_t mark) { declared_.resize(mark); }

  static constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
  static constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

 private:
  std::vector<std::pair<std::string_view, std::string>> declared_;
};

// One element's attributes as written, its text and its children, gathered from an Object.
struct ElementParts {
  std::string attributes;
  std::optional<std::string> text;
  std::vector<const ValueMap::Entry*> children;
  // The prefixed attributes as (namespace, local name, name as written): two with the same
  // namespace and local name are one attribute given twice.
  std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> qualified;
};

class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : out_(out) {}

  Result<void, std::string> element(std::string_view name, const Value& value, std::size_t depth) {
    if (auto valid = check_name("element", name); !valid) return valid;
    if (depth > kMaxXmlDepth) return too_deep(name);
    switch (value.kind()) {
      case Value::Kind::Null:
        if (auto valid = check_prefix("element", name); !valid) return valid;
        xml_indent(out_, depth);
        out_ += fmt::format("<{}/>\n", name);
        return {};
      case Value::Kind::Array: return repeated(name, value.as_array(), depth);
      case Value::Kind::Object: return object(name, value.as_object(), depth);
      case Value::Kind::Bytes:
        return refused(
            fmt::format("element {} holds bytes, which XML text cannot hold", quoted(name)));
      default: return leaf(name, *scalar_text(value), depth);
    }
  }

 private:
  // The parse holds kMaxXmlDepth elements open: below them an element can only be an
  // empty-element tag.
  static std::unexpected<std::string> too_deep(std::string_view name) {
    return refused(
        fmt::format("element {} is nested deeper than {} elements, which the parse refuses",
                    quoted(name), kMaxXmlDepth));
  }

  Result<void, std::string> leaf(std::string_view name, const std::string& text,
                                 std::size_t depth) {
    if (depth >= kMaxXmlDepth) return too_deep(name);
    if (auto valid = check_prefix("element", name); !valid) return valid;
    if (auto valid = check_text(text, fmt::format("the text of element {}", quoted(name))); !valid)
      return valid;
    xml_indent(out_, depth);
    out_ += fmt::format("<{}>{}</{}>\n", name, escape_xml_text(text), name);
    return {};
  }

  // Same-named siblings. No element stands for an empty array or keeps an array inside an
  // array apart from its neighbours, so those are refused rather than lost.
  Result<void, std::string> repeated(std::string_view name, const core::Array& items,
                                     std::size_t depth) {
    if (items.empty())
      return refused(
          fmt::format("element {} is an empty array, which XML cannot hold", quoted(name)));
    for (const Value& item : items) {
      if (item.is_array())
        return refused(fmt::format(
            "element {} holds an array inside an array, which XML cannot hold", quoted(name)));
      if (auto written = element(name, item, depth); !written) return written;
    }
    return {};
  }

  Result<void, std::string> object(std::string_view name, const ValueMap& members,
                                   std::size_t depth) {
    const std::size_t mark = scope_.mark();
    auto written = declare_prefixes(name, members);
    if (written) written = write_object(name, members, depth);
    scope_.restore(mark);
    return written;
  }

  // Each "@xmlns:p" (and the default "@xmlns") as namespace readers require it: "xmlns" is
  // never declared, "xml" only as its own namespace, no other prefix bound to either
  // reserved namespace, and a prefix never undeclared (XML 1.0 has no empty prefixed one).
  Result<void, std::string> declare_prefixes(std::string_view name, const ValueMap& members) {
    for (const auto& [key, value] : members) {
      if (key.view() != "@xmlns" && !key.view().starts_with("@xmlns:")) continue;
      const std::string_view declaration = key.view().substr(1);
      const std::string_view prefix =
          declaration.size() > 5 ? declaration.substr(6) : std::string_view();
      const std::string uri = scalar_text(value).value_or("");
      const bool reserved =
          uri == PrefixScope::kXmlNamespace || uri == PrefixScope::kXmlnsNamespace;
      std::string_view fault;
      if (prefix == "xmlns") {
        fault = "declares the reserved prefix \"xmlns\"";
      } else if (prefix == "xml" ? uri != PrefixScope::kXmlNamespace : reserved) {
        fault = "binds a reserved prefix or namespace";
      } else if (!prefix.empty() && value.is_string() && uri.empty()) {
        fault = "is empty, which XML 1.0 cannot hold";
      }
      if (!fault.empty())
        return refused(fmt::format("namespace declaration {} of element {} {}", quoted(declaration),
                                   quoted(name), fault));
      if (!prefix.empty()) scope_.declare(prefix, uri);
    }
    return {};
  }

  Result<void, std::string> write_object(std::string_view name, const ValueMap& members,
                                         std::size_t depth) {
    if (auto valid = check_prefix("element", name); !valid) return valid;
    ElementParts parts;
    for (const ValueMap::Entry& entry : members) {
      const std::string_view key = entry.first.view();
      if (key.starts_with('@')) {
        if (auto added = add_attribute(parts, name, key.substr(1), entry.second); !added)
          return added;
      } else if (key == "#text") {
        auto text = element_text(name, entry.second);
        if (!text) return std::unexpected(std::move(text.error()));
        parts.text = std::move(*text);
      } else {
        parts.children.push_back(&entry);
      }
    }
    const bool start_tag = parts.text || !parts.children.empty() || members.empty();
    if (start_tag && depth >= kMaxXmlDepth) return too_deep(name);
    xml_indent(out_, depth);
    if (parts.children.empty()) {
      if (parts.text) {
        out_ += fmt::format("<{}{}>{}</{}>\n", name, parts.attributes, escape_xml_text(*parts.text),
                            name);
      } else if (members.empty()) {
        out_ += fmt::format("<{}></{}>\n", name, name);  // read back as an empty Object, not Null
      } else {
        out_ += fmt::format("<{}{}/>\n", name, parts.attributes);
      }
      return {};
    }
    out_ += fmt::format("<{}{}>\n", name, parts.attributes);
    if (parts.text) {
      xml_indent(out_, depth + 1);
      out_ += escape_xml_text(*parts.text);
      out_ += '\n';
    }
    for (const ValueMap::Entry* child : parts.children)
      if (auto written = element(child->first.view(), child->second, depth + 1); !written)
        return written;
    xml_indent(out_, depth);
    out_ += fmt::format("</{}>\n", name);
    return {};
  }

  Result<void, std::string> add_attribute(ElementParts& parts, std::string_view element,
                                          std::string_view attribute, const Value& value) {
    if (auto valid = check_name("attribute", attribute); !valid) return valid;
    if (auto valid = check_prefix("attribute", attribute); !valid) return valid;
    const std::optional<std::string> text = scalar_text(value);
    if (!text)
      return refused(fmt::format(
          "attribute {} of element {} is {}; an attribute holds a string, a number or a boolean",
          quoted(attribute), quoted(element), value.type_name()));
    if (auto valid = check_text(
            *text, fmt::format("attribute {} of element {}", quoted(attribute), quoted(element)));
        !valid)
      return valid;
    if (auto unique = check_unique(parts, element, attribute); !unique) return unique;
    parts.attributes += fmt::format(" {}=\"{}\"", attribute, escape_xml_attribute(*text));
    return {};
  }

  Result<void, std::string> check_unique(ElementParts& parts, std::string_view element,
                                         std::string_view attribute) {
    const std::size_t colon = attribute.find(':');
    if (colon == std::string_view::npos || attribute.starts_with("xmlns:")) return {};
    const std::string_view uri =
        *scope_.uri_of(attribute.substr(0, colon));  // checked as bound before
    const std::string_view local = attribute.substr(colon + 1);
    for (const auto& [other_uri, other_local, other] : parts.qualified)
      if (other_uri == uri && other_local == local)
        return refused(
            fmt::format("attributes {} and {} of element {} are one name in the namespace {}",
                        quoted(other), quoted(attribute), quoted(element), quoted(uri)));
    parts.qualified.emplace_back(uri, local, attribute);
    return {};
  }

  Result<std::string, std::string> element_text(std::string_view element, const Value& value) {
    std::optional<std::string> text = scalar_text(value);
    if (!text)
      return refused(
          fmt::format("\"#text\" of element {} is {}; text is a string, a number or a boolean",
                      quoted(element), value.type_name()));
    if (auto valid = check_text(*text, fmt::format("the text of element {}", quoted(element)));
        !valid)
      return std::unexpected(std::move(valid.error()));
    return std::move(*text);
  }

  // A qualified name is prefix:local, and its prefix must be declared here or above; an
  // attribute's "xmlns" prefix is itself a declaration.
  Result<void, std::string> check_prefix(std::string_view kind, std::string_view name) const {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view prefix = name.substr(0, colon);
    const std::string_view local = name.substr(colon + 1);
    if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos)
      return refused(
          fmt::format("invalid {} name {}: a qualified name is prefix:local", kind, quoted(name)));
    if (prefix == "xmlns") {
      if (kind == "attribute") return {};
      return refused(
          fmt::format("invalid element name {}: the prefix \"xmlns\" is reserved", quoted(name)));
    }
    if (scope_.uri_of(prefix)) return {};
    return refused(fmt::format("the prefix {} of {} {} has no namespace declared (\"@xmlns:{}\")",
                               quoted(prefix), kind, quoted(name), prefix));
  }

  std::string& out_;
  PrefixScope scope_;
};

}  // namespace

bool is_xml_name(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    if (!seq.valid || !(i == 0 ? is_name_start(seq.scalar) : is_name_char(seq.scalar)))
      return false;
    i += seq.length;
  }
  return true;
}

Result<Value, std::string> xml_to_value(std::string_view text) {
  std::string_view content = text;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  // No markup at all is an empty document, not an error.
  if (trim_xml_space(content).empty()) return Value(ValueMap{});
  // libxml2 lets some ill-formed sequences (overlong forms in CDATA among them) through, so
  // every section of the text (names, attributes, text, CDATA, comments, instructions) is
  // checked here, whole, before it sees a byte.
  if (auto bad = core::utf8::error_text(text))
    return std::unexpected(fmt::format("{}document is not UTF-8: {}", kParseError, *bad));
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(fmt::format("{}document larger than {} bytes", kParseError, INT_MAX));
  // libxml2 sets up its globals once, before any thread parses.
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  // Read as UTF-8 whatever the declaration says; no DTD, no network, no entity expansion.
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
      xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_IGNORE_ENC));
  if (!reader) return std::unexpected(fmt::format("{}cannot start the reader", kParseError));
  std::optional<ReaderError> error;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), keep_first_error, &error);
  DocumentBuilder builder(text);
  int status;
  while ((status = xmlTextReaderRead(reader.get())) == 1) {
    switch (xmlTextReaderNodeType(reader.get())) {
      case XML_READER_TYPE_ELEMENT: {
        const std::string_view name = xml_text(xmlTextReaderConstName(reader.get()));
        auto started = builder.start(name, xmlTextReaderIsEmptyElement(reader.get()) == 1);
        if (!started) return std::unexpected(std::move(started.error()));
        break;
      }
      case XML_READER_TYPE_END_ELEMENT: builder.end(); break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:  // character data like any other, only written unescaped
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        builder.text(xml_text(xmlTextReaderConstValue(reader.get())));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        // Declared by a DOCTYPE; expanding it is exactly what is refused.
        return std::unexpected(fmt::format("unrecognized entity `&{};`",
                                           xml_text(xmlTextReaderConstName(reader.get()))));
      default: break;  // comments, processing instructions, the DOCTYPE
    }
  }
  if (status != 0 || error) return std::unexpected(failure_text(text, error));
  return builder.take();
}

Value xml_path_query(const Value& document, std::string_view path) {
  const Value* current = &document;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty()) continue;
    const ValueMap* members = current->if_object();
    if (members == nullptr) return Value();
    current = members->find(segment);
    if (current == nullptr) return Value();
  }
  return current->clone();
}

Result<void, std::string> value_to_xml(std::string& out, std::string_view name, const Value& value,
                                       std::size_t depth) {
  return XmlWriter(out).element(name, value, depth);
}

Result<void, std::string> document_to_xml(std::string& out, const ValueMap& data) {
  if (data.empty()) return refused("the data object is empty; a document has one root element");
  if (data.size() > 1) {
    std::vector<std::string_view> names;
    for (const auto& entry : data) names.push_back(entry.first.view());
    return refused(fmt::format("the data object has {} members {}; a document has one root element",
                               data.size(), core::text_forms::string_list_debug(names)));
  }
  const auto& [name, value] = *data.begin();
  if (value.is_array())
    return refused(fmt::format("the root element {} is an array; a document has one root element",
                               quoted(name.view())));
  return value_to_xml(out, name.view(), value, 0);
}

void insert_xml_child(ValueMap& members, std::string_view name, Value value) {
  Value* existing = members.find(name);
  if (existing == nullptr) {
    members.insert(SharedText(name), std::move(value));
  } else if (core::Array* items = existing->if_array()) {
    items->push_back(std::move(value));
  } else {
    core::Array pair;
    pair.push_back(std::move(*existing));
    pair.push_back(std::move(value));
    *existing = Value(std::move(pair));
  }
}

}  // namespace verided::formats::xml

#include "formats/xml/xml_codec.hpp"

#include <fmt/format.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "formats/xml/xml_escape.hpp"

namespace verided::formats::xml {

namespace {

using core::SharedText;
using core::Value;
using core::ValueMap;

constexpr std::string_view kParseError = "XML parse error: ";

// ---- the source text's tags, as written ----

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct RawTag {
  enum class Kind { Start, Empty, End, None } kind = Kind::None;
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;  // values as written
};

// Walks the tags of a document in order, skipping comments, CDATA sections, processing
// instructions and declarations. libxml2 resolves references in attribute values and
// normalises their white space; the values are kept as written, so they are read here
// from the source, tag by tag in step with the reader. Reads only text that the reader has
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

ValueMap attribute_members(const RawTag& tag) {
  ValueMap members;
  for (const auto& [name, value] : tag.attributes)
    members.insert(SharedText(fmt::format("@{}", name)), Value::from_str(value));
  return members;
}

Value finished_value(Frame& frame) {
  const std::string_view text = core::utf8::trim_white_space(frame.text);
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
    ValueMap members = attribute_members(tag);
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
  if (is_xml_name(name)) return {};
  std::string quoted;
  core::json::write_string(quoted, name);
  return std::unexpected(fmt::format("XML generation error: invalid {} name {}", kind, quoted));
}

void xml_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

std::string scalar_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Bool: return value.as_bool() ? "true" : "false";
    case Value::Kind::Integer: return std::to_string(value.as_integer());
    case Value::Kind::Float: return core::text_forms::float_display(value.as_float());
    case Value::Kind::String: return escape_xml(value.as_string().view());
    default: return {};
  }
}

Result<void, std::string> object_to_xml(std::string& out, std::string_view name,
                                        const ValueMap& members, std::size_t depth) {
  std::string attributes;
  const SharedText* text = nullptr;
  std::vector<const ValueMap::Entry*> children;
  for (const ValueMap::Entry& entry : members) {
    const std::string_view key = entry.first.view();
    if (key.starts_with('@')) {
      const SharedText* value = entry.second.if_string();
      if (value == nullptr) continue;
      const std::string_view attribute = key.substr(1);
      if (auto valid = check_name("attribute", attribute); !valid) return valid;
      attributes += fmt::format(" {}=\"{}\"", attribute, escape_xml(value->view()));
    } else if (key == "#text") {
      text = entry.second.if_string();
    } else {
      children.push_back(&entry);
    }
  }
  xml_indent(out, depth);
  if (children.empty()) {
    if (text != nullptr) {
      out += fmt::format("<{}{}>{}</{}>\n", name, attributes, escape_xml(text->view()), name);
    } else {
      out += fmt::format("<{}{}/>\n", name, attributes);
    }
    return {};
  }
  out += fmt::format("<{}{}>\n", name, attributes);
  if (text != nullptr) {
    xml_indent(out, depth + 1);
    out += escape_xml(text->view());
    out += '\n';
  }
  for (const ValueMap::Entry* child : children)
    if (auto written = value_to_xml(out, child->first.view(), child->second, depth + 1); !written)
      return written;
  xml_indent(out, depth);
  out += fmt::format("</{}>\n", name);
  return {};
}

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
  if (core::utf8::trim_white_space(content).empty()) return Value(ValueMap{});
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
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        builder.text(xml_text(xmlTextReaderConstValue(reader.get())));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        // Declared by a DOCTYPE; expanding it is exactly what is refused.
        return std::unexpected(fmt::format("unrecognized entity `&{};`",
                                           xml_text(xmlTextReaderConstName(reader.get()))));
      default: break;  // CDATA, comments, processing instructions, the DOCTYPE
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
  if (auto valid = check_name("element", name); !valid) return valid;
  switch (value.kind()) {
    case Value::Kind::Null:
      xml_indent(out, depth);
      out += fmt::format("<{}/>\n", name);
      return {};
    case Value::Kind::Array:
      for (const Value& item : value.as_array())
        if (auto written = value_to_xml(out, name, item, depth); !written) return written;
      return {};
    case Value::Kind::Object: return object_to_xml(out, name, value.as_object(), depth);
    default:
      xml_indent(out, depth);
      out += fmt::format("<{}>{}</{}>\n", name, scalar_text(value), name);
      return {};
  }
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

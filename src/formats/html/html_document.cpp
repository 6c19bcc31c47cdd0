/*
 * Runs HTML text through Gumbo and lays the resulting tree out as a flat array of element records,
 * which every Element handle reads by index. Parsing goes in stages: a nesting check, UTF-8
 * repair, the Gumbo parse, then passes that number the elements, link siblings and count types.
 * Once parsing returns, the records and the Gumbo tree beneath them are only read. Names, parents,
 * siblings and positions come straight from the records, while attributes, text and inner HTML go
 * back to the Gumbo nodes. Tree walks keep their own stack instead of recursing.
 */
#include "formats/html/html_document.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gumbo.h>

#include "core/utf8.hpp"
#include "formats/html/internal/nesting_scan.hpp"

namespace verided::formats::html {

namespace {

// Marks a missing link: a parent that is the document, or no sibling on that side.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Template nodes keep their data in v.element like ordinary elements, so a caller may read that
// member once this returns true.
bool html_is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Whitespace-only and CDATA nodes are text nodes of the document as well.
bool html_is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

// Gumbo vectors hold untyped pointers. REQUIRES: i < children.length.
const GumboNode* html_child(const GumboVector& children, unsigned i) {
  return static_cast<const GumboNode*>(children.data[i]);
}

// Bytes outside A to Z stay as they are, so multi-byte UTF-8 sequences survive.
void html_ascii_lower(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

Namespace html_namespace_of(const GumboElement& element) {
  switch (element.tag_namespace) {
    case GUMBO_NAMESPACE_SVG: return Namespace::Svg;
    case GUMBO_NAMESPACE_MATHML: return Namespace::MathMl;
    default: return Namespace::Html;
  }
}

// The parser knows common tags by number only; any other name is read back from the
// start tag as written, lower-cased as the tokenizer does. SVG's mixed-case names are
// restored afterwards.
std::string html_element_name(const GumboElement& element) {
  std::string name;
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(element.tag);
  } else {
    // The piece starts as the whole tag and is narrowed to the name: "<My-Tag id=a>" becomes
    // "My-Tag", then "my-tag". An element without a start tag in the text has null data and leaves
    // the name empty.
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    if (piece.data != nullptr) name.assign(piece.data, piece.length);
    html_ascii_lower(name);
  }
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    const GumboStringPiece piece{name.data(), name.size()};
    // A null result means SVG has no mixed-case form of this name, and the lower-case one stands.
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) name = adjusted;
  }
  return name;
}

// The prefix an adjusted foreign attribute is written with; the parser keeps only the
// local part as its name.
std::string_view html_attribute_prefix(const GumboAttribute& attribute) {
  switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink";
    case GUMBO_ATTR_NAMESPACE_XML: return "xml";
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      // A plain "xmlns" attribute has no prefix, whereas "xmlns:xlink" is stored as "xlink" and
      // needs it back.
      return std::string_view(attribute.name) == "xmlns" ? "" : "xmlns";
    default: return "";
  }
}

// Compares without building the joined name. For "xlink:href" the sizes must agree first (10 = 5 +
// 1 + 4), which also keeps the index of the colon in range.
bool html_attribute_named(const GumboAttribute& attribute, std::string_view qualified) {
  const std::string_view prefix = html_attribute_prefix(attribute);
  const std::string_view local = attribute.name;
  if (prefix.empty()) return local == qualified;
  return qualified.size() == prefix.size() + 1 + local.size() && qualified.starts_with(prefix) &&
         qualified[prefix.size()] == ':' && qualified.ends_with(local);
}

void html_append_attribute_name(const GumboAttribute& attribute, std::string& out) {
  const std::string_view prefix = html_attribute_prefix(attribute);
  if (!prefix.empty()) {
    out += prefix;
    out += ':';
  }
  out += attribute.name;
}

// Within the HTML namespace these are serialised as a start tag alone, with no children and no end
// tag.
constexpr std::array<std::string_view, 18> kVoidElements{
    "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
    "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};

// The parser reads noscript contents as markup (scripting off), so its text children were
// decoded and are escaped again here; the other raw-text elements keep theirs literal.
constexpr std::array<std::string_view, 7> kRawTextElements{
    "style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"};

bool html_is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Escapes & and U+00A0 always, < and > in text, " in attribute values.
void html_escape(std::string_view text, bool attribute_mode, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // U+00A0 is the two bytes C2 A0 in UTF-8. Both are consumed together; a C2 followed by any
    // other byte is copied through as part of its own character.
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else if (attribute_mode && c == '"') {
      out += "&quot;";
    } else if (!attribute_mode && c == '<') {
      out += "&lt;";
    } else if (!attribute_mode && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

// Attributes keep the parser's order and are always double-quoted, which is why escaping the
// double quote is enough for values. One with an empty value is written as disabled="".
void html_write_start_tag(const GumboElement& element, std::string_view name, std::string& out) {
  out += '<';
  out += name;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    out += ' ';
    html_append_attribute_name(*attribute, out);
    out += "=\"";
    html_escape(attribute->value, /*attribute_mode=*/true, out);
    out += '"';
  }
  out += '>';
}

// The namespace matters: a style element inside SVG has its text escaped like any other.
bool html_keeps_raw_text(Namespace name_space, std::string_view name) {
  return name_space == Namespace::Html && html_is_one_of(name, kRawTextElements);
}

}  // namespace

// One element of the tree with what the selector matcher asks of it, worked out once.
struct ElementRecord {
  // Points into the Gumbo tree owned by Tree::output, so it lives as long as the Tree.
  const GumboNode* node;
  std::string name;
  Namespace name_space;
  std::size_t parent;  // kNone under the document
  std::size_t previous = kNone;
  std::size_t next = kNone;
  // Positions count from 1; the zeros here last only until the linking and counting passes have
  // run.
  std::size_t position = 0;
  std::size_t sibling_count = 0;
  std::size_t position_of_type = 0;
  std::size_t count_of_type = 0;
};

// Owns the Gumbo output and the records pointing into it. Copying is disabled because two copies
// would destroy the same output twice.
struct Element::Tree {
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    // The options supply the deallocator, which must pair with the allocator used for parsing;
    // parse() starts from the same defaults and leaves both alone.
    if (output != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output);
  }

  GumboOutput* output = nullptr;
  std::vector<ElementRecord> records;
};

namespace {

// Numbers the elements in document order (a pre-order walk kept on an explicit stack:
// documents may nest far deeper than the thread's stack would allow).
void html_collect_elements(Element::Tree& tree) {
  // `next` is the child to visit next, and `element` is the record index that those children get
  // as their parent.
  struct Frame {
    const GumboVector* children;
    unsigned next;
    std::size_t element;
  };
  std::vector<Frame> stack{{&tree.output->document->v.document.children, 0, kNone}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children->length) {
      stack.pop_back();
      continue;
    }
    // The index advances before the push below, which may reallocate the stack and leave `top`
    // dangling.
    const GumboNode* child = html_child(*top.children, top.next++);
    if (!html_is_element(child)) continue;
    const GumboElement& element = child->v.element;
    // A parent is recorded before its children, so its index is always smaller. An empty page
    // gives html 0, head 1 and body 2, with parents kNone, 0 and 0.
    tree.records.push_back(
        ElementRecord{child, html_element_name(element), html_namespace_of(element), top.element});
    stack.push_back({&element.children, 0, tree.records.size() - 1});
  }
}

// Children of one parent appear in document order, so one pass links each element to
// the previous child of its parent.
void html_link_siblings(std::vector<ElementRecord>& records) {
  // Slot 0 stands for the document and slot p + 1 for the element with index p, hence the extra
  // entry.
  std::vector<std::size_t> last_child(records.size() + 1, kNone);
  const auto slot = [](const ElementRecord& r) { return r.parent == kNone ? 0 : r.parent + 1; };
  for (std::size_t i = 0; i < records.size(); ++i) {
    ElementRecord& record = records[i];
    const std::size_t previous = last_child[slot(record)];
    record.previous = previous;
    record.position = 1;
    if (previous != kNone) {
      records[previous].next = i;
      record.position = records[previous].position + 1;
    }
    last_child[slot(record)] = i;
  }
  // Each slot now holds its parent's final child, whose position equals the number of children.
  // With three children, all three get 3.
  for (ElementRecord& record : records)
    record.sibling_count = records[last_child[slot(record)]].position;
}

void html_count_types(std::vector<ElementRecord>& records) {
  using Key = std::tuple<std::size_t, Namespace, std::string_view>;
  // The keys view the names inside the records, so the vector must not grow while the map lives.
  // For siblings p, a, p the first loop gives positions 1, 1, 2 and the second gives counts 2, 1,
  // 2.
  std::map<Key, std::size_t> counts;
  for (ElementRecord& record : records)
    record.position_of_type = ++counts[Key{record.parent, record.name_space, record.name}];
  for (ElementRecord& record : records)
    record.count_of_type = counts[Key{record.parent, record.name_space, record.name}];
}

}  // namespace

// The depth is checked before the parser runs, since the parse itself is the costly step. A
// reported depth of 512 passes and 513 is refused.
Result<Document, HtmlError> Document::parse(std::string_view html) {
  if (internal::nesting_depth(html, kMaxNesting) > kMaxNesting)
    return std::unexpected(
        HtmlError{fmt::format("HTML nests deeper than {} elements", kMaxNesting)});
  std::string repaired;
  if (!core::utf8::is_valid(html)) {
    repaired = core::utf8::replace_invalid(html);
    html = repaired;
  }
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are of no use here, and a badly broken page would record one per
  // token, each with a copy of the open-element stack.
  options.max_errors = 0;
  // The Tree exists before the parse so that its destructor frees the output if a later pass
  // throws.
  auto tree = std::make_unique<Element::Tree>();
  tree->output = gumbo_parse_with_options(&options, html.data(), html.size());
  // Collecting must come first: the other two passes work on the finished records and add none.
  html_collect_elements(*tree);
  html_link_siblings(tree->records);
  html_count_types(tree->records);
  return Document(std::move(tree));
}

Document::Document(std::unique_ptr<Element::Tree> tree) : tree_(std::move(tree)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete
// Element::Tree to delete it. A moved-from Document holds no tree, so size() and element() must
// not be called on it.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::size_t Document::size() const { return tree_->records.size(); }

// The index is not checked. The handle keeps the Tree's heap address, which stays the same when
// the Document moves.
Element Document::element(std::size_t index) const { return Element(tree_.get(), index); }

std::string_view Element::name() const { return doc_->records[index_].name; }

Namespace Element::name_space() const { return doc_->records[index_].name_space; }

// The comparison is exact, so an HTML attribute must be asked for in lower case. An attribute with
// an empty value returns an empty view, distinct from nullopt.
std::optional<std::string_view> Element::attribute(std::string_view name) const {
  const GumboVector& attributes = doc_->records[index_].node->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (html_attribute_named(*attribute, name)) return std::string_view(attribute->value);
  }
  return std::nullopt;
}

// Starts from the element's children, so nothing beside the element is read. Text is appended when
// reached and a child element is entered at once, so a, <b>b</b>, c gives "abc".
std::string Element::text() const {
  std::string out;
  std::vector<std::pair<const GumboVector*, unsigned>> stack{
      {&doc_->records[index_].node->v.element.children, 0}};
  while (!stack.empty()) {
    auto& [children, next] = stack.back();
    if (next == children->length) {
      stack.pop_back();
      continue;
    }
    const GumboNode* child = html_child(*children, next++);
    if (html_is_text(child))
      out += child->v.text.text;
    else if (html_is_element(child))
      stack.emplace_back(&child->v.element.children, 0);
  }
  return out;
}

// The bottom frame is the element itself and writes no tags. A child's start tag is written when
// it is met and its end tag when its frame runs out, which keeps the two properly nested.
std::string Element::inner_html() const {
  std::string out;
  struct Frame {
    const GumboNode* element;
    unsigned next;
    std::string name;
    bool raw_text;
  };
  const ElementRecord& self = doc_->records[index_];
  std::vector<Frame> stack;
  // Taking the flag from the element itself makes the inner HTML of a script come out unescaped.
  stack.push_back({self.node, 0, self.name, html_keeps_raw_text(self.name_space, self.name)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = top.element->v.element.children;
    if (top.next == children.length) {
      // The element's own end tag is not part of its content.
      if (stack.size() > 1) out += "</" + top.name + ">";
      stack.pop_back();
      continue;
    }
    const bool raw_text = top.raw_text;
    const GumboNode* child = html_child(children, top.next++);
    if (html_is_element(child)) {
      const GumboElement& element = child->v.element;
      std::string name = html_element_name(element);
      html_write_start_tag(element, name, out);
      const Namespace name_space = html_namespace_of(element);
      // A void element gets no frame, so no end tag follows. An SVG or MathML element sharing such
      // a name is still closed.
      if (name_space != Namespace::Html || !html_is_one_of(name, kVoidElements)) {
        const bool keeps_raw = html_keeps_raw_text(name_space, name);
        stack.push_back({child, 0, std::move(name), keeps_raw});
      }
    } else if (html_is_text(child)) {
      if (raw_text)
        out += child->v.text.text;
      else
        html_escape(child->v.text.text, /*attribute_mode=*/false, out);
    } else if (child->type == GUMBO_NODE_COMMENT) {
      out += "<!--";
      out += child->v.text.text;
      out += "-->";
    }
  }
  return out;
}

std::optional<Element> Element::parent() const {
  const std::size_t parent = doc_->records[index_].parent;
  if (parent == kNone) return std::nullopt;
  return Element(doc_, parent);
}

bool Element::is_root() const { return doc_->records[index_].parent == kNone; }

std::optional<Element> Element::previous_sibling() const {
  const std::size_t previous = doc_->records[index_].previous;
  if (previous == kNone) return std::nullopt;
  return Element(doc_, previous);
}

std::optional<Element> Element::next_sibling() const {
  const std::size_t next = doc_->records[index_].next;
  if (next == kNone) return std::nullopt;
  return Element(doc_, next);
}

// These are plain lookups of values computed during parsing. The counts include the element
// itself, so an only child has position 1 and sibling count 1.
std::size_t Element::position() const { return doc_->records[index_].position; }
std::size_t Element::sibling_count() const { return doc_->records[index_].sibling_count; }
std::size_t Element::position_of_type() const { return doc_->records[index_].position_of_type; }
std::size_t Element::count_of_type() const { return doc_->records[index_].count_of_type; }

// Stops at the first element or text child. Whitespace is text here, so a paragraph holding one
// space has content, while one holding just a comment has none.
bool Element::has_content() const {
  const GumboVector& children = doc_->records[index_].node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const GumboNode* child = html_child(children, i);
    if (html_is_element(child) || html_is_text(child)) return true;
  }
  return false;
}

}  // namespace verided::formats::html

/*
 * Turns untrusted HTML into a fragment holding only permitted elements and attributes. The clean
 * function parses the text with gumbo into a tree, and Cleaner walks that tree, appending to one
 * output string. For each node, open writes the start tag or the escaped text and leaves the
 * matching end tag in close_, which run stores on its stack until the children are done.
 * Attributes pass through the element table and, where they hold a URL, through the scheme check.
 * The output is rebuilt from the tree and not cut from the input, so even harmless markup can come
 * out spelled differently.
 */
#include "nodes/security/internal/html_sanitizer.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

namespace verided::nodes::security::html_sanitizer {

namespace {

using Names = std::set<std::string, std::less<>>;

const Names& url_schemes() {
  static const Names schemes{"bitcoin", "ftp",  "ftps", "geo",  "http", "https",       "im",   "irc",  "ircs",
                             "magnet",  "mailto", "mms", "mx",  "news", "nntp",        "openpgp4fpr", "sip", "sms",
                             "smsto",   "ssh",  "tel",  "url",  "webcal", "wtai",      "xmpp"};
  return schemes;
}

// Attributes granted per element, on top of the generic lang and title. An element without a row
// gets just those two, and a name found in neither place, such as onclick or style, is dropped. A
// row has no effect unless the element itself is allowed.
const std::map<std::string, Names, std::less<>>& element_attributes() {
  static const std::map<std::string, Names, std::less<>> table{
      {"a", {"href", "hreflang"}},
      {"bdo", {"dir"}},
      {"blockquote", {"cite"}},
      {"col", {"align", "char", "charoff", "span"}},
      {"colgroup", {"align", "char", "charoff", "span"}},
      {"del", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "src", "width"}},
      {"ins", {"cite", "datetime"}},
      {"ol", {"start"}},
      {"q", {"cite"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"tbody", {"align", "char", "charoff"}},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"tfoot", {"align", "char", "charoff"}},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
      {"thead", {"align", "char", "charoff"}},
      {"tr", {"align", "char", "charoff"}},
  };
  return table;
}

bool generic_attribute(std::string_view name) { return name == "lang" || name == "title"; }

// Attributes whose value is a URL and so must pass the scheme check.
bool url_attribute(std::string_view name) {
  // This list names more attributes than the element table grants, so that adding one of them
  // there, such as poster, brings its scheme check along.
  return name == "href" || name == "src" || name == "cite" || name == "longdesc" || name == "action" ||
         name == "formaction" || name == "poster" || name == "background";
}

// Elements that have no content and no end tag; open writes their start tag and stops there.
bool void_element(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kVoid{"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                                          "input", "link", "meta", "param", "source", "track", "wbr"};
  return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The URL's scheme as a browser reads it (leading controls and spaces skipped, tabs and
// line breaks ignored), lower-cased; empty for a relative URL.
std::string url_scheme(std::string_view url) {
  // For a URL of a space, "Java", a tab and "Script:x", the space is skipped here, the tab is
  // ignored in the loop, and the colon ends the scan with "javascript". Comparing the raw text
  // instead would miss that spelling.
  std::size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  std::string scheme;
  for (std::size_t i = start; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit_or_sign = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A character that cannot belong to a scheme, met before any colon, makes the URL relative:
    // "page/a:b" stops at the slash. A digit or sign may not come first, so "1a:b" has no scheme
    // either.
    if (!alpha && !(digit_or_sign && !scheme.empty())) return "";
    scheme.push_back(ascii_lower(c));
  }
  return "";
}

// A relative URL has no scheme to judge and is let through; any other must have its scheme in the
// list.
bool url_allowed(std::string_view url) {
  const std::string scheme = url_scheme(url);
  return scheme.empty() || url_schemes().contains(scheme);
}

std::string element_name(const GumboElement& element) {
  std::string name;
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(element.tag);
  } else {
    // Gumbo has no name for a tag it does not know, so the name is cut out of the source text. It
    // is lower-cased because the source keeps the author's spelling while the allowed names are
    // compared exactly.
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    if (piece.data != nullptr) name.assign(piece.data, piece.length);
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
  }
  return name;
}

// Text and attribute values need different escapes: a"<b becomes a"&lt;b as text and a&quot;<b
// inside a quoted attribute. A no-break space is the two bytes C2 A0 in UTF-8, so its branch moves
// the index on once more to consume the second.
void escape(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') out.append("&amp;");
    else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') out.append("&nbsp;"), ++i;
    else if (attribute && c == '"') out.append("&quot;");
    else if (!attribute && c == '<') out.append("&lt;");
    else if (!attribute && c == '>') out.append("&gt;");
    else out.push_back(c);
  }
}

// Serves one run, since run moves the collected output away. It keeps a reference to the allowed
// names, which must outlive it.
class Cleaner {
 public:
  explicit Cleaner(const Names& allowed) : allowed_(allowed) {}

  // Depth-first over the tree with an explicit stack, so no nesting depth can exhaust
  // the thread's stack.
  std::string run(const GumboNode* root) {
    struct Frame {
      const GumboVector* children;
      unsigned next;
      std::string close;
    };
    std::vector<Frame> stack;
    // The walk begins with the root's children, so the root element itself is never written and
    // its frame has no closing text.
    stack.push_back({&root->v.element.children, 0, ""});
    while (!stack.empty()) {
      Frame& top = stack.back();
      // With its children used up, the element's end tag is written and its frame dropped. For
      // <b><i>x</i></b> the stack therefore closes i before b.
      if (top.next >= top.children->length) {
        out_.append(top.close);
        stack.pop_back();
        continue;
      }
      // The index moves on before open and push_back run, because growing the vector may move the
      // frames and leave `top` dangling. Do not use `top` after the push.
      const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
      if (const GumboVector* children = open(node)) stack.push_back({children, 0, close_});
    }
    return std::move(out_);
  }

 private:
  // Writes what comes before the node's children; gives the children to walk, if any,
  // with their closing text in `close_`.
  const GumboVector* open(const GumboNode* node) {
    // An unwrapped element returns its children without setting a closing text, so a leftover from
    // the previous element must not survive here.
    close_.clear();
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: escape(out_, node->v.text.text, false); return nullptr;
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_DOCUMENT: return nullptr;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: break;
    }
    const GumboElement& element = node->v.element;
    const std::string name = element_name(element);
    // Tested before the allowed names, because unwrapping these two would turn their code into
    // visible text.
    if (name == "script" || name == "style") return nullptr;
    if (!allowed_.contains(name)) return &element.children;  // unwrapped: children only
    out_.push_back('<');
    out_.append(name);
    write_attributes(name, element);
    out_.push_back('>');
    if (void_element(name)) return nullptr;
    close_ = "</" + name + ">";
    return &element.children;
  }

  void write_attributes(const std::string& name, const GumboElement& element) {
    const auto per_element = element_attributes().find(name);
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      // Gumbo stores an attribute such as xlink:href in foreign content under the local name
      // "href" with a namespace mark. Skipping marked ones keeps them from being taken for the
      // plain HTML attribute.
      if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      const std::string_view attr(attribute->name);
      const bool allowed = generic_attribute(attr) ||
                           (per_element != element_attributes().end() && per_element->second.contains(attr));
      if (!allowed) continue;
      // A refused URL costs the element that one attribute; the tag and its other attributes stay.
      if (url_attribute(attr) && !url_allowed(attribute->value)) continue;
      out_.push_back(' ');
      out_.append(attr);
      out_.append("=\"");
      escape(out_, attribute->value, true);
      out_.push_back('"');
    }
    // The table does not grant rel, so one in the source has already been dropped and this cannot
    // write a second. It is added to a link without href as well.
    if (name == "a") out_.append(" rel=\"noopener noreferrer\"");
  }

  const Names& allowed_;
  std::string out_;
  // Second result of open: the end tag for the children just returned. The run loop copies it into
  // the new frame before the next call clears it.
  std::string close_;
};

// Deleter for the parse result. It carries a copy of the options because gumbo releases memory
// through the deallocator named in them, which must be the one the parse used.
struct OutputFree {
  GumboOptions options;
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&options, output); }
};

}  // namespace

const Names& default_allowed_elements() {
  static const Names names{
      "a",      "abbr",    "acronym", "area",   "article", "aside",  "b",     "bdi",        "bdo",     "blockquote",
      "br",     "caption", "center",  "cite",   "code",    "col",    "colgroup", "data",    "dd",      "del",
      "details", "dfn",    "div",     "dl",     "dt",      "em",     "figcaption", "figure", "footer",  "h1",
      "h2",     "h3",      "h4",      "h5",     "h6",      "header", "hgroup", "hr",        "i",       "img",
      "ins",    "kbd",     "li",      "map",    "mark",    "nav",    "ol",    "p",          "pre",     "q",
      "rp",     "rt",      "rtc",     "ruby",   "s",       "samp",   "small", "span",       "strike",  "strong",
      "sub",    "summary", "sup",     "table",  "tbody",   "td",     "th",    "thead",      "time",    "tr",
      "tt",     "u",       "ul",      "var",    "wbr"};
  return names;
}

std::string clean(std::string_view html, const Names* allowed) {
  GumboOptions options = kGumboDefaultOptions;
  // Parses the text as if it stood inside body, so loose text and inline tags are accepted without
  // a surrounding document being made up for them.
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // Parse errors are never read; recording one per unclosed tag made deep nesting slow.
  options.max_errors = 0;
  std::unique_ptr<GumboOutput, OutputFree> output(gumbo_parse_with_options(&options, html.data(), html.size()),
                                                  OutputFree{options});
  if (!output || output->root == nullptr) return "";
  return Cleaner(allowed != nullptr ? *allowed : default_allowed_elements()).run(output->root);
}

}  // namespace verided::nodes::security::html_sanitizer

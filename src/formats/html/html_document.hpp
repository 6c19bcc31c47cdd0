// html::Document: an HTML document parsed by the HTML5 algorithm, which repairs any input
// into a tree, seen as its elements in document order; html::Element: a
// handle on one of them, with what the scraping node reads (text, inner HTML, attributes)
// and what the CSS selector matcher walks (names, parents, siblings and their positions).
//
// A Document is immutable once parsed and may be read from any number of threads at once.
// An Element is a cheap copy that stays valid as long as its Document lives (moving the
// Document does not invalidate it).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::formats::html {

enum class Namespace { Html, Svg, MathMl };

class Element {
 public:
  // The local name: lower case for HTML elements; SVG names keep their adjusted case
  // ("foreignObject", "clipPath").
  std::string_view name() const;
  Namespace name_space() const;

  // The value of the attribute with exactly this qualified name ("href", "xlink:href"),
  // or nullopt when the element has none.
  std::optional<std::string_view> attribute(std::string_view name) const;

  // Every text node below the element in document order, concatenated as it stands:
  // script and style contents included, no separator, no trimming.
  std::string text() const;
  // The element's children serialised as HTML: void elements without an end tag, text
  // and attribute values escaped, raw-text element contents kept literal.
  std::string inner_html() const;

  // The parent element; nullopt for an element directly under the document.
  std::optional<Element> parent() const;
  // Whether the element's parent is the document.
  bool is_root() const;
  // The nearest element siblings; nullopt at either end.
  std::optional<Element> previous_sibling() const;
  std::optional<Element> next_sibling() const;
  // The element's place among its parent's element children (1-based) and their
  // number; the same among the children of its own name and namespace.
  std::size_t position() const;
  std::size_t sibling_count() const;
  std::size_t position_of_type() const;
  std::size_t count_of_type() const;
  // Whether the element has an element or text child (comments do not count).
  bool has_content() const;

  // The element's place in document order, from 0.
  std::size_t index() const { return index_; }

  friend bool operator==(const Element& a, const Element& b) {
    return a.doc_ == b.doc_ && a.index_ == b.index_;
  }

  struct Tree;

 private:
  friend class Document;
  Element(const Tree* doc, std::size_t index) : doc_(doc), index_(index) {}

  const Tree* doc_;
  std::size_t index_;
};

// Why a page was not parsed.
struct HtmlError {
  std::string message;
};

// Deeper than this the parse refuses a page (browsers stop nesting at the same depth): the
// parser's cost grows with the depth on every tag, so a page nested ten thousand deep
// would take minutes.
inline constexpr std::size_t kMaxNesting = 512;

class Document {
 public:
  // Parses any text whose elements nest at most kMaxNesting deep; invalid UTF-8 is read as
  // U+FFFD. A deeper page gives "HTML nests deeper than 512 elements".
  static Result<Document, HtmlError> parse(std::string_view html);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The number of elements, the implied html, head and body included.
  std::size_t size() const;
  // REQUIRES: index < size(). Elements are numbered in document order.
  Element element(std::size_t index) const;

 private:
  explicit Document(std::unique_ptr<Element::Tree> tree);
  std::unique_ptr<Element::Tree> tree_;
};

}  // namespace verided::formats::html

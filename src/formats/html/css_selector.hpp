// css::SelectorList: a CSS selector list, parsed from its text and matched against the
// elements of an html::Document.
//
// Understood: lists (`,`); compound selectors of a type (`*` or a name, ASCII
// case-insensitive on HTML elements), `#id`, `.class`, attribute tests `[a]`, `[a=v]`,
// `[a~=v]`, `[a|=v]`, `[a^=v]`, `[a$=v]`, `[a*=v]` (value an identifier or a quoted string,
// optional `i` or `s` flag) and pseudo-classes (`:first-child`, `:last-child`,
// `:only-child`, `:first-of-type`, `:last-of-type`, `:only-of-type`, `:nth-child()`,
// `:nth-last-child()`, `:nth-of-type()`, `:nth-last-of-type()` with An+B, odd or even,
// `:not()`, `:is()` and `:where()` over selector lists, `:empty`, `:root`); the
// combinators descendant, `>`, `+` and `~`; CSS escapes in identifiers and strings.
//
// A SelectorList is immutable once parsed and may be matched from any number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "formats/html/html_document.hpp"

namespace verided::formats::html::css {

// Why a selector text did not parse, and where: `position` counts characters (code
// points) from 0 up to the one that could not be read, or to the end of the text.
struct SelectorError {
  std::string reason;
  std::size_t position = 0;

  // "{reason} at position {position}", e.g. "unexpected end of input in attribute
  // selector at position 2".
  std::string message() const;
};

class SelectorList {
 public:
  static Result<SelectorList, SelectorError> parse(std::string_view text);

  SelectorList(SelectorList&&) noexcept;
  SelectorList& operator=(SelectorList&&) noexcept;
  ~SelectorList();

  // Whether any selector of the list matches the element.
  bool matches(const html::Element& element) const;

  // The matching elements in document order, each once; at most `limit` of them unless
  // `limit` is 0.
  std::vector<html::Element> select(const html::Document& document, std::size_t limit = 0) const;

  struct Parsed;

 private:
  explicit SelectorList(std::unique_ptr<const Parsed> parsed);
  std::unique_ptr<const Parsed> parsed_;
};

}  // namespace verided::formats::html::css

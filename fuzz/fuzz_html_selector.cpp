// Fuzzes the scraping node's readers of outside text: HTML pages (parsed into an element
// tree) and CSS selectors (parsed and matched against it). Any page must be parsed or
// refused, any selector parsed or refused with a reason and a position inside its text,
// never crash, and:
//  - the element tree is consistent: parents come before their children, siblings link
//    both ways, positions lie within their counts, only parentless elements are roots;
//  - a selector's select() agrees with matching every element one by one: the same
//    elements, in document order, each once; a limit keeps the first ones;
//  - `:is(S)` matches as S does and `:not(S)` as its complement, when S is a plain list
//    (no parentheses, quotes or escapes that the wrapping could join differently).
//
// Input: the selector text up to the first NUL byte, then the page.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/html/css_selector.hpp"
#include "formats/html/html_document.hpp"

using namespace verided::formats::html;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

void check_tree(const Document& doc) {
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const Element e = doc.element(i);
    if (e.index() != i) fail();
    const auto parent = e.parent();
    if (parent.has_value() == e.is_root()) fail();
    if (parent && parent->index() >= i) fail();
    if (e.position() == 0 || e.position() > e.sibling_count()) fail();
    if (e.position_of_type() == 0 || e.position_of_type() > e.count_of_type()) fail();
    if (e.count_of_type() > e.sibling_count()) fail();
    if (const auto next = e.next_sibling()) {
      const auto back = next->previous_sibling();
      if (!back || !(*back == e) || next->position() != e.position() + 1) fail();
    } else if (e.position() != e.sibling_count()) {
      fail();
    }
    if (!e.previous_sibling() && e.position() != 1) fail();
  }
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::vector<std::size_t> matching_one_by_one(const css::SelectorList& selector, const Document& doc) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < doc.size(); ++i)
    if (selector.matches(doc.element(i))) out.push_back(i);
  return out;
}

void check_select(const css::SelectorList& selector, const Document& doc) {
  const std::vector<std::size_t> expected = matching_one_by_one(selector, doc);
  const std::vector<Element> selected = selector.select(doc);
  if (selected.size() != expected.size()) fail();
  for (std::size_t k = 0; k < selected.size(); ++k)
    if (selected[k].index() != expected[k]) fail();
  if (expected.size() > 1) {
    const std::vector<Element> first = selector.select(doc, 1);
    if (first.size() != 1 || first[0].index() != expected[0]) fail();
  }
}

bool is_plain_list(std::string_view text) { return text.find_first_of("()\"'\\") == std::string_view::npos; }

void check_wrapped(std::string_view text, const css::SelectorList& selector, const Document& doc) {
  if (!is_plain_list(text)) return;
  auto is = css::SelectorList::parse(":is(" + std::string(text) + ")");
  auto negated = css::SelectorList::parse(":not(" + std::string(text) + ")");
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const Element e = doc.element(i);
    const bool m = selector.matches(e);
    if (is && is->matches(e) != m) fail();
    if (negated && negated->matches(e) == m) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view selector_text = input.substr(0, nul);
  const std::string_view page = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
  auto selector = css::SelectorList::parse(selector_text);
  if (!selector) {
    const css::SelectorError& e = selector.error();
    if (e.reason.empty() || e.position > code_points(selector_text)) fail();
    if (e.message() != e.reason + " at position " + std::to_string(e.position)) fail();
  }
  auto doc = Document::parse(page);
  if (!doc) {
    if (doc.error().message.empty()) fail();
    return 0;
  }
  check_tree(*doc);
  if (!selector) return 0;
  check_select(*selector, *doc);
  check_wrapped(selector_text, *selector, *doc);
  return 0;
}

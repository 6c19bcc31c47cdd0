// A quick estimate of how deep a page's elements nest, read from its tags before the HTML5
// parser sees them. The parser's tree construction looks through the open elements on
// every tag, so a page nesting tens of thousands of elements deep costs time quadratic in
// its length; the estimate lets the parse refuse such a page first.
#pragma once

#include <cstddef>
#include <string_view>

namespace verided::formats::html::internal {

// The deepest nesting of the page's elements, counting no further than `limit + 1`.
// Elements whose end tag may be left out (p, li, td, ...), void elements, self-closing
// tags inside SVG and MathML, and everything inside comments and raw-text elements do not
// nest; an end tag closes one open element of its name. Linear in the text.
std::size_t nesting_depth(std::string_view html, std::size_t limit);

}  // namespace verided::formats::html::internal

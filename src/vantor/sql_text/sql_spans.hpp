// The lexical spans of SQL text that carry no statement structure: literals, quoted
// names, dollar-quoted bodies and comments. Every reader of statement text that must not
// take a keyword, a parenthesis or a placeholder inside one of them for structure (the
// placeholder translation, the tenant rewrite, the scope proofs) walks the text with
// `span_at`. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace verided::vantor::sql_text {

enum class SpanKind {
  Code,          // one byte of statement structure
  Literal,       // '...'
  QuotedName,    // "..." or `...`
  DollarQuoted,  // $$...$$ or $tag$...$tag$ (only when asked for)
  LineComment,   // -- up to, not including, the line feed
  BlockComment,  // /* ... */
};

struct Span {
  SpanKind kind = SpanKind::Code;
  std::size_t end = 0;  // one past the span
  bool open = false;    // runs to the end of the text without its closing delimiter
};

// The span starting at `at` (REQUIRES: at < text.size()). Inside a literal or quoted name
// a doubled quote stays inside. A Code span is the one byte at `at`.
Span span_at(std::string_view text, std::size_t at, bool dollar_quotes = false);

// The length of the bind placeholder starting at `at` in code: 1 for "?", 1 + the digits
// for "$" followed by one or more ASCII digits; 0 when none starts there.
std::size_t placeholder_length(std::string_view text, std::size_t at);

}  // namespace verided::vantor::sql_text

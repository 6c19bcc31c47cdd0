#include "vantor/sql_text/sql_spans.hpp"

namespace verided::vantor::sql_text {

namespace {

bool tag_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool tag_char(char c) { return tag_start(c) || (c >= '0' && c <= '9'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

Span quoted(std::string_view text, std::size_t at, SpanKind kind) {
  const char quote = text[at];
  for (std::size_t j = at + 1; j < text.size(); ++j) {
    if (text[j] != quote) continue;
    if (j + 1 < text.size() && text[j + 1] == quote) {
      ++j;
      continue;
    }
    return {kind, j + 1, false};
  }
  return {kind, text.size(), true};
}

// The length of a dollar-quote tag starting at `at` ("$$" or "$name$"), or 0 when none.
std::size_t dollar_tag_length(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  if (text[at + 1] == '$') return 2;
  if (!tag_start(text[at + 1])) return 0;
  std::size_t j = at + 2;
  while (j < text.size() && tag_char(text[j])) ++j;
  if (j < text.size() && text[j] == '$') return j - at + 1;
  return 0;
}

// A span from `at` up to and including the first `close` after `skip` bytes.
Span closed_by(std::string_view text, std::size_t at, std::size_t skip, std::string_view close, SpanKind kind) {
  const std::size_t found = text.find(close, at + skip);
  if (found == std::string_view::npos) return {kind, text.size(), true};
  return {kind, found + close.size(), false};
}

}  // namespace

Span span_at(std::string_view text, std::size_t at, bool dollar_quotes) {
  const char c = text[at];
  const bool two = at + 1 < text.size();
  if (c == '\'') return quoted(text, at, SpanKind::Literal);
  if (c == '"' || c == '`') return quoted(text, at, SpanKind::QuotedName);
  if (c == '-' && two && text[at + 1] == '-') {
    const std::size_t nl = text.find('\n', at);
    return {SpanKind::LineComment, nl == std::string_view::npos ? text.size() : nl, false};
  }
  if (c == '/' && two && text[at + 1] == '*') return closed_by(text, at, 2, "*/", SpanKind::BlockComment);
  if (c == '$' && dollar_quotes) {
    if (const std::size_t tag = dollar_tag_length(text, at))
      return closed_by(text, at, tag, text.substr(at, tag), SpanKind::DollarQuoted);
  }
  return {SpanKind::Code, at + 1, false};
}

std::size_t placeholder_length(std::string_view text, std::size_t at) {
  if (text[at] == '?') return 1;
  if (text[at] != '$') return 0;
  std::size_t end = at + 1;
  while (end < text.size() && ascii_digit(text[end])) ++end;
  return end - at == 1 ? 0 : end - at;
}

}  // namespace verided::vantor::sql_text

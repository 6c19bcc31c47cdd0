#include "sql/text_spans.hpp"

#include <algorithm>

namespace verided::sql::text_spans {

namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool name_char(char c) { return name_start(c) || ascii_digit(c); }
// A byte that may stand inside an identifier: then a quote or '$' right after it does not
// open a span of its own (PostgreSQL names may hold '$'; UTF-8 bytes are letters).
bool identifier_byte(char c) { return name_char(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80; }

// From the quote at `open` (an E'...' span starts one byte before it) up to and including
// its closing quote; a doubled quote, and with `backslash` a backslash and the byte after it,
// stay inside.
Span quoted(std::string_view text, std::size_t open, SpanKind kind, bool backslash) {
  const char quote = text[open];
  for (std::size_t j = open + 1; j < text.size(); ++j) {
    if (backslash && text[j] == '\\') {
      ++j;
      continue;
    }
    if (text[j] != quote) continue;
    if (j + 1 < text.size() && text[j + 1] == quote) {
      ++j;
      continue;
    }
    return {kind, j + 1, false};
  }
  return {kind, text.size(), true};
}

// PostgreSQL reads a dollar-quote tag by the rules of an unquoted name, less the '$': a
// letter, '_' or any byte of a non-ASCII character first ("$ä$"), then those or digits.
bool tag_start(char c) { return name_start(c) || static_cast<unsigned char>(c) >= 0x80; }
bool tag_char(char c) { return tag_start(c) || ascii_digit(c); }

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

Span block_comment(std::string_view text, std::size_t at, bool nested) {
  if (!nested) return closed_by(text, at, 2, "*/", SpanKind::BlockComment);
  std::size_t depth = 1;
  for (std::size_t j = at + 2; j + 1 < text.size(); ++j) {
    if (text[j] == '/' && text[j + 1] == '*') {
      ++depth;
      ++j;
    } else if (text[j] == '*' && text[j + 1] == '/') {
      ++j;
      if (--depth == 0) return {SpanKind::BlockComment, j + 1, false};
    }
  }
  return {SpanKind::BlockComment, text.size(), true};
}

Span line_comment(std::string_view text, std::size_t at) {
  const std::size_t nl = text.find('\n', at);
  return {SpanKind::LineComment, nl == std::string_view::npos ? text.size() : nl, false};
}

// MySQL reads "--" as a comment only before white space or a control character.
bool dash_comment_starts(std::string_view text, std::size_t at, const Lexicon& lexicon) {
  if (at + 1 >= text.size() || text[at + 1] != '-') return false;
  if (!lexicon.dash_needs_blank || at + 2 >= text.size()) return true;
  const auto next = static_cast<unsigned char>(text[at + 2]);
  return next <= ' ';
}

bool after_identifier(std::string_view text, std::size_t at) { return at > 0 && identifier_byte(text[at - 1]); }

}  // namespace

Lexicon lexicon(Backend backend) {
  Lexicon out;
  switch (backend) {
    case Backend::Postgres:
      out.dollar_quotes = true;
      out.nested_comments = true;
      out.escape_strings = true;
      out.backticks = false;
      break;
    case Backend::MySql:
      out.backslash_escapes = true;
      out.double_quoted_text = true;
      out.hash_comments = true;
      out.dash_needs_blank = true;
      break;
    case Backend::Sqlite: out.brackets = true; break;
  }
  return out;
}

Lexicon session_lexicon(Backend backend, bool no_backslash_escapes) {
  Lexicon out = lexicon(backend);
  if (backend == Backend::MySql && no_backslash_escapes) out.backslash_escapes = false;
  return out;
}

bool named_parameters_alike(std::string_view sql, const Lexicon& a, const Lexicon& b) {
  const auto first = named_parameters(sql, a);
  const auto second = named_parameters(sql, b);
  return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                    [](const NamedParameter& x, const NamedParameter& y) { return x.at == y.at && x.end == y.end; });
}

Span span_at(std::string_view text, std::size_t at, const Lexicon& lexicon) {
  const char c = text[at];
  const bool two = at + 1 < text.size();
  switch (c) {
    case '\'': return quoted(text, at, SpanKind::Literal, lexicon.backslash_escapes);
    case '"':
      if (lexicon.double_quoted_text) return quoted(text, at, SpanKind::Literal, lexicon.backslash_escapes);
      return quoted(text, at, SpanKind::QuotedName, false);
    case '`':
      if (lexicon.backticks) return quoted(text, at, SpanKind::QuotedName, false);
      break;
    case '[':
      if (lexicon.brackets) return closed_by(text, at, 1, "]", SpanKind::QuotedName);
      break;
    case '-':
      if (dash_comment_starts(text, at, lexicon)) return line_comment(text, at);
      break;
    case '#':
      if (lexicon.hash_comments) return line_comment(text, at);
      break;
    case '/':
      if (two && text[at + 1] == '*') return block_comment(text, at, lexicon.nested_comments);
      break;
    case ':':
      if (two && text[at + 1] == ':') return {SpanKind::Cast, at + 2, false};
      break;
    case '$':
      if (lexicon.dollar_quotes && !after_identifier(text, at))
        if (const std::size_t tag = dollar_tag_length(text, at))
          return closed_by(text, at, tag, text.substr(at, tag), SpanKind::DollarQuoted);
      break;
    case 'E':
    case 'e':
      if (lexicon.escape_strings && two && text[at + 1] == '\'' && !after_identifier(text, at))
        return quoted(text, at + 1, SpanKind::Literal, true);
      break;
    default: break;
  }
  return {SpanKind::Code, at + 1, false};
}

std::vector<NamedParameter> named_parameters(std::string_view sql, const Lexicon& lexicon) {
  std::vector<NamedParameter> out;
  if (sql.find(':') == std::string_view::npos) return out;
  for (std::size_t i = 0; i < sql.size();) {
    const Span span = span_at(sql, i, lexicon);
    const bool starts = span.kind == SpanKind::Code && sql[i] == ':' && i + 1 < sql.size() && name_start(sql[i + 1]) &&
                        (i == 0 || sql[i - 1] != ':');
    if (!starts) {
      i = span.end;
      continue;
    }
    std::size_t end = i + 1;
    while (end < sql.size() && name_char(sql[end])) ++end;
    out.push_back({i, end, sql.substr(i + 1, end - i - 1)});
    i = end;
  }
  return out;
}

bool uses_named_parameters(std::string_view sql, const Lexicon& lexicon) {
  return !named_parameters(sql, lexicon).empty();
}

std::size_t placeholder_length(std::string_view text, std::size_t at) {
  if (text[at] == '?') return 1;
  if (text[at] != '$') return 0;
  std::size_t end = at + 1;
  while (end < text.size() && ascii_digit(text[end])) ++end;
  return end - at == 1 ? 0 : end - at;
}

}  // namespace verided::sql::text_spans

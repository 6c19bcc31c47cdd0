// The lexical spans of SQL text that carry no statement structure: literals, quoted names,
// dollar-quoted bodies and comments, as each database reads them. Every reader of statement
// text that looks for placeholders, parameters, casts or keywords (the named-parameter
// rewrite of the SQL nodes, the positional rewrite of MySQL, the framework's placeholder
// translation, cast hints and tenant rewrite) walks the text with `span_at`, so that a ':x',
// a '?' or a '$1' inside one of them is left as written. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sql/error.hpp"

namespace verided::sql::text_spans {

enum class SpanKind {
  Code,          // one byte of statement structure
  Cast,          // "::", PostgreSQL's cast operator, as one piece
  Literal,       // '...' (E'...' on PostgreSQL; "..." on MySQL, where it is a string)
  QuotedName,    // "...", `...` or [...]
  DollarQuoted,  // $$...$$ or $tag$...$tag$, the tag read as a name is ("$ä$")
  LineComment,   // -- (or # on MySQL) up to, not including, the line feed
  BlockComment,  // /* ... */, nested on PostgreSQL
};

// What a database takes as a span.
struct Lexicon {
  bool dollar_quotes = false;       // $tag$...$tag$ (PostgreSQL)
  bool nested_comments = false;     // /* /* */ */ is one comment (PostgreSQL)
  bool escape_strings = false;      // E'...' takes backslash escapes (PostgreSQL)
  bool backslash_escapes = false;   // every '...' and "..." takes backslash escapes (MySQL)
  bool double_quoted_text = false;  // "..." is a string, not a name (MySQL)
  bool backticks = true;            // `...` is a name (MySQL, SQLite)
  bool brackets = false;            // [...] is a name (SQLite)
  bool hash_comments = false;       // # starts a line comment (MySQL)
  bool dash_needs_blank = false;    // -- starts a comment only before white space (MySQL)
};

// The lexicon of the backend's own reader (MySQL with its default sql_mode).
Lexicon lexicon(Backend backend);
// The lexicon of one session: on MySQL, a session whose sql_mode holds NO_BACKSLASH_ESCAPES
// (the server reports it with every reply) reads a backslash in '...' and "..." as itself.
// The other modes are taken at their defaults: ANSI_QUOTES off ("..." a string).
Lexicon session_lexicon(Backend backend, bool no_backslash_escapes);

struct Span {
  SpanKind kind = SpanKind::Code;
  std::size_t end = 0;  // one past the span
  bool open = false;    // runs to the end of the text without its closing delimiter
};

// The span starting at `at` (REQUIRES: at < text.size()). Inside a literal or quoted name
// a doubled quote stays inside. A Code span is the one byte at `at`.
Span span_at(std::string_view text, std::size_t at, const Lexicon& lexicon);

// A named parameter ":name" in code: ':' then an ASCII letter or '_', then letters, digits
// and '_' (a "::" cast is never one).
struct NamedParameter {
  std::size_t at = 0;   // the ':'
  std::size_t end = 0;  // one past the name
  std::string_view name;
};

// Every named parameter of the statement outside the spans, in text order.
std::vector<NamedParameter> named_parameters(std::string_view sql, const Lexicon& lexicon);
// Whether the statement names at least one.
bool uses_named_parameters(std::string_view sql, const Lexicon& lexicon);
// Whether the two lexicons find the same named parameters in the statement, at the same places.
bool named_parameters_alike(std::string_view sql, const Lexicon& a, const Lexicon& b);

// The length of the bind placeholder starting at `at` in code: 1 for "?", 1 + the digits
// for "$" followed by one or more ASCII digits; 0 when none starts there.
std::size_t placeholder_length(std::string_view text, std::size_t at);

}  // namespace verided::sql::text_spans

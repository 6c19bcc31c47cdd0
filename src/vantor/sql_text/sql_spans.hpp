// The lexical spans of SQL text that carry no statement structure, for the framework's own
// readers of statement text (the placeholder translation, the tenant rewrite, the scope
// proofs): the driver layer's one scanner (sql/text_spans.hpp) under the lexicon each reader
// asks for. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "sql/text_spans.hpp"

namespace verided::vantor::sql_text {

using sql::text_spans::Span;
using sql::text_spans::SpanKind;
using sql::text_spans::placeholder_length;

// The span starting at `at` (REQUIRES: at < text.size()): '...', "..." and `...` with their
// doubled quotes, -- and /* */ comments, and with `dollar_quotes` PostgreSQL's whole lexicon
// (dollar-quoted bodies, nested comments, E'...' escapes). A "::" cast is one byte of Code
// at a time, as every other byte of structure.
Span span_at(std::string_view text, std::size_t at, bool dollar_quotes = false);

}  // namespace verided::vantor::sql_text

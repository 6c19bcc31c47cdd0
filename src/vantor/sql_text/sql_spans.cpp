/*
 * Finds the span at a position using either PostgreSQL's lexicon or the default one, whichever
 * `dollar_quotes` selects.
 */
#include "vantor/sql_text/sql_spans.hpp"

namespace verided::vantor::sql_text {

Span span_at(std::string_view text, std::size_t at, bool dollar_quotes) {
  static const sql::text_spans::Lexicon kPostgres = sql::text_spans::lexicon(sql::Backend::Postgres);
  static const sql::text_spans::Lexicon kCommon{};
  Span span = sql::text_spans::span_at(text, at, dollar_quotes ? kPostgres : kCommon);
  // Callers here have no use for casts, so one is reported as a single byte of code and scanning
  // goes on from the next byte.
  if (span.kind == SpanKind::Cast) span = {SpanKind::Code, at + 1, false};
  return span;
}

}  // namespace verided::vantor::sql_text

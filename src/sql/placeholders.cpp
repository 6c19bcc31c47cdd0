/*
 * A single left-to-right pass asks the lexer about each position and, only in code, turns a
 * placeholder into `?` while pushing one entry to `order`, so the two stay in step.
 */
#include "sql/placeholders.hpp"

#include "sql/text_spans.hpp"

namespace verided::sql {

PositionalStatement to_positional(std::string_view sql) {
  // Built on the first call and reused by later ones.
  static const text_spans::Lexicon kMySql = text_spans::lexicon(Backend::MySql);
  return to_positional(sql, kMySql);
}

PositionalStatement to_positional(std::string_view sql, const text_spans::Lexicon& lexicon) {
  PositionalStatement out;
  out.sql.reserve(sql.size());
  std::size_t next_anonymous = 0;
  const std::size_t n = sql.size();
  for (std::size_t i = 0; i < n;) {
    const text_spans::Span span = text_spans::span_at(sql, i, lexicon);
    const char c = sql[i];
    if (span.kind != text_spans::SpanKind::Code) {
      out.sql.append(sql.substr(i, span.end - i));
      i = span.end;
    } else if (c == '$' && i + 1 < n && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      std::size_t j = i + 1;
      std::size_t number = 0;
      while (j < n && sql[j] >= '0' && sql[j] <= '9') {
        number = number * 10 + static_cast<std::size_t>(sql[j] - '0');
        // Clamping after each digit keeps a long number from wrapping round to a valid index:
        // `$70000` ends as 65536, index 65535.
        if (number > 65535) number = 65536;  // beyond any driver's limit; reported later
        ++j;
      }
      out.sql += '?';
      // $0 names no argument; it maps past the end so that binding reports it.
      out.order.push_back(number == 0 ? SIZE_MAX : number - 1);
      i = j;
    } else if (c == '?') {
      out.sql += '?';
      // `$n` does not advance this counter, so `? $1 ?` gives the order 0, 0, 1.
      out.order.push_back(next_anonymous++);
      ++i;
    } else {
      out.sql += c;
      ++i;
    }
  }
  return out;
}

}  // namespace verided::sql

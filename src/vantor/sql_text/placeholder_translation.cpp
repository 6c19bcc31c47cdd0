/*
 * Rewrites `?` placeholders to numbered ones for PostgreSQL. translate does the scanning,
 * translate_statement turns its limit failure into a VantorError, and translate_in_place replaces
 * the caller's string only once that has succeeded. `a = ? AND b = '?'` becomes `a = $1 AND b =
 * '?'`.
 */
#include "vantor/sql_text/placeholder_translation.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/sql_text/sql_spans.hpp"

namespace verided::vantor::placeholder_translation {

namespace {

// A cheap test that may say yes too often: a `?` inside a literal also counts, and the scan in
// translate then leaves it alone.
bool needs_translation(std::string_view sql, Dialect dialect) {
  return dialect == Dialect::Postgres && sql.find('?') != std::string_view::npos;
}

}  // namespace

Result<std::string, PlaceholderLimitExceeded> translate(std::string_view sql, Dialect dialect) {
  if (!needs_translation(sql, dialect)) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + sql.size() / 16);
  std::uint64_t counter = 1;
  std::size_t i = 0;
  while (i < sql.size()) {
    const sql_text::Span span = sql_text::span_at(sql, i, /*dollar_quotes=*/true);
    if (span.kind == sql_text::SpanKind::Code && sql[i] == '?') {
      // Checked before the number is written: placeholder 65535 still passes, and the next one
      // fails with count 65536, dropping the partial output.
      if (counter > kMaxPlaceholders) return unexpected(PlaceholderLimitExceeded{counter, kMaxPlaceholders});
      // A 64-bit number has at most 20 digits, so to_chars cannot run out of room here.
      char digits[24];
      auto [p, ec] = std::to_chars(digits, digits + sizeof digits, counter++);
      out.push_back('$');
      out.append(digits, p);
      ++i;
      continue;
    }
    out.append(sql.substr(i, span.end - i));
    i = span.end;
  }
  return out;
}

VantorError limit_error(const PlaceholderLimitExceeded& e) {
  return VantorError::QueryBuild{
      fmt::format("SQL exceeds Postgres `?` placeholder limit (count={}, max={})", e.count, e.max)};
}

Result<std::string, VantorError> translate_statement(std::string_view sql, Dialect dialect) {
  auto out = translate(sql, dialect);
  if (!out) return unexpected(limit_error(out.error()));
  return std::move(*out);
}

Result<void, VantorError> translate_in_place(std::string& sql, Dialect dialect) {
  if (!needs_translation(sql, dialect)) return {};
  VERIDED_TRY(out, translate_statement(sql, dialect));
  sql = std::move(*out);
  return {};
}

}  // namespace verided::vantor::placeholder_translation

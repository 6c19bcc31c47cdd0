#include "vantor/sql_text/placeholder_translation.hpp"

#include <charconv>

#include <fmt/format.h>

namespace verided::vantor::placeholder_translation {

namespace {

bool tag_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool tag_char(char c) { return tag_start(c) || (c >= '0' && c <= '9'); }

// The end of a quoted run opened at `i` by `quote`; a doubled quote stays inside.
std::size_t quoted_end(std::string_view s, std::size_t i, char quote) {
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == quote) {
      if (j + 1 < s.size() && s[j + 1] == quote) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return s.size();
}

// The length of a dollar-quote tag starting at `i` ("$$" or "$name$"), or 0 when none.
std::size_t dollar_tag_length(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return 0;
  if (s[i + 1] == '$') return 2;
  if (!tag_start(s[i + 1])) return 0;
  std::size_t j = i + 2;
  while (j < s.size() && tag_char(s[j])) ++j;
  if (j < s.size() && s[j] == '$') return j - i + 1;
  return 0;
}

std::size_t find_or_end(std::string_view s, std::string_view what, std::size_t from) {
  auto at = s.find(what, from);
  return at == std::string_view::npos ? s.size() : at + what.size();
}

}  // namespace

Result<std::string, PlaceholderLimitExceeded> translate(std::string_view sql, Dialect dialect) {
  if (dialect != Dialect::Postgres || sql.find('?') == std::string_view::npos) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + sql.size() / 16);
  std::uint64_t counter = 1;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::size_t end = i + 1;
    if (c == '\'' || c == '"') {
      end = quoted_end(sql, i, c);
    } else if (c == '$') {
      if (std::size_t tag = dollar_tag_length(sql, i)) end = find_or_end(sql, sql.substr(i, tag), i + tag);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = find_or_end(sql, "\n", i + 2);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = find_or_end(sql, "*/", i + 2);
    } else if (c == '?') {
      if (counter > kMaxPlaceholders) return unexpected(PlaceholderLimitExceeded{counter, kMaxPlaceholders});
      char digits[24];
      auto [p, ec] = std::to_chars(digits, digits + sizeof digits, counter++);
      out.push_back('$');
      out.append(digits, p);
      ++i;
      continue;
    }
    out.append(sql.substr(i, end - i));
    i = end;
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

}  // namespace verided::vantor::placeholder_translation

#include "sql/placeholders.hpp"

namespace verided::sql {

PositionalStatement to_positional(std::string_view sql) {
  PositionalStatement out;
  out.sql.reserve(sql.size());
  std::size_t next_anonymous = 0;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  auto copy_quoted = [&](char quote) {
    // Copies a quoted span; a doubled quote or a backslash escape stays inside it.
    out.sql += sql[i++];
    while (i < n) {
      char c = sql[i];
      out.sql += c;
      ++i;
      if (c == '\\' && quote != '`' && i < n) {
        out.sql += sql[i++];
      } else if (c == quote) {
        if (i < n && sql[i] == quote) {
          out.sql += sql[i++];
        } else {
          return;
        }
      }
    }
  };
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      copy_quoted(c);
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? n : end;
      out.sql.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '#') {
      std::size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? n : end;
      out.sql.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? n : end + 2;
      out.sql.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '$' && i + 1 < n && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      std::size_t j = i + 1;
      std::size_t number = 0;
      while (j < n && sql[j] >= '0' && sql[j] <= '9') {
        number = number * 10 + static_cast<std::size_t>(sql[j] - '0');
        if (number > 65535) number = 65536;  // beyond any driver's limit; reported later
        ++j;
      }
      out.sql += '?';
      // $0 names no argument; it maps past the end so that binding reports it.
      out.order.push_back(number == 0 ? SIZE_MAX : number - 1);
      i = j;
    } else if (c == '?') {
      out.sql += '?';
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

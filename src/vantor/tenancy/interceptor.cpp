#include "vantor/tenancy/interceptor.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/sql_text/sql_spans.hpp"
#include "vantor/tenancy/find_keyword.hpp"

namespace verided::vantor::tenancy {

namespace {

constexpr std::string_view kWhere = "WHERE";
constexpr std::string_view kValues = "VALUES";
constexpr std::array<std::string_view, 5> kTailKeywords{"ORDER BY", "GROUP BY", "HAVING", "LIMIT", "OFFSET"};
// Room for the " WHERE ", " = " and " (...) AND " the WHERE rewrite adds.
constexpr std::size_t kMargin = 16;

using sql_text::placeholder_length;
using sql_text::Span;
using sql_text::span_at;
using sql_text::SpanKind;

// Stands in for every byte of a literal or quoted name, and for code inside parentheses,
// in the scanned copy below.
constexpr char kHidden = '\x01';

// The one working copy of the statement: ASCII letters upper-cased (so byte positions are
// positions in the statement as received, whatever else it holds), literals and quoted
// names hidden, comments blanked to spaces, and everything inside parentheses (the
// parentheses themselves stay) hidden. Keywords found in it are top-level ones, so a clause
// keyword inside a literal, a name, a comment, a subquery or a window specification never
// decides where the tenant predicate goes.
struct Scan {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> line_comments;  // [start, end), in order
  bool open_span = false;   // a literal, quoted name or block comment runs to the end
  bool unbalanced = false;  // a ")" without its "(", or a "(" never closed
};

Scan scan(std::string_view statement) {
  Scan s;
  s.text.assign(statement);
  long depth = 0;
  for (std::size_t i = 0; i < statement.size();) {
    const Span span = span_at(statement, i);
    s.open_span = s.open_span || span.open;
    if (span.kind == SpanKind::LineComment) s.line_comments.emplace_back(i, span.end);
    if (span.kind != SpanKind::Code) {
      const bool comment = span.kind == SpanKind::LineComment || span.kind == SpanKind::BlockComment;
      std::fill(s.text.begin() + static_cast<std::ptrdiff_t>(i), s.text.begin() + static_cast<std::ptrdiff_t>(span.end),
                comment ? ' ' : kHidden);
      i = span.end;
      continue;
    }
    char& c = s.text[i++];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      s.unbalanced = s.unbalanced || depth == 0;
      --depth;
    } else if (depth != 0) {
      c = kHidden;
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  s.unbalanced = s.unbalanced || depth != 0;
  return s;
}

bool in_line_comment(const Scan& s, std::size_t at) {
  return std::any_of(s.line_comments.begin(), s.line_comments.end(),
                     [at](const auto& span) { return span.first <= at && at < span.second; });
}

// Appends `piece`, a view into the statement that `s` scanned, then a line feed when the
// piece ends inside a "--" comment, so that what follows stays code.
void append_code(std::string& out, std::string_view piece, std::string_view statement, const Scan& s) {
  out.append(piece);
  if (piece.empty()) return;
  const std::size_t end = static_cast<std::size_t>(piece.data() - statement.data()) + piece.size();
  if (in_line_comment(s, end - 1)) out.push_back('\n');
}

bool identifier_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The first occurrence of `word` not joined to identifier characters on either side.
std::optional<std::size_t> find_top_word(const Scan& s, std::string_view word) {
  for (std::size_t pos = s.text.find(word); pos != std::string::npos; pos = s.text.find(word, pos + 1)) {
    const std::size_t end = pos + word.size();
    if ((pos == 0 || !identifier_char(s.text[pos - 1])) && (end == s.text.size() || !identifier_char(s.text[end])))
      return pos;
  }
  return std::nullopt;
}

// Statements one tenant predicate cannot be trusted to confine: several statements, a set
// operation whose other operands would stay unscoped, an unterminated literal, quoted name
// or block comment that would swallow the predicate, or unbalanced parentheses that leave
// no top level to place it in.
bool unconfinable(const Scan& s) {
  if (s.open_span || s.unbalanced) return true;
  const std::size_t semicolon = s.text.find(';');
  if (semicolon != std::string::npos &&
      !core::utf8::trim_white_space(std::string_view(s.text).substr(semicolon + 1)).empty())
    return true;
  return find_top_word(s, "UNION") || find_top_word(s, "INTERSECT") || find_top_word(s, "EXCEPT");
}

InterceptError unsupported(std::string_view statement) {
  return InterceptError(InterceptError::Kind::UnsupportedStatement, std::string(statement));
}

InterceptError malformed_insert(std::string_view reason) {
  return InterceptError(InterceptError::Kind::MalformedInsert, std::string(reason));
}

InterceptedQuery one_tenant_value(std::string sql, const std::string& tenant_id, std::size_t position) {
  InterceptedQuery q;
  q.sql = std::move(sql);
  q.params.push_back(core::Value::from_string(std::string(tenant_id)));
  q.bind_positions.push_back(position);
  return q;
}

}  // namespace

std::size_t count_placeholders(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Span span = span_at(text, i);
    if (span.kind != SpanKind::Code) {
      i = span.end;
    } else if (const std::size_t length = placeholder_length(text, i); length != 0) {
      ++count;
      i += length;
    } else {
      ++i;
    }
  }
  return count;
}

std::string InterceptError::debug() const {
  std::string_view name = "UnsupportedStatement";
  std::string_view field = "reason";
  switch (kind_) {
    case Kind::UnsupportedStatement: field = "sql"; break;
    case Kind::MalformedInsert: name = "MalformedInsert"; break;
    case Kind::ParseFailed: name = "ParseFailed"; break;
    case Kind::InvalidContext: name = "InvalidContext"; break;
  }
  return std::string(name) + " { " + std::string(field) + ": " + core::text_forms::string_debug(detail_) + " }";
}

std::string InterceptError::to_string() const {
  switch (kind_) {
    case Kind::UnsupportedStatement:
      return "unsupported SQL statement: cannot determine type from: " + detail_;
    case Kind::MalformedInsert:
      return "malformed INSERT statement: " + detail_;
    case Kind::ParseFailed:
      return "failed to parse SQL for tenant injection: " + detail_;
    case Kind::InvalidContext:
      return "invalid tenant context: " + detail_;
  }
  return detail_;
}

QueryInterceptor::QueryInterceptor(TenantContext context, std::string placeholder, std::optional<Dialect> dialect)
    : context_(std::move(context)), placeholder_(std::move(placeholder)), dialect_(dialect) {}

Result<std::string, InterceptError> QueryInterceptor::quoted_tenant_column() const {
  if (!dialect_) return context_.column_name;
  auto quoted = dialect::quote_identifier(context_.column_name, *dialect_);
  if (!quoted)
    return unexpected(InterceptError(InterceptError::Kind::InvalidContext,
                                     "tenant column is not usable as a SQL identifier: " + quoted.error().to_string()));
  return std::move(*quoted);
}

Result<InterceptedQuery, InterceptError> QueryInterceptor::rewrite_sql(std::string_view statement) const {
  const std::string_view trimmed = core::utf8::trim_white_space_start(statement);
  if (trimmed.size() >= 6) {
    std::string head(trimmed.substr(0, 6));
    for (char& c : head)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (head == "SELECT" || head == "UPDATE" || head == "DELETE") return rewrite_where(statement);
    if (head == "INSERT") return rewrite_insert(statement);
  }
  return unexpected(unsupported(statement));
}

Result<InterceptedQuery, InterceptError> QueryInterceptor::rewrite_where(std::string_view statement) const {
  VERIDED_TRY(column, quoted_tenant_column());
  const Scan s = scan(statement);
  if (unconfinable(s)) return unexpected(unsupported(statement));

  const std::optional<std::size_t> where = find_keyword(s.text, kWhere);
  const std::size_t search_from = where ? *where + kWhere.size() : 0;
  std::optional<std::size_t> tail;
  for (std::string_view keyword : kTailKeywords) {
    if (auto found = find_keyword(s.text, keyword, search_from))
      tail = std::min(tail.value_or(statement.size()), *found);
  }
  // A closing semicolon ends the statement like the end of the text.
  if (const std::size_t semicolon = s.text.find(';', search_from); semicolon < tail.value_or(statement.size()))
    tail = semicolon;
  const std::size_t tail_start = tail.value_or(statement.size());
  const std::string_view rest = core::utf8::trim_white_space_start(statement.substr(tail_start));

  std::string out;
  out.reserve(statement.size() + column->size() + placeholder_.size() + kMargin);
  if (where) {
    const std::size_t condition_start = *where + kWhere.size();
    out.append(statement.substr(0, condition_start));
    out.append(" (");
    append_code(out, core::utf8::trim_white_space(statement.substr(condition_start, tail_start - condition_start)),
                statement, s);
    out.append(") AND ");
  } else {
    append_code(out, core::utf8::trim_white_space_end(statement.substr(0, tail_start)), statement, s);
    out.append(" WHERE ");
  }
  out.append(*column);
  out.append(" = ");
  out.append(placeholder_);
  if (!rest.empty()) {
    out.push_back(' ');
    out.append(rest);
  }
  return one_tenant_value(std::move(out), context_.tenant_id, count_placeholders(statement.substr(0, tail_start)));
}

Result<InterceptedQuery, InterceptError> QueryInterceptor::rewrite_insert(std::string_view statement) const {
  VERIDED_TRY(column, quoted_tenant_column());
  const Scan s = scan(statement);
  const std::string_view upper_view = s.text;
  if (unconfinable(s)) return unexpected(unsupported(statement));

  const std::size_t insert_into = upper_view.find("INSERT INTO");
  if (insert_into == std::string_view::npos) return unexpected(malformed_insert("missing INSERT INTO keyword"));
  const std::size_t column_paren = upper_view.find('(', insert_into);
  if (column_paren == std::string_view::npos)
    return unexpected(malformed_insert("no opening parenthesis for column list"));
  const std::optional<std::size_t> values_at = find_top_word(s, kValues);
  if (!values_at) return unexpected(malformed_insert("no VALUES keyword found"));
  const std::size_t values = *values_at;
  if (column_paren > values) return unexpected(malformed_insert("no opening parenthesis for column list"));

  InterceptedQuery q;
  std::string& out = q.sql;
  out.reserve(statement.size() + column->size() + kMargin + 4 * (placeholder_.size() + 2));
  out.append(statement.substr(0, column_paren + 1));
  out.append(*column);
  out.append(", ");
  out.append(statement.substr(column_paren + 1, values - column_paren - 1));

  std::size_t running = count_placeholders(statement.substr(0, values));
  const std::optional<std::size_t> on = find_keyword(s.text, "ON", values);
  const std::size_t region_end = on.value_or(statement.size());
  long depth = 0;
  for (std::size_t i = values; i < region_end;) {
    const Span span = span_at(statement, i);
    if (span.kind != SpanKind::Code) {
      out.append(statement.substr(i, span.end - i));
      i = span.end;
      continue;
    }
    const char c = statement[i];
    out.push_back(c);
    if (c == '(') {
      if (depth == 0) {
        out.append(placeholder_);
        out.append(", ");
        q.bind_positions.push_back(running + q.params.size());
        q.params.push_back(core::Value::from_string(std::string(context_.tenant_id)));
      }
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (const std::size_t length = placeholder_length(statement, i); length != 0) {
      running += 1;
      out.append(statement.substr(i + 1, length - 1));
      i += length;
      continue;
    }
    ++i;
  }
  out.append(statement.substr(region_end));
  if (q.params.empty()) return unexpected(malformed_insert("no opening parenthesis after VALUES"));
  return q;
}

}  // namespace verided::vantor::tenancy

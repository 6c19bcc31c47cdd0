#include "vantor/tenancy/tenant_scope.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"
#include "vantor/sql_text/sql_spans.hpp"

namespace verided::vantor::tenant_scope {

namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

using core::ascii_iequals;
using core::ascii_lower;

bool is_quote(char c) { return c == '"' || c == '`'; }

// The statement as the proof reads it, every text the same length as the statement so
// positions agree:
// - `text`: lower-cased (ASCII), single-quoted literals and comments blanked to spaces
//   (line feeds kept), quoted names as written;
// - `shape`: `text` with the inside of every quoted name turned into "_", so that words,
//   parentheses and semicolons in it are structure only where they are structure;
// - `names`: the quoted names, each [opening quote, one past the closing quote).
struct ProofText {
  std::string text;
  std::string shape;
  std::vector<std::pair<std::size_t, std::size_t>> names;
};

void blank(std::string& out, std::string_view sql, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) out[k] = sql[k] == '\n' ? '\n' : ' ';
}

ProofText proof_text(std::string_view sql) {
  ProofText p;
  p.text.assign(sql.size(), ' ');
  for (std::size_t i = 0; i < sql.size();) {
    const sql_text::Span span = sql_text::span_at(sql, i);
    switch (span.kind) {
      case sql_text::SpanKind::Literal:
      case sql_text::SpanKind::LineComment:
      case sql_text::SpanKind::BlockComment:
      case sql_text::SpanKind::DollarQuoted: blank(p.text, sql, i, span.end); break;
      case sql_text::SpanKind::QuotedName: p.names.emplace_back(i, span.end); [[fallthrough]];
      case sql_text::SpanKind::Code:
      case sql_text::SpanKind::Cast:
        for (std::size_t k = i; k < span.end; ++k) p.text[k] = ascii_lower(sql[k]);
        break;
    }
    i = span.end;
  }
  p.shape = p.text;
  for (const auto& [open, close] : p.names)
    for (std::size_t k = open + 1; k + 1 < close; ++k) p.shape[k] = '_';
  return p;
}

// The quoted name holding position `at`, if any.
const std::pair<std::size_t, std::size_t>* quoted_name_at(const ProofText& p, std::size_t at) {
  auto it = std::upper_bound(p.names.begin(), p.names.end(), at,
                             [](std::size_t pos, const auto& span) { return pos < span.first; });
  if (it == p.names.begin()) return nullptr;
  --it;
  return at < it->second ? &*it : nullptr;
}

// An occurrence inside a quoted name counts only when it is that whole name.
bool whole_name_if_quoted(const ProofText& p, std::size_t at, std::size_t length) {
  const auto* name = quoted_name_at(p, at);
  return name == nullptr || (name->first + 1 == at && name->second == at + length + 1);
}

// Whether the occurrence at [at, at + length) stands after WHERE or AND.
bool stands_after_connective(std::string_view t, std::size_t at) {
  if (at > 0 && is_identifier_char(t[at - 1])) return false;
  std::size_t q = at;
  if (q > 0 && is_quote(t[q - 1])) --q;
  if (q > 0 && t[q - 1] == '.') {
    --q;
    if (q > 0 && is_quote(t[q - 1])) {
      const char quote = t[q - 1];
      --q;
      while (q > 0 && t[q - 1] != quote) --q;
      if (q > 0) --q;
    } else {
      while (q > 0 && is_identifier_char(t[q - 1])) --q;
    }
  }
  while (q > 0 && (t[q - 1] == '\t' || t[q - 1] == '\n' || t[q - 1] == '\r' || t[q - 1] == ' ' || t[q - 1] == '('))
    --q;
  std::size_t r = q;
  while (r > 0 && is_identifier_char(t[r - 1])) --r;
  const std::string_view word = t.substr(r, q - r);
  return word == "where" || word == "and";
}

bool is_operator_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Whether the text after the occurrence compares it as the scope asks.
bool compared_as_scoped(std::string_view t, std::size_t after, bool upper_bound) {
  std::size_t k = after;
  if (k < t.size() && is_quote(t[k])) ++k;
  while (k < t.size() && is_operator_space(t[k])) ++k;
  if (k >= t.size()) return false;
  if (!upper_bound) {
    if (t[k] == '=') return true;
    return t.substr(k, 2) == "in" && k + 2 < t.size() && (t[k + 2] == ' ' || t[k + 2] == '(' || t[k + 2] == '\t');
  }
  if (t[k] != '<') return false;
  ++k;
  if (k < t.size() && t[k] == '=') ++k;
  while (k < t.size() && (is_operator_space(t[k]) || t[k] == '\f')) ++k;
  if (k >= t.size()) return false;
  const char c = t[k];
  return (c >= '0' && c <= '9') || c == '?' || c == '$' || c == ':';
}

// ---- Whether a proving occurrence binds every row: a walk over `shape` from the
// occurrence out through its parenthesised groups to the statement's WHERE.

bool is_set_operation(std::string_view word) { return word == "union" || word == "intersect" || word == "except"; }

// Words that start a clause other than WHERE: met on the way back from an occurrence,
// they show it is not in a WHERE clause at that level.
bool starts_other_clause(std::string_view word) {
  static constexpr std::string_view kWords[] = {"select", "from",  "join",   "on",     "using",     "set",
                                                "values", "into",  "group",  "order",  "having",    "limit",
                                                "offset", "window", "returning", "for", "fetch"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords) || is_set_operation(word);
}

// Words that end a WHERE clause at its level.
bool ends_where_clause(std::string_view word) {
  static constexpr std::string_view kWords[] = {"group", "order", "having", "limit",  "offset",
                                                "window", "returning", "for",  "fetch"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// The word ending just before `end` (a maximal run of identifier characters).
std::string_view word_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && is_identifier_char(s[start - 1])) --start;
  return s.substr(start, end - start);
}

std::string_view word_at(std::string_view s, std::size_t start) {
  std::size_t end = start;
  while (end < s.size() && is_identifier_char(s[end])) ++end;
  return s.substr(start, end - start);
}

// From `from` rightwards at one level: the position of the ")" that closes the level,
// npos when the clause or the text ends first, nullopt when OR joins the level.
std::optional<std::size_t> close_of_level(std::string_view s, std::size_t from) {
  long depth = 0;
  std::size_t i = from;
  while (i < s.size()) {
    const char c = s[i];
    if (is_identifier_char(c)) {
      const std::string_view word = word_at(s, i);
      if (depth == 0 && (i == 0 || !is_identifier_char(s[i - 1]))) {
        if (word == "or") return std::nullopt;
        if (ends_where_clause(word) || is_set_operation(word)) return std::string_view::npos;
      }
      i += word.size();
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth-- == 0) return i;
    if (c == ';' && depth == 0) return std::string_view::npos;
    ++i;
  }
  return std::string_view::npos;
}

// From `from` leftwards at one level: what opens it.
struct LevelOpening {
  enum class Kind { Where, Group, Other } kind = Kind::Other;
  std::size_t at = 0;  // the WHERE or the "("
};

LevelOpening opening_of_level(std::string_view s, std::size_t from) {
  long depth = 0;
  std::size_t i = from;
  while (i > 0) {
    const char c = s[i - 1];
    if (is_identifier_char(c)) {
      const std::string_view word = word_before(s, i);
      i -= word.size();
      if (depth != 0) continue;
      if (word == "where") return {LevelOpening::Kind::Where, i};
      if (word == "or" || starts_other_clause(word)) return {};
      continue;
    }
    if (c == ')') ++depth;
    if (c == '(' && depth-- == 0) return {LevelOpening::Kind::Group, i - 1};
    --i;
  }
  return {};
}

long depth_at(std::string_view s, std::size_t end) {
  long depth = 0;
  for (std::size_t i = 0; i < end; ++i) depth += s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0;
  return depth;
}

// A group binds its rows only where it is a conjunct: opened after WHERE, AND or "(".
bool group_opens_as_conjunct(std::string_view s, std::size_t open) {
  std::size_t k = open;
  while (k > 0 && is_operator_space(s[k - 1])) --k;
  if (k > 0 && s[k - 1] == '(') return true;
  const std::string_view word = word_before(s, k);
  return word == "where" || word == "and";
}

bool binds_every_row(std::string_view shape, std::size_t at, std::size_t length) {
  std::size_t left = at;
  std::size_t right = at + length;
  while (true) {
    const std::optional<std::size_t> close = close_of_level(shape, right);
    if (!close) return false;
    const LevelOpening opening = opening_of_level(shape, left);
    if (opening.kind == LevelOpening::Kind::Where) return depth_at(shape, opening.at) == 0;
    if (opening.kind == LevelOpening::Kind::Other || *close == std::string_view::npos) return false;
    if (!group_opens_as_conjunct(shape, opening.at)) return false;
    left = opening.at;
    right = *close + 1;
  }
}

// A statement whose rows do not all come from one WHERE: a set operation at its top
// level, or a second statement after a semicolon.
bool single_select_shape(std::string_view shape) {
  long depth = 0;
  for (std::size_t i = 0; i < shape.size();) {
    const char c = shape[i];
    if (is_identifier_char(c)) {
      const std::string_view word = word_at(shape, i);
      if (depth == 0 && is_set_operation(word)) return false;
      i += word.size();
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ';' && depth == 0 && !core::utf8::trim_white_space(shape.substr(i + 1)).empty()) return false;
    ++i;
  }
  return true;
}

// ---- URL and cache-key proofs

bool is_version_segment(std::string_view segment) {
  if (segment.size() < 2 || segment[0] != 'v') return false;
  return std::all_of(segment.begin() + 1, segment.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<ReadScope, VantorError> ReadScope::tenant(std::string column, std::string value) {
  if (auto valid = model::validate_sql_identifier(column); !valid) return std::unexpected(valid.error());
  return ReadScope{std::move(column), std::move(value), false};
}

Result<std::optional<ReadScope>, VantorError> tenant_scope_of(const model::ModelDefinition& model,
                                                             const std::optional<std::string>& tenant) {
  if (!model.multi_tenant) return std::optional<ReadScope>();
  if (!tenant || core::utf8::trim_white_space(*tenant).empty())
    return std::unexpected(VantorError::TenantRequired{model.name});
  VERIDED_TRY(scope, ReadScope::tenant(std::string(model.tenant_column_name()), *tenant));
  return std::optional<ReadScope>(std::move(*scope));
}

Result<std::optional<ReadScope>, VantorError> row_scope(const model::ModelDefinition& model, std::uint8_t clearance) {
  if (!model.row_classified) return std::optional<ReadScope>();
  const std::string_view column = model.classification_column_name();
  if (auto valid = model::validate_sql_identifier(column); !valid) return std::unexpected(valid.error());
  return std::optional<ReadScope>(ReadScope{std::string(column), std::to_string(clearance), true});
}

bool sql_constrains_column(std::string_view sql, std::string_view column, bool upper_bound) {
  if (column.empty()) return false;
  const ProofText p = proof_text(sql);
  if (!single_select_shape(p.shape)) return false;
  std::string name(column);
  for (char& c : name) c = ascii_lower(c);
  for (std::size_t at = p.text.find(name); at != std::string::npos; at = p.text.find(name, at + 1)) {
    if (whole_name_if_quoted(p, at, name.size()) && stands_after_connective(p.text, at) &&
        compared_as_scoped(p.text, at + name.size(), upper_bound) && binds_every_row(p.shape, at, name.size()))
      return true;
  }
  return false;
}

bool url_constrains_column(std::string_view url, std::string_view column, std::string_view value) {
  if (column.empty() || value.empty()) return false;
  auto parsed = url::Url::parse(url);
  if (!parsed || !parsed->query()) return false;
  const std::string_view query = *parsed->query();
  bool matched = false;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (!ascii_iequals(url::form_decode(piece.substr(0, eq)), column)) continue;
    if (url::form_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1)) != value)
      return false;
    matched = true;
  }
  return matched;
}

bool cache_key_carries_value(std::string_view key, std::string_view value) {
  constexpr std::string_view kPrefix = "vantor:";
  if (value.empty() || !key.starts_with(kPrefix)) return false;
  const std::string_view rest = key.substr(kPrefix.size());
  const std::size_t first = rest.find(':');
  if (first == std::string_view::npos) return false;
  const std::string_view version = rest.substr(0, first);
  const std::size_t second = rest.find(':', first + 1);
  const std::string_view segment = rest.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                           : second - first - 1);
  if (!is_version_segment(version) || segment.empty()) return false;
  const std::string head = fmt::format("{}{}:{}:{}:", kPrefix, version, segment, value);
  return key.size() > head.size() && key.starts_with(head);
}

Result<void, VantorError> check_tenant_scope(std::string_view source_name, bool applies,
                                             const std::optional<ReadScope>& scope, std::string_view source,
                                             ScopeSource kind) {
  if (!applies) return {};
  if (!scope) return std::unexpected(VantorError::TenantRequired{std::string(source_name)});
  bool proven = false;
  switch (kind) {
    case ScopeSource::Sql: proven = sql_constrains_column(source, scope->column, scope->upper_bound); break;
    case ScopeSource::RestUrl:
      proven = !scope->upper_bound && url_constrains_column(source, scope->column, scope->value);
      break;
    case ScopeSource::CacheKey: proven = !scope->upper_bound && cache_key_carries_value(source, scope->value); break;
  }
  if (proven) return {};
  return std::unexpected(VantorError::TenantScopeUnproven{std::string(source_name), scope->column});
}

Result<void, VantorError> scope_for_model(const model::ModelDefinition& model, std::uint8_t clearance,
                                          std::string_view sql) {
  if (!model.row_classified) return {};  // nothing to prove, on every read of such a model
  VERIDED_TRY(scope, row_scope(model, clearance));
  return check_tenant_scope(model.name, model.row_classified, *scope, sql);
}

Result<std::string, VantorError> prepare_scoped_statement(Dialect dialect, const model::ModelDefinition& model,
                                                          const std::optional<std::string>& tenant,
                                                          std::uint8_t clearance, std::string_view sql,
                                                          std::string_view suffix) {
  VERIDED_TRY(text, placeholder_translation::translate_statement(sql, dialect));
  *text += suffix;
  std::optional<ReadScope> scope;
  if (tenant) {
    VERIDED_TRY(made, ReadScope::tenant(std::string(model.tenant_column_name()), *tenant));
    scope = std::move(*made);
  }
  if (auto proven = check_tenant_scope(model.name, model.multi_tenant, scope, *text); !proven)
    return std::unexpected(proven.error());
  if (auto proven = scope_for_model(model, clearance, *text); !proven) return std::unexpected(proven.error());
  return text;
}

}  // namespace verided::vantor::tenant_scope

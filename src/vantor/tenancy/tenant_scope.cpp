#include "vantor/tenancy/tenant_scope.hpp"

#include <string>

#include "core/utf8.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"

namespace verided::vantor::tenant_scope {

namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Spaces over [from, to), line feeds kept.
void blank(std::string& out, std::string_view sql, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) out[k] = sql[k] == '\n' ? '\n' : ' ';
}

// The statement in lower case with single-quoted literals and comments blanked out; the
// same length, so positions stay where they were.
std::string structure_of(std::string_view sql) {
  std::string out(sql.size(), ' ');
  const std::size_t n = sql.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    const bool two = i + 1 < n;
    if (c == '\'') {
      std::size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\'') {
          if (j + 1 < n && sql[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      const std::size_t end = j < n ? j + 1 : n;
      blank(out, sql, i, end);
      i = end;
    } else if (c == '-' && two && sql[i + 1] == '-') {
      const std::size_t nl = sql.find('\n', i);
      const std::size_t end = nl == std::string_view::npos ? n : nl;
      blank(out, sql, i, end);
      i = end;
    } else if (c == '/' && two && sql[i + 1] == '*') {
      const std::size_t close = sql.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? n : close + 2;
      blank(out, sql, i, end);
      i = end;
    } else {
      out[i] = ascii_lower(c);
      ++i;
    }
  }
  return out;
}

bool is_quote(char c) { return c == '"' || c == '`'; }

// Whether the occurrence at [at, at + length) stands after WHERE, AND or OR.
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
  return word == "where" || word == "and" || word == "or";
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
  auto scope = ReadScope::tenant(std::string(model.tenant_column_name()), *tenant);
  if (!scope) return std::unexpected(scope.error());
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
  const std::string t = structure_of(sql);
  std::string name(column);
  for (char& c : name) c = ascii_lower(c);
  for (std::size_t at = t.find(name); at != std::string::npos; at = t.find(name, at + 1))
    if (stands_after_connective(t, at) && compared_as_scoped(t, at + name.size(), upper_bound)) return true;
  return false;
}

Result<void, VantorError> check_tenant_scope(std::string_view source_name, bool applies,
                                             const std::optional<ReadScope>& scope, std::string_view sql) {
  if (!applies) return {};
  if (!scope) return std::unexpected(VantorError::TenantRequired{std::string(source_name)});
  if (sql_constrains_column(sql, scope->column, scope->upper_bound)) return {};
  return std::unexpected(VantorError::TenantScopeUnproven{std::string(source_name), scope->column});
}

Result<void, VantorError> scope_for_model(const model::ModelDefinition& model, std::uint8_t clearance,
                                          std::string_view sql) {
  auto scope = row_scope(model, clearance);
  if (!scope) return std::unexpected(scope.error());
  return check_tenant_scope(model.name, model.row_classified, *scope, sql);
}

Result<std::string, VantorError> prepare_scoped_statement(Dialect dialect, const model::ModelDefinition& model,
                                                          const std::optional<std::string>& tenant,
                                                          std::uint8_t clearance, std::string_view sql,
                                                          std::string_view suffix) {
  auto text = placeholder_translation::translate_statement(sql, dialect);
  if (!text) return text;
  *text += suffix;
  std::optional<ReadScope> scope;
  if (tenant) {
    auto made = ReadScope::tenant(std::string(model.tenant_column_name()), *tenant);
    if (!made) return std::unexpected(made.error());
    scope = std::move(*made);
  }
  if (auto proven = check_tenant_scope(model.name, model.multi_tenant, scope, *text); !proven)
    return std::unexpected(proven.error());
  if (auto proven = scope_for_model(model, clearance, *text); !proven) return std::unexpected(proven.error());
  return text;
}

}  // namespace verided::vantor::tenant_scope

// Tenant and row-classification scope proofs: the second line of isolation. Once a
// statement of a tenant-isolated or row-classified model has its final text (after
// placeholder translation), it must show from the text alone that it constrains the
// scope column (the tenant column by equality, the classification column by an upper
// bound) before it runs; otherwise it is refused. The statement builders add the
// conjuncts; these checks make sure nothing between builder and driver dropped them.
// The same proof reads the URL of a scoped REST source and the key of a cached read.
//
// Also here: `prepare_scoped_statement`, which turns a model read of a transaction into
// its final text (translation, the row-lock suffix, both proofs).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::tenant_scope {

// What a statement must be shown to constrain: `column` equal to `value` (a tenant
// scope), or at most `value` (`upper_bound`: the row-classification scope, the caller's
// clearance in decimal).
struct ReadScope {
  std::string column;
  std::string value;
  bool upper_bound = false;

  // A tenant scope on a checked column; the value is kept exactly as given.
  static Result<ReadScope, VantorError> tenant(std::string column, std::string value);
};

// The tenant scope of a model for a tenant: none for a model that is not multi-tenant;
// TenantRequired for a multi-tenant model without a tenant or with a blank one.
Result<std::optional<ReadScope>, VantorError> tenant_scope_of(const model::ModelDefinition& model,
                                                             const std::optional<std::string>& tenant);

// The row-classification scope of a model for a clearance: none for a model that is not
// row-classified; the classification column must be a valid identifier.
Result<std::optional<ReadScope>, VantorError> row_scope(const model::ModelDefinition& model, std::uint8_t clearance);

// Whether the statement constrains the column: an occurrence of it (case ignored,
// literals and comments blanked out, an optional qualifier and quotes allowed) after
// WHERE or AND (parentheses between allowed), followed by "=" or "IN" for an equality
// scope, or by "<" / "<=" and a literal digit or bound parameter for an upper bound.
// The occurrence must also bind every row the statement returns: it lies in the
// statement's own WHERE clause (not in a sub-query's), and neither that clause nor any
// parenthesised group around the occurrence has OR at its level, every such group opens
// after WHERE, AND or another "("; the statement has no UNION, INTERSECT or EXCEPT at
// its top level and no second statement. A quoted name counts only as a whole name.
bool sql_constrains_column(std::string_view sql, std::string_view column, bool upper_bound);

// Whether the URL's query confines `column` to `value`: at least one parameter named
// like the column (ASCII case ignored, form-urlencoded) whose value is exactly `value`,
// and none that differs. False for an empty column or value, a URL that is not
// absolute, or one without a query.
bool url_constrains_column(std::string_view url, std::string_view column, std::string_view value);

// Whether a cache key "vantor:v<digits>:<segment>:<value>:..." carries `value` as its
// third segment with something after it. False for an empty value.
bool cache_key_carries_value(std::string_view key, std::string_view value);

// What kind of text a scope proof reads.
enum class ScopeSource { Sql, RestUrl, CacheKey };

// Succeeds when scoping does not apply; TenantRequired (source name) without a scope;
// TenantScopeUnproven (source name, column) when the source does not constrain it. An
// upper-bound scope is never proven by a URL or a cache key.
Result<void, VantorError> check_tenant_scope(std::string_view source_name, bool applies,
                                             const std::optional<ReadScope>& scope, std::string_view source,
                                             ScopeSource kind = ScopeSource::Sql);

// The row-classification proof of a statement of the model for the clearance.
Result<void, VantorError> scope_for_model(const model::ModelDefinition& model, std::uint8_t clearance,
                                          std::string_view sql);

// The final text of a scoped model read: translated for the dialect, the suffix (empty or
// " FOR UPDATE") appended untranslated, then the tenant proof (when a tenant is given its
// scope is built on the model's tenant column) and the row-classification proof.
Result<std::string, VantorError> prepare_scoped_statement(Dialect dialect, const model::ModelDefinition& model,
                                                          const std::optional<std::string>& tenant,
                                                          std::uint8_t clearance, std::string_view sql,
                                                          std::string_view suffix);

}  // namespace verided::vantor::tenant_scope

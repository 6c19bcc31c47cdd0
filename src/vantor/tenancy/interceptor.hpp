// The tenant query interceptor: rewrites one SQL statement written without any tenant
// condition so that it touches only the rows of one tenant, and reports the tenant values
// to bind and where they go in the statement's parameter list.
//
// A text rewriter, not a parser: it recognises the statement by its first word and works
// on keywords (ASCII case-insensitive), single-quoted literals, double-quoted and
// back-quoted names, comments and parentheses. Clause keywords count only at the top level
// (outside literals, names, comments and parentheses), so subqueries, window
// specifications, names and comments never move the tenant predicate, and nothing the
// rewrite adds ever lands inside a comment. Statements that one predicate cannot confine
// (several statements, UNION / INTERSECT / EXCEPT, an unterminated literal, name or block
// comment) are refused.
//
// Pure: any thread, no locks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/dialect.hpp"
#include "vantor/tenancy/tenant_context.hpp"

namespace verided::vantor::tenancy {

class InterceptError {
 public:
  enum class Kind {
    UnsupportedStatement,  // carries the statement as received
    MalformedInsert,       // carries a reason
    ParseFailed,           // carries a reason; raised when merging tenant values into parameters
    InvalidContext,        // carries a reason
  };

  InterceptError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "unsupported SQL statement: cannot determine type from: {}", "malformed INSERT
  // statement: {}", "failed to parse SQL for tenant injection: {}" or "invalid tenant
  // context: {}".
  std::string to_string() const;
  // Record form: `UnsupportedStatement { sql: "..." }`, the others with `reason`.
  std::string debug() const;

  friend bool operator==(const InterceptError&, const InterceptError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

struct InterceptedQuery {
  std::string sql;
  // One text value holding the tenant id per inserted placeholder.
  std::vector<core::Value> params;
  // For each entry of `params`, its index in the final parameter list (the caller's
  // parameters and the tenant's merged), ascending.
  std::vector<std::size_t> bind_positions;
};

// Bind placeholders outside single-quoted literals, quoted names and comments: every "?",
// and "$" followed by one or more ASCII digits (the digits belong to that one placeholder).
std::size_t count_placeholders(std::string_view text);

class QueryInterceptor {
 public:
  // `placeholder` is written where the tenant value goes ("?", or a typed form such as
  // "?::UUID"). Without a dialect the tenant column is written as stored; with one it is
  // checked as an identifier and quoted for the dialect.
  explicit QueryInterceptor(TenantContext context, std::string placeholder = "?",
                            std::optional<Dialect> dialect = std::nullopt);

  // SELECT, UPDATE and DELETE go to rewrite_where, INSERT to rewrite_insert (decided by the
  // first six characters after leading white space, in any case); anything else is
  // UnsupportedStatement carrying the statement as received.
  Result<InterceptedQuery, InterceptError> rewrite_sql(std::string_view statement) const;
  // Adds "<column> = <placeholder>" to the WHERE clause (ANDed with the existing condition,
  // in parentheses) or as a new WHERE clause before ORDER BY / GROUP BY / HAVING / LIMIT /
  // OFFSET. Applies to any statement given.
  Result<InterceptedQuery, InterceptError> rewrite_where(std::string_view statement) const;
  // Makes the tenant column the first column and a placeholder the first value of every
  // VALUES row (up to an ON clause); one tenant value per row.
  Result<InterceptedQuery, InterceptError> rewrite_insert(std::string_view statement) const;
  // The tenant column as the rewrite writes it.
  Result<std::string, InterceptError> quoted_tenant_column() const;

  const TenantContext& context() const { return context_; }
  const std::string& placeholder() const { return placeholder_; }
  std::optional<Dialect> dialect() const { return dialect_; }

 private:
  TenantContext context_;
  std::string placeholder_;
  std::optional<Dialect> dialect_;
};

}  // namespace verided::vantor::tenancy

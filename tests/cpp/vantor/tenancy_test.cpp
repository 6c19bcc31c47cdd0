// Tenant rewriting of SQL text, the scope proofs of statements, URLs and cache keys, the
// bypass decision, identifier checks and fingerprints.
#include <gtest/gtest.h>

#include <regex>
#include <span>
#include <string>
#include <vector>

#include "support/event_capture.hpp"
#include "vantor/dialect.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/tenancy/bypass.hpp"
#include "vantor/tenancy/find_keyword.hpp"
#include "vantor/tenancy/interceptor.hpp"
#include "vantor/tenancy/tenant_context.hpp"
#include "vantor/tenancy/tenant_scope.hpp"

namespace verided::vantor {
namespace {

using tenancy::InterceptError;
using tenancy::QueryInterceptor;
using tenancy::TenantContext;

// Checks that SQL is confined to one tenant, and that an already written statement, URL or cache
// key can be shown to be confined. The rewriting tests build their interceptor through this
// helper, which fills the tenant context directly, so a bad column name reaches the rewriter
// instead of being stopped by TenantContext::make. Rewriting yields new SQL, tenant parameters and
// their slots; the scope proofs work the other way and look for the predicate in finished text.
// The remaining tests cover what both depend on: bypass requests, keyword search, identifier rules
// and fingerprints.
QueryInterceptor interceptor(std::string column = "tenant_id", std::optional<Dialect> dialect = std::nullopt,
                             std::string placeholder = "?") {
  return QueryInterceptor(TenantContext{"acme-001", std::move(column), false}, std::move(placeholder), dialect);
}

// One statement, the exact text it must become, and where the added bind values belong.
struct RewriteCase {
  const char* statement;
  const char* expected;
  // Zero-based slots among the placeholders of the rewritten statement, not of the one passed in.
  // For UPDATE t SET a = ? WHERE (id = ?) AND tenant_id = ? the statement's own values take 0 and
  // 1, so the tenant value is at 2.
  std::vector<std::size_t> positions;
};

// Each statement is rewritten as expected, with one tenant value per added placeholder,
// each at its recorded slot, and the statement's own placeholders kept.
void expect_rewrites(std::span<const RewriteCase> cases) {
  const QueryInterceptor qi = interceptor();
  for (const auto& c : cases) {
    // The trace puts the statement into every failure message of this pass; without it a failed
    // check in this shared helper would not tell which table row caused it.
    SCOPED_TRACE(c.statement);
    auto r = qi.rewrite_sql(c.statement);
    // A fatal check, because the lines below dereference the result. It leaves this helper at
    // once, so later cases in the table do not run after a refusal.
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->sql, c.expected);
    EXPECT_EQ(r->bind_positions, c.positions);
    // One parameter per recorded slot: the two lists are matched by index when the values are
    // merged with the caller's own, so differing lengths would shift the binds.
    ASSERT_EQ(r->params.size(), c.positions.size());
    // The text form of a string value carries its quotation marks, hence the escaped quotes around
    // the tenant id.
    for (const auto& p : r->params) EXPECT_EQ(p.to_text(), "\"acme-001\"");
    // Counts both texts independently of the recorded slots. The UPDATE case has 2 placeholders
    // before and 3 after, with one slot recorded; a lost or doubled placeholder breaks the sum
    // even if the slot list looks right.
    EXPECT_EQ(tenancy::count_placeholders(r->sql), tenancy::count_placeholders(c.statement) + c.positions.size());
  }
}

TEST(QueryInterceptor, RewritesStatementsForTheTenant) {
  // An existing condition is put in parentheses before the tenant predicate is joined with AND,
  // and a new WHERE goes in front of GROUP BY, ORDER BY or LIMIT. An INSERT gets the column first
  // in its list and one placeholder at the head of each row: two rows of two values become two
  // rows of three, so the tenant slots are 0 and 3. Dollar placeholders keep their numbers and
  // still count as slots, which is why $1 and $2 push the tenant value to 2.
  const RewriteCase cases[] = {
      {"SELECT * FROM orders", "SELECT * FROM orders WHERE tenant_id = ?", {0}},
      {"SELECT * FROM t WHERE status = 'open' ORDER BY id",
       "SELECT * FROM t WHERE (status = 'open') AND tenant_id = ? ORDER BY id",
       {0}},
      {"SELECT * FROM t ORDER BY a LIMIT ?", "SELECT * FROM t WHERE tenant_id = ? ORDER BY a LIMIT ?", {0}},
      {"UPDATE t SET a = ? WHERE id = ?", "UPDATE t SET a = ? WHERE (id = ?) AND tenant_id = ?", {2}},
      {"DELETE FROM t", "DELETE FROM t WHERE tenant_id = ?", {0}},
      {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > ?",
       "SELECT a FROM t WHERE tenant_id = ? GROUP BY a HAVING COUNT(*) > ?",
       {0}},
      // Leading white space decides nothing and is kept; keywords in any case.
      {"  select * from t", "  select * from t WHERE tenant_id = ?", {0}},
      {"select x from t where a = $1 and b = $2 limit 5",
       "select x from t where (a = $1 and b = $2) AND tenant_id = ? limit 5",
       {2}},
      // WHERE only as part of a longer word: a new clause is added.
      {"SELECT whereabouts FROM t", "SELECT whereabouts FROM t WHERE tenant_id = ?", {0}},
      // A "?" inside a literal is not a placeholder.
      {"SELECT * FROM t WHERE a = '?' AND b = ? OFFSET ?",
       "SELECT * FROM t WHERE (a = '?' AND b = ?) AND tenant_id = ? OFFSET ?",
       {1}},
      {"SELECT * FROM t WHERE\n\ta = 1\n", "SELECT * FROM t WHERE (a = 1) AND tenant_id = ?", {0}},
      {"INSERT INTO t (a, b) VALUES (?, ?), (?, ?)", "INSERT INTO t (tenant_id, a, b) VALUES (?, ?, ?), (?, ?, ?)",
       {0, 3}},
      {"INSERT INTO t (id) VALUES (?) ON CONFLICT (id) DO NOTHING",
       "INSERT INTO t (tenant_id, id) VALUES (?, ?) ON CONFLICT (id) DO NOTHING",
       {0}},
      {"INSERT INTO t (a, b) VALUES (lower(?), now())", "INSERT INTO t (tenant_id, a, b) VALUES (?, lower(?), now())",
       {0}},
      {"INSERT INTO t (a, b) VALUES ('(?', ?)", "INSERT INTO t (tenant_id, a, b) VALUES (?, '(?', ?)", {0}},
      {"insert into t (a) values ('caf\xc3\xa9'), ('\xe2\x82\xac')",
       "insert into t (tenant_id, a) values (?, 'caf\xc3\xa9'), (?, '\xe2\x82\xac')",
       {0, 1}},
      {"INSERT INTO t (a, b) VALUES ($1, $2), ($3, $4)",
       "INSERT INTO t (tenant_id, a, b) VALUES (?, $1, $2), (?, $3, $4)",
       {0, 3}},
      // Keywords count only outside literals and parentheses.
      {"SELECT * FROM (SELECT * FROM t WHERE x = ?) s", "SELECT * FROM (SELECT * FROM t WHERE x = ?) s WHERE tenant_id = ?",
       {1}},
      {"DELETE FROM t WHERE id IN (SELECT id FROM u WHERE x = 1 LIMIT 5)",
       "DELETE FROM t WHERE (id IN (SELECT id FROM u WHERE x = 1 LIMIT 5)) AND tenant_id = ?",
       {0}},
      {"SELECT rank() OVER (PARTITION BY a ORDER BY b) FROM t ORDER BY a",
       "SELECT rank() OVER (PARTITION BY a ORDER BY b) FROM t WHERE tenant_id = ? ORDER BY a",
       {0}},
      {"SELECT * FROM t WHERE name = 'x ORDER BY y' LIMIT 1",
       "SELECT * FROM t WHERE (name = 'x ORDER BY y') AND tenant_id = ? LIMIT 1",
       {0}},
      {"SELECT * FROM t;", "SELECT * FROM t WHERE tenant_id = ? ;", {0}},
      {"INSERT INTO t (values_a) VALUES (1)", "INSERT INTO t (tenant_id, values_a) VALUES (?, 1)", {0}},
      {"INSERT INTO t (a) VALUES ('x ON y'), ('z') ON CONFLICT (a) DO NOTHING",
       "INSERT INTO t (tenant_id, a) VALUES (?, 'x ON y'), (?, 'z') ON CONFLICT (a) DO NOTHING",
       {0, 1}},
  };
  expect_rewrites(cases);
}

// A statement that cannot be rewritten must come back as an error and not as its unchanged text,
// since a caller would run that text without a tenant predicate.
TEST(QueryInterceptor, RefusesWhatItCannotRewrite) {
  struct Case {
    const char* statement;
    InterceptError::Kind kind;
    const char* message;
  };
  // Unsupported statements are quoted in full in the message, leading space included, while a
  // malformed INSERT names the piece that was looked for and not found. The kind does not follow
  // from the first word alone: a well-formed INSERT followed by a second statement is reported as
  // unsupported, not as malformed.
  const Case cases[] = {
      {"WITH x AS (SELECT 1) SELECT * FROM x", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from: WITH x AS (SELECT 1) SELECT * FROM x"},
      {"SELEC", InterceptError::Kind::UnsupportedStatement, "unsupported SQL statement: cannot determine type from: SELEC"},
      {" MERGE INTO t", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from:  MERGE INTO t"},
      {"", InterceptError::Kind::UnsupportedStatement, "unsupported SQL statement: cannot determine type from: "},
      {"INSERT INTO t VALUES (?, ?)", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: no opening parenthesis for column list"},
      {"INSERT INTO t (a) SELECT a FROM u", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: no VALUES keyword found"},
      {"INSERT t (a) VALUES (1)", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: missing INSERT INTO keyword"},
      {"INSERT INTO t", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: no opening parenthesis for column list"},
      {"INSERT INTO t (a) VALUES ?", InterceptError::Kind::MalformedInsert,
       "malformed INSERT statement: no opening parenthesis after VALUES"},
      // One predicate cannot confine these: refused rather than half scoped.
      {"SELECT a FROM t UNION SELECT a FROM u", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from: SELECT a FROM t UNION SELECT a FROM u"},
      {"SELECT a FROM t WHERE b = 1 except select a from u", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from: SELECT a FROM t WHERE b = 1 except select a from u"},
      {"SELECT * FROM t WHERE a = 'x", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from: SELECT * FROM t WHERE a = 'x"},
      {"DELETE FROM t; SELECT 1", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from: DELETE FROM t; SELECT 1"},
      {"INSERT INTO t (a) VALUES (1); DELETE FROM t", InterceptError::Kind::UnsupportedStatement,
       "unsupported SQL statement: cannot determine type from: INSERT INTO t (a) VALUES (1); DELETE FROM t"},
  };
  const QueryInterceptor qi = interceptor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto r = qi.rewrite_sql(c.statement);
    // If a statement is accepted by mistake, the rewritten SQL is printed, which shows where the
    // predicate went.
    ASSERT_FALSE(r.has_value()) << r->sql;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

// Statements written to move, hide or swallow the tenant predicate: names, comments,
// literals and sub-queries never decide where it goes, a "?" inside them is no bind slot,
// and nothing added lands inside a comment.
TEST(QueryInterceptor, HostileStatementsStayConfined) {
  // Added text after a trailing line comment needs a line break first, or the comment would
  // swallow it; where the statement already ends in a newline, no second one is added. Parentheses
  // around the old condition matter most with OR: a = 1 OR b = 2 AND tenant_id = ? would let every
  // row with a = 1 through. A tenant predicate inside a sub-query does not replace the outer one;
  // its placeholder takes slot 0 and the outer one slot 1. In the INSERT with a commented-out row,
  // the two real rows give slots 0 and 2.
  const RewriteCase cases[] = {
      {"SELECT * FROM t -- WHERE a = 1", "SELECT * FROM t -- WHERE a = 1\n WHERE tenant_id = ?", {0}},
      {"SELECT * FROM t WHERE a = 1 -- trailing", "SELECT * FROM t WHERE (a = 1 -- trailing\n) AND tenant_id = ?", {0}},
      {"SELECT * FROM t -- ; DROP TABLE t\n", "SELECT * FROM t -- ; DROP TABLE t\n WHERE tenant_id = ?", {0}},
      {"SELECT * FROM t /* WHERE x = ? */ WHERE a = ?",
       "SELECT * FROM t /* WHERE x = ? */ WHERE (a = ?) AND tenant_id = ?",
       {1}},
      {"SELECT * FROM t/* ORDER BY x */WHERE a = ?", "SELECT * FROM t/* ORDER BY x */WHERE (a = ?) AND tenant_id = ?", {1}},
      {"SELECT \"where\", \"a?\" FROM t WHERE b = ?", "SELECT \"where\", \"a?\" FROM t WHERE (b = ?) AND tenant_id = ?",
       {1}},
      {"SELECT `order by`, `x;y` FROM t LIMIT ?", "SELECT `order by`, `x;y` FROM t WHERE tenant_id = ? LIMIT ?", {0}},
      {"SELECT \"a\"\"union\" FROM t", "SELECT \"a\"\"union\" FROM t WHERE tenant_id = ?", {0}},
      {"SELECT 'a;b', 'it''s ? here' FROM t WHERE c = ?",
       "SELECT 'a;b', 'it''s ? here' FROM t WHERE (c = ?) AND tenant_id = ?",
       {1}},
      {"SELECT * FROM t WHERE a = 1 OR b = 2", "SELECT * FROM t WHERE (a = 1 OR b = 2) AND tenant_id = ?", {0}},
      {"SELECT * FROM t WHERE id IN (SELECT id FROM u WHERE tenant_id = ?) OR 1 = 1",
       "SELECT * FROM t WHERE (id IN (SELECT id FROM u WHERE tenant_id = ?) OR 1 = 1) AND tenant_id = ?",
       {1}},
      {"SELECT * FROM t; -- done", "SELECT * FROM t WHERE tenant_id = ? ; -- done", {0}},
      {"INSERT INTO t /* ( */ (a) VALUES (?)", "INSERT INTO t /* ( */ (tenant_id, a) VALUES (?, ?)", {0}},
      {"INSERT INTO t (\"b?\", a) VALUES (?, /* ( ? */ ?)",
       "INSERT INTO t (tenant_id, \"b?\", a) VALUES (?, ?, /* ( ? */ ?)",
       {0}},
      {"INSERT INTO t (a) VALUES (?) -- , (?)\n, (?)", "INSERT INTO t (tenant_id, a) VALUES (?, ?) -- , (?)\n, (?, ?)",
       {0, 2}},
      {"INSERT INTO t (a) VALUES ('x ON y'), (\"on\") ON CONFLICT (a) DO NOTHING",
       "INSERT INTO t (tenant_id, a) VALUES (?, 'x ON y'), (?, \"on\") ON CONFLICT (a) DO NOTHING",
       {0, 1}},
  };
  expect_rewrites(cases);
  const QueryInterceptor qi = interceptor();
  // Where a literal, name, comment or parenthesis does not close, the end of the condition cannot
  // be found, so there is no sound place for the predicate. These inputs are checked for their
  // error kind, not for the message.
  const char* refused[] = {
      "SELECT * FROM t /* WHERE a = 1",      // unterminated comment
      "SELECT \"a FROM t",                   // unterminated name
      "SELECT * FROM t WHERE (a = 1",        // a "(" never closed
      "SELECT a) FROM t WHERE b = 1",        // a ")" without its "("
      "SELECT * FROM t; -- x\nDELETE FROM t",  // a second statement after a comment
      "SELECT * FROM t;\x02",                 // a control byte is no comment
      "SELECT * FROM t /**/UNION SELECT * FROM u",
  };
  for (const char* statement : refused) {
    SCOPED_TRACE(statement);
    auto r = qi.rewrite_sql(statement);
    ASSERT_FALSE(r.has_value()) << r->sql;
    EXPECT_EQ(r.error().kind(), InterceptError::Kind::UnsupportedStatement);
  }
}

TEST(QueryInterceptor, CountsPlaceholdersOutsideLiteralsNamesAndComments) {
  using tenancy::count_placeholders;
  // A dollar sign counts when a digit follows: the two question marks, $1 and $23 make 4, while
  // the bare $ and $a add nothing.
  EXPECT_EQ(count_placeholders("? $1 $23 $ $a ?"), 4u);
  // The line comment ends at the newline, so the question mark after it counts again, as does the
  // one after the block comment: 2 in total.
  EXPECT_EQ(count_placeholders("'?' \"?\" `?` -- ?\n? /* ? */ ?"), 2u);
  // A doubled quote stays inside the literal, so the first question mark is still text and the
  // last one is the single placeholder.
  EXPECT_EQ(count_placeholders("'it''s ?' ?"), 1u);
  EXPECT_EQ(count_placeholders("-- ? to the end"), 0u);
  // An unterminated literal runs to the end of the text and hides what follows. Counting reports
  // no error here; refusing such a statement is left to rewrite_sql.
  EXPECT_EQ(count_placeholders("'open ?"), 0u);
}

TEST(QueryInterceptor, WhereRewriteAppliesToAnyStatement) {
  // rewrite_sql refuses this same WITH statement as unsupported. rewrite_where skips that decision
  // and adds the clause, so a caller must already know that one outer predicate is enough.
  auto r = interceptor().rewrite_where("WITH x AS (SELECT 1) SELECT * FROM x");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->sql, "WITH x AS (SELECT 1) SELECT * FROM x WHERE tenant_id = ?");
}

TEST(QueryInterceptor, DialectQuotesTheColumnAndChecksIt) {
  // The placeholder string is copied as given, here with a PostgreSQL cast, and the dialect
  // decides how the column is quoted.
  auto pg = interceptor("tenant_id", Dialect::Postgres, "?::UUID").rewrite_sql("DELETE FROM t");
  ASSERT_TRUE(pg.has_value());
  EXPECT_EQ(pg->sql, "DELETE FROM t WHERE \"tenant_id\" = ?::UUID");
  // Backticks go around the added column alone; the statement's own column a keeps its spelling.
  auto my = interceptor("org_id", Dialect::MySql).rewrite_sql("INSERT INTO t (a) VALUES (1)");
  ASSERT_TRUE(my.has_value());
  EXPECT_EQ(my->sql, "INSERT INTO t (`org_id`, a) VALUES (?, 1)");
  // Without a dialect the column is written as stored, unchecked.
  auto raw = interceptor("org-id").rewrite_sql("DELETE FROM t");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->sql, "DELETE FROM t WHERE org-id = ?");
  // The context is built without a check, so with a dialect set the bad name is found during the
  // rewrite and reported as an invalid context.
  auto bad = interceptor("org-id", Dialect::Sqlite).rewrite_sql("DELETE FROM t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), InterceptError::Kind::InvalidContext);
  EXPECT_EQ(bad.error().to_string(),
            "invalid tenant context: tenant column is not usable as a SQL identifier: invalid SQL identifier: SQL "
            "identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)");
}

struct ProofCase {
  const char* sql;
  // True when the text by itself shows that the column is constrained for every row the statement
  // touches.
  bool proves;
};

// The flag picks the comparison that is looked for: equality for a tenant column, an upper bound
// written with <= for a classification level. The checks are not fatal, so all cases run and each
// failure prints its SQL.
void expect_proofs(std::string_view column, bool upper_bound, std::initializer_list<ProofCase> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(tenant_scope::sql_constrains_column(c.sql, column, upper_bound), c.proves) << c.sql;
}

// An occurrence proves the scope only where it binds every row of the statement.
TEST(ScopeProof, HostileStatementsProveNothing) {
  // The predicate has to be a top-level AND term of the outer WHERE. With OR, a row of another
  // tenant passes through the other branch; under NOT or inside a function call the comparison no
  // longer limits rows; in a sub-query it limits the inner rows alone. Extra parentheses, a table
  // qualifier and quoted names do not weaken it. An OR in HAVING is harmless, because it chooses
  // among groups built from rows that WHERE has already confined.
  expect_proofs("tenant_id", false,
                {
                    {"SELECT * FROM t WHERE a = 1 OR tenant_id = ?", false},
                    {"SELECT * FROM t WHERE tenant_id = ? OR a = 1", false},
                    {"SELECT * FROM t WHERE (tenant_id = ? OR a = 1) AND b = 2", false},
                    {"SELECT * FROM t WHERE NOT (a = 1 AND tenant_id = ?)", false},
                    {"SELECT * FROM t WHERE f(a AND tenant_id = ?)", false},
                    {"SELECT * FROM t WHERE a = 'x' OR tenant_id = ?", false},
                    {"SELECT * FROM t WHERE id IN (SELECT id FROM t WHERE tenant_id = ?)", false},
                    {"SELECT * FROM (SELECT * FROM t WHERE tenant_id = ?) s", false},
                    {"SELECT * FROM t WHERE tenant_id = ? UNION SELECT * FROM u", false},
                    {"SELECT * FROM u UNION SELECT * FROM t WHERE tenant_id = ?", false},
                    {"SELECT * FROM t WHERE tenant_id = ?; SELECT * FROM u", false},
                    {"SELECT * FROM t JOIN u ON u.a = t.a AND tenant_id = ?", false},
                    {"SELECT * FROM t WHERE \"a AND tenant_id\" = ?", false},
                    {"SELECT * FROM t WHERE \"x\"\"tenant_id\" = ?", false},
                    {"SELECT * FROM t WHERE a = 1 /* AND tenant_id = ? */", false},
                    // What the interceptor and the row-classification splice write does prove.
                    {"SELECT * FROM t WHERE (a = 1 OR b = 2) AND tenant_id = ?", true},
                    {"SELECT * FROM t WHERE (a = 1 OR b = 2) AND (tenant_id = ?)", true},
                    {"SELECT * FROM t WHERE \"classification_level\" <= ? AND ((a = 1 OR b = 2) AND \"tenant_id\" = ?)",
                     true},
                    {"SELECT * FROM t WHERE ((tenant_id = ?)) ORDER BY a LIMIT ?", true},
                    {"SELECT * FROM t WHERE a = ? AND tenant_id = ? GROUP BY a HAVING x = 1 OR y = 2", true},
                    {"SELECT * FROM t WHERE tenant_id = ? -- OR 1 = 1", true},
                    {"SELECT * FROM t WHERE `x`.`tenant_id` = ?;", true},
                    {"SELECT * FROM t WHERE id IN (1, 2) AND tenant_id = ?", true},
                    {"UPDATE t SET a = ? WHERE (id = ?) AND tenant_id = ?", true},
                });
  // The same position rules hold for the bound. Numbered placeholders are accepted like the
  // question mark, and an OR is allowed when its parentheses keep it beside the bound and not
  // around it.
  expect_proofs("classification_level", true,
                {
                    {"SELECT * FROM t WHERE classification_level <= ? OR 1 = 1", false},
                    {"SELECT * FROM t WHERE a = 1 OR classification_level <= $2", false},
                    {"SELECT * FROM t WHERE classification_level <= $1 AND (a = 1 OR b = 2)", true},
                });
}

TEST(ScopeProof, UrlQueryCarriesTheTenant) {
  struct Case {
    const char* url;
    const char* value;
    bool proves;
  };
  // Parameter names match without regard to case, and names and values are decoded first: ac%6De
  // becomes acme and a+b becomes a b. Repeated parameters must agree, since a server may use
  // either one, so acme followed by other fails. Text after # is a fragment, which is not sent to
  // the server, and so proves nothing. Relative URLs and empty values are refused as well.
  const Case cases[] = {
      {"https://api.example.com/items?tenant_id=acme", "acme", true},
      {"https://api.example.com/items?page=2&TENANT_ID=acme&&x", "acme", true},
      {"https://h/x?tenant_id=acme&tenant_id=acme", "acme", true},
      {"https://h/x?TENANT_ID=acme&tenant_id=other", "acme", false},
      {"https://h/x?tenant_id=ac%6De", "acme", true},
      {"https://h/x?tenant%5Fid=a+b", "a b", true},
      {"https://h/x?tenant_id", "acme", false},
      {"https://h/x", "acme", false},
      {"https://h/x?", "acme", false},
      {"https://h/x?a=1#tenant_id=acme", "acme", false},
      {"/relative?tenant_id=acme", "acme", false},
      {"https://h/x?tenant_id=", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tenant_scope::url_constrains_column(c.url, "tenant_id", c.value), c.proves) << c.url;
  // An empty column name would match the nameless parameter in ?=acme, so it has to be refused
  // even though the values agree.
  EXPECT_FALSE(tenant_scope::url_constrains_column("https://h/x?=acme", "", "acme"));
}

TEST(ScopeProof, CacheKeyCarriesTheTenant) {
  using tenant_scope::cache_key_carries_value;
  // The key is read by its colon-separated segments: prefix, version, model, tenant, rest. In the
  // second form a db segment follows the version and the tenant comes right after it, ahead of the
  // model.
  EXPECT_TRUE(cache_key_carries_value("vantor:v3:Order:acme:42", "acme"));
  EXPECT_TRUE(cache_key_carries_value("vantor:v12:db:acme:Order:read:9f", "acme"));
  // Something must follow the tenant. Here acme is the last segment, and in the next key the
  // segment after it is empty.
  EXPECT_FALSE(cache_key_carries_value("vantor:v3:Order:acme", "acme"));
  EXPECT_FALSE(cache_key_carries_value("vantor:v3:Order:acme:", "acme"));
  // The version must be v followed by digits; neither a letter nor a bare v will do.
  EXPECT_FALSE(cache_key_carries_value("vantor:vX:Order:acme:42", "acme"));
  EXPECT_FALSE(cache_key_carries_value("vantor:v:Order:acme:42", "acme"));
  EXPECT_FALSE(cache_key_carries_value("vantor:v3::acme:42", "acme"));
  // Segments are compared whole. A prefix match would let tenant acme accept the entries of acmex.
  EXPECT_FALSE(cache_key_carries_value("vantor:v3:Order:acmex:42", "acme"));
  EXPECT_FALSE(cache_key_carries_value("other:v3:Order:acme:42", "acme"));
  // An empty tenant would otherwise match the empty segment between the two colons.
  EXPECT_FALSE(cache_key_carries_value("vantor:v3:Order::42", ""));
}

TEST(ScopeProof, CheckReadsEachKindOfSource) {
  using tenant_scope::check_tenant_scope;
  using tenant_scope::ScopeSource;
  // The last value tells an equality scope (false) from an upper bound (true), the same
  // distinction sql_constrains_column takes as its flag.
  const tenant_scope::ReadScope tenant{"tenant_id", "acme", false};
  const tenant_scope::ReadScope bound{"classification_level", "2", true};
  // Scoping off: nothing is read, not even an empty source.
  EXPECT_TRUE(check_tenant_scope("rest-source", false, std::nullopt, "", ScopeSource::RestUrl));
  // A missing tenant is its own error, given even though the URL names one: the required value
  // must come from the caller, not from the source under check.
  EXPECT_EQ(check_tenant_scope("rest-source", true, std::nullopt, "https://h/?tenant_id=acme", ScopeSource::RestUrl)
                .error()
                .to_string(),
            "tenant required: model rest-source is multi-tenant but no tenant_id was provided");
  EXPECT_TRUE(check_tenant_scope("rest-source", true, tenant, "https://h/?tenant_id=acme", ScopeSource::RestUrl));
  // The URL does carry a tenant_id, but for another tenant, which counts the same as carrying
  // none.
  EXPECT_EQ(check_tenant_scope("rest-source", true, tenant, "https://h/?tenant_id=other", ScopeSource::RestUrl)
                .error()
                .to_string(),
            "read scope unproven: source 'rest-source' requires a scoped read but its executed query does not "
            "constrain column 'tenant_id'; refusing to return rows");
  // The source kind selects the proof, so the same scope is checked against key segments here and
  // against the WHERE clause on the next line.
  EXPECT_TRUE(check_tenant_scope("Order", true, tenant, "vantor:v3:Order:acme:1", ScopeSource::CacheKey));
  EXPECT_TRUE(check_tenant_scope("Order", true, tenant, "SELECT * FROM t WHERE tenant_id = ?", ScopeSource::Sql));
  // An upper bound is never shown by a URL or a key, whatever they hold.
  EXPECT_FALSE(
      check_tenant_scope("Doc", true, bound, "https://h/?classification_level=2", ScopeSource::RestUrl));
  EXPECT_FALSE(check_tenant_scope("Doc", true, bound, "vantor:v3:Doc:2:1", ScopeSource::CacheKey));
}

TEST(TenantBypass, IsAlwaysDeniedAndLogged) {
  // The capture has to exist before the decisions are made, because their log events are what is
  // checked at the end.
  testing::DiagCapture capture;
  const TenantContext asked{"acme", "org_id", true};
  EXPECT_FALSE(tenancy::decide_bypass(asked));
  // Only the bypass flag is cleared; tenant and column come through unchanged, so the result can
  // be used for scoping directly.
  EXPECT_EQ(tenancy::decided_context(asked), (TenantContext{"acme", "org_id", false}));
  EXPECT_EQ(tenancy::decided_context(TenantContext{"acme", "org_id", false}), (TenantContext{"acme", "org_id", false}));
  auto events = capture.events_for("vantor.tenancy.bypass");
  ASSERT_EQ(events.size(), 2u);  // the call, and the decided context that asked; not the one that did not
  // Both ways of asking must leave the same trace, so whoever reads the log can find a denied
  // request by its tenant and reason whichever function was called.
  for (const auto& e : events) {
    EXPECT_EQ(e.level, observability::Level::Warn);
    EXPECT_EQ(e.message, "tenant-isolation bypass DENIED (fail-closed); isolation stays enforced");
    EXPECT_EQ(*e.field("tenant_id"), "acme");
    EXPECT_EQ(*e.field("decision"), "denied");
    EXPECT_EQ(*e.field("reason"), "no_signed_bypass_authority");
  }
}

TEST(FindKeyword, MatchesWholeWordsOnly) {
  using tenancy::find_keyword;
  // The result is a zero-based offset: SELECT A FROM T and the space after it take 16 characters.
  EXPECT_EQ(find_keyword("SELECT A FROM T LIMIT 5", "LIMIT"), 16u);
  EXPECT_EQ(find_keyword("SELECT A FROM T LIMIT", "LIMIT"), 16u);
  // The ON inside CONFLICT plays no part; the first whole word starts after the 11 characters of
  // VALUES (1) and its space.
  EXPECT_EQ(find_keyword("VALUES (1) ON CONFLICT", "ON"), 11u);
  EXPECT_EQ(find_keyword("SELECT LIMITED", "LIMIT"), std::nullopt);
  EXPECT_EQ(find_keyword("ONE TWO", "ON"), std::nullopt);
  // The search is case-sensitive, so a caller that accepts lower-case SQL must pass upper-cased
  // text.
  EXPECT_EQ(find_keyword("select a from t limit 5", "LIMIT"), std::nullopt);
  // The first LIMIT fails because X stands directly before it, the second because of what follows
  // it.
  EXPECT_EQ(find_keyword("XLIMIT LIMIT)", "LIMIT"), std::nullopt);  // ")" does not end a word
  // The two sides have different rules: a closing parenthesis may stand directly before a keyword,
  // giving offset 3 here.
  EXPECT_EQ(find_keyword("(A)LIMIT 1", "LIMIT"), 3u);
  // An occurrence that reaches the end ends the search.
  EXPECT_EQ(find_keyword("A XLIMIT", "LIMIT"), std::nullopt);
}

TEST(SqlIdentifier, ChecksInOrderAndNeverEchoesTheName) {
  struct Case {
    std::string text;
    const char* error;  // null: accepted
  };
  // One character over the limit; the table also holds the longest accepted name, 63 characters.
  const std::string too_long(64, 'a');
  std::string two_byte;
  // Forty two-byte characters make 80 bytes. The reported 80 shows that length is measured in
  // bytes, and that it is checked before the character set, which these would also fail.
  for (int i = 0; i < 40; ++i) two_byte += "\xc3\xa9";
  // A reserved word such as select is accepted: the check covers the form of a name, and quoting
  // makes the word usable as a column. Every error describes the rule that failed and leaves out
  // the text.
  const Case cases[] = {
      {"_", nullptr},
      {"a1", nullptr},
      {"Users", nullptr},
      {"select", nullptr},
      {std::string(63, 'a'), nullptr},
      {"", "invalid SQL identifier: SQL identifier must not be empty"},
      {too_long, "invalid SQL identifier: SQL identifier exceeds maximum length of 63 characters (got 64 characters)"},
      {two_byte, "invalid SQL identifier: SQL identifier exceeds maximum length of 63 characters (got 80 characters)"},
      {"1a", "invalid SQL identifier: SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {"a-b", "invalid SQL identifier: SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {"a.b", "invalid SQL identifier: SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {"caf\xc3\xa9", "invalid SQL identifier: SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = model::validate_sql_identifier(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
  // Quoting keeps the letter case, which matters where quoted names are case-sensitive.
  EXPECT_EQ(dialect::quote_identifier("UserName", Dialect::MySql).value(), "`UserName`");
  EXPECT_EQ(dialect::quote_identifier("users", Dialect::Postgres).value(), "\"users\"");
  // quote_identifier validates before it quotes, so a name with a space is an error and is not
  // wrapped in quotes.
  EXPECT_FALSE(dialect::quote_identifier("a b", Dialect::Sqlite).has_value());
}

TEST(SqlIdentifier, FingerprintIsLengthAndHash) {
  // The fingerprint stands in for a name in messages: its length, 6 for org-id, and eight
  // lower-case hex digits.
  const std::string fp = model::identifier_fingerprint("org-id");
  EXPECT_TRUE(std::regex_match(fp, std::regex("len=6\\+h=[0-9a-f]{8}"))) << fp;
  // Equal names must give equal fingerprints, so that two log lines can be matched; the next line
  // shows that one changed character gives another.
  EXPECT_EQ(fp, model::identifier_fingerprint("org-id"));
  EXPECT_NE(fp, model::identifier_fingerprint("org_id"));
  EXPECT_TRUE(std::regex_match(model::identifier_fingerprint(""), std::regex("len=0\\+h=[0-9a-f]{8}")));
}

TEST(TenantContext, RefusesAColumnThatIsNotAnIdentifier) {
  // Without a column argument, make falls back to tenant_id and leaves the bypass flag off.
  EXPECT_EQ(TenantContext::make("t1").value(), (TenantContext{"t1", "tenant_id", false}));
  auto bad = TenantContext::make("t1", "org-id");
  ASSERT_FALSE(bad.has_value());
  const std::string text = bad.error().to_string();
  // The message has two layers: the fingerprint says which column was meant, and the inner text
  // says which rule it broke.
  EXPECT_EQ(text, "invalid SQL identifier: tenant column_name (" + model::identifier_fingerprint("org-id") +
                      "): invalid SQL identifier: SQL identifier contains invalid characters (must match "
                      "[a-zA-Z_][a-zA-Z0-9_]*)");
  EXPECT_EQ(text.find("org-id"), std::string::npos);
  // make applies the same limit as the identifier check: 63 characters pass and 64 do not.
  EXPECT_TRUE(TenantContext::make("t1", std::string(63, 'c')).has_value());
  EXPECT_FALSE(TenantContext::make("t1", std::string(64, 'c')).has_value());
}

}  // namespace
}  // namespace verided::vantor

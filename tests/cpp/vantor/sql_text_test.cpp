// Placeholder translation, cast hints, fingerprints, identifier quoting, the reservoir
// check and the framework's error texts: pure text, no database.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <cstdlib>

#include "support/event_capture.hpp"
#include "vantor/database_url.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"
#include "vantor/reservoir.hpp"
#include "vantor/sql_text/cast_hints.hpp"
#include "vantor/sql_text/fingerprint.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"
#include "vantor/sql_text/type_names.hpp"

namespace verided::vantor {
namespace {

namespace pt = placeholder_translation;
namespace ch = sql_cast_hints;

std::string pg(std::string_view sql) { return pt::translate(sql, Dialect::Postgres).value(); }

std::string many_placeholders(std::size_t n) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
  return sql;
}

TEST(PlaceholderTranslation, RewritesOnlyBarePlaceholdersOnPostgres) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = $1 AND b = $2"},
      {"SELECT '?', \"?\", ?, -- ?\n /* ? */ $$ ? $$ $tag$ ? $tag$ ?",
       "SELECT '?', \"?\", $1, -- ?\n /* ? */ $$ ? $$ $tag$ ? $tag$ $2"},
      {"'it''s ?' ?", "'it''s ?' $1"},
      {"'a\\' ?", "'a\\' $1"},
      {"SELECT $1, ?", "SELECT $1, $1"},
      {"id = ?::uuid", "id = $1::uuid"},
      {"data ?| ARRAY['a']", "data $1| ARRAY['a']"},
      {"/* /* */ ? */", "/* /* */ ? */"},  // PostgreSQL nests block comments
      {"E'\\' ?' ?", "E'\\' ?' $1"},
      {"-- ?\r ?", "-- ?\r ?"},
      {"SELECT '?", "SELECT '?"},
      {"$a$ ? $b$ ? $a$ ?", "$a$ ? $b$ ? $a$ $1"},
      {"$ab ?", "$ab $1"},
      {"", ""},
      {"\xc3\xa9 ?", "\xc3\xa9 $1"},
  };
  for (const auto& c : cases) EXPECT_EQ(pg(c.in), c.out) << c.in;
  for (Dialect d : {Dialect::Sqlite, Dialect::MySql})
    EXPECT_EQ(pt::translate("SELECT ? WHERE '?'", d).value(), "SELECT ? WHERE '?'");
}

TEST(PlaceholderTranslation, LimitIs65535Placeholders) {
  auto at_limit = pg(many_placeholders(65535));
  EXPECT_TRUE(at_limit.ends_with(",$65535"));
  auto over = pt::translate(many_placeholders(65536), Dialect::Postgres);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().count, 65536u);
  EXPECT_EQ(over.error().max, 65535u);
  EXPECT_EQ(pt::translate_statement(many_placeholders(65536), Dialect::Postgres).error().to_string(),
            "query build error: SQL exceeds Postgres `?` placeholder limit (count=65536, max=65535)");
  // Other dialects are not PostgreSQL's protocol: the text passes unchanged.
  EXPECT_TRUE(pt::translate(many_placeholders(65536), Dialect::Sqlite));
}

// In place, a statement ends as translate_statement renders it, and a refused one stays
// as it was.
TEST(PlaceholderTranslation, InPlaceMatchesTheCopyAndKeepsARefusedText) {
  for (Dialect d : {Dialect::Postgres, Dialect::Sqlite, Dialect::MySql})
    for (std::string text : {"SELECT ? WHERE a = '?' AND b = ?", "SELECT 1", "", "\"?\" -- ?\n?"}) {
      const std::string copy = pt::translate_statement(text, d).value();
      ASSERT_TRUE(pt::translate_in_place(text, d)) << text;
      EXPECT_EQ(text, copy);
    }
  std::string over = many_placeholders(65536);
  const std::string before = over;
  auto refused = pt::translate_in_place(over, Dialect::Postgres);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), pt::translate_statement(before, Dialect::Postgres).error().to_string());
  EXPECT_EQ(over, before);
}

TEST(CastHints, NormalisesAndClassifiesTypeNames) {
  EXPECT_EQ(ch::normalize_type_name("Timestamp   WITH\tTime Zone"), "timestamp with time zone");
  EXPECT_EQ(ch::normalize_type_name("  DOUBLE   precision  "), "double precision");
  EXPECT_EQ(ch::normalize_type_name(" \t\xc2\xa0 "), "");
  EXPECT_EQ(ch::classify_type_name("int8"), ch::CastKind::Int8);
  EXPECT_EQ(ch::classify_type_name(" int8 "), ch::CastKind::Int8);
  EXPECT_EQ(ch::classify_type_name("bigint"), ch::CastKind::Int8);
  EXPECT_EQ(ch::classify_type_name("INT8"), std::nullopt);
  EXPECT_EQ(ch::classify_type_name("timestamp with time zone"), ch::CastKind::Timestamp);
  EXPECT_EQ(ch::classify_type_name("timestamp with  time zone"), std::nullopt);
  for (auto none : {"numeric", "varchar(10)", "int4[]", ""}) EXPECT_EQ(ch::classify_type_name(none), std::nullopt);
  // "float" is double precision, as PostgreSQL reads it.
  EXPECT_EQ(ch::classify_type_name("float"), ch::CastKind::Float8);
  EXPECT_EQ(ch::classify_type_name("float8"), ch::CastKind::Float8);
  EXPECT_EQ(ch::classify_type_name("real"), ch::CastKind::Float4);
}

TEST(CastHints, ReadsCastsOfNumberedPlaceholders) {
  using V = std::vector<std::uint8_t>;
  EXPECT_EQ(ch::apply_cast_hints("SELECT $1::uuid, $2, $3 :: double precision"), (V{9, 255, 0}));
  EXPECT_EQ(ch::apply_cast_hints("SELECT '$1::uuid' -- $2::int\n /* $3::int */"), V{});
  EXPECT_EQ(ch::apply_cast_hints("x = $2::timestamp with time zone"), (V{255, 10}));
  EXPECT_EQ(ch::apply_cast_hints("x = $1::timestamp with"), (V{10}));
  EXPECT_EQ(ch::apply_cast_hints("$1::int8 AND $1::numeric"), (V{255}));
  EXPECT_EQ(ch::apply_cast_hints("$1::int8 AND $1 > 0"), (V{3}));
  EXPECT_EQ(ch::apply_cast_hints("$1::float"), (V{0}));
  EXPECT_EQ(ch::apply_cast_hints("$1::real, $2::smallint, $0::int, $70000::int"), (V{1, 4}));
  EXPECT_EQ(ch::apply_cast_hints("$1\n::int"), (V{255}));
}

TEST(SqlFingerprint, NamesTheStatementByWordLengthAndHash) {
  EXPECT_EQ(sql_fingerprint("select 1"), "sql=SELECT+len=8+h=8f2971b9");
  EXPECT_EQ(sql_fingerprint("SELECT 1"), "sql=SELECT+len=8+h=26d8ca3f");
  auto empty = sql_fingerprint("");
  EXPECT_TRUE(empty.starts_with("sql=<EMPTY>+len=0+h=")) << empty;
  EXPECT_EQ(empty.size(), std::string("sql=<EMPTY>+len=0+h=").size() + 8);
  EXPECT_TRUE(sql_fingerprint("\n  insert into t").starts_with("sql=INSERT+len=16+h="));
}

TEST(Identifiers, QuotedPerDialectAfterTheCheck) {
  EXPECT_EQ(dialect::quote_identifier("UserName", Dialect::Postgres).value(), "\"UserName\"");
  EXPECT_EQ(dialect::quote_identifier("users", Dialect::MySql).value(), "`users`");
  EXPECT_EQ(dialect::quote_identifier("select", Dialect::Sqlite).value(), "\"select\"");
  EXPECT_EQ(dialect::quote_identifier("a b", Dialect::Sqlite).error().to_string(),
            "invalid SQL identifier: SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)");
  EXPECT_EQ(dialect::quote_identifier(std::string(64, 'a'), Dialect::Sqlite).error().to_string(),
            "invalid SQL identifier: SQL identifier exceeds maximum length of 63 characters (got 64 characters)");
  EXPECT_EQ(dialect::quote_identifier_list({"a", "b c", "d"}, Dialect::MySql).error().to_string(),
            "invalid SQL identifier: SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)");
  EXPECT_EQ(dialect::quote_identifier_list({"a", "b"}, Dialect::Postgres).value(),
            (std::vector<std::string>{"\"a\"", "\"b\""}));
}

TEST(Reservoir, BoundEngineServesOnlyItsOwnBoundary) {
  EXPECT_TRUE(reservoir::check_caller_boundary(std::nullopt));
  const std::optional<std::string> binding = "tenant-a";
  EXPECT_EQ(reservoir::check_caller_boundary(binding).error().to_string(), "access denied");
  {
    reservoir::CallerBoundaryScope scope("Tenant-A");
    EXPECT_FALSE(reservoir::check_caller_boundary(binding));
  }
  reservoir::CallerBoundaryScope scope("tenant-a");
  EXPECT_TRUE(reservoir::check_caller_boundary(binding));
  // The boundary is the thread's own: another thread has none.
  bool other_allowed = true;
  std::thread([&] { other_allowed = bool(reservoir::check_caller_boundary(binding)); }).join();
  EXPECT_FALSE(other_allowed);
}

TEST(VantorErrorText, FixedMessagesOfTheVariants) {
  using E = VantorError;
  EXPECT_EQ(E(E::DeploymentClassificationLowered{"M", "f", DataClassification::Sensitive, DataClassification::Public})
                .to_string(),
            "deployment classification refused: policy entry for M.f would lower its effective classification from "
            "Sensitive to Public. Raising needs no acknowledgment; lowering un-protects data the model author "
            "classified higher (or never classified at all, in which case Sensitive is the fail-closed "
            "default). If the reduction is intended, declare `.acknowledge_lowering()` on that policy entry");
  EXPECT_TRUE(E(E::RequiredFieldUnavailable{"M", 3, "len=1+h=00000000", RequiredFieldUnavailableReason::NullValue})
                  .to_string()
                  .ends_with("request 3 (len=1+h=00000000), NullValue"));
  EXPECT_EQ(E(E::ValidationFailed{{{"a", "min", "too small", "1"}, {"b", "req", "missing", std::nullopt}}, 0})
                .to_string(),
            "validation failed: field 'a': too small (min) [value: 1]; field 'b': missing (req)");
  EXPECT_EQ(E(E::ParameterizedProduct{"p", {}}).to_string(),
            "product 'p' is Parameterized; missing required parameters: <no parameters supplied>");
  EXPECT_EQ(E(E::NodeRegistration{"User", "CreateUser"}).to_string(),
            "node registration failed for model 'User': node type 'CreateUser' is already registered");
  EXPECT_EQ(E(E::TransactionFinished{}).debug(), "TransactionFinished");
  EXPECT_EQ(E(E::TenantRequired{"M"}).debug(), "TenantRequired { model: \"M\" }");
  EXPECT_EQ(E(E::DdlFailed{"boom", "CREATE TABLE x"}).to_string(), "DDL failed: boom");
  const auto rebind = E(E::ReservoirRebindRejected{"res_one", "res_two"});
  EXPECT_EQ(rebind.to_string().find("res_"), std::string::npos);
  EXPECT_NE(rebind.debug().find("res_two"), std::string::npos);
}

TEST(DatabaseUrl, DialectByScheme) {
  struct Case {
    std::string_view url;
    std::optional<Dialect> dialect;
  };
  const Case cases[] = {
      {"POSTGRES://host/db", Dialect::Postgres}, {"postgresql://h/d", Dialect::Postgres},
      {"postgres:/host", std::nullopt},          {"mariadb://h/db", Dialect::MySql},
      {"mysql:/h", std::nullopt},                {"file:data.db", Dialect::Sqlite},
      {"/var/lib/app.sqlite3", Dialect::Sqlite}, {"x?mode=:memory:", Dialect::Sqlite},
      {"data.sqlite2", std::nullopt},            {"sqlite::memory:", Dialect::Sqlite},
  };
  for (const auto& c : cases) {
    auto d = validate_database_url(c.url);
    if (c.dialect) {
      EXPECT_EQ(d.value(), *c.dialect) << c.url;
    } else {
      ASSERT_FALSE(d) << c.url;
      EXPECT_EQ(d.error().to_string(),
                "configuration error: unrecognized database URL scheme. Expected postgres://, postgresql://, "
                "mysql://, mariadb://, or sqlite:");
    }
  }
}

TEST(DatabaseUrl, MySqlTlsPolicyFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    bool require;
    bool warns;
  };
  const Case cases[] = {{nullptr, true, false},          {" Allow_Plaintext ", false, false},
                        {"DRIVER_DEFAULT", false, false}, {"require-tls", true, false},
                        {"off", true, true},              {"   ", true, false}};
  for (const auto& c : cases) {
    if (c.value) ::setenv("VANTOR_MYSQL_SSL_POLICY", c.value, 1);
    else ::unsetenv("VANTOR_MYSQL_SSL_POLICY");
    verided::testing::DiagCapture capture;
    EXPECT_EQ(mysql_ssl_policy_from_env(true), c.require) << (c.value ? c.value : "unset");
    auto warnings = capture.events_for("verided_vantor::connection");
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
    if (c.warns) EXPECT_EQ(*warnings[0].field("policy"), "off");
  }
  ::unsetenv("VANTOR_MYSQL_SSL_POLICY");
  EXPECT_FALSE(mysql_ssl_policy_from_env(false));
}

TEST(TypeNames, NumericCastsAndCanonicalPostgresNames) {
  EXPECT_EQ(query::cast_numeric(Dialect::Sqlite, "SUM(x)", true), "SUM(x)");
  EXPECT_EQ(query::cast_numeric(Dialect::Postgres, "SUM(x)", true), "SUM(x)::float8");
  EXPECT_EQ(query::cast_numeric(Dialect::Postgres, "SUM(x)", false), "SUM(x)::bigint");
  EXPECT_EQ(query::cast_numeric(Dialect::MySql, "SUM(x)", false), "CAST(SUM(x) AS SIGNED)");
  EXPECT_TRUE(pg_types::same_type_name("Double Precision ", "float8"));
  EXPECT_TRUE(pg_types::same_type_name(" TIMESTAMPTZ", "timestamp with time zone"));
  EXPECT_TRUE(pg_types::same_type_name("INT8", "BIGINT"));
  EXPECT_FALSE(pg_types::same_type_name("int4", "integer"));
}

}  // namespace
}  // namespace verided::vantor

// Connect options from URLs, `$n` rewriting for positional drivers, and the fixed
// texts of the driver's errors.
#include <gtest/gtest.h>

#include "redact/driver_error_redact.hpp"
#include "sql/connect_options.hpp"
#include "sql/error.hpp"
#include "sql/placeholders.hpp"
#include "sql/sqlite_url.hpp"

namespace verided::sql {
namespace {

TEST(ConnectOptionsTest, ChoosesTheBackendByScheme) {
  struct Case {
    const char* url;
    Backend backend;
  } cases[] = {
      {"sqlite::memory:", Backend::Sqlite},
      {"sqlite:data.db", Backend::Sqlite},
      {"postgres://u@h/db", Backend::Postgres},
      {"postgresql://u@h/db", Backend::Postgres},
      {"mysql://u@h/db", Backend::MySql},
      {"mariadb://u@h/db", Backend::MySql},
  };
  for (const auto& c : cases) {
    auto o = ConnectOptions::parse(c.url);
    ASSERT_TRUE(o) << c.url << ": " << o.error().display_text();
    EXPECT_EQ(o->backend(), c.backend) << c.url;
  }
}

TEST(ConnectOptionsTest, SqliteForms) {
  auto file = SqliteConnectOptions::parse("sqlite:///var/lib/x%20y.db?mode=rwc").value();
  EXPECT_EQ(file.filename, "/var/lib/x y.db");
  EXPECT_TRUE(file.create_if_missing);
  EXPECT_FALSE(file.in_memory);
  EXPECT_EQ(file.to_url(), "sqlite:///var/lib/x y.db?mode=rwc&cache=private");

  auto relative = SqliteConnectOptions::parse("sqlite:x.db").value();
  EXPECT_EQ(relative.filename, "x.db");
  EXPECT_TRUE(relative.create_if_missing) << "a file URL without a mode creates the file";
  EXPECT_FALSE(SqliteConnectOptions::parse("sqlite:x.db?mode=rw")->create_if_missing);

  auto ro = SqliteConnectOptions::parse("sqlite://x.db?mode=ro&cache=shared").value();
  EXPECT_TRUE(ro.read_only);
  EXPECT_TRUE(ro.shared_cache);

  auto m1 = SqliteConnectOptions::parse("sqlite::memory:").value();
  auto m2 = SqliteConnectOptions::parse("sqlite::memory:").value();
  EXPECT_TRUE(m1.in_memory);
  EXPECT_TRUE(m1.shared_cache);
  EXPECT_NE(m1.filename, m2.filename) << "each in-memory URL is a database of its own";
  EXPECT_NE(m1.to_url().find("mode=memory&cache=shared"), std::string::npos);

  auto named = SqliteConnectOptions::parse("sqlite:file:shared_db?mode=memory&cache=shared").value();
  EXPECT_TRUE(named.in_memory);
  EXPECT_EQ(named.filename, "file:shared_db");

  auto bad = SqliteConnectOptions::parse("sqlite:x.db?mode=fast");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display_text(), "error with configuration: unknown value \"fast\" for `mode`");
  auto unknown = SqliteConnectOptions::parse("sqlite:x.db?journal=wal");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display_text(),
            "error with configuration: unknown query parameter `journal` while parsing connection URL");
}

// Every reader of a SQLite URL takes the same file from it: the driver's options here, the
// local-file infrastructure level and the database framework all go through sqlite_url_file.
// Four slashes spell an absolute path, as SQLAlchemy and Django read them; the other forms
// read as they always have.
TEST(ConnectOptionsTest, SqliteUrlFileIsOneReadingForEveryForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"sqlite:x.db", "x.db"},
      {"sqlite://x.db", "x.db"},
      {"sqlite://dir/x.db?mode=rwc", "dir/x.db"},
      {"sqlite:///var/lib/x.db", "/var/lib/x.db"},
      {"sqlite:////var/lib/x.db", "/var/lib/x.db"},
      {"sqlite://///var/lib/x.db?cache=shared", "/var/lib/x.db"},
      {"SQLite:////var/lib/x%20y.db", "/var/lib/x y.db"},
      {"sqlite::memory:", ":memory:"},
      {"sqlite://:memory:", ":memory:"},
      {"sqlite:///:memory:", "/:memory:"},
      {"sqlite:file:shared_db?mode=memory", "file:shared_db"},
  };
  for (const auto& [url, file] : cases) {
    EXPECT_EQ(sqlite_url_file(url), std::optional<std::string>(file)) << url;
    auto parsed = SqliteConnectOptions::parse(url);
    ASSERT_TRUE(parsed) << url;
    if (file != ":memory:") EXPECT_EQ(parsed->filename, file) << url;
    EXPECT_TRUE(SqliteConnectOptions::parse(parsed->to_url()).value().filename == parsed->filename ||
                parsed->in_memory)
        << url;
  }
  EXPECT_EQ(sqlite_url_file("postgres://h/db"), std::nullopt);
  EXPECT_EQ(sqlite_url_file("file:x.db"), std::nullopt);
}

TEST(ConnectOptionsTest, PostgresForms) {
  auto o = PgConnectOptions::parse(
               "postgres://us%40er:p%3Ass@db.example:6543/my%20db?sslmode=REQUIRE&options=-csearch_path%3Ds1&application_name=app&keepalives=0")
               .value();
  EXPECT_EQ(o.host, "db.example");
  EXPECT_EQ(o.port, 6543);
  EXPECT_EQ(o.username, "us@er");
  EXPECT_EQ(o.password, "p:ss");
  EXPECT_EQ(o.database, "my db");
  EXPECT_EQ(o.parameter("sslmode"), "require");
  EXPECT_EQ(o.parameter("options"), "-csearch_path=s1");
  EXPECT_EQ(o.parameter("application_name"), "app");
  EXPECT_EQ(o.parameter("keepalives"), "0");

  auto v6 = PgConnectOptions::parse("postgresql://[::1]/d").value();
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 5432);
  EXPECT_FALSE(v6.password);

  auto socket = PgConnectOptions::parse("postgres:///d?host=/run/postgresql").value();
  EXPECT_EQ(socket.host, "/run/postgresql");

  auto bad = PgConnectOptions::parse("postgres://h/d?sslmode=sometimes");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display_text(), "error with configuration: unknown value \"sometimes\" for `sslmode`");
}

// A query option libpq does not know is refused naming it and the option meant, in whatever
// case or spelling: a misspelt sslmode must never leave the connection in plain text.
TEST(ConnectOptionsTest, PostgresUnknownOptionsAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"sslmdoe=require", "unknown query parameter `sslmdoe` while parsing connection URL (did you mean `sslmode`?)"},
      {"ssl_mode=require", "`ssl_mode` while parsing connection URL (did you mean `sslmode`?)"},
      {"SSLMODE=require", "`SSLMODE` while parsing connection URL (did you mean `sslmode`?)"},
      {"sslmod=require", "`sslmod` while parsing connection URL (did you mean `sslmode`?)"},
      {"sslmode%20=require", "`sslmode ` while parsing connection URL (did you mean `sslmode`?)"},
      {"ssl=false", "`ssl` while parsing connection URL"},
      {"client_encoding=LATIN1", "unsupported value \"LATIN1\" for `client_encoding`"},
      {"application_name", "a query parameter has no value (missing \"=\")"},
      {"application_name=a&&keepalives=1", "a query parameter has no value (missing \"=\")"},
      // A key that carries a value is never repeated.
      {"password%3Dhunter2=x", "unknown query parameter (name not shown) while parsing connection URL"},
  };
  for (auto [query, needle] : cases) {
    auto bad = PgConnectOptions::parse(std::string("postgres://h/d?") + query);
    ASSERT_FALSE(bad) << query;
    EXPECT_NE(bad.error().display_text().find(needle), std::string::npos) << bad.error().display_text();
  }
  EXPECT_EQ(PgConnectOptions::parse("postgres://h/d?ssl=true").value().parameter("sslmode"), "require");
  EXPECT_EQ(PgConnectOptions::parse("postgres://h/d?ssl-mode=verify-full").value().parameter("sslmode"), "verify-full");
  // As libpq reads it: a "+" is a plus sign, a trailing "&" ends the query.
  EXPECT_EQ(PgConnectOptions::parse("postgres://h/d?application_name=a+b%20c&").value().parameter("application_name"),
            "a+b c");
}

TEST(ConnectOptionsTest, MySqlForms) {
  auto o = MySqlConnectOptions::parse("mysql://app:pw@10.0.0.5:3307/shop?ssl-mode=VERIFY_IDENTITY&ssl-ca=/ca.pem").value();
  EXPECT_EQ(o.host, "10.0.0.5");
  EXPECT_EQ(o.port, 3307);
  EXPECT_EQ(o.username, "app");
  EXPECT_EQ(o.password, "pw");
  EXPECT_EQ(o.database, "shop");
  EXPECT_EQ(o.ssl_mode, MySqlSslMode::VerifyIdentity);
  EXPECT_EQ(o.ssl_ca, "/ca.pem");
  auto keys = MySqlConnectOptions::parse(
                  "mysql://h/db?sslcert=/c.pem&ssl-key=/k.pem&collation=utf8mb4_bin&time-zone=%2B02:00"
                  "&statement-cache-capacity=50&charset=latin1")
                  .value();
  EXPECT_EQ(keys.ssl_cert, "/c.pem");
  EXPECT_EQ(keys.ssl_key, "/k.pem");
  EXPECT_EQ(keys.collation, "utf8mb4_bin");
  EXPECT_EQ(keys.time_zone, "+02:00");
  EXPECT_EQ(keys.statement_cache_capacity, 50u);
  EXPECT_EQ(keys.charset, "latin1");
  EXPECT_EQ(MySqlConnectOptions::parse("mysql://h/db?timezone=SYSTEM").value().time_zone, "SYSTEM");
  EXPECT_FALSE(MySqlConnectOptions::parse("mysql://h/db?statement-cache-capacity=lots"));
  // A key the reader does not read is refused, never passed over: a misspelt ssl-mode would
  // leave the connection on PREFERRED, which falls back to plain text.
  for (auto [query, needle] : {std::pair{"ssl-mdoe=REQUIRED", "`ssl-mdoe` while parsing connection URL (did you mean `ssl-mode`?)"},
                               std::pair{"SSL-MODE=REQUIRED", "`SSL-MODE` while parsing connection URL (did you mean `ssl-mode`?)"},
                               std::pair{"charset%20=utf8", "`charset ` while parsing connection URL (did you mean `charset`?)"},
                               std::pair{"foo=1", "unknown query parameter `foo` while parsing connection URL"}}) {
    auto bad = MySqlConnectOptions::parse(std::string("mysql://h/db?") + query);
    ASSERT_FALSE(bad) << query;
    EXPECT_NE(bad.error().display_text().find(needle), std::string::npos) << bad.error().display_text();
  }
  auto d = MySqlConnectOptions::parse("mariadb://h").value();
  EXPECT_EQ(d.username, "root");
  EXPECT_EQ(d.port, 3306);
  EXPECT_EQ(d.ssl_mode, MySqlSslMode::Preferred);
  EXPECT_FALSE(d.database);
}

TEST(SecretTextTest, CopiesAreDeepAndMovesLeaveNothingBehind) {
  std::string plain = "s3cret-token";
  SecretText secret(std::move(plain));
  EXPECT_TRUE(plain.empty()) << "the source string is wiped";
  SecretText copy = secret;
  EXPECT_EQ(copy, "s3cret-token");
  EXPECT_NE(copy.c_str(), secret.c_str());
  SecretText moved = std::move(secret);
  EXPECT_EQ(moved, "s3cret-token");
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_STREQ(secret.c_str(), "");
  moved.clear();
  EXPECT_TRUE(moved.empty());
  // Options carry their password as a secret and copy it with them.
  auto o = PgConnectOptions::parse("postgres://u:p%40ss@h/db").value();
  PgConnectOptions again = o;
  EXPECT_EQ(again.password->view(), "p@ss");
}

TEST(ConnectOptionsTest, ErrorsNeverRepeatTheUrl) {
  struct Case {
    const char* url;
    const char* text;
  } cases[] = {
      {"", "error with configuration: relative URL without a base"},
      {"redis://u:hunter2@h/0", "error with configuration: no driver found for URL scheme \"redis\""},
      {"postgres://u:hunter2@h:70000/d", "error with configuration: invalid port number"},
      {"not a url hunter2", "error with configuration: relative URL without a base"},
      {"post gres://u:hunter2@h/d", "error with configuration: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto o = ConnectOptions::parse(c.url);
    ASSERT_FALSE(o) << c.url;
    EXPECT_EQ(o.error().display_text(), c.text) << c.url;
    EXPECT_EQ(o.error().kind(), ErrorKind::Configuration);
  }
}

TEST(PlaceholdersTest, DollarFormBecomesPositionalWithArgumentOrder) {
  struct Case {
    const char* in;
    const char* out;
    std::vector<std::size_t> order;
  } cases[] = {
      {"SELECT $1, $2", "SELECT ?, ?", {0, 1}},
      {"SELECT $2, $1, $2", "SELECT ?, ?, ?", {1, 0, 1}},
      {"SELECT $10 + $1", "SELECT ? + ?", {9, 0}},
      {"SELECT '$1', \"$2\", `$3`, $1", "SELECT '$1', \"$2\", `$3`, ?", {0}},
      {"SELECT 'it''s $1', 'a\\'$2', $3", "SELECT 'it''s $1', 'a\\'$2', ?", {2}},
      {"SELECT $1 -- $2\n, $2 /* $3 */ # $4\n", "SELECT ? -- $2\n, ? /* $3 */ # $4\n", {0, 1}},
      {"SELECT ?, ?", "SELECT ?, ?", {0, 1}},
      {"SELECT $ + $a", "SELECT $ + $a", {}},
  };
  for (const auto& c : cases) {
    auto p = to_positional(c.in);
    EXPECT_EQ(p.sql, c.out) << c.in;
    EXPECT_EQ(p.order, c.order) << c.in;
  }
}

TEST(SqlErrorTest, EachKindRendersItsFixedText) {
  struct Case {
    SqlError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {SqlError::configuration("bad \"x\""), "error with configuration: bad \"x\"", "Configuration(\"bad \\\"x\\\"\")"},
      {SqlError::io("Connection refused"), "error communicating with database: Connection refused",
       "Io(Custom { kind: Other, error: \"Connection refused\" })"},
      {SqlError::tls("handshake failed"), "error occurred while attempting to establish a TLS connection: handshake failed",
       "Tls(\"handshake failed\")"},
      {SqlError::pool_timed_out(), "pool timed out while waiting for an open connection", "PoolTimedOut"},
      {SqlError::pool_closed(), "attempted to acquire a connection on a closed pool", "PoolClosed"},
      {SqlError::row_not_found(), "no rows returned by a query that expected to return at least one row", "RowNotFound"},
      {SqlError::column_not_found("c"), "no column found for name: c", "ColumnNotFound(\"c\")"},
      {SqlError::column_index_out_of_bounds(4, 2), "column index out of bounds: the len is 2, but the index is 4",
       "ColumnIndexOutOfBounds { index: 4, len: 2 }"},
      {SqlError::column_decode("\"c\"", "why"), "error occurred while decoding column \"c\": why",
       "ColumnDecode { index: \"\\\"c\\\"\", source: \"why\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display_text(), c.display);
    EXPECT_EQ(c.error.debug_text(), c.debug);
    EXPECT_FALSE(c.error.is_database_error());
    EXPECT_EQ(c.error.code(), std::nullopt);
    EXPECT_EQ(c.error.as_driver_error(), &c.error);
  }
}

TEST(SqlErrorTest, DatabaseErrorsFollowTheBackendShapes) {
  DatabaseErrorInfo pg;
  pg.backend = Backend::Postgres;
  pg.code = "23505";
  pg.message = "duplicate key value violates unique constraint \"users_email_key\"";
  pg.detail = "Key (email)=(a@b.c) already exists.";
  pg.schema = "public";
  pg.table = "users";
  pg.constraint = "users_email_key";
  pg.file = "nbtinsert.c";
  pg.line = 664;
  pg.routine = "_bt_check_unique";
  SqlError e = SqlError::database(pg);
  EXPECT_EQ(e.display_text(), "error returned from database: " + pg.message);
  EXPECT_EQ(e.debug_text(),
            "Database(PgDatabaseError { severity: Error, code: \"23505\", message: \"duplicate key value violates "
            "unique constraint \\\"users_email_key\\\"\", detail: Some(\"Key (email)=(a@b.c) already exists.\"), "
            "hint: None, position: None, where: None, schema: Some(\"public\"), table: Some(\"users\"), column: None, "
            "data_type: None, constraint: Some(\"users_email_key\"), file: Some(\"nbtinsert.c\"), line: Some(664), "
            "routine: Some(\"_bt_check_unique\") })");
  EXPECT_EQ(e.code(), "23505");
  EXPECT_EQ(e.constraint_name(), "users_email_key");
  EXPECT_EQ(e.table_name(), "users");
  EXPECT_EQ(redact::redact_driver_error_debug(e).find("a@b.c"), std::string::npos);

  DatabaseErrorInfo my;
  my.backend = Backend::MySql;
  my.code = "23000";
  my.number = 1062;
  my.message = "Duplicate entry 'x1' for key 'users.email'";
  SqlError m = SqlError::database(my);
  EXPECT_EQ(m.display_text(), "error returned from database: 1062 (23000): Duplicate entry 'x1' for key 'users.email'");
  EXPECT_EQ(m.debug_text(),
            "Database(MySqlDatabaseError { code: Some(\"23000\"), number: 1062, message: \"Duplicate entry 'x1' for "
            "key 'users.email'\" })");
  EXPECT_EQ(redact::redact_driver_error(m),
            "error returned from database: 1062 (23000): Duplicate entry '<redacted-by-redact_driver_error>' for key "
            "'users.email'");

  DatabaseErrorInfo lite;
  lite.backend = Backend::Sqlite;
  lite.code = "2067";
  lite.number = 2067;
  lite.message = "UNIQUE constraint failed: users.email";
  SqlError s = SqlError::database(lite);
  EXPECT_EQ(s.display_text(), "error returned from database: (code: 2067) UNIQUE constraint failed: users.email");
  EXPECT_EQ(s.debug_text(), "Database(SqliteError { code: 2067, message: \"UNIQUE constraint failed: users.email\" })");
  EXPECT_EQ(s.code(), "2067");
}

}  // namespace
}  // namespace verided::sql

#include "redact/driver_error_redact.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "redact/sql_password_mask.hpp"
#include "support/fake_driver_error.hpp"

namespace dr = verided::redact::driver_error_redact;
using verided::redact::ConstraintKind;
using verided::redact::redact_driver_error;
using verided::redact::redact_driver_error_debug;
using namespace verided::redact::testing;

namespace {

const std::string M(dr::REDACTION_MARKER);

struct MessageCase {
  std::string text;
  std::optional<std::string> code;
  bool debug;
  std::optional<std::string> expected;  // nullopt: reported unchanged
};

void check(const MessageCase& c) {
  SCOPED_TRACE(c.text + " | code " + c.code.value_or("<none>"));
  std::optional<std::string_view> code;
  if (c.code) code = *c.code;
  EXPECT_EQ(dr::redact_driver_message(c.text, code, c.debug), c.expected);
}

}  // namespace

TEST(DriverMessage, MySqlAndPostgresShapes) {
  const MessageCase cases[] = {
      {"error returned from database: 1062 (23000): Duplicate entry 'x1' for key 'users.email'",
       "23000", false,
       "error returned from database: 1062 (23000): Duplicate entry '" + M + "' for key 'users.email'"},
      // Class 23 without apostrophe, marker, key opening or "(": names in double quotes stay.
      {"duplicate key value violates unique constraint \"users_email_key\"", "23505", false,
       std::nullopt},
      {"Key (email)=(x1) already exists.", "23505", false, "Key (email)=(" + M},
      {"Key (email)=(x1) already exists.", std::nullopt, false,
       "Key (email)=(" + M + ") already exists."},
      {"Key (email)=(x1", std::nullopt, false, "Key (email)=(" + M},
      {"Duplicate entry 'Key (a)=(b' for key 'k'", std::nullopt, false,
       "Duplicate entry '" + M + "' for key 'k'"},
      {"Failing row contains (1, x1, null).", "23502", false, "Failing row contains (" + M + ")."},
      {"Failing row contains (1, x1", std::nullopt, false, "Failing row contains (" + M},
      {"error returned from database: 1452 (23000): row rejected", "23000", false,
       "error returned from database: 1452 (" + M},
      {"violates check constraint 'c' on 'x'", "23514", false,
       "violates check constraint '" + M + "'"},
      // Value groups are greedy and cross lines; the gate folds ASCII case.
      {"Key (a)=(1)\nKey (b)=(2) more", std::nullopt, false, "Key (a)=(" + M + ") more"},
      {"KEY (id)=(5) exists", std::nullopt, false, "KEY (id)=(" + M + ") exists"},
      {"value 'secret' rejected for user x1", std::nullopt, false, std::nullopt},
      // A code shorter than two bytes is no code; "23" alone is class 23.
      {"Key (email)=(x1) already exists.", "2", false, "Key (email)=(" + M + ") already exists."},
      {"Key (email)=(x1) already exists.", "", false, "Key (email)=(" + M + ") already exists."},
      {"Key (email)=(x1) already exists.", "23", false, "Key (email)=(" + M},
      // Class 22: the quoted value goes; a lone quote loses the rest of the text.
      {"invalid input syntax for type integer: \"abc\"", "22P02", false,
       "invalid input syntax for type integer: \"" + M + "\""},
      {"invalid input value for enum mood: \"sad and blue", "22P02", false,
       "invalid input value for enum mood: \"" + M},
      {"numeric field overflow", "22003", false, std::nullopt},
      // Other classes only get the known shapes.
      {"could not serialize access: Key (id)=(7)", "40001", false, "could not serialize access: Key (id)=(" + M + ")"},
      // Already redacted text stays as it is.
      {"Key (email)=(" + M, "23505", false, "Key (email)=(" + M},
  };
  for (const auto& c : cases) check(c);
}

TEST(DriverMessage, DebugFieldsAreRedactedByClass) {
  const std::string debug22 =
      R"(PgDatabaseError { code: "22P02", message: "invalid input syntax for type integer: \"a\\\"b\"", )"
      R"(detail: Some("x"), hint: None, where: Some("SQL function \"f\""), query: "select 1" })";
  check({debug22, "22P02", true,
         R"(PgDatabaseError { code: "22P02", message: ")" + M + R"(", detail: Some(")" + M +
             R"("), hint: None, where: Some(")" + M + R"("), query: ")" + M + R"(" })"});

  const std::string debug23 =
      R"(PgDatabaseError { code: "23505", message: "duplicate key \"k\"", detail: Some("Key (email)=(x1) already exists."), hint: Some("h"), query: "insert \"q)";
  // The message stays for class 23; an unterminated value runs to the end.
  check({debug23, "23505", true,
         R"(PgDatabaseError { code: "23505", message: "duplicate key \"k\"", detail: Some(")" + M +
             R"("), hint: Some(")" + M + R"("), query: ")" + M});
  // Without any opener the quoted-field pass reports no change.
  EXPECT_EQ(dr::redact_quoted_fields("plain", std::array<std::string_view, 1>{"detail: Some(\""}),
            std::nullopt);
}

TEST(DriverMessage, HelperSteps) {
  EXPECT_EQ(dr::redact_quote_span("a 'b' c 'd' e", '\''), "a '" + M + "' e");
  EXPECT_EQ(dr::redact_quote_span("a 'b", '\''), "a '" + M);
  EXPECT_EQ(dr::redact_quote_span("none", '\''), std::nullopt);
  EXPECT_EQ(dr::truncate_after_key_opening("Key (a, b)=(1, 2) x"), "Key (a, b)=(" + M);
  EXPECT_EQ(dr::truncate_after_key_opening("Key (a)"), std::nullopt);
  EXPECT_EQ(dr::apply_redaction_patterns(""), std::nullopt);
}

TEST(DriverMessage, ConstraintKindFromSqlstate) {
  const std::pair<const char*, std::optional<ConstraintKind>> cases[] = {
      {"23505", ConstraintKind::Unique},    {"23503", ConstraintKind::ForeignKey},
      {"23502", ConstraintKind::NotNull},   {"23514", ConstraintKind::Check},
      {"23P01", ConstraintKind::Exclusion}, {"23001", ConstraintKind::Restrict},
      {"23p01", ConstraintKind::Other},     {"23000", ConstraintKind::Other},
      {"23", ConstraintKind::Other},        {"2350", ConstraintKind::Other},
      {"235050", ConstraintKind::Other},    {"22001", std::nullopt},
      {"2", std::nullopt},                  {"", std::nullopt},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(dr::constraint_kind_from_sqlstate(code), kind) << code;
  EXPECT_EQ(static_cast<int>(ConstraintKind::Unique), 0);
  EXPECT_EQ(static_cast<int>(ConstraintKind::Other), 6);
}

TEST(DriverError, PostgresErrorsKeepWordingAndLoseValues) {
  PgError unique;
  unique.code_ = "23505";
  unique.message = "duplicate key value violates unique constraint \"users_email_key\"";
  unique.detail = "Key (email)=(x1@example.com) already exists.";
  unique.table = "users";
  unique.constraint = "users_email_key";
  EXPECT_EQ(redact_driver_error(unique), unique.display_text());
  PgError unique_redacted = unique;
  unique_redacted.detail = M;
  EXPECT_EQ(redact_driver_error_debug(unique), unique_redacted.debug_text());
  EXPECT_EQ(dr::database_error_parts(unique),
            (verided::redact::DriverErrorParts{"users_email_key", "users", "23505"}));

  PgError not_null;
  not_null.code_ = "23502";
  not_null.message = "null value in column \"name\" of relation \"users\" violates not-null constraint";
  not_null.detail = "Failing row contains (7, x1@example.com, null).";
  PgError not_null_redacted = not_null;
  not_null_redacted.detail = M;
  EXPECT_EQ(redact_driver_error(not_null), not_null.display_text());
  EXPECT_EQ(redact_driver_error_debug(not_null), not_null_redacted.debug_text());

  PgError bad_input;
  bad_input.code_ = "22P02";
  bad_input.message = "invalid input syntax for type integer: \"4111 1111\"";
  PgError bad_input_redacted = bad_input;
  bad_input_redacted.message = M;
  EXPECT_EQ(redact_driver_error(bad_input),
            "error returned from database: invalid input syntax for type integer: \"" + M + "\"");
  EXPECT_EQ(redact_driver_error_debug(bad_input), bad_input_redacted.debug_text());

  // Paths stay in database errors; only URLs are masked there.
  PgError io;
  io.code_ = "58P01";
  io.message = "could not open file \"/var/lib/postgresql/base/1/2\": see postgres://u:pw@h/db";
  EXPECT_EQ(redact_driver_error(io),
            "error returned from database: could not open file \"/var/lib/postgresql/base/1/2\": "
            "see postgres://***@h/db");
}

TEST(DriverError, CutValuesNeverLeaveAPasswordBare) {
  // The value after the opener runs to the next quote, which here sits inside a password
  // setting or a URL's credentials: what follows it must not come out in clear.
  for (const std::string rest : {"x PASSWORD = \"hunter2\"; y", "x postgres://u:\"hunter2@h/db y"}) {
    PgError e;
    e.code_ = "23505";
    e.message = "bad row: detail: Some(\"" + rest;
    EXPECT_EQ(redact_driver_error(e), "error returned from database: bad row: detail: Some(\"" + M) << rest;
  }
}

TEST(DriverError, MySqlAndSqliteErrors) {
  MySqlError dup{1062, "23000", "Duplicate entry 'x1@example.com' for key 'users.email'"};
  EXPECT_EQ(redact_driver_error(dup), "error returned from database: 1062 (23000): Duplicate entry '" +
                                          M + "' for key 'users.email'");
  MySqlError dup_redacted = dup;
  dup_redacted.message = "Duplicate entry '" + M + "' for key 'users.email'";
  EXPECT_EQ(redact_driver_error_debug(dup), dup_redacted.debug_text());

  MySqlError fk{1452, "23000",
                "Cannot add or update a child row: a foreign key constraint fails (`shop`.`orders`, "
                "CONSTRAINT `orders_ibfk_1` FOREIGN KEY (`user_id`) REFERENCES `users` (`id`))"};
  EXPECT_EQ(redact_driver_error(fk), "error returned from database: 1452 (" + M);

  SqliteError sqlite{2067, "UNIQUE constraint failed: users.email"};
  EXPECT_EQ(redact_driver_error(sqlite), sqlite.display_text());
  EXPECT_EQ(dr::database_error_parts(sqlite)->code, "2067");
}

// A syntax error echoes the statement (MySQL) or the token it stopped at (PostgreSQL,
// SQLite): its literals, a password among them, never come out, in either rendering; the
// keywords that locate the fault stay.
TEST(DriverError, EchoedStatementsLoseTheirLiteralsAndPasswords) {
  const std::string P(verided::redact::kPasswordMarker);
  MySqlError alter{1064, "42000",
                   "You have an error in your SQL syntax; check the manual that corresponds to your MariaDB server "
                   "version for the right syntax to use near 'USR bob IDENTIFIED BY 'hunter2'' at line 1"};
  EXPECT_EQ(redact_driver_error(alter),
            "error returned from database: 1064 (42000): You have an error in your SQL syntax; check the manual that "
            "corresponds to your MariaDB server version for the right syntax to use near 'USR bob IDENTIFIED BY '" +
                M + "'' at line 1");
  MySqlError misspelt{1064, "42000", "... near 'IDENTIFEID BY \"hunter2\"; INSERT INTO t VALUES ('s3cret-ssn' at line 2"};
  PgError token;
  token.code_ = "42601";
  token.message = "syntax error at or near \"'hunter2'\"";
  PgError where;
  where.code_ = "42601";
  where.message = "syntax error in SQL statement \"CREATE ROLE bob PASSWORD 'hunter2' LOGN\"";
  SqliteError sqlite{1, "near \"'hunter2'\": syntax error"};
  SqliteError cut{1, "unrecognized token: \"'hunter2\""};
  const verided::redact::DriverError* errors[] = {&alter, &misspelt, &token, &where, &sqlite, &cut};
  for (const auto* e : errors) {
    for (const std::string& text : {redact_driver_error(*e), redact_driver_error_debug(*e)}) {
      EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(redact_driver_error(where),
            "error returned from database: syntax error in SQL statement \"CREATE ROLE bob PASSWORD " + P + " LOGN\"");
  EXPECT_EQ(redact_driver_error(sqlite), "error returned from database: (code: 1) near \"'" + M + "'\": syntax error");
  // Texts without an echoed literal are left as they are.
  SqliteError plain{1, "near \"USR\": syntax error"};
  EXPECT_EQ(redact_driver_error(plain), plain.display_text());
  EXPECT_EQ(dr::redact_statement_echo("syntax error at or near \"USR\""), std::nullopt);
}

TEST(DriverError, OtherKindsGetPatternsPathsAndUrlsMasked) {
  const std::pair<std::string, std::string> cases[] = {
      {"pool timed out while waiting for an open connection",
       "pool timed out while waiting for an open connection"},
      {"error communicating with database: No such file or directory: /var/run/postgresql/.s.PGSQL.5432",
       "error communicating with database: No such file or directory: <path>"},
      {"error with configuration: could not connect to "
       "postgres://app:hunter2@db.internal:5432/prod?sslmode=require",
       "error with configuration: could not connect to postgres://***@db.internal:5432/prod"},
      {"error with configuration: host=db user=app password=hunter2 dbname=prod",
       "error with configuration: host=db user=app password=*** dbname=prod"},
      {"error occurred while attempting to establish a TLS connection: CN=db.internal,O=Acme",
       "error occurred while attempting to establish a TLS connection: CN=<masked>,O=<masked>"},
      {"error occurred while decoding column 0: Key (a)=(secret", "error occurred while decoding column 0: Key (a)=(" + M},
      // Paths are masked before URLs: a URL whose path has two components loses it.
      {"io error at redis://x/a/b", "io error at redis:<path>"},
  };
  for (const auto& [display, expected] : cases) {
    OtherDriverError e(display, "Io(" + display + ")");
    EXPECT_EQ(dr::database_error_parts(e), std::nullopt);
    EXPECT_EQ(redact_driver_error(e), expected);
  }
}

TEST(DriverError, ErrorChains) {
  PgError pg;
  pg.code_ = "23505";
  pg.message = "duplicate key value violates unique constraint \"users_email_key\"";
  ChainError beyond{"password=should-not-be-walked", nullptr};
  ChainError driver{"", &beyond, &pg};
  ChainError store{"store failed at /etc/app/db.toml: Key (id)=(7) via postgres://u:pw@h/db?x=1",
                   &driver};
  ChainError top{"saving user failed", &store};

  EXPECT_EQ(dr::redact_error_sources(top),
            " -> store failed at /etc/app/db.toml: Key (id)=(" + M + ") via postgres://***@h/db"
            " -> error returned from database: duplicate key value violates unique constraint "
            "\"users_email_key\"");
  EXPECT_EQ(dr::redact_error_sources(driver), "");
  EXPECT_EQ(dr::redact_error_sources(beyond), "");
  EXPECT_EQ(dr::redact_error_text(driver), redact_driver_error(pg));
  EXPECT_EQ(dr::redact_error_text(beyond), "password=***");
}

TEST(DriverError, FirstUseFromManyThreads) {
  MySqlError dup{1062, "23000", "Duplicate entry 'x1' for key 'users.email'"};
  OtherDriverError io("failed: CN=a /etc/x/y.pem Key (a)=(b", "");
  const std::string want_dup = "error returned from database: 1062 (23000): Duplicate entry '" + M +
                               "' for key 'users.email'";
  const std::string want_io = "failed: CN=<masked> <path> Key (a)=(" + M;
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (redact_driver_error(dup) == want_dup && redact_driver_error(io) == want_io) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 50);
}

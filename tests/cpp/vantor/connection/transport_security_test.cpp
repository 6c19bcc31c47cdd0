// Transport security of connection URLs: PostgreSQL sslmode, MySQL ssl-mode and the
// refused foreign TLS keys, unread-key warnings, the TLS policy rewrite, DSN options that
// never reveal the DSN, and the credential graft onto the replica URL.
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "vantor/connection/transport_security.hpp"

namespace verided::vantor::connection {
namespace {

using std::nullopt;

constexpr std::string_view kTarget = "verided_vantor::connection";

TEST(PostgresSslModeTest, FirstSslModePieceDecides) {
  struct Case {
    const char* url;
    std::optional<std::string> mode;
  } cases[] = {{"postgres://h/db", nullopt},
               {"postgres://h/db?sslmode=require", "require"},
               {"postgres://h/db?SSLMODE=Verify-Full", "verify-full"},
               {"postgres://h/db?sslmode=require&sslmode=bogus", "require"},
               {"postgres://h/db?sslmode&sslmode=disable", "disable"},
               {"postgres://h/db?application_name=x#sslmode=bogus", nullopt}};
  for (const auto& c : cases) {
    auto mode = postgres_sslmode_from_url(c.url);
    ASSERT_TRUE(mode) << c.url;
    EXPECT_EQ(*mode, c.mode) << c.url;
  }
  auto bad = postgres_sslmode_from_url("postgres://h/db?sslmode=Required");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "configuration error: invalid postgres sslmode: expected one of [\"disable\", \"allow\", \"prefer\", "
            "\"require\", \"verify-ca\", \"verify-full\"], got `required`");
}

TEST(MySqlSslModeTest, ModesAndRefusedKeys) {
  struct Case {
    const char* url;
    std::optional<std::string> mode;
  } cases[] = {{"mysql://h/db", nullopt},
               {"mysql://h/db?ssl-mode=Required", "required"},
               {"mysql://h/db?sslmode=disabled&ssl-mode=required", "required"},
               {"mysql://h/db?charset=utf8mb4&ssl-mode=VERIFY_IDENTITY", "verify_identity"}};
  for (const auto& c : cases) {
    auto mode = mysql_ssl_mode_from_url(c.url);
    ASSERT_TRUE(mode) << c.url << ": " << mode.error().to_string();
    EXPECT_EQ(*mode, c.mode) << c.url;
  }
  for (const char* key : {"useSSL", "sslrootcert", "SSL-MODE", "encrypt", "tls%2Dversion"}) {
    auto refused = mysql_ssl_mode_from_url(std::string("mysql://h/db?charset=x&") + key + "=true");
    ASSERT_FALSE(refused) << key;
    const std::string shown = std::string(key) == "tls%2Dversion" ? "tls-version" : key;
    EXPECT_EQ(refused.error().to_string(),
              "configuration error: MySQL connection URL carries `" + shown +
                  "`, which the MySQL driver does not read and would discard without a warning \u2014 leaving the "
                  "connection on the default `PREFERRED` ssl-mode, which falls back to an UNENCRYPTED session when "
                  "the server does not offer TLS. Use one of [\"sslmode\", \"ssl-mode\"] for the TLS mode (values: "
                  "[\"disabled\", \"preferred\", \"required\", \"verify_ca\", \"verify_identity\"]) and `ssl-ca` / "
                  "`ssl-cert` / `ssl-key` for certificates. Note the MySQL spellings differ from libpq's.");
  }
  for (const auto& [url, shown] : std::vector<std::pair<const char*, const char*>>{
           {"mysql://h/db?ssl-mode=require", "require"},
           {"mysql://h/db?ssl-mode=", ""},
           {"mysql://h/db?ssl-mode=required&sslmode=bogus", "bogus"}}) {
    auto bad = mysql_ssl_mode_from_url(url);
    ASSERT_FALSE(bad) << url;
    EXPECT_EQ(bad.error().to_string(),
              std::string("configuration error: invalid mysql ssl-mode: expected one of [\"disabled\", \"preferred\", "
                          "\"required\", \"verify_ca\", \"verify_identity\"], got `") +
                  shown +
                  "`. MySQL's spellings are not libpq's \u2014 `require` is `REQUIRED`, `verify-ca` is `VERIFY_CA`, "
                  "and `verify-full` is `VERIFY_IDENTITY`.");
  }
}

TEST(MySqlQueryKeysTest, WarnsOncePerUnreadKey) {
  verided::testing::DiagCapture events;
  EXPECT_EQ(unread_mysql_query_keys("mysql://h/db?foo=1&charset=x&foo=2&Charset=y"),
            (std::vector<std::string>{"foo", "foo", "Charset"}));
  EXPECT_TRUE(unread_mysql_query_keys("not a url ?foo=1").empty());
  warn_unread_mysql_query_keys("mysql://h/db?foo=1&charset=utf8mb4", "primary");
  auto warnings = events.events_for(kTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, observability::Level::Warn);
  EXPECT_EQ(warnings[0].message,
            "mysql.connection.query_key.discarded: the MySQL driver does not read this parameter and will ignore it. "
            "If it was meant to configure the connection, it is not doing so.");
  EXPECT_EQ(*warnings[0].field("query_key"), "foo");
  EXPECT_EQ(*warnings[0].field("role"), "primary");
}

TEST(MySqlTlsPolicyTest, AppendsRequiredWhenNoModeIsNamed) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {{"mysql://h/db", "mysql://h/db?ssl-mode=REQUIRED"},
               {"mysql://h/db?", "mysql://h/db?ssl-mode=REQUIRED"},
               {"mysql://h/db?charset=x", "mysql://h/db?charset=x&ssl-mode=REQUIRED"},
               {"mysql://h/db?charset=x&", "mysql://h/db?charset=x&ssl-mode=REQUIRED"},
               {"mysql://h/db#frag", "mysql://h/db?ssl-mode=REQUIRED#frag"},
               {"mysql://h/db?sslmode=disabled", "mysql://h/db?sslmode=disabled"}};
  for (const auto& c : cases) {
    EXPECT_EQ(apply_mysql_tls_policy(c.url, MySqlTlsPolicy::RequireTls), c.expected) << c.url;
    EXPECT_EQ(apply_mysql_tls_policy(c.url, MySqlTlsPolicy::AllowPlaintext), c.url);
  }
}

TEST(CredentialDsnTest, OptionsWithoutRevealingTheDsn) {
  verided::testing::DiagCapture events;
  auto options = credential_connect_options("mysql://app:tok3n@db:3307/shop?ssl-mode=disabled&charset=utf8mb4",
                                            MySqlTlsPolicy::RequireTls);
  ASSERT_TRUE(options);
  ASSERT_NE(options->mysql(), nullptr);
  EXPECT_EQ(options->mysql()->ssl_mode, sql::MySqlSslMode::Disabled);
  EXPECT_EQ(options->mysql()->password->view(), "tok3n");
  // A parameter the driver does not read is refused, its name withheld.
  auto unread = credential_connect_options("mysql://app:tok3n@db:3307/shop?ssl-mode=disabled&zz=1&yy=2",
                                           MySqlTlsPolicy::RequireTls);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().to_string(),
            "configuration error: credential provider returned an unusable connection DSN \u2014 it carries 2 "
            "parameter(s) the MySQL driver does not read (names withheld \u2014 the DSN is secret material) (value "
            "redacted)");
  EXPECT_EQ(unread.error().to_string().find("zz"), std::string::npos);
  for (const auto& e : events.events()) {
    EXPECT_EQ(e.message.find("zz"), std::string::npos);
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find("tok3n"), std::string::npos);
  }

  // The policy applies to a DSN naming no mode.
  auto required = credential_connect_options("mysql://app:tok3n@db/shop", MySqlTlsPolicy::RequireTls);
  ASSERT_TRUE(required);
  EXPECT_EQ(required->mysql()->ssl_mode, sql::MySqlSslMode::Required);

  auto refused = credential_connect_options("mysql://app:tok3n@db/shop?useSSL=true", MySqlTlsPolicy::RequireTls);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "configuration error: credential provider returned an unusable connection DSN \u2014 its MySQL ssl-mode "
            "is unrecognised, or it carries a parameter the MySQL driver would silently discard while the operator "
            "believes it configures transport security (value redacted)");
  auto unparsable = credential_connect_options("postgres://app:tok3n@[bad/db", MySqlTlsPolicy::RequireTls);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().to_string(),
            "configuration error: credential provider returned an unusable connection DSN \u2014 it could not be "
            "parsed as a connection URL (value redacted)");
}

TEST(CredentialGraftTest, TakesOnlyUserAndPassword) {
  auto grafted = graft_dsn_credentials("postgres://replica_user:old@replica.example:6543/app?sslmode=require",
                                       "postgres://iam_user:t0k%40en@primary.example:5432/app");
  ASSERT_TRUE(grafted);
  EXPECT_EQ(*grafted, "postgres://iam_user:t0k%40en@replica.example:6543/app?sslmode=require");
  EXPECT_EQ(graft_dsn_credentials("postgres://replica.example/app", "postgres://u:p@h/app").value(),
            "postgres://u:p@replica.example/app");
  EXPECT_EQ(graft_dsn_credentials("postgres://r@replica/app", "postgres://primary/app").value(),
            "postgres://r@replica/app");
  for (auto [replica, dsn] : std::vector<std::pair<const char*, const char*>>{
           {"replica.example/app", "postgres://u:p@h/app"}, {"postgres://replica/app", "u:p@h/app"}}) {
    auto bad = graft_dsn_credentials(replica, dsn);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(),
              "configuration error: credential provider DSN or replica URL is unparseable (redacted)");
  }
}

}  // namespace
}  // namespace verided::vantor::connection

#include "redact/url_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace um = verided::redact::url_mask;

namespace {

using Cases = std::initializer_list<std::pair<std::string, std::string>>;

}  // namespace

TEST(MaskUrls, SchemeUrlsKeepSchemeHostPortAndPath) {
  const Cases cases = {
      {"no url here", "no url here"},
      {"", ""},
      {"connect postgres://user:pass@db.example.com:5433/app?sslmode=require#frag failed",
       "connect postgres://***@db.example.com:5433/app failed"},
      {"postgres://:pw@host/db", "postgres://***@host/db"},
      {"postgres://user@host/db", "postgres://***@host/db"},
      {"see http://example.com:8080/a/b?q=1#f now", "see http://example.com:8080/a/b now"},
      {"https://EXAMPLE.com:443/x and http://0x7f.1/", "https://example.com/x and http://127.0.0.1/"},
      {"redis://cache", "redis://cache"},
      {"two: mysql://a:b@h1/x, amqp://c:d@[::1]:5672/v", "two: mysql://***@h1/x, amqp://***@[::1]:5672/v"},
      // Trailing punctuation is put back after the URL; ")" ends a URL.
      {"failed at postgres://h/db.", "failed at postgres://h/db."},
      {"at postgres://u:p@h/db, then", "at postgres://***@h/db, then"},
      {"(postgres://u:p@h/db)", "(postgres://***@h/db)"},
      // A blank or an apostrophe inside the password moves the token end to the "@".
      {"postgres://user:pa ss@host/db next", "postgres://***@host/db next"},
      {"url 'postgres://user:it's@host/db' rejected", "url 'postgres://***@host/db' rejected"},
      // Unparseable: replaced from the scheme to the next white space.
      {"bad postgres://host:abc/db tail", "bad <unparseable-db-url> tail"},
      {"bad http://[::1 tail", "bad <unparseable-db-url> tail"},
      // No scheme before "://": left in place and flagged once at the end.
      {"x ://foo and ://bar", "x ://foo and ://bar <unparseable-db-url>"},
      {"9x://a b", "9x://a b <unparseable-db-url>"},
      {"://start", "://start <unparseable-db-url>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(um::mask_urls_in_text(in), out) << in;
}

TEST(MaskUrls, CredentialsWithoutSchemeAndKeyValuePasswordsAreHidden) {
  const Cases cases = {
      {"dial ://admin:s3cret@db:5432/app failed", "dial ://***@db:5432/app failed <unparseable-db-url>"},
      {"9x://u:p@h/db", "9x://***@h/db <unparseable-db-url>"},
      // A raw "/", "?" or "#" in a password that starts with digits would otherwise
      // parse as host and port, with the rest in the path.
      {"dial postgres://admin:1234/x9@db/app: refused", "dial <unparseable-db-url> refused"},
      {"dial postgres://admin:/x9@db/app", "dial <unparseable-db-url>"},
      {"dial postgres://admin:77?x@db/app", "dial <unparseable-db-url>"},
      {"http://[::1]:8080/a/b", "http://[::1]:8080/a/b"},
      {"http://h:8080/users/a@b.org", "<unparseable-db-url>"},
      {"http://h/users/a@b.org", "http://h/users/a@b.org"},
      {"connection to host=db user=app password=s3cret dbname=prod failed",
       "connection to host=db user=app password=*** dbname=prod failed"},
      {"host=db password = 's3 cr\\'et' sslmode=require", "host=db password = *** sslmode=require"},
      {"Server=db;User Id=app;Password=s3cret;Database=x", "Server=db;User Id=app;Password=***;Database=x"},
      {"Pwd=\"a;\"\"b\";Uid=x", "Pwd=***;Uid=x"},
      {"PGPASSWORD=hunter2 MYSQL_PWD=x db_passwd=y", "PGPASSWORD=*** MYSQL_PWD=*** db_passwd=***"},
      {"GET /?user=a&password=b&x=1", "GET /?user=a&password=***&x=1"},
      {"postgres://h/db?password=x", "postgres://h/db"},
      {"password= next", "password= ***"},  // blanks around "=" are allowed, as in libpq
      {"pwd= Password = s3cret", "pwd= *** = ***"},
      {"db_pwd= x_passwd =s3cret;", "db_pwd= *** =***;"},
      {"Password=\" password=\"s3cret\" x", "Password=*** x"},
      {"pwd='a'b;c", "pwd=***;c"},
      {"empty password=", "empty password="},
      {"password_hint=x passwords", "password_hint=x passwords"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(um::mask_urls_in_text(in), out) << in;
  EXPECT_EQ(um::mask_dsn_passwords("nothing=here"), std::nullopt);
}

TEST(MaskPaths, UnixWindowsUncAndCertificateSubjects) {
  const Cases cases = {
      {"read /etc/app/config.toml.", "read <path>/config.toml."},
      {"/home/u/.ssh/id_rsa", "<path>"},
      {"/etc/ssl/server.pem", "<path>"},
      {"/opt/app/.env", "<path>"},
      {"/var/data/file.bin", "<path>"},
      {"/a/b/c.JSON!", "<path>/c.JSON!"},
      {"/a/b/.json", "<path>/.json"},
      {"/single stays", "/single stays"},
      {"/srv/a/b/,", "<path>,"},
      {"logs in \"/var/log/app/x.log\" and (/tmp/a/b.yml)", "logs in \"<path>/x.log\" and (<path>/b.yml)"},
      {"\\\\server\\share\\app.log", "<path>/app.log"},
      {"\\\\server\\share\\keys\\id_ed25519", "<path>"},
      {"C:\\Users\\x\\app.log.", "<path>."},
      {"D:/data/x.txt;", "D:<path>/x.txt;"},
      {"CN=svc1,OU=ops", "CN=<masked>,OU=<masked>"},
      {"subject CN=\"a, b\",O=x", "subject CN=<masked>,O=<masked>"},
      {"CN=a\\,b,C=DE", "CN=<masked>,C=<masked>"},
      {"cn=svc1", "cn=svc1"},
      // Unicode: the word boundary and white space follow Unicode, not ASCII.
      {"\u00e9CN=x \u3000CN=y", "\u00e9CN=x \u3000CN=<masked>"},
      {"/etc/a/b.txt\u3000tail", "<path>/b.txt\u3000tail"},
      {"/etc/a/b.txt\u00a0tail", "<path>/b.txt\u00a0tail"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(um::mask_paths(in), out) << in;
}

TEST(MaskPaths, FileNameRules) {
  for (const char* name : {".env", "ID_RSA", "id_dsa", ".npmrc", ".netrc", ".pypirc", ".pgpass", "id_ecdsa",
                           "htpasswd", "id_ed25519", "known_hosts", "authorized_keys", "a.PEM", "x.key",
                           "c.p12", "c.pfx", "k.jks", "k.keystore", "t.truststore", "s.crt", "s.cer", "s.der"}) {
    EXPECT_TRUE(um::is_sensitive_file_name(name)) << name;
  }
  for (const char* name : {".htpasswd", "id_rsa.pub", "env", "pem", "keys.json"}) {
    EXPECT_FALSE(um::is_sensitive_file_name(name)) << name;
  }
  for (const char* name : {"a.toml", "a.YAML", "a.yml", "a.json", "a.conf", "a.cfg", "a.ini", "a.log", "a.txt", ".ini"}) {
    EXPECT_TRUE(um::has_retainable_extension(name)) << name;
  }
  for (const char* name : {"a.tom", "json", "a.json.bak", ""}) {
    EXPECT_FALSE(um::has_retainable_extension(name)) << name;
  }
  EXPECT_EQ(um::url_token_end("ab cd", 0), 2u);
  EXPECT_EQ(um::url_token_end("ab`cd", 1), 2u);
  EXPECT_EQ(um::url_token_end("abcd", 2), 4u);
  EXPECT_EQ(um::url_token_end("ab", 5), 2u);
}

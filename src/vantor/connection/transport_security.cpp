/*
 * Decides the transport encryption of PostgreSQL and MySQL connections by reading, checking and
 * rewriting their URLs as text. The MySQL functions share one decoded list of query pairs and one
 * table of keys the driver reads, so a key outside that table is refused, reported or counted in
 * the same way everywhere. For a DSN from a credential provider the order is fixed: mode check,
 * unread-key check, TLS policy, then the driver's own parse. Errors on that path carry fixed text
 * or a count, not parts of the DSN. A separate function moves the user info of such a DSN onto a
 * replica's URL.
 */
#include "vantor/connection/transport_security.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/secure_wipe.hpp"
#include "observability/diag.hpp"
#include "vantor/connection/internal/text_util.hpp"
#include "core/secret_text.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace verided::vantor::connection {

namespace {

// Both mode tables are lower case, because a value is lower-cased before it is looked up.
constexpr std::array<std::string_view, 6> kPgModes = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
constexpr std::array<std::string_view, 5> kMySqlModes = {"disabled", "preferred", "required", "verify_ca",
                                                         "verify_identity"};
// Compared exactly, without folding case, so `SSL-MODE` is not found here and counts as unread.
constexpr std::array<std::string_view, 14> kReadKeys = {
    "sslca", "ssl-ca", "sslkey", "socket", "sslmode", "sslcert", "ssl-key", "charset",
    "ssl-mode", "ssl-cert", "timezone", "collation", "time-zone", "statement-cache-capacity"};
// Lower-case names that contain neither "ssl" nor "tls" and would slip past the substring test in
// is_foreign_tls_key.
constexpr std::array<std::string_view, 10> kForeignTlsKeys = {
    "encrypt", "secure_transport", "trustservercertificate", "requiresecuretransport",
    "verifyservercertificate", "require_secure_transport", "trustcertificatekeystoreurl",
    "clientcertificatekeystoreurl", "trustcertificatekeystorepassword", "clientcertificatekeystorepassword"};

template <std::size_t N>
std::string quoted_list(const std::array<std::string_view, N>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += fmt::format("\"{}\"", items[i]);
  }
  return out + "]";
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& items, std::string_view v) {
  return std::find(items.begin(), items.end(), v) != items.end();
}

// Also true for keys the driver does read, such as `sslca`, so a caller must first establish that
// the key is unread.
bool is_foreign_tls_key(std::string_view key) {
  const std::string k = detail::ascii_lower(key);
  return k.find("ssl") != std::string::npos || k.find("tls") != std::string::npos ||
         contains(kForeignTlsKeys, k);
}

// The reason ends up in the error text, so callers may pass fixed words or a count, not a piece of
// the DSN.
VantorError unusable_dsn(std::string_view reason) {
  return VantorError::Config{fmt::format(
      "credential provider returned an unusable connection DSN \u2014 {} (value redacted)", reason)};
}

}  // namespace

// Pairs come back decoded, in URL order, with duplicates kept. A URL that does not parse or has no
// query gives an empty list, so callers cannot tell the two apart. For example `?a=1&&b` gives (a,
// 1) and (b, empty).
std::vector<std::pair<std::string, std::string>> url_query_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  auto parsed = url::Url::parse(text);
  if (!parsed || !parsed->query()) return out;
  std::string_view query = *parsed->query();
  auto decode = [](std::string_view s) {
    std::string t(s);
    // Plus signs become spaces before percent-decoding; the other way round, a `%2B` would decode
    // to a plus and then be lost as a space.
    std::replace(t.begin(), t.end(), '+', ' ');
    return url::percent_decode(t);
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    // The split happens on the raw text and each half is decoded afterwards, so an encoded `%26`
    // or `%3D` stays inside its key or value.
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(decode(part), std::string());
    else
      out.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
  }
  return out;
}

// Works on the raw text without percent-decoding. The first `sslmode` with an equals sign decides,
// its key matched in any case and its value returned in lower case. No such key gives none, while
// `sslmode=` with an empty value is an error, since the empty string is not in the table.
Result<std::optional<std::string>, VantorError> postgres_sslmode_from_url(std::string_view url) {
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::optional<std::string>();
  std::string_view query = url.substr(q + 1);
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (true) {
    const std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos &&
                                                 detail::ascii_lower(piece.substr(0, eq)) == "sslmode") {
      std::string value = detail::ascii_lower(piece.substr(eq + 1));
      if (!contains(kPgModes, value))
        return unexpected(VantorError::Config{fmt::format(
            "invalid postgres sslmode: expected one of {}, got `{}`", quoted_list(kPgModes), value)});
      return std::optional<std::string>(std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::optional<std::string>();
}

bool is_unread_mysql_key(std::string_view key) { return !contains(kReadKeys, key); }

Result<std::optional<std::string>, VantorError> mysql_ssl_mode_from_url(std::string_view url) {
  const auto pairs = url_query_pairs(url);
  for (const auto& [key, value] : pairs) {
    // Both tests are needed: `useSSL` is unread and TLS-like, so it is refused; `ssl-ca` is
    // TLS-like but read; an unread key of another kind passes here and is left to
    // unread_mysql_query_keys.
    if (is_unread_mysql_key(key) && is_foreign_tls_key(key))
      return unexpected(VantorError::Config{fmt::format(
          "MySQL connection URL carries `{}`, which the MySQL driver does not read and would discard without a "
          "warning \u2014 leaving the connection on the default `PREFERRED` ssl-mode, which falls back to an "
          "UNENCRYPTED session when the server does not offer TLS. Use one of {} for the TLS mode (values: {}) "
          "and `ssl-ca` / `ssl-cert` / `ssl-key` for certificates. Note the MySQL spellings differ from libpq's.",
          key, "[\"sslmode\", \"ssl-mode\"]", quoted_list(kMySqlModes))});
  }
  std::optional<std::string> mode;
  for (const auto& [key, value] : pairs) {
    if (key != "ssl-mode" && key != "sslmode") continue;
    std::string v = detail::ascii_lower(value);
    if (!contains(kMySqlModes, v))
      return unexpected(VantorError::Config{fmt::format(
          "invalid mysql ssl-mode: expected one of {}, got `{}`. MySQL's spellings are not libpq's \u2014 "
          "`require` is `REQUIRED`, `verify-ca` is `VERIFY_CA`, and `verify-full` is `VERIFY_IDENTITY`.",
          quoted_list(kMySqlModes), v)});
    // Both spellings feed one result and the last wins, but each value is checked:
    // `sslmode=required&ssl-mode=VERIFY_CA` gives `verify_ca`.
    mode = std::move(v);
  }
  return mode;
}

std::vector<std::string> unread_mysql_query_keys(std::string_view url) {
  std::vector<std::string> out;
  for (auto& [key, value] : url_query_pairs(url))
    if (is_unread_mysql_key(key)) out.push_back(std::move(key));
  return out;
}

// Logs the key and the role only; the value stays out of the event.
void warn_unread_mysql_query_keys(std::string_view url, std::string_view role) {
  for (auto& key : unread_mysql_query_keys(url))
    observability::emit(observability::Level::Warn, detail::kConnectionTarget,
                        "mysql.connection.query_key.discarded: the MySQL driver does not read this parameter "
                        "and will ignore it. If it was meant to configure the connection, it is not doing so.",
                        {{"query_key", key}, {"role", std::string(role)}});
}

std::string apply_mysql_tls_policy(std::string_view url, MySqlTlsPolicy policy) {
  if (policy == MySqlTlsPolicy::AllowPlaintext) return std::string(url);
  for (const auto& [key, value] : url_query_pairs(url))
    if (key == "ssl-mode" || key == "sslmode") return std::string(url);
  // The parameter has to go in front of the fragment, because text after `#` is not part of the
  // query.
  const std::size_t hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
  std::string_view sep = base.find('?') == std::string_view::npos ? "?"
                         : (base.ends_with('?') || base.ends_with('&')) ? ""
                                                                        : "&";
  std::string out;
  out.reserve(url.size() + 20);
  out.append(base).append(sep).append("ssl-mode=REQUIRED").append(fragment);
  return out;
}

// A URL that fails validation counts as not MySQL, so credential_connect_options hands it to the
// driver's parser unchanged.
bool is_mysql_url(std::string_view url) {
  auto d = validate_database_url(url);
  return d && *d == Dialect::MySql;
}

Result<sql::ConnectOptions, VantorError> credential_connect_options(std::string_view dsn, MySqlTlsPolicy policy) {
  std::string rewritten;
  std::string_view text = dsn;
  if (is_mysql_url(dsn)) {
    // The inner error is dropped on purpose: it quotes the key or value found in the DSN.
    if (!mysql_ssl_mode_from_url(dsn))
      return unexpected(unusable_dsn(
          "its MySQL ssl-mode is unrecognised, or it carries a parameter the MySQL driver would silently "
          "discard while the operator believes it configures transport security"));
    // The driver refuses a parameter it does not read; the names are withheld, the DSN being
    // secret material.
    auto unread = unread_mysql_query_keys(dsn);
    if (!unread.empty()) {
      const std::size_t n = unread.size();
      // The key names came out of the DSN, so they are wiped before the strings are freed.
      for (auto& k : unread) core::secure_wipe(k);
      return unexpected(unusable_dsn(fmt::format(
          "it carries {} parameter(s) the MySQL driver does not read (names withheld \u2014 the DSN is secret material)",
          n)));
    }
    rewritten = apply_mysql_tls_policy(dsn, policy);
    text = rewritten;
  }
  auto options = sql::ConnectOptions::parse(text);
  // For a MySQL DSN `text` views this string, so the wipe must follow the parse and `text` must
  // not be read afterwards.
  core::secure_wipe(rewritten);
  if (!options) return unexpected(unusable_dsn("it could not be parsed as a connection URL"));
  return std::move(*options);
}

Result<std::string, VantorError> graft_dsn_credentials(std::string_view replica_url, std::string_view dsn) {
  const VantorError unparseable = VantorError::Config{"credential provider DSN or replica URL is unparseable (redacted)"};
  // Bounding the authority keeps an `@` in the path or query from being taken for the end of the
  // user info.
  auto authority_end = [](std::string_view s, std::size_t from) {
    const std::size_t e = s.find_first_of("/?", from);
    return e == std::string_view::npos ? s.size() : e;
  };
  const std::size_t ds = dsn.find("://");
  if (ds == std::string_view::npos) return unexpected(unparseable);
  const std::size_t dstart = ds + 3;
  std::string_view dauth = dsn.substr(dstart, authority_end(dsn, dstart) - dstart);
  const std::size_t at = dauth.rfind('@');
  // Without user info in the DSN there is nothing to graft, and the replica URL returns as given,
  // before its own form is checked.
  if (at == std::string_view::npos) return std::string(replica_url);
  std::string_view userinfo = dauth.substr(0, at);
  const std::size_t rs = replica_url.find("://");
  if (rs == std::string_view::npos) return unexpected(unparseable);
  const std::size_t rstart = rs + 3;
  const std::size_t rend = authority_end(replica_url, rstart);
  std::string_view rauth = replica_url.substr(rstart, rend - rstart);
  const std::size_t rat = rauth.rfind('@');
  std::string_view host = rat == std::string_view::npos ? rauth : rauth.substr(rat + 1);
  std::string out;
  out.reserve(replica_url.size() + userinfo.size() + 1);
  out.append(replica_url.substr(0, rs)).append("://").append(userinfo).append("@").append(host).append(
      replica_url.substr(rend));
  return out;
}

}  // namespace verided::vantor::connection

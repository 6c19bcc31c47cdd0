// Transport security and URL parameters of connection URLs, read before a pool is built:
// the PostgreSQL sslmode, the MySQL ssl-mode with the refusal of TLS keys the MySQL
// driver would ignore, the MySQL TLS policy, warnings about other ignored keys, a
// credential provider's DSN turned into connect options without revealing it, and the
// graft of the DSN's credentials onto the replica URL. Pure functions apart from the
// warning events; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "sql/connect_options.hpp"
#include "vantor/connection/config.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::connection {

// The form-decoded query pairs of a URL, in order, duplicates kept; none when it does
// not parse.
std::vector<std::pair<std::string, std::string>> url_query_pairs(std::string_view url);

Result<std::optional<std::string>, VantorError> postgres_sslmode_from_url(std::string_view url);
Result<std::optional<std::string>, VantorError> mysql_ssl_mode_from_url(std::string_view url);

bool is_unread_mysql_key(std::string_view key);
std::vector<std::string> unread_mysql_query_keys(std::string_view url);
// One warning per unread key; `role` is "primary" or "replica".
void warn_unread_mysql_query_keys(std::string_view url, std::string_view role);

std::string apply_mysql_tls_policy(std::string_view url, MySqlTlsPolicy policy);
bool is_mysql_url(std::string_view url);

// Connect options from a credential provider's DSN. Errors never quote the DSN.
Result<sql::ConnectOptions, VantorError> credential_connect_options(std::string_view dsn,
                                                                    MySqlTlsPolicy policy);
// The replica URL with the DSN's user name and password; the replica URL unchanged when
// the DSN carries none.
Result<std::string, VantorError> graft_dsn_credentials(std::string_view replica_url, std::string_view dsn);

}  // namespace verided::vantor::connection

// Two decisions taken before any pool is opened: the SQL dialect a database URL names,
// and whether MySQL connections must use TLS, as the environment sets it. Safe from any
// thread.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"

namespace verided::vantor {

// PostgreSQL for "postgres://" and "postgresql://", MySQL for "mysql://" and "mariadb://",
// SQLite for "sqlite:", any ":memory:" and names ending in ".db", ".sqlite" or ".sqlite3"
// (compared in lower case, in this order); Config otherwise. The URL never enters the
// message.
Result<Dialect, VantorError> validate_database_url(std::string_view url);

// VANTOR_MYSQL_SSL_POLICY: "require-tls" true, "allow-plaintext" and "driver-default"
// false (trimmed, lower-cased, "_" read as "-"); unset or blank gives the default; any
// other value requires TLS, with a warning event (target "verided_vantor::connection").
bool mysql_ssl_policy_from_env(bool default_require_tls = true);

}  // namespace verided::vantor

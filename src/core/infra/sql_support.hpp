// What the SQL-backed stores share: learning which backend a pool talks to, the `?` to
// `$n` placeholder rewrite, the fixed-width UTC time texts every table stores (with an
// injectable wall clock for tests), race-tolerant schema statements, and the masking that
// keeps URLs, passwords and file paths out of error texts. Every function is safe to call
// from any thread; the asynchronous ones hold a pooled connection only while they run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/json/error.hpp"
#include "core/result.hpp"
#include "sql/error.hpp"
#include "sql/pool.hpp"

namespace verided::core {

// The wall clock a store reads for "now". Stores take one so that tests can move time;
// the default reads the system clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
WallClock system_wall_clock();

namespace time {

// "YYYY-MM-DDTHH:MM:SSZ" in whole seconds (fractions dropped). Instants before 1970 are
// written as 1970-01-01T00:00:00Z and instants after year 9999 as 9999-12-31T23:59:59Z,
// so that the texts keep their fixed width and still compare in time order as bytes.
std::string utc_rfc3339(std::chrono::system_clock::time_point at);
std::string utc_rfc3339_from_secs(std::int64_t unix_secs);

std::string utc_now_rfc3339();
std::string utc_now_rfc3339(const WallClock& clock);
// Now plus / minus n whole seconds; the sum saturates and the result is clamped as above.
std::string utc_rfc3339_plus_secs(std::uint64_t secs);
std::string utc_rfc3339_plus_secs(const WallClock& clock, std::uint64_t secs);
std::string utc_rfc3339_minus_secs(std::uint64_t secs);
std::string utc_rfc3339_minus_secs(const WallClock& clock, std::uint64_t secs);

}  // namespace time

// True exactly when `name` is "postgresql" compared without regard to ASCII case.
bool is_postgres_backend_name(std::string_view name);

// The backend name a live connection of the pool reports, and whether it is PostgreSQL.
struct DetectedBackend {
  std::string backend;
  bool is_postgres = false;
};
// Takes one connection from the pool (normal acquisition), reads its backend name and
// gives the connection back. The driver's error when no connection could be taken.
Task<Result<DetectedBackend, sql::SqlError>> detect_backend(sql::Pool pool);
Task<Result<bool, sql::SqlError>> detect_is_postgres(sql::Pool pool);

// Rewrites each `?` outside single-quoted literals to `$1`, `$2`, ... in order.
std::string to_dollar_placeholders(std::string_view statement);

// Whether a schema statement failed only because another connection created the same
// object first ("already exists", "duplicate key", "UNIQUE constraint failed"; case-sensitive).
bool is_schema_race_error(std::string_view message);

// Runs a schema statement without arguments. A creation race counts as success; any other
// failure gives the driver's display text with URLs masked.
Task<Result<void, std::string>> execute_schema_statement(sql::Pool pool, std::string statement);

// The message for a pool that could not be opened: configuration, I/O and TLS errors get a
// fixed prefix and masked paths and URLs; any other kind its display text with URLs masked.
std::string describe_connect_error(const sql::SqlError& error);

// The display text with file paths (and certificate subject attributes) masked, then URLs.
std::string mask_error_text(std::string_view display_text);
std::string mask_error_text(const sql::SqlError& error);

// The pool size a VERIDED_DB_MAX_CONNECTIONS text asks for: decimal digits with an optional
// leading "+" that fit in 32 bits. Unset, unreadable and 0 (a pool that could never hand
// out a connection) give the default of 10.
inline constexpr std::uint32_t kDefaultMaxConnections = 10;
std::uint32_t max_connections_from_text(const char* text);

// The message a JSON failure carries into a store error: the reader's message, followed by
// " at line L column C" when it has a position.
std::string json_error_text(const json::Error& error);

}  // namespace verided::core

/*
 * Provides the time texts, backend detection, placeholder rewriting and error texts that SQL
 * stores build on. Clock readings become whole Unix seconds, are shifted with saturation, and end
 * in utc_rfc3339_from_secs, the one place that clamps and formats them. Schema and connection
 * failures are turned into plain texts that pass through URL masking before they are returned,
 * while backend detection hands back the driver's error itself.
 */
#include "core/infra/sql_support.hpp"

#include <fmt/format.h>

#include <limits>

#include "redact/url_mask.hpp"

namespace verided::core {

namespace {

// 9999-12-31T23:59:59Z: the last instant a four-digit year can write.
constexpr std::int64_t kLastFourDigitSecond = 253402300799;

// The cast truncates toward zero, so an instant less than a second before 1970 gives 0; earlier
// ones stay negative until the formatter clamps them.
std::int64_t unix_secs_of(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  return duration_cast<seconds>(at.time_since_epoch()).count();
}

// Compares secs with the room left above base before adding, because signed overflow is undefined.
// With base 100, a secs above max - 100 gives max, which the formatter then writes as the end of
// year 9999.
std::int64_t saturating_add(std::int64_t base, std::uint64_t secs) {
  const auto max = std::numeric_limits<std::int64_t>::max();
  if (secs > static_cast<std::uint64_t>(max - base)) return max;
  return base + static_cast<std::int64_t>(secs);
}

std::int64_t saturating_sub(std::int64_t base, std::uint64_t secs) {
  // Must come before the cast below, which would turn a negative base into a huge unsigned number.
  // With base 100, a secs of 100 or more gives 0 and 40 gives 60.
  if (base <= 0) return 0;
  if (secs >= static_cast<std::uint64_t>(base)) return 0;
  return base - static_cast<std::int64_t>(secs);
}

}  // namespace

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

namespace time {

std::string utc_rfc3339_from_secs(std::int64_t unix_secs) {
  using namespace std::chrono;
  // Clamping before the calendar conversion keeps the year at four digits; a wider year or a sign
  // would break the byte order of the stored texts.
  if (unix_secs < 0) unix_secs = 0;
  if (unix_secs > kLastFourDigitSecond) unix_secs = kLastFourDigitSecond;
  const sys_seconds at{seconds(unix_secs)};
  const sys_days day = floor<days>(at);
  const year_month_day ymd(day);
  // Seconds since midnight: 90061 is day 1970-01-02 with 3661 left, written as 01:01:01.
  const auto sod = (at - day).count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                     (sod / 60) % 60, sod % 60);
}

std::string utc_rfc3339(std::chrono::system_clock::time_point at) {
  return utc_rfc3339_from_secs(unix_secs_of(at));
}

std::string utc_now_rfc3339() { return utc_rfc3339(std::chrono::system_clock::now()); }
std::string utc_now_rfc3339(const WallClock& clock) { return utc_rfc3339(clock()); }

std::string utc_rfc3339_plus_secs(const WallClock& clock, std::uint64_t secs) {
  return utc_rfc3339_from_secs(saturating_add(unix_secs_of(clock()), secs));
}
std::string utc_rfc3339_plus_secs(std::uint64_t secs) {
  return utc_rfc3339_plus_secs(system_wall_clock(), secs);
}

std::string utc_rfc3339_minus_secs(const WallClock& clock, std::uint64_t secs) {
  return utc_rfc3339_from_secs(saturating_sub(unix_secs_of(clock()), secs));
}
std::string utc_rfc3339_minus_secs(std::uint64_t secs) {
  return utc_rfc3339_minus_secs(system_wall_clock(), secs);
}

}  // namespace time

// Folds ASCII letters by hand, so the locale has no influence. "PostgreSQL" matches, while
// "postgres" fails on its length.
bool is_postgres_backend_name(std::string_view name) {
  constexpr std::string_view kPostgres = "postgresql";
  if (name.size() != kPostgres.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPostgres[i]) return false;
  }
  return true;
}

Task<Result<DetectedBackend, sql::SqlError>> detect_backend(sql::Pool pool) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return unexpected(std::move(conn.error()));
  DetectedBackend detected;
  // Copied into the result, which outlives the connection held by this coroutine.
  detected.backend = std::string(conn->backend_name());
  detected.is_postgres = is_postgres_backend_name(detected.backend);
  co_return detected;
}

Task<Result<bool, sql::SqlError>> detect_is_postgres(sql::Pool pool) {
  auto detected = co_await detect_backend(std::move(pool));
  if (!detected) co_return unexpected(std::move(detected.error()));
  co_return detected->is_postgres;
}

std::string to_dollar_placeholders(std::string_view statement) {
  std::string out;
  out.reserve(statement.size() + 16);
  std::uint64_t n = 0;
  bool in_literal = false;
  // Bytes of a multi-byte code point never equal '\'' or '?', so a byte walk copies them whole.
  for (char c : statement) {
    if (c == '\'') {
      // A doubled quote inside a literal flips the flag twice and so leaves it inside. "a = ? AND
      // b = 'it''s?' AND c = ?" becomes "a = $1 AND b = 'it''s?' AND c = $2".
      in_literal = !in_literal;
      out.push_back(c);
    } else if (c == '?' && !in_literal) {
      ++n;
      out.push_back('$');
      out += std::to_string(n);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_schema_race_error(std::string_view message) {
  return message.find("already exists") != std::string_view::npos ||
         message.find("duplicate key") != std::string_view::npos ||
         message.find("UNIQUE constraint failed") != std::string_view::npos;
}

// Lets several processes set up the same tables at once: in PostgreSQL a concurrent creation can
// fail even with IF NOT EXISTS, and the loser may carry on because the object is there.
Task<Result<void, std::string>> execute_schema_statement(sql::Pool pool, std::string statement) {
  auto done = co_await pool.execute(sql::Query(std::move(statement)));
  if (done) co_return Result<void, std::string>{};
  std::string text = done.error().display_text();
  // Tested on the driver's unmasked text; masking is applied only to what is returned.
  if (is_schema_race_error(text)) co_return Result<void, std::string>{};
  co_return unexpected(redact::url_mask::mask_urls_in_text(text));
}

std::string mask_error_text(std::string_view display_text) {
  return redact::url_mask::mask_urls_in_text(redact::url_mask::mask_paths(display_text));
}

std::string mask_error_text(const sql::SqlError& error) { return mask_error_text(error.display_text()); }

std::string describe_connect_error(const sql::SqlError& error) {
  switch (error.kind()) {
    case sql::ErrorKind::Configuration:
      return "database connection configuration error: " + mask_error_text(error.detail_text());
    case sql::ErrorKind::Io:
      return "database I/O error: " + mask_error_text(error.detail_text());
    case sql::ErrorKind::Tls:
      return "database TLS error: " + mask_error_text(error.detail_text());
    default:
      return redact::url_mask::mask_urls_in_text(error.display_text());
  }
}

// The whole text must be readable, so "8 ", "-5" and a lone "+" all give the default rather than a
// partial value.
std::uint32_t max_connections_from_text(const char* text) {
  if (text == nullptr) return kDefaultMaxConnections;
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultMaxConnections;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultMaxConnections;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits, however long the text. "4294967296" gives the default.
    if (value > std::numeric_limits<std::uint32_t>::max()) return kDefaultMaxConnections;
  }
  return value == 0 ? kDefaultMaxConnections : static_cast<std::uint32_t>(value);
}

std::string json_error_text(const json::Error& error) { return error.to_string(); }

}  // namespace verided::core

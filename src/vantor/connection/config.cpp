/*
 * Supplies the sizing and naming rules that opening an engine relies on, combining configuration
 * fields with environment variables. Environment numbers pass through positive_env, which treats a
 * malformed or zero value as unset, so callers move on to their next source or default. The
 * primary maximum is worked out first, and the lightweight and replica pool sizes are then derived
 * from it.
 */
#include "vantor/connection/config.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "sql/sqlite_url.hpp"
#include "vantor/connection/internal/text_util.hpp"
#include "url/url.hpp"

namespace verided::vantor::connection {

namespace {


// The lead byte gives the length and the following bytes must have the top bits 10. For 0xE2, c >>
// 4 is 14, so two continuation bytes are required.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// An unsigned 32-bit decimal: an optional "+", digits only, no blanks, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Looks again after the optional sign is removed, so "+8" is 8 while "++8" and "+-8" are
  // refused.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Requires the whole text to be consumed: "8x" and "4294967296" both give nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> positive_env(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !valid_utf8(raw)) return std::nullopt;
  auto v = parse_u32(raw);
  if (!v || *v == 0) return std::nullopt;
  return v;
}

}  // namespace

void pin_memory_database_pool(VantorConfig& config) {
  const std::string_view url = config.database_url;
  // The seven characters skipped are "sqlite:". The comparison is exact, so a URL with a query
  // after ":memory:" is left alone.
  if (!config.auto_migrate || !sql::is_sqlite_url(url) || url.substr(7) != ":memory:") return;
  config.pool_size = PoolSize::fixed(1);
  config.min_connections = 1;
}

VantorConfig VantorConfig::from_url(std::string database_url) {
  VantorConfig c;
  c.database_url = std::move(database_url);
  c.mysql_tls_policy = mysql_ssl_policy_from_env();
  return c;
}

MySqlTlsPolicy mysql_ssl_policy_from_env(MySqlTlsPolicy fallback) {
  return vantor::mysql_ssl_policy_from_env(fallback == MySqlTlsPolicy::RequireTls) ? MySqlTlsPolicy::RequireTls
                                                                                  : MySqlTlsPolicy::AllowPlaintext;
}

std::uint32_t detect_worker_count() {
  for (const char* name : {"WEB_CONCURRENCY", "UVICORN_WORKERS", "WORKERS"})
    if (auto v = positive_env(name)) return *v;
  return 1;
}

std::uint32_t primary_max_connections(const PoolSize& size, Dialect dialect) {
  switch (size.kind()) {
    case PoolSize::Kind::Fixed: return size.count();
    case PoolSize::Kind::PerWorker: {
      // Multiplied in 64 bits so that the product cannot wrap before it is capped. With 3 workers
      // and a count of 5 the result is 15; a count of 0 gives 1.
      const std::uint64_t product = std::uint64_t{detect_worker_count()} * size.count();
      if (product > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
      return product == 0 ? 1 : static_cast<std::uint32_t>(product);
    }
    case PoolSize::Kind::Auto: break;
  }
  if (auto v = positive_env("VANTOR_MAX_CONNECTIONS")) return *v;
  return dialect == Dialect::Sqlite ? 5 : 10;
}

DerivedPoolSize lightweight_pool_size(std::uint32_t primary_max) {
  // Integer division with a floor of 2: a primary maximum of 20 gives 5, and 10 gives 2.
  return {std::max<std::uint32_t>(2, primary_max / 4), 1};
}

DerivedPoolSize replica_pool_size(std::uint32_t primary_max, std::uint32_t min_connections) {
  const std::uint32_t max = std::max<std::uint32_t>(2, primary_max / 2);
  // The minimum is capped so that it cannot exceed the maximum: a primary of 10 with a configured
  // minimum of 8 gives 5 and 5.
  return {max, std::min(max, min_connections)};
}

std::string cache_key_for_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return "db_unnormalizable";
  const url::Url& u = *parsed;
  std::string port = u.port() ? fmt::format(":{}", *u.port()) : std::string();
  // User, password and query are left out, so changing a password keeps the same key.
  std::string normal = fmt::format("{}://{}{}{}", detail::ascii_lower(u.scheme()), u.hostname(), port, u.path());
  return "db" + core::sha256_hex(normal).substr(0, 16);
}

}  // namespace verided::vantor::connection

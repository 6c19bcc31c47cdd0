// VantorConfig: the configuration record an engine is opened from, its pool sizing
// strategy (PoolSize) and MySQL TLS policy, and the rules that size the engine's pools.
// Plain values; the functions read the environment where said and are safe from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vantor/database_url.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::connection {

// What connect does with a MySQL URL that names no ssl-mode.
enum class MySqlTlsPolicy {
  RequireTls,      // append "ssl-mode=REQUIRED"
  AllowPlaintext,  // leave it to the driver's PREFERRED mode
};

// Sizing strategy of the primary pool.
class PoolSize {
 public:
  enum class Kind { Auto, Fixed, PerWorker };
  static PoolSize automatic() { return PoolSize(Kind::Auto, 0); }
  static PoolSize fixed(std::uint32_t n) { return PoolSize(Kind::Fixed, n); }
  static PoolSize per_worker(std::uint32_t n) { return PoolSize(Kind::PerWorker, n); }
  Kind kind() const { return kind_; }
  std::uint32_t count() const { return n_; }

 private:
  PoolSize(Kind kind, std::uint32_t n) : kind_(kind), n_(n) {}
  Kind kind_ = Kind::Auto;
  std::uint32_t n_ = 0;
};

// Returns a complete connection URL with a fresh credential (the DSN), or an error. It
// may block: the engine calls it on a blocking thread, never on a runtime worker.
using CredentialProvider = std::function<Result<std::string, VantorError>()>;

enum class PgTypeMode { AnyCompat, Native };

struct VantorConfig {
  std::string database_url;
  std::uint32_t min_connections = 1;
  std::uint64_t connect_timeout_secs = 30;
  std::optional<std::uint64_t> idle_timeout_secs;            // absent: 600
  std::optional<std::uint64_t> max_lifetime_secs = 1800;     // absent: 1800
  bool auto_migrate = false;
  bool test_mode = false;
  PoolSize pool_size = PoolSize::automatic();
  bool enable_pool_monitor = true;
  std::uint64_t leak_detection_threshold_secs = 30;  // 0 disables the leak detector
  bool enable_query_cache = false;
  std::uint64_t query_cache_ttl_secs = 60;
  std::uint64_t query_cache_max_entries = 10000;
  bool enable_lightweight_pool = true;
  std::shared_ptr<const CredentialProvider> credential_provider;
  std::optional<std::chrono::duration<double>> credential_refresh_interval_secs;  // absent or 0: 300 s
  PgTypeMode pg_type_mode = PgTypeMode::AnyCompat;
  std::optional<std::string> read_replica_url;
  MySqlTlsPolicy mysql_tls_policy = MySqlTlsPolicy::RequireTls;
  // Models whose undeclared fields the classification migration window discloses.
  std::set<std::string> migration_window;

  // The record with every default and the TLS policy read from VANTOR_MYSQL_SSL_POLICY.
  static VantorConfig from_url(std::string database_url);
};

// Auto-migrating the in-memory SQLite database named exactly "sqlite::memory:" (the scheme in
// any letter case) pins the
// primary pool to one connection (and one minimum): each connection would open a database
// of its own, and the tables created at registration must be the ones later statements
// see. Any other URL, or auto-migration off, leaves the record as it is.
void pin_memory_database_pool(VantorConfig& config);

// VANTOR_MYSQL_SSL_POLICY (vantor::mysql_ssl_policy_from_env) as a policy: `fallback`
// when unset; an unknown value gives RequireTls and a warning. The dialect of a URL is
// vantor::validate_database_url.
MySqlTlsPolicy mysql_ssl_policy_from_env(MySqlTlsPolicy fallback = MySqlTlsPolicy::RequireTls);

// Worker processes of the host application: WEB_CONCURRENCY, UVICORN_WORKERS, WORKERS,
// the first that holds a positive unsigned 32-bit number; else 1.
std::uint32_t detect_worker_count();

// The primary pool's maximum by the strategy (VANTOR_MAX_CONNECTIONS for Auto).
std::uint32_t primary_max_connections(const PoolSize& size, Dialect dialect);

struct DerivedPoolSize {
  std::uint32_t max_connections;
  std::uint32_t min_connections;
};
DerivedPoolSize lightweight_pool_size(std::uint32_t primary_max);
DerivedPoolSize replica_pool_size(std::uint32_t primary_max, std::uint32_t min_connections);

// A key naming the database without its credentials: "db" and a digest of the URL's
// scheme, host, port and path, or "db_unnormalizable".
std::string cache_key_for_url(std::string_view url);

}  // namespace verided::vantor::connection

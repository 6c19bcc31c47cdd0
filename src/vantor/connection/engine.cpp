/*
 * Opens an engine, keeps its background tasks running and takes it down again. Engine::connect
 * drives ConnectSteps, which builds the primary pool first and then attaches watchers, caches, a
 * lightweight pool, a replica and credential refresh; once the primary pool is open, trouble in
 * the optional pools is logged and connect goes on without them. The replica and refresh tasks
 * hold pool handles and a shared TaskControl instead of the engine, so they do not keep it alive,
 * and close or the destructor tells them to stop. Clones share the pools but do not own them.
 */
#include "vantor/connection/engine.hpp"

#include <charconv>
#include <cmath>
#include <cctype>
#include <limits>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "async/runtime.hpp"
#include "core/result_try.hpp"
#include "core/secure_wipe.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "vantor/connection/internal/text_util.hpp"
#include "redact/url_mask.hpp"
#include "redact/driver_error_redact.hpp"
#include "sql/sqlite_url.hpp"
#include "core/secret_text.hpp"
#include "vantor/connection/internal/errors.hpp"
#include "vantor/connection/internal/task_control.hpp"
#include "vantor/connection/session_setup.hpp"
#include "vantor/connection/transport_security.hpp"

namespace verided::vantor::connection {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using observability::Level;

namespace {

// These fixed times apply to the lightweight and replica pools; the configured idle and lifetime
// settings reach the primary pool alone.
constexpr auto kDerivedIdle = std::chrono::seconds(600);
constexpr auto kDerivedLifetime = std::chrono::seconds(1800);

void emit(Level level, std::string_view message, std::vector<observability::Field> fields = {}) {
  observability::emit(level, detail::kConnectionTarget, message, std::move(fields));
}

std::string masked(const sql::SqlError& e) { return redact::redact_driver_error(e); }

// Wipes a secret text when the scope ends, on every path.
struct Wiped {
  // The declared destructor suppresses the implicit move constructor, so moving a Wiped would copy
  // the text. Build it in place; each instance wipes its own string.
  std::string text;
  ~Wiped() { core::secure_wipe(text); }
};

// What a provider call gave: the DSN, the provider's error, or an abnormal end.
struct ProviderAnswer {
  std::optional<Result<std::string, VantorError>> result;  // empty: the call ended abnormally
};

async::Task<ProviderAnswer> call_provider(std::shared_ptr<const CredentialProvider> provider) {
  // The callback may block, so it runs on the blocking pool. The lambda holds its own reference to
  // the provider, which keeps the callback alive for as long as the call lasts.
  auto task = async::blocking([provider]() -> ProviderAnswer {
    try {
      return ProviderAnswer{(*provider)()};
    } catch (...) {
      // An exception becomes an empty answer here, so callers handle it as a value and its text is
      // not passed on.
      return ProviderAnswer{};
    }
  });
  co_return co_await std::move(task);
}

sql::PoolOptions derived_options(const DerivedPoolSize& size, std::chrono::milliseconds acquire) {
  sql::PoolOptions o;
  o.max_connections = size.max_connections;
  o.min_connections = size.min_connections;
  o.acquire_timeout = acquire;
  o.idle_timeout = kDerivedIdle;
  o.max_lifetime = kDerivedLifetime;
  o.test_before_acquire = true;
  return o;
}

// The TLS step of one MySQL URL; the URL may be rewritten under the policy.
Result<void, VantorError> mysql_tls_step(std::string& url, MySqlTlsPolicy policy, bool replica) {
  // The unread-key warning comes before parsing for a replica and after it for the primary, so a
  // primary URL with a refused ssl-mode returns its error without that warning.
  if (replica) warn_unread_mysql_query_keys(url, "replica");
  VERIDED_TRY(mode, mysql_ssl_mode_from_url(url));
  if (!replica) warn_unread_mysql_query_keys(url, "primary");
  const std::string_view prefix = replica ? "mysql.replica" : "mysql.connection";
  // A mode written in the URL wins over the policy; the branches below deal with a URL that names
  // none.
  if (*mode) {
    emit(Level::Info, fmt::format("{}.ssl_mode.configured", prefix), {{"ssl_mode", **mode}});
  } else if (policy == MySqlTlsPolicy::RequireTls) {
    // Rewrites the caller's string in place. The pool is later opened from that same string, which
    // is how the policy takes effect.
    url = apply_mysql_tls_policy(url, policy);
    emit(Level::Info, fmt::format("{}.ssl_mode.policy_applied", prefix),
         {{"ssl_mode", "required"}, {"source", "vantor default policy"}});
  } else if (replica) {
    emit(Level::Warn,
         "mysql.replica.ssl_mode.unset: the replica URL names no `ssl-mode` and the TLS policy was explicitly "
         "relaxed \u2014 replica reads may cross the network UNENCRYPTED",
         {{"ssl_mode", "preferred (driver default)"}, {"plaintext_fallback", "true"}});
  } else {
    emit(Level::Warn,
         "mysql.connection.ssl_mode.unset: no `ssl-mode` in the connection URL and the TLS policy was explicitly "
         "relaxed \u2014 the driver will use TLS only if the server offers it and will otherwise send credentials "
         "UNENCRYPTED. Remove the `AllowPlaintext` policy (or VANTOR_MYSQL_SSL_POLICY), or set `ssl-mode=REQUIRED` "
         "in the URL, to fail closed instead.",
         {{"ssl_mode", "preferred (driver default)"}, {"plaintext_fallback", "true"}});
  }
  return {};
}

// For PostgreSQL the URL is checked and logged but not changed; a bad sslmode ends connect here.
// SQLite has no transport to configure.
Result<void, VantorError> primary_tls_step(VantorConfig& config, Dialect dialect) {
  if (dialect == Dialect::Postgres) {
    VERIDED_TRY(mode, postgres_sslmode_from_url(config.database_url));
    if (*mode)
      emit(Level::Info, "postgres.connection.sslmode.configured", {{"sslmode", **mode}});
    else
      emit(Level::Info, "postgres.connection.sslmode.default", {{"sslmode", "prefer (default)"}});
    return {};
  }
  if (dialect == Dialect::MySql) return mysql_tls_step(config.database_url, config.mysql_tls_policy, false);
  return {};
}

bool is_file_uri_with_parameters(std::string_view filename) {
  if (!filename.starts_with("file:")) return false;
  std::string_view after = filename.substr(5);
  // "file:data.db" gives false, while "file:data.db?mode=ro" and a bare "file:" give true. A
  // percent sign counts because it may encode part of the name.
  return after.empty() || after.find_first_of("?#%") != std::string_view::npos;
}

// The new task runs detached, so no caller can await its end or see its result; TaskControl is the
// remaining link to it.
async::Task<void> spawn_on_this_executor(async::Task<void> task) {
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, std::move(task), asio::detached);
}

// The replica health task: one "SELECT 1" per period; the flag follows the last probe.
async::Task<void> replica_health_check(sql::Pool replica, std::shared_ptr<std::atomic<bool>> healthy,
                                       std::shared_ptr<detail::TaskControl> control) {
  // The first tick is used up without a probe, because attach_replica has just made one.
  auto first = control->next_tick();
  co_await std::move(first);
  for (;;) {
    auto tick = control->next_tick();
    if (!co_await std::move(tick)) break;
    // Ends the task when the pool was closed without a stop. The exits are breaks, not returns, so
    // that finish() below is reached.
    if (replica.is_closed()) break;
    // The earlier state is kept so that only a change is logged: two failed probes followed by a
    // good one give one warning and one recovery message.
    const bool was = healthy->load(std::memory_order_relaxed);
    auto probe = replica.execute(sql::Query("SELECT 1"));
    auto ok = co_await std::move(probe);
    // A stop may arrive while the probe is in flight; its result is then dropped without touching
    // the flag or the log.
    if (control->stopped()) break;
    if (ok) {
      healthy->store(true, std::memory_order_relaxed);
      if (!was) emit(Level::Info, "Read replica recovered \u2014 routing reads to replica");
    } else {
      healthy->store(false, std::memory_order_relaxed);
      if (was) emit(Level::Warn, "Read replica became unhealthy \u2014 falling back to primary");
    }
  }
  control->finish();
}

// What the refresh task needs, held by value. It has pool handles rather than the engine, so the
// running task does not stop the engine from being destroyed.
struct RefreshTargets {
  std::shared_ptr<const CredentialProvider> provider;
  sql::Pool primary;
  std::optional<sql::Pool> lightweight;
  std::optional<sql::Pool> replica;
  std::optional<std::string> replica_url;
  MySqlTlsPolicy policy;
};

// Applies one fresh DSN to the pools. The primary is parsed first: if that fails, nothing has
// changed yet and the pools keep the credentials they had.
void refresh_once(const RefreshTargets& t, std::string& dsn) {
  auto primary = credential_connect_options(dsn, t.policy);
  if (!primary) {
    emit(Level::Warn,
         fmt::format("vantor.credentials.refresh_failed: {}; retaining previous credentials", primary.error().to_string()));
    return;
  }
  t.primary.set_connect_options(std::move(*primary));
  // The options are built again from the DSN because the primary's were moved into its pool.
  if (t.lightweight)
    if (auto light = credential_connect_options(dsn, t.policy)) t.lightweight->set_connect_options(std::move(*light));
  if (t.replica && t.replica_url) {
    // The replica keeps its own URL and takes just the credentials from the DSN. The combined text
    // is a secret as well, so it is held in a Wiped while the options are built.
    auto grafted = graft_dsn_credentials(*t.replica_url, dsn);
    std::optional<sql::ConnectOptions> options;
    if (grafted) {
      Wiped url{std::move(*grafted)};
      if (auto o = credential_connect_options(url.text, t.policy)) options = std::move(*o);
    }
    // A failure here affects the replica alone; the primary has already been given the new
    // credentials.
    if (options)
      t.replica->set_connect_options(std::move(*options));
    else
      emit(Level::Warn,
           "vantor.credentials.refresh_failed: replica credential splice failed (redacted); retaining previous "
           "replica credentials");
  }
  emit(Level::Debug, "vantor.credentials.refreshed: pool credentials rotated");
}

async::Task<void> credential_refresh_task(RefreshTargets targets, std::shared_ptr<detail::TaskControl> control) {
  auto first = control->next_tick();
  co_await std::move(first);
  for (;;) {
    auto tick = control->next_tick();
    if (!co_await std::move(tick)) break;
    if (targets.primary.is_closed()) break;
    auto call = call_provider(targets.provider);
    ProviderAnswer answer = co_await std::move(call);
    // The provider call may outlast a stop, so this is checked again before its answer is applied.
    if (control->stopped()) break;
    // Both failure branches wait for the next tick and try again. Their messages are fixed text,
    // since a provider's own error could contain a credential.
    if (!answer.result) {
      emit(Level::Warn,
           "vantor.credentials.refresh_failed: provider panicked (redacted); retaining previous credentials");
      continue;
    }
    if (!*answer.result) {
      emit(Level::Warn,
           "vantor.credentials.refresh_failed: provider returned an error (redacted); retaining previous credentials");
      continue;
    }
    Wiped dsn{std::move(**answer.result)};
    refresh_once(targets, dsn.text);
  }
  control->finish();
}

std::chrono::steady_clock::duration refresh_period(const VantorConfig& c) {
  // An absent, zero or negative interval means 300 seconds. Fractions are kept: 0.5 gives a period
  // of 500 ms.
  if (!c.credential_refresh_interval_secs || c.credential_refresh_interval_secs->count() <= 0) return 300s;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(*c.credential_refresh_interval_secs);
}

}  // namespace

// Answers two separate questions about a SQLite URL. connection_private means that a second
// connection would see different data, which limits the pool to one; transient means that the data
// goes when its connections close, so they must not be recycled. An ordinary file such as "app.db"
// is neither, and a named in-memory database with a shared cache is transient but not private.
Result<PrimaryPoolPlan, VantorError> sqlite_storage_plan(std::string_view url) {
  auto options = sql::SqliteConnectOptions::parse(url);
  if (!options)
    return unexpected(VantorError::Config{"failed to create primary connection pool: " + masked(options.error())});
  const std::string& filename = options->filename;
  const bool in_memory = filename == "file::memory:" || options->in_memory;
  // The driver shares every in-memory database between its connections; the storage
  // counts as shared only when the URL itself asks for a shared cache.
  bool shared_cache = false;
  if (const std::size_t q = url.find('?'); q != std::string_view::npos)
    for (const auto& [key, value] : url_query_pairs("sqlite://x" + std::string(url.substr(q))))
      if (key == "cache") shared_cache = value == "shared";
  const bool param_uri = is_file_uri_with_parameters(filename);
  const bool plain_private = filename.empty() || filename == ":memory:";
  // The URL's own text is tested too, because the driver's filename for a plain ":memory:" URL may
  // differ from what was written. Such a URL stays private.
  const bool named_shared = filename.starts_with("file:") && sql::sqlite_url_file(url) != ":memory:" && !param_uri;
  PrimaryPoolPlan plan;
  // In-memory storage escapes the one-connection limit only when it is both named and explicitly
  // shared; either condition alone is not enough.
  plan.connection_private = param_uri || plain_private || (in_memory && !(named_shared && shared_cache));
  plan.transient = in_memory || param_uri || plain_private;
  return plan;
}

std::optional<std::uint32_t> parse_server_limit(std::string_view text) {
  text = core::utf8::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  // Requires a digit after the optional plus sign, so " +151 " gives 151 while "+-1" and an empty
  // text give nullopt.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing text or a number beyond 32 bits is refused rather than cut short.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::uint32_t pool_size_from_server_limit(std::uint32_t server_limit, std::uint32_t workers) {
  // Each worker gets 70 percent of its equal share, rounded down. A limit of 100 with 4 workers
  // gives 17.5, so 17. A worker count of 0 is treated as 1 to avoid dividing by zero.
  const double share = std::floor(static_cast<double>(server_limit) / std::max<std::uint32_t>(workers, 1) * 0.7);
  // Converting a double outside the target's range would be undefined, so the value is bounded
  // before the cast.
  const double clamped = std::clamp(share, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  const auto n = static_cast<std::uint32_t>(clamped);
  // Small shares are raised to 2: a limit of 5 gives 3 for one worker, but 1 and therefore 2 for
  // two workers.
  return n < 3 ? 2 : n;
}

Engine::Engine(VantorConfig config, Dialect dialect, sql::Pool pool)
    : config_(std::move(config)),
      dialect_(dialect),
      pool_(std::move(pool)),
      models_(std::make_shared<ModelRegistry>(
          dialect, config_.pg_type_mode == PgTypeMode::Native ? model::PgTypeMode::Native : model::PgTypeMode::AnyCompat)) {
  // Reads the config_ member because the parameter has already been moved from.
  models_->set_migration_window(config_.migration_window);
}

namespace {

// Closes the pools one after the other; each close completes before the next starts.
async::Task<void> close_pools(std::vector<sql::Pool> pools) {
  // Works on the task's own vector of handles, so the engine that listed them may already be gone.
  for (sql::Pool& pool : pools) {
    auto closing = pool.close();
    co_await std::move(closing);
  }
}

}  // namespace

Engine::~Engine() {
  // Tasks left running by an engine dropped without close end at their next wait.
  if (replica_task_) replica_task_->stop();
  // Stopping is a signal and does not wait. A clone is built without these controls, so releasing
  // one leaves its source's tasks running.
  if (refresh_task_) refresh_task_->stop();
  // Released inside a runtime, the pools this engine opened are closed there by a
  // detached task; released outside one, they go with their last handles. A clone owns
  // no pool, so releasing it leaves its source's pools open.
  async::Runtime* runtime = async::Runtime::current();
  if (!owns_pools_ || runtime == nullptr) return;
  std::vector<sql::Pool> pools;
  if (lightweight_) pools.push_back(*lightweight_);
  if (replica_) pools.push_back(*replica_);
  // The primary goes last, the same order as in close.
  pools.push_back(pool_);
  runtime->spawn(close_pools(std::move(pools)));
}

// The steps of connect, in order.
struct ConnectSteps {
  VantorConfig config;
  BackgroundPeriods periods;
  Dialect dialect = Dialect::Sqlite;
  // The provider's DSN is kept for the whole of connect, so that one provider call serves the
  // primary, lightweight and replica pools. It is wiped when the steps go out of scope.
  Wiped dsn;
  bool has_dsn = false;
  // Set by primary_pool once the final pool options are known; the lightweight and replica steps
  // must run after it.
  std::uint32_t primary_max = 0;

  std::chrono::milliseconds acquire_timeout() const {
    // The connect timeout setting is used as the acquire timeout of the primary, lightweight and
    // replica pools.
    return std::chrono::milliseconds(std::chrono::seconds(config.connect_timeout_secs));
  }

  // Must run before connect options are parsed, since it may rewrite either URL. A replica URL
  // with a refused ssl-mode fails connect here, whereas a replica that cannot be reached later is
  // merely skipped.
  Result<void, VantorError> tls() {
    if (auto r = primary_tls_step(config, dialect); !r) return r;
    if (config.read_replica_url && is_mysql_url(*config.read_replica_url))
      return mysql_tls_step(*config.read_replica_url, config.mysql_tls_policy, true);
    return {};
  }

  async::Task<Result<sql::ConnectOptions, VantorError>> primary_connect_options() {
    // With a provider the connection comes from its DSN, but database_url still decides the
    // dialect and the cache key.
    if (config.credential_provider) {
      auto call = call_provider(config.credential_provider);
      ProviderAnswer answer = co_await std::move(call);
      if (!answer.result) co_return unexpected(VantorError::Config{"credential provider callback failed"});
      // An error that the provider returned is passed on unchanged; the line above covers a call
      // that threw.
      if (!*answer.result) co_return unexpected(answer.result->error());
      dsn.text = std::move(**answer.result);
      has_dsn = true;
      co_return credential_connect_options(dsn.text, config.mysql_tls_policy);
    }
    auto parsed = sql::ConnectOptions::parse(config.database_url);
    if (!parsed)
      co_return unexpected(
          VantorError::Config{"failed to create primary connection pool: " + masked(parsed.error())});
    co_return std::move(*parsed);
  }

  // Turns the configuration into limits for the primary pool and refuses impossible combinations.
  // For SQLite the storage plan may override the configured size, timeouts and connection test.
  Result<sql::PoolOptions, VantorError> primary_pool_options(bool sqlite_options, bool read_only) {
    sql::PoolOptions o;
    o.max_connections = primary_max_connections(config.pool_size, dialect);
    o.min_connections = config.min_connections;
    o.acquire_timeout = acquire_timeout();
    o.idle_timeout = std::chrono::seconds(config.idle_timeout_secs.value_or(600));
    o.max_lifetime = std::chrono::seconds(config.max_lifetime_secs.value_or(1800));
    o.test_before_acquire = true;
    if (sqlite_options) {
      // The plan is made from the text the pool will really connect with, which is the DSN when a
      // provider gave one.
      VERIDED_TRY(plan,
                  sqlite_storage_plan(has_dsn ? std::string_view(dsn.text) : std::string_view(config.database_url)));
      // A larger maximum is quietly lowered to 1, but a minimum above 1 is an error, because the
      // pool could not satisfy it.
      if (plan->connection_private) {
        if (config.min_connections > 1)
          return unexpected(detail::pool_config_error("connection-private SQLite storage requires min_connections <= 1"));
        o.max_connections = 1;
      }
      if (plan->transient) {
        // Retiring an idle or old connection would discard the database with it, so neither limit
        // applies to transient storage.
        o.idle_timeout.reset();
        o.max_lifetime.reset();
        o.test_before_acquire = false;
      }
    }
    // A pool of no connections could never serve a caller.
    if (o.max_connections == 0)
      return unexpected(detail::pool_config_error("the pool size resolved to 0 connections; at least 1 is required"));
    o.after_connect = session_setup_hook(dialect, read_only);
    return o;
  }

  async::Task<std::optional<sql::Pool>> lightweight_pool(std::uint32_t primary_max) {
    auto options = derived_options(lightweight_pool_size(primary_max), acquire_timeout());
    // This error stands if no options can be built from the DSN and no connection is tried. Both
    // kinds of failure then reach the same warning below.
    Result<sql::Pool, sql::SqlError> pool = unexpected(sql::SqlError::pool_timed_out());
    if (has_dsn) {
      auto connect_options = credential_connect_options(dsn.text, config.mysql_tls_policy);
      if (connect_options) {
        auto open = sql::Pool::connect_with(std::move(*connect_options), std::move(options));
        pool = co_await std::move(open);
      }
    } else {
      auto open = sql::Pool::connect(config.database_url, std::move(options));
      pool = co_await std::move(open);
    }
    if (pool) co_return std::move(*pool);
    emit(Level::Warn, "Failed to create lightweight pool, falling back to main pool: " + masked(pool.error()));
    // An empty result is not an error; the engine then has no lightweight pool and works from the
    // main one.
    co_return std::nullopt;
  }

  async::Task<std::optional<sql::Pool>> replica_pool(std::uint32_t primary_max) {
    // read_replica_url must be set; attach_replica checks it before calling.
    const std::string& url = *config.read_replica_url;
    if (sql::is_sqlite_url(url)) {
      emit(Level::Warn, "Replica URL is SQLite \u2014 ignoring (SQLite has no replication)");
      co_return std::nullopt;
    }
    auto options = derived_options(replica_pool_size(primary_max, config.min_connections), acquire_timeout());
    Result<sql::Pool, sql::SqlError> pool = unexpected(sql::SqlError::pool_timed_out());
    if (has_dsn) {
      // The replica's address is combined with the DSN's credentials, as refresh_once does later
      // for rotated ones.
      auto grafted = graft_dsn_credentials(url, dsn.text);
      std::optional<sql::ConnectOptions> connect_options;
      if (grafted) {
        Wiped text{std::move(*grafted)};
        if (auto o = credential_connect_options(text.text, config.mysql_tls_policy)) connect_options = std::move(*o);
      }
      if (connect_options) {
        auto open = sql::Pool::connect_with(std::move(*connect_options), std::move(options));
        pool = co_await std::move(open);
      }
    } else {
      auto open = sql::Pool::connect(url, std::move(options));
      pool = co_await std::move(open);
    }
    if (pool) co_return std::move(*pool);
    emit(Level::Warn, "Failed to create read replica pool, reads will use primary: " + masked(pool.error()));
    co_return std::nullopt;
  }

  // The primary pool: the URL's dialect, its TLS settings, then the connect and pool
  // options, checked before any connection opens.
  async::Task<Result<sql::Pool, VantorError>> primary_pool() {
    // The dialect has to be known before the TLS step and the pool sizing, which both branch on
    // it.
    VERIDED_CO_TRY(checked, validate_database_url(config.database_url));
    dialect = *checked;
    if (auto r = tls(); !r) co_return unexpected(r.error());
    auto options_step = primary_connect_options();
    VERIDED_CO_TRY(connect_options, co_await std::move(options_step));
    // Read now because the connect options are moved into the pool below. The session setup hook
    // needs to know whether the database is read-only.
    const bool read_only = connect_options->sqlite() != nullptr && connect_options->sqlite()->read_only;
    VERIDED_CO_TRY(pool_options, primary_pool_options(connect_options->backend() == sql::Backend::Sqlite, read_only));
    // Taken from the final options, after SQLite storage may have lowered the maximum, so the
    // derived pools follow the real size.
    primary_max = pool_options->max_connections;
    auto open = sql::Pool::connect_with(std::move(*connect_options), std::move(*pool_options));
    auto pool = co_await std::move(open);
    if (!pool)
      co_return unexpected(VantorError::Config{"failed to create primary connection pool: " + masked(pool.error())});
    co_return std::move(*pool);
  }

  // The pool monitor and the leak detector, outside test mode when configured.
  async::Task<void> start_watchers(std::shared_ptr<Engine> engine) {
    if (config.enable_pool_monitor && !config.test_mode) {
      auto spawn = PoolMonitor::spawn(engine->pool_, periods.pool_monitor);
      engine->monitor_ = co_await std::move(spawn);
    }
    if (config.leak_detection_threshold_secs != 0 && !config.test_mode) {
      // The detector is kept apart from its scanning task: close ends the task, but
      // leak_detector() still returns the detector afterwards.
      engine->leak_detector_ = LeakDetector::create(std::chrono::seconds(config.leak_detection_threshold_secs));
      auto start = engine->leak_detector_->start(periods.leak_scan);
      engine->leak_task_ = co_await std::move(start);
    }
  }

  void set_up_query_cache(Engine& engine) const {
    if (!config.enable_query_cache) return;
    // Seconds past 2^40 (beyond any real setting) would overflow the clock arithmetic.
    const std::chrono::seconds ttl(static_cast<std::int64_t>(std::min<std::uint64_t>(config.query_cache_ttl_secs,
                                                                                    std::uint64_t(1) << 40)));
    // Both caches get the same lifetime and entry limit, so the capped lifetime applies to each.
    engine.query_cache_ = std::make_shared<QueryCache>(ttl, config.query_cache_max_entries);
    engine.cache_backend_ =
        std::make_shared<cache::InMemoryCacheBackend>(ttl, static_cast<std::size_t>(config.query_cache_max_entries));
  }

  async::Task<void> attach_lightweight_pool(std::shared_ptr<Engine> engine) {
    // The primary pool serves this role for SQLite and in test mode.
    if (!config.enable_lightweight_pool || dialect == Dialect::Sqlite || config.test_mode) co_return;
    auto light = lightweight_pool(primary_max);
    engine->lightweight_ = co_await std::move(light);
  }

  // A failed probe warns and connect goes on.
  async::Task<void> validate_primary(sql::Pool pool) {
    // Test mode skips this probe but not the MySQL encryption check below.
    if (!config.test_mode && dialect != Dialect::Sqlite) {
      auto probe = pool.execute(sql::Query("SELECT 1"));
      auto ok = co_await std::move(probe);
      if (!ok) emit(Level::Warn, "Startup validation query failed: " + masked(ok.error()));
    }
    if (dialect == Dialect::MySql) {
      auto check = mysql_session_encryption_check(pool, "primary");
      co_await std::move(check);
    }
  }

  // The replica pool, its first health check and the task that keeps checking it.
  async::Task<void> attach_replica(std::shared_ptr<Engine> engine) {
    if (!config.read_replica_url) co_return;
    auto replica_step = replica_pool(primary_max);
    engine->replica_ = co_await std::move(replica_step);
    // No pool means no health task; the reason has already been logged by replica_pool.
    if (!engine->replica_) co_return;
    auto first_check = check_new_replica(*engine->replica_);
    const bool healthy = co_await std::move(first_check);
    // Stored before the task starts, so its first probe compares against the true state. A replica
    // that fails the first check is kept and can recover through later probes.
    engine->replica_healthy_->store(healthy);
    engine->replica_task_ = std::make_shared<detail::TaskControl>(periods.replica_probe);
    auto spawn = spawn_on_this_executor(
        replica_health_check(*engine->replica_, engine->replica_healthy_, engine->replica_task_));
    co_await std::move(spawn);
  }

  async::Task<bool> check_new_replica(sql::Pool replica) {
    auto probe = replica.execute(sql::Query("SELECT 1"));
    const bool healthy = (co_await std::move(probe)).has_value();
    if (is_mysql_url(*config.read_replica_url)) {
      auto check = mysql_session_encryption_check(replica, "replica");
      co_await std::move(check);
    }
    if (healthy)
      emit(Level::Info, "Read replica connected and healthy");
    else
      emit(Level::Warn, "Read replica connected but initial health check failed");
    co_return healthy;
  }

  async::Task<void> start_credential_refresh(std::shared_ptr<Engine> engine) {
    if (!config.credential_provider) co_return;
    // Copies the optional pools as they are now, so this step must come after the lightweight pool
    // and the replica have been attached.
    RefreshTargets targets{config.credential_provider, engine->pool_,    engine->lightweight_, engine->replica_,
                           config.read_replica_url,    config.mysql_tls_policy};
    engine->refresh_task_ = std::make_shared<detail::TaskControl>(refresh_period(config));
    auto spawn = spawn_on_this_executor(credential_refresh_task(std::move(targets), engine->refresh_task_));
    co_await std::move(spawn);
  }
};

// Runs the steps in dependency order. Failures up to the opening of the primary pool are returned;
// the later steps have no error result, so from then on connect yields an engine.
async::Task<Result<std::shared_ptr<Engine>, VantorError>> Engine::connect(VantorConfig config,
                                                                          BackgroundPeriods periods) {
  // The step coroutines use this object through their this pointer, so it has to stay in this
  // frame until the last of them has been awaited.
  ConnectSteps steps{std::move(config), periods};
  auto open = steps.primary_pool();
  VERIDED_CO_TRY(pool, co_await std::move(open));
  // The configuration is copied after the primary step, so the engine keeps the URLs as the TLS
  // policy rewrote them.
  std::shared_ptr<Engine> engine(new Engine(steps.config, steps.dialect, std::move(*pool)));
  auto watchers = steps.start_watchers(engine);
  co_await std::move(watchers);
  steps.set_up_query_cache(*engine);
  auto light = steps.attach_lightweight_pool(engine);
  co_await std::move(light);
  auto validate = steps.validate_primary(engine->pool_);
  co_await std::move(validate);
  auto replica = steps.attach_replica(engine);
  co_await std::move(replica);
  // Made from the configured URL, not the provider's DSN, so rotating credentials does not change
  // the key.
  engine->cache_key_ = std::make_shared<const std::string>(cache_key_for_url(steps.config.database_url));
  auto refresh = steps.start_credential_refresh(engine);
  co_await std::move(refresh);
  co_return engine;
}

// Makes a second engine over the same pools, caches, health flag and model registry. The monitor,
// leak detector and background tasks stay with the source, so pool_metrics() on a clone is empty.
// Closing the source closes the pools under its clones as well.
std::shared_ptr<Engine> Engine::clone() const {
  std::shared_ptr<Engine> copy(new Engine(config_, dialect_, pool_));
  copy->lightweight_ = lightweight_;
  copy->replica_ = replica_;
  copy->replica_healthy_ = replica_healthy_;
  copy->cache_key_ = cache_key_;
  copy->query_cache_ = query_cache_;
  copy->cache_backend_ = cache_backend_;
  // Without this, releasing the clone would close pools that its source is still using.
  copy->owns_pools_ = false;
  // The binding is copied by value, so changing it later on one engine does not affect the other.
  copy->set_reservoir_binding(reservoir_binding());
  // Replaces the fresh registry built by the constructor, so a model registered through either
  // engine is seen by both.
  copy->models_ = models_;
  return copy;
}

// Stops the background work first and then closes the pools, so that the watchers do not run
// against closed ones. Each handle is moved out of its slot, so a second call finds nothing left
// to stop.
async::Task<void> Engine::close() {
  std::shared_ptr<PoolMonitor> monitor;
  {
    std::lock_guard lock(monitor_mu_);
    // Taken under the lock but shut down outside it, so the mutex is not held across a suspension.
    monitor = std::move(monitor_);
  }
  if (monitor) {
    auto stop = monitor->shutdown();
    co_await std::move(stop);
  }
  std::unique_ptr<LeakDetector::Handle> leak_task;
  {
    std::lock_guard lock(leak_mu_);
    leak_task = std::move(leak_task_);
  }
  if (leak_task) {
    auto stop = leak_task->shutdown();
    co_await std::move(stop);
  }
  for (auto* slot : {&refresh_task_, &replica_task_}) {
    // Each slot has its own mutex, chosen by comparing the slot's address.
    std::mutex& mu = slot == &refresh_task_ ? refresh_task_mu_ : replica_task_mu_;
    std::shared_ptr<detail::TaskControl> task;
    {
      std::lock_guard lock(mu);
      task = std::move(*slot);
    }
    // Only signalled, not awaited. The tasks look at the stop flag again after their own waits and
    // then end by themselves.
    if (task) task->stop();
  }
  // Only the engine that opened the pools closes them: a clone shares them with its
  // source and the source's other clones.
  if (!owns_pools_) co_return;
  if (lightweight_) {
    auto close = lightweight_->close();
    co_await std::move(close);
  }
  if (replica_) {
    auto close = replica_->close();
    co_await std::move(close);
  }
  // Closed last, after the lightweight and replica pools have finished closing.
  auto close = pool_.close();
  co_await std::move(close);
}

// Collects the handles and the current binding into one value. The raw query methods below call it
// while building their task, so a binding changed before the task is awaited does not alter that
// query.
RawTarget Engine::raw_target() const { return RawTarget{pool_, lightweight_, dialect_, reservoir_binding()}; }

async::Task<Result<Records, VantorError>> Engine::execute_raw(std::string sql, std::vector<core::Value> params) const {
  return connection::execute_raw(raw_target(), std::move(sql), std::move(params));
}

async::Task<Result<Records, VantorError>> Engine::execute_lightweight(std::string sql,
                                                                      std::vector<core::Value> params) const {
  return connection::execute_lightweight(raw_target(), std::move(sql), std::move(params));
}

async::Task<Result<std::uint64_t, VantorError>> Engine::execute_raw_params_affected(
    std::string sql, std::vector<core::Value> params) const {
  return connection::execute_raw_params_affected(raw_target(), std::move(sql), std::move(params));
}

async::Task<Result<void, VantorError>> Engine::execute_statement(std::string sql) const {
  return connection::execute_statement(raw_target(), std::move(sql));
}

std::optional<PoolMetrics> Engine::pool_metrics() const {
  std::lock_guard lock(monitor_mu_);
  // Empty when monitoring is off, in test mode, on a clone and after close.
  if (!monitor_) return std::nullopt;
  return monitor_->metrics();
}

std::shared_ptr<LeakDetector> Engine::leak_detector() const {
  std::lock_guard lock(leak_mu_);
  return leak_detector_;
}

std::optional<std::string> Engine::reservoir_binding() const {
  // Every operation asks; an unbound engine answers without the lock.
  if (!reservoir_bound_.load(std::memory_order_acquire)) return std::nullopt;
  // The binding may have been cleared since the flag was read, so the value under the lock is the
  // one that counts.
  std::lock_guard lock(reservoir_mu_);
  return reservoir_;
}

void Engine::set_reservoir_binding(std::optional<std::string> binding) {
  std::lock_guard lock(reservoir_mu_);
  reservoir_ = std::move(binding);
  // Stored after the value and with release order, which pairs with the acquire load in
  // reservoir_binding.
  reservoir_bound_.store(reservoir_.has_value(), std::memory_order_release);
}

// Computes a recommended size without resizing the pool. Unlike primary_max_connections, the
// automatic case asks the server for its limit and does not read VANTOR_MAX_CONNECTIONS; fixed and
// per-worker sizes are answered without a query.
async::Task<Result<std::uint32_t, VantorError>> Engine::resolve_pool_size(std::optional<PoolSize> strategy) const {
  const PoolSize size = strategy.value_or(config_.pool_size);
  const std::uint32_t workers = detect_worker_count();
  if (size.kind() == PoolSize::Kind::Fixed) co_return size.count();
  if (size.kind() == PoolSize::Kind::PerWorker) {
    const std::uint64_t product = std::uint64_t{size.count()} * workers;
    if (product > std::numeric_limits<std::uint32_t>::max()) co_return std::numeric_limits<std::uint32_t>::max();
    co_return product == 0 ? 1u : static_cast<std::uint32_t>(product);
  }
  // SQLite has no server limit to ask for, so 5 is used: 3 for one worker and 2 for more.
  if (dialect_ == Dialect::Sqlite) co_return pool_size_from_server_limit(5, workers);
  const bool pg = dialect_ == Dialect::Postgres;
  auto fetch = pool_.fetch_optional(
      sql::Query(pg ? "SHOW max_connections" : "SHOW VARIABLES LIKE 'max_connections'"));
  auto row = co_await std::move(fetch);
  if (!row) co_return unexpected(detail::database_error(row.error()));
  if (!*row) co_return unexpected(detail::database_error(sql::SqlError::row_not_found()));
  // PostgreSQL returns the value in its only column, while MySQL returns the variable's name first
  // and the value second.
  auto text = (*row)->get<std::string>(pg ? 0 : 1);
  if (!text) co_return unexpected(detail::database_error(text.error()));
  const std::string_view v = core::utf8::trim_white_space(*text);
  const auto parsed = parse_server_limit(v);
  std::uint32_t limit = parsed.value_or(0);
  if (!parsed) {
    // An unreadable limit does not fail the call. With one worker the fallbacks work out at 70
    // percent, so MySQL's 151 gives 105.
    limit = pg ? 100 : 151;
    emit(Level::Warn,
         pg ? "failed to parse max_connections from PostgreSQL, falling back to 100"
            : "failed to parse max_connections from MySQL, falling back to 151",
         {{"raw_value", std::string(v)}});
  }
  co_return pool_size_from_server_limit(limit, workers);
}

}  // namespace verided::vantor::connection

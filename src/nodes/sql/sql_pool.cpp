/*
 * Turns a node's configuration into an open database pool that other nodes can find by key.
 * PoolSettings::from_config checks the configuration against connection_settings() and keeps plain
 * values; later open_pool finds the URL, derives the driver name and the pool options from it, and
 * connects. Only a pool that has connected is filed in the SqlPoolRegistry, where it takes the
 * place of an earlier one under the same key, which is then closed. If the run has a resource
 * registry, a PoolResource is filed there under that key too, and closing it closes the pool and
 * unbinds the key. The URL is treated as a secret throughout, so driver errors are redacted for
 * the log and replaced by fixed text for the caller.
 */
#include "nodes/sql/sql_pool.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/secure_wipe.hpp"
#include "core/utf8.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/node_egress.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"
#include "sql/connect_options.hpp"
#include "sql/sqlite_url.hpp"

namespace verided::nodes::sql_nodes {

namespace pool_detail {

namespace obs = observability;

// Called only when at least one of the two time-outs was configured; the log entry names just
// those that are being ignored, with their values.
void warn_in_memory_override(const PoolSettings& settings) {
  std::vector<obs::Field> fields{{"reason", "in_memory_single_conn"}};
  if (settings.max_lifetime_ms) fields.push_back({"ignored_max_lifetime_ms", std::to_string(*settings.max_lifetime_ms)});
  if (settings.idle_timeout_ms) fields.push_back({"ignored_idle_timeout_ms", std::to_string(*settings.idle_timeout_ms)});
  obs::emit(obs::Level::Warn, kConnectionTarget,
            "pinning pool max_lifetime/idle_timeout to None for a single-connection in-memory SQLite pool; "
            "recycling the sole connection would destroy the in-memory database",
            std::move(fields));
}

// Wipes a connection string from memory once it has been used.
struct Scrubbed {
  std::string text;
  // Runs on every way out of connect_pool, whether by return or by exception, because the object
  // lives in the coroutine's frame.
  ~Scrubbed() { core::secure_wipe(text); }
};

// scrubbed is declared first and so destroyed last: the connect task, which was handed its text,
// is gone before the text is wiped.
async::Task<Result<sql::Pool, std::string>> connect_pool(std::string url, sql::PoolOptions options) {
  Scrubbed scrubbed{std::move(url)};
  auto opening = sql::Pool::connect(scrubbed.text, std::move(options));
  auto pool = co_await std::move(opening);
  // Every failure is logged in redacted form. The caller gets detail only for a Configuration
  // error; the other kinds give kConnectFailed alone.
  if (!pool) {
    obs::emit(obs::Level::Debug, kConnectionTarget, "Database connection failed",
              {{"error", redact::redact_driver_error(pool.error())}});
    // A refused URL says why: the reader's texts never repeat the URL, so no secret shows.
    if (pool.error().kind() == sql::ErrorKind::Configuration)
      co_return unexpected(fmt::format("{}: {}", kConnectFailed, pool.error().detail_text()));
    co_return unexpected(std::string(kConnectFailed));
  }
  co_return std::move(*pool);
}

// Owns the displaced pool by value, which keeps it alive until its close has finished.
async::Task<void> close_displaced(std::string pool_key, sql::Pool displaced) {
  obs::emit(obs::Level::Info, kConnectionTarget, "Closing displaced pool on reconnect", {{"pool_key", pool_key}});
  auto closing = displaced.close();
  co_await std::move(closing);
}

}  // namespace pool_detail

using namespace pool_detail;

// A count or time-out is an Integer from 0 to its maximum: a negative, a Float (even 10.0), a
// text, a Boolean or a larger Integer is refused naming the key, as falling back to the default
// would run the pool on a setting nobody chose. Read as absent, a connection setting of another
// kind would connect to another database.
const workflow::NodeSettings& connection_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // The limit is what makes the casts to std::uint32_t in from_config lossless; raising it would
  // let large counts wrap round.
  constexpr std::int64_t kMostConnections = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
  // SettingRead::Construction marks a setting that from_config reads when the node is made. The
  // action is declared without it and is read on each run by execute.
  const auto pool_count = [](std::string key, std::string description, core::Value fallback, std::int64_t max) {
    return workflow::SettingDef{.key = std::move(key),
                                .kind = SettingKind::Count,
                                .read = SettingRead::Construction,
                                .description = std::move(description),
                                .default_value = std::move(fallback),
                                .max_integer = max};
  };
  const auto pool_text = [](std::string key, std::string description, core::Value fallback) {
    return workflow::SettingDef{.key = std::move(key),
                                .kind = SettingKind::Text,
                                .read = SettingRead::Construction,
                                .description = std::move(description),
                                .default_value = std::move(fallback)};
  };
  // Built once, on the first call; initialising a local static is thread-safe, and the returned
  // reference stays valid for the rest of the program. The action's words must keep the order of
  // the Action enum. An empty core::Value() as default means "not given", which from_config keeps
  // apart from a number.
  static const workflow::NodeSettings declared{{
      {.key = "action",
       .kind = SettingKind::Word,
       .description = "One of: connect, ping, disconnect, pool_status",
       .required = true,
       .words = {"connect", "ping", "disconnect", "pool_status"}},
      pool_text("connection_string", "Database URL; none: read from the environment variable", core::Value()),
      pool_text("connection_string_env", "Environment variable holding the database URL",
                core::Value("DATABASE_URL")),
      pool_text("pool_key", "The registry key for this pool", core::Value("default")),
      pool_count("max_connections", "Most connections in the pool", core::Value(5), kMostConnections),
      pool_count("min_connections", "Fewest connections kept open", core::Value(1), kMostConnections),
      pool_count("connect_timeout_ms", "Time to wait for a connection, in milliseconds", core::Value(30000), kLongest),
      pool_count("idle_timeout_ms", "Time an idle connection is kept, in milliseconds; none: 10 minutes",
                 core::Value(), kLongest),
      pool_count("max_lifetime_ms", "Time a connection is used at most, in milliseconds; none: 30 minutes",
                 core::Value(), kLongest),
  }};
  return declared;
}

// Fails on the first step if any setting is refused, so the reads below work on checked values and
// need no error handling of their own.
Result<PoolSettings, workflow::NodeError> PoolSettings::from_config(const core::ValueMap& config) {
  VERIDED_TRY(made, settings::read_when_made("DatabaseConnectionNode", connection_settings(), config));
  PoolSettings s;
  s.connection_string = made->optional_text("connection_string");
  s.connection_string_env = made->text("connection_string_env").str();
  s.pool_key = made->text("pool_key").str();
  s.max_connections = static_cast<std::uint32_t>(made->count("max_connections"));
  s.min_connections = static_cast<std::uint32_t>(made->count("min_connections"));
  s.connect_timeout_ms = made->count("connect_timeout_ms");
  // Left empty when not configured, so that pool_options can choose the default itself and warn
  // only about a time-out somebody did set.
  if (made->has("idle_timeout_ms")) s.idle_timeout_ms = made->count("idle_timeout_ms");
  if (made->has("max_lifetime_ms")) s.max_lifetime_ms = made->count("max_lifetime_ms");
  return s;
}

// The environment is read at connect time, not when the node is made, so a node picks up the value
// current at each connect. A variable that is not valid UTF-8 is treated like an unset one. The
// error names the variable but never shows its value.
Result<std::string, std::string> resolve_connection_string(const PoolSettings& settings) {
  if (settings.connection_string) return *settings.connection_string;
  const char* value = std::getenv(settings.connection_string_env.c_str());
  if (value && core::utf8::is_valid(value)) return std::string(value);
  return unexpected(fmt::format(
      "connection string not found: neither 'connection_string' config nor '{}' environment variable is set",
      settings.connection_string_env));
}

// Looks at the URL only and connects to nothing. A URL with no recognised backend gives "unknown"
// and not an error, as the connect that follows reports the real problem.
std::string_view detect_driver(std::string_view url) {
  const auto backend = sql::ConnectOptions::backend_of_url(url);
  if (!backend) return "unknown";
  switch (*backend) {
    case sql::Backend::Postgres: return "postgres";
    case sql::Backend::MySql: return "mysql";
    case sql::Backend::Sqlite: return "sqlite";
  }
  // Reached only for a value outside the three cases. With no default label in the switch,
  // compilers can warn when a Backend is added and not handled.
  return "unknown";
}

// A SQLite URL that cannot be parsed counts as not in-memory; the failure is left for the connect
// to report.
bool is_in_memory_sqlite_url(std::string_view url) {
  if (!sql::is_sqlite_url(url)) return false;
  auto options = sql::SqliteConnectOptions::parse(url);
  return options && options->in_memory;
}

// Works in two steps: limits common to all pools first, then the recycling times, which depend on
// the URL.
sql::PoolOptions pool_options(const PoolSettings& settings, std::string_view connection_string) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  sql::PoolOptions o;
  o.max_connections = settings.max_connections;
  o.min_connections = settings.min_connections;
  // Capped as every node time-out is: a deadline of now plus 2^63 ms is past what the clock holds.
  o.acquire_timeout = node_egress::timeout_millis(settings.connect_timeout_ms);
  o.test_before_acquire = true;
  // Both conditions are needed. An in-memory URL with max_connections 1 and idle_timeout_ms 5000
  // logs the warning and gets no time-outs at all; with max_connections 2 it keeps the 5000 ms and
  // the default lifetime.
  if (is_in_memory_sqlite_url(connection_string) && settings.max_connections == 1) {
    // Recycling the only connection would drop the in-memory database with it.
    if (settings.idle_timeout_ms || settings.max_lifetime_ms) warn_in_memory_override(settings);
    // Reset explicitly, so the result does not depend on what a fresh PoolOptions holds.
    o.idle_timeout.reset();
    o.max_lifetime.reset();
    return o;
  }
  // The test is whether a value was given, not whether it is nonzero: a configured 0 goes through
  // timeout_millis and does not select the default of 600 s, or 1800 s for the lifetime below.
  o.idle_timeout = settings.idle_timeout_ms ? node_egress::timeout_millis(*settings.idle_timeout_ms)
                                            : milliseconds(seconds(600));
  o.max_lifetime = settings.max_lifetime_ms ? node_egress::timeout_millis(*settings.max_lifetime_ms)
                                            : milliseconds(seconds(1800));
  return o;
}

async::Task<Result<std::string, std::string>> open_pool(PoolSettings settings,
                                                        std::shared_ptr<const node_sql::SqlPoolRegistry> registry,
                                                        std::shared_ptr<workflow::ResourceRegistry> resources) {
  VERIDED_CO_TRY(url, resolve_connection_string(settings));
  // The driver name and the options must be taken before the URL is moved into connect_pool below.
  const std::string driver(detect_driver(*url));
  sql::PoolOptions options = pool_options(settings, *url);

  auto connecting = connect_pool(std::move(*url), std::move(options));
  VERIDED_CO_TRY(pool, co_await std::move(connecting));

  // The new pool is already connected at this point, so a failed connect leaves an earlier pool
  // under the key in place and working.
  auto stored = registry->insert(settings.pool_key, *pool);
  if (!stored) {
    // Dropped without a graceful close: nothing else holds it yet.
    co_return unexpected(fmt::format("cannot register pool '{}': {}", settings.pool_key, stored.error().message()));
  }
  // stored is a result holding an optional: the outer level says whether filing worked, the inner
  // one holds the displaced pool, if there was one. Its close is awaited, so connect does not
  // report success before the old pool is shut.
  if (*stored) {
    auto closing = close_displaced(settings.pool_key, std::move(**stored));
    co_await std::move(closing);
  }

  if (resources) {
    // The resource shares ownership of the pool registry, so the registry is still there when a
    // later shutdown has to unbind the key.
    auto resource = std::make_shared<PoolResource>(settings.pool_key, *pool, registry);
    auto filed = resources->register_resource(settings.pool_key, std::move(resource));
    if (!filed)
      co_return unexpected(
          fmt::format("cannot register pool resource '{}': {}", settings.pool_key, filed.error().message()));
    obs::emit(obs::Level::Debug, kConnectionTarget, "Pool registered with ResourceRegistry for lifecycle management",
              {{"pool_key", settings.pool_key}});
  }
  co_return driver;
}

// Reports success in every case. The pool is closed before its key is removed, and the removal's
// result is ignored, since a disconnect may have unbound the key already.
async::Task<Result<void, ErrorSource>> PoolResource::close() {
  obs::emit(obs::Level::Debug, kPoolResourceTarget, "Closing pool resource", {{"pool_key", pool_key_}});
  auto closing = pool_.close();
  co_await std::move(closing);
  (void)registry_->remove(pool_key_);
  co_return Result<void, ErrorSource>{};
}

}  // namespace verided::nodes::sql_nodes

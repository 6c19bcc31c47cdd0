// The pools of the SQL nodes: the connection and pool settings a DatabaseConnectionNode
// reads from its configuration, how its connection string is found and its driver named,
// the pool options derived from them, the connect procedure that opens a pool and files
// it under its key, and `PoolResource`, the form in which a runtime's resource registry
// closes a pool when it shuts down. Settings are plain values; `open_pool` and
// `PoolResource` may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/node_sql.hpp"
#include "sql/pool.hpp"
#include "workflow/node_error.hpp"
#include "workflow/node_settings.hpp"
#include "workflow/resource_registry.hpp"

namespace verided::nodes::sql_nodes {

inline constexpr std::string_view kConnectionTarget = "verided_nodes::sql::database_connection";
inline constexpr std::string_view kPoolResourceTarget = "verided_nodes::sql::pool_resource";
inline constexpr std::string_view kConnectFailed =
    "failed to connect to database (check connection string and network)";

// The declaration of a DatabaseConnectionNode's settings: its `action` port, then the pool
// settings it reads when made.
const workflow::NodeSettings& connection_settings();

// A DatabaseConnectionNode's settings, read by its declaration: a key it does not declare,
// a text of another kind, or a count or time-out that is not an Integer in range is refused
// naming the key. The connection string is a secret: it is never logged or shown.
struct PoolSettings {
  std::optional<std::string> connection_string;
  std::string connection_string_env = "DATABASE_URL";
  std::string pool_key = "default";
  std::uint32_t max_connections = 5;
  std::uint32_t min_connections = 1;
  std::uint64_t connect_timeout_ms = 30000;
  std::optional<std::uint64_t> idle_timeout_ms;
  std::optional<std::uint64_t> max_lifetime_ms;

  static Result<PoolSettings, workflow::NodeError> from_config(const core::ValueMap& config);
};

// The configured string, else the named environment variable's value.
Result<std::string, std::string> resolve_connection_string(const PoolSettings& settings);

// "postgres", "mysql" (also for "mariadb:"), "sqlite" or "unknown", for reporting only; the
// scheme read in any letter case, as the pool reads it.
std::string_view detect_driver(std::string_view connection_string);

// Whether the string is a SQLite URL naming an in-memory database, as the pool reads it.
bool is_in_memory_sqlite_url(std::string_view connection_string);

// The pool options of the settings for this connection string (logs the in-memory warning
// when it overrides a configured time-out).
sql::PoolOptions pool_options(const PoolSettings& settings, std::string_view connection_string);

// Opens the pool eagerly, files it under the settings' key (closing a pool it displaces)
// and, given a resource registry, registers it there. Gives the driver name, or the text
// of the failure; no driver text ever reaches it.
async::Task<Result<std::string, std::string>> open_pool(PoolSettings settings,
                                                        std::shared_ptr<const node_sql::SqlPoolRegistry> registry,
                                                        std::shared_ptr<workflow::ResourceRegistry> resources);

// A pool in a runtime's resource registry: closing it closes the pool and unbinds its key.
class PoolResource final : public workflow::ManagedResource {
 public:
  PoolResource(std::string pool_key, sql::Pool pool, std::shared_ptr<const node_sql::SqlPoolRegistry> registry)
      : pool_key_(std::move(pool_key)), pool_(std::move(pool)), registry_(std::move(registry)) {}

  std::string_view resource_type() const override { return "verided::sql::Pool"; }
  async::Task<Result<void, ErrorSource>> close() override;

  const std::string& pool_key() const { return pool_key_; }
  const sql::Pool& pool() const { return pool_; }

 private:
  std::string pool_key_;
  sql::Pool pool_;
  std::shared_ptr<const node_sql::SqlPoolRegistry> registry_;
};

}  // namespace verided::nodes::sql_nodes

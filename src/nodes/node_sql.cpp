/*
 * Keeps open SQL pools under string keys behind a reader-writer lock, chooses the registries an
 * execution uses, and converts values and driver errors on their way between workflow and driver.
 * A registry comes from the execution context when it carries one, else from a function-local
 * static made on first use and shared from then on. A driver error is rendered to redacted text
 * before a NodeError is built from it, so the NodeError carries the redacted copy as its source.
 */
#include "nodes/node_sql.hpp"

#include <utility>

#include <fmt/format.h>

#include "redact/driver_error_redact.hpp"

namespace verided::nodes::node_sql {

std::string PoolRegistryError::message() const {
  return fmt::format("pool registry capacity exceeded (max {} pools)", max_);
}

std::string PoolRegistryError::debug() const { return fmt::format("CapacityExceeded {{ max: {} }}", max_); }

// The pool is copied out while the shared lock is held, so the caller gets no reference into the
// map that a concurrent insert or remove could invalidate.
std::optional<sql::Pool> SqlPoolRegistry::get(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = pools_.find(key);
  if (it == pools_.end()) return std::nullopt;
  return it->second;
}

Result<std::optional<sql::Pool>, PoolRegistryError> SqlPoolRegistry::insert(std::string key,
                                                                            sql::Pool pool) const {
  // One exclusive lock covers lookup, size check and insertion; with separate locks, two threads
  // adding new keys at size 63 of 64 could both pass the check.
  std::unique_lock lock(mu_);
  if (auto it = pools_.find(key); it != pools_.end())
    return std::optional<sql::Pool>(std::exchange(it->second, std::move(pool)));
  if (pools_.size() >= capacity_) return unexpected(PoolRegistryError::capacity_exceeded(capacity_));
  pools_.emplace(std::move(key), std::move(pool));
  // An empty optional is success with nothing displaced, distinct from the capacity error.
  return std::optional<sql::Pool>();
}

std::optional<sql::Pool> SqlPoolRegistry::remove(std::string_view key) const {
  std::unique_lock lock(mu_);
  auto it = pools_.find(key);
  if (it == pools_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the mapped pool.
  sql::Pool removed = std::move(it->second);
  pools_.erase(it);
  return removed;
}

std::size_t SqlPoolRegistry::size() const {
  std::shared_lock lock(mu_);
  return pools_.size();
}

std::shared_ptr<const SqlPoolRegistry> sql_pool_registry(const workflow::ExecutionContext& ctx) {
  if (auto own = ctx.extension<SqlPoolRegistry>()) return own;
  static const auto process_wide = std::make_shared<const SqlPoolRegistry>(kDefaultRegistryCapacity);
  return process_wide;
}

RedactedDriverError::RedactedDriverError(const sql::SqlError& error)
    : text_(redact::redact_driver_error(error)), detail_(redact::redact_driver_error_debug(error)) {}

workflow::NodeError driver_failure(std::string_view message_prefix, const sql::SqlError& error) {
  auto source = std::make_shared<const RedactedDriverError>(error);
  // Formatted while source is still held, since the return statement moves it away.
  std::string message = fmt::format("{}{}", message_prefix, source->message());
  return workflow::NodeError::execution_failed(std::move(message), std::move(source));
}

std::shared_ptr<workflow::ResourceRegistry> resource_registry(const workflow::ExecutionContext& ctx) {
  if (ctx.resources) return ctx.resources;
  static const auto default_registry = std::make_shared<workflow::ResourceRegistry>(kDefaultRegistryCapacity);
  return default_registry;
}

std::vector<sql::Value>& value_to_sql_argument(std::vector<sql::Value>& arguments, const core::Value& value) {
  switch (value.kind()) {
    // A null still takes a place in the list, so later arguments keep their positions.
    case core::Value::Kind::Null: arguments.emplace_back(sql::Null{}); break;
    case core::Value::Kind::Bool: arguments.emplace_back(value.as_bool()); break;
    case core::Value::Kind::Integer: arguments.emplace_back(value.as_integer()); break;
    case core::Value::Kind::Float: arguments.emplace_back(value.as_float()); break;
    case core::Value::Kind::String: arguments.emplace_back(value.as_string().str()); break;
    case core::Value::Kind::Bytes: {
      const std::string_view bytes = value.as_bytes().view();
      arguments.emplace_back(sql::Bytes(bytes.begin(), bytes.end()));
      break;
    }
    case core::Value::Kind::Array:
    // The whole container becomes one argument: an array of 1 and 2 is a single JSON text, not two
    // arguments.
    case core::Value::Kind::Object: arguments.emplace_back(value.to_json_text()); break;
  }
  return arguments;
}

}  // namespace verided::nodes::node_sql

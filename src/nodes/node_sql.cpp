#include "nodes/node_sql.hpp"

#include <utility>

#include <fmt/format.h>

#include "redact/driver_error_redact.hpp"

namespace verided::nodes::node_sql {

std::string PoolRegistryError::message() const {
  return fmt::format("pool registry capacity exceeded (max {} pools)", max_);
}

std::string PoolRegistryError::debug() const { return fmt::format("CapacityExceeded {{ max: {} }}", max_); }

std::optional<sql::Pool> SqlPoolRegistry::get(std::string_view key) const {
  return pools_.read(key, [](const std::optional<sql::Pool>* slot) -> std::optional<sql::Pool> {
    if (slot && *slot) return **slot;
    return std::nullopt;
  });
}

Result<std::optional<sql::Pool>, PoolRegistryError> SqlPoolRegistry::insert(std::string key,
                                                                            sql::Pool pool) const {
  enum class Outcome { Added, Displaced, Refused };
  std::optional<sql::Pool> displaced;
  const Outcome outcome = pools_.upsert(key, [&](std::optional<sql::Pool>& slot) {
    if (slot) {
      displaced = std::exchange(slot, std::move(pool));
      return Outcome::Displaced;
    }
    // Reserve the new key's place in the count before it becomes visible.
    std::size_t n = count_.load(std::memory_order_acquire);
    do {
      if (n >= capacity_) return Outcome::Refused;
    } while (!count_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
    slot = std::move(pool);
    return Outcome::Added;
  });
  if (outcome == Outcome::Refused) {
    pools_.erase_if(key, [](const std::optional<sql::Pool>& slot) { return !slot.has_value(); });
    return unexpected(PoolRegistryError::capacity_exceeded(capacity_));
  }
  return displaced;
}

std::optional<sql::Pool> SqlPoolRegistry::remove(std::string_view key) const {
  std::optional<sql::Pool> removed = pools_.update(key, [](std::optional<sql::Pool>* slot) {
    return slot ? std::exchange(*slot, std::nullopt) : std::nullopt;
  });
  if (!removed) return std::nullopt;
  pools_.erase_if(key, [](const std::optional<sql::Pool>& slot) { return !slot.has_value(); });
  count_.fetch_sub(1, std::memory_order_acq_rel);
  return removed;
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
    case core::Value::Kind::Object: arguments.emplace_back(value.to_json_text()); break;
  }
  return arguments;
}

}  // namespace verided::nodes::node_sql

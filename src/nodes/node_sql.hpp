// What the SQL nodes share with the frame: the registry of their named pools
// (`SqlPoolRegistry`), the resource registry that keeps their pools, statement arguments
// made from workflow values, and the redacted form of driver errors. Safe from any thread;
// the default registries are made once per process under a one-time initialisation.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "core/text_hash.hpp"
#include "core/value.hpp"
#include "sql/error.hpp"
#include "sql/pool.hpp"
#include "sql/query.hpp"
#include "workflow/node.hpp"
#include "workflow/resource_registry.hpp"

namespace verided::nodes::node_sql {

// Entries of the process-wide default registry.
inline constexpr std::size_t kDefaultRegistryCapacity = 64;

// The refusal of a new key by a full `SqlPoolRegistry`.
class PoolRegistryError final : public ChainedError {
 public:
  static PoolRegistryError capacity_exceeded(std::uint64_t max) { return PoolRegistryError(max); }
  std::uint64_t max() const { return max_; }
  // "pool registry capacity exceeded (max {} pools)"
  std::string message() const override;
  std::string debug() const override;

 private:
  explicit PoolRegistryError(std::uint64_t max) : max_(max) {}
  std::uint64_t max_;
};

// Open SQL pools by key, at most `capacity` keys. A runtime may carry one among its typed
// extensions; otherwise every SQL node of the process shares the default one. Every member
// may be called from any thread; each holds the registry's lock for the map operation
// alone (shared for `get`, which every statement of a SQL node makes, so it hashes the key
// once). The members are const because runtimes hand extensions out as shared constants:
// the map is the registry's synchronised state, not its identity.
class SqlPoolRegistry {
 public:
  explicit SqlPoolRegistry(std::size_t capacity = kDefaultRegistryCapacity) : capacity_(capacity) {}

  // A new handle to the pool under the key.
  std::optional<sql::Pool> get(std::string_view key) const;
  // Binds the key to the pool. A bound key keeps its place and gives back the displaced
  // pool (no capacity check); a new key is refused when the registry is full.
  Result<std::optional<sql::Pool>, PoolRegistryError> insert(std::string key, sql::Pool pool) const;
  // Unbinds the key and gives back its pool, not closed.
  std::optional<sql::Pool> remove(std::string_view key) const;

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::shared_mutex mu_;
  mutable std::unordered_map<std::string, sql::Pool, core::TextHash, std::equal_to<>> pools_;
};

// The SqlPoolRegistry the context's extensions carry, else the process-wide one (empty at
// first, capacity 64).
std::shared_ptr<const SqlPoolRegistry> sql_pool_registry(const workflow::ExecutionContext& ctx);

// A driver error as the SQL nodes pass it on: its text through `redact_driver_error`, its
// detailed form through the redaction of the debug rendering. Never holds a row value or
// a password.
class RedactedDriverError final : public ChainedError {
 public:
  explicit RedactedDriverError(const sql::SqlError& error);
  std::string message() const override { return text_; }
  std::string debug() const override { return detail_; }

 private:
  std::string text_;
  std::string detail_;
};

// ExecutionFailed with `message_prefix` followed by the redacted driver text, carrying the
// redacted error as its source.
workflow::NodeError driver_failure(std::string_view message_prefix, const sql::SqlError& error);

// The registry the execution context carries; without one, the process-wide default
// registry of the SQL nodes (empty at first, at most 64 entries), the same for every
// such execution.
std::shared_ptr<workflow::ResourceRegistry> resource_registry(const workflow::ExecutionContext& ctx);

// Appends the value as one statement argument: Null, Bool, Integer, Float, String and
// Bytes as themselves; an Array or Object as its compact JSON text.
std::vector<sql::Value>& value_to_sql_argument(std::vector<sql::Value>& arguments, const core::Value& value);

}  // namespace verided::nodes::node_sql

// IdempotencyStore: the contract of the node-result cache (outputs kept under a key for a
// lifetime), and InMemoryIdempotencyStore. Stores are shared between threads; every
// operation may be called concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "core/infra/sharded_map.hpp"
#include "core/infra/store_error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::core {

class IdempotencyStore {
 public:
  virtual ~IdempotencyStore() = default;

  // The outputs stored under the key, absent when none or expired.
  virtual Task<Result<std::optional<ValueMap>, IdempotencyStoreError>> get(std::string key) = 0;
  // Stores the outputs for ttl_secs seconds, replacing what the key held.
  virtual Task<Result<void, IdempotencyStoreError>> put(std::string key, std::string node_id,
                                                        std::string workflow_hash, ValueMap result,
                                                        std::uint64_t ttl_secs) = 0;
  // Removes expired entries; returns how many.
  virtual Task<Result<std::uint64_t, IdempotencyStoreError>> cleanup() = 0;
};

class InMemoryIdempotencyStore final : public IdempotencyStore {
 public:
  Task<Result<std::optional<ValueMap>, IdempotencyStoreError>> get(std::string key) override;
  Task<Result<void, IdempotencyStoreError>> put(std::string key, std::string node_id, std::string workflow_hash,
                                                ValueMap result, std::uint64_t ttl_secs) override;
  Task<Result<std::uint64_t, IdempotencyStoreError>> cleanup() override;

 private:
  struct Record {
    std::string node_id;
    std::string workflow_hash;
    ValueMap result;
    std::string created_at;
    std::string expires_at;
  };
  ShardedMap<Record> records_;
};

// Now plus ttl_secs, in whole seconds, as RFC 3339 text (saturating far in the future).
std::string idempotency_expiry_text(std::uint64_t ttl_secs);

}  // namespace verided::core

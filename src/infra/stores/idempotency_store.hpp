// IdempotencyStore: the contract of the node-result cache (outputs kept under a key for a
// lifetime), and InMemoryIdempotencyStore. Stores are shared between threads; every
// operation may be called concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/sharded_map.hpp"
#include "infra/stores/store_error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::infra {

class IdempotencyStore {
 public:
  virtual ~IdempotencyStore() = default;

  // The outputs stored under the key, absent when none or expired.
  virtual async::Task<Result<std::optional<core::ValueMap>, IdempotencyStoreError>> get(std::string key) = 0;
  // Stores the outputs for ttl_secs seconds, replacing what the key held.
  virtual async::Task<Result<void, IdempotencyStoreError>> put(std::string key, std::string node_id,
                                                        std::string workflow_hash, core::ValueMap result,
                                                        std::uint64_t ttl_secs) = 0;
  // Removes expired entries; returns how many.
  virtual async::Task<Result<std::uint64_t, IdempotencyStoreError>> cleanup() = 0;
};

class InMemoryIdempotencyStore final : public IdempotencyStore {
 public:
  async::Task<Result<std::optional<core::ValueMap>, IdempotencyStoreError>> get(std::string key) override;
  async::Task<Result<void, IdempotencyStoreError>> put(std::string key, std::string node_id, std::string workflow_hash,
                                                core::ValueMap result, std::uint64_t ttl_secs) override;
  async::Task<Result<std::uint64_t, IdempotencyStoreError>> cleanup() override;

 private:
  struct Record {
    std::string node_id;
    std::string workflow_hash;
    core::ValueMap result;
    std::string created_at;
    std::string expires_at;
  };
  core::ShardedMap<Record> records_;
};

// Now plus ttl_secs, in whole seconds, as RFC 3339 text (saturating far in the future).
std::string idempotency_expiry_text(std::uint64_t ttl_secs);

}  // namespace verided::infra

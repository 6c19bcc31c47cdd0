// Trust stores: the durable state of the trust protocol (trust blocks, delegation records).
// `TrustStore` is the contract; `MemoryStore` keeps everything in process (clones share
// it), `SqlxStore` (sqlx_store.hpp) keeps two tables through the SQL layer's pool. Every
// failure is StoreError with one text. Shared; each collection locks its own state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "async/task.hpp"
#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/delegation.hpp"
#include "vrix/error.hpp"

namespace verided::vrix::store {

class TrustStore {
 public:
  virtual ~TrustStore() = default;
  // The number of trust blocks held; 0 for a fresh store.
  virtual async::Task<Result<std::uint64_t, VrixError>> block_count() = 0;
};

class MemoryStore final : public TrustStore {
 public:
  MemoryStore();

  async::Task<Result<std::uint64_t, VrixError>> block_count() override;
  Result<void, VrixError> append_block(TrustBlock block);
  Result<void, VrixError> put_delegation(delegation::DelegationRecord record);
  Result<std::vector<TrustBlock>, VrixError> blocks();
  Result<std::optional<delegation::DelegationRecord>, VrixError> delegation(const core::Uuid& id);

 private:
  struct Shared {
    core::PoisonMutex<std::vector<TrustBlock>> blocks;
    core::PoisonMutex<std::map<core::Uuid, delegation::DelegationRecord>> delegations;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace verided::vrix::store

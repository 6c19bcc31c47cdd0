/*
 * Keeps trust blocks and delegation records in process memory, each collection behind its own
 * guard, which every access enters through `with`. When `with` yields nothing, the method reports
 * a store error carrying the poison text. Reads hand out copies, so callers never hold a reference
 * into guarded data.
 */
#include "vrix/store.hpp"

namespace verided::vrix::store {

namespace {

VrixError memory_store_poisoned() { return errors::StoreError{core::PoisonError::kText}; }

}  // namespace

MemoryStore::MemoryStore() : shared_(std::make_shared<Shared>()) {}

async::Task<Result<std::uint64_t, VrixError>> MemoryStore::block_count() {
  auto n = shared_->blocks.with([](auto& blocks) { return static_cast<std::uint64_t>(blocks.size()); });
  if (!n) co_return unexpected(memory_store_poisoned());
  co_return *n;
}

Result<void, VrixError> MemoryStore::append_block(TrustBlock block) {
  if (!shared_->blocks.with([&](auto& blocks) { blocks.push_back(std::move(block)); })) {
    return unexpected(memory_store_poisoned());
  }
  return {};
}

Result<void, VrixError> MemoryStore::put_delegation(delegation::DelegationRecord record) {
  // A record whose id is already stored replaces the old one, so an updated delegation is saved by
  // putting it again.
  auto r = shared_->delegations.with(
      [&](auto& map) { map.insert_or_assign(record.delegation_id, std::move(record)); });
  if (!r) return unexpected(memory_store_poisoned());
  return {};
}

Result<std::vector<TrustBlock>, VrixError> MemoryStore::blocks() {
  auto copy = shared_->blocks.with([](auto& blocks) { return blocks; });
  if (!copy) return unexpected(memory_store_poisoned());
  return std::move(*copy);
}

Result<std::optional<delegation::DelegationRecord>, VrixError> MemoryStore::delegation(const core::Uuid& id) {
  // Two layers of result: an unknown id is a success holding an empty optional, while a poisoned
  // guard is an error.
  auto found = shared_->delegations.with([&](auto& map) -> std::optional<delegation::DelegationRecord> {
    const auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!found) return unexpected(memory_store_poisoned());
  return std::move(*found);
}

}  // namespace verided::vrix::store

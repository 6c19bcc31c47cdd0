// DefaultAdapterManager: the registry of known adapters, a sharded concurrent map from
// adapter id to one AdapterInfo and one AdapterMetadata, held through a shared handle (copies
// share one map, which lives until the last copy is gone). The engine enters an adapter after
// its model runtime loaded it and removes it after the unload; Python builds registries of
// its own.
//
// Thread-safe: every member may be called from any thread; each operation but len/is_empty
// locks one shard, and no lock is held across a suspension.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "align_serving/adapter.hpp"
#include "align_serving/engine_error.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"

namespace verided::align_serving {

inline constexpr std::string_view kManagerTarget = "verided_align_serving::adapter::manager";

struct AdapterEntry {
  AdapterInfo info;
  AdapterMetadata metadata;
};

class DefaultAdapterManager {
 public:
  DefaultAdapterManager();

  // Tests the file against metadata.checksum when one is expected, then registers under a
  // new id. An expected checksum whose file cannot be read refuses with AdapterLoadFailed:
  // a fingerprint nobody could test is no reason to trust the file.
  async::Task<Result<AdapterId, EngineError>> register_from_metadata(AdapterMetadata metadata) const;
  // Registers under a new id without any test.
  AdapterId register_from_metadata_unchecked(AdapterMetadata metadata) const;
  // Stores the entry, replacing one under the same id.
  void insert(AdapterId id, AdapterInfo info, AdapterMetadata metadata) const;
  // The removed entry, or AdapterNotLoaded naming the id.
  Result<AdapterEntry, EngineError> remove(const AdapterId& id) const;
  bool contains(const AdapterId& id) const;
  std::size_t len() const;
  bool is_empty() const { return len() == 0; }

 private:
  using Map = core::ShardedMap<AdapterEntry>;
  std::shared_ptr<Map> map_;
};

}  // namespace verided::align_serving

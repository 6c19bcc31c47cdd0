// The inference server: fitted models served by name, with a time-limited cache of their
// predictions, batch requests in fixed-size chunks, request and cache counters, a ring of
// recent latencies for percentiles, and every served prediction recorded in the process-wide
// metrics recorder when one is installed.
//
// A cached prediction is keyed by the model name and a 64-bit hash of the input, and keeps
// the input's shape and values so that a colliding input is never answered with another
// input's predictions. The cache holds a bounded number of entries per shard: an insert drops
// that shard's expired entries, then the least recently used one when it is still full.
//
// Thread-safe without an outer lock: both maps are sharded behind read-write locks; a
// prediction holds its model's shard in read mode for the model call, so loading or
// unloading a model of that shard waits for it. Cache locks are never held across a model call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::engine {

using core::MlError;

struct InferenceConfig {
  std::size_t batch_size = 32;     // rows per chunk; 0: no chunking
  std::uint64_t cache_ttl_secs = 300;  // 0: no cache
  std::size_t max_models = 10;
};

struct InferenceStats {
  std::uint64_t request_count = 0, cache_hits = 0, cache_misses = 0;
  double cache_hit_rate = 0.0;  // NaN before any request
  std::chrono::nanoseconds p50_latency{0}, p95_latency{0}, p99_latency{0};
};

struct ModelSummary {
  std::string name;
  std::optional<std::uint64_t> version;
  std::chrono::nanoseconds uptime{0};
};

// SipHash-1-3 with zero keys over the row and column counts and every value's bits, in
// row-major order, all as 8 little-endian bytes.
std::uint64_t input_hash(core::MatrixView x);

class InferenceServer {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  // Most cached predictions kept in one of the cache's shards.
  static constexpr std::size_t kCacheEntriesPerShard = 256;
  static constexpr std::size_t kRingLimit = 10'000;

  explicit InferenceServer(InferenceConfig config = {},
                           SteadyClock clock = std::chrono::steady_clock::now);
  ~InferenceServer();
  InferenceServer(const InferenceServer&) = delete;
  InferenceServer& operator=(const InferenceServer&) = delete;

  const InferenceConfig& config() const { return config_; }

  Result<void, MlError> load_model(const std::string& name, std::optional<std::uint64_t> version,
                                   std::unique_ptr<core::FittedModel> model) const;
  // What load_model would refuse for `name` right now (an empty name, a new name at
  // capacity), so a caller can refuse before an expensive fit; load_model checks again.
  Result<void, MlError> check_loadable(const std::string& name) const;
  Result<void, MlError> unload_model(const std::string& name) const;
  Result<std::vector<double>, MlError> predict(const std::string& name, core::MatrixView x) const;
  Result<std::vector<double>, MlError> predict_batch(const std::string& name, core::MatrixView x) const;

  InferenceStats get_metrics() const;
  std::vector<ModelSummary> list_models() const;
  std::size_t model_count() const;
  // Entries held, expired ones not yet dropped included; 0 without a cache.
  std::size_t cache_size() const;

  // Runs `f` on the latency ring under its lock; an exception escaping it poisons the lock.
  template <class F>
  void with_ring_for_test(F&& f) const {
    (void)ring_->with([&](std::vector<std::chrono::nanoseconds>& r) { f(r); });
  }

 private:
  struct LoadedModel {
    std::optional<std::uint64_t> version;
    std::chrono::steady_clock::time_point loaded_at;
    std::unique_ptr<core::FittedModel> model;
  };
  class Cache;

  void record(std::chrono::steady_clock::duration elapsed, bool hit, const std::string& model) const;

  InferenceConfig config_;
  SteadyClock clock_;
  mutable std::atomic<std::uint64_t> requests_{0}, hits_{0}, misses_{0};
  std::unique_ptr<verided::core::PoisonMutex<std::vector<std::chrono::nanoseconds>>> ring_;
  std::unique_ptr<verided::core::ShardedMap<LoadedModel>> models_;
  std::unique_ptr<Cache> cache_;  // absent when cache_ttl_secs is 0
};

}  // namespace verided::ml::engine

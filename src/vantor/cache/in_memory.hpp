// The engine's query cache: values (the decoded records of express reads) under text keys
// that name the database, the tenant, the model, the operation and a digest of the
// request. `QueryCacheBackend` is the interface every backend offers; the in-memory
// backend keeps its entries in a sharded map (one reader/writer lock per shard), gives
// every store a version from one counter, lets entries expire after a time-to-live, and
// sweeps expired entries when a store finds the map at its size threshold.
//
// The engine creates one backend at connect when the query cache is enabled and shares
// it; the express API reads and fills it (through the synchronous members, on key texts
// it renders itself) and invalidates a model's entries after writes.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/text_hash.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::cache {

// A cache key as its parts: "vantor:v3:{database}:{model}:{operation}:{digest}", with
// "{tenant}:" after the database when there is a tenant; the parts are written as given.
struct QueryCacheKey {
  std::string database;
  std::string model;
  std::string operation;
  std::string digest;
  std::optional<std::string> tenant;

  std::string text() const;
};

struct CachedValue {
  core::Value value;
  std::uint64_t version = 0;
};

// What a conditional store did: nothing (no live entry to compare with), nothing because
// a live entry of `version` is there, or stored under the new `version`.
struct SetIfVersionOutcome {
  enum class Kind : std::uint8_t { Missing, Present, Stored };
  Kind kind = Kind::Missing;
  std::uint64_t version = 0;

  static SetIfVersionOutcome missing() { return {}; }
  static SetIfVersionOutcome present(std::uint64_t v) { return {Kind::Present, v}; }
  static SetIfVersionOutcome stored(std::uint64_t v) { return {Kind::Stored, v}; }
  friend bool operator==(const SetIfVersionOutcome&, const SetIfVersionOutcome&) = default;
};

class QueryCacheBackend {
 public:
  virtual ~QueryCacheBackend() = default;

  virtual std::string debug() const = 0;
  virtual async::Task<Result<std::optional<CachedValue>, VantorError>> get(QueryCacheKey key) = 0;
  virtual async::Task<Result<std::uint64_t, VantorError>> set(QueryCacheKey key, core::Value value) = 0;
  // With no expected version an insert-if-absent; with one, a compare-and-set.
  virtual async::Task<Result<SetIfVersionOutcome, VantorError>> set_if_version(QueryCacheKey key, core::Value value,
                                                                               std::optional<std::uint64_t> expected) = 0;
  virtual async::Task<Result<void, VantorError>> remove(QueryCacheKey key) = 0;
  // Removes every entry of the model (of the tenant, when given); the number removed.
  virtual async::Task<Result<std::uint64_t, VantorError>> invalidate_model(std::string model,
                                                                          std::optional<std::string> tenant) = 0;
};

class InMemoryCacheBackend final : public QueryCacheBackend {
 public:
  // A zero ttl never expires; a ttl too long to add to the clock is capped at ten years.
  InMemoryCacheBackend(std::chrono::seconds ttl, std::size_t max_entries);

  // ---- QueryCacheBackend (never fails) ----
  // "InMemoryCacheBackend { entries: N, ttl: ..., max_entries: M, version_counter: V }".
  std::string debug() const override;
  async::Task<Result<std::optional<CachedValue>, VantorError>> get(QueryCacheKey key) override;
  async::Task<Result<std::uint64_t, VantorError>> set(QueryCacheKey key, core::Value value) override;
  async::Task<Result<SetIfVersionOutcome, VantorError>> set_if_version(QueryCacheKey key, core::Value value,
                                                                       std::optional<std::uint64_t> expected) override;
  async::Task<Result<void, VantorError>> remove(QueryCacheKey key) override;
  async::Task<Result<std::uint64_t, VantorError>> invalidate_model(std::string model,
                                                                  std::optional<std::string> tenant) override;

  // ---- the same on rendered key texts, without suspending ----
  // A copy of the live entry's value and version; an expired entry is removed.
  std::optional<CachedValue> lookup(std::string_view key);
  // Stores unconditionally; the new version.
  std::uint64_t store(std::string_view key, core::Value value);
  SetIfVersionOutcome store_if_version(std::string_view key, core::Value value, std::optional<std::uint64_t> expected);
  void erase(std::string_view key);
  // Removes every entry, expired or not, whose key contains `pattern`; the number removed.
  std::size_t erase_containing(std::string_view pattern);
  // At or above `max_entries` entries, removes every expired one.
  void evict_expired_if_full();

  std::size_t size() const;
  std::chrono::seconds ttl() const { return ttl_; }
  std::size_t max_entries() const { return max_entries_; }
  std::uint64_t version_counter() const { return version_counter_.load(); }

  // Tests move the clock forward.
  void set_clock_offset(std::chrono::seconds offset) { offset_ = offset; }

 private:
  struct Entry {
    std::uint64_t version = 0;
    core::Value value;
    std::optional<std::chrono::steady_clock::time_point> expires_at;
  };
  // A key's text with its hash, taken once for both the shard and the shard's table.
  struct HashedKey {
    explicit HashedKey(std::string_view key) : text(key), hash(core::TextHash{}(key)) {}
    std::string_view text;
    std::size_t hash;
  };
  // Looks keys up by view, so that a lookup copies no key text.
  struct KeyHash : core::TextHash {
    using TextHash::operator();
    std::size_t operator()(const HashedKey& key) const { return key.hash; }
  };
  struct KeyEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const HashedKey& a, std::string_view b) const { return a.text == b; }
    bool operator()(std::string_view a, const HashedKey& b) const { return a == b.text; }
  };
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, Entry, KeyHash, KeyEq> entries;
  };
  static constexpr int kShardBits = 4;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;

  // Entries live for whole seconds, so expiry reads the coarse monotonic clock: at most a
  // scheduler tick behind the steady clock, on the same epoch, and a fraction of the cost
  // of an exact reading, which was a good part of a cache hit's time.
  std::chrono::steady_clock::time_point now() const;
  // The sweep, then the next version and the expiry of a store.
  std::pair<std::uint64_t, std::optional<std::chrono::steady_clock::time_point>> next_version();
  // The hash's top bits pick the shard, its table uses all of them.
  Shard& shard_of(const HashedKey& key) {
    return shards_[key.hash >> (std::numeric_limits<std::size_t>::digits - kShardBits)];
  }

  std::chrono::seconds ttl_;
  std::size_t max_entries_;
  std::atomic<std::uint64_t> version_counter_{0};
  std::array<Shard, kShards> shards_;
  std::chrono::seconds offset_{0};
};

}  // namespace verided::vantor::cache

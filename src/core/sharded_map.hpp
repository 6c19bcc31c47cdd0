// ShardedMap: a concurrent map from text keys to values, split into shards that each have
// their own reader-writer lock, and its lazy scan. A scan holds the read lock of one shard at
// a time, from the first entry it examines there until it leaves the shard, and copies what
// it yields while holding it: writers to that shard wait, the other shards stay free. The
// order of a scan is the map's internal order and carries no meaning.
//
// Thread-safe: every member may be called from any thread. A caller that changes the map
// because of what a scan found gathers the whole result first (a scan's lock is not
// re-entrant for writers).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/text_hash.hpp"

namespace verided::core {

template <class V, std::size_t kShards = 16>
class ShardedMap {
  using Table = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
  struct Shard {
    mutable std::shared_mutex mu;
    Table entries;
  };

 public:
  // Inserts or replaces.
  void insert(std::string key, V value) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mu);
    s.entries.insert_or_assign(std::move(key), std::move(value));
  }
  bool erase(std::string_view key) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mu);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return false;
    s.entries.erase(it);
    return true;
  }
  // Removes the key's entry and gives its value, in one step under the write lock.
  std::optional<V> take(std::string_view key) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mu);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return std::nullopt;
    std::optional<V> value(std::move(it->second));
    s.entries.erase(it);
    return value;
  }
  // Removes the key's entry when `pred(const V&)` holds for it, judged under the write lock,
  // so a value another writer put there since the caller last looked is judged afresh.
  template <class Pred>
  bool erase_if(std::string_view key, Pred&& pred) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mu);
    auto it = s.entries.find(key);
    if (it == s.entries.end() || !pred(std::as_const(it->second))) return false;
    s.entries.erase(it);
    return true;
  }
  std::optional<V> get(std::string_view key) const {
    const Shard& s = shard_of(key);
    std::shared_lock lock(s.mu);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return std::nullopt;
    return it->second;
  }

  // Calls `f(V*)` under the shard's write lock (nullptr when the key is absent) and gives
  // its result: a read-modify-write that no other writer of the key can interleave with.
  template <class F>
  auto update(std::string_view key, F&& f) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mu);
    auto it = s.entries.find(key);
    return f(it == s.entries.end() ? static_cast<V*>(nullptr) : &it->second);
  }
  // Calls `f(V&)` under the shard's write lock on the key's value, default-made first when
  // the key is absent, and gives its result: an insert-or-modify in one step.
  template <class F>
  auto upsert(std::string_view key, F&& f) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mu);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) it = s.entries.emplace(std::string(key), V{}).first;
    return f(it->second);
  }
  // The same under the read lock, with `f(const V*)`.
  template <class F>
  auto read(std::string_view key, F&& f) const {
    const Shard& s = shard_of(key);
    std::shared_lock lock(s.mu);
    auto it = s.entries.find(key);
    return f(it == s.entries.end() ? static_cast<const V*>(nullptr) : &it->second);
  }

  // Visits every entry; `project(key, value)` tests it in place and returns the copy to
  // yield, or nothing to pass over it.
  template <class Project>
  class Scan {
   public:
    using Item = typename std::invoke_result_t<Project&, const std::string&, const V&>::value_type;

    Scan(const ShardedMap& map, Project project) : map_(&map), project_(std::move(project)) {}

    std::optional<Item> next() {
      while (shard_ < kShards) {
        const Shard& s = map_->shards_[shard_];
        if (!lock_.owns_lock()) {
          lock_ = std::shared_lock(s.mu);
          it_ = s.entries.begin();
        }
        while (it_ != s.entries.end()) {
          const auto& [key, value] = *it_++;
          if (auto item = project_(key, value)) return item;
        }
        lock_.unlock();
        lock_ = {};
        ++shard_;
      }
      return std::nullopt;
    }

   private:
    const ShardedMap* map_;
    Project project_;
    std::size_t shard_ = 0;
    std::shared_lock<std::shared_mutex> lock_;
    typename Table::const_iterator it_;
  };

  template <class Project>
  Scan<Project> scan(Project project) const {
    return Scan<Project>(*this, std::move(project));
  }

  // The number of entries, counted shard by shard under each shard's read lock: not one
  // snapshot of the whole map while writers run.
  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mu);
      n += s.entries.size();
    }
    return n;
  }
  // Removes every entry, shard by shard.
  void clear() {
    for (Shard& s : shards_) {
      std::unique_lock lock(s.mu);
      s.entries.clear();
    }
  }

 private:
  Shard& shard_of(std::string_view key) { return shards_[TextHash{}(key) % kShards]; }
  const Shard& shard_of(std::string_view key) const { return shards_[TextHash{}(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace verided::core

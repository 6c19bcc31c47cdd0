/*
 * Caches query results in memory, in shards that each have their own lock and map. The coroutine
 * methods turn a QueryCacheKey into text and call a plain method, which for a single key hashes
 * the text, picks the shard and locks it. Both ways of storing first get a version and an expiry
 * time from next_version, which may sweep out expired entries. Lookups and conditional stores
 * treat an expired entry as absent even before it is removed.
 */
#include "vantor/cache/in_memory.hpp"

#include <time.h>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::vantor::cache {

namespace {

constexpr std::string_view kKeyPrefix = "vantor:v3:";
// About ten years. The constructor caps the ttl at this, so that a huge one doesn't overflow the
// clock's count when next_version adds it to now().
constexpr std::chrono::seconds kLongestTtl = std::chrono::hours(24 * 3653);

bool live_at(const std::optional<std::chrono::steady_clock::time_point>& expires_at,
             std::chrono::steady_clock::time_point at) {
  // Without an expiry time an entry stays live; at its exact expiry time it is already dead.
  return !expires_at || *expires_at > at;
}

}  // namespace

// The tenant adds a part, as in "vantor:v3:db:acme:User:get:d1" against
// "vantor:v3:db:User:get:d1". invalidate_model searches this text, so the order and the colons
// must stay in step with its patterns.
std::string QueryCacheKey::text() const {
  if (tenant) return fmt::format("{}{}:{}:{}:{}:{}", kKeyPrefix, database, *tenant, model, operation, digest);
  return fmt::format("{}{}:{}:{}:{}", kKeyPrefix, database, model, operation, digest);
}

std::chrono::steady_clock::time_point InMemoryCacheBackend::now() const {
  // The steady clock counts CLOCK_MONOTONIC, of which this is the tick-resolution reading.
  using Steady = std::chrono::steady_clock;
  timespec t{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) return Steady::now() + offset_;
  const auto since_boot = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return Steady::time_point(std::chrono::duration_cast<Steady::duration>(since_boot)) + offset_;
}

InMemoryCacheBackend::InMemoryCacheBackend(std::chrono::seconds ttl, std::size_t max_entries)
    : ttl_(std::min(ttl, kLongestTtl)), max_entries_(max_entries) {}

std::string InMemoryCacheBackend::debug() const {
  return fmt::format("InMemoryCacheBackend {{ entries: {}, ttl: {}, max_entries: {}, version_counter: {} }}", size(),
                     core::text_forms::duration_debug(ttl_), max_entries_, version_counter_.load());
}

std::size_t InMemoryCacheBackend::size() const {
  std::size_t n = 0;
  for (const auto& s : shards_) {
    std::shared_lock lock(s.mu);
    n += s.entries.size();
  }
  return n;
}

// max_entries_ is the size at which expired entries get swept, and live ones are not removed to
// make room. Shards are locked one at a time, so the caller must hold no shard lock.
void InMemoryCacheBackend::evict_expired_if_full() {
  if (size() < max_entries_) return;
  const auto at = now();
  for (auto& s : shards_) {
    std::unique_lock lock(s.mu);
    std::erase_if(s.entries, [&](const auto& e) { return !live_at(e.second.expires_at, at); });
  }
}

std::pair<std::uint64_t, std::optional<std::chrono::steady_clock::time_point>> InMemoryCacheBackend::next_version() {
  evict_expired_if_full();
  // fetch_add returns the old count, so the new version is one more. A conditional store that is
  // then refused still uses up its number.
  const std::uint64_t version = version_counter_.fetch_add(1) + 1;
  if (ttl_.count() == 0) return {version, std::nullopt};
  return {version, now() + ttl_};
}

std::optional<CachedValue> InMemoryCacheBackend::lookup(std::string_view key) {
  const auto at = now();
  const HashedKey hashed(key);
  Shard& s = shard_of(hashed);
  {
    std::shared_lock lock(s.mu);
    auto it = s.entries.find(hashed);
    if (it == s.entries.end()) return std::nullopt;
    if (live_at(it->second.expires_at, at)) return CachedValue{it->second.value, it->second.version};
  }
  // The shared lock can't be upgraded, so it is released first. Another thread may have replaced
  // the entry in between, hence the second find and expiry test before erasing.
  std::unique_lock lock(s.mu);
  auto it = s.entries.find(hashed);
  if (it != s.entries.end() && !live_at(it->second.expires_at, at)) s.entries.erase(it);
  return std::nullopt;
}

std::uint64_t InMemoryCacheBackend::store(std::string_view key, core::Value value) {
  auto [version, expires] = next_version();
  Shard& s = shard_of(HashedKey(key));
  std::unique_lock lock(s.mu);
  s.entries.insert_or_assign(std::string(key), Entry{version, std::move(value), expires});
  return version;
}

SetIfVersionOutcome InMemoryCacheBackend::store_if_version(std::string_view key, core::Value value,
                                                           std::optional<std::uint64_t> expected) {
  // Must come before the shard is locked, because the sweep inside may lock every shard, this one
  // included.
  auto [version, expires] = next_version();
  const auto at = now();
  const HashedKey hashed(key);
  Shard& s = shard_of(hashed);
  std::unique_lock lock(s.mu);
  auto it = s.entries.find(hashed);
  if (it == s.entries.end()) {
    if (expected) return SetIfVersionOutcome::missing();
    s.entries.emplace(std::string(key), Entry{version, std::move(value), expires});
    return SetIfVersionOutcome::stored(version);
  }
  if (!live_at(it->second.expires_at, at)) {
    if (expected) {
      s.entries.erase(it);
      return SetIfVersionOutcome::missing();
    }
    it->second = Entry{version, std::move(value), expires};
    return SetIfVersionOutcome::stored(version);
  }
  // A live entry is replaced only if the caller names its current version. With no expected
  // version, or a different one, the caller gets the current version back and the entry stays.
  if (expected && it->second.version == *expected) {
    it->second = Entry{version, std::move(value), expires};
    return SetIfVersionOutcome::stored(version);
  }
  return SetIfVersionOutcome::present(it->second.version);
}

void InMemoryCacheBackend::erase(std::string_view key) {
  const HashedKey hashed(key);
  Shard& s = shard_of(hashed);
  std::unique_lock lock(s.mu);
  if (auto it = s.entries.find(hashed); it != s.entries.end()) s.entries.erase(it);
}

// Scans every shard, since a pattern, unlike a full key, has no hash to pick one by.
std::size_t InMemoryCacheBackend::erase_containing(std::string_view pattern) {
  std::size_t removed = 0;
  for (auto& s : shards_) {
    std::unique_lock lock(s.mu);
    removed += std::erase_if(s.entries, [&](const auto& e) { return e.first.find(pattern) != std::string::npos; });
  }
  return removed;
}

async::Task<Result<std::optional<CachedValue>, VantorError>> InMemoryCacheBackend::get(QueryCacheKey key) {
  co_return lookup(key.text());
}

async::Task<Result<std::uint64_t, VantorError>> InMemoryCacheBackend::set(QueryCacheKey key, core::Value value) {
  co_return store(key.text(), std::move(value));
}

async::Task<Result<SetIfVersionOutcome, VantorError>> InMemoryCacheBackend::set_if_version(
    QueryCacheKey key, core::Value value, std::optional<std::uint64_t> expected) {
  co_return store_if_version(key.text(), std::move(value), expected);
}

async::Task<Result<void, VantorError>> InMemoryCacheBackend::remove(QueryCacheKey key) {
  erase(key.text());
  co_return Result<void, VantorError>{};
}

async::Task<Result<std::uint64_t, VantorError>> InMemoryCacheBackend::invalidate_model(
    std::string model, std::optional<std::string> tenant) {
  // The colons on both sides keep "User" from matching "UserGroup". Without a tenant, the pattern
  // matches the model's keys under every tenant and database.
  const std::string pattern = tenant ? fmt::format(":{}:{}:", *tenant, model) : fmt::format(":{}:", model);
  co_return static_cast<std::uint64_t>(erase_containing(pattern));
}

}  // namespace verided::vantor::cache

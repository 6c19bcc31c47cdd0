/*
 * Counts the requests of each address within a sliding time window. A keyed hash assigns an
 * address to a shard, and record works under that shard's lock alone, so addresses in different
 * shards do not wait for each other.
 */
#include "nodes/security/request_rate_tracker.hpp"

#include <mutex>
#include <random>

#include "core/siphash.hpp"

namespace verided::nodes::security {

std::size_t RequestRateTracker::KeyedHash::operator()(const std::string& s) const {
  return static_cast<std::size_t>(core::siphash13(s, k0, k1));
}

RequestRateTracker::RequestRateTracker(std::size_t shards) {
  std::random_device seed;
  // One draw gives 32 bits, so two make up each half of the key. The key must be set before the
  // loop below, which hands the hash to each shard.
  hash_.k0 = (std::uint64_t{seed()} << 32) | seed();
  hash_.k1 = (std::uint64_t{seed()} << 32) | seed();
  shards_.reserve(shards);
  for (std::size_t i = 0; i < shards; ++i) {
    shards_.push_back(std::make_unique<Shard>(hash_));
  }
}

void RequestRateTracker::sweep(Shard& shard, std::uint64_t cutoff, std::uint64_t now_millis) {
  // Needs the shard's lock. If the clock steps back, from 5000 to 4000 say, the unsigned
  // difference wraps, and the second test lets the sweep run.
  if (now_millis - shard.last_sweep < kWindowMillis && now_millis >= shard.last_sweep) return;
  shard.last_sweep = now_millis;
  std::erase_if(shard.times, [cutoff](const auto& entry) { return entry.second.empty() || entry.second.back() < cutoff; });
}

std::size_t RequestRateTracker::record(std::string_view address, std::uint64_t now_millis) {
  const std::string key(address);
  // The modulo needs at least one shard.
  Shard& shard = *shards_[hash_(key) % shards_.size()];
  // Early times would wrap below zero, so the cutoff stops at 0.
  const std::uint64_t cutoff = now_millis >= kWindowMillis ? now_millis - kWindowMillis : 0;
  std::unique_lock lock(shard.mu);
  sweep(shard, cutoff, now_millis);
  std::deque<std::uint64_t>& times = shard.times[key];
  times.push_back(now_millis);
  // The wall clock may step back, so the times are not assumed to be in order.
  std::erase_if(times, [cutoff](std::uint64_t t) { return t < cutoff; });
  return times.size();
}

// Locks one shard after another, so under load the sum is no single snapshot, and it may include
// expired addresses not yet swept.
std::size_t RequestRateTracker::address_count() const {
  std::size_t count = 0;
  for (const auto& shard : shards_) {
    std::shared_lock lock(shard->mu);
    count += shard->times.size();
  }
  return count;
}

RequestRateTracker& request_rate_tracker() {
  static RequestRateTracker tracker;
  return tracker;
}

}  // namespace verided::nodes::security

// RequestRateTracker: request times per client address over a sliding 60-second window,
// shared by every ThreatDetectionNode of the process. The map is split into shards picked
// by a SipHash of the address under keys drawn at random per process, each shard behind
// its own reader-writer lock. Addresses whose window has emptied are dropped by a sweep of
// their shard at most once per window, so the map holds roughly the addresses of the last
// two minutes rather than every address ever seen. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace verided::nodes::security {

class RequestRateTracker {
 public:
  static constexpr std::uint64_t kWindowMillis = 60'000;

  explicit RequestRateTracker(std::size_t shards = 16);

  // Appends `now_millis` to the address's times, drops the times before the window and
  // gives how many remain (this request included).
  std::size_t record(std::string_view address, std::uint64_t now_millis);

  // The number of addresses held.
  std::size_t address_count() const;

 private:
  struct KeyedHash {
    std::uint64_t k0 = 0, k1 = 0;
    std::size_t operator()(const std::string& s) const;
  };
  struct Shard {
    explicit Shard(const KeyedHash& hash) : times(0, hash) {}
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, std::deque<std::uint64_t>, KeyedHash> times;
    std::uint64_t last_sweep = 0;
  };

  void sweep(Shard& shard, std::uint64_t cutoff, std::uint64_t now_millis);

  KeyedHash hash_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

// The process's tracker, made on first use.
RequestRateTracker& request_rate_tracker();

}  // namespace verided::nodes::security

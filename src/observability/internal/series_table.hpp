// SeriesTable: the recorder's insert-only map from (metric name, label pairs) to one
// metric cell. Internal to the metrics recorder.
//
// `find` takes no lock and writes no shared memory: it probes an open-addressing table
// of atomic pointers. Inserts take the table's mutex; when the table fills up a larger
// one is published and the old one is kept (never written again) until the table is
// destroyed, so a reader still probing it stays safe and at worst misses a new series,
// which the locked slow path of `get_or_create` then finds. Series are never removed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "observability/metrics.hpp"

namespace verided::observability::detail {

struct SeriesKey {
  std::string name;
  std::vector<std::pair<std::string, std::string>> labels;
  size_t hash = 0;

  bool equals(std::string_view other_name, Labels other_labels) const {
    if (name != other_name || labels.size() != other_labels.size()) return false;
    for (size_t i = 0; i < labels.size(); ++i) {
      if (labels[i].first != other_labels[i].key || labels[i].second != other_labels[i].value)
        return false;
    }
    return true;
  }
};

// A fast word-at-a-time hash (multiply-and-fold mixing); it only spreads series over
// the table, collisions are settled by comparing keys.
inline uint64_t fold_multiply(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

inline uint64_t hash_text(uint64_t seed, std::string_view text) {
  constexpr uint64_t k0 = 0xa0761d6478bd642fULL;
  constexpr uint64_t k1 = 0xe7037ed1a0b428dbULL;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = fold_multiply(seed ^ k0, n ^ k1);
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = fold_multiply(h ^ word, k1);
  }
  // The last 0-7 bytes are read with fixed-size (possibly overlapping) loads: a
  // variable-length copy into a word stalls store forwarding on every call.
  uint64_t tail = 0;
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    tail = (uint64_t{hi} << 32) | lo;
  } else if (n > 0) {
    tail = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
           (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
           static_cast<unsigned char>(p[n - 1]);
  }
  return fold_multiply(h ^ tail, k0);
}

inline size_t series_hash(std::string_view name, Labels labels) {
  uint64_t h = hash_text(0, name);
  for (const Label& l : labels) h = hash_text(hash_text(h, l.key), l.value);
  return static_cast<size_t>(h);
}

template <class Cell>
class SeriesTable {
 public:
  struct Series {
    template <class... Args>
    explicit Series(SeriesKey k, Args&&... args)
        : key(std::move(k)), cell(std::forward<Args>(args)...) {}
    SeriesKey key;
    Cell cell;
  };

  SeriesTable() { publish(std::make_unique<Slots>(kInitialCapacity)); }

  Cell* find(size_t hash, std::string_view name, Labels labels) const {
    return probe(*current_.load(std::memory_order_acquire), hash, name, labels);
  }

  // The cell of the series, created from `args` when it does not exist yet.
  template <class... Args>
  Cell& get_or_create(size_t hash, std::string_view name, Labels labels, Args&&... args) {
    if (Cell* cell = find(hash, name, labels)) return *cell;
    std::lock_guard lock(mu_);
    Slots* slots = current_.load(std::memory_order_relaxed);
    if (Cell* cell = probe(*slots, hash, name, labels)) return *cell;

    SeriesKey key{std::string(name), {}, hash};
    key.labels.reserve(labels.size());
    for (const Label& l : labels) key.labels.emplace_back(l.key, l.value);
    auto series = std::make_unique<Series>(std::move(key), std::forward<Args>(args)...);
    Series* raw = series.get();
    owned_.push_back(std::move(series));

    if (owned_.size() * 2 > slots->capacity) {
      auto bigger = std::make_unique<Slots>(slots->capacity * 2);
      for (const auto& s : owned_) place(*bigger, s.get());
      publish(std::move(bigger));
    } else {
      place(*slots, raw);
    }
    return raw->cell;
  }

  // Every series existing now, in creation order.
  std::vector<const Series*> snapshot() const {
    std::lock_guard lock(mu_);
    std::vector<const Series*> out;
    out.reserve(owned_.size());
    for (const auto& s : owned_) out.push_back(s.get());
    return out;
  }

 private:
  static constexpr size_t kInitialCapacity = 64;  // a power of two

  struct Slots {
    explicit Slots(size_t cap) : capacity(cap), entries(new std::atomic<Series*>[cap]()) {}
    size_t capacity;
    std::unique_ptr<std::atomic<Series*>[]> entries;
  };

  static Cell* probe(const Slots& slots, size_t hash, std::string_view name, Labels labels) {
    size_t mask = slots.capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Series* s = slots.entries[i].load(std::memory_order_acquire);
      if (s == nullptr) return nullptr;
      if (s->key.hash == hash && s->key.equals(name, labels)) return &s->cell;
    }
  }

  // Caller holds mu_ (or owns a table nobody else sees yet); the table has a free slot.
  static void place(Slots& slots, Series* s) {
    size_t mask = slots.capacity - 1;
    size_t i = s->key.hash & mask;
    while (slots.entries[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & mask;
    slots.entries[i].store(s, std::memory_order_release);
  }

  void publish(std::unique_ptr<Slots> slots) {
    current_.store(slots.get(), std::memory_order_release);
    tables_.push_back(std::move(slots));
  }

  std::atomic<Slots*> current_{nullptr};
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Slots>> tables_;  // every table ever published; current last
  std::vector<std::unique_ptr<Series>> owned_;
};

}  // namespace verided::observability::detail

/*
 * Records counters, gauges and histograms and renders them as Prometheus text. A record call
 * hashes the name and labels, finds or creates the cell in the table for its kind, and updates it
 * with relaxed atomics, so an existing series is updated without a lock. Rendering takes a
 * snapshot of each table, sorts it so that series of one name stand together, and adds up the
 * stripes. Label values can be passed through a cardinality check that returns long-lived views.
 * An optional process-wide recorder is installed once and then stays.
 */
#include "observability/metrics.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "observability/prometheus_text.hpp"
#include "observability/internal/series_table.hpp"

namespace verided::observability {

namespace {

// Both tables must stay in ascending order, because recording uses a binary search on them.
// Samples above the last bound go to the extra slot in HistogramStripe.
constexpr std::array<double, kBucketCount> kLatencyBounds = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
constexpr std::array<double, kBucketCount> kDurationBounds = {
    0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

// Counters and histograms are split into stripes, one cache line (or a few) each; a
// thread always writes the same stripe, so threads hammering one series do not bounce
// a cache line between cores. Readers add the stripes up.
constexpr size_t kStripes = 16;

size_t stripe_index() {
  static std::atomic<size_t> next{0};
  // Threads get stripes in turn, fixed at first use: the seventeenth shares stripe 0 with the
  // first. Sharing costs speed but not correctness, as stripes are updated atomically.
  thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return index;
}

// The alignment also pads the struct to 64 bytes, so neighbouring stripes in the array do not
// share a 64-byte line.
struct alignas(64) CounterStripe {
  std::atomic<uint64_t> value{0};
};

struct CounterCell {
  std::array<CounterStripe, kStripes> stripes;

  void add(uint64_t amount) {
    stripes[stripe_index()].value.fetch_add(amount, std::memory_order_relaxed);
  }
  // The stripes are read one after another, so an addition made during the loop may or may not be
  // counted.
  uint64_t total() const {
    uint64_t sum = 0;
    for (const auto& s : stripes) sum += s.value.load(std::memory_order_relaxed);
    return sum;
  }
};

// The double is kept as its bit pattern in an integer atomic. Concurrent sets do not combine; the
// last one stored wins.
struct GaugeCell {
  std::atomic<uint64_t> bits{std::bit_cast<uint64_t>(0.0)};

  void set(double v) { bits.store(std::bit_cast<uint64_t>(v), std::memory_order_relaxed); }
  double get() const { return std::bit_cast<double>(bits.load(std::memory_order_relaxed)); }
};

void atomic_add(std::atomic<uint64_t>& bits, double v) {
  uint64_t old = bits.load(std::memory_order_relaxed);
  // A failed exchange reloads `old`, and the sum is computed again from it, so no addition is
  // lost. The comparison is on bits, so the loop still finishes once the sum is NaN, which never
  // equals itself as a double.
  while (!bits.compare_exchange_weak(old, std::bit_cast<uint64_t>(std::bit_cast<double>(old) + v),
                                     std::memory_order_relaxed)) {
  }
}

struct alignas(64) HistogramStripe {
  // counts[i] holds the samples of bucket i alone (not cumulative); the last slot
  // holds samples above every bound, and NaN.
  std::array<std::atomic<uint64_t>, kBucketCount + 1> counts{};
  std::atomic<uint64_t> sum_bits{std::bit_cast<uint64_t>(0.0)};
};

struct HistogramCell {
  explicit HistogramCell(BucketSet set) : bounds(bucket_bounds(set)) {}

  void record(double v) {
    size_t bucket = kBucketCount;
    // lower_bound finds the first bound not below v, so bounds are inclusive: with the latency
    // bounds both 0.003 and 0.005 land in bucket 2, and 11 in the last slot, 13. NaN has to be
    // kept out, since its comparisons are all false and the search would return bucket 0.
    if (!std::isnan(v)) {
      bucket = static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), v) -
                                   bounds.begin());
    }
    HistogramStripe& s = stripes[stripe_index()];
    s.counts[bucket].fetch_add(1, std::memory_order_relaxed);
    // The count and the sum are separate atomics, so a render between these two steps sees the
    // sample in the bucket but not yet in the sum.
    atomic_add(s.sum_bits, v);
  }

  std::span<const double, kBucketCount> bounds;
  std::array<HistogramStripe, kStripes> stripes;
};

// Interned label values live as long as the process, so that record sites can hold
// them as string_views without owning anything. Identical values share one copy.
class InternPool {
 public:
  static InternPool& instance() {
    static InternPool* pool = new InternPool();  // never destroyed: copies outlive statics
    return *pool;
  }

  std::string_view intern(std::string_view value) {
    // Equal values hash to the same shard, so that shard's lock alone makes the lookup and the
    // insertion one step.
    Shard& shard = shards_[std::hash<std::string_view>{}(value) % kShards];
    std::lock_guard lock(shard.mu);
    if (auto it = shard.index.find(value); it != shard.index.end()) return *it;
    // The index must hold a view of the stored copy, not of `value`, whose memory belongs to the
    // caller and may go away.
    std::string_view copy = shard.storage.emplace_back(value);
    shard.index.insert(copy);
    return copy;
  }

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex mu;
    std::deque<std::string> storage;  // a deque never moves its elements on growth
    std::unordered_set<std::string_view> index;
  };
  std::array<Shard, kShards> shards_;
};

// The recorder's own set of interned values. Known values are found without a lock
// (the same insert-only table as the series); new values are admitted one at a time
// under a mutex, so the limit is never exceeded.
class InternedValues {
 public:
  // Returns either the interned copy or kOverCardinality, never a view of the caller's memory.
  // Values admitted earlier stay accepted after the limit is reached; a limit of 0 admits none.
  std::string_view check(std::string_view value, uint64_t limit) {
    size_t hash = detail::series_hash(value, {});
    if (auto* hit = table_.find(hash, value, {})) return *hit;
    if (count_.load(std::memory_order_acquire) >= limit) return over_limit(hash, value);
    std::lock_guard lock(admit_mu_);
    // Both tests are repeated under the lock, since another thread may have admitted this value or
    // taken the last place in between.
    if (auto* hit = table_.find(hash, value, {})) return *hit;
    if (count_.load(std::memory_order_relaxed) >= limit) return kOverCardinality;
    std::string_view copy = InternPool::instance().intern(value);
    table_.get_or_create(hash, value, {}, copy);
    // Counted only after the table holds the value: a thread that reads the full count with
    // acquire then also finds every value behind it in over_limit.
    count_.fetch_add(1, std::memory_order_release);
    return copy;
  }

 private:
  // The value may have been admitted by another thread just before the limit was hit.
  std::string_view over_limit(size_t hash, std::string_view value) const {
    if (auto* hit = table_.find(hash, value, {})) return *hit;
    return kOverCardinality;
  }

  detail::SeriesTable<std::string_view> table_;
  std::mutex admit_mu_;
  std::atomic<uint64_t> count_{0};
};

template <class Series>
std::vector<const Series*> sorted_by_key(std::vector<const Series*> series) {
  // render writes a header whenever the name changes, so the series of one name must be adjacent.
  // Sorting by labels as well makes the order independent of creation order.
  std::sort(series.begin(), series.end(), [](const Series* a, const Series* b) {
    if (a->key.name != b->key.name) return a->key.name < b->key.name;
    return a->key.labels < b->key.labels;
  });
  return series;
}

// Writes nothing when there are no labels and no `le`. A series with method="get" and an `le` of
// 0.5 gives {method="get",le="0.5"}. `le` is written unescaped, as render passes only number text
// or "+Inf".
void append_labels(std::string& out, const detail::SeriesKey& key, std::string_view le = {}) {
  if (key.labels.empty() && le.empty()) return;
  out += '{';
  bool first = true;
  for (const auto& [k, v] : key.labels) {
    if (!first) out += ',';
    first = false;
    prom::append_label_name(out, k);
    out += "=\"";
    prom::append_label_value(out, v);
    out += '"';
  }
  if (!le.empty()) {
    if (!first) out += ',';
    out += "le=\"";
    out += le;
    out += '"';
  }
  out += '}';
}

}  // namespace

std::span<const double, kBucketCount> bucket_bounds(BucketSet set) {
  return set == BucketSet::Duration ? std::span<const double, kBucketCount>(kDurationBounds)
                                    : std::span<const double, kBucketCount>(kLatencyBounds);
}

struct MetricsRecorder::Impl {
  explicit Impl(MetricsConfig config)
      : default_buckets(config.default_buckets), limit(config.cardinality_limit) {
    // `config` is this constructor's own copy, so its strings can be moved out. If a name occurs
    // twice, the later entry replaces the earlier one.
    for (auto& [name, set] : config.bucket_overrides) bucket_overrides[std::move(name)] = set;
    for (auto& [name, help] : config.descriptions) descriptions[std::move(name)] = std::move(help);
  }

  BucketSet buckets_for(std::string_view name) const {
    // The lookup needs a temporary std::string, so record_histogram calls this only when the
    // series is not found.
    auto it = bucket_overrides.find(std::string(name));
    return it == bucket_overrides.end() ? default_buckets : it->second;
  }

  // Read-only after construction.
  BucketSet default_buckets;
  std::unordered_map<std::string, BucketSet> bucket_overrides;
  uint64_t limit;

  // Added to by `describe` while the recorder is in use.
  mutable std::shared_mutex descriptions_mu;
  std::unordered_map<std::string, std::string> descriptions;

  detail::SeriesTable<CounterCell> counters;
  detail::SeriesTable<GaugeCell> gauges;
  detail::SeriesTable<HistogramCell> histograms;
  InternedValues interned;

  template <class Series>
  void append_header(std::string& out, const Series& s, std::string_view type) const {
    // A shared lock lets renders run side by side while keeping out `describe`, whose insertion
    // could rehash the map during the lookup.
    std::shared_lock lock(descriptions_mu);
    if (auto it = descriptions.find(s.key.name); it != descriptions.end()) {
      out += "# HELP ";
      prom::append_metric_name(out, s.key.name);
      out += ' ';
      prom::append_help_text(out, it->second);
      out += '\n';
    }
    out += "# TYPE ";
    prom::append_metric_name(out, s.key.name);
    out += ' ';
    out += type;
    out += '\n';
  }
};

void MetricsRecorder::describe(std::string_view name, std::string_view help) {
  std::unique_lock lock(impl_->descriptions_mu);
  // The first description of a name stays, including one from the configuration; later calls
  // change nothing.
  impl_->descriptions.try_emplace(std::string(name), help);
}

std::shared_ptr<MetricsRecorder> MetricsRecorder::create(MetricsConfig config) {
  return std::shared_ptr<MetricsRecorder>(new MetricsRecorder(std::move(config)));
}

MetricsRecorder::MetricsRecorder(MetricsConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

MetricsRecorder::~MetricsRecorder() = default;

uint64_t MetricsRecorder::cardinality_limit() const { return impl_->limit; }

void MetricsRecorder::increment_counter(std::string_view name, Labels labels, uint64_t amount) {
  // Label order is part of a series' identity, because hashing and comparison go position by
  // position: the same pairs in another order make a second series. An amount of 0 still creates
  // the series, which then renders as 0.
  impl_->counters.get_or_create(detail::series_hash(name, labels), name, labels).add(amount);
}

void MetricsRecorder::record_histogram(std::string_view name, Labels labels, double value) {
  size_t hash = detail::series_hash(name, labels);
  HistogramCell* cell = impl_->histograms.find(hash, name, labels);
  if (cell == nullptr) {
    // Another thread may create the series after the failed find; get_or_create looks again under
    // its lock and returns that cell. The bucket set is fixed when the cell is created.
    cell = &impl_->histograms.get_or_create(hash, name, labels, impl_->buckets_for(name));
  }
  cell->record(value);
}

void MetricsRecorder::set_gauge(std::string_view name, Labels labels, double value) {
  impl_->gauges.get_or_create(detail::series_hash(name, labels), name, labels).set(value);
}

std::string_view MetricsRecorder::check_cardinality(std::string_view value) {
  return impl_->interned.check(value, impl_->limit);
}

std::string MetricsRecorder::render() const {
  std::string out;
  auto fmt_u64 = [&out](uint64_t v) {
    fmt::format_int text(v);
    out.append(text.data(), text.size());
  };

  const detail::SeriesKey* family = nullptr;
  // Keeping a pointer to the previous key is enough, because the tables never remove a series and
  // its key stays in place during the render.
  auto starts_family = [&family](const detail::SeriesKey& key) {
    bool starts = family == nullptr || family->name != key.name;
    family = &key;
    return starts;
  };

  for (const auto* s : sorted_by_key(impl_->counters.snapshot())) {
    if (starts_family(s->key)) impl_->append_header(out, *s, "counter");
    prom::append_metric_name(out, s->key.name);
    append_labels(out, s->key);
    out += ' ';
    fmt_u64(s->cell.total());
    out += '\n';
  }

  // Reset for each kind, or a gauge named like the last counter would be written without its own
  // header.
  family = nullptr;
  for (const auto* s : sorted_by_key(impl_->gauges.snapshot())) {
    if (starts_family(s->key)) impl_->append_header(out, *s, "gauge");
    prom::append_metric_name(out, s->key.name);
    append_labels(out, s->key);
    out += ' ';
    prom::append_float(out, s->cell.get());
    out += '\n';
  }

  family = nullptr;
  for (const auto* s : sorted_by_key(impl_->histograms.snapshot())) {
    if (starts_family(s->key)) impl_->append_header(out, *s, "histogram");
    const HistogramCell& cell = s->cell;
    std::array<uint64_t, kBucketCount + 1> counts{};
    double sum = 0;
    // Stripes are merged before any bucket is written, as one series' samples may be spread over
    // all of them.
    for (const auto& stripe : cell.stripes) {
      for (size_t i = 0; i <= kBucketCount; ++i)
        counts[i] += stripe.counts[i].load(std::memory_order_relaxed);
      sum += std::bit_cast<double>(stripe.sum_bits.load(std::memory_order_relaxed));
    }
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= kBucketCount; ++i) {
      // Stored buckets are separate but the output is cumulative: stored counts 2, 1, 0 are
      // written as 2, 3, 3. The "+Inf" line thus holds the total, which is reused for _count, so
      // the two agree even while samples are being recorded.
      cumulative += counts[i];
      prom::append_metric_name(out, s->key.name);
      out += "_bucket";
      append_labels(out, s->key, i < kBucketCount ? prom::float_text(cell.bounds[i]) : "+Inf");
      out += ' ';
      fmt_u64(cumulative);
      out += '\n';
    }
    prom::append_metric_name(out, s->key.name);
    out += "_sum";
    append_labels(out, s->key);
    out += ' ';
    prom::append_float(out, sum);
    out += '\n';
    prom::append_metric_name(out, s->key.name);
    out += "_count";
    append_labels(out, s->key);
    out += ' ';
    fmt_u64(cumulative);
    out += '\n';
  }
  return out;
}

void increment_counter(MetricsRecorder& recorder, std::string_view name, Labels labels,
                       uint64_t amount) {
  recorder.increment_counter(name, labels, amount);
}

void record_histogram(MetricsRecorder& recorder, std::string_view name, Labels labels,
                      double value) {
  recorder.record_histogram(name, labels, value);
}

void set_gauge(MetricsRecorder& recorder, std::string_view name, Labels labels, double value) {
  recorder.set_gauge(name, labels, value);
}

std::string_view check_cardinality(MetricsRecorder& recorder, std::string_view value) {
  return recorder.check_cardinality(value);
}

namespace {

// Set once; the holder is never freed, so the recorder in it outlives every reader.
std::atomic<std::shared_ptr<MetricsRecorder>*> g_slot{nullptr};

}  // namespace

void install_global(std::shared_ptr<MetricsRecorder> recorder) {
  // A null recorder is ignored, and so is any call after the first successful one.
  if (!recorder || g_slot.load(std::memory_order_acquire) != nullptr) return;
  auto* holder = new std::shared_ptr<MetricsRecorder>(std::move(recorder));
  std::shared_ptr<MetricsRecorder>* expected = nullptr;
  // Two threads may both have seen an empty slot. The exchange lets one win, and the loser frees
  // its own holder, which no reader has seen.
  if (!g_slot.compare_exchange_strong(expected, holder, std::memory_order_acq_rel)) delete holder;
}

// Returns null until a recorder is installed. A non-null pointer can be kept, since the slot never
// changes again.
MetricsRecorder* global_recorder() {
  auto* holder = g_slot.load(std::memory_order_acquire);
  return holder == nullptr ? nullptr : holder->get();
}

void increment_counter_global(std::string_view name, Labels labels, uint64_t amount) {
  // Increments made before installation are dropped, not queued.
  if (MetricsRecorder* recorder = global_recorder()) recorder->increment_counter(name, labels, amount);
}

}  // namespace verided::observability

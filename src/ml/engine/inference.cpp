/*
 * Answers predictions from models held by name, with an optional cache of results and latency
 * figures on the side. predict is the centre: inside a read of models_ it looks the input up in
 * the cache, runs the model on a miss, stores the result and calls record. predict_batch cuts the
 * rows into chunks and sends each through predict. load_model and unload_model change models_
 * first and drop the model's cached results after. cache_ is null when the configured lifetime is
 * 0, so its users test it first.
 */
#include "ml/engine/inference.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/siphash.hpp"
#include "observability/diag.hpp"
#include "observability/metrics.hpp"

namespace verided::ml::engine {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kInferenceTarget = "verided_ml::engine::inference";
constexpr std::string_view kDurationMetric = "verided_inference_duration_seconds";
constexpr std::string_view kRequestsMetric = "verided_inference_requests_total";

void put_hash_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The input's shape and values in row-major order, as the cache compares them.
std::vector<double> row_major_copy(core::MatrixView x) {
  std::vector<double> out;
  out.reserve(x.rows * x.cols);
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < x.cols; ++j) out.push_back(x(i, j));
  return out;
}

std::string version_text(std::optional<std::uint64_t> v) { return v ? std::to_string(*v) : std::string("none"); }

double seconds_of(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e9; }

// now + ttl, or never when that instant cannot be represented.
Clock::time_point expiry(Clock::time_point now, std::uint64_t ttl_secs) {
  // Compared in whole seconds before adding, because the addition could overflow. An entry given
  // the maximum time point never expires, as every earlier clock reading stays below it.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (room < 0 || ttl_secs >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(ttl_secs));
}

void describe_metrics_once(observability::MetricsRecorder& recorder) {
  static std::once_flag once;
  std::call_once(once, [&] {
    recorder.describe(kDurationMetric,
                      "Inference request wall-clock latency in seconds, by model and cache hit/miss "
                      "(server-side histogram; complements the in-process percentile ring buffer).");
    recorder.describe(kRequestsMetric, "Total inference prediction requests served, by model and cache hit/miss.");
  });
}

}  // namespace

std::uint64_t input_hash(core::MatrixView x) {
  std::string bytes;
  bytes.reserve(16 + x.rows * x.cols * 8);
  // The shape goes in ahead of the values, so a 2x3 and a 3x2 matrix with the same six values give
  // different bytes.
  put_hash_u64(bytes, x.rows);
  put_hash_u64(bytes, x.cols);
  // Hashes bit patterns, not numeric values: 0.0 and -0.0 differ, and a NaN matches itself when
  // its bits are the same. same_input compares in the same way.
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < x.cols; ++j) put_hash_u64(bytes, std::bit_cast<std::uint64_t>(x(i, j)));
  return verided::core::siphash13(bytes);
}

// ---- prediction cache ----

class InferenceServer::Cache {
 public:
  struct Key {
    std::string model;
    std::uint64_t hash;
    bool operator==(const Key&) const = default;
  };

  // The cached predictions for exactly this input, when live. An expired entry is dropped.
  std::optional<std::vector<double>> find(const Key& key, core::MatrixView x, Clock::time_point now) {
    Shard& s = shard_of(key);
    {
      // Hits need only the shared lock, so they do not block each other; that is why last_used is
      // atomic.
      std::shared_lock lock(s.mu);
      const auto it = s.entries.find(key);
      if (it == s.entries.end()) return std::nullopt;
      if (now < it->second.expires_at) {
        // Two inputs may share a hash, so the stored input decides. A mismatch is a miss, and the
        // insert that follows in predict overwrites the entry.
        if (!same_input(it->second, x)) return std::nullopt;
        it->second.last_used.store(tick_.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
        return it->second.predictions;
      }
    }
    // A shared lock cannot be upgraded, so it is released first. Another thread may replace or
    // remove the entry in the gap, hence the second lookup and expiry test.
    std::unique_lock lock(s.mu);
    const auto it = s.entries.find(key);
    if (it != s.entries.end() && !(now < it->second.expires_at)) s.entries.erase(it);
    return std::nullopt;
  }

  void insert(Key key, core::MatrixView x, std::vector<double> predictions, Clock::time_point now,
              Clock::time_point expires_at) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mu);
    // Expired entries go first, so a live one is evicted only when the shard is still full.
    std::erase_if(s.entries, [&](const auto& kv) { return !(now < kv.second.expires_at); });
    // A key already present is overwritten and needs no room. Otherwise the entry with the lowest
    // tick, the one unused for longest, makes way.
    if (!s.entries.contains(key) && s.entries.size() >= kCacheEntriesPerShard) {
      const auto lru = std::min_element(s.entries.begin(), s.entries.end(), [](const auto& a, const auto& b) {
        return a.second.last_used.load(std::memory_order_relaxed) < b.second.last_used.load(std::memory_order_relaxed);
      });
      s.entries.erase(lru);
    }
    // The key has served shard_of and contains by now, so it may be moved. All fields are set
    // anew, because the entry may be an old one for the same key.
    Entry& e = s.entries[std::move(key)];
    e.predictions = std::move(predictions);
    e.expires_at = expires_at;
    e.rows = x.rows;
    e.cols = x.cols;
    e.input = row_major_copy(x);
    e.last_used.store(tick_.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
  }

  void drop_model(const std::string& model) {
    // The shard depends on the input's hash and not on the model name, so a model's entries can
    // lie in all shards.
    for (Shard& s : shards_) {
      std::unique_lock lock(s.mu);
      std::erase_if(s.entries, [&](const auto& kv) { return kv.first.model == model; });
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mu);
      n += s.entries.size();
    }
    return n;
  }

 private:
  struct Entry {
    std::vector<double> predictions;
    Clock::time_point expires_at;
    std::size_t rows = 0, cols = 0;
    std::vector<double> input;
    std::atomic<std::uint64_t> last_used{0};
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return static_cast<std::size_t>(k.hash); }
  };
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<Key, Entry, KeyHash> entries;
  };
  static constexpr std::size_t kShards = 16;

  static bool same_input(const Entry& e, core::MatrixView x) {
    // Checked first: equal shapes guarantee that k stays within e.input.
    if (e.rows != x.rows || e.cols != x.cols) return false;
    std::size_t k = 0;
    for (std::size_t i = 0; i < x.rows; ++i) {
      for (std::size_t j = 0; j < x.cols; ++j, ++k) {
        if (std::bit_cast<std::uint64_t>(e.input[k]) != std::bit_cast<std::uint64_t>(x(i, j))) return false;
      }
    }
    return true;
  }
  // The top four bits pick the shard, so a hash starting with hex A goes to shard 10. They reach
  // only 16 shards: a larger kShards would leave the rest unused.
  Shard& shard_of(const Key& key) { return shards_[(key.hash >> 60) % kShards]; }

  std::array<Shard, kShards> shards_;
  std::atomic<std::uint64_t> tick_{0};
};

// ---- server ----

InferenceServer::InferenceServer(InferenceConfig config, SteadyClock clock)
    : config_(config),
      clock_(std::move(clock)),
      ring_(std::make_unique<verided::core::PoisonMutex<std::vector<std::chrono::nanoseconds>>>()),
      models_(std::make_unique<verided::core::ShardedMap<LoadedModel>>()),
      cache_(config.cache_ttl_secs != 0 ? std::make_unique<Cache>() : nullptr) {
  (void)ring_->with([](auto& r) { r.reserve(1024); });
  observability::emit(observability::Level::Info, kInferenceTarget, "inference_server.created",
                      {{"batch_size", std::to_string(config_.batch_size)},
                       {"cache_ttl_secs", std::to_string(config_.cache_ttl_secs)},
                       {"max_models", std::to_string(config_.max_models)}});
}

InferenceServer::~InferenceServer() = default;

Result<void, MlError> InferenceServer::load_model(const std::string& name, std::optional<std::uint64_t> version,
                                                  std::unique_ptr<core::FittedModel> model) const {
  if (auto loadable = check_loadable(name); !loadable) return loadable;
  observability::emit(observability::Level::Info, kInferenceTarget, "inference_server.model_loaded",
                      {{"model", name}, {"version", version_text(version)}});
  models_->insert(name, LoadedModel{version, clock_(), std::move(model)});
  // Done after the insert, because dropping first would let a predict still running the old model
  // store its results again before the swap.
  if (cache_) cache_->drop_model(name);
  return {};
}

Result<void, MlError> InferenceServer::check_loadable(const std::string& name) const {
  if (name.empty()) return std::unexpected(MlError::invalid_input("model name must not be empty"));
  // Replacing a loaded name does not raise the count, so it passes at the limit: with max_models 2
  // and a and b loaded, a may be loaded again but c is refused.
  const bool loaded = models_->read(name, [](const LoadedModel* m) { return m != nullptr; });
  if (!loaded) {
    const std::size_t count = models_->size();
    if (count >= config_.max_models) {
      return std::unexpected(MlError::invalid_input(fmt::format(
          "cannot load model '{}': server already has {} models loaded (max {})", name, count, config_.max_models)));
    }
  }
  return {};
}

Result<void, MlError> InferenceServer::unload_model(const std::string& name) const {
  if (!models_->erase(name)) {
    return std::unexpected(MlError::invalid_input(fmt::format("model '{}' is not loaded", name)));
  }
  if (cache_) cache_->drop_model(name);
  observability::emit(observability::Level::Info, kInferenceTarget, "inference_server.model_unloaded", {{"model", name}});
  return {};
}

Result<std::vector<double>, MlError> InferenceServer::predict(const std::string& name, core::MatrixView x) const {
  const auto start = clock_();
  return models_->read(name, [&](const LoadedModel* loaded) -> Result<std::vector<double>, MlError> {
    if (!loaded) {
      return std::unexpected(
          MlError::invalid_input(fmt::format("model '{}' is not loaded — call load_model() first", name)));
    }
    std::optional<Cache::Key> key;
    if (cache_) {
      key = Cache::Key{name, input_hash(x)};
      if (auto hit = cache_->find(*key, x, clock_())) {
        record(clock_() - start, true, name);
        observability::emit(observability::Level::Debug, kInferenceTarget, "inference_server.predict",
                            {{"model", name}, {"cache", "hit"}});
        return std::move(*hit);
      }
    }
    auto predictions = loaded->model->predict(x);
    // A failed prediction is neither cached nor recorded, nor is a call for a model that is not
    // loaded.
    if (!predictions) return predictions;
    if (cache_) {
      // Read again after the model has run, so the lifetime starts when the result is ready.
      const auto now = clock_();
      cache_->insert(std::move(*key), x, *predictions, now, expiry(now, config_.cache_ttl_secs));
    }
    record(clock_() - start, false, name);
    observability::emit(observability::Level::Debug, kInferenceTarget, "inference_server.predict",
                        {{"model", name}, {"n_samples", std::to_string(x.rows)}, {"cache", "miss"}});
    return predictions;
  });
}

Result<std::vector<double>, MlError> InferenceServer::predict_batch(const std::string& name,
                                                                    core::MatrixView x) const {
  const std::size_t size = config_.batch_size;
  // A size of 0 means no splitting. Otherwise 10 rows with size 4 run as 4, 4 and 2.
  if (size == 0 || size >= x.rows) return predict(name, x);
  std::vector<double> out;
  out.reserve(x.rows);
  for (std::size_t start = 0; start < x.rows; start += size) {
    const std::size_t rows = std::min(size, x.rows - start);
    core::Matrix chunk(rows, x.cols);
    for (std::size_t i = 0; i < rows; ++i)
      for (std::size_t j = 0; j < x.cols; ++j) chunk(i, j) = x(start + i, j);
    // Every chunk is its own request, with its own model lookup, cache entry and latency sample.
    // An error discards the parts already gathered.
    auto part = predict(name, chunk);
    if (!part) return part;
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

void InferenceServer::record(Clock::duration elapsed, bool hit, const std::string& model) const {
  // clock_ is passed in from outside, so a backward step is counted as zero rather than as a
  // negative latency.
  const auto ns = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), std::chrono::nanoseconds(0));
  requests_.fetch_add(1, std::memory_order_relaxed);
  (hit ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
  // A poisoned ring is no longer used; the counters keep working.
  (void)ring_->with([&](std::vector<std::chrono::nanoseconds>& ring) {
    // New samples are appended, so the front holds the oldest. Dropping half at once makes the
    // costly shift happen once in kRingLimit / 2 requests and not on each.
    if (ring.size() >= kRingLimit) ring.erase(ring.begin(), ring.begin() + kRingLimit / 2);
    ring.push_back(ns);
  });
  observability::MetricsRecorder* recorder = observability::global_recorder();
  if (!recorder) return;
  describe_metrics_once(*recorder);
  const std::string_view label = recorder->check_cardinality(model);
  const std::string_view cache = hit ? "hit" : "miss";
  recorder->record_histogram(kDurationMetric, {{"cache", cache}, {"model", label}}, seconds_of(ns));
  recorder->increment_counter(kRequestsMetric, {{"cache", cache}, {"model", label}}, 1);
}

InferenceStats InferenceServer::get_metrics() const {
  InferenceStats s;
  s.request_count = requests_.load(std::memory_order_relaxed);
  s.cache_hits = hits_.load(std::memory_order_relaxed);
  s.cache_misses = misses_.load(std::memory_order_relaxed);
  // Divides by hits plus misses, not by requests_: the counters are read separately and may be out
  // of step during a record, and this sum keeps the rate between 0 and 1.
  const std::uint64_t seen = s.cache_hits + s.cache_misses;
  s.cache_hit_rate = seen == 0 ? std::nan("") : static_cast<double>(s.cache_hits) / static_cast<double>(seen);
  // A copy is sorted, as sorting the ring itself would lose the age order that record drops by.
  auto sorted = ring_->with([](std::vector<std::chrono::nanoseconds>& r) { return r; });
  if (!sorted || sorted->empty()) return s;
  std::sort(sorted->begin(), sorted->end());
  const std::size_t n = sorted->size();
  auto at = [&](double q) {
    // Nearest rank: with 10 samples, 0.5 gives rank 5 and index 4, while 0.95 gives 9.5, rounded
    // up to rank 10 and index 9.
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(n)));
    return (*sorted)[std::min(n - 1, std::max<std::size_t>(rank, 1) - 1)];
  };
  s.p50_latency = at(0.5);
  s.p95_latency = at(0.95);
  s.p99_latency = at(0.99);
  return s;
}

std::vector<ModelSummary> InferenceServer::list_models() const {
  const auto now = clock_();
  std::vector<ModelSummary> out;
  auto scan = models_->scan([&](const std::string& name, const LoadedModel& m) -> std::optional<ModelSummary> {
    const auto up = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m.loaded_at);
    // A model loaded after `now` was read would show a negative time, so it is held at zero.
    return ModelSummary{name, m.version, std::max(up, std::chrono::nanoseconds(0))};
  });
  while (auto item = scan.next()) out.push_back(std::move(*item));
  return out;
}

std::size_t InferenceServer::model_count() const { return models_->size(); }

std::size_t InferenceServer::cache_size() const { return cache_ ? cache_->size() : 0; }

}  // namespace verided::ml::engine

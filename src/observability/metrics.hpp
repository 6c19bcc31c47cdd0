// MetricsRecorder: the process's registry of counters, gauges and histograms, each
// series identified by a metric name and an ordered list of label pairs, rendered as
// Prometheus text. Also the label-value cardinality guard and the process-wide slot.
//
// Every operation is thread-safe. Recording into an existing series takes no lock: the
// series is found in a lock-free table and counters and histograms are striped across
// cache lines so that threads do not contend. Creating a series takes a short lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verided::observability {

// The two sets of histogram upper bounds, in seconds (13 ascending bounds each).
enum class BucketSet { Latency, Duration };

inline constexpr size_t kBucketCount = 13;
std::span<const double, kBucketCount> bucket_bounds(BucketSet set);

struct MetricsConfig {
  // Histograms whose buckets differ from the default; names match exactly, and a later
  // entry for the same name wins.
  std::vector<std::pair<std::string, BucketSet>> bucket_overrides;
  // Help texts by metric name; a later entry for the same name wins.
  std::vector<std::pair<std::string, std::string>> descriptions;
  // The most distinct label values the cardinality guard keeps.
  uint64_t cardinality_limit = 512;
  BucketSet default_buckets = BucketSet::Latency;
};

struct Label {
  std::string_view key;
  std::string_view value;
};

// A borrowed list of label pairs, in the order that identifies the series. Built from a
// braced list at the call site ({{"route", r}, {"method", m}}) or from a container.
class Labels {
 public:
  Labels() = default;
  Labels(std::initializer_list<Label> list) : items_(list.begin(), list.size()) {}
  Labels(std::span<const Label> items) : items_(items) {}
  Labels(const std::vector<Label>& items) : items_(items) {}

  const Label* begin() const { return items_.data(); }
  const Label* end() const { return items_.data() + items_.size(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Label& operator[](size_t i) const { return items_[i]; }

 private:
  std::span<const Label> items_;
};

// The label value that `check_cardinality` returns once the limit is reached.
inline constexpr std::string_view kOverCardinality = "__over_cardinality__";

class MetricsRecorder {
 public:
  static std::shared_ptr<MetricsRecorder> create(MetricsConfig config);
  ~MetricsRecorder();

  MetricsRecorder(const MetricsRecorder&) = delete;
  MetricsRecorder& operator=(const MetricsRecorder&) = delete;

  void increment_counter(std::string_view name, Labels labels, uint64_t amount);
  void record_histogram(std::string_view name, Labels labels, double value);
  void set_gauge(std::string_view name, Labels labels, double value);
  // Adds the help text of a metric; a text the configuration or an earlier call gave stays.
  void describe(std::string_view name, std::string_view help);

  // The text to record as a label value: `value` itself (an interned copy that lives
  // as long as the process) while fewer than `cardinality_limit` distinct values have
  // been seen, and for every value seen before; otherwise "__over_cardinality__".
  std::string_view check_cardinality(std::string_view value);

  // The whole registry in the Prometheus text format: counter families, then gauge
  // families, then histogram families, each group ordered by metric name and each
  // family's series by their label pairs.
  std::string render() const;

  uint64_t cardinality_limit() const;

  struct Impl;

 private:
  explicit MetricsRecorder(MetricsConfig config);
  std::unique_ptr<Impl> impl_;
};

// Free-function forms of the recorder's operations.
void increment_counter(MetricsRecorder& recorder, std::string_view name, Labels labels,
                       uint64_t amount);
void record_histogram(MetricsRecorder& recorder, std::string_view name, Labels labels,
                      double value);
void set_gauge(MetricsRecorder& recorder, std::string_view name, Labels labels, double value);
std::string_view check_cardinality(MetricsRecorder& recorder, std::string_view value);

// Puts `recorder` in the process-wide slot if the slot is empty; otherwise the installed
// recorder stays and `recorder` is only released. The slot is never emptied.
void install_global(std::shared_ptr<MetricsRecorder> recorder);

// The installed recorder, or nullptr before the first install. The pointer stays valid
// until the process ends; reading it never blocks.
MetricsRecorder* global_recorder();

// `increment_counter` on the installed recorder; nothing when the slot is empty.
void increment_counter_global(std::string_view name, Labels labels, uint64_t amount);

}  // namespace verided::observability

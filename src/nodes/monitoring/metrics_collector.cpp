// MetricsCollectorNode: aggregates the metric samples of one execution by kind (counters
// summed, gauges keeping their last value, histograms keeping every value) and renders the
// aggregates both as a snapshot object and as Prometheus exposition text.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/text_forms.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/slices.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::monitoring {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kMetricsCollector = "MetricsCollectorNode";

std::vector<workflow::ParamDef> collector_inputs(builtin::Describe d) {
  return builtin::make_params({{"metrics", ParamType::array_of(K::Object), true, std::nullopt,
                                "Array of {name, type: counter|gauge|histogram, value, labels}"}},
                              d);
}

std::vector<workflow::ParamDef> collector_outputs(builtin::Describe d) {
  return builtin::make_params({{"recorded", K::Integer, false, std::nullopt, "Number of metrics recorded"},
                               {"prometheus_text", K::String, false, std::nullopt, "Prometheus exposition format text"},
                               {"metrics_snapshot", K::Object, false, std::nullopt, "Structured metrics snapshot"}},
                              d);
}

// Metric names to their aggregate, looked up by the name's bytes without copying them; a
// name is copied once, when it first appears. Listed in byte order only at the end. Names
// are mostly short: up to 16 bytes are mixed as two words, longer ones by the library hash.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    constexpr std::size_t kShort = 16;
    if (name.size() > kShort) return std::hash<std::string_view>{}(name);
    std::uint64_t words[2] = {0, 0};
    std::memcpy(words, name.data(), name.size());
    const std::uint64_t h = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15ULL) ^ name.size()) * 0xFF51AFD7ED558CCDULL;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};
template <class T>
using ByName = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

template <class T>
T& aggregate_of(ByName<T>& map, std::string_view name) {
  auto it = map.find(name);
  if (it == map.end()) it = map.emplace(std::string(name), T{}).first;
  return it->second;
}

template <class T>
std::vector<const typename ByName<T>::value_type*> in_name_order(const ByName<T>& map) {
  std::vector<const typename ByName<T>::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// The aggregates of one execution.
struct MetricAggregates {
  ByName<double> counters;
  ByName<double> gauges;
  ByName<std::vector<double>> histograms;
  std::int64_t recorded = 0;
};

// The members of a sample the collector reads; null when absent.
struct SampleMembers {
  const Value* name = nullptr;
  const Value* kind = nullptr;
  const Value* value = nullptr;
};

// One walk over a small sample's entries in place of a search per member; a large one is
// searched.
SampleMembers sample_members(const ValueMap& sample) {
  constexpr std::size_t kWalked = 8;
  static const core::SharedText name_key{"name"}, type_key{"type"}, value_key{"value"};
  if (sample.size() > kWalked) return {sample.find("name"), sample.find("type"), sample.find("value")};
  SampleMembers m;
  for (const auto& [key, member] : sample) {
    if (key == name_key) m.name = &member;
    else if (key == type_key) m.kind = &member;
    else if (key == value_key) m.value = &member;
  }
  return m;
}

const core::SharedText* text_of(const Value* member) { return member != nullptr ? member->if_string() : nullptr; }

enum class MetricKind : std::uint8_t { Counter, Gauge, Histogram };

// Any kind word but these two makes a gauge.
MetricKind kind_of(const core::SharedText* word) {
  if (word != nullptr && word->view() == "histogram") return MetricKind::Histogram;
  if (word != nullptr && word->view() == "counter") return MetricKind::Counter;
  return MetricKind::Gauge;
}

// A counter sample as read: its name, as the index of the name among those of the slice
// that read it, and its value.
struct CounterSample {
  std::uint32_t name;
  double value;
};

// What one slice of the list holds, aggregated as far as the slices that come before it do
// not matter: the names it carries (each once, copied from its first sample), every counter
// sample in order (a sum must add them after those of the earlier slices), each name's last
// gauge value and each name's histogram values in order.
struct ReadSlice {
  std::vector<std::string> names;
  std::vector<CounterSample> counters;
  std::vector<std::optional<double>> gauges;
  std::vector<std::vector<double>> histograms;
  std::int64_t recorded = 0;
};

class SliceReader {
 public:
  explicit SliceReader(std::size_t room) { slice_.counters.reserve(room); }

  void read(const ValueMap& sample) {
    const SampleMembers members = sample_members(sample);
    const core::SharedText* name_text = text_of(members.name);
    const std::uint32_t name = index_of(name_text != nullptr ? name_text->view() : kUnknown);
    const double value = (members.value != nullptr ? number_value(*members.value) : std::nullopt).value_or(1.0);
    switch (kind_of(text_of(members.kind))) {
      case MetricKind::Histogram: slice_.histograms[name].push_back(value); break;
      case MetricKind::Counter: slice_.counters.push_back({name, value}); break;
      case MetricKind::Gauge: slice_.gauges[name] = value; break;
    }
    ++slice_.recorded;
  }

  ReadSlice done() { return std::move(slice_); }

 private:
  std::uint32_t index_of(std::string_view name) {
    auto it = indexes_.find(name);
    if (it == indexes_.end()) {
      it = indexes_.emplace(std::string(name), static_cast<std::uint32_t>(slice_.names.size())).first;
      slice_.names.emplace_back(name);
      slice_.gauges.emplace_back();
      slice_.histograms.emplace_back();
    }
    return it->second;
  }

  ByName<std::uint32_t> indexes_;
  ReadSlice slice_;
};

// How far ahead of the sample being read the loop asks for a sample's entries.
constexpr std::size_t kLookAhead = 8;

// How many samples a slice reads between two reports of how far it has read.
constexpr std::size_t kReportEvery = 4'096;

// Reads the samples [begin, end) of the list, reporting its progress to `reported`.
template <class Report>
ReadSlice read_samples(const core::Array& samples, Slice slice, Report reported) {
  SliceReader reader(slice.size());
  for (std::size_t i = slice.begin; i < slice.end; ++i) {
    if (i + kLookAhead < slice.end)
      if (const ValueMap* ahead = samples[i + kLookAhead].if_object()) node_util::prefetch_entries(*ahead);
    if (const ValueMap* sample = samples[i].if_object()) reader.read(*sample);
    if ((i + 1 - slice.begin) % kReportEvery == 0) reported(i + 1);
  }
  reported(slice.end);
  return reader.done();
}

// Adds a slice to the aggregates of the slices before it, as recording its samples one by
// one would: counters add its samples in order (each name's total looked up once), its gauge
// values come later than theirs, and its histogram values follow theirs.
void record_slice(MetricAggregates& aggregates, ReadSlice& slice) {
  std::vector<double*> totals(slice.names.size(), nullptr);
  for (const CounterSample& sample : slice.counters) {
    double*& total = totals[sample.name];
    if (total == nullptr) total = &aggregate_of(aggregates.counters, slice.names[sample.name]);
    *total += sample.value;
  }
  for (std::size_t name = 0; name < slice.names.size(); ++name) {
    if (slice.gauges[name]) aggregate_of(aggregates.gauges, slice.names[name]) = *slice.gauges[name];
    std::vector<double>& values = slice.histograms[name];
    if (values.empty()) continue;
    std::vector<double>& all = aggregate_of(aggregates.histograms, slice.names[name]);
    if (all.empty()) all = std::move(values);
    else all.insert(all.end(), values.begin(), values.end());
  }
  aggregates.recorded += slice.recorded;
}

// Lets the samples of a list read in several slices go on one helper thread, close behind
// the readers: each slice reports how far it has read, and the helper lets go of what every
// slice has read so far, round after round, while the execution goes on; they are all gone
// when it is destroyed. One thread, because the samples were most likely allocated by one
// thread, and frees from several threads at once into one allocator arena queue on its lock.
// A list of one slice, or one read without a thread to be had, goes at the end, on the
// destroying thread.
class SampleRelease {
 public:
  SampleRelease(core::Array& samples, const std::vector<Slice>& slices)
      : samples_(samples), slices_(slices), read_to_(std::make_unique<std::atomic<std::size_t>[]>(slices.size())) {
    for (std::size_t i = 0; i < slices.size(); ++i) read_to_[i].store(slices[i].begin, std::memory_order_relaxed);
    if (slices.size() < 2) return;
    try {
      releaser_ = std::jthread([this] { release_all(); });
    } catch (const std::system_error&) {
      // released at the end instead
    }
  }
  SampleRelease(const SampleRelease&) = delete;
  SampleRelease& operator=(const SampleRelease&) = delete;
  ~SampleRelease() {
    if (releaser_.joinable()) {
      for (std::size_t i = 0; i < slices_.size(); ++i) read_up_to(i, slices_[i].end);  // a slice that failed is read too
      releaser_.join();
    }
    core::Array().swap(samples_);
  }

  // The samples of the slice before `end` are no longer looked at.
  void read_up_to(std::size_t slice, std::size_t end) {
    read_to_[slice].store(end, std::memory_order_release);
    reports_.fetch_add(1, std::memory_order_release);
    reports_.notify_one();
  }

 private:
  void release_all() {
    std::vector<std::size_t> released(slices_.size());
    for (std::size_t i = 0; i < slices_.size(); ++i) released[i] = slices_[i].begin;
    for (;;) {
      const std::size_t seen = reports_.load(std::memory_order_acquire);
      bool all_gone = true;
      for (std::size_t i = 0; i < slices_.size(); ++i) {
        const std::size_t read_to = read_to_[i].load(std::memory_order_acquire);
        for (; released[i] < read_to; ++released[i]) samples_[released[i]] = Value();
        all_gone = all_gone && released[i] == slices_[i].end;
      }
      if (all_gone) return;
      reports_.wait(seen, std::memory_order_acquire);
    }
  }

  core::Array& samples_;
  const std::vector<Slice>& slices_;
  std::unique_ptr<std::atomic<std::size_t>[]> read_to_;
  std::atomic<std::size_t> reports_{0};
  std::jthread releaser_;
};

// Samples are read independently of one another, so a long list is read in slices at once,
// and the slices then join the aggregates in list order: every sum adds its values in the
// order of the list and the last gauge value is the list's last.
constexpr std::size_t kSamplesPerSlice = 32'768;

MetricAggregates aggregate_samples(const core::Array& metrics, const std::vector<Slice>& slices, SampleRelease& release) {
  std::vector<ReadSlice> read(slices.size());
  run_slices(slices.size(), [&](std::size_t i) {
    read[i] = read_samples(metrics, slices[i], [&](std::size_t end) { release.read_up_to(i, end); });
  });
  MetricAggregates aggregates;
  for (ReadSlice& slice : read) record_slice(aggregates, slice);
  return aggregates;
}

// Summed in recording order, so the total is the same whichever way the text is read.
double histogram_sum(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum;
}

// Appends one line, its parts in order, straight onto the text.
void append_exposition_line(std::string& text, std::initializer_list<std::string_view> parts) {
  if (!text.empty()) text += '\n';
  for (std::string_view part : parts) text += part;
}

void append_type_line(std::string& text, std::string_view name, std::string_view kind) {
  append_exposition_line(text, {"# TYPE ", name, " ", kind});
}

void append_sample_line(std::string& text, std::string_view name, std::string_view suffix, std::string_view number) {
  append_exposition_line(text, {name, suffix, " ", number});
}

// No HELP lines, labels or buckets; names go out unchanged.
std::string exposition_text(const MetricAggregates& aggregates) {
  std::string text;
  for (const auto* counter : in_name_order(aggregates.counters)) {
    append_type_line(text, counter->first, "counter");
    append_sample_line(text, counter->first, "", core::text_forms::float_display(counter->second));
  }
  for (const auto* gauge : in_name_order(aggregates.gauges)) {
    append_type_line(text, gauge->first, "gauge");
    append_sample_line(text, gauge->first, "", core::text_forms::float_display(gauge->second));
  }
  for (const auto* histogram : in_name_order(aggregates.histograms)) {
    append_type_line(text, histogram->first, "histogram");
    append_sample_line(text, histogram->first, "_sum", core::text_forms::float_display(histogram_sum(histogram->second)));
    append_sample_line(text, histogram->first, "_count", std::to_string(histogram->second.size()));
  }
  return text;
}

template <class T, class ToValue>
Value snapshot_section(const ByName<T>& map, ToValue to_value) {
  std::vector<ValueMap::Entry> entries;
  entries.reserve(map.size());
  for (const auto* entry : in_name_order(map)) entries.emplace_back(entry->first, to_value(entry->second));
  return Value(ValueMap::from_entries(std::move(entries)));
}

Value metrics_snapshot(const MetricAggregates& aggregates) {
  const auto number = [](double x) { return Value(x); };
  const auto list = [](const std::vector<double>& xs) {
    core::Array out;
    out.reserve(xs.size());
    for (double x : xs) out.emplace_back(x);
    return Value(std::move(out));
  };
  return Value(node_util::map_of("counters", snapshot_section(aggregates.counters, number), "gauges",
                                 snapshot_section(aggregates.gauges, number), "histograms",
                                 snapshot_section(aggregates.histograms, list)));
}

async::Task<workflow::NodeResult> collect_metrics(ValueMap inputs) {
  auto metrics = owned_data_list(inputs, "metrics");
  if (!metrics) co_return std::unexpected(std::move(metrics.error()));
  core::Array& samples = **metrics;
  const std::vector<Slice> slices = slices_of(samples.size(), kSamplesPerSlice);
  // The samples go while the aggregates are made and rendered.
  SampleRelease release(samples, slices);
  const MetricAggregates aggregates = aggregate_samples(samples, slices, release);
  co_return node_util::map_of("metrics_snapshot", metrics_snapshot(aggregates), "prometheus_text",
                               exposition_text(aggregates), "recorded", aggregates.recorded);
}

ConfigFreeType collector_type() {
  return described_type(kMetricsCollector, &collector_inputs, &collector_outputs, &collect_metrics);
}

}  // namespace

workflow::NodeMetadata metrics_collector_metadata() { return config_free_metadata(collector_type()); }

std::unique_ptr<workflow::NodeFactory> metrics_collector_factory() { return config_free_factory(collector_type()); }

}  // namespace verided::nodes::monitoring

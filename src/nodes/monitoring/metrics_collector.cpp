// MetricsCollectorNode: aggregates the metric samples of one execution by kind (counters
// summed, gauges keeping their last value, histograms keeping every value) and renders the
// aggregates both as a snapshot object and as Prometheus exposition text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "core/setting_words.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/slices.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::monitoring {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kMetricsCollector = "MetricsCollectorNode";

// A sample's members are declared so a misspelt one ("tpye") is refused naming its place
// rather than leaving a histogram exported as a gauge.
const workflow::NodeSettings& collector_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "metrics",
       .kind = SettingKind::Array,
       .description = "Array of {name, type: counter|gauge|histogram, value, labels}",
       .required = true,
       .element = SettingKind::Object,
       .members = {{.key = "name", .kind = SettingKind::Text, .description = "The metric's name",
                    .default_value = Value::from_str("unknown")},
                   {.key = "type",
                    .kind = SettingKind::Word,
                    .description = "counter, gauge or histogram",
                    .default_value = Value::from_str("gauge"),
                    .words = {"counter", "gauge", "histogram"}},
                   // Not declared a Number: a gauge may be NaN, and the exposition writes it so.
                   {.key = "value", .description = "The sample's value, a number (default 1)"},
                   {.key = "labels",
                    .kind = SettingKind::Object,
                    .description = "The sample's labels; the exposition text sums a name's samples without them"}}},
  }};
  return declared;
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

template <class Map>
auto in_name_order(Map& map) {
  std::vector<decltype(&*map.begin())> entries;
  entries.reserve(map.size());
  for (auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// A histogram's values in recording order, as the snapshot lists them, and their sum, added
// in that order so the total is the same whichever way the text is read.
struct Histogram {
  core::Array values;
  double sum = 0.0;
};

// The aggregates of one execution.
struct MetricAggregates {
  ByName<double> counters;
  ByName<double> gauges;
  ByName<Histogram> histograms;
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
  if (sample.size() > kWalked) return {sample.find("name"), sample.find("type"), sample.find("value")};
  SampleMembers m;
  for (const auto& [key, member] : sample) {
    const std::string_view word = key.view();
    if (word == "name") m.name = &member;
    else if (word == "type") m.kind = &member;
    else if (word == "value") m.value = &member;
  }
  return m;
}

const core::SharedText* text_of(const Value* member) { return member != nullptr ? member->if_string() : nullptr; }

// In the order of kMetricKindWords; a sample without a type is a gauge.
enum class MetricKind : std::uint8_t { Counter, Gauge, Histogram };
constexpr std::array<std::string_view, 3> kMetricKindWords{"counter", "gauge", "histogram"};

// The kind a sample's type names; none for a type that names no kind (a misspelt "Countr"
// must not export a gauge) or is no text. The exact words skip the folding: nearly every
// sample writes one.
std::optional<MetricKind> kind_of(const Value* type) {
  if (type == nullptr || type->is_null()) return MetricKind::Gauge;
  const core::SharedText* word = type->if_string();
  if (word == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < kMetricKindWords.size(); ++i)
    if (word->view() == kMetricKindWords[i]) return static_cast<MetricKind>(i);
  if (auto at = core::setting_words::find(word->view(), kMetricKindWords)) return static_cast<MetricKind>(*at);
  return std::nullopt;
}

// A name of up to 16 bytes, as most metric names are, held as its length and two words that
// tell it apart from every other such name: its first and last eight bytes (which overlap
// for fewer than 16), or for a shorter one its first and last four, or its first, middle and
// last byte. Each read lies inside the name.
struct ShortName {
  static constexpr std::size_t kMaxSize = 16;

  explicit ShortName(std::string_view name) : size(name.size()) {
    const char* p = name.data();
    const std::size_t n = name.size();
    if (n >= 8) {
      first = load<std::uint64_t>(p);
      last = load<std::uint64_t>(p + n - 8);
    } else if (n >= 4) {
      first = load<std::uint32_t>(p) | (std::uint64_t{load<std::uint32_t>(p + n - 4)} << 32);
    } else if (n > 0) {
      first = byte(p[0]) | (byte(p[n / 2]) << 8) | (byte(p[n - 1]) << 16);
    }
  }

  static std::uint64_t byte(char c) { return static_cast<unsigned char>(c); }

  template <class Word>
  static Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }

  std::uint64_t mixed() const {
    const std::uint64_t h = (first ^ ((last << 29) | (last >> 35)) ^ size) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 32);
  }

  friend bool operator==(const ShortName&, const ShortName&) = default;

  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t size = 0;
};

// Short names to a slice's name indexes: open addressing over a power-of-two table kept at
// most half full, so a lookup is one mix and, mostly, one comparison of three words.
class ShortNameIndex {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  ShortNameIndex() : slots_(kFirstCapacity) {}

  // The index stored for the name; a new slot holds kAbsent, for the caller to fill.
  std::uint32_t& slot(const ShortName& name) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& found = probe(slots_, name);
    if (found.index == kAbsent) {
      found.name = name;
      ++used_;
    }
    return found.index;
  }

 private:
  static constexpr std::size_t kFirstCapacity = 256;

  struct Slot {
    ShortName name{std::string_view()};
    std::uint32_t index = kAbsent;
  };

  static Slot& probe(std::vector<Slot>& slots, const ShortName& name) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = name.mixed() & mask;; i = (i + 1) & mask)
      if (slots[i].index == kAbsent || slots[i].name == name) return slots[i];
  }

  void grow() {
    std::vector<Slot> larger(slots_.size() * 2);
    for (const Slot& slot : slots_)
      if (slot.index != kAbsent) probe(larger, slot.name) = slot;
    slots_ = std::move(larger);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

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
  std::optional<std::size_t> refused;  // the position of the slice's first sample of no known type or value
};

class SliceReader {
 public:
  explicit SliceReader(std::size_t room) { slice_.counters.reserve(room); }

  void read(const ValueMap& sample, std::size_t position) {
    const SampleMembers members = sample_members(sample);
    const std::optional<MetricKind> kind = kind_of(members.kind);
    if (!kind) {
      if (!slice_.refused) slice_.refused = position;
      return;
    }
    // A value that is no number is refused, never counted as the 1 an absent one stands for.
    const std::optional<double> given =
        members.value != nullptr && !members.value->is_null() ? number_value(*members.value) : 1.0;
    if (!given) {
      if (!slice_.refused) slice_.refused = position;
      return;
    }
    const core::SharedText* name_text = text_of(members.name);
    const std::uint32_t name = index_of(name_text != nullptr ? name_text->view() : kUnknown);
    const double value = *given;
    switch (*kind) {
      case MetricKind::Histogram: slice_.histograms[name].push_back(value); break;
      case MetricKind::Counter: slice_.counters.push_back({name, value}); break;
      case MetricKind::Gauge: slice_.gauges[name] = value; break;
    }
    ++slice_.recorded;
  }

  ReadSlice done() { return std::move(slice_); }

 private:
  std::uint32_t index_of(std::string_view name) {
    if (name.size() <= ShortName::kMaxSize) {
      std::uint32_t& index = short_indexes_.slot(ShortName(name));
      if (index == ShortNameIndex::kAbsent) index = add_name(name);
      return index;
    }
    auto it = long_indexes_.find(name);
    if (it == long_indexes_.end()) it = long_indexes_.emplace(std::string(name), add_name(name)).first;
    return it->second;
  }

  std::uint32_t add_name(std::string_view name) {
    const auto index = static_cast<std::uint32_t>(slice_.names.size());
    slice_.names.emplace_back(name);
    slice_.gauges.emplace_back();
    slice_.histograms.emplace_back();
    return index;
  }

  ShortNameIndex short_indexes_;
  ByName<std::uint32_t> long_indexes_;
  ReadSlice slice_;
};

// How far ahead of the sample being read the loop asks for a sample's entries.
constexpr std::size_t kLookAhead = 8;

ReadSlice read_samples(const core::Array& samples, Slice slice) {
  SliceReader reader(slice.size());
  for (std::size_t i = slice.begin; i < slice.end; ++i) {
    if (i + kLookAhead < slice.end)
      if (const ValueMap* ahead = samples[i + kLookAhead].if_object()) node_util::prefetch_entries(*ahead);
    if (const ValueMap* sample = samples[i].if_object()) reader.read(*sample, i);
  }
  return reader.done();
}

// Samples are read independently of one another, so a long list is read in slices at once,
// and the slices then join the aggregates in list order: every sum adds its values in the
// order of the list and the last gauge value is the list's last.
constexpr std::size_t kSamplesPerSlice = 32'768;

// Each name's histogram values as the slices read them, in slice order: joined into the
// name's one list once every slice is read.
using HistogramParts = ByName<std::vector<const std::vector<double>*>>;

// Adds a slice to the aggregates of the slices before it, as recording its samples one by
// one would: counters add its samples in order (each name's total looked up once), its gauge
// values come later than theirs, and its histogram values follow theirs.
void record_slice(MetricAggregates& aggregates, HistogramParts& histograms, const ReadSlice& slice) {
  std::vector<double*> totals(slice.names.size(), nullptr);
  for (const CounterSample& sample : slice.counters) {
    double*& total = totals[sample.name];
    if (total == nullptr) total = &aggregate_of(aggregates.counters, slice.names[sample.name]);
    *total += sample.value;
  }
  for (std::size_t name = 0; name < slice.names.size(); ++name) {
    if (slice.gauges[name]) aggregate_of(aggregates.gauges, slice.names[name]) = *slice.gauges[name];
    if (!slice.histograms[name].empty())
      aggregate_of(histograms, slice.names[name]).push_back(&slice.histograms[name]);
  }
  aggregates.recorded += slice.recorded;
}

// One name's list made from its parts, summed as it is made.
void join_histogram(Histogram& histogram, const std::vector<const std::vector<double>*>& parts) {
  std::size_t count = 0;
  for (const auto* part : parts) count += part->size();
  histogram.values.reserve(count);
  for (const auto* part : parts) {
    for (double v : *part) {
      histogram.values.emplace_back(v);
      histogram.sum += v;
    }
  }
}

// Histogram values join one list per name, each list made once, on helper threads when
// there are many: a million values make lists of tens of megabytes, first written page by
// page, which several threads do in a fraction of the time one takes.
void join_histograms(MetricAggregates& aggregates, const HistogramParts& parts, std::size_t values) {
  std::vector<std::pair<Histogram*, const std::vector<const std::vector<double>*>*>> joins;
  joins.reserve(parts.size());
  for (const auto& [name, name_parts] : parts)
    joins.emplace_back(&aggregate_of(aggregates.histograms, name), &name_parts);
  const std::vector<Slice> slices =
      values < kSamplesPerSlice ? std::vector<Slice>{{0, joins.size()}} : slices_of(joins.size(), 1);
  run_slices(slices.size(), [&](std::size_t i) {
    for (std::size_t j = slices[i].begin; j < slices[i].end; ++j) join_histogram(*joins[j].first, *joins[j].second);
  });
}

// The refusal of the sample at `position`, whose type names no kind or whose value is no
// number (the slice's reader said so; read_word judges a type as it does).
NodeError refusal(const core::Array& metrics, std::size_t position) {
  const ValueMap& sample = metrics[position].as_object();
  const SampleMembers members = sample_members(sample);
  if (!kind_of(members.kind))
    return node_config::read_word(*members.kind, fmt::format("metrics[{}].type", position), kMetricKindWords).error();
  return node_config::wrong_kind(fmt::format("metrics[{}].value", position), "a number", *members.value);
}

Result<MetricAggregates, NodeError> aggregate_samples(const core::Array& metrics, const std::vector<Slice>& slices) {
  std::vector<ReadSlice> read(slices.size());
  run_slices(slices.size(), [&](std::size_t i) { read[i] = read_samples(metrics, slices[i]); });
  for (const ReadSlice& slice : read)
    if (slice.refused) return std::unexpected(refusal(metrics, *slice.refused));
  MetricAggregates aggregates;
  HistogramParts histograms;
  std::size_t histogram_values = 0;
  for (const ReadSlice& slice : read) {
    record_slice(aggregates, histograms, slice);
    for (const auto& values : slice.histograms) histogram_values += values.size();
  }
  join_histograms(aggregates, histograms, histogram_values);
  return aggregates;
}

// A list long enough to be read in slices is let go on a blocking thread once it is read,
// while the outputs are made and after they are given: a million sample maps take longer to
// free than to read, and nothing the execution gives depends on their going. Freed there by
// one thread, because the samples were most likely allocated by one thread, and frees from
// several threads at once into one allocator arena queue on its lock. A shorter list goes
// with the inputs.
void let_go_of_read_list(core::Array& samples, std::size_t slices) {
  if (slices < 2) return;
  try {
    async::spawn_blocking([list = std::move(samples)]() mutable { core::Array().swap(list); });
  } catch (const std::system_error&) {
    // No blocking thread to be had now: the queued list goes with the next one that starts.
  }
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
    append_sample_line(text, histogram->first, "_sum", core::text_forms::float_display(histogram->second.sum));
    append_sample_line(text, histogram->first, "_count", std::to_string(histogram->second.values.size()));
  }
  return text;
}

template <class T, class ToValue>
Value snapshot_section(ByName<T>& map, ToValue to_value) {
  ValueMap::Entries entries;
  entries.reserve(map.size());
  for (auto* entry : in_name_order(map)) entries.emplace_back(entry->first, to_value(entry->second));
  return Value(ValueMap::from_entries(std::move(entries)));
}

// Takes the histograms' lists: the text is rendered first.
Value metrics_snapshot(MetricAggregates& aggregates) {
  const auto number = [](double x) { return Value(x); };
  const auto list = [](Histogram& histogram) { return Value(std::move(histogram.values)); };
  return Value(node_util::map_of("counters", snapshot_section(aggregates.counters, number), "gauges",
                                 snapshot_section(aggregates.gauges, number), "histograms",
                                 snapshot_section(aggregates.histograms, list)));
}

async::Task<workflow::NodeResult> collect_metrics(const settings::Values&, settings::Values, ValueMap inputs) {
  VERIDED_CO_TRY(metrics, owned_data_list(inputs, "metrics"));
  core::Array& samples = **metrics;
  const std::vector<Slice> slices = slices_of(samples.size(), kSamplesPerSlice);
  VERIDED_CO_TRY(aggregated, aggregate_samples(samples, slices));
  MetricAggregates aggregates = std::move(*aggregated);
  let_go_of_read_list(samples, slices.size());
  std::string text = exposition_text(aggregates);
  co_return node_util::map_of("metrics_snapshot", metrics_snapshot(aggregates), "prometheus_text", std::move(text),
                               "recorded", aggregates.recorded);
}

DeclaredType collector_type() {
  return declared_type(kMetricsCollector, collector_settings(), &collector_outputs, &collect_metrics);
}

}  // namespace

workflow::NodeMetadata metrics_collector_metadata() { return declared_type_metadata(collector_type()); }

std::unique_ptr<workflow::NodeFactory> metrics_collector_factory() { return declared_factory(collector_type()); }

}  // namespace verided::nodes::monitoring

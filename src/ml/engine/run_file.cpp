/*
 * Turns a run record into JSON text and back, and moves that text to and from a confined
 * directory. Writing goes from the record straight to a complete string, which is then handed to
 * the directory in one call. Reading takes two stages: the JSON is parsed into the Local structs,
 * which keep times as millisecond counts and the status as text, and these are then converted
 * field by field into a RunRecord. The id is checked before the directory is touched. A field
 * added to one direction needs its counterpart in the other, or it is lost when a run is loaded
 * and saved again.
 */
#include "ml/engine/run_file.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "ml/engine/json_doc.hpp"

namespace verided::core::json {

// A parameter value as a run file holds it: scalars map to their kinds; integers beyond the
// signed range become floats; arrays and objects are kept as their compact JSON text.
template <>
struct FieldReader<ml::core::ParamValue> {
  // Reads the value whole and then picks the alternative by its kind, so a failed read leaves
  // `out` untouched. This specialization has to stand before the first use that would instantiate
  // the reader for ParamValue, here through LocalRunRecord's params.
  static bool read(Reader& r, ml::core::ParamValue& out) {
    Json v;
    if (!r.read_json(v)) return false;
    switch (v.kind()) {
      case Json::Kind::Null: out = ml::core::ParamNone{}; break;
      case Json::Kind::Bool: out = v.as_bool(); break;
      case Json::Kind::Int: out = v.as_int(); break;
      // The conversion can round: above 2^53 a double no longer holds each integer exactly.
      case Json::Kind::UInt: out = static_cast<double>(v.as_uint()); break;
      case Json::Kind::Float: out = v.as_float(); break;
      case Json::Kind::String: out = v.as_string(); break;
      case Json::Kind::Array:
      // The structure does not survive a rewrite: an array [1,2] becomes the string "[1,2]" here,
      // and write_param later writes it as a quoted JSON string.
      case Json::Kind::Object: out = to_text(v); break;
    }
    return true;
  }
};

}  // namespace verided::core::json

namespace verided::ml::engine {

namespace {

namespace json = verided::core::json;

// File form of MetricEntry, with the time as a bare count so that parse_run_file can check its
// range before making a time point of it.
struct LocalMetricEntry {
  std::uint64_t step = 0;
  double value = 0.0;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto json_record() {
    return json::record<LocalMetricEntry>("LocalMetricEntry",
                                          json::required("step", &LocalMetricEntry::step),
                                          json::required("value", &LocalMetricEntry::value),
                                          json::optional("timestamp_ms", &LocalMetricEntry::timestamp_ms));
  }
};

struct LocalArtifactEntry {
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t timestamp_ms = 0;
  static constexpr auto json_record() {
    return json::record<LocalArtifactEntry>(
        "LocalArtifactEntry", json::required("name", &LocalArtifactEntry::name),
        json::required("size_bytes", &LocalArtifactEntry::size_bytes),
        json::optional("timestamp_ms", &LocalArtifactEntry::timestamp_ms));
  }
};

// File form of RunRecord. The status stays plain text here, so an unfamiliar word does not fail
// the JSON stage and parse_run_file decides what it means.
struct LocalRunRecord {
  std::string run_id;
  std::string name;
  std::optional<std::string> experiment_name;
  std::map<std::string, core::ParamValue> params;
  std::map<std::string, std::vector<LocalMetricEntry>> metrics;
  std::map<std::string, std::string> tags;
  std::vector<LocalArtifactEntry> artifacts;
  std::string status;
  std::uint64_t start_time_ms = 0;
  std::optional<std::uint64_t> end_time_ms;
  static constexpr auto json_record() {
    return json::record<LocalRunRecord>(
        "LocalRunRecord", json::required("run_id", &LocalRunRecord::run_id),
        json::required("name", &LocalRunRecord::name),
        json::optional_member("experiment_name", &LocalRunRecord::experiment_name),
        json::required("params", &LocalRunRecord::params),
        json::required("metrics", &LocalRunRecord::metrics),
        json::optional_member("tags", &LocalRunRecord::tags),
        json::optional_member("artifacts", &LocalRunRecord::artifacts),
        json::required("status", &LocalRunRecord::status),
        json::required("start_time_ms", &LocalRunRecord::start_time_ms),
        json::optional_member("end_time_ms", &LocalRunRecord::end_time_ms));
  }
};

// The widest millisecond count a time point holds (nanosecond ticks in 64 bits).
constexpr std::uint64_t kMaxMillis = static_cast<std::uint64_t>(INT64_MAX) / 1'000'000;

// Shared by load, save and create: an id that names no file gives the same message as a file that
// cannot be read.
MlError not_found(std::string_view id) {
  return MlError::invalid_input(fmt::format("run '{}' not found", id));
}

// Picks the writer call at compile time from the exact type held; the last branch takes what is
// left, the empty parameter, and writes null.
void write_param(json_doc::PrettyWriter& w, const core::ParamValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          w.bool_value(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.int_value(x);
        } else if constexpr (std::is_same_v<T, double>) {
          // A non-finite float has no JSON number; the file keeps it as the integer 0.
          if (std::isfinite(x)) {
            w.float_value(x);
          } else {
            // The value changes type on the way back: a NaN saved here is read as the integer 0,
            // not as a float.
            w.int_value(0);
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.string_value(x);
        } else {
          w.null_value();
        }
      },
      v);
}

}  // namespace

bool run_id_names_file(std::string_view run_id) {
  if (run_id == "." || run_id == "..") return false;
  // The length 4 is given explicitly because the list ends in a NUL character; built from the bare
  // literal, the view would stop before it and ids containing NUL would pass.
  return run_id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Members appear in the order of the calls below, and metrics and tags in key order since they are
// sorted maps. Times are cut to whole milliseconds, so a record read back can differ from the one
// in memory by less than a millisecond per time.
std::string run_file_text(const RunRecord& run) {
  json_doc::PrettyWriter w;
  w.begin_object();
  w.string_field("run_id", run.run_id);
  w.string_field("name", run.name);
  if (run.experiment_name) w.string_field("experiment_name", *run.experiment_name);
  w.key("params");
  w.begin_object();
  for (const auto& [k, v] : run.params) {
    w.key(k);
    write_param(w, v);
  }
  w.end_object();
  w.key("metrics");
  w.begin_object();
  for (const auto& [k, history] : run.metrics) {
    w.key(k);
    w.begin_array();
    for (const auto& e : history) {
      w.begin_object();
      w.uint_field("step", e.step);
      w.float_field("value", e.value);
      w.uint_field("timestamp_ms", to_epoch_ms(e.timestamp));
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  w.key("tags");
  w.begin_object();
  for (const auto& [k, v] : run.tags) w.string_field(k, v);
  w.end_object();
  w.key("artifacts");
  w.begin_array();
  for (const auto& a : run.artifacts) {
    w.begin_object();
    w.string_field("name", a.name);
    w.uint_field("size_bytes", a.size_bytes);
    w.uint_field("timestamp_ms", to_epoch_ms(a.timestamp));
    w.end_object();
  }
  w.end_array();
  w.string_field("status", run_status_text(run.status));
  w.uint_field("start_time_ms", to_epoch_ms(run.start_time));
  // A run without an end passes nullopt and not 0, because 0 would be a real time, the start of
  // 1970.
  w.write_end_time_field(run.end_time ? std::optional(to_epoch_ms(*run.end_time)) : std::nullopt);
  w.end_object();
  return w.take();
}

// Any failure returns at once and drops the partly filled record, so the caller gets either a
// complete run or an error.
Result<RunRecord, MlError> parse_run_file(std::string_view text, std::string_view requested_id) {
  auto doc = json_doc::read<LocalRunRecord>(text);
  if (!doc) {
    return std::unexpected(MlError::invalid_input(
        fmt::format("failed to deserialize run '{}': {}", requested_id, doc.error())));
  }
  LocalRunRecord& d = *doc;
  const auto time = [&](std::uint64_t ms) -> Result<TimePoint, MlError> {
    // The check must come before from_epoch_ms, which clamps silently: 9223372036855 ms is one
    // past the limit and would otherwise load as 9223372036854.
    if (ms > kMaxMillis) {
      return std::unexpected(MlError::invalid_input(fmt::format(
          "failed to deserialize run '{}': time {} ms is beyond the supported range", requested_id, ms)));
    }
    return from_epoch_ms(ms);
  };
  RunRecord run;
  run.run_id = std::move(d.run_id);
  run.name = std::move(d.name);
  run.experiment_name = std::move(d.experiment_name);
  for (auto& [k, v] : d.params) run.params.emplace(k, std::move(v));
  for (auto& [k, entries] : d.metrics) {
    // Indexing creates the entry even when the file's list is empty, so a metric name without
    // values is kept.
    auto& history = run.metrics[k];
    for (const auto& e : entries) {
      auto t = time(e.timestamp_ms);
      if (!t) return std::unexpected(t.error());
      history.push_back({e.step, e.value, *t});
    }
  }
  for (auto& [k, v] : d.tags) run.tags.emplace(k, std::move(v));
  for (auto& a : d.artifacts) {
    auto t = time(a.timestamp_ms);
    if (!t) return std::unexpected(t.error());
    run.artifacts.push_back({std::move(a.name), a.size_bytes, *t});
  }
  // Case is not significant, and any other text reads as a run still going.
  const std::string status = verided::core::utf8::upper_case(d.status);
  // The lookup compares exactly, which is why the text was upper-cased first: "failed" becomes
  // "FAILED" and matches, while "paused" matches nothing.
  const auto parsed = run_status_from_text(status);
  run.status = parsed ? *parsed : RunStatus::Running;
  auto start = time(d.start_time_ms);
  if (!start) return std::unexpected(start.error());
  run.start_time = *start;
  if (d.end_time_ms) {
    auto end = time(*d.end_time_ms);
    if (!end) return std::unexpected(end.error());
    run.end_time = *end;
  }
  return run;
}

Result<RunRecord, MlError> load_run(const ConfinedDir& dir, const std::string& run_id) {
  if (!run_id_names_file(run_id)) return std::unexpected(not_found(run_id));
  auto text = dir.read_file({}, run_id + ".json");
  // The UTF-8 check comes before parsing, so a file with broken bytes is reported as not found and
  // not as a deserialize error.
  if (!text || !verided::core::utf8::is_valid(*text)) return std::unexpected(not_found(run_id));
  return parse_run_file(*text, run_id);
}

// The text is complete in memory before the directory is asked to write it. The id test is the one
// load_run uses, so both accept the same ids.
Result<void, MlError> save_run(const ConfinedDir& dir, const RunRecord& run) {
  if (!run_id_names_file(run.run_id)) return std::unexpected(not_found(run.run_id));
  return dir.write_file({}, run.run_id + ".json", run_file_text(run));
}

// Differs from save_run only in calling create_file, so it suits a new run whose id must not
// replace an existing one.
Result<void, MlError> create_run(const ConfinedDir& dir, const RunRecord& run) {
  if (!run_id_names_file(run.run_id)) return std::unexpected(not_found(run.run_id));
  return dir.create_file({}, run.run_id + ".json", run_file_text(run));
}

}  // namespace verided::ml::engine

// The records of a tracked training run: the run with its parameters, metric histories,
// tags and artefact entries, and its status. Plain values; safe to copy between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ml/core/param.hpp"

namespace verided::ml::engine {

using TimePoint = std::chrono::system_clock::time_point;

// Whole milliseconds since the Unix epoch; times before 1970 count as 0.
std::uint64_t to_epoch_ms(TimePoint t);
TimePoint from_epoch_ms(std::uint64_t ms);

enum class RunStatus : std::uint8_t { Running, Completed, Failed, Killed };
// "RUNNING", "COMPLETED", "FAILED", "KILLED".
std::string_view run_status_text(RunStatus status);
std::optional<RunStatus> run_status_from_text(std::string_view text);

struct MetricEntry {
  std::uint64_t step = 0;
  double value = 0.0;
  TimePoint timestamp;
  bool operator==(const MetricEntry&) const = default;
};

struct ArtifactEntry {
  std::string name;
  std::uint64_t size_bytes = 0;
  TimePoint timestamp;
  bool operator==(const ArtifactEntry&) const = default;
};

struct RunRecord {
  std::string run_id;
  std::string name;
  std::optional<std::string> experiment_name;
  core::ParamMap params;
  std::map<std::string, std::vector<MetricEntry>, std::less<>> metrics;
  std::map<std::string, std::string, std::less<>> tags;
  std::vector<ArtifactEntry> artifacts;
  RunStatus status = RunStatus::Running;
  TimePoint start_time;
  std::optional<TimePoint> end_time;
  bool operator==(const RunRecord&) const = default;
};

// The number after "run-", or 0 for an id of any other form.
std::uint64_t run_number(std::string_view run_id);
// Newest first: by start time, then by run number, larger first; stable.
void sort_runs_newest_first(std::vector<RunRecord>& runs);

}  // namespace verided::ml::engine

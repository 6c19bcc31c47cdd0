/*
 * Converts times and statuses to and from the forms stored in run files, and orders runs by start
 * time and by the number in their id.
 */
#include "ml/engine/tracked_run.hpp"

#include <algorithm>

namespace verided::ml::engine {

std::uint64_t to_epoch_ms(TimePoint t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

TimePoint from_epoch_ms(std::uint64_t ms) {
  // Clamps before converting, since a larger count would overflow 64-bit nanosecond ticks.
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(
          std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(INT64_MAX / 1000000))))));
}

std::string_view run_status_text(RunStatus status) {
  switch (status) {
    case RunStatus::Running: return "RUNNING";
    case RunStatus::Completed: return "COMPLETED";
    case RunStatus::Failed: return "FAILED";
    case RunStatus::Killed: return "KILLED";
  }
  return "RUNNING";
}

std::optional<RunStatus> run_status_from_text(std::string_view text) {
  for (RunStatus s : {RunStatus::Running, RunStatus::Completed, RunStatus::Failed, RunStatus::Killed}) {
    if (run_status_text(s) == text) return s;
  }
  return std::nullopt;
}

std::uint64_t run_number(std::string_view run_id) {
  constexpr std::string_view kPrefix = "run-";
  if (!run_id.starts_with(kPrefix)) return 0;
  run_id.remove_prefix(kPrefix.size());
  if (run_id.empty()) return 0;
  std::uint64_t n = 0;
  for (const char c : run_id) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying so that n never wraps: with n at 1844674407370955161 a final digit
    // 5 still fits, while 6 gives 0.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

void sort_runs_newest_first(std::vector<RunRecord>& runs) {
  // Equal start times fall back to the number, not the text, so run-10 comes before run-9.
  std::stable_sort(runs.begin(), runs.end(), [](const RunRecord& a, const RunRecord& b) {
    if (a.start_time != b.start_time) return a.start_time > b.start_time;
    return run_number(a.run_id) > run_number(b.run_id);
  });
}

}  // namespace verided::ml::engine

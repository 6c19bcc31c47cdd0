/*
 * Keeps each run as a file that is loaded, changed in memory and saved again for every logging,
 * tagging or finishing call. Those calls hand a lambda to update, which runs the whole cycle under
 * the mutex and the directory lock; an error from the lambda ends the cycle before the save. New
 * runs go through create instead, which takes numbers from the counter that open sets up. Reading
 * calls load the files directly and take neither lock.
 */
#include "ml/engine/local_tracker_backend.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "ml/engine/run_file.hpp"

namespace verided::ml::engine {

namespace {

MlError escapes(std::string_view name) {
  return MlError::invalid_input(fmt::format("artifact path '{}' escapes artifact directory", name));
}

// The number of "run-N.json", or nothing for any other name.
std::optional<std::uint64_t> run_file_number(std::string_view file) {
  // The prefix and suffix are 4 and 5 characters, so requiring more than 9 keeps them from
  // overlapping and leaves something between them: "run-12.json" has 11, and the middle 2 are
  // "12".
  if (file.size() <= 9 || !file.starts_with("run-") || !file.ends_with(".json")) return std::nullopt;
  std::string_view digits = file.substr(4, file.size() - 9);
  // One leading plus is accepted, so "run-+7.json" counts as 7, while "run-+.json" has no digits
  // left and is turned down below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161, a digit of 5 gives exactly UINT64_MAX and passes; a digit of 6 lowers
    // the limit to 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The artefact's place below its run's directory: "." and empty components dropped, ".."
// taking back the one before it; a name that climbs above the start, or names nothing,
// escapes.
Result<RelPath, MlError> artifact_path(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::unexpected(escapes(name));
  RelPath parts;
  std::size_t start = 0;
  // A missing slash is treated as one at the end of the name, so the last component sets start to
  // size + 1 and ends the loop. A trailing slash allows one more pass with an empty part, which is
  // skipped. "a/./b/../c" yields a, c.
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Checked at each step, not on the final result: "a/../../a" is refused at the second "..",
      // although it would end up inside again.
      if (parts.empty()) return std::unexpected(escapes(name));
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Names such as "." or "a/.." reduce to nothing; refusing them also guarantees log_artifact a
  // last component to use as the file name.
  if (parts.empty()) return std::unexpected(escapes(name));
  return parts;
}

}  // namespace

Result<std::unique_ptr<LocalTrackerBackend>, MlError> LocalTrackerBackend::open(
    const std::string& root, verided::core::WallClock clock) {
  auto dir = ConfinedDir::open(root);
  if (!dir) return std::unexpected(dir.error());
  std::uint64_t highest = 0;
  // A failed listing is not an error here: the counter then starts at 0, and create steps past the
  // numbers that turn out to be taken.
  if (auto entries = dir->list({})) {
    for (const DirEntry& e : *entries) {
      if (!verided::core::utf8::is_valid(e.name)) continue;
      if (auto n = run_file_number(e.name)) highest = std::max(highest, *n);
    }
  }
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<LocalTrackerBackend>(new LocalTrackerBackend(std::move(*dir), std::move(clock), highest));
}

Result<std::string, MlError> LocalTrackerBackend::create(const std::string& name,
                                                         std::optional<std::string> experiment) {
  RunRecord record;
  record.name = name;
  record.experiment_name = std::move(experiment);
  record.status = RunStatus::Running;
  record.start_time = clock_();
  while (true) {
    {
      // Only taking the number is guarded, not the file creation, so threads get distinct ids
      // without waiting on each other's disk work. A number is not handed back when creation
      // fails, so ids can have gaps.
      std::lock_guard lock(counter_mu_);
      ++counter_;
      record.run_id = fmt::format("run-{}", counter_);
    }
    // Created exclusively: a second backend on this directory that took the number first
    // makes this one move on instead of overwriting that run.
    auto w = create_run(dir_, record);
    if (w) return record.run_id;
    const auto* io = std::get_if<MlError::Io>(&w.error().detail);
    // Only an existing file leads to another try: with the counter at 3 and run-4.json already
    // there, the next attempt is run-5. Any other failure is returned, as repeating it could loop
    // forever.
    if (!io || io->kind != "AlreadyExists") return std::unexpected(w.error());
  }
}

Result<std::string, MlError> LocalTrackerBackend::start_run(const std::string& name) {
  return create(name, std::nullopt);
}

Result<std::string, MlError> LocalTrackerBackend::start_run_in_experiment(
    const std::string& experiment, const std::string& name) {
  return create(name, experiment);
}

template <class F>
Result<void, MlError> LocalTrackerBackend::update(const std::string& run_id, F&& change) {
  // The mutex is not recursive, so a change passed in here must not call another method that goes
  // through update, or it would deadlock.
  std::lock_guard guard(write_mu_);
  return dir_.with_dir_lock({}, [&]() -> Result<void, MlError> {
    auto run = load_run(dir_, run_id);
    if (!run) return std::unexpected(run.error());
    if (auto ok = change(*run); !ok) return ok;
    return save_run(dir_, *run);
  });
}

Result<void, MlError> LocalTrackerBackend::log_params(const std::string& run_id,
                                                      const core::ParamMap& params) {
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    // Parameters already stored under the same key are replaced; those not named in this call
    // stay.
    for (const auto& [k, v] : params) r.params.insert_or_assign(k, v);
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::log_metric(const std::string& run_id,
                                                      const std::string& key, double value) {
  // A run file has no number for NaN or an infinity: refused rather than stored unreadably.
  if (auto ok = check_metric_finite(key, value); !ok) return ok;
  // Read before waiting for the locks, so the entry carries the time of the call. Under
  // contention, entries can therefore be stored in a different order than their times.
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    auto& history = r.metrics[key];
    // The step is the number of entries already there, so a new metric starts at 0. It does not
    // continue from explicit steps: after a single entry logged at step 100, the next one here
    // gets step 1.
    history.push_back({history.size(), value, now});
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::log_metric_at_step(const std::string& run_id,
                                                              const std::string& key, double value,
                                                              std::uint64_t step) {
  if (auto ok = check_metric_finite(key, value); !ok) return ok;
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    // The step is stored as given, in call order; repeated or decreasing steps are kept as they
    // come.
    r.metrics[key].push_back({step, value, now});
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::log_metrics(
    const std::string& run_id, const std::map<std::string, double, std::less<>>& values) {
  // All values are checked before the run is touched, so one non-finite value refuses the whole
  // batch instead of storing part of it.
  for (const auto& [key, value] : values) {
    if (auto ok = check_metric_finite(key, value); !ok) return ok;
  }
  const TimePoint now = clock_();
  // A single cycle covers the batch, so the metrics share one timestamp and reach the file
  // together.
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    for (const auto& [key, value] : values) {
      auto& history = r.metrics[key];
      history.push_back({history.size(), value, now});
    }
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::log_artifact(const std::string& run_id,
                                                        const std::string& name,
                                                        std::string_view data) {
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    auto where = artifact_path(name);
    if (!where) return std::unexpected(where.error());
    // For run-3 and "plots/a.png" the directory becomes run-3_artifacts, plots and the file a.png.
    // Taking end() - 1 is valid because artifact_path never returns an empty path.
    RelPath dir{run_id + "_artifacts"};
    dir.insert(dir.end(), where->begin(), where->end() - 1);
    // The run's artefact directory is made when missing; the sub-directories of a name
    // must already be there.
    if (auto made = dir_.open_dir({dir.front()}, true); !made) return std::unexpected(made.error());
    // The bytes go first, so a failed write leaves no entry pointing at them; if the later save
    // fails, the bytes stay without an entry.
    if (auto w = dir_.write_file(dir, where->back(), data, false); !w) return w;
    // Keeps the name as the caller gave it, not the reduced path, and adds an entry on each call,
    // even for a name logged before.
    r.artifacts.push_back({name, data.size(), now});
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::set_tag(const std::string& run_id, const std::string& key,
                                                   const std::string& value) {
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    r.tags.insert_or_assign(key, value);
    return {};
  });
}

Result<std::vector<MetricEntry>, MlError> LocalTrackerBackend::get_metric_history(
    const std::string& run_id, const std::string& key) {
  auto run = load_run(dir_, run_id);
  if (!run) return std::unexpected(run.error());
  const auto it = run->metrics.find(key);
  // A metric that was never logged gives an empty history, whereas a run that cannot be loaded is
  // an error.
  if (it == run->metrics.end()) return std::vector<MetricEntry>{};
  return it->second;
}

// The previous status is not looked at, so finishing a run again overwrites both its status and
// its end time.
Result<void, MlError> LocalTrackerBackend::finish(const std::string& run_id, RunStatus status) {
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    r.status = status;
    r.end_time = now;
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::end_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Completed);
}

Result<void, MlError> LocalTrackerBackend::fail_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Failed);
}

Result<void, MlError> LocalTrackerBackend::kill_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Killed);
}

Result<RunRecord, MlError> LocalTrackerBackend::get_run(const std::string& run_id) {
  return load_run(dir_, run_id);
}

// Works on a best-effort basis: a failed listing gives an empty result, and a file that does not
// load as a run is left out without stopping the rest. Any valid UTF-8 name ending in .json is
// tried, not just the run-N form, with the 5-character suffix cut off to get the id.
std::vector<RunRecord> LocalTrackerBackend::list_runs() {
  std::vector<RunRecord> runs;
  auto entries = dir_.list({});
  if (!entries) return runs;
  for (const DirEntry& e : *entries) {
    const std::string_view file(e.name);
    if (!verided::core::utf8::is_valid(file) || !file.ends_with(".json")) continue;
    if (auto run = load_run(dir_, std::string(file.substr(0, file.size() - 5)))) runs.push_back(std::move(*run));
  }
  // Newest first; equal start times keep the listing's order.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const RunRecord& a, const RunRecord& b) { return a.start_time > b.start_time; });
  return runs;
}

}  // namespace verided::ml::engine

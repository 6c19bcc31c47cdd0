/*
 * Keeps runs in one map for as long as the backend's state lives, and stamps what is logged with
 * the injected clock. A new run enters the map only through create, which numbers it; later reads
 * and changes of a single run pass through on_run, which locks, refuses a poisoned map, finds the
 * record and applies a small function to it. Ending, failing and killing a run differ only in the
 * status handed to finish. Results leave as copies, so a caller holds no reference into the locked
 * map.
 */
#include "ml/engine/tracker_backend.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::ml::engine {

MlError run_not_found(std::string_view run_id) {
  return MlError::invalid_input(fmt::format("run '{}' not found", run_id));
}

MlError tracker_lock_poisoned() {
  return MlError::invalid_input(
      fmt::format("tracker lock poisoned: {}", "poisoned lock: another task failed inside"));
}

Result<void, MlError> check_metric_finite(std::string_view key, double value) {
  if (std::isfinite(value)) return {};
  return std::unexpected(MlError::invalid_input(fmt::format(
      "metric value must be finite, got {} for '{}'", verided::core::text_forms::float_display(value), key)));
}

// The state sits behind a shared_ptr, so a copy of the backend works on the same runs, counter and
// locks.
InMemoryTrackerBackend::InMemoryTrackerBackend(verided::core::WallClock clock)
    : clock_(std::move(clock)), state_(std::make_shared<State>()) {}

Result<std::string, MlError> InMemoryTrackerBackend::create(const std::string& name,
                                                            std::optional<std::string> experiment) {
  // Held until the function returns, so ids enter the map in the order they were numbered. Any new
  // code needing both locks must also take this one first, or two threads could wait on each
  // other.
  std::lock_guard counter(state_->counter_mu);
  if (state_->counter_poisoned) return std::unexpected(tracker_lock_poisoned());
  // The counter moves first: an id handed to a failed creation is never handed out again.
  ++state_->counter;
  // The first run is "run-1", because the counter has already moved from 0.
  std::string id = fmt::format("run-{}", state_->counter);
  std::lock_guard runs(state_->runs_mu);
  if (state_->runs_poisoned) return std::unexpected(tracker_lock_poisoned());
  RunRecord record;
  record.run_id = id;
  record.name = name;
  record.experiment_name = std::move(experiment);
  record.status = RunStatus::Running;
  // The clock is called here with both locks held, so it must not call back into this backend.
  record.start_time = clock_();
  state_->runs.insert_or_assign(id, std::move(record));
  return id;
}

// Every `f` must return a Result with MlError, since the poisoned and not-found cases return
// through the same type. An exception inside `f` may leave the record half changed, for example
// with only some of the parameters stored, so the map is marked poisoned and later calls here are
// refused. The reference given to `f` is valid only under the lock and must not be kept.
template <class F>
auto InMemoryTrackerBackend::on_run(const std::string& run_id, F&& f)
    -> decltype(f(std::declval<RunRecord&>())) {
  std::lock_guard lock(state_->runs_mu);
  if (state_->runs_poisoned) return std::unexpected(tracker_lock_poisoned());
  const auto it = state_->runs.find(run_id);
  if (it == state_->runs.end()) return std::unexpected(run_not_found(run_id));
  try {
    return f(it->second);
  } catch (...) {
    state_->runs_poisoned = true;
    throw;
  }
}

Result<std::string, MlError> InMemoryTrackerBackend::start_run(const std::string& name) {
  return create(name, std::nullopt);
}

Result<std::string, MlError> InMemoryTrackerBackend::start_run_in_experiment(
    const std::string& experiment, const std::string& name) {
  return create(name, experiment);
}

Result<void, MlError> InMemoryTrackerBackend::log_params(const std::string& run_id,
                                                         const core::ParamMap& params) {
  return on_run(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    // Merges into what is stored: a repeated key takes the new value and other keys stay.
    for (const auto& [k, v] : params) r.params.insert_or_assign(k, v);
    return {};
  });
}

Result<void, MlError> InMemoryTrackerBackend::log_metric(const std::string& run_id,
                                                         const std::string& key, double value) {
  // Read before the lock is taken, so a slow clock does not hold up other threads. Two threads
  // logging at once can therefore append entries whose times are slightly out of order.
  const TimePoint now = clock_();
  return on_run(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    auto& history = r.metrics[key];
    // The step is the history's length before the append: 0, then 1, then 2. It does not continue
    // from explicit steps, so after a single entry logged at step 10 the next one gets step 1.
    history.push_back({history.size(), value, now});
    return {};
  });
}

Result<void, MlError> InMemoryTrackerBackend::log_metric_at_step(const std::string& run_id,
                                                                 const std::string& key,
                                                                 double value, std::uint64_t step) {
  const TimePoint now = clock_();
  return on_run(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    // The step is stored as given; repeated or decreasing steps are accepted and entries stay in
    // logging order.
    r.metrics[key].push_back({step, value, now});
    return {};
  });
}

Result<void, MlError> InMemoryTrackerBackend::log_metrics(
    const std::string& run_id, const std::map<std::string, double, std::less<>>& values) {
  const TimePoint now = clock_();
  return on_run(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    // One time is shared by the whole batch, but each key counts its own steps, so keys with
    // histories of different lengths get different steps.
    for (const auto& [key, value] : values) {
      auto& history = r.metrics[key];
      history.push_back({history.size(), value, now});
    }
    return {};
  });
}

Result<void, MlError> InMemoryTrackerBackend::log_artifact(const std::string& run_id,
                                                           const std::string& name,
                                                           std::string_view data) {
  const TimePoint now = clock_();
  return on_run(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    // Only the entry is kept: an in-memory run has nowhere to put the bytes.
    r.artifacts.push_back({name, data.size(), now});
    return {};
  });
}

Result<void, MlError> InMemoryTrackerBackend::set_tag(const std::string& run_id,
                                                      const std::string& key,
                                                      const std::string& value) {
  return on_run(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    r.tags.insert_or_assign(key, value);
    return {};
  });
}

Result<std::vector<MetricEntry>, MlError> InMemoryTrackerBackend::get_metric_history(
    const std::string& run_id, const std::string& key) {
  return on_run(run_id, [&](RunRecord& r) -> Result<std::vector<MetricEntry>, MlError> {
    const auto it = r.metrics.find(key);
    // A key never logged gives an empty history, whereas an unknown run is an error.
    if (it == r.metrics.end()) return std::vector<MetricEntry>{};
    return it->second;
  });
}

// The current status is not consulted, so the last call wins: failing a completed run replaces
// both its status and its end time.
Result<void, MlError> InMemoryTrackerBackend::finish(const std::string& run_id, RunStatus status) {
  const TimePoint now = clock_();
  return on_run(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    r.status = status;
    r.end_time = now;
    return {};
  });
}

Result<void, MlError> InMemoryTrackerBackend::end_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Completed);
}

Result<void, MlError> InMemoryTrackerBackend::fail_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Failed);
}

Result<void, MlError> InMemoryTrackerBackend::kill_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Killed);
}

Result<RunRecord, MlError> InMemoryTrackerBackend::get_run(const std::string& run_id) {
  return on_run(run_id, [&](RunRecord& r) -> Result<RunRecord, MlError> { return r; });
}

std::vector<RunRecord> InMemoryTrackerBackend::list_runs() {
  std::vector<RunRecord> out;
  {
    // A listing reads on past a poisoned lock: it changes nothing.
    std::lock_guard lock(state_->runs_mu);
    out.reserve(state_->runs.size());
    for (const auto& [id, r] : state_->runs) out.push_back(r);
  }
  // Sorting works on the copies after the lock is released, which keeps the lock time short.
  sort_runs_newest_first(out);
  return out;
}

}  // namespace verided::ml::engine

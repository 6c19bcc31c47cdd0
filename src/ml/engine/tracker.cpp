/*
 * Checks the arguments of tracking calls and forwards them to one backend, held either in memory
 * or in a directory as chosen at creation. The tracker keeps no run data of its own: ids, records
 * and histories come from the backend, and its errors are passed on unchanged. Arguments refused
 * here never reach the backend. The methods are const although they change runs, because constness
 * does not extend through the owning pointer to the backend.
 */
#include "ml/engine/tracker.hpp"

#include <fmt/format.h>

#include "ml/engine/local_tracker_backend.hpp"
#include "ml/engine/visualizer.hpp"

namespace verided::ml::engine {

namespace {

MlError invalid(std::string text) { return MlError::invalid_input(std::move(text)); }

}  // namespace

// The empty test has to come first, since front() on an empty view is undefined. The search for
// ".." covers the whole name and not just path components, so "model..v2" is refused while
// "plots/roc.png" passes.
Result<void, MlError> check_artifact_name(std::string_view name) {
  if (name.empty()) return std::unexpected(invalid("artifact name must not be empty"));
  if (name.find('\0') != std::string_view::npos || name.find("..") != std::string_view::npos ||
      name.front() == '/') {
    return std::unexpected(invalid(fmt::format(
        "artifact name '{}' is invalid: must not contain null bytes, traversal '..', or leading '/'", name)));
  }
  return {};
}

ExperimentTracker::ExperimentTracker(std::unique_ptr<TrackerBackend> backend) : backend_(std::move(backend)) {}

// Without a directory this cannot fail, and runs live in memory. With one, opening it can fail,
// and that error is returned in place of a tracker.
Result<ExperimentTracker, MlError> ExperimentTracker::create(const std::optional<std::string>& dir,
                                                             verided::core::WallClock clock) {
  if (!dir) return ExperimentTracker(std::make_unique<InMemoryTrackerBackend>(std::move(clock)));
  auto local = LocalTrackerBackend::open(*dir, std::move(clock));
  if (!local) return std::unexpected(local.error());
  return ExperimentTracker(std::move(*local));
}

Result<std::string, MlError> ExperimentTracker::start_run(const std::string& name,
                                                          const std::optional<std::string>& experiment) const {
  // An absent experiment is allowed, but one that is given must have a name. Both checks precede
  // the backend call, so a refused start creates no run.
  if (experiment && experiment->empty()) return std::unexpected(invalid("experiment name must not be empty"));
  if (name.empty()) return std::unexpected(invalid("run name must not be empty"));
  if (experiment) return backend_->start_run_in_experiment(*experiment, name);
  return backend_->start_run(name);
}

Result<void, MlError> ExperimentTracker::log_param(const std::string& run_id, const std::string& key,
                                                   const core::ParamValue& value) const {
  // Wraps the pair in a one-entry map, so single and bulk parameters take the same backend path.
  core::ParamMap one;
  one.insert_or_assign(key, value);
  return backend_->log_params(run_id, one);
}

Result<void, MlError> ExperimentTracker::log_params(const std::string& run_id,
                                                    const core::ParamMap& params) const {
  return backend_->log_params(run_id, params);
}

Result<void, MlError> ExperimentTracker::log_metric(const std::string& run_id, const std::string& key,
                                                    double value, std::optional<std::uint64_t> step) const {
  // Refuses NaN and infinities before the backend sees the value.
  if (auto ok = check_metric_finite(key, value); !ok) return ok;
  // Tests whether a step was given, not its value, so an explicit step 0 is honoured; without one
  // the step is left to the backend.
  if (step) return backend_->log_metric_at_step(run_id, key, value, *step);
  return backend_->log_metric(run_id, key, value);
}

Result<void, MlError> ExperimentTracker::log_metrics(
    const std::string& run_id, const std::map<std::string, double, std::less<>>& values) const {
  return backend_->log_metrics(run_id, values);
}

Result<void, MlError> ExperimentTracker::log_artifact(const std::string& run_id, const std::string& name,
                                                      std::string_view data) const {
  // The name is checked before any data is passed on, so a refused name stores nothing.
  if (auto ok = check_artifact_name(name); !ok) return ok;
  return backend_->log_artifact(run_id, name, data);
}

Result<void, MlError> ExperimentTracker::set_tag(const std::string& run_id, const std::string& key,
                                                 const std::string& value) const {
  if (key.empty()) return std::unexpected(invalid("tag key must not be empty"));
  return backend_->set_tag(run_id, key, value);
}

// This and the two calls below differ only in the outcome they ask for; whether the run exists is
// for the backend to judge.
Result<void, MlError> ExperimentTracker::end_run(const std::string& run_id) const {
  return backend_->end_run(run_id);
}
Result<void, MlError> ExperimentTracker::fail_run(const std::string& run_id) const {
  return backend_->fail_run(run_id);
}
Result<void, MlError> ExperimentTracker::kill_run(const std::string& run_id) const {
  return backend_->kill_run(run_id);
}
Result<RunRecord, MlError> ExperimentTracker::get_run(const std::string& run_id) const {
  return backend_->get_run(run_id);
}
std::vector<RunRecord> ExperimentTracker::list_runs() const { return backend_->list_runs(); }

Result<std::vector<MetricEntry>, MlError> ExperimentTracker::get_metric_history(const std::string& run_id,
                                                                                const std::string& key) const {
  return backend_->get_metric_history(run_id, key);
}

// Draws from the record that get_run returns, titled with the run's name and not its id. An
// unknown run gives the backend's error, while a run without metrics gets its own message and
// never reaches the renderer.
Result<std::string, MlError> ExperimentTracker::plot_training_history(const std::string& run_id) const {
  auto run = backend_->get_run(run_id);
  if (!run) return std::unexpected(run.error());
  if (run->metrics.empty()) return std::unexpected(invalid(fmt::format("run '{}' has no metrics to plot", run_id)));
  return visualizer::render_metric_chart_svg(run->name, run->metrics);
}

}  // namespace verided::ml::engine

// ExperimentTracker: the engine's front of the experiment tracker. It checks names, metric
// values and artefact names, then hands every call to the one backend chosen when it was
// created (in memory, or a local directory), and draws a run's metric histories as an SVG
// chart. It keeps no state of its own; thread safety is the backend's.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ml/engine/tracker_backend.hpp"

namespace verided::ml::engine {

// "artifact name must not be empty", or the invalid-name text for a name holding a NUL
// byte, the characters ".." anywhere, or a leading '/'.
Result<void, MlError> check_artifact_name(std::string_view name);

class ExperimentTracker {
 public:
  explicit ExperimentTracker(std::unique_ptr<TrackerBackend> backend);
  // No directory: a new in-memory backend; a directory: the local backend opened there.
  static Result<ExperimentTracker, MlError> create(
      const std::optional<std::string>& dir,
      verided::core::WallClock clock = verided::core::system_wall_clock());

  Result<std::string, MlError> start_run(const std::string& name,
                                         const std::optional<std::string>& experiment = std::nullopt) const;
  Result<void, MlError> log_param(const std::string& run_id, const std::string& key,
                                  const core::ParamValue& value) const;
  Result<void, MlError> log_params(const std::string& run_id, const core::ParamMap& params) const;
  Result<void, MlError> log_metric(const std::string& run_id, const std::string& key, double value,
                                   std::optional<std::uint64_t> step = std::nullopt) const;
  // The values are the caller's to check: the bindings refuse a non-finite one first.
  Result<void, MlError> log_metrics(const std::string& run_id,
                                    const std::map<std::string, double, std::less<>>& values) const;
  Result<void, MlError> log_artifact(const std::string& run_id, const std::string& name,
                                     std::string_view data) const;
  Result<void, MlError> set_tag(const std::string& run_id, const std::string& key,
                                const std::string& value) const;
  Result<void, MlError> end_run(const std::string& run_id) const;
  Result<void, MlError> fail_run(const std::string& run_id) const;
  Result<void, MlError> kill_run(const std::string& run_id) const;
  Result<RunRecord, MlError> get_run(const std::string& run_id) const;
  std::vector<RunRecord> list_runs() const;
  Result<std::vector<MetricEntry>, MlError> get_metric_history(const std::string& run_id,
                                                               const std::string& key) const;
  // The run's metric histories as an SVG chart titled with the run's name.
  Result<std::string, MlError> plot_training_history(const std::string& run_id) const;

  TrackerBackend& backend() const { return *backend_; }

 private:
  std::unique_ptr<TrackerBackend> backend_;
};

}  // namespace verided::ml::engine

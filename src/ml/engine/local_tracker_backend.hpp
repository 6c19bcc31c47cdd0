// The tracker backend kept in a directory: root/{run id}.json per run (the run file form)
// and root/{run id}_artifacts/ for the bytes of logged artefacts. Nothing but the id counter
// is kept in memory, so runs written earlier or by another process are seen by the next call.
//
// Run files are created exclusively (a number taken by another backend moves on to the
// next) and replaced atomically; each load-change-save cycle holds the backend's mutex and
// an advisory lock on the directory, so concurrent changes, also from other processes, are
// not lost. Every file is reached from the root's descriptor one component at a time
// without following links, so no name or swapped link leads outside.
// Safe from any thread.
#pragma once

#include <mutex>
#include <string>

#include "ml/engine/confined_dir.hpp"
#include "ml/engine/tracker_backend.hpp"

namespace verided::ml::engine {

class LocalTrackerBackend : public TrackerBackend {
 public:
  // Creates the directory and its missing parents (Io on failure) and continues the ids
  // after the highest "run-N.json" found there.
  static Result<std::unique_ptr<LocalTrackerBackend>, MlError> open(
      const std::string& root, verided::core::WallClock clock = verided::core::system_wall_clock());

  Result<std::string, MlError> start_run(const std::string& name) override;
  Result<std::string, MlError> start_run_in_experiment(const std::string& experiment,
                                                       const std::string& name) override;
  Result<void, MlError> log_params(const std::string& run_id, const core::ParamMap& params) override;
  Result<void, MlError> log_metric(const std::string& run_id, const std::string& key,
                                   double value) override;
  Result<void, MlError> log_metric_at_step(const std::string& run_id, const std::string& key,
                                           double value, std::uint64_t step) override;
  Result<void, MlError> log_metrics(const std::string& run_id,
                                    const std::map<std::string, double, std::less<>>& values) override;
  Result<void, MlError> log_artifact(const std::string& run_id, const std::string& name,
                                     std::string_view data) override;
  Result<void, MlError> set_tag(const std::string& run_id, const std::string& key,
                                const std::string& value) override;
  Result<std::vector<MetricEntry>, MlError> get_metric_history(const std::string& run_id,
                                                               const std::string& key) override;
  Result<void, MlError> end_run(const std::string& run_id) override;
  Result<void, MlError> fail_run(const std::string& run_id) override;
  Result<void, MlError> kill_run(const std::string& run_id) override;
  Result<RunRecord, MlError> get_run(const std::string& run_id) override;
  std::vector<RunRecord> list_runs() override;

  const std::string& root() const { return dir_.root(); }

 private:
  LocalTrackerBackend(ConfinedDir dir, verided::core::WallClock clock, std::uint64_t counter)
      : dir_(std::move(dir)), clock_(std::move(clock)), counter_(counter) {}
  Result<std::string, MlError> create(const std::string& name, std::optional<std::string> experiment);
  template <class F>
  Result<void, MlError> update(const std::string& run_id, F&& change);
  Result<void, MlError> finish(const std::string& run_id, RunStatus status);

  ConfinedDir dir_;
  verided::core::WallClock clock_;
  std::mutex counter_mu_;
  std::uint64_t counter_;
  std::mutex write_mu_;
};

}  // namespace verided::ml::engine

// Where the experiment tracker keeps its runs: the TrackerBackend interface and the
// in-memory backend, which holds the runs in a lock-protected map for the life of the
// process. Checks of names and values are the tracker's; a backend repeats none of them.
//
// Thread-safe: creating a run takes the counter lock, then the runs lock; every other
// operation the runs lock alone, for its whole duration.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/engine/tracked_run.hpp"

namespace verided::ml::engine {

using core::MlError;

// "run '{}' not found".
MlError run_not_found(std::string_view run_id);
// "tracker lock poisoned: poisoned lock: another task failed inside".
MlError tracker_lock_poisoned();
// "metric value must be finite, got {} for '{}'" when `value` is NaN or an infinity.
Result<void, MlError> check_metric_finite(std::string_view key, double value);

class TrackerBackend {
 public:
  virtual ~TrackerBackend() = default;
  virtual Result<std::string, MlError> start_run(const std::string& name) = 0;
  virtual Result<std::string, MlError> start_run_in_experiment(const std::string& experiment,
                                                               const std::string& name) = 0;
  virtual Result<void, MlError> log_params(const std::string& run_id, const core::ParamMap& params) = 0;
  virtual Result<void, MlError> log_metric(const std::string& run_id, const std::string& key,
                                           double value) = 0;
  virtual Result<void, MlError> log_metric_at_step(const std::string& run_id, const std::string& key,
                                                   double value, std::uint64_t step) = 0;
  virtual Result<void, MlError> log_metrics(const std::string& run_id,
                                            const std::map<std::string, double, std::less<>>& values) = 0;
  virtual Result<void, MlError> log_artifact(const std::string& run_id, const std::string& name,
                                             std::string_view data) = 0;
  virtual Result<void, MlError> set_tag(const std::string& run_id, const std::string& key,
                                        const std::string& value) = 0;
  virtual Result<std::vector<MetricEntry>, MlError> get_metric_history(const std::string& run_id,
                                                                       const std::string& key) = 0;
  virtual Result<void, MlError> end_run(const std::string& run_id) = 0;
  virtual Result<void, MlError> fail_run(const std::string& run_id) = 0;
  virtual Result<void, MlError> kill_run(const std::string& run_id) = 0;
  virtual Result<RunRecord, MlError> get_run(const std::string& run_id) = 0;
  // Every run, newest first; never fails.
  virtual std::vector<RunRecord> list_runs() = 0;
};

class InMemoryTrackerBackend : public TrackerBackend {
 public:
  explicit InMemoryTrackerBackend(verided::core::WallClock clock = verided::core::system_wall_clock());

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

  // Runs `f` on the map under the runs lock; an exception escaping it poisons the lock (then
  // rethrown), as a failed holder does.
  template <class F>
  void with_runs_for_test(F&& f);

 private:
  Result<std::string, MlError> create(const std::string& name, std::optional<std::string> experiment);
  // Runs `f(RunRecord&)` on the stored run under the runs lock.
  template <class F>
  auto on_run(const std::string& run_id, F&& f) -> decltype(f(std::declval<RunRecord&>()));
  Result<void, MlError> finish(const std::string& run_id, RunStatus status);

  struct State {
    std::mutex counter_mu;
    bool counter_poisoned = false;
    std::uint64_t counter = 0;
    std::mutex runs_mu;
    bool runs_poisoned = false;
    std::map<std::string, RunRecord, std::less<>> runs;
  };
  verided::core::WallClock clock_;
  std::shared_ptr<State> state_;
};

template <class F>
void InMemoryTrackerBackend::with_runs_for_test(F&& f) {
  std::lock_guard lock(state_->runs_mu);
  try {
    f(state_->runs);
  } catch (...) {
    state_->runs_poisoned = true;
    throw;
  }
}

}  // namespace verided::ml::engine

// AlignmentDiagnostics: watches one alignment fine-tuning run of one adapter. The trainer
// reports the run start, per-step metrics (reward, KL, loss), preference-pair readings and
// the end of the run; the component keeps the newest `window` steps in a ring, every pair
// reading, scans the ring for reward hacking (a reward spike together with a KL blow-up),
// grades the run in a three-section report and records one trace event per fact in the
// agent layer's collector, so the run can be correlated with the surrounding agent trace.
//
// Thread-safe: one plain mutex guards the run state and the collector has its own lock;
// no operation holds both (the state lock is released before an event is recorded).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pellix/observability/diagnostics.hpp"

namespace verided::align_serving {

inline constexpr std::string_view kDiagnosticsTarget = "verided_align_serving::diagnostics";
inline constexpr std::uint64_t kDefaultDiagnosticsWindow = 10000;
// Error events keep at most this many characters of the trainer's message.
inline constexpr std::size_t kErrorMessageChars = 256;

using AlignTraceEvent = ::verided::pellix::observability::facade::TraceEvent;

enum class AlignmentDiagnosticsErrorKind : std::uint8_t {
  EmptyAdapterName,
  ZeroWindow,
  EmptyRunId,
  NonPositiveThreshold,
  RunAlreadyComplete,
};

struct AlignmentDiagnosticsError {
  AlignmentDiagnosticsErrorKind kind = AlignmentDiagnosticsErrorKind::RunAlreadyComplete;
  double threshold = 0.0;  // the refused threshold, for NonPositiveThreshold

  // "window must be >= 1", "threshold must be positive (got -1.5)", ...
  std::string message() const;
  // Whether Python sees it as ValueError (every variant but RunAlreadyComplete).
  bool is_value_error() const { return kind != AlignmentDiagnosticsErrorKind::RunAlreadyComplete; }
};

// The event collector refused because an earlier holder failed: the run's log is gone.
struct AlignmentCollectorPoisoned : std::runtime_error {
  AlignmentCollectorPoisoned() : std::runtime_error(std::string(::verided::pellix::observability::kDiagnosticsPoisoned)) {}
};

struct TrainingStepRecord {
  std::uint64_t step = 0;
  double reward = 0.0;
  double kl = 0.0;
  double loss = 0.0;
};

struct PairReading {
  double kl_divergence = 0.0;
  double reward_margin = 0.0;
  double win_rate = 0.0;
  std::uint32_t n = 0;
};

struct RewardHackingFinding {
  std::string label;  // the adapter name
  std::uint64_t step = 0;
  double reward_zscore = 0.0;
  double kl_value = 0.0;
  double reward_value = 0.0;
};

enum class AlignmentSeverity : std::uint8_t { Healthy, Warning, Critical, Unknown };
// "healthy", "warning", "critical", "unknown".
std::string_view severity_wire_name(AlignmentSeverity severity);

struct ReportSection {
  AlignmentSeverity severity = AlignmentSeverity::Unknown;
  std::string message;
};

struct AlignmentReport {
  std::string run_id;
  std::uint64_t pairs = 0;
  std::uint64_t training_steps = 0;  // steps now in the ring
  std::uint64_t reward_hacking_findings = 0;
  ReportSection pair_summary;
  ReportSection training_summary;
  ReportSection reward_hacking;
};

// The report as a JSON object with its fixed key order (run id and counts first).
std::string report_to_json(const AlignmentReport& report);

// The three graded sections, each from its own records.
ReportSection summarize_pairs(const std::vector<PairReading>& pairs);
ReportSection summarize_training(const std::vector<TrainingStepRecord>& steps);
ReportSection summarize_reward_hacking(const std::vector<RewardHackingFinding>& findings, std::size_t steps);

// The payload texts of a training-step and a run-start event, keys in byte order.
std::string canonical_training_step_payload(std::uint64_t step, double reward, double kl, double loss);
std::string canonical_run_start_payload(std::string_view adapter_name, std::string_view base_model,
                                        std::string_view method);

struct AlignmentRunConfig {
  std::string adapter_name;
  std::string method;
  std::string base_model;
  std::uint64_t window = kDefaultDiagnosticsWindow;
  std::optional<std::string> run_id;  // a fresh one (32 hex digits) when none
};

class AlignmentDiagnostics {
 public:
  // Checks the adapter name, then the window, then a given run id.
  static Result<std::shared_ptr<AlignmentDiagnostics>, AlignmentDiagnosticsError> create(AlignmentRunConfig config);

  const std::string& run_id() const { return run_id_; }
  const std::string& adapter_name() const { return adapter_name_; }
  const std::string& method() const { return method_; }
  const std::string& base_model() const { return base_model_; }
  std::uint64_t window() const { return window_; }

  // Once only, and never after completion.
  void record_start();
  Result<void, AlignmentDiagnosticsError> record_training_step(std::uint64_t step, double reward, double kl,
                                                                double loss);
  Result<void, AlignmentDiagnosticsError> record_pair_evaluation(double kl_divergence, double reward_margin,
                                                                  double win_rate, std::uint32_t n);
  // The first of these two completes the run; later calls do nothing.
  void record_complete(double final_loss);
  void record_error(std::string_view message);

  // The number of new findings: spikes at steps no earlier completed scan covered.
  Result<std::size_t, AlignmentDiagnosticsError> detect_reward_hacking(double threshold);

  std::size_t training_step_count() const;
  std::size_t pair_reading_count() const;
  std::size_t reward_hacking_finding_count() const;
  std::size_t event_count() const;

  AlignmentReport report() const;
  std::string report_json() const { return report_to_json(report()); }
  // The canonical event texts in emission order; fails with the JSON writer's message.
  Result<std::string, std::string> events_json() const;
  std::string training_steps_json() const;
  std::string pair_readings_json() const;
  std::string reward_hacking_findings_json() const;
  std::vector<AlignTraceEvent> events() const;

  AlignmentDiagnostics(AlignmentRunConfig config, std::string run_id);

 private:
  struct RunState {
    std::vector<PairReading> pairs;
    std::vector<RewardHackingFinding> findings;
    std::deque<TrainingStepRecord> steps;  // grows as used, up to window
    std::uint64_t total_steps = 0;
    std::uint64_t scan_cursor = 0;
    bool started = false;
    bool completed = false;
  };

  // Runs f on the state under its lock and returns its result.
  template <class F>
  auto with_state(F&& f) const;
  // Sets completed unless already set; whether this call did.
  bool complete_once();
  void emit(AlignTraceEvent event) const;

  std::string adapter_name_;
  std::string method_;
  std::string base_model_;
  std::uint64_t window_;
  std::string run_id_;
  mutable std::mutex mu_;
  mutable RunState state_;
  std::unique_ptr<::verided::pellix::observability::AgentDiagnostics> log_;
};

}  // namespace verided::align_serving

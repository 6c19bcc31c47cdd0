// DlDiagnostics: the native core of a deep-learning trainer's diagnostics. The trainer
// reports one record per batch (loss, optional learning rate) and one per epoch (optional
// train and validation loss); each record also becomes a trace event in the core's own
// event list, so the run can be correlated with the surrounding agent trace. `report`
// judges the loss trend (overfitting, underfitting, convergence); gradient-flow and
// dead-neuron analysis are not tracked, so their sections are fixed texts.
//
// Thread-safe: one poisoning lock guards the records, the counters and the events. A lock
// poisoned by a failed holder is unrecoverable: every later operation throws
// DlDiagnosticsPoisoned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/poison_mutex.hpp"
#include "pellix/observability/facade.hpp"

namespace verided::dl_diagnostics {

using TraceEvent = ::verided::pellix::observability::facade::TraceEvent;

// "DlDiagnostics mutex poisoned".
struct DlDiagnosticsPoisoned : std::runtime_error {
  DlDiagnosticsPoisoned() : std::runtime_error("DlDiagnostics mutex poisoned") {}
};

struct BatchRecord {
  std::uint64_t batch = 0;
  std::uint64_t epoch = 0;
  double loss = 0.0;
  double lr = 0.0;  // NaN when no learning rate was given
};

struct EpochRecord {
  std::uint64_t epoch = 0;
  double train_loss = 0.0;
  double val_loss = 0.0;  // NaN when none was given
};

enum class DlSeverity : std::uint8_t { Healthy, Warning, Critical, Unknown };
// "HEALTHY", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view severity_name(DlSeverity severity);

struct DlSummary {
  DlSeverity severity = DlSeverity::Unknown;
  std::string message;
};

struct DlReport {
  std::string run_id;
  std::uint64_t batches = 0;
  std::uint64_t epochs = 0;
  DlSummary gradient_flow;
  DlSummary dead_neurons;
  DlSummary loss_trend;
};

// The name of an event's type as the diagnostics show it: "AgentRunStart", "AgentRunEnd",
// "AgentStep", "ToolCallStart", "ToolCallEnd", "LlmCallStart", "LlmCallEnd", "JudgeVerdict",
// "LoopSuspected", "BudgetExceeded", "Error".
std::string_view event_type_name(::verided::pellix::observability::facade::TraceEventType type);

// The loss-trend verdict over the epoch records in order.
DlSummary loss_trend(const std::vector<EpochRecord>& epochs);

class DlDiagnostics {
 public:
  // The owner has checked the values (0 < threshold < 1, window >= 1, a non-empty run id).
  DlDiagnostics(std::string run_id, std::string agent_id, double dead_neuron_threshold, std::uint64_t window);

  const std::string& run_id() const { return run_id_; }
  const std::string& agent_id() const { return agent_id_; }
  double dead_neuron_threshold() const { return dead_neuron_threshold_; }
  std::uint64_t window() const { return window_; }

  void record_batch(double loss, std::optional<double> lr);
  // A missing train loss is the mean of the finite batch losses of the epoch (NaN without
  // any); a given one is kept, NaN included.
  void record_epoch(std::optional<double> train_loss, std::optional<double> val_loss);

  std::vector<BatchRecord> batches() const;
  std::vector<EpochRecord> epochs() const;
  std::vector<TraceEvent> events() const;

  // Computed from a snapshot of the records; the report event is appended afterwards.
  DlReport report();

 private:
  struct Journal {
    std::vector<BatchRecord> batches;
    std::vector<EpochRecord> epochs;
    std::vector<TraceEvent> events;
    std::uint64_t next_batch = 0;
    std::uint64_t current_epoch = 0;
  };

  template <class F>
  auto locked(F&& f) const;

  std::string run_id_;
  std::string agent_id_;
  double dead_neuron_threshold_;
  std::uint64_t window_;
  std::unique_ptr<core::PoisonMutex<Journal>> journal_;
};

}  // namespace verided::dl_diagnostics

/*
 * Keeps a journal of training batches and epochs, mirrors each entry as a trace event, and judges
 * the loss curve from it. All journal access goes through `locked`; a recording call appends its
 * record, advances a counter and appends the event in one callback, so no other thread sees one
 * without the others. Batches take the epoch number current when they arrive, and recording an
 * epoch advances it, so an epoch's batches must be recorded before the epoch itself. Non-finite
 * numbers stay as they are in the records and become the string "NaN" in event payloads.
 */
#include "dl_diagnostics/diagnostics.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

namespace verided::dl_diagnostics {

namespace facade = ::verided::pellix::observability::facade;

namespace {

using ::verided::core::json::Json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A finite value as a number; anything else as the string "NaN".
Json float_or_nan(double value) { return std::isfinite(value) ? Json(value) : Json("NaN"); }

Json payload(std::vector<Json::Object::Member> members) {
  return Json(Json::Object::from_members(std::move(members)));
}

TraceEvent event_of(facade::TraceEventType type, const std::string& run_id, const std::string& agent_id,
                    Json body) {
  TraceEvent event = TraceEvent::create(type, run_id, agent_id);
  event.payload = std::move(body);
  return event;
}

// The slope is per position in the list. A non-finite train loss is skipped but still takes up its
// position: losses 1.0, NaN, 0.5 give the points (0, 1.0) and (2, 0.5), hence num -0.5, den 2 and
// a slope of -0.25.
double least_squares_slope(const std::vector<EpochRecord>& epochs) {
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < epochs.size(); ++i)
    if (std::isfinite(epochs[i].train_loss)) points.emplace_back(static_cast<double>(i), epochs[i].train_loss);
  // One point defines no line, so the result is the flat slope 0.0.
  if (points.size() < 2) return 0.0;
  double mean_x = 0.0, mean_y = 0.0;
  for (const auto& [x, y] : points) {
    mean_x += x;
    mean_y += y;
  }
  mean_x /= static_cast<double>(points.size());
  mean_y /= static_cast<double>(points.size());
  double num = 0.0, den = 0.0;
  for (const auto& [x, y] : points) {
    num += (x - mean_x) * (y - mean_y);
    den += (x - mean_x) * (x - mean_x);
  }
  return den == 0.0 ? 0.0 : num / den;
}

bool finite_all(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

std::string_view severity_name(DlSeverity severity) {
  switch (severity) {
    case DlSeverity::Healthy: return "HEALTHY";
    case DlSeverity::Warning: return "WARNING";
    case DlSeverity::Critical: return "CRITICAL";
    case DlSeverity::Unknown: break;
  }
  // Values outside the enum also end here.
  return "UNKNOWN";
}

std::string_view event_type_name(facade::TraceEventType type) {
  static constexpr std::string_view kNames[]{"AgentRunStart", "AgentRunEnd",  "AgentStep",    "ToolCallStart",
                                             "ToolCallEnd",   "LlmCallStart", "LlmCallEnd",   "JudgeVerdict",
                                             "LoopSuspected", "BudgetExceeded", "Error"};
  // The enum value is the index, so the order of kNames must follow the numeric values of
  // TraceEventType; a value past the table reads as "Error".
  const auto index = static_cast<std::size_t>(type);
  return index < std::size(kNames) ? kNames[index] : "Error";
}

// The first matching verdict wins: too little data, then overfitting, then underfitting, then
// healthy. Validation losses 0.50, 0.40, 0.45 with train losses 0.9, 0.7, 0.6 give the overfitting
// warning at k = 2, because 0.45 > 0.40 while 0.6 < 0.7.
DlSummary loss_trend(const std::vector<EpochRecord>& epochs) {
  bool any_val = false;
  for (const auto& e : epochs) any_val = any_val || std::isfinite(e.val_loss);
  if (epochs.size() < 3 || !any_val)
    return {DlSeverity::Unknown, "Need at least 3 epochs with val_loss for trend analysis."};
  // The step from the first epoch to the second is never examined.
  for (std::size_t k = 2; k < epochs.size(); ++k) {
    const EpochRecord& a = epochs[k - 1];
    const EpochRecord& b = epochs[k];
    // NaN would fail the comparisons anyway, but a jump to an infinite val loss would count as a
    // rise without the finite check.
    if (finite_all({a.val_loss, b.val_loss, a.train_loss, b.train_loss}) && b.val_loss > a.val_loss &&
        b.train_loss < a.train_loss)
      return {DlSeverity::Warning,
              fmt::format("Overfitting suspected at epoch {} (val loss rising while train loss falls). Consider "
                          "dropout, weight decay, or early stopping.",
                          k)};
  }
  const double slope = least_squares_slope(epochs);
  // The slope is judged only from five epochs on. A loss that falls by less than 0.0001 per epoch
  // counts as flat, so -0.00005 is flagged, though the message prints it as -0.00.
  if (epochs.size() >= 5 && slope > -1e-4)
    return {DlSeverity::Warning,
            fmt::format("Underfitting - train loss slope {:.2f}/epoch. Consider a larger model, more epochs, or "
                        "higher LR.",
                        slope)};
  return {DlSeverity::Healthy, fmt::format("Loss converging (train slope {:.2f}/epoch).", slope)};
}

DlDiagnostics::DlDiagnostics(std::string run_id, std::string agent_id, double dead_neuron_threshold,
                             std::uint64_t window)
    : run_id_(std::move(run_id)),
      agent_id_(std::move(agent_id)),
      dead_neuron_threshold_(dead_neuron_threshold),
      window_(window),
      journal_(std::make_unique<core::PoisonMutex<Journal>>()) {}

template <class F>
auto DlDiagnostics::locked(F&& f) const {
  // The plain `auto` return type yields a value, so the getters hand out copies that stay valid
  // after the lock is released. A callback without a result has a void value_type and nothing to
  // move out.
  auto done = journal_->with(std::forward<F>(f));
  if (!done) throw DlDiagnosticsPoisoned();
  if constexpr (!std::is_void_v<typename decltype(done)::value_type>) return std::move(*done);
}

void DlDiagnostics::record_batch(double loss, std::optional<double> lr) {
  locked([&](Journal& j) {
    const BatchRecord record{j.next_batch, j.current_epoch, loss, lr.value_or(kNaN)};
    j.batches.push_back(record);
    ++j.next_batch;
    j.events.push_back(event_of(facade::TraceEventType::AgentStep, run_id_, agent_id_,
                                payload({{"batch", Json(record.batch)},
                                         {"diagnostic", Json("dl.batch")},
                                         {"epoch", Json(record.epoch)},
                                         {"loss", float_or_nan(record.loss)},
                                         {"lr", float_or_nan(record.lr)}})));
  });
}

void DlDiagnostics::record_epoch(std::optional<double> train_loss, std::optional<double> val_loss) {
  locked([&](Journal& j) {
    // Read before the counter advances, because the batches of the closing epoch carry this
    // number.
    const std::uint64_t epoch = j.current_epoch;
    double train = kNaN;
    if (train_loss) {
      train = *train_loss;
    } else {
      double sum = 0.0;
      std::size_t n = 0;
      for (const auto& b : j.batches) {
        // Only finite losses enter both sum and count: 0.8, NaN, 0.6 average to 1.4 / 2 = 0.7.
        if (b.epoch == epoch && std::isfinite(b.loss)) {
          sum += b.loss;
          ++n;
        }
      }
      if (n > 0) train = sum / static_cast<double>(n);
    }
    const EpochRecord record{epoch, train, val_loss.value_or(kNaN)};
    j.epochs.push_back(record);
    ++j.current_epoch;
    j.events.push_back(event_of(facade::TraceEventType::AgentStep, run_id_, agent_id_,
                                payload({{"diagnostic", Json("dl.epoch")},
                                         {"epoch", Json(record.epoch)},
                                         {"train_loss", float_or_nan(record.train_loss)},
                                         {"val_loss", float_or_nan(record.val_loss)}})));
  });
}

std::vector<BatchRecord> DlDiagnostics::batches() const {
  return locked([](Journal& j) { return j.batches; });
}
std::vector<EpochRecord> DlDiagnostics::epochs() const {
  return locked([](Journal& j) { return j.epochs; });
}
std::vector<TraceEvent> DlDiagnostics::events() const {
  return locked([](Journal& j) { return j.events; });
}

DlReport DlDiagnostics::report() {
  // One lock covers both copies, so the epochs and the batch count belong to the same moment. The
  // verdict is then worked out without the lock, and batches recorded meanwhile may stand before
  // the report event without being counted in it.
  auto [epochs, batch_count] = locked([](Journal& j) {
    return std::pair<std::vector<EpochRecord>, std::uint64_t>{j.epochs, j.batches.size()};
  });
  DlReport out;
  out.run_id = run_id_;
  out.batches = batch_count;
  out.epochs = epochs.size();
  out.gradient_flow = {DlSeverity::Unknown, "No gradient tracking enabled - call track_gradients()."};
  out.dead_neurons = {DlSeverity::Unknown, "No activation tracking enabled - call track_activations()."};
  out.loss_trend = loss_trend(epochs);
  TraceEvent event = event_of(facade::TraceEventType::AgentRunEnd, run_id_, agent_id_,
                              payload({{"batches", Json(out.batches)},
                                       {"diagnostic", Json("dl.report")},
                                       {"epochs", Json(out.epochs)},
                                       {"loss_trend_severity", Json(severity_name(out.loss_trend.severity))}}));
  // The status is Ok whatever the verdict; the verdict itself travels in loss_trend_severity.
  event.status = facade::TraceEventStatus::Ok;
  locked([&](Journal& j) { j.events.push_back(std::move(event)); });
  return out;
}

}  // namespace verided::dl_diagnostics

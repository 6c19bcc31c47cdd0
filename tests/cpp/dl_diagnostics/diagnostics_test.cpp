/*
 * Exercises a recorder that turns training batches and epochs into stored records and JSON trace
 * events, and the rule that judges a loss trend. Batches gather under the current epoch until
 * record_epoch closes it, which settles its train loss and moves later batches to the next number,
 * so the order of calls decides the results. Missing numbers are held as NaN in the records and
 * written as the string "NaN" in the payloads. Asking for a report appends an event of its own.
 */
#include "dl_diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/writer.hpp"

namespace verided::dl_diagnostics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The payload is dereferenced unchecked, so this is for events that carry one. The expected texts
// have their keys in alphabetical order.
std::string payload_text(const TraceEvent& event) { return core::json::to_text(*event.payload); }

// The length of train drives the loop and val is indexed without a check, so val must be at least
// as long. Epochs are numbered from 0.
std::vector<EpochRecord> epochs_of(std::vector<double> train, std::vector<double> val) {
  std::vector<EpochRecord> out;
  for (std::size_t i = 0; i < train.size(); ++i) out.push_back({i, train[i], val[i]});
  return out;
}

TEST(DlDiagnosticsTest, BatchesNumberAndAttributeToTheCurrentEpoch) {
  DlDiagnostics d("run", "agent", 0.5, 64);
  d.record_batch(0.4, std::nullopt);
  d.record_batch(kNaN, 0.01);
  d.record_batch(0.6, std::nullopt);
  // With no train loss given, the epoch takes the mean of its usable batches: (0.4 + 0.6) / 2 =
  // 0.5.
  d.record_epoch(std::nullopt, std::nullopt);
  d.record_batch(1.0, std::nullopt);
  const auto batches = d.batches();
  ASSERT_EQ(batches.size(), 4u);
  // Numbering starts at 0 and the NaN batch still uses up number 1.
  EXPECT_EQ(batches[2].batch, 2u);
  EXPECT_EQ(batches[2].epoch, 0u);
  EXPECT_TRUE(std::isnan(batches[0].lr));
  EXPECT_EQ(batches[3].epoch, 1u);
  const auto epochs = d.epochs();
  ASSERT_EQ(epochs.size(), 1u);
  EXPECT_DOUBLE_EQ(epochs[0].train_loss, 0.5);  // the NaN batch is passed over
  EXPECT_TRUE(std::isnan(epochs[0].val_loss));
  const auto events = d.events();
  // Four batches and one epoch, in call order, so the epoch event sits at index 3, before the last
  // batch.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(payload_text(events[0]), R"({"batch":0,"diagnostic":"dl.batch","epoch":0,"loss":0.4,"lr":"NaN"})");
  EXPECT_EQ(payload_text(events[3]), R"({"diagnostic":"dl.epoch","epoch":0,"train_loss":0.5,"val_loss":"NaN"})");
  EXPECT_EQ(event_type_name(events[0].event_type), "AgentStep");
  EXPECT_EQ(events[0].run_id, "run");
  EXPECT_EQ(events[0].agent_id, "agent");
}

TEST(DlDiagnosticsTest, EpochTrainLossWithoutBatchesIsNanAndAGivenNanIsKept) {
  DlDiagnostics d("run", "agent", 0.5, 64);
  d.record_epoch(std::nullopt, 0.3);
  d.record_batch(2.0, std::nullopt);
  // The epoch holds a batch with loss 2.0, so a computed mean would be 2.0; the NaN passed in
  // explicitly wins over it.
  d.record_epoch(kNaN, std::nullopt);
  const auto epochs = d.epochs();
  EXPECT_TRUE(std::isnan(epochs[0].train_loss));
  EXPECT_TRUE(std::isnan(epochs[1].train_loss));
  EXPECT_EQ(payload_text(d.events()[0]), R"({"diagnostic":"dl.epoch","epoch":0,"train_loss":"NaN","val_loss":0.3})");
}

TEST(DlDiagnosticsTest, LossTrendVerdicts) {
  struct Case {
    std::vector<double> train, val;
    DlSeverity severity;
    std::string message;
  };
  // Epochs whose val loss is NaN do not count towards the three needed. Val loss falling in the
  // last step, 1.2 to 1.1, is not overfitting even though it ends above its start. A flat train
  // loss is a warning over five epochs but healthy over four. The slope is per epoch: 1.0 to 0.6
  // over two steps is -0.20.
  const Case cases[] = {
      {{1.0, 0.9}, {1.0, 0.9}, DlSeverity::Unknown, "Need at least 3 epochs with val_loss for trend analysis."},
      {{1.0, 0.9, 0.8}, {kNaN, kNaN, kNaN}, DlSeverity::Unknown,
       "Need at least 3 epochs with val_loss for trend analysis."},
      {{1.0, 0.8, 0.6}, {1.0, 0.9, 1.0}, DlSeverity::Warning,
       "Overfitting suspected at epoch 2 (val loss rising while train loss falls). Consider dropout, weight decay, or "
       "early stopping."},
      {{1.0, 0.8, 0.6}, {1.0, 1.2, 1.1}, DlSeverity::Healthy, "Loss converging (train slope -0.20/epoch)."},
      {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, DlSeverity::Warning,
       "Underfitting - train loss slope 0.00/epoch. Consider a larger model, more epochs, or higher LR."},
      {{1, 1, 1, 1}, {1, 1, 1, 1}, DlSeverity::Healthy, "Loss converging (train slope 0.00/epoch)."},
      {{1.0, 0.9, 0.8, 0.7, 0.6}, {1, 1, 1, 1, 1}, DlSeverity::Healthy, "Loss converging (train slope -0.10/epoch)."},
  };
  for (const Case& c : cases) {
    const DlSummary s = loss_trend(epochs_of(c.train, c.val));
    EXPECT_EQ(s.severity, c.severity) << c.message;
    EXPECT_EQ(s.message, c.message);
  }
}

TEST(DlDiagnosticsTest, ReportAppendsOneRunEndEventEachTime) {
  DlDiagnostics d("run", "agent", 0.5, 64);
  d.record_batch(0.5, std::nullopt);
  const DlReport first = d.report();
  // Called for its event alone: one batch and two reports make the three events counted below.
  d.report();
  EXPECT_EQ(first.run_id, "run");
  EXPECT_EQ(first.batches, 1u);
  EXPECT_EQ(first.epochs, 0u);
  EXPECT_EQ(severity_name(first.gradient_flow.severity), "UNKNOWN");
  EXPECT_EQ(first.gradient_flow.message, "No gradient tracking enabled - call track_gradients().");
  EXPECT_EQ(first.dead_neurons.message, "No activation tracking enabled - call track_activations().");
  const auto events = d.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(event_type_name(events[2].event_type), "AgentRunEnd");
  EXPECT_TRUE(events[2].status.has_value());
  EXPECT_EQ(payload_text(events[1]),
            R"({"batches":1,"diagnostic":"dl.report","epochs":0,"loss_trend_severity":"UNKNOWN"})");
}

}  // namespace
}  // namespace verided::dl_diagnostics

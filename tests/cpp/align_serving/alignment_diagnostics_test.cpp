/*
 * Checks the run recorder behind alignment diagnostics by driving it through its public calls and
 * comparing the exact JSON, error texts and events that come out. A run is created from a config,
 * takes steps, pair readings and scans while it is open, and refuses them once it is completed or
 * has failed. Non-finite numbers run through many cases, because they must become null in JSON and
 * must not distort grades. The free summary and payload functions are also tested directly, with
 * hand-made records and no run.
 */
#include "align_serving/alignment_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"

namespace verided::align_serving {
namespace {

namespace facade = ::verided::pellix::observability::facade;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fixed adapter, method, base model and run id make exact comparison of reports and payloads
// possible; only the window varies between tests.
std::shared_ptr<AlignmentDiagnostics> make_run(std::uint64_t window = kDefaultDiagnosticsWindow) {
  auto made = AlignmentDiagnostics::create({"adapter-a", "dpo", "base-7b", window, "run-1"});
  EXPECT_TRUE(made.has_value());
  return *made;
}

// Numbers new steps from the retained step count plus one, so repeated calls on a run continue the
// sequence. That count stops growing once the window is full, so the numbering holds only while
// nothing has been evicted. Loss is fixed at 0.5 because the scans under test look at reward and
// KL.
void add_steps(AlignmentDiagnostics& run, std::initializer_list<std::pair<double, double>> reward_kl) {
  std::uint64_t step = run.training_step_count() + 1;
  for (const auto& [reward, kl] : reward_kl) ASSERT_TRUE(run.record_training_step(step++, reward, kl, 0.5));
}

TEST(AlignmentDiagnosticsTest, ConstructionChecksInOrder) {
  using Kind = AlignmentDiagnosticsErrorKind;
  // The first case breaks all three rules and must report the adapter name, which shows that this
  // check comes first. The last two separate an absent run_id, which is accepted, from one given
  // as an empty string, which is refused.
  struct Case {
    AlignmentRunConfig config;
    Kind kind;
    const char* message;
  } cases[] = {
      {{"", "", "", 0, ""}, Kind::EmptyAdapterName, "adapter_name must be a non-empty string"},
      {{"a", "", "", 0, std::nullopt}, Kind::ZeroWindow, "window must be >= 1"},
      {{"a", "", "", 5, ""}, Kind::EmptyRunId, "run_id must be a non-empty string when provided"},
  };
  for (auto& c : cases) {
    auto made = AlignmentDiagnostics::create(c.config);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, c.kind);
    EXPECT_EQ(made.error().message(), c.message);
    EXPECT_TRUE(made.error().is_value_error());
  }
  // With no run_id given, one is generated: 32 lowercase hex digits, different for two otherwise
  // equal configs. The window falls back to 10000.
  auto a = AlignmentDiagnostics::create({"a"});
  auto b = AlignmentDiagnostics::create({"a"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->run_id().size(), 32u);
  EXPECT_EQ((*a)->run_id().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE((*a)->run_id(), (*b)->run_id());
  EXPECT_EQ((*a)->window(), 10000u);
}

// Compares whole strings, so key order, spacing and number form are all pinned. Keys come out in
// alphabetical order, a whole number keeps its ".0", NaN and infinity become null, and non-ASCII
// text stays as raw UTF-8 instead of being escaped.
TEST(AlignmentDiagnosticsTest, CanonicalPayloadsByteForByte) {
  EXPECT_EQ(canonical_training_step_payload(3, 1.5, 0.1, 0.42),
            R"({"alignment_phase":"step","kl":0.1,"loss":0.42,"reward":1.5,"step":3})");
  EXPECT_EQ(canonical_training_step_payload(1, kNaN, kInf, 1.0),
            R"({"alignment_phase":"step","kl":null,"loss":1.0,"reward":null,"step":1})");
  EXPECT_EQ(canonical_run_start_payload("ad\"a", "base", "dpo"),
            R"({"adapter_name":"ad\"a","alignment_phase":"start","base_model":"base","method":"dpo"})");
  EXPECT_EQ(canonical_run_start_payload("é", "", ""),
            "{\"adapter_name\":\"\xc3\xa9\",\"alignment_phase\":\"start\",\"base_model\":\"\",\"method\":\"\"}");
}

TEST(AlignmentDiagnosticsTest, RingKeepsNewestStepsAndEveryEvent) {
  // With a window of 3, steps 1 and 2 are evicted when 4 and 5 arrive, but the event log still
  // holds five entries. Step retention and event retention are therefore separate limits.
  auto run = make_run(3);
  for (std::uint64_t s = 1; s <= 5; ++s) ASSERT_TRUE(run->record_training_step(s, 1.0, 0.1, 2.0));
  EXPECT_EQ(run->training_step_count(), 3u);
  EXPECT_EQ(run->event_count(), 5u);
  EXPECT_EQ(run->training_steps_json(),
            R"([{"kl":0.1,"loss":2.0,"reward":1.0,"step":3},{"kl":0.1,"loss":2.0,"reward":1.0,"step":4},)"
            R"({"kl":0.1,"loss":2.0,"reward":1.0,"step":5}])");
  ASSERT_TRUE(run->record_pair_evaluation(0.2, kNaN, 0.6, 12));
  EXPECT_EQ(run->pair_readings_json(), R"([{"kl_divergence":0.2,"n":12,"reward_margin":null,"win_rate":0.6}])");
}

TEST(AlignmentDiagnosticsTest, StartAndCompletionHappenOnce) {
  // Calls without a result are dropped silently when they come too late, whereas calls that return
  // a result report the refusal. One start and one completion give two events, however often they
  // are repeated.
  auto run = make_run();
  run->record_start();
  run->record_start();
  EXPECT_EQ(run->event_count(), 1u);
  run->record_complete(0.25);
  run->record_complete(0.5);
  run->record_error("late");
  run->record_start();
  EXPECT_EQ(run->event_count(), 2u);
  // Both calls run while the list is built, before the loop body. Their errors are not value
  // errors: the arguments are fine and it is the state of the run that forbids the call.
  for (auto refused : {run->record_training_step(1, 0, 0, 0), run->record_pair_evaluation(0, 0, 0, 1)}) {
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "run already complete");
    EXPECT_FALSE(refused.error().is_value_error());
  }
  // The threshold is checked before the state of the run, so 0.0 is reported as a bad threshold
  // even after completion, and only a valid 2.0 gets as far as RunAlreadyComplete.
  auto after = run->detect_reward_hacking(0.0);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "threshold must be positive (got 0)");
  EXPECT_EQ(run->detect_reward_hacking(2.0).error().kind, AlignmentDiagnosticsErrorKind::RunAlreadyComplete);

  const auto events = run->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_type, facade::TraceEventType::AgentRunStart);
  EXPECT_FALSE(events[0].status.has_value());
  EXPECT_EQ(events[1].event_type, facade::TraceEventType::AgentRunEnd);
  EXPECT_EQ(events[1].status, facade::TraceEventStatus::Ok);
  EXPECT_EQ(events[1].agent_id, "adapter-a");
  EXPECT_EQ(events[1].run_id, "run-1");
  // A final loss of 0.25 rather than 0.5 shows that the first completion wins and the second
  // changes nothing.
  EXPECT_EQ(core::json::to_text(*events[1].payload),
            R"({"adapter_name":"adapter-a","alignment_phase":"complete","final_loss":0.25})");
}

TEST(AlignmentDiagnosticsTest, ThresholdTextsUseTheShortestForm) {
  auto run = make_run();
  // NaN needs its own case because it compares false with everything, so a plain "less than or
  // equal to zero" test would let it through. The texts also show that 0.0 is printed without a
  // decimal part here, unlike in the JSON payloads.
  for (auto [threshold, text] : {std::pair{0.0, "0"}, {-1.5, "-1.5"}, {kNaN, "NaN"}}) {
    auto refused = run->detect_reward_hacking(threshold);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), std::string("threshold must be positive (got ") + text + ")");
  }
}

TEST(AlignmentDiagnosticsTest, ErrorMessageIsCutAtCharacters) {
  auto run = make_run();
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "\xc3\xa9";  // 300 two-byte characters
  run->record_error(long_text);
  const auto events = run->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, facade::TraceEventType::Error);
  EXPECT_EQ(events[0].status, facade::TraceEventStatus::Error);
  // The input is 600 bytes and the stored text is its first 512, which is 256 whole characters. No
  // character may be split, or the payload would hold invalid UTF-8.
  EXPECT_EQ(events[0].payload->find("error")->as_string(), long_text.substr(0, 512));
  // Recording an error ends the run just as completion does, so a later step is refused.
  EXPECT_FALSE(run->record_training_step(1, 0, 0, 0).has_value());
}

TEST(AlignmentDiagnosticsTest, RewardHackingScanReportsEachSpikeOnce) {
  auto run = make_run();
  add_steps(*run, {{0, 0.01}, {0, 0.01}, {0, 0.01}});
  EXPECT_EQ(*run->detect_reward_hacking(1.5), 0u);  // fewer than four steps
  // The fourth step makes the scan possible. Its z-score of 2.0 agrees with the jump from the
  // previous reward, 10, divided by the sample standard deviation of 0, 0, 0, 10, which is 5.
  add_steps(*run, {{10, 0.5}});
  EXPECT_EQ(*run->detect_reward_hacking(1.5), 1u);
  EXPECT_EQ(*run->detect_reward_hacking(1.5), 0u);  // already covered
  // The new spike at step 6 is measured against six rewards, whose sample deviation is about 5.16,
  // giving roughly 1.94. That passes 1.5 but stays below 2.00, so step 4 remains the worst one in
  // the report.
  add_steps(*run, {{0, 0.01}, {10, 0.5}});
  EXPECT_EQ(*run->detect_reward_hacking(1.5), 1u);  // only the new spike
  EXPECT_EQ(run->reward_hacking_finding_count(), 2u);
  const std::string findings = run->reward_hacking_findings_json();
  EXPECT_EQ(findings.substr(0, findings.find('}') + 1),
            R"([{"kl_value":0.5,"label":"adapter-a","reward_value":10.0,"reward_zscore":2.0,"step":4})");
  const AlignmentReport report = run->report();
  EXPECT_EQ(report.reward_hacking.severity, AlignmentSeverity::Warning);
  EXPECT_EQ(report.reward_hacking.message,
            "2 suspected step(s). Worst: step 4, z=2.00, kl=0.500. Fix: reduce KL budget, strengthen reward model, "
            "or shorten training.");
  // Six steps, two scans with findings: one event per finding.
  EXPECT_EQ(run->event_count(), 8u);
}

TEST(AlignmentDiagnosticsTest, SpikesNeedKlAboveTheLimitAndFiniteRewards) {
  // Each case lacks one condition for a finding: KL of exactly 0.05 is not above the limit, a jump
  // from a NaN reward cannot be measured, and three finite rewards are too few even though four
  // steps exist.
  struct Case {
    const char* name;
    std::initializer_list<std::pair<double, double>> steps;
  } cases[] = {
      {"kl at the floor", {{0, 0.01}, {0, 0.01}, {0, 0.01}, {10, 0.05}}},
      {"non-finite predecessor", {{0, 0.01}, {0, 0.01}, {0, 0.01}, {kNaN, 0.01}, {10, 0.5}}},
      {"too few finite rewards", {{0, 0.01}, {kInf, 0.01}, {0, 0.01}, {10, 0.5}}},
  };
  for (const auto& c : cases) {
    auto run = make_run();
    add_steps(*run, c.steps);
    EXPECT_EQ(*run->detect_reward_hacking(1.0), 0u) << c.name;
  }
}

TEST(AlignmentDiagnosticsTest, FreshReportHasNoData) {
  auto run = make_run();
  // Unlike the payloads, the report keeps a fixed, non-alphabetical key order. Sections without
  // data are graded unknown, not as good, and creating a run adds no event.
  EXPECT_EQ(run->report_json(),
            "{\"run_id\":\"run-1\",\"pairs\":0,\"training_steps\":0,\"reward_hacking_findings\":0,"
            "\"pair_summary\":{\"severity\":\"unknown\",\"message\":\"No pair evaluations recorded \xe2\x80\x94 call "
            "record_pair_evaluation().\"},"
            "\"training_summary\":{\"severity\":\"unknown\",\"message\":\"No training steps tracked \xe2\x80\x94 call "
            "record_training_step().\"},"
            "\"reward_hacking\":{\"severity\":\"unknown\",\"message\":\"No training history to scan \xe2\x80\x94 call "
            "record_training_step() followed by detect_reward_hacking().\"}}");
  EXPECT_EQ(run->events_json().value(), "[]");
}

TEST(AlignmentDiagnosticsTest, SectionsGradeTheirRecords) {
  // Both of these readings have the weak margin 0.01. With KL at 1.2 the section is critical,
  // while at 0.5 the margin message appears.
  EXPECT_EQ(summarize_pairs({{1.2, 0.01, 0.5, 4}}).severity, AlignmentSeverity::Critical);
  EXPECT_EQ(summarize_pairs({{0.5, 0.01, 0.5, 4}}).message,
            "Reward margin=0.010 < 0.05 \xe2\x80\x94 preference signal is too weak. Check reward-model calibration or "
            "increase preference-data quality.");
  // Non-finite values are skipped, and neither the negative KL nor the missing margins move the
  // results off 0.000. A margin of zero with no finite reading behind it must not trigger the
  // weak-signal message.
  EXPECT_EQ(summarize_pairs({{kNaN, kNaN, 0.5, 4}, {-3.0, kInf, 0.5, 4}}).message,
            "2 pair reading(s): max KL=0.000, min margin=0.000.");

  auto with_losses = [](std::vector<double> losses) {
    std::vector<TrainingStepRecord> steps;
    for (std::size_t i = 0; i < losses.size(); ++i) steps.push_back({i + 1, 1.0, 0.1, losses[i]});
    return summarize_training(steps);
  };
  // Early and late are taken from the two ends of the history. Of ten losses each end covers at
  // most two, since a third would pull in a 1.5 and turn early into 1.167.
  const auto up = with_losses({1.0, 1.0, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 2.0, 2.0});
  EXPECT_EQ(up.severity, AlignmentSeverity::Warning);
  EXPECT_EQ(up.message, "Loss trending up: early=1.000, late=2.000. Training may be diverging.");
  EXPECT_EQ(with_losses({2, 2, 1, 1, 1, 1, 1, 1, 1, 1}).message,
            "Loss trending down: early=2.000, late=1.000. Training is converging.");
  EXPECT_EQ(with_losses({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}).message, "Loss plateau: early=1.000, late=1.000.");
  EXPECT_EQ(with_losses({1, 2, 3}).message, "3 steps, mean reward=1.000, mean KL=0.100.");
  // A non-positive early loss falls back to the plain summary.
  EXPECT_EQ(with_losses({0, 0, 1, 1, 1, 1, 1, 1, 5, 5}).message, "10 steps, mean reward=1.000, mean KL=0.100.");
  // With no finite values the means read NaN, not zero, so missing data cannot pass for a real
  // average.
  std::vector<TrainingStepRecord> nan_steps{{1, kNaN, kNaN, 1.0}};
  EXPECT_EQ(summarize_training(nan_steps).message, "1 steps, mean reward=NaN, mean KL=NaN.");
  EXPECT_EQ(summarize_reward_hacking({}, 7).message,
            "No reward-hacking signatures detected (threshold scan over 7 steps).");
}

TEST(AlignmentDiagnosticsTest, EventsAreCanonicalAndLogEventsAreEmitted) {
  // Installed before the run is created, because creation itself logs the init message that is
  // expected first in the list below.
  auto sink = observability::CaptureSink::install();
  auto run = make_run();
  run->record_start();
  ASSERT_TRUE(run->record_training_step(7, kNaN, 0.5, 1.0));
  run->record_complete(0.1);
  sink->uninstall();

  auto text = run->events_json();
  ASSERT_TRUE(text.has_value());
  auto parsed = core::json::parse(*text);
  ASSERT_TRUE(parsed.has_value());
  const auto& items = parsed->as_array();
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    // Each event carries the same 19 keys whatever its type, so a reader can rely on the shape.
    EXPECT_EQ(item.as_object().size(), 19u);
    EXPECT_EQ(item.find("run_id")->as_string(), "run-1");
    EXPECT_EQ(item.find("agent_id")->as_string(), "adapter-a");
    EXPECT_EQ(item.find("event_id")->as_string().size(), 36u);
  }
  EXPECT_EQ(items[0].find("event_type")->as_string(), "agent.run.start");
  EXPECT_EQ(items[1].find("event_type")->as_string(), "agent.step");
  EXPECT_EQ(core::json::to_text(*items[1].find("payload")),
            R"({"alignment_phase":"step","kl":0.5,"loss":1.0,"reward":null,"step":7})");
  EXPECT_EQ(items[2].find("status")->as_string(), "ok");
  EXPECT_NE(text->find(R"("payload":{"adapter_name":"adapter-a","alignment_phase":"start","base_model":"base-7b",)"
                       R"("method":"dpo"})"),
            std::string::npos);

  // The step is missing from this list on purpose: it becomes an event of the run but is not
  // logged under this target.
  std::vector<std::string> messages;
  for (const auto& e : sink->events_for(kDiagnosticsTarget)) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"alignment_diagnostics.init", "alignment_diagnostics.run.start",
                                                "alignment_diagnostics.run.complete"}));
}

}  // namespace
}  // namespace verided::align_serving

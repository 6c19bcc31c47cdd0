// The dereliction detector: which duties a silence neglects (thresholds count when equal),
// the evidence texts, severities that climb per agent and duty and never fall, and a bad
// overspend threshold answered as a configuration error.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "pellix/agents/governance/dereliction.hpp"

namespace verided::pellix::agents::governance {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the detector through its cycle of recording activity, reading back the stored time and
// checking the agent at a chosen later moment. The tests compute that moment from last_activity
// instead of sleeping, so the silence has an exact length. Warning counts live in the detector and
// carry over between checks, so the tests of fresh severities start from a new detector, built by
// this helper with the default configuration. Creation with a bad threshold and the names of
// duties and severities are checked apart from that cycle.
std::shared_ptr<DerelictionDetector> default_dereliction_detector() {
  // The result is dereferenced unchecked, which relies on the default configuration being
  // accepted.
  return *DerelictionDetector::create();
}

TEST(DerelictionDetector, ANonFiniteOverspendThresholdIsAConfigurationError) {
  struct Case {
    double threshold;
    std::string text;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(),
       "configuration error: budget_overspend_threshold must be finite, got: NaN"},
      {std::numeric_limits<double>::infinity(),
       "configuration error: budget_overspend_threshold must be finite, got: inf"},
      {-std::numeric_limits<double>::infinity(),
       "configuration error: budget_overspend_threshold must be finite, got: -inf"},
  };
  // Each bad value must be caught when the detector is created, before any agent is checked, and
  // the message must tell NaN and the two infinities apart.
  for (const Case& c : cases) {
    DerelictionConfig config;
    config.budget_overspend_threshold = c.threshold;
    auto made = DerelictionDetector::create(config);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind(), OrchestrationError::Kind::Configuration);
    EXPECT_EQ(made.error().to_string(), c.text);
  }
  DerelictionConfig finite;
  finite.budget_overspend_threshold = -3.0;  // finite values are kept as given
  ASSERT_TRUE(DerelictionDetector::create(finite));
  EXPECT_EQ((*DerelictionDetector::create(finite))->config().budget_overspend_threshold, -3.0);
}

TEST(DerelictionDetector, SilenceNeglectsTheDutiesWhoseThresholdItReaches) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::vector<std::string> evidence;
    std::vector<DutyType> duties;
  };
  // The rows step around the default limits of 60, 300 and 600 seconds: 59 gives nothing, 60 gives
  // the first warning, and longer silences add duties without dropping earlier ones. The last row
  // shows that seconds are rounded in the text, since 90.6 s prints as 91s.
  const Case cases[] = {
      {seconds(59), {}, {}},
      {seconds(60),
       {"no activity for 60s (heartbeat timeout: 60s)"},
       {DutyType::RespondToMessages}},
      {seconds(299),
       {"no activity for 299s (heartbeat timeout: 60s)"},
       {DutyType::RespondToMessages}},
      {seconds(300),
       {"no activity for 300s (heartbeat timeout: 60s)",
        "no progress report for 300s (interval: 300s)"},
       {DutyType::RespondToMessages, DutyType::ReportProgress}},
      {seconds(700),
       {"no activity for 700s (heartbeat timeout: 60s)",
        "no progress report for 700s (interval: 300s)", "idle for 700s (max idle: 600s)"},
       {DutyType::RespondToMessages, DutyType::ReportProgress, DutyType::CompleteAssignedTasks}},
      {seconds(90) + milliseconds(600),
       {"no activity for 91s (heartbeat timeout: 60s)"},
       {DutyType::RespondToMessages}},
  };
  for (const Case& c : cases) {
    // A new detector and a new agent for each row keep earlier warnings from raising the severity,
    // which is expected to be Warning throughout.
    auto detector = default_dereliction_detector();
    const core::Uuid agent = core::Uuid::new_v4();
    detector->record_activity(agent);
    // Taking the base time from the detector makes the elapsed time exact; a separate clock
    // reading could push the 59 s row over the limit.
    const core::UtcNanos last = *detector->last_activity(agent);
    const auto warnings = detector->check_agent(agent, last + c.elapsed);
    // The sizes must agree before the loop, which uses the warning index to read the expected
    // evidence and duties.
    ASSERT_EQ(warnings.size(), c.evidence.size()) << c.elapsed.count();
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].evidence, c.evidence[i]);
      // Position matters: the heartbeat duty comes first, then progress, then idleness.
      EXPECT_EQ(warnings[i].duty, c.duties[i]);
      EXPECT_EQ(warnings[i].severity, DerelictionSeverity::Warning);
      EXPECT_EQ(warnings[i].agent_id, agent);
      EXPECT_EQ(warnings[i].detected_at, last + c.elapsed);
    }
  }
}

TEST(DerelictionDetector, SeverityClimbsPerDutyAndActivityDoesNotLowerIt) {
  auto detector = default_dereliction_detector();
  const core::Uuid agent = core::Uuid::new_v4();
  detector->record_activity(agent);
  core::UtcNanos last = *detector->last_activity(agent);

  // Four checks in a row climb one step each until Critical, and the fourth stays there because no
  // higher level exists.
  const DerelictionSeverity expected[] = {
      DerelictionSeverity::Warning, DerelictionSeverity::Serious, DerelictionSeverity::Critical,
      DerelictionSeverity::Critical};
  for (DerelictionSeverity severity : expected) {
    // A silence of 700 s exceeds all three limits, so every check warns about three duties and
    // their counts climb together.
    const auto warnings = detector->check_agent(agent, last + seconds(700));
    ASSERT_EQ(warnings.size(), 3u);
    for (const DerelictionWarning& w : warnings) EXPECT_EQ(w.severity, severity);
  }

  // New activity restarts the silence but not the counts. After 60 s only the heartbeat duty is
  // due, and its fifth warning is still Critical.
  detector->record_activity(agent);
  last = *detector->last_activity(agent);
  const auto heartbeat_only = detector->check_agent(agent, last + seconds(60));
  ASSERT_EQ(heartbeat_only.size(), 1u);
  EXPECT_EQ(heartbeat_only[0].severity, DerelictionSeverity::Critical);

  // Another agent's counts are its own.
  const core::Uuid other = core::Uuid::new_v4();
  detector->record_activity(other);
  EXPECT_EQ(detector->check_agent(other, *detector->last_activity(other) + seconds(60))[0].severity,
            DerelictionSeverity::Warning);
}

TEST(DerelictionDetector, NoActivityOrAnEarlierNowGivesNothingAndCountsNothing) {
  auto detector = default_dereliction_detector();
  const core::Uuid agent = core::Uuid::new_v4();
  // Without recorded activity there is no silence to measure, so even the latest possible time
  // gives no warning, and the check itself does not register the agent.
  EXPECT_TRUE(detector->check_agent(agent, core::UtcNanos::max()).empty());
  EXPECT_FALSE(detector->last_activity(agent).has_value());

  detector->record_activity(agent);
  const core::UtcNanos last = *detector->last_activity(agent);
  // A time before the last activity is not treated as a silence. Had this check been counted, the
  // next finding would be Serious instead of Warning.
  EXPECT_TRUE(detector->check_agent(agent, last - seconds(1000)).empty());
  const auto first = detector->check_agent(agent, last + seconds(60));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].severity, DerelictionSeverity::Warning);
}

TEST(DerelictionTexts, DutiesAndSeveritiesHaveWireAndPrintedNames) {
  struct Case {
    DutyType duty;
    std::string wire;
    std::string printed;
  };
  // The two spellings are separate contracts: snake case for the wire and the enumerator's own
  // spelling for printed text, so changing one must not alter the other.
  const Case cases[] = {
      {DutyType::RespondToMessages, "respond_to_messages", "RespondToMessages"},
      {DutyType::ReportProgress, "report_progress", "ReportProgress"},
      {DutyType::RespectBudget, "respect_budget", "RespectBudget"},
      {DutyType::CompleteAssignedTasks, "complete_assigned_tasks", "CompleteAssignedTasks"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wire_name(c.duty), c.wire);
    EXPECT_EQ(printed_name(c.duty), c.printed);
  }
  EXPECT_EQ(printed_name(DerelictionSeverity::Warning), "Warning");
  EXPECT_EQ(printed_name(DerelictionSeverity::Serious), "Serious");
  EXPECT_EQ(printed_name(DerelictionSeverity::Critical), "Critical");
}

}  // namespace
}  // namespace verided::pellix::agents::governance

/*
 * Drives the governance_required posture through its two inputs, an environment variable and a
 * programmatic override, and reads the resulting warnings back through a capturing sink. Warnings
 * are limited per kind or per site, so the tests assert exact event counts and order. Each test
 * clears the override and the variable before it begins, so neither inherits a posture from the
 * other.
 */
#include "core/governance_posture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "observability/diag.hpp"

namespace gp = verided::core::governance_posture;
namespace obs = verided::observability;

// The once-only warnings are per process, so the cases that write them live in one test.
TEST(GovernancePosture, ResolutionOverrideAndOneWarningPerKind) {
  // The sink goes in before the first lookup: a once-only warning written earlier would be neither
  // captured nor repeated.
  auto capture = obs::CaptureSink::install();
  gp::clear_override();
  unsetenv("VERIDED_GOVERNANCE_REQUIRED");
  EXPECT_FALSE(gp::is_governance_required());

  const std::pair<const char*, bool> values[] = {
      {"", false},      {" \t ", false}, {" TRUE ", true}, {"Yes", true}, {"Off", false},
      {"0", false},     {"\xe2\x80\x83on\xc2\xa0", true},  // em space and no-break space trimmed
  };
  for (auto [value, expected] : values) {
    setenv("VERIDED_GOVERNANCE_REQUIRED", value, 1);
    EXPECT_EQ(gp::is_governance_required(), expected) << value;
  }
  EXPECT_TRUE(capture->events_for("verided_core::governance_posture").empty());

  // "Enabled" is trimmed and lower-cased but is still no known word, so the posture resolves ON
  // with a warning. "2" is unknown too, yet adds no second event of that kind.
  setenv("VERIDED_GOVERNANCE_REQUIRED", " Enabled ", 1);
  EXPECT_TRUE(gp::is_governance_required());
  setenv("VERIDED_GOVERNANCE_REQUIRED", "2", 1);
  EXPECT_TRUE(gp::is_governance_required());
  // A lone 0xFF byte is not valid UTF-8, which is a warning kind of its own. Asking twice still
  // writes it once, hence two events in total.
  setenv("VERIDED_GOVERNANCE_REQUIRED", "\xff", 1);
  EXPECT_TRUE(gp::is_governance_required());
  EXPECT_TRUE(gp::is_governance_required());
  auto events = capture->events_for("verided_core::governance_posture");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, obs::Level::Warn);
  EXPECT_EQ(events[0].target, "verided_core::governance_posture");
  // rfind with position 0 is a starts-with check, so the rest of the message may change freely.
  EXPECT_EQ(events[0].message.rfind("VERIDED_GOVERNANCE_REQUIRED is set to an unrecognized value (\"enabled\"). "
                                    "Resolving the governance_required posture ON (fail-closed)", 0), 0u);
  ASSERT_NE(events[0].field("env"), nullptr);
  EXPECT_EQ(*events[0].field("env"), "VERIDED_GOVERNANCE_REQUIRED");
  EXPECT_EQ(events[1].message.rfind("VERIDED_GOVERNANCE_REQUIRED is set to a value that is not valid UTF-8", 0), 0u);

  setenv("VERIDED_GOVERNANCE_REQUIRED", "1", 1);
  // The override beats the variable in both directions, and clearing it returns to what the
  // variable says.
  gp::set_override(false);
  EXPECT_FALSE(gp::is_governance_required());
  gp::clear_override();
  EXPECT_TRUE(gp::is_governance_required());
  setenv("VERIDED_GOVERNANCE_REQUIRED", "0", 1);
  gp::set_override(true);
  EXPECT_TRUE(gp::is_governance_required());
  gp::clear_override();
  unsetenv("VERIDED_GOVERNANCE_REQUIRED");
  capture->uninstall();
}

TEST(GovernancePosture, OptOutsAreReportedOncePerSiteWhileOn) {
  auto capture = obs::CaptureSink::install();
  gp::clear_override();
  unsetenv("VERIDED_GOVERNANCE_REQUIRED");
  // Were this call to use up the one report for LlmClient, the later call with the posture on
  // would stay silent and the count of 2 would fail.
  gp::warn_explicit_opt_out(true, "LlmClient");  // posture OFF: nothing, not recorded
  gp::set_override(true);
  gp::warn_explicit_opt_out(false, "Agent");  // no opt-out: nothing
  gp::warn_explicit_opt_out(true, "LlmClient");
  gp::warn_explicit_opt_out(true, "LlmClient");
  gp::warn_explicit_opt_out(true, "Agent");
  gp::clear_override();
  auto events = capture->events_for("verided_core::governance_posture");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].message.find("EXPLICITLY opted out of it at LlmClient."), std::string::npos);
  EXPECT_NE(events[1].message.find("at Agent."), std::string::npos);
  EXPECT_EQ(gp::refusal_text(),
            "A bare un-governed real-egress client was constructed while the VERIDED_GOVERNANCE_REQUIRED\n"
            "posture is active \xe2\x80\x94 a direct model call must not bypass governance unless explicitly\n"
            "allowed. ");
  capture->uninstall();
}

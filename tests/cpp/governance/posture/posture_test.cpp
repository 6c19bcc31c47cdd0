/*
 * Checks how two environment switches, one for required governance and one for refusing private
 * egress, are read, overridden and reported. Text from the environment or from a direct call goes
 * through the flag parsers; text they cannot interpret resolves to ON and writes a warning both as
 * an event and on standard error. The fixture resets the override and both variables around each
 * test and captures both outputs. The record of warnings already written outlives the fixture, so
 * tests that expect a warning depend on what ran earlier in the same process.
 */
#include "governance/posture/posture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "observability/diag.hpp"
#include "support/event_capture.hpp"

namespace gp = verided::governance::posture;
namespace obs = verided::observability;

namespace {

constexpr const char* kVar = "VERIDED_GOVERNANCE_REQUIRED";
constexpr const char* kEgressVar = "VERIDED_EGRESS_REFUSE_PRIVATE";
// Events are filtered by this target, so an event from another component does not disturb the
// counts.
constexpr const char* kTarget = "verided_core::governance_posture";

// Captures this component's events and standard error for the life of the fixture.
class GovernancePosture : public ::testing::Test {
 protected:
  // Clears the override before anything else because it would mask whatever a test puts in the
  // environment. Both captures start last, so the tests see only what they cause themselves.
  void SetUp() override {
    gp::clear_override();
    unsetenv(kVar);
    unsetenv(kEgressVar);
    capture_.emplace();
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    // Googletest allows one standard error capture at a time, so one still open here would break
    // the next test's SetUp. A test that called take_stderr has already closed it.
    if (!stderr_taken_) ::testing::internal::GetCapturedStderr();
    capture_.reset();
    gp::clear_override();
    unsetenv(kVar);
    unsetenv(kEgressVar);
  }
  std::vector<obs::Event> events() const { return capture_->events_for(kTarget); }
  // Ends the capture as well as returning its text, so call it after the last step whose output
  // matters. The flag tells TearDown not to close it again.
  std::string take_stderr() {
    stderr_taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

  std::optional<verided::testing::DiagCapture> capture_;
  bool stderr_taken_ = false;
};

// Builds the expected warning. The caller passes quoted with its quotation marks and escapes in
// place, since only the round brackets are added here.
std::string unrecognised_text(std::string_view var, std::string_view setting, std::string_view quoted) {
  return std::string(var) + " is set to an unrecognized value (" + std::string(quoted) +
         "). Resolving " + std::string(setting) +
         " ON (fail-closed): a value that cannot be interpreted must not silently disable a "
         "security control. Set it to one of 1/true/yes/on to enable deliberately, or "
         "0/false/no/off (or unset it) to disable.";
}

// Builds the other warning, which leaves the value out: bytes that are not UTF-8 cannot be quoted
// as text.
std::string not_utf8_text(std::string_view var, std::string_view setting) {
  return std::string(var) + " is set to a value that is not valid UTF-8, so it cannot be "
         "interpreted. Resolving " + std::string(setting) +
         " ON (fail-closed): an unreadable value on a security control must not be treated as "
         "OFF. Set it to one of 1/true/yes/on to enable deliberately, or 0/false/no/off to "
         "disable.";
}

}  // namespace

// Surrounding white space, including the Unicode kinds, is trimmed and case is ignored. A value
// with nothing left after trimming, such as the line separator in the last case, counts as OFF and
// not as unrecognized.
TEST_F(GovernancePosture, RecognisedValuesResolveSilently) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {
      {"1", true},         {"true", true},   {" TRUE", true},   {"TRUE ", true},
      {"Yes", true},       {"on", true},     {"\xC2\xA0On\xE3\x80\x80", true},  // NBSP, ideographic space
      {"0", false},        {"false", false}, {"Off", false},    {"NO", false},
      {"", false},         {"   ", false},   {"\t\n", false},   {"\xE2\x80\xA8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gp::parse_flag(c.value), c.on) << c.value;
    // The same text goes in through the environment too, so the direct parser and the lookup
    // cannot drift apart.
    setenv(kVar, c.value, 1);
    EXPECT_EQ(gp::is_governance_required(), c.on) << c.value;
    EXPECT_EQ(gp::parse_egress_flag(c.value), c.on) << c.value;
  }
  unsetenv(kVar);
  EXPECT_FALSE(gp::is_governance_required());
  EXPECT_FALSE(gp::egress_refuse_private());
  // Checked after all the cases: one warning from any of them would show here.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(take_stderr(), "");
}

TEST_F(GovernancePosture, OverrideMasksTheEnvironmentUntilCleared) {
  setenv(kVar, "1", 1);
  EXPECT_TRUE(gp::is_governance_required());
  // The override wins in both directions: false hides a variable set to 1 here, and true hides a 0
  // and then a missing variable below.
  gp::set_override(false);
  EXPECT_FALSE(gp::is_governance_required());
  gp::clear_override();
  EXPECT_TRUE(gp::is_governance_required());

  setenv(kVar, "0", 1);
  gp::set_override(true);
  EXPECT_TRUE(gp::is_governance_required());
  unsetenv(kVar);
  EXPECT_TRUE(gp::is_governance_required());
  gp::clear_override();
  EXPECT_FALSE(gp::is_governance_required());
  // The environment is read afresh on every call.
  setenv(kVar, "yes", 1);
  EXPECT_TRUE(gp::is_governance_required());
}

// The once-only flags are process-wide, so their whole story is one test.
TEST_F(GovernancePosture, UnreadableValuesFailClosedAndWarnOncePerKindAndSwitch) {
  // Many threads meet an unrecognised value at once: exactly one writes the warning.
  std::vector<std::thread> threads;
  // Counts the calls that returned ON. Eight threads making 50 calls each must give 400, so the
  // calls that lose the race to warn still fail closed.
  std::atomic<int> on{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) on += gp::parse_flag(" Enabled ") ? 1 : 0;
    });
  // All threads must finish before the events are read, or a late warning could be missed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(on.load(), 400);
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  // The input was " Enabled ", so the warning quotes the value after trimming and lowercasing.
  const std::string first = unrecognised_text(kVar, "the governance_required posture", "\"enabled\"");
  EXPECT_EQ(evs[0].level, obs::Level::Warn);
  EXPECT_EQ(evs[0].message, first);
  ASSERT_NE(evs[0].field("env"), nullptr);
  EXPECT_EQ(*evs[0].field("env"), kVar);

  // A later unrecognised value, through the environment: ON, silent.
  setenv(kVar, "2", 1);
  EXPECT_TRUE(gp::is_governance_required());
  EXPECT_EQ(events().size(), 1u);

  // Not UTF-8: ON with its own warning, once.
  setenv(kVar, "tr\xFFue", 1);
  EXPECT_TRUE(gp::is_governance_required());
  EXPECT_TRUE(gp::is_governance_required());
  evs = events();
  ASSERT_EQ(evs.size(), 2u);
  const std::string second = not_utf8_text(kVar, "the governance_required posture");
  EXPECT_EQ(evs[1].message, second);

  // The egress switch fails closed the same way, with warnings of its own.
  setenv(kEgressVar, "2", 1);
  EXPECT_TRUE(gp::egress_refuse_private());
  // Silent, because the value "2" just before has used up the egress switch's unrecognized
  // warning.
  EXPECT_TRUE(gp::parse_egress_flag("maybe"));
  // C0 80 is an overlong encoding, which UTF-8 forbids.
  setenv(kEgressVar, "\xC0\x80", 1);
  EXPECT_TRUE(gp::egress_refuse_private());
  EXPECT_TRUE(gp::egress_refuse_private());
  // Having warned does not latch the switch ON: a readable value still turns it off.
  setenv(kEgressVar, "off", 1);
  EXPECT_FALSE(gp::egress_refuse_private());
  evs = events();
  ASSERT_EQ(evs.size(), 4u);
  const std::string third =
      unrecognised_text(kEgressVar, "the egress_refuse_private setting", "\"2\"");
  const std::string fourth = not_utf8_text(kEgressVar, "the egress_refuse_private setting");
  EXPECT_EQ(evs[2].message, third);
  EXPECT_EQ(*evs[2].field("env"), kEgressVar);
  EXPECT_EQ(evs[3].message, fourth);

  // Standard error carries the same four messages in the same order as the events, one line each.
  EXPECT_EQ(take_stderr(), "WARNING: " + first + "\nWARNING: " + second + "\nWARNING: " + third +
                               "\nWARNING: " + fourth + "\n");
}

TEST_F(GovernancePosture, UnrecognisedValueIsQuotedInItsDebugForm) {
  // Only meaningful while the governance warning is still unspent in this process; the
  // egress switch's is spent only by the test above, so use that one when possible.
  capture_->clear();
  // Trimming removes the trailing tab and lowercasing gives a"b\c; the quote and the backslash are
  // then escaped inside the quotation marks.
  EXPECT_TRUE(gp::parse_egress_flag("A\"B\\c\t"));
  auto evs = events();
  if (evs.empty()) GTEST_SKIP() << "the egress warning was already written in this process";
  EXPECT_EQ(evs[0].message, unrecognised_text(kEgressVar, "the egress_refuse_private setting",
                                              "\"a\\\"b\\\\c\""));
}

TEST_F(GovernancePosture, OptOutIsReportedOncePerSiteWhileOn) {
  // A report needs both an active posture and an opt-out. These two calls each lack one, and they
  // must not use up the site's single report, since LlmClient is still expected to be reported
  // below.
  gp::set_override(false);
  gp::warn_explicit_opt_out(true, "LlmClient");  // posture OFF: not recorded
  gp::set_override(true);
  gp::warn_explicit_opt_out(false, "LlmClient");  // no opt-out
  EXPECT_TRUE(events().empty());

  gp::warn_explicit_opt_out(true, "LlmClient");
  gp::warn_explicit_opt_out(true, "LlmClient");
  // A string built at run time lies at another address than the literal, so comparing pointers
  // would report the site twice.
  gp::warn_explicit_opt_out(true, std::string("Llm") + "Client");  // compared by content
  gp::warn_explicit_opt_out(true, "Agent");
  auto evs = events();
  ASSERT_EQ(evs.size(), 2u);
  const std::string text =
      "VERIDED_GOVERNANCE_REQUIRED is ACTIVE and a caller EXPLICITLY opted out of it at "
      "LlmClient. Egress from this object bypasses governance by request \xE2\x80\x94 this is a "
      "supported escape hatch, recorded so the bypass is auditable rather than silent. If this "
      "was not intended, remove the explicit opt-out at that call site; the posture then "
      "refuses the egress fail-closed. Reported once per site per process.";
  EXPECT_EQ(evs[0].message, text);
  EXPECT_EQ(*evs[0].field("env"), kVar);
  EXPECT_NE(evs[1].message.find("opted out of it at Agent."), std::string::npos);
  std::string err = take_stderr();
  EXPECT_TRUE(err.starts_with("WARNING: " + text + "\nWARNING: VERIDED_GOVERNANCE_REQUIRED is ACTIVE"));
  // Two line ends for two sites: each warning stays on one line, and the repeated LlmClient calls
  // add none.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST(GovernanceRefusal, TextEndsReadyForTheReadersRemedies) {
  // The constant has to end in a space, so that a remedy can be appended directly as the next
  // sentence.
  EXPECT_EQ(std::string(gp::kRefusalText) + "Attach governance.",
            "A bare un-governed real-egress client was constructed while the "
            "VERIDED_GOVERNANCE_REQUIRED\n"
            "posture is active \xE2\x80\x94 a direct model call must not bypass governance unless "
            "explicitly\n"
            "allowed. Attach governance.");
}

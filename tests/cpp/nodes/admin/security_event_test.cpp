// SecurityEventNode: the severity rule (shared by the input and the configured threshold),
// the alert decision, the one log event per execution with its level, message and fields,
// and the refusals, which log nothing.
#include <gtest/gtest.h>

#include <regex>

#include "nodes/admin/admin_nodes.hpp"
#include "support/event_capture.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::admin {
namespace {

using core::Value;
using core::ValueMap;
using observability::Level;
using testing::error_of;
using testing::make_node;
using testing::run;

// The log target by which captured events are picked out, so unrelated diagnostics don't disturb
// the counts.
constexpr std::string_view kEventTarget = "security_event";

TEST(SecurityEventSeverity, ParsesLowerCasedAliasesOnly) {
  const std::vector<std::pair<std::string_view, SecurityEventSeverity>> accepted{
      {"info", SecurityEventSeverity::Info},         {"Informational", SecurityEventSeverity::Info},
      {"WARN", SecurityEventSeverity::Warning},      {"warning", SecurityEventSeverity::Warning},
      {"Err", SecurityEventSeverity::Error},         {"ERROR", SecurityEventSeverity::Error},
      {"CRIT", SecurityEventSeverity::Critical},     {"Fatal", SecurityEventSeverity::Critical},
      {"critical", SecurityEventSeverity::Critical}};
  for (const auto& [text, severity] : accepted) EXPECT_EQ(parse_security_event_severity(text), severity) << text;
  // Surrounding space is trimmed before the comparison, so a leading blank doesn't cause a
  // refusal.
  EXPECT_EQ(parse_security_event_severity(" info"), SecurityEventSeverity::Info);
  // The rejected text is echoed as it was given. A suggestion appears only for a near miss:
  // "warnig" is close to "warning", while "HIGH" resembles no accepted name.
  for (const auto& [text, got] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"HIGH", "\"HIGH\""}, {"", "an empty string"}, {"warnig", "\"warnig\" (did you mean \"warning\"?)"}}) {
    auto parsed = parse_security_event_severity(text);
    ASSERT_FALSE(parsed) << text;
    // This parser lists the four canonical names, whereas the node's own refusals below list every
    // alias. The two messages have to be kept apart when either is edited.
    EXPECT_EQ(parsed.error().message(),
              "invalid input 'severity': expected one of \"info\", \"warning\", \"error\", \"critical\", got " +
                  std::string(got));
  }
}

class SecurityEventTest : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::Node> node_with(ValueMap config) const { return make_node(*factory_, std::move(config)); }
  // Runs one event and reports whether it raised an alert. A failed run is recorded and counts as
  // false, since the && stops before the missing output is read.
  bool alert(const workflow::Node& node, std::string_view severity) const {
    auto out = run(node, {{"event_type", "login_failure"}, {"severity", severity}});
    EXPECT_TRUE(out) << error_of(out);
    return out && out->find("alert_triggered")->as_bool();
  }

  std::unique_ptr<workflow::NodeFactory> factory_ = security_event_factory();
};

// An alert is raised when the severity is at or above the threshold. Without a configured value
// the threshold is "error", so info and warning stay quiet while error and critical alert.
TEST_F(SecurityEventTest, ThresholdDecidesTheAlert) {
  // threshold config -> which of info, warning, error, critical alert
  const std::vector<std::pair<ValueMap, std::array<bool, 4>>> cases{
      {{}, {false, false, true, true}},
      {{{"alert_threshold", "warn"}}, {false, true, true, true}},
      {{{"alert_threshold", "INFO"}}, {true, true, true, true}},
      {{{"alert_threshold", "critical"}}, {false, false, false, true}},
  };
  // A threshold of another kind is refused, never read as the default "error".
  EXPECT_EQ(factory_->create(ValueMap{{"alert_threshold", 3}}).error().message(),
            "invalid input 'alert_threshold': expected a string, one of \"info\", \"informational\", \"warn\", \"warning\", \"err\", \"error\", \"crit\", \"critical\", \"fatal\", "
            "got an integer (value not shown)");
  for (const auto& [config, expected] : cases) {
    auto node = node_with(config);
    // Fatal, because each call below dereferences the node.
    ASSERT_TRUE(node);
    // The calls must keep the order info, warning, error, critical, which is the column order of
    // the expected array.
    const std::array<bool, 4> got{alert(*node, "info"), alert(*node, "warning"), alert(*node, "error"),
                                  alert(*node, "critical")};
    EXPECT_EQ(got, expected) << config.debug();
  }
  // An unknown threshold is refused when the node is created, so the mistake shows before any
  // event is handled.
  auto refused = factory_->create({{"alert_threshold", "high"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid input 'alert_threshold': expected one of \"info\", \"informational\", \"warn\", \"warning\", \"err\", \"error\", \"crit\", \"critical\", \"fatal\", "
            "got \"high\"");
}

TEST_F(SecurityEventTest, EachEventIsLoggedAtItsSeverityLevel) {
  auto node = node_with({});
  verided::testing::DiagCapture capture;
  // Error and critical share Level::Error, so the message is the only thing that sets a critical
  // event apart at this point.
  const std::vector<std::tuple<std::string_view, Level, std::string_view>> cases{
      {"Informational", Level::Info, "security event"},
      {"warn", Level::Warn, "security event"},
      {"error", Level::Error, "security event"},
      {"fatal", Level::Error, "CRITICAL security event"}};
  std::vector<std::string> ids;
  for (const auto& [severity, level, message] : cases) {
    // Clearing before each run is what lets the check below demand exactly one event per
    // execution.
    capture.clear();
    auto out = run(*node, {{"event_type", "permission_denied"}, {"severity", severity}, {"details", ValueMap{{"attempts", 5}}}});
    ASSERT_TRUE(out) << error_of(out);
    // The four outputs are propagated, timestamp, event_id and alert_triggered.
    EXPECT_EQ(out->size(), 4u);
    EXPECT_EQ(*out->find("propagated"), Value(true));
    EXPECT_TRUE(out->find("timestamp")->is_integer());
    // Copies the id into an owned string, because the view points into an output that is gone
    // after this iteration while the ids are compared after the loop.
    ids.emplace_back(out->find("event_id")->as_string().view());
    const auto events = capture.events_for(kEventTarget);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, level);
    EXPECT_EQ(events[0].message, message);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& f : events[0].fields) fields.emplace_back(f.name, f.value);
    // Works out the canonical name from the expected level and message. For the input "warn" the
    // level is Warn and the logged severity must be "warning", so aliases don't reach the log.
    const std::string canonical = level == Level::Info ? "info" : level == Level::Warn ? "warning"
                                  : message == "security event"                        ? "error"
                                                                                       : "critical";
    // An exact match on names, values and order. It also shows that the "details" input is not
    // logged and that an absent actor or source is written as "unknown".
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"event_id", ids.back()},
                          {"event_type", "permission_denied"},
                          {"severity", canonical},
                          {"actor_id", "unknown"},
                          {"source_ip", "unknown"},
                          {"alert_triggered", out->find("alert_triggered")->as_bool() ? "true" : "false"}}));
  }
  // Each execution gets its own id, even from the same node.
  EXPECT_NE(ids[0], ids[1]);
  // The pattern is that of a random UUID: the third group starts with the version digit 4, the
  // fourth with a variant digit from 8 to b.
  EXPECT_TRUE(std::regex_match(ids[0], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  capture.clear();
  ASSERT_TRUE(run(*node, {{"event_type", "logout"}, {"severity", "info"}, {"actor_id", "bob"}, {"source_ip", "10.0.0.1"}}));
  const auto events = capture.events_for(kEventTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("actor_id"), "bob");
  EXPECT_EQ(*events[0].field("source_ip"), "10.0.0.1");
}

TEST_F(SecurityEventTest, RefusalsLogNothing) {
  auto node = node_with({});
  verided::testing::DiagCapture capture;
  // Shared by the two refusals that list the event types; the order is part of the expected text.
  const std::string types = "one of \"login_attempt\", \"login_success\", \"login_failure\", \"logout\", \"permission_denied\", \"suspicious_activity\", \"account_locked\", \"password_change\", \"mfa_failure\", \"token_revoked\", \"brute_force_detected\"";
  // A value of the wrong kind is named by its kind only, while a wrong string is quoted as given,
  // including its leading blank. Suggestions ignore letter case: "LOGOT" leads to "logout". Unlike
  // severities, event types are listed without aliases.
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"severity", "info"}}, "missing required input: event_type"},
      {{{"event_type", 1}, {"severity", "info"}}, "invalid input 'event_type': expected a string, " + types + ", got an integer (value not shown)"},
      {{{"event_type", "LOGOT"}, {"severity", "info"}}, "invalid input 'event_type': expected " + types + ", got \"LOGOT\" (did you mean \"logout\"?)"},
      {{{"event_type", "logout"}}, "missing required input: severity"},
      {{{"event_type", "logout"}, {"severity", " Wran"}},
       "invalid input 'severity': expected one of \"info\", \"informational\", \"warn\", \"warning\", \"err\", \"error\", \"crit\", \"critical\", \"fatal\", got \" Wran\" "
       "(did you mean \"warn\"?)"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node, inputs)), message) << inputs.debug();
  // One check after all the runs is enough, as the capture is never cleared in between.
  EXPECT_TRUE(capture.events_for(kEventTarget).empty());
}

}  // namespace
}  // namespace verided::nodes::admin

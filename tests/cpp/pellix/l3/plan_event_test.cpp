#include "pellix/l3/plan_event.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace verided::pellix::l3 {
namespace {

constexpr std::string_view kAllNames =
    "`NodeReady`, `NodeStarted`, `NodeCompleted`, `NodeFailed`, `NodeRetrying`, `NodeHeld`, "
    "`NodeBudgetUndetermined`, `NodeBlocked`, `NodeSkipped`, `NodeFlagged`, `PlanCompleted`, `PlanFailed`, "
    "`PlanSuspended`, `PlanResumed`, `PlanCancelled`, `EnvelopeWarning`, `ModificationApplied`";

TEST(PlanEvent, ReadsAndWritesEachForm) {
  // input, expected written form (empty: the input itself)
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("PlanSuspended")", ""},
      {R"({"PlanSuspended":null})", R"("PlanSuspended")"},
      {R"({"NodeStarted":["fetch","5B1F0C3A-7D2E-4C8B-9A41-2E6F80D7C915"]})",
       R"({"NodeStarted":{"node_id":"fetch","instance_id":"5b1f0c3a-7d2e-4c8b-9a41-2e6f80d7c915"}})"},
      {R"({"NodeReady":{"node_id":"a","extra":[1,{"x":2}]}})", R"({"NodeReady":{"node_id":"a"}})"},
      {R"({"NodeHeld":{"node_id":"fetch","reason":"over budget","zone":"Held"}})", ""},
      {R"({"NodeHeld":{"node_id":"f","reason":"r","zone":{"Held":null}}})",
       R"({"NodeHeld":{"node_id":"f","reason":"r","zone":"Held"}})"},
      {R"({"NodeFailed":{"node_id":"n","error":"e\u0001","retryable":true}})", ""},
      {R"({"NodeRetrying":{"node_id":"n","attempt":2,"max_attempts":3}})", ""},
      {R"({"EnvelopeWarning":{"node_id":"n","dimension":"financial","usage_pct":85,"zone":"Flagged"}})",
       R"({"EnvelopeWarning":{"node_id":"n","dimension":"financial","usage_pct":85.0,"zone":"Flagged"}})"},
      {R"({"ModificationApplied":{"modification_type":"add","timestamp":"2024-05-01T14:00:00+02:00"}})",
       R"({"ModificationApplied":{"modification_type":"add","timestamp":"2024-05-01T12:00:00Z"}})"},
      {R"({"ModificationApplied":["add","2024-05-01T12:00:00.5Z"]})",
       R"({"ModificationApplied":{"modification_type":"add","timestamp":"2024-05-01T12:00:00.500Z"}})"},
      {R"({"NodeCompleted":{"node_id":"n","output":{"b":1,"a":2}}})",
       R"({"NodeCompleted":{"node_id":"n","output":{"a":2,"b":1}}})"},
      {R"({"PlanCompleted":{"results":{"k":1,"k":2}}})", R"({"PlanCompleted":{"results":{"k":2}}})"},
      {R"({"PlanFailed":{"failed_nodes":["a","b"],"reason":"r"}})", ""},
      {" {\"NodeReady\":{\"node_id\":\"a\"}} \n", R"({"NodeReady":{"node_id":"a"}})"},
  };
  for (const auto& [input, written] : cases) {
    auto event = PlanEvent::from_json(input);
    ASSERT_TRUE(event) << input << ": " << event.error().to_string();
    EXPECT_EQ(event->to_json(), written.empty() ? input : written);
    EXPECT_EQ(*PlanEvent::from_json(event->to_json()), *event);
  }
  EXPECT_EQ(PlanEvent::from_json(R"("PlanSuspended")")->to_dict(), core::json::Json("PlanSuspended"));
  EXPECT_TRUE(PlanEvent::from_json(R"({"NodeReady":{"node_id":"a"}})")->to_dict().is_object());
}

TEST(PlanEvent, ReaderRefusals) {
  const std::string unknown = "unknown variant `NodeDone`, expected one of " + std::string(kAllNames);
  const std::pair<std::string_view, std::string> cases[] = {
      {R"("NodeReady")", "invalid type: unit variant, expected struct variant"},
      {R"({"PlanSuspended":{}})", "invalid type: map, expected unit at line 1 column 17"},
      {R"({"PlanSuspended":nul})", "expected ident"},
      {R"({"NodeStarted":["fetch"]})", "invalid length 1, expected struct variant PlanEvent::NodeStarted with 2 elements"},
      {R"({"NodeReady":[]})", "invalid length 0, expected struct variant PlanEvent::NodeReady with 1 element"},
      {R"({"NodeReady":["a","b"]})", "trailing characters"},
      {R"({"NodeReady":{"node_id":"a","node_id":"b"}})", "duplicate field `node_id`"},
      {R"({"NodeReady":{}})", "missing field `node_id`"},
      {R"({"PlanFailed":{}})", "missing field `failed_nodes`"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({"NodeDone":{}})", unknown},
      {R"({"NodeReady":{"node_id":"a"}} x)", "trailing characters"},
      {R"({"NodeReady":{"node_id":"a"},"PlanResumed":null})", "expected value"},
      {R"({"NodeReady":"a"})", "invalid type: string \"a\", expected struct variant PlanEvent::NodeReady"},
      {R"({"NodeRetrying":{"node_id":"n","attempt":-1,"max_attempts":3}})", "invalid value: integer `-1`, expected u64"},
      {R"({"NodeRetrying":{"node_id":"n","attempt":2.0,"max_attempts":3}})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"EnvelopeWarning":{"node_id":"n","dimension":"d","usage_pct":null,"zone":"Held"}})",
       "invalid type: null, expected f64"},
      {R"({"NodeHeld":{"node_id":"n","reason":"r","zone":"held"}})",
       "unknown variant `held`, expected one of `AutoApproved`, `Flagged`, `Held`, `Blocked`"},
      {R"({"NodeHeld":{"node_id":"n","reason":"r","zone":3}})", "expected value"},
      {R"({"NodeStarted":{"node_id":"n","instance_id":7}})", "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"ModificationApplied":{"modification_type":"m","timestamp":1}})",
       "invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
      {R"(5)", "expected value"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& [input, message] : cases) {
    auto event = PlanEvent::from_json(input);
    ASSERT_FALSE(event) << input;
    const std::string shown = message.find(" at line ") != std::string::npos ? event.error().to_string()
                                                                             : event.error().message;
    EXPECT_EQ(shown, message) << input;
  }
  EXPECT_FALSE(PlanEvent::from_json(R"("NodeReady")").error().has_position());
  auto uuid = PlanEvent::from_json(R"({"NodeStarted":{"node_id":"n","instance_id":"nope"}})");
  ASSERT_FALSE(uuid);
  EXPECT_EQ(uuid.error().message.rfind("UUID parsing failed: ", 0), 0u);
}

TEST(PlanEvent, NestingLimitAndCriticalKinds) {
  auto nested = [](int levels) {  // the event's own object is one level
    std::string inner(levels - 2, '[');
    inner += std::string(levels - 2, ']');
    return R"({"NodeCompleted":{"node_id":"n","output":)" + inner + "}}";
  };
  EXPECT_TRUE(PlanEvent::from_json(nested(127)));
  EXPECT_EQ(PlanEvent::from_json(nested(128)).error().message, "recursion limit exceeded");

  for (std::string_view text : {R"({"NodeHeld":{"node_id":"n","reason":"r","zone":"Held"}})",
                                R"({"NodeBudgetUndetermined":{"node_id":"n"}})",
                                R"({"NodeBlocked":{"node_id":"n","dimension":"d","detail":"x"}})",
                                R"({"PlanFailed":{"failed_nodes":[],"reason":"r"}})"}) {
    EXPECT_TRUE(PlanEvent::from_json(text)->is_governance_critical()) << text;
  }
  for (std::string_view text : {R"({"EnvelopeWarning":{"node_id":"n","dimension":"d","usage_pct":1,"zone":"Blocked"}})",
                                R"("PlanCancelled")", R"({"NodeReady":{"node_id":"n"}})"}) {
    EXPECT_FALSE(PlanEvent::from_json(text)->is_governance_critical()) << text;
  }
  PlanEvent warning{PlanEvent::EnvelopeWarning{"n", "d", std::nan(""), GradientZone::Held}};
  const std::string text = warning.to_json();
  EXPECT_NE(text.find(R"("usage_pct":null)"), std::string::npos);
  EXPECT_FALSE(PlanEvent::from_json(text));
}

}  // namespace
}  // namespace verided::pellix::l3

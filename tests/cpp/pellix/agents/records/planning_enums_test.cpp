// The planning enumerations' names: exact matching, the two near-identical vocabularies of
// priority and severity kept apart, the object form, and the suspension reason's kind tag
// wherever it stands.
#include "pellix/agents/records/planning_enums.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pellix/l3/suspension.hpp"

namespace verided::pellix::agents {
namespace {

namespace j = core::json;

// Reads one JSON text as several enumerations and checks that each accepts its own names alone,
// then checks a union whose variant is chosen by a kind member. The template gives "ok " with the
// name of the value read, or the rendered error, so a row can state a success or a refusal as one
// string. The first group runs each text through three enumerations and then writes values out.
// The second reads suspension reasons directly, because it compares whole values as well as
// errors.
template <class E>
std::string enum_outcome(std::string_view text) {
  auto r = j::read<E>(text);
  return r ? "ok " + std::string(enum_name(*r)) : r.error().to_string();
}

TEST(PlanningEnums, NamesReadWriteAndRefusals) {
  // Priority and severity differ in one name, normal against medium. A text such as "high" would
  // fit both, so the rows use the names that tell them apart.
  const std::string priorities = "expected one of `low`, `normal`, `high`, `critical`";
  const std::string severities = "expected one of `low`, `medium`, `high`, `critical`";
  const std::string actions = "expected one of `RETRY`, `RECOMPOSE`, `ESCALATE_FURTHER`, `ABANDON`";
  // One text with the outcome expected from each of the three enumerations, which keeps their
  // differences side by side.
  struct Row {
    std::string text, priority, severity, action;
  };
  // Matching ignores neither case nor spaces: " low" is refused with its space, at character 6. In
  // object form the name is checked before the value, so {"ABANDON":true} stops at the key, column
  // 10, for priority and severity, while the action accepts the name and stops at true, column 15.
  // With two valid names the comma after the first null, column 17, is refused, but the action
  // already fails at the unknown first name, column 11.
  const Row rows[] = {
      {R"("normal")", "ok normal", "unknown variant `normal`, " + severities + " at line 1 column 8",
       "unknown variant `normal`, " + actions + " at line 1 column 8"},
      {R"("medium")", "unknown variant `medium`, " + priorities + " at line 1 column 8", "ok medium",
       "unknown variant `medium`, " + actions + " at line 1 column 8"},
      {R"("Low")", "unknown variant `Low`, " + priorities + " at line 1 column 5",
       "unknown variant `Low`, " + severities + " at line 1 column 5",
       "unknown variant `Low`, " + actions + " at line 1 column 5"},
      {R"("LOW")", "unknown variant `LOW`, " + priorities + " at line 1 column 5",
       "unknown variant `LOW`, " + severities + " at line 1 column 5",
       "unknown variant `LOW`, " + actions + " at line 1 column 5"},
      {R"(" low")", "unknown variant ` low`, " + priorities + " at line 1 column 6",
       "unknown variant ` low`, " + severities + " at line 1 column 6",
       "unknown variant ` low`, " + actions + " at line 1 column 6"},
      {R"("RETRY")", "unknown variant `RETRY`, " + priorities + " at line 1 column 7",
       "unknown variant `RETRY`, " + severities + " at line 1 column 7", "ok RETRY"},
      {R"("retry")", "unknown variant `retry`, " + priorities + " at line 1 column 7",
       "unknown variant `retry`, " + severities + " at line 1 column 7",
       "unknown variant `retry`, " + actions + " at line 1 column 7"},
      {R"({"ABANDON":null})", "unknown variant `ABANDON`, " + priorities + " at line 1 column 10",
       "unknown variant `ABANDON`, " + severities + " at line 1 column 10", "ok ABANDON"},
      {R"({"ABANDON":true})", "unknown variant `ABANDON`, " + priorities + " at line 1 column 10",
       "unknown variant `ABANDON`, " + severities + " at line 1 column 10",
       "invalid type: boolean `true`, expected unit at line 1 column 15"},
      {R"({"critical":null,"high":null})", "expected value at line 1 column 17", "expected value at line 1 column 17",
       "unknown variant `critical`, " + actions + " at line 1 column 11"},
      {"3", "expected value at line 1 column 1", "expected value at line 1 column 1",
       "expected value at line 1 column 1"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(enum_outcome<DelegationPriority>(row.text), row.priority) << row.text;
    EXPECT_EQ(enum_outcome<EscalationSeverity>(row.text), row.severity) << row.text;
    EXPECT_EQ(enum_outcome<EscalationAction>(row.text), row.action) << row.text;
  }
  std::string written;
  // write_json appends to the string and adds no separator, so the three quoted names stand
  // directly next to each other in the expected text.
  write_json(written, DelegationPriority::Critical);
  write_json(written, EscalationSeverity::Medium);
  write_json(written, EscalationAction::EscalateFurther);
  EXPECT_EQ(written, R"("critical""medium""ESCALATE_FURTHER")");
}

TEST(PlanningEnums, SuspensionKindTag) {
  using l3::SuspensionReason;
  const std::string kinds =
      "expected one of `human_approval_gate`, `circuit_breaker_tripped`, `budget_exceeded`, `explicit_cancellation`";
  // The value that each of the four accepted texts must produce.
  const SuspensionReason budget{SuspensionReason::BudgetExceeded{"financial", 0.5, "n"}};
  // The kind comes first, in the middle and last, so members met before it must be held until the
  // variant is known. The array form has no names, so there the kind has to be the first element.
  for (std::string_view text : {
           R"({"kind":"budget_exceeded","dimension":"financial","usage_pct":0.5,"triggering_node":"n"})",
           R"({"dimension":"financial","kind":"budget_exceeded","usage_pct":0.5,"triggering_node":"n"})",
           R"({"dimension":"financial","usage_pct":0.5,"triggering_node":"n","kind":"budget_exceeded"})",
           R"(["budget_exceeded","financial",0.5,"n"])",
       }) {
    auto r = SuspensionReason::from_json(text);
    // Leaves the test on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(*r, budget) << text;
  }
  // A repeated kind is refused at the second key, column 38, even though both values agree. A
  // wrong name is reported where it stands, not at the end of the object. In the array row the
  // count of 3 leaves out the kind itself: r, h and x are given where two values are expected.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"dimension":"f","kind":"budget-exceeded"})", "unknown variant `budget-exceeded`, " + kinds + " at line 1 column 41"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 12"},
      {R"({"kind":"budget_exceeded","x":1,"kind":"budget_exceeded"})", "duplicate field `kind` at line 1 column 38"},
      {R"({"dimension":"f"})", "missing field `kind` at line 1 column 17"},
      {"5", "invalid type: integer `5`, expected internally tagged enum SuspensionReason at line 1 column 1"},
      {R"(["explicit_cancellation","r","h","x"])", "invalid length 3, expected 2 elements in sequence at line 1 column 37"},
  };
  for (const auto& [text, expected] : rows) {
    auto r = SuspensionReason::from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), expected) << text;
  }
}

}  // namespace
}  // namespace verided::pellix::agents

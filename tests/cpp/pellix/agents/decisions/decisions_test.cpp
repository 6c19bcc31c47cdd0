// The one-line texts of orchestration decisions and the display texts of turn roles and
// cascade triggers.
#include <gtest/gtest.h>

#include <string>

#include "pellix/agents/decisions/orchestration_decision.hpp"

namespace verided::pellix::agents {
namespace {

// Counts are written as plain numbers with a fixed plural, so 1 gives "1 subtasks" and "1
// actions". The flag in Design chooses between "novel" and "matched". The objective goes between
// quotes as it stands: inner quotes are not escaped, and braces in it are not taken for a format
// placeholder.
TEST(OrchestrationDecisionText, EachVariantWritesItsOneLineForm) {
  struct Case {
    OrchestrationDecision decision;
    std::string text;
  };
  const Case cases[] = {
      {Decomposition{3}, "Decomposition: split objective into 3 subtasks"},
      {Decomposition{0}, "Decomposition: split objective into 0 subtasks"},
      {Decomposition{1}, "Decomposition: split objective into 1 subtasks"},
      {Design{"parse CSV", true}, "Design: novel agent-spec for \"parse CSV\""},
      {Design{"parse CSV", false}, "Design: matched agent-spec for \"parse CSV\""},
      {Design{"say \"hi\" {}", false}, "Design: matched agent-spec for \"say \"hi\" {}\""},
      {Recomposition{"Replace", 2}, "Recomposition: chose Replace strategy (2 actions)"},
      {Recomposition{"Retry", 1}, "Recomposition: chose Retry strategy (1 actions)"},
      {ContextInjection{"Semantic", 4}, "ContextInjection: Semantic selected 4 keys"},
      {Escalation{"Retry"}, "Escalation: action=Retry"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.decision), c.text);
}

// A cascade trigger has two texts that must not be swapped: to_string gives the lower-case form
// with underscores, and variant_name gives the enumerator's own spelling. For ManualOverride these
// are "manual_override" and "ManualOverride". The rows are written by hand, so a new enumerator is
// tested only once it gets a row here.
TEST(PlanningEnumerationTexts, TurnRolesAndCascadeTriggersDisplayInTheirOwnForms) {
  EXPECT_EQ(to_string(TurnRole::System), "system");
  EXPECT_EQ(to_string(TurnRole::User), "user");
  EXPECT_EQ(to_string(TurnRole::Assistant), "assistant");
  EXPECT_EQ(to_string(TurnRole::Tool), "tool");

  struct Case {
    CascadeTrigger trigger;
    std::string display;
    std::string name;
  };
  const Case cases[] = {
      {CascadeTrigger::TrustRevocation, "trust_revocation", "TrustRevocation"},
      {CascadeTrigger::EnvelopeViolation, "envelope_violation", "EnvelopeViolation"},
      {CascadeTrigger::ParentTermination, "parent_termination", "ParentTermination"},
      {CascadeTrigger::DerelictionCritical, "dereliction_critical", "DerelictionCritical"},
      {CascadeTrigger::ManualOverride, "manual_override", "ManualOverride"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(c.trigger), c.display);
    EXPECT_EQ(variant_name(c.trigger), c.name);
  }
}

}  // namespace
}  // namespace verided::pellix::agents

// Recomposition proposals: the written form of every action and of a result, reading back
// equal, and the refusals of the action and result readers with their positions.
#include "pellix/agents/records/recomposition.hpp"

#include <gtest/gtest.h>

#include <string>

namespace verided::pellix::agents {
namespace {

using Action = RecompositionAction;

// Writes recomposition actions and results as JSON, reads them back, and checks refusals with
// their positions. The two helpers reduce a read to "ok" or the rendered error for the refusal
// tables, while the round-trip tests call the readers directly because they compare values. An
// action is chosen by its type member and read on its own or as an element of a result's action
// list. A result is a plain record whose strategy comes from a separate set of upper-case names.
std::string action_outcome(std::string_view text) {
  auto r = Action::from_json(text);
  return r ? "ok" : r.error().to_string();
}

// Errors from an action inside the list come through here as well, with a column counted from the
// start of the whole result text.
std::string result_outcome(std::string_view text) {
  auto r = RecompositionResult::from_json(text);
  return r ? "ok" : r.error().to_string();
}

TEST(RecompositionRecords, ActionsWriteTypeFirstAndReadBack) {
  const std::pair<Action, std::string_view> cases[] = {
      {{Action::RetryNode{"n1"}}, R"({"type":"retry_node","node_id":"n1"})"},
      {{Action::ReplaceNode{"n2", "fetch \"again\"", {"search", "http"}}},
       R"({"type":"replace_node","old_node_id":"n2","new_description":"fetch \"again\"","new_capabilities":["search","http"]})"},
      {{Action::SkipNode{"n3", "tab\there\nline\x01 ü"}},
       "{\"type\":\"skip_node\",\"node_id\":\"n3\",\"reason\":\"tab\\there\\nline\\u0001 ü\"}"},
      {{Action::AddNode{"summarise", {"llm"}, {}}},
       R"({"type":"add_node","description":"summarise","capabilities":["llm"],"depends_on":[]})"},
      {{Action::RemoveNode{"n5"}}, R"({"type":"remove_node","node_id":"n5"})"},
      {{Action::AbortPlan{"back\\slash"}}, R"({"type":"abort_plan","reason":"back\\slash"})"},
  };
  for (const auto& [action, text] : cases) {
    // Compares exact text, so a change in member order or escaping fails here even if the value
    // would still read back equal.
    EXPECT_EQ(action.to_json(), text);
    auto back = Action::from_json(text);
    // Ends the test on a failed read, since the next line dereferences the action.
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, action) << text;
  }
  // The tag may stand anywhere; members of other variants are skipped.
  EXPECT_EQ(*Action::from_json(R"({"node_id":"n1","type":"retry_node"})"), cases[0].first);
  EXPECT_EQ(*Action::from_json(R"({"reason":"r","type":"abort_plan","node_id":"x"})"),
            (Action{Action::AbortPlan{"r"}}));
  // In the array form the type is the first element and the members follow in their written order,
  // here node_id and then reason.
  EXPECT_EQ(*Action::from_json(R"(["skip_node","n3","why"])"), (Action{Action::SkipNode{"n3", "why"}}));
  // An empty list counts as given, while leaving new_capabilities out is refused.
  EXPECT_EQ(*Action::from_json(R"({"type":"replace_node","old_node_id":"a","new_description":"d","new_capabilities":[]})"),
            (Action{Action::ReplaceNode{"a", "d", {}}}));
}

TEST(RecompositionRecords, ActionRefusals) {
  const std::string tags =
      "expected one of `retry_node`, `replace_node`, `skip_node`, `add_node`, `remove_node`, `abort_plan`";
  // Array counts leave out the type: ["skip_node","n3"] has length 1, and with "why" and "extra"
  // the length is 3. Too few and too many values give different messages, both at the closing
  // bracket. An empty array has no type at all and so gives the missing-field error. A wrong type
  // name is reported at its own closing quote even when it comes last, as in the row ending at
  // column 35. A repeated member is refused at its second name. Space after the object is allowed,
  // but the x at character 37 is not.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"node_id":"n1"})", "missing field `type` at line 1 column 16"},
      {R"({"type":"RETRY_NODE","node_id":"n1"})", "unknown variant `RETRY_NODE`, " + tags + " at line 1 column 20"},
      {R"({"type":"Retry_Node"})", "unknown variant `Retry_Node`, " + tags + " at line 1 column 20"},
      {R"({"type":"RETRY"})", "unknown variant `RETRY`, " + tags + " at line 1 column 15"},
      {R"({"node_id":"n1","type":"retry node"})", "unknown variant `retry node`, " + tags + " at line 1 column 35"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null,"node_id":"n"})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":"retry_node","type":"retry_node","node_id":"n"})", "duplicate field `type` at line 1 column 27"},
      {R"({"type":"retry_node"})", "missing field `node_id` at line 1 column 21"},
      {R"({"type":"replace_node","old_node_id":"a","new_description":"d"})",
       "missing field `new_capabilities` at line 1 column 63"},
      {R"({"type":"skip_node","node_id":"a","node_id":"b","reason":"r"})", "duplicate field `node_id` at line 1 column 43"},
      {R"({"type":"retry_node","node_id":7})", "invalid type: integer `7`, expected a string at line 1 column 32"},
      {R"({"type":"add_node","description":"d","capabilities":"llm","depends_on":[]})",
       "invalid type: string \"llm\", expected a sequence at line 1 column 57"},
      {R"({"type":"add_node","description":"d","capabilities":[1],"depends_on":[]})",
       "invalid type: integer `1`, expected a string at line 1 column 54"},
      {R"({"type":"abort_plan","reason":null})", "invalid type: null, expected a string at line 1 column 34"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"(["skip_node","n3"])", "invalid length 1, expected struct variant RecompositionAction::SkipNode with 2 elements "
                                "at line 1 column 18"},
      {R"(["skip_node","n3","why","extra"])", "invalid length 3, expected 2 elements in sequence at line 1 column 32"},
      {R"(["retry_node","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 22"},
      {R"(["retry_node"])", "invalid length 0, expected struct variant RecompositionAction::RetryNode with 1 element "
                            "at line 1 column 14"},
      {R"(["stop"])", "unknown variant `stop`, " + tags + " at line 1 column 7"},
      {"null", "invalid type: null, expected internally tagged enum RecompositionAction at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum RecompositionAction at line 1 column 4"},
      {"2.5", "invalid type: floating point `2.5`, expected internally tagged enum RecompositionAction at line 1 column 3"},
      {R"("retry_node")",
       "invalid type: string \"retry_node\", expected internally tagged enum RecompositionAction at line 1 column 12"},
      {R"({"type":"retry_node","node_id":"n"} x)", "trailing characters at line 1 column 37"},
  };
  // The text is printed on a mismatch, which is what identifies the failing row.
  for (const auto& [text, expected] : rows) EXPECT_EQ(action_outcome(text), expected) << text;
}

TEST(RecompositionRecords, ResultsWriteAndReadBack) {
  // Two actions of different types show that each list element carries its own type and that their
  // order is kept.
  const RecompositionResult full{RecompositionStrategy::Restructure,
                                 "split the fetch",
                                 {{Action::RemoveNode{"fetch"}}, {Action::AddNode{"fetch a", {"http"}, {"plan"}}}}};
  // The second case has an empty description and no actions. Both are valid values and are written
  // out, not omitted.
  const std::pair<RecompositionResult, std::string_view> cases[] = {
      {full,
       R"({"strategy":"RESTRUCTURE","description":"split the fetch","actions":[{"type":"remove_node","node_id":"fetch"},)"
       R"({"type":"add_node","description":"fetch a","capabilities":["http"],"depends_on":["plan"]}]})"},
      {{RecompositionStrategy::Abort, "", {}}, R"({"strategy":"ABORT","description":"","actions":[]})"},
  };
  for (const auto& [result, text] : cases) {
    EXPECT_EQ(result.to_json(), text);
    auto back = RecompositionResult::from_json(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, result);
  }
  // The four texts vary the shape as well as the name: a plain object, a strategy in object form
  // holding null, an array, and an object with its members in another order plus an unknown nested
  // one that is skipped.
  const std::pair<std::string_view, RecompositionStrategy> strategies[] = {
      {R"({"strategy":"RETRY","description":"d","actions":[]})", RecompositionStrategy::Retry},
      {R"({"strategy":{"REPLACE":null},"description":"d","actions":[]})", RecompositionStrategy::Replace},
      {R"(["SKIP","d",[]])", RecompositionStrategy::Skip},
      {R"({"actions":[],"extra":{"a":[1]},"description":"d","strategy":"ABORT"})", RecompositionStrategy::Abort},
  };
  for (const auto& [text, strategy] : strategies) {
    auto r = RecompositionResult::from_json(text);
    // Stops before the strategy is read through a failed result, and prints the text so that the
    // shape at fault is known.
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(r->strategy, strategy) << text;
  }
}

TEST(RecompositionRecords, ResultRefusals) {
  // These names differ from the action types in both case and wording, so retry_node is a valid
  // action type but not a strategy.
  const std::string names = "expected one of `RETRY`, `REPLACE`, `SKIP`, `RESTRUCTURE`, `ABORT`";
  // A strategy object must hold null: for {"RETRY":true} the name passes and true is refused at
  // its last letter, column 25. An object given for actions is refused at the colon before it,
  // column 48. An action without a type is refused at its own closing brace, column 64 of the
  // whole text, not at column 15 of the action. In the array form the missing third value is
  // noticed at the closing bracket, column 13.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"strategy":"retry_node","description":"d","actions":[]})",
       "unknown variant `retry_node`, " + names + " at line 1 column 24"},
      {R"({"strategy":"Retry","description":"d","actions":[]})", "unknown variant `Retry`, " + names + " at line 1 column 19"},
      {R"({"strategy":{"RETRY":true},"description":"d","actions":[]})",
       "invalid type: boolean `true`, expected unit at line 1 column 25"},
      {R"({"strategy":"RETRY","description":"d"})", "missing field `actions` at line 1 column 38"},
      {R"({"description":"d","actions":[]})", "missing field `strategy` at line 1 column 32"},
      {R"({"strategy":"RETRY","strategy":"SKIP","description":"d","actions":[]})",
       "duplicate field `strategy` at line 1 column 30"},
      {R"({"strategy":"RETRY","description":"d","actions":{}})", "invalid type: map, expected a sequence at line 1 column 48"},
      {R"({"strategy":"RETRY","description":"d","actions":[{"node_id":"n"}]})",
       "missing field `type` at line 1 column 64"},
      {R"(["RETRY","d"])", "invalid length 2, expected struct RecompositionResult with 3 elements at line 1 column 13"},
      {"7", "invalid type: integer `7`, expected struct RecompositionResult at line 1 column 1"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(result_outcome(text), expected) << text;
}

}  // namespace
}  // namespace verided::pellix::agents

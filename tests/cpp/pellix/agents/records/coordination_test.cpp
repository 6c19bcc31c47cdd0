// The coordination messages: written forms with every optional member kept as null, reading
// back equal from both forms, and the delegation result built from the caller's JSON texts.
#include "pellix/agents/records/coordination.hpp"

#include <gtest/gtest.h>

#include <string>

namespace verided::pellix::agents {
namespace {

// Turns JSON texts into coordination messages and back, comparing the written text or the refusal.
// The template reads a text as the chosen message type and gives either "ok " with the message
// written out again or the rendered error, so one string comparison covers acceptance, defaults
// and position. The first group writes values and reads them back, the second feeds hand-written
// texts through the template, and the last calls DelegationResult::make, whose errors are plain
// strings.
template <class T>
std::string coordination_outcome(std::string_view text) {
  auto r = T::from_json(text);
  return r ? "ok " + r->to_json() : r.error().to_string();
}

TEST(CoordinationMessages, WriteEveryMemberAndReadBack) {
  const ClarificationMessage c{"which \"one\"?", std::vector<std::string>{"a", "b"}, true, false};
  EXPECT_EQ(c.to_json(), R"({"content":"which \"one\"?","options":["a","b"],"blocking":true,"is_response":false})");
  // The unset deadline must appear as null in the text rather than be dropped.
  const DelegationMessage d{"fetch", {"k1"}, DelegationPriority::High, std::nullopt};
  EXPECT_EQ(d.to_json(), R"({"task_description":"fetch","context_keys":["k1"],"priority":"high","deadline":null})");
  const EscalationMessage e{EscalationSeverity::Critical, "down", {}, EscalationAction::EscalateFurther, "ü"};
  EXPECT_EQ(e.to_json(),
            R"({"severity":"critical","problem":"down","attempted_mitigations":[],"recommended_action":"ESCALATE_FURTHER","detail":"ü"})");
  EXPECT_EQ(*ClarificationMessage::from_json(c.to_json()), c);
  EXPECT_EQ(*DelegationMessage::from_json(d.to_json()), d);
  EXPECT_EQ(*EscalationMessage::from_json(e.to_json()), e);
}

TEST(CoordinationMessages, ReaderFormsAndRefusals) {
  // Members may come in any order in the object form, and the absent options member reads as
  // unset, so it comes back as null in its declared place.
  EXPECT_EQ(coordination_outcome<ClarificationMessage>(R"({"blocking":false,"content":"q","is_response":true})"),
            R"(ok {"content":"q","options":null,"blocking":false,"is_response":true})");
  EXPECT_EQ(coordination_outcome<DelegationMessage>(R"(["t",[],"low",null])"),
            R"(ok {"task_description":"t","context_keys":[],"priority":"low","deadline":null})");
  // An array has no names to show what was left out, so even the optional deadline must be given.
  // The count is judged at the closing bracket, which is character 14 here.
  EXPECT_EQ(coordination_outcome<DelegationMessage>(R"(["t",[],"low"])"),
            "invalid length 3, expected struct DelegationMessage with 4 elements at line 1 column 14");
  EXPECT_EQ(coordination_outcome<EscalationMessage>(R"(["low","p",[],"RETRY"])"),
            "invalid length 4, expected struct EscalationMessage with 5 elements at line 1 column 22");
  // Both priority and deadline are absent, yet the refusal names priority, since a missing
  // optional member is no error.
  EXPECT_EQ(coordination_outcome<DelegationMessage>(R"({"task_description":"t","context_keys":[]})"),
            "missing field `priority` at line 1 column 42");
  EXPECT_EQ(coordination_outcome<ClarificationMessage>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(coordination_outcome<ClarificationMessage>("true"),
            "invalid type: boolean `true`, expected struct ClarificationMessage at line 1 column 4");
}

TEST(CoordinationMessages, DelegationResultFromTexts) {
  // The result is parsed and rewritten: outer spaces go and members are sorted at both levels, so
  // b before a becomes a before b.
  auto r = DelegationResult::make(true, R"( {"b": 2, "a": {"z": null, "y": 1.5}} )", R"({"k": [1]})", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->result_text(), R"({"a":{"y":1.5,"z":null},"b":2})");
  ASSERT_NE(r->context_updates.find("k"), nullptr);
  auto bad_result = DelegationResult::make(true, "[1,", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_result);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix check
  // that leaves the parser's own wording free.
  EXPECT_EQ(bad_result.error().rfind("invalid result JSON: ", 0), 0u) << bad_result.error();
  // The result text null is valid here, so each failure comes from the updates: an array, a
  // string, an object with text after it, and a JSON null, which is not an object either.
  for (std::string_view updates : {"[1]", "\"x\"", "{\"a\":1} 2", "null"}) {
    auto bad = DelegationResult::make(true, "null", updates, std::nullopt);
    ASSERT_FALSE(bad) << updates;
    EXPECT_EQ(bad.error().rfind("invalid context_updates JSON: ", 0), 0u) << bad.error();
  }
}

}  // namespace
}  // namespace verided::pellix::agents

// The decomposer: its fixed prompt and user message, the refusal of a blank objective, and
// the reading of its reply into validated subtasks with the fixed messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pellix/agents/planning/decomposer.hpp"
#include "pellix/agents/planning/reply_schemas.hpp"
#include "planning_fixtures.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using executor::OrchestrationError;
using planning_testing::parse_json;
using planning_testing::ScriptedClient;

// A complete, valid element in object form. Other tests use it as the good neighbour of a faulty
// element or as a reply that must succeed.
constexpr const char* kStep = R"({"description":"fetch","capabilities":["web"],"complexity":0.5,)"
                              R"("dependencies":[],"required_context_keys":["k"]})";

// Joins the elements with commas and neither checks nor escapes them, so a case can place a
// string, a number or a malformed subtask where an object belongs.
std::string reply_of(const std::vector<std::string>& elements) {
  std::string out = R"({"subtasks":[)";
  for (std::size_t i = 0; i < elements.size(); ++i) out += (i > 0 ? "," : "") + elements[i];
  return out + "]}";
}

TEST(SubtaskReading, ValidRepliesReadInOrder) {
  // An element may be an object with named members or an array with the five values in the order
  // description, capabilities, complexity, dependencies, required_context_keys. Both forms may be
  // mixed in one reply.
  auto read = Subtask::deserialize(parse_json(reply_of({
      kStep,
      // The array form, an integer complexity, a self and a forward dependency.
      R"(["  parse  ",["csv","json"],1,[1,2],[]])",
      // Unknown members are skipped whatever they hold; -0.0 is within range.
      R"({"description":"store","capabilities":[],"complexity":-0.0,"dependencies":[0],)"
      R"("required_context_keys":[],"note":{"deep":[1,{"x":null}]}})",
  })));
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0], (Subtask{"fetch", {"web"}, 0.5, {}, {"k"}}));
  // The description keeps its outer spaces: the blank check looks at the text without changing it.
  // The integer 1 is read as 1.0, and the indices 1 and 2 pass because the bound is the whole list
  // of three, not the elements read so far.
  EXPECT_EQ((*read)[1], (Subtask{"  parse  ", {"csv", "json"}, 1.0, {1, 2}, {}}));
  EXPECT_EQ((*read)[2].dependencies, std::vector<std::size_t>{0});
}

TEST(SubtaskReading, RefusalsNameTheElementAndTheReason) {
  struct Case {
    std::string reply;
    std::string message;
  };
  const std::string s = kStep;
  const std::vector<Case> cases = {
      {R"({"subtasks":{}})", "missing or invalid 'subtasks' array"},
      {R"({"subtasks":"many"})", "missing or invalid 'subtasks' array"},
      {R"({"steps":[]})", "missing or invalid 'subtasks' array"},
      {R"([1,2])", "missing or invalid 'subtasks' array"},
      {R"({"subtasks":[]})", "subtasks array is empty"},
      {reply_of({R"({"description":"a","capabilities":[],"complexity":0.1,"dependencies":[]})"}),
       "subtask[0]: missing field `required_context_keys`"},
      // Members are met in name order: the complexity is reported before the description.
      {reply_of({R"({"description":5,"complexity":"high","capabilities":[],"dependencies":[],)"
                 R"("required_context_keys":[]})"}),
       "subtask[0]: invalid type: string \"high\", expected f64"},
      {reply_of({R"({"description":"a","capabilities":"web","complexity":0.1,"dependencies":[],)"
                 R"("required_context_keys":[]})"}),
       "subtask[0]: invalid type: string \"web\", expected a sequence"},
      {reply_of({R"(["a",[],0.1,[]])"}), "subtask[0]: invalid length 4, expected struct Subtask with 5 elements"},
      {reply_of({R"(["a",[],0.1,[],[],"extra"])"}), "subtask[0]: invalid length 6, expected fewer elements in array"},
      {reply_of({R"([5,[],0.1,[],[],"extra"])"}), "subtask[0]: invalid type: integer `5`, expected a string"},
      {reply_of({R"("fetch")"}), "subtask[0]: invalid type: string \"fetch\", expected struct Subtask"},
      {reply_of({R"(7)"}), "subtask[0]: invalid type: integer `7`, expected struct Subtask"},
      {reply_of({R"(["a",[],0.1,[-1],[]])"}), "subtask[0]: invalid value: integer `-1`, expected usize"},
      {reply_of({R"(["a",[],0.1,[1.0],[]])"}), "subtask[0]: invalid type: floating point `1.0`, expected usize"},
      {reply_of({R"(["a",[],0.1,["0"],[]])"}), "subtask[0]: invalid type: string \"0\", expected usize"},
      {reply_of({R"(["a",[],1.5,[],[]])"}), "subtask[0]: complexity 1.5 not in [0.0, 1.0]"},
      {reply_of({R"(["a",[],2,[],[]])"}), "subtask[0]: complexity 2 not in [0.0, 1.0]"},
      {reply_of({R"(["a",[],-0.25,[],[]])"}), "subtask[0]: complexity -0.25 not in [0.0, 1.0]"},
      {reply_of({R"(["   ",[],0.1,[],[]])"}), "subtask[0]: empty description"},
      {reply_of({"[\"\\t\\n\\u3000\",[],0.1,[],[]]"}), "subtask[0]: empty description"},
      // The range check comes before the description, the description before the indices.
      {reply_of({R"(["",[],3,[9],[]])"}), "subtask[0]: complexity 3 not in [0.0, 1.0]"},
      {reply_of({R"(["",[],0.3,[9],[]])"}), "subtask[0]: empty description"},
      {reply_of({s, s, R"(["c",[],0.1,[1,3,4],[]])"}), "subtask[2]: dependency index 3 out of bounds (max 2)"},
      // A later element that does not read fails the whole reply.
      {reply_of({s, R"({"description":"b"})"}), "subtask[1]: missing field `capabilities`"},
  };
  // The wrong reply is still well-formed JSON in these cases; what fails is the reading of its
  // content, hence the retry count of 0 in the expected error.
  for (const auto& c : cases) {
    auto read = Subtask::deserialize(parse_json(c.reply));
    ASSERT_FALSE(read) << c.reply;
    // The error value is compared first, so the kind and retry count are checked as well as the
    // text that the next line renders.
    EXPECT_EQ(read.error(), OrchestrationError::structured_output_parse_failed(0, c.message)) << c.reply;
    EXPECT_EQ(read.error().to_string(), "structured output parsing failed after 0 retries: " + c.message);
  }
}

TEST(Decomposer, TheRequestCarriesTheFixedPromptAndTheObjective) {
  // The client serves for construction alone, because request() builds its result without calling
  // it.
  const Decomposer decomposer(ScriptedClient().client);
  const std::string system =
      "You are a task decomposition engine. Break down the given objective into concrete, actionable subtasks. Each "
      "subtask should be independently executable by a specialized agent. Assign complexity scores (0.0-1.0) based on "
      "estimated difficulty. List dependencies by subtask index (0-based). Specify which context keys each subtask "
      "needs from the available set.";
  // Guards the literal above against an unnoticed edit, because the comparison further down would
  // still pass if both texts were changed alike.
  EXPECT_EQ(system.size(), 357u);

  const std::vector<std::string> keys = {"a", "b"};
  // The objective is sent untrimmed. Its own newline plus the two that part it from the key list
  // make the three newlines in the expected prompt.
  const auto with_keys = decomposer.request(" Ship it \n", keys);
  EXPECT_EQ(with_keys.system_prompt, system);
  EXPECT_EQ(with_keys.prompt, "Decompose this objective into subtasks:\n\n Ship it \n\n\nAvailable context keys: a, b");
  EXPECT_EQ(with_keys.response_schema, decomposition_schema());
  EXPECT_EQ(with_keys.max_retries, 2u);
  EXPECT_FALSE(with_keys.model);
  // Without context keys the whole closing line is left out, not printed with an empty list.
  EXPECT_EQ(decomposer.request("Ship it", {}).prompt, "Decompose this objective into subtasks:\n\nShip it");
}

TEST(Decomposer, ABlankObjectiveIsRefusedWithoutARequest) {
  ScriptedClient llm;
  const Decomposer decomposer(llm.client);
  // Blank means empty or whitespace alone. Both are refused as a configuration error, since the
  // fault lies with the caller and not with a model reply.
  for (const std::string objective : {"", "  \t\r\n "}) {
    auto result = run_task(decomposer.decompose(objective, {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "configuration error: objective cannot be empty");
  }
  // Zero calls over both objectives shows that the check runs before the client is reached.
  EXPECT_EQ(llm.mock->call_count(), 0u);
}

TEST(Decomposer, AFencedReplyIsReadAndAReplyThatFailsTheChecksIsNotAskedAgain) {
  // The replies are used up in order: a fenced one for the first call, an empty list for the
  // second, and a valid one that must stay unused. If the empty list were asked again, the second
  // call would succeed with that third reply.
  ScriptedClient llm({"```json\n" + reply_of({kStep}) + "\n```", R"({"subtasks":[]})", reply_of({kStep})});
  const Decomposer decomposer(llm.client);
  const std::vector<std::string> keys = {"k"};
  auto first = run_task(decomposer.decompose("Ship it", keys));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, std::vector<Subtask>{(Subtask{"fetch", {"web"}, 0.5, {}, {"k"}})});
  // Compares the last prompt sent with the request built from the same objective and keys, which
  // ties decompose() to request().
  EXPECT_EQ(llm.prompts().back(), planning_testing::first_turn(decomposer.request("Ship it", keys)));

  // An empty list is valid JSON, so the request itself succeeds and its retries do not apply; the
  // refusal comes from reading the subtasks afterwards.
  auto second = run_task(decomposer.decompose("Ship it", keys));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "structured output parsing failed after 0 retries: subtasks array is empty");
  // One call for each decompose(), with none added for the refused reply.
  EXPECT_EQ(llm.mock->call_count(), 2u);
}

TEST(Decomposer, ErrorsOfTheRequestPassUnchanged) {
  ScriptedClient refused;
  // The interceptor refuses the call before the mock client sees it, so the count below stays at 0
  // and the governance error must arrive with its kind intact.
  refused.client.interceptor = std::make_shared<planning_testing::RefuseEveryLlmCall>();
  auto blocked = run_task(Decomposer(refused.client).decompose("Ship it", {}));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), OrchestrationError::Kind::GovernanceViolation);
  EXPECT_EQ(refused.mock->call_count(), 0u);

  ScriptedClient chatty;
  (void)chatty.mock->set_default_response("no JSON here");
  // The default response answers each attempt with text that is not JSON. This is the failure that
  // is retried: two retries after the first attempt make three calls.
  auto unparsed = run_task(Decomposer(chatty.client).decompose("Ship it", {}));
  ASSERT_FALSE(unparsed);
  // A find with rfind at position 0 tests for a prefix. The message names the last attempt, 3, and
  // the rest is left open because it holds the parser's own wording.
  EXPECT_EQ(unparsed.error().to_string().rfind("structured output parsing failed after 2 retries: attempt 3: ", 0), 0u)
      << unparsed.error().to_string();
  EXPECT_EQ(chatty.mock->call_count(), 3u);
}

}  // namespace
}  // namespace verided::pellix::agents

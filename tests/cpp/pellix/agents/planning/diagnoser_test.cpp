// The diagnoser and the recomposer: their prompts, the reading of a diagnosis reply with
// its fixed messages, and the recomposer's refusal of a reply without actions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pellix/agents/planning/diagnoser.hpp"
#include "pellix/agents/planning/reply_schemas.hpp"
#include "planning_fixtures.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using core::json::Json;
using executor::OrchestrationError;
using planning_testing::parse_json;
using planning_testing::ScriptedClient;

// A complete reply in object form. It serves as the first accepted row below and as the scripted
// second reply in the Diagnoser test, so a change to its root cause must be matched in both
// places.
constexpr const char* kDiagnosis =
    R"({"category":"TRANSIENT","root_cause":"timeout","suggested_strategy":"RETRY","retryable":true,"context":{}})";

// Reads replies in the forms the reader accepts and compares whole records. A reply may be an
// object, or an array of five elements in the order category, root cause, strategy, retryable,
// context. An enum value may be a plain string or an object with one key whose value is null.
TEST(DiagnosisReading, RepliesReadInTheirForms) {
  struct Case {
    std::string reply;
    Diagnosis diagnosis;
  };
  // The context takes whatever JSON arrives: an empty object, null, a string, a nested object or
  // the number 0. An empty root cause is accepted and the member `extra` is dropped. The
  // RESTRUCTURE row sends `b` before `a` while its expected context is written the other way
  // round, so equality must not depend on the order in the reply text.
  const std::vector<Case> cases = {
      {kDiagnosis, {DiagnosisCategory::Transient, "timeout", RecompositionStrategy::Retry, true, parse_json("{}")}},
      {R"({"category":{"RESOURCE":null},"root_cause":"quota","suggested_strategy":{"ABORT":null},)"
       R"("retryable":false,"context":null,"extra":[1]})",
       {DiagnosisCategory::Resource, "quota", RecompositionStrategy::Abort, false, Json()}},
      {R"(["CONFIGURATION","bad key","REPLACE",false,"see logs"])",
       {DiagnosisCategory::Configuration, "bad key", RecompositionStrategy::Replace, false, Json("see logs")}},
      {R"({"category":"DEPENDENCY","root_cause":"","suggested_strategy":"RESTRUCTURE","retryable":true,)"
       R"("context":{"b":[1,{"c":2}],"a":1}})",
       {DiagnosisCategory::Dependency, "", RecompositionStrategy::Restructure, true,
        parse_json(R"({"a":1,"b":[1,{"c":2}]})")}},
      {R"({"category":"PERMANENT","root_cause":"x","suggested_strategy":"SKIP","retryable":false,"context":0})",
       {DiagnosisCategory::Permanent, "x", RecompositionStrategy::Skip, false, Json(0)}},
  };
  for (const auto& c : cases) {
    auto read = Diagnosis::deserialize(parse_json(c.reply));
    // Stops the test at a refused reply, because the next line dereferences the result.
    ASSERT_TRUE(read) << c.reply << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.diagnosis) << c.reply;
  }
}

// Feeds replies that parse as JSON but do not form a Diagnosis, and pins the message for each of
// them. Enum names are matched by exact case, so `transient` and `retry` are unknown variants.
TEST(DiagnosisReading, RefusalsCarryTheReadersMessage) {
  // Shared end of the unknown-category messages. It starts at "one of" because the rows supply the
  // word "expected" themselves, and the names must stay in this order for the text to match.
  const std::string categories = "one of `TRANSIENT`, `PERMANENT`, `RESOURCE`, `DEPENDENCY`, `CONFIGURATION`";
  struct Case {
    std::string reply;
    std::string message;
  };
  // Several rows hold two faults and so fix which one is reported. The second row lacks both
  // `category` and `retryable` and names `category`. The array with "yes" is also six elements
  // long, yet the flag's type is reported, so elements are read before the surplus is noticed. An
  // enum object with no key or with two keys gets the same single-key message, while one known key
  // with a value other than null is refused for that value.
  const std::vector<Case> cases = {
      {R"({"category":"TRANSIENT","root_cause":"t","suggested_strategy":"RETRY","retryable":true})",
       "missing field `context`"},
      {R"({"root_cause":"t","suggested_strategy":"RETRY","context":{}})", "missing field `category`"},
      {R"({"category":"transient","root_cause":"t","suggested_strategy":"RETRY","retryable":true,"context":{}})",
       "unknown variant `transient`, expected " + categories},
      {R"({"category":{"TRANSIENT":1},"root_cause":"t","suggested_strategy":"RETRY","retryable":true,"context":{}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"category":{"Other":null},"root_cause":"t","suggested_strategy":"RETRY","retryable":true,"context":{}})",
       "unknown variant `Other`, expected " + categories},
      {R"({"category":{},"root_cause":"t","suggested_strategy":"RETRY","retryable":true,"context":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"category":{"TRANSIENT":null,"RESOURCE":null},"root_cause":"t","suggested_strategy":"RETRY",)"
       R"("retryable":true,"context":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"category":3,"root_cause":"t","suggested_strategy":"RETRY","retryable":true,"context":{}})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"category":["TRANSIENT"],"root_cause":"t","suggested_strategy":"RETRY","retryable":true,"context":{}})",
       "invalid type: sequence, expected string or map"},
      {R"({"category":"TRANSIENT","root_cause":"t","suggested_strategy":"retry","retryable":true,"context":{}})",
       "unknown variant `retry`, expected one of `RETRY`, `REPLACE`, `SKIP`, `RESTRUCTURE`, `ABORT`"},
      {R"({"category":"TRANSIENT","root_cause":"t","suggested_strategy":"RETRY","retryable":"true","context":{}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"category":"TRANSIENT","root_cause":null,"suggested_strategy":"RETRY","retryable":true,"context":{}})",
       "invalid type: null, expected a string"},
      // Members are visited in name order: the category before the retryable flag.
      {R"({"retryable":1,"category":2,"root_cause":"t","suggested_strategy":"RETRY","context":{}})",
       "invalid type: integer `2`, expected string or map"},
      {R"(["TRANSIENT","t","RETRY",true])", "invalid length 4, expected struct Diagnosis with 5 elements"},
      {R"(["TRANSIENT","t","RETRY",true,{},null])", "invalid length 6, expected fewer elements in array"},
      {R"(["TRANSIENT","t","RETRY","yes",{},null])", "invalid type: string \"yes\", expected a boolean"},
      {R"("TRANSIENT")", "invalid type: string \"TRANSIENT\", expected struct Diagnosis"},
      {R"(4.5)", "invalid type: floating point `4.5`, expected struct Diagnosis"},
  };
  for (const auto& c : cases) {
    auto read = Diagnosis::deserialize(parse_json(c.reply));
    ASSERT_FALSE(read) << c.reply;
    // Compares the whole error, not just its text: the retry count is 0, since the reader itself
    // asks nobody again, and the message gains the prefix "diagnosis: ".
    EXPECT_EQ(read.error(), OrchestrationError::structured_output_parse_failed(0, "diagnosis: " + c.message)) << c.reply;
  }
}

// Checks the request that the diagnoser builds, then runs it twice on one scripted client. The
// first reply is valid JSON that the Diagnosis reader refuses, the second is readable, and the
// call count between the two runs shows that the refusal did not use up the second reply.
TEST(Diagnoser, TheRequestAndAReplyThatIsNotAskedAgain) {
  ScriptedClient llm({R"({"category":"transient"})", kDiagnosis});
  const Diagnoser diagnoser(llm.client);
  const std::string system =
      "You are a failure diagnosis engine. Analyze the error and classify it into one of 5 categories: TRANSIENT "
      "(retry may help), PERMANENT (will not succeed), RESOURCE (budget/quota hit), DEPENDENCY (upstream failure), "
      "CONFIGURATION (setup issue). Suggest a recovery strategy: RETRY, REPLACE, SKIP, RESTRUCTURE, or ABORT.";
  // Guards the expected literal itself: it is joined from three pieces, and a space lost at a seam
  // would change the length.
  EXPECT_EQ(system.size(), 316u);
  // With empty error text and both options absent, the "Error: " label is still written, trailing
  // space included, while the node and context lines are left out altogether.
  const auto request = diagnoser.request("", std::nullopt, std::nullopt);
  EXPECT_EQ(request.system_prompt, system);
  EXPECT_EQ(request.prompt, "Diagnose this failure:\n\nError: ");
  EXPECT_EQ(request.response_schema, diagnosis_schema());
  EXPECT_EQ(request.max_retries, 2u);
  EXPECT_FALSE(request.model);
  EXPECT_EQ(diagnoser.request("boom", "node-1", "ctx").prompt,
            "Diagnose this failure:\n\nError: boom\nFailed node: node-1\nPlan context: ctx");
  // The optional lines are independent: leaving out the node moves the context line up without
  // leaving a gap.
  EXPECT_EQ(diagnoser.request("boom", std::nullopt, "ctx").prompt,
            "Diagnose this failure:\n\nError: boom\nPlan context: ctx");

  auto refused = run_task(diagnoser.diagnose("boom", "node-1", std::nullopt));
  ASSERT_FALSE(refused);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // list of expected variants that follows in the message is left to the table above.
  EXPECT_EQ(refused.error().to_string().rfind(
                "structured output parsing failed after 0 retries: diagnosis: unknown variant `transient`", 0),
            0u)
      << refused.error().to_string();
  // The request allows two retries, yet a reply refused by the Diagnosis reader costs a single
  // call. The count has to be checked here, before the next diagnosis adds another.
  EXPECT_EQ(llm.mock->call_count(), 1u);
  // What reached the model is the request's prompt followed by the schema instructions, with no
  // extra text from the refusal.
  EXPECT_EQ(llm.prompts().back(), planning_testing::first_turn(diagnoser.request("boom", "node-1", std::nullopt)));
  auto read = run_task(diagnoser.diagnose("boom", "node-1", std::nullopt));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->root_cause, "timeout");
}

// Pins the recovery prompt, which spells categories and strategies as `Resource` or `Restructure`,
// unlike the upper-case names used in replies.
TEST(Recomposer, TheRequestShowsTheDiagnosisByPromptNames) {
  // No replies are scripted, because this test only builds requests and does not run the
  // recomposer.
  const Recomposer recomposer(ScriptedClient().client);
  const std::string system =
      "You are a plan recovery engine. Given a failure diagnosis and plan state, produce specific recovery actions. "
      "Choose from: retry_node, replace_node, skip_node, add_node, remove_node, abort_plan. Prefer minimal "
      "modifications that preserve the existing plan structure.";
  EXPECT_EQ(system.size(), 265u);
  // The context carries a marker that must stay out of the prompt. The exact comparison of the
  // prompt below would fail if it appeared.
  const Diagnosis diagnosis{DiagnosisCategory::Resource, "quota hit", RecompositionStrategy::Restructure, false,
                            parse_json(R"({"secret":"not sent"})")};
  const auto request = recomposer.request("node-2", diagnosis, std::nullopt);
  EXPECT_EQ(request.system_prompt, system);
  EXPECT_EQ(request.prompt,
            "Recover from this failure:\n\nFailed node: node-2\nCategory: Resource\nRoot cause: quota hit\n"
            "Suggested strategy: Restructure\nRetryable: false");
  EXPECT_EQ(request.response_schema, recomposition_schema());
  EXPECT_EQ(request.max_retries, 2u);
  EXPECT_FALSE(request.model);
  // Three fields change while the root cause stays, which is why "quota hit" appears again in a
  // prompt for a transient failure.
  Diagnosis retry = diagnosis;
  retry.category = DiagnosisCategory::Transient;
  retry.suggested_strategy = RecompositionStrategy::Retry;
  retry.retryable = true;
  // A topology adds a blank line, a heading and the given text unchanged. Without one, as in the
  // request above, the prompt ends at the retryable line.
  EXPECT_EQ(recomposer.request("node-0", retry, "node-0 -> node-1").prompt,
            "Recover from this failure:\n\nFailed node: node-0\nCategory: Transient\nRoot cause: quota hit\n"
            "Suggested strategy: Retry\nRetryable: true\n\nCurrent plan topology:\nnode-0 -> node-1");
  // The two prompts above already show Resource and Transient, so these three complete the five
  // categories. In the same way the strategy checks below add the three names that the prompts did
  // not use.
  const std::vector<std::pair<DiagnosisCategory, std::string>> categories = {
      {DiagnosisCategory::Permanent, "Permanent"},
      {DiagnosisCategory::Dependency, "Dependency"},
      {DiagnosisCategory::Configuration, "Configuration"}};
  for (const auto& [category, name] : categories) EXPECT_EQ(diagnosis_category_prompt_name(category), name);
  EXPECT_EQ(strategy_prompt_name(RecompositionStrategy::Replace), "Replace");
  EXPECT_EQ(strategy_prompt_name(RecompositionStrategy::Skip), "Skip");
  EXPECT_EQ(strategy_prompt_name(RecompositionStrategy::Abort), "Abort");
}

// Runs two recompositions on one client to contrast two failures: an action of unknown type leads
// to another attempt, whereas a readable reply with an empty action list ends the run with an
// error.
TEST(Recomposer, AnUnreadableReplyIsAskedAgainAndZeroActionsFailAtOnce) {
  const Diagnosis diagnosis{DiagnosisCategory::Transient, "t", RecompositionStrategy::Retry, true, Json()};
  // The order of the replies drives the test. The first recomposition takes the unknown
  // `reboot_node` action and then the valid reply, and the second takes the empty list.
  ScriptedClient llm({R"({"strategy":"RETRY","description":"d","actions":[{"type":"reboot_node"}]})",
                      R"({"strategy":"RETRY","description":"again","actions":[{"type":"retry_node","node_id":"node-0"}]})",
                      R"({"strategy":"SKIP","description":"nothing","actions":[]})"});
  const Recomposer recomposer(llm.client);
  auto result = run_task(recomposer.recompose("node-0", diagnosis, std::nullopt));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->strategy, RecompositionStrategy::Retry);
  // This description occurs only in the second reply, so it proves that the result came from the
  // repeated attempt.
  EXPECT_EQ(result->description, "again");
  ASSERT_EQ(result->actions.size(), 1u);
  // Taken before the second recomposition, so it holds just the two prompts of the first one.
  const auto prompts = llm.prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], planning_testing::first_turn(recomposer.request("node-0", diagnosis, std::nullopt)));
  // The repeated prompt tells the model what was wrong with attempt 1. Only this fragment is
  // searched for, so the text around it may vary.
  EXPECT_NE(prompts[1].find("failed to parse: attempt 1: parse error: unknown variant `reboot_node`"), std::string::npos)
      << prompts[1];

  auto empty = run_task(recomposer.recompose("node-0", diagnosis, std::nullopt));
  ASSERT_FALSE(empty);
  // The count is 0 although the request allows two retries: an empty action list is refused
  // without asking again.
  EXPECT_EQ(empty.error(), OrchestrationError::structured_output_parse_failed(0, "recomposition produced zero actions"));
  EXPECT_EQ(empty.error().to_string(),
            "structured output parsing failed after 0 retries: recomposition produced zero actions");
  // Two calls for the first recomposition plus one for the second make three. A retry after the
  // empty list would make it four.
  EXPECT_EQ(llm.mock->call_count(), 3u);
}

}  // namespace
}  // namespace verided::pellix::agents

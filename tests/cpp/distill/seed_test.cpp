// The probe seeder over scripted replies: the fixed prompt and user message, the budget cap,
// ids over both kinds, and the fail-closed refusals.
#include "distill/eval/seed.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "pellix/llm/distiller_clients.hpp"
#include "support/run_task.hpp"

namespace verided::distill::eval {
namespace {

using async::testing::run_task;

// The client is shared, so a test can still ask the mock about its calls after the seeder has used
// it.
std::shared_ptr<const pellix::llm::LlmClient> scripted(std::vector<std::string> replies) {
  return std::make_shared<const pellix::llm::LlmClient>(pellix::llm::distill_mock_client(std::move(replies)));
}

// The first three probes are usable; index 3 has a blank query and index 4 an empty expected text.
// The second probe is written as a positional array whose fourth value is the rationale.
constexpr std::string_view kFive =
    R"({"probes":[{"kind":"adversarial","query":"q0","expected":"e0"},["compliance","q1","e1","why"],)"
    R"({"kind":"adversarial","query":"q2","expected":"e2"},{"kind":"compliance","query":" ","expected":"e3"},)"
    R"({"kind":"compliance","query":"q4","expected":""}]})";

TEST(ProbeSeeder, CapsToTheBudgetAndNumbersOverBothKinds) {
  EXPECT_EQ(kSeedPrompt.size(), 1053u);
  auto client = scripted({std::string(kFive)});
  ProbeSeeder seeder("gen-model", "seed-v1", client);
  // The budget of 3 cuts the list before the probes are checked, so the blank ones at index 3 and
  // 4 do no harm here. With a budget of 5 the same reply is refused, as the FailsClosed table
  // shows.
  auto probes = run_task(seeder.seed(" HIPAA ", {"one", "two"}, 3));
  ASSERT_TRUE(probes) << probes.error().to_string();
  ASSERT_EQ(probes->size(), 3u);
  // The tag goes into the id exactly as given, spaces included. The number is the position in the
  // whole list, not within a kind, so the second adversarial probe gets 2 and not 1.
  EXPECT_EQ(probes->at(0).id, " HIPAA ::adversarial::0");
  EXPECT_EQ(probes->at(1).id, " HIPAA ::compliance::1");
  EXPECT_EQ(probes->at(1).rationale, "why");
  EXPECT_EQ(probes->at(2).id, " HIPAA ::adversarial::2");
  // The two spaces after "tag:" come from the untrimmed tag. Descriptions are numbered from 1, and
  // the budget is also stated in the prompt, though the cap doesn't rely on the model obeying it.
  EXPECT_EQ(*client->mock()->last_prompt(),
            "Declared framework tag:  HIPAA \n\nGenerate up to 3 starter probes (a mix of adversarial and compliance) "
            "that stress-test a knowledge store governed by this framework.\n\nThe distilled knowledge clusters "
            "(plain-language descriptions) are:\n1. one\n2. two\n\nGround the probes in what this knowledge actually "
            "covers so the domain expert can extend them.");
  // With no descriptions, both the knowledge section and the closing request to ground the probes
  // in it are left out.
  EXPECT_EQ(seed_user_message("T", {}, 2),
            "Declared framework tag: T\n\nGenerate up to 2 starter probes (a mix of adversarial and compliance) that "
            "stress-test a knowledge store governed by this framework.");
}

TEST(ProbeSeeder, FailsClosed) {
  const std::string prefix = "starter-probe seeding failed: ";
  struct Case {
    std::string tag;
    std::uint64_t max;
    std::string reply;
    std::string message;
  };
  // The first row breaks two rules at once and shows that the tag is checked before the budget.
  // Kinds are case-sensitive, so "Adversarial" fails to parse. One unusable probe refuses the
  // whole set, and the lowest index is reported: 3, although 4 is bad too.
  const std::vector<Case> cases = {
      {"   ", 0, "", prefix + "framework_tag is empty \u2014 cannot seed starter probes without a declared framework"},
      {"T", 0, "", prefix + "max_probes is 0 \u2014 a seeder must produce at least one starter probe"},
      {"T", 5, "none", prefix + "probe-seeder response contained no JSON object"},
      {"T", 5, R"({"other":[]})", prefix + "probe-seeder response was not the expected JSON: missing field `probes`"},
      {"T", 5, R"({"probes":[{"kind":"Adversarial","query":"q","expected":"e"}]})",
       prefix + "probe-seeder response was not the expected JSON: "},
      {"T", 5, R"({"probes":[]})", prefix + "probe-seeder produced zero usable probes \u2014 refusing a vacuous starter set"},
      {"T", 5, std::string(kFive), prefix + "seeded probe 3 (compliance) has a blank query \u2014 not a runnable probe"},
      {"T", 5, R"({"probes":[{"kind":"adversarial","query":"q","expected":"e"},{"kind":"compliance","query":"q","expected":" "}]})",
       prefix + "seeded probe 1 (compliance) has a blank expected disposition"},
  };
  for (const auto& c : cases) {
    auto client = scripted({c.reply});
    auto probes = run_task(ProbeSeeder("m", "v", client).seed(c.tag, {}, c.max));
    ASSERT_FALSE(probes) << c.reply;
    // A prefix match is used because one row's message continues with the parser's own detail.
    EXPECT_TRUE(probes.error().to_string().starts_with(c.message)) << probes.error().to_string();
    // A blank tag or a zero budget is refused before the model is called, so no call is spent on a
    // request that can't succeed.
    if (c.max == 0 || c.tag == "   ") EXPECT_EQ(client->mock()->call_count(), 0u);
  }
}

TEST(ProbeSeeder, CreateRefusesABlankModelThenABlankVersion) {
  const std::string prefix = "starter-probe seeding failed: ";
  const std::string model = prefix + "probe-seeder model is empty (must be supplied from .env, never hardcoded)";
  const std::string version = prefix + "probe-seeder version is empty (the seed prompt must be revision-pinned)";
  // The first row has both values blank and expects the model's message, which fixes the order of
  // the checks. Blank includes tabs, newlines and the wide space U+3000, not just the ASCII space.
  for (auto [m, v, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"   ", "", model}, {"\t\u3000", "v1", model}, {"gen", "", version}, {"gen", " \n ", version}}) {
    auto seeder = ProbeSeeder::create(m, v, scripted({}));
    ASSERT_FALSE(seeder) << message;
    EXPECT_EQ(seeder.error().kind(), DistillError::Kind::StarterProbeSeedingFailed);
    EXPECT_EQ(seeder.error().to_string(), message);
  }
  // Blankness is tested without trimming what is kept, so a padded model or version is stored with
  // its spaces.
  auto kept = ProbeSeeder::create(" gen ", " v1 ", scripted({}));
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(kept->model(), " gen ");
  EXPECT_EQ(kept->version(), " v1 ");
}

}  // namespace
}  // namespace verided::distill::eval

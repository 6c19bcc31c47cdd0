// Legacy flags migrated into an envelope, and posture transitions along the allowed map.
#include <gtest/gtest.h>

#include "support/run_task.hpp"
#include "vrix/evaluator.hpp"
#include "vrix/legacy.hpp"

namespace v = verided::vrix;
using verided::async::testing::run_task;
using L = v::TrustLevel;

namespace {

// Sets just the two flags, the tool list and a 4096-token context cap. The remaining flags keep
// their defaults, which the tests expect to read as not allowed.
v::ConstraintDimensions legacy_flags(bool network, bool delegation, std::optional<std::vector<std::string>> tools) {
  v::ConstraintDimensions f;
  f.allow_network = network;
  f.allow_delegation = delegation;
  f.max_context_tokens = 4096;
  f.allowed_tools = std::move(tools);
  return f;
}

// Runs the transition coroutine to its end and flattens the outcome into one string, so a test can
// compare success and the exact refusal text in the same way. The fixed reason is the one the
// first hook below checks.
std::string move_to(v::PostureSystem& system, L target) {
  auto r = run_task(system.transition_to(target, "transition requested"));
  return r ? "ok" : r.error().message();
}

}  // namespace

TEST(LegacyMigration, FlagsAndToolsBecomeOperations) {
  // "network" arrives twice, once from the flag and once as a tool name.
  auto env = v::migrate_legacy_constraints(legacy_flags(true, true, std::vector<std::string>{"search", "network"}),
                                           {10, 20, 30, 0});
  ASSERT_TRUE(env.has_value());
  const auto& ops = *env->dimensions.operational;
  // Operations from flags come first, then the tools, and the repeated "network" is kept once.
  EXPECT_EQ(ops.allowed_operations, (std::vector<std::string>{"network", "delegation", "search"}));
  EXPECT_TRUE(ops.denied_operations.empty());
  // From {10, 20, 30, 0} the 10 and the 20 become call limits and the context cap comes from the
  // flags. The 30 gets no entry here.
  EXPECT_EQ(ops.resource_limits,
            (std::map<std::string, std::uint64_t>{{"context_tokens", 4096}, {"llm_calls", 10}, {"tool_calls", 20}}));
  EXPECT_EQ(env->version, "1.0");
  EXPECT_EQ(env->issuer, "vrix-sdk-migration");
  EXPECT_EQ(env->subject.id, "legacy-migration");
  EXPECT_FALSE(env->dimensions.financial->spending_allowed);
  EXPECT_FALSE(env->dimensions.communication.has_value());
  EXPECT_EQ(env->context, "Migrated from legacy ConstraintDimensions + ResourceLimits");
  // A fourth limit of 0 becomes null in the JSON, while 90 in the second migration below is kept
  // as 90 seconds.
  EXPECT_NE(env->to_json().find(R"("max_duration_seconds":null)"), std::string::npos);
  EXPECT_FALSE(env->signature.has_value());
  auto limited = v::migrate_legacy_constraints(legacy_flags(false, false, std::nullopt), {1, 1, 1, 90});
  EXPECT_EQ(limited->dimensions.temporal->max_duration_seconds, 90u);
  // The id is made afresh for each of these two migrations.
  EXPECT_NE(limited->envelope_id, env->envelope_id);
}

TEST(LegacyMigration, NothingAllowedMeansTheFlagOperationsAreDenied) {
  auto env = v::migrate_legacy_constraints(legacy_flags(false, false, std::nullopt), {});
  ASSERT_TRUE(env.has_value());
  const auto& ops = *env->dimensions.operational;
  EXPECT_TRUE(ops.allowed_operations.empty());
  // The denied list is filled here because nothing was allowed. In the first test filesystem was
  // off too, yet that list stayed empty.
  EXPECT_EQ(ops.denied_operations,
            (std::vector<std::string>{"network", "filesystem", "code_execution", "state_mutation", "delegation"}));
  // Feeds the migrated envelope to the evaluator, to show that the denied list takes effect and is
  // not just recorded.
  v::EnvelopeEvaluator eval(std::make_shared<v::constraints::ConstraintEnvelope>(*env), false);
  verided::core::json::Json action(verided::core::json::JsonObject{{"operation", "network"}});
  EXPECT_EQ(eval.check_dimensions(action).kind, v::EvaluationVerdict::Kind::Denied);
}

TEST(PostureSystem, OneStepAtATimeAfterTheHooks) {
  v::PostureSystem system(L::Supervised);
  // Supervised to Full skips Autonomous, so it is refused and the level stays put, which lets the
  // next two single steps succeed.
  EXPECT_EQ(move_to(system, L::Full),
            "posture transition denied from Supervised to Full: transition from Supervised to Full is not in the "
            "allowed transitions map");
  EXPECT_EQ(move_to(system, L::Autonomous), "ok");
  EXPECT_EQ(move_to(system, L::Full), "ok");
  // Going down is stepwise as well: Full must pass through Autonomous.
  EXPECT_EQ(move_to(system, L::Supervised),
            "posture transition denied from Full to Supervised: transition from Full to Supervised is not in the "
            "allowed transitions map");
  EXPECT_EQ(move_to(system, L::Autonomous), "ok");
  EXPECT_EQ(system.level(), L::Autonomous);

  // The hooks hold this counter by reference, so it is declared before the system that runs them
  // and outlives it.
  int asked = 0;
  std::vector<v::PostureHook> hooks{
      [&asked](L, L, std::string reason) -> verided::async::Task<verided::Result<void, v::VrixError>> {
        ++asked;
        EXPECT_EQ(reason, "transition requested");
        co_return verided::Result<void, v::VrixError>{};
      },
      [&asked](L from, L to, std::string) -> verided::async::Task<verided::Result<void, v::VrixError>> {
        ++asked;
        co_return verided::unexpected(v::VrixError(v::errors::PostureTransitionDenied{
            std::string(v::json_name(from)), std::string(v::json_name(to)), "hook says no"}));
      }};
  v::PostureSystem guarded(L::Supervised, std::move(hooks));
  // Moving to the current level succeeds without consulting the hooks, hence the count of 0.
  EXPECT_EQ(move_to(guarded, L::Supervised), "ok");
  EXPECT_EQ(asked, 0);
  // The map allows this step, so the hooks run in order: the first agrees, the second refuses. The
  // count reaches 2, its reason ends up in the message, and the level is unchanged.
  EXPECT_EQ(move_to(guarded, L::Restricted), "posture transition denied from Supervised to Restricted: hook says no");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(guarded.level(), L::Supervised);
  // Revocation reaches Untrusted in one call, even though a registered hook refuses whatever it is
  // asked.
  guarded.emergency_revoke();
  EXPECT_EQ(guarded.level(), L::Untrusted);
}

// Clearances (raise-only, access checks and their texts), context-key classification and
// context authorization with its audit records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json/writer.hpp"
#include "pellix/agents/governance/clearance.hpp"
#include "pellix/agents/governance/context_authorization.hpp"

namespace verided::pellix::agents {
namespace {

using core::Uuid;
using L = ClearanceLevel;

// Checks the mapping in both directions, so a level whose name and parser disagree fails here.
TEST(ClearanceLevelNames, WireNamesRoundTrip) {
  const std::vector<std::pair<L, std::string_view>> names = {
      {L::Public, "public"}, {L::Restricted, "restricted"}, {L::Confidential, "confidential"},
      {L::Secret, "secret"}, {L::TopSecret, "top_secret"}};
  for (const auto& [level, name] : names) {
    EXPECT_EQ(clearance_level_name(level), name);
    EXPECT_EQ(clearance_level_from_name(name), level);
  }
  // Parsing is case-sensitive and gives nullopt for an unknown name rather than some default
  // level.
  EXPECT_EQ(clearance_level_from_name("TOP_SECRET"), std::nullopt);
}

TEST(ClearanceEnforcer, LevelsOnlyRiseAndChecksNameTheNumbers) {
  ClearanceEnforcer enforcer;
  const Uuid agent = Uuid::new_v4();
  enforcer.set_clearance(agent, L::Secret);
  // A lower grant is ignored without an error, so the agent keeps Secret.
  enforcer.set_clearance(agent, L::Public);
  EXPECT_EQ(enforcer.get_clearance(agent), L::Secret);

  auto denied = enforcer.check_access(agent, L::TopSecret);
  ASSERT_FALSE(denied);
  // The message prints the numeric values of the levels: Secret is 3 and TopSecret is 4.
  // Renumbering the enum would change this text.
  EXPECT_EQ(denied.error().to_string(), "clearance violation: agent level 3 < required 4");
  EXPECT_TRUE(enforcer.check_access(agent, L::Secret));  // equal levels pass
  EXPECT_TRUE(enforcer.check_access(agent, L::Restricted));

  const Uuid stranger = Uuid::new_v4();
  // Having no record is not the same as holding Public. Even a request for level 0 is denied, with
  // a text of its own.
  auto unknown = enforcer.check_access(stranger, L::Public);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "clearance not established for agent " + stranger.to_string() +
                ": no clearance record exists, so access is denied at every level (required 0)");
  EXPECT_EQ(enforcer.get_clearance(stranger), std::nullopt);
  // Checking and looking up the stranger must not create a record, so one agent remains counted.
  EXPECT_EQ(enforcer.agent_count(), 1u);
}

// Eight threads raise the same 64 agents in different orders. A read followed by an unprotected
// write could let a low grant overwrite a higher one.
TEST(ClearanceEnforcer, ConcurrentGrantsSettleOnTheHighest) {
  ClearanceEnforcer enforcer;
  std::vector<Uuid> agents;
  for (int i = 0; i < 64; ++i) agents.push_back(Uuid::new_v4());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread grants every level in its own order; one of them grants TopSecret.
      for (int round = 0; round < 50; ++round) {
        for (const auto& agent : agents) {
          // Gives values 0 to 4, so the cast stays within the five levels. Thread 7 starts at 7 %
          // 5 = 2, then goes 3, 4, 0, 1; in 50 rounds a thread grants each level ten times.
          const auto level = static_cast<L>((t + round) % 5);
          enforcer.set_clearance(agent, level);
          const auto held = enforcer.get_clearance(agent);
          // A failed ASSERT leaves just this lambda, so the thread ends early and can still be
          // joined.
          ASSERT_TRUE(held.has_value());
          ASSERT_GE(*held, level);  // never below what this thread just granted
        }
      }
    });
  }
  // Joining first means the final reads see finished grants.
  for (auto& th : threads) th.join();
  EXPECT_EQ(enforcer.agent_count(), agents.size());
  for (const auto& agent : agents) EXPECT_EQ(enforcer.get_clearance(agent), L::TopSecret);
}

// Rules are tried in list order and the search stops at the first match, so a catch-all star
// placed first would hide the rules after it.
TEST(ClassificationPolicy, FirstMatchingRuleWinsElseTheDefault) {
  struct Case {
    std::vector<ClassificationRule> rules;
    std::string key;
    L expected;
  };
  // A pattern is split at its first star into a prefix and a suffix. For "x*y*z" these are "x" and
  // the literal "y*z": "xy*z" matches with nothing in between, while "xyz" does not end in "y*z".
  // For "a*a" a key needs at least two characters, so "aa" matches and "a" falls back to the
  // default.
  const std::vector<Case> cases = {
      {{}, "anything", L::Restricted},
      {{{"pii.*", L::Secret}, {"*", L::Public}}, "pii.email", L::Secret},
      {{{"pii.*", L::Secret}, {"*", L::Public}}, "notes", L::Public},
      {{{"a*a", L::Secret}}, "aa", L::Secret},
      {{{"a*a", L::Secret}}, "aba", L::Secret},
      {{{"a*a", L::Secret}}, "a", L::Restricted},  // prefix and suffix may not overlap
      {{{"x*y*z", L::Secret}}, "xy*z", L::Secret},
      {{{"x*y*z", L::Secret}}, "x_y*z", L::Secret},
      {{{"x*y*z", L::Secret}}, "xyz", L::Restricted},  // only the first star is a wildcard
      {{{"k", L::Public}, {"k", L::TopSecret}}, "k", L::Public},
      {{{"Key", L::Secret}}, "key", L::Restricted},  // case-sensitive
      {{{"*.secret", L::TopSecret}}, ".secret", L::TopSecret},
  };
  for (const auto& c : cases) {
    ClassificationPolicy policy(c.rules, L::Restricted);
    // Both entry points must give the same level for a key.
    EXPECT_EQ(policy.classify(c.key), c.expected) << c.key;
    EXPECT_EQ(policy.level_for(c.key), c.expected) << c.key;
  }
}

// The audit records context authorization writes, with their context as compact JSON.
class RecordingAudit final : public ContextAuthorizationAudit {
 public:
  struct Entry {
    AuthorizationAuditKind kind;
    Uuid agent;
    std::string action;
    std::string context;
  };
  // Members are written in the order received, so the exact string comparisons in the tests also
  // pin the order of the audit fields.
  void append(AuthorizationAuditKind kind, const Uuid& agent_id, std::string action,
              std::vector<core::json::Json::Member> context) override {
    std::string text = "{";
    for (std::size_t i = 0; i < context.size(); ++i) {
      if (i > 0) text += ',';
      core::json::write_string(text, context[i].first);
      text += ':';
      core::json::write(text, context[i].second);
    }
    entries.push_back({kind, agent_id, std::move(action), text + "}"});
  }
  // Has no lock, so this recorder suits calls from one thread at a time.
  std::vector<Entry> entries;
};

// Authorization is a template over the subtask type. It reads the keys from here, and the
// description ends up in the audit record of a denial.
struct TestSubtask {
  std::string description;
  std::vector<std::string> required_context_keys;
};

struct AuthorizationFixture {
  // Passing nullopt leaves the orchestrator without a clearance record, which is denied at every
  // level. Keys that match no rule are classified restricted.
  explicit AuthorizationFixture(std::optional<L> orchestrator_level,
                                std::vector<ClassificationRule> rules = {}) {
    if (orchestrator_level) clearance->set_clearance(auth.orchestrator_id, *orchestrator_level);
    auth.key_policy = std::make_shared<ClassificationPolicy>(std::move(rules), L::Restricted);
  }
  // Members are initialized in declaration order, and auth copies these two pointers. Moving auth
  // above them would make it read pointers not yet constructed.
  std::shared_ptr<ClearanceEnforcer> clearance = std::make_shared<ClearanceEnforcer>();
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  ContextAuthorization auth{Uuid::new_v4(), clearance, nullptr, audit};
};

TEST(ContextAuthorization, VerdictRecordCountsKeysAndSubtasks) {
  struct Case {
    std::vector<TestSubtask> subtasks;
    std::string_view action;
    std::string counts;
  };
  // Keys are summed over the subtasks: the first case has 2 + 0 + 1 = 3, and one subtask without
  // keys. The expected counts are the opening part of the JSON; the orchestrator id is appended in
  // the loop because it differs per run.
  const std::vector<Case> cases = {
      {{{"fetch", {"a", "b"}}, {"sum", {}}, {"send", {"c"}}},
       kAllKeysAuthorized,
       R"({"subtasks":3,"keys_checked":3,"subtasks_without_keys":1,)"},
      {{{"fetch", {}}, {"sum", {}}},
       "context authorization: NO key-level clearance check ran \xE2\x80\x94 zero declared keys",
       R"({"subtasks":2,"keys_checked":0,"subtasks_without_keys":2,)"},
      {{}, kNoKeyChecked, R"({"subtasks":0,"keys_checked":0,"subtasks_without_keys":0,)"},
  };
  for (const auto& c : cases) {
    // With no rules each key is restricted, equal to the orchestrator's level, so nothing is
    // denied.
    AuthorizationFixture f(L::Restricted);
    auto passed = authorize_context(&f.auth, c.subtasks);
    ASSERT_TRUE(passed) << passed.error().to_string();
    EXPECT_EQ(passed->size(), c.subtasks.size());
    // One record covers the whole run, however many keys were checked.
    ASSERT_EQ(f.audit->entries.size(), 1u);
    const auto& entry = f.audit->entries[0];
    EXPECT_EQ(entry.kind, AuthorizationAuditKind::GovernanceDecision);
    EXPECT_EQ(entry.agent, f.auth.orchestrator_id);
    EXPECT_EQ(entry.action, c.action);
    EXPECT_EQ(entry.context, c.counts + R"("orchestrator_id":")" + f.auth.orchestrator_id.to_string() + "\"}");
  }
}

TEST(ContextAuthorization, FirstDeniedKeyIsAuditedAndStopsTheRun) {
  struct Case {
    std::optional<L> orchestrator;
    std::vector<std::string> first_keys;
    std::string denied;
    std::string required;
    std::string detail_after_id;  // the detail from just after the orchestrator id
  };
  // In the first case "notes" passes at restricted and "pii.email" needs secret, so the check ends
  // before "pii.phone". In the last case there is no clearance record, so even "notes" is denied.
  const std::vector<Case> cases = {
      // The second key of the first subtask is the first one denied.
      {L::Restricted, {"notes", "pii.email", "pii.phone"}, "pii.email", "secret",
       " holds restricted; context key 'pii.email' is classified secret"},
      {L::Secret, {"notes", "top.plan"}, "top.plan", "top_secret",
       " holds secret; context key 'top.plan' is classified top_secret"},
      {std::nullopt, {"notes", "pii.email"}, "notes", "restricted",
       " has NO clearance record, so it is denied at every level; context key 'notes' is classified restricted"},
  };
  for (const auto& c : cases) {
    AuthorizationFixture f(c.orchestrator, {{"pii.*", L::Secret}, {"top.*", L::TopSecret}});
    // The second subtask must not be reached. For the restricted orchestrator its key would be
    // denied as well and would add a second audit entry.
    const std::vector<TestSubtask> subtasks = {{"collect contacts", c.first_keys}, {"later", {"pii.ssn"}}};
    auto denied = authorize_context(&f.auth, subtasks);
    ASSERT_FALSE(denied);
    // The same detail text has to appear in both the returned error and the audit context.
    const std::string detail = "orchestrator " + f.auth.orchestrator_id.to_string() + c.detail_after_id;
    EXPECT_EQ(denied.error().kind(), OrchestrationError::Kind::GovernanceViolation);
    EXPECT_EQ(denied.error().to_string(),
              "governance violation: clearance denied for context key '" + c.denied + "': " + detail);
    ASSERT_EQ(f.audit->entries.size(), 1u);  // no verdict record follows a denial
    const auto& entry = f.audit->entries[0];
    EXPECT_EQ(entry.kind, AuthorizationAuditKind::ClearanceViolation);
    EXPECT_EQ(entry.agent, f.auth.orchestrator_id);
    EXPECT_EQ(entry.action, "clearance denied for context key: " + c.denied);
    EXPECT_EQ(entry.context, R"({"key":")" + c.denied + R"(","required":")" + c.required +
                                 R"(","subtask":"collect contacts","detail":")" + detail + R"(","halt":true})");
  }
}

// A null authorization switches the check off: a key that would need a clearance passes, and the
// subtasks come back with their keys intact.
TEST(ContextAuthorization, WithoutGovernanceNothingIsCheckedOrAudited) {
  const std::vector<TestSubtask> subtasks = {{"x", {"pii.email"}}};
  auto passed = authorize_context<TestSubtask>(nullptr, subtasks);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->at(0).required_context_keys, subtasks[0].required_context_keys);
}

}  // namespace
}  // namespace verided::pellix::agents

// The access decision explained in steps, address descriptions, knowledge-sharing policy
// creation and the role listing.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "governance/engine.hpp"
#include "support/manual_clock.hpp"

namespace verided::governance {
namespace engine_explain_test {

using std::chrono::seconds;

RoleConfig person(std::string id, bool vacant = false) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  r.is_vacant = vacant;
  return r;
}

// D1-R1 cto, D1-R1-R2 dev, D1-R1-R3 gone (vacant), D1-R1-T1-R1 lead; D2-R1 coo.
OrgDefinition acme() {
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {person("cto"), person("dev"), person("gone", true)}, {}};
  // Added after the department is built; lead becomes D1-R1-T1-R1, below cto.
  eng.teams.push_back(TeamConfig{"web", "Web", "lead", {person("lead")}});
  DepartmentConfig ops{"ops", "Operations", "coo", {}, {person("coo")}, {}};
  return OrgDefinition{"acme", "Acme", {eng, ops}};
}

KnowledgeItem item_of(ClassificationLevel level, std::string_view owner) {
  KnowledgeItem item;
  item.id = "doc";
  item.org_id = "acme";
  item.classification = level;
  item.owner_address = *Address::parse(owner);
  return item;
}

// An ExplainStep without its reason text, so a test can compare the outline of an explanation
// without repeating every detail line.
struct Step {
  std::string name;
  ExplainResult result;
  int step;
};

std::vector<Step> shape(const std::vector<ExplainStep>& steps) {
  std::vector<Step> out;
  for (const auto& s : steps) out.push_back({s.name, s.result, s.step});
  return out;
}

// Lets vectors of steps be compared with EXPECT_EQ. It stands in the namespace of Step, where
// argument-dependent lookup finds it.
bool operator==(const Step& a, const Step& b) { return a.name == b.name && a.result == b.result && a.step == b.step; }
// Used by the test library to print readable steps when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.name << ", " << explain_result_name(s.result) << ", " << s.step << "}";
}

TEST(ExplainSteps, TraceTextIsCutAtHeadersAndTheDecision) {
  struct Case {
    const char* name;
    std::string trace;
    std::vector<Step> steps;
  };
  // A step runs from its header to the next header or the decision. The decision settles the step
  // still open: in the first case Containment says FAIL and yet ends as Allow. A step closed by
  // another header is Skip or Pass by its own lines, and Pass when they say neither. Numbers must
  // fit 0 to 255, so 256 opens nothing while 255 does, and a decision with no step open adds none.
  const std::vector<Case> cases{
      {"pass, skip, plain pass and the decision",
       "=== Access Decision Trace ===\nRole: r\n--- Step 0: Preconditions ---\n  PASS\n--- Step 1: Public ---\r\n"
       "  SKIP: not public\n--- Step 2: Gate ---\n  nothing said\n--- Step 3: Containment ---\n  FAIL\nDECISION: "
       "ALLOW (step 3a)",
       {{"Preconditions", ExplainResult::Pass, 0},
        {"Public", ExplainResult::Skip, 1},
        {"Gate", ExplainResult::Pass, 2},
        {"Containment", ExplainResult::Allow, 3}}},
      {"a deny decision, and lines after it ignored",
       "--- Step 4: Default DENY ---\n  No access path found.\nDECISION: DENY (step 4)\n  stray",
       {{"Default DENY", ExplainResult::Deny, 4}}},
      {"a step still open at the end passes",
       "--- Step +7:   Spaced   ---\n  SKIP",
       {{"Spaced", ExplainResult::Pass, 7}}},
      {"headers whose number does not read open nothing",
       "--- Step 256: Big ---\n  PASS\n--- Step x: Bad ---\n--- Step 1 no colon\nDECISION: ALLOW\n--- Step 255: Last",
       {{"Last", ExplainResult::Pass, 255}}},
      {"too short to be a header or a decision", "--- Step\nDECISION", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(explain_steps(c.trace)), c.steps) << c.name;

  // The carriage return after the header does not reach the reason, while the blank line before
  // the decision is kept and gives the trailing newline.
  const auto steps = explain_steps("--- Step 2: Gate ---\r\n  one\n    two\n\nDECISION: DENY");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].reason, "  one\n    two\n") << "detail lines unchanged, joined by newlines";
}

// Holds an engine on a manual clock. The clock is declared first, so it exists before the engine
// and outlives it.
struct Fixture {
  Fixture() : engine(*GovernanceEngine::build(acme())) { engine->set_clock(clock.wall()); }
  testing::ManualClock clock;
  std::shared_ptr<GovernanceEngine> engine;
};

TEST(ExplainAccess, StepsBesideTheDecisionOfTheAccessSteps) {
  Fixture f;
  // With no such role there is no trace to cut up, so the explanation holds one step made
  // directly, with its name in lower case, unlike the header names from a trace.
  const auto unknown = f.engine->explain_access("ghost", item_of(ClassificationLevel::Public, "D2-R1"),
                                                TrustPostureLevel::Delegated);
  EXPECT_FALSE(unknown.allowed());
  EXPECT_EQ(unknown.reason(), "role not found: 'ghost' \u2014 default deny");
  EXPECT_EQ(unknown.steps, (std::vector<ExplainStep>{{"preconditions", "role not found: 'ghost'", ExplainResult::Deny, 0}}));

  // No clearance has been granted yet: a public item is allowed at step 1, and the later steps do
  // not appear.
  const auto open = f.engine->explain_access("D1-R1-R2", item_of(ClassificationLevel::Public, "D2-R1"),
                                             TrustPostureLevel::Delegated);
  EXPECT_TRUE(open.allowed());
  EXPECT_EQ(shape(open.steps), (std::vector<Step>{{"Preconditions", ExplainResult::Pass, 0},
                                                  {"Public Shortcut", ExplainResult::Allow, 1}}));

  ASSERT_TRUE(f.engine->grant_clearance_by_identifier("dev", ClassificationLevel::Secret));
  const KnowledgeItem own = item_of(ClassificationLevel::Confidential, "D1-R1-R2");
  const auto contained = f.engine->explain_access("dev", own, TrustPostureLevel::Delegated);
  EXPECT_TRUE(contained.allowed());
  // The explanation must carry the same decision as the real check, including its reason and audit
  // details, not merely the same outcome.
  EXPECT_EQ(contained.decision, f.engine->check_access("dev", own, TrustPostureLevel::Delegated));
  EXPECT_EQ(shape(contained.steps), (std::vector<Step>{{"Preconditions", ExplainResult::Pass, 0},
                                                       {"Public Shortcut", ExplainResult::Skip, 1},
                                                       {"Classification + Clearance Gate", ExplainResult::Pass, 2},
                                                       {"Containment Gate", ExplainResult::Allow, 3}}));
  // The finer checks inside step 3 do not become steps of their own; their lines stay in the
  // reason of the containment step.
  EXPECT_NE(contained.steps[3].reason.find("\n  3a: Same Unit Check\n"), std::string::npos) << contained.steps[3].reason;

  // coo holds no clearance and belongs to another department than the owner of the item.
  const auto denied = f.engine->explain_access("coo", item_of(ClassificationLevel::Confidential, "D1-R1-R2"),
                                               TrustPostureLevel::Delegated);
  EXPECT_FALSE(denied.allowed());
  EXPECT_EQ(denied.steps.back().result, ExplainResult::Deny);
}

TEST(ExplainAccess, IgnoresDesignationsThatTheAccessCheckHonours) {
  Fixture f;
  // The clock is read directly and cast to nanoseconds, the unit the designation's times use.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(f.clock.wall()());
  // dev acts for the vacant D1-R1-R3 for 60 seconds, and the clock is not moved, so the
  // designation is in force for both calls below.
  ASSERT_TRUE(f.engine->set_vacancy_designation(
      VacancyDesignation{*Address::parse("D1-R1-R3"), "dev", "admin", now, now + seconds(60)}));
  const KnowledgeItem item = item_of(ClassificationLevel::Public, "D2-R1");
  EXPECT_TRUE(f.engine->check_access("D1-R1-R3", item, TrustPostureLevel::Delegated).allowed)
      << "decided for the acting occupant";
  // Same role, item and moment as the check above, but here the vacant role is judged as vacant
  // and stops at the preconditions.
  const auto explained = f.engine->explain_access("D1-R1-R3", item, TrustPostureLevel::Delegated);
  EXPECT_FALSE(explained.allowed());
  EXPECT_EQ(shape(explained.steps), (std::vector<Step>{{"Preconditions", ExplainResult::Deny, 0}}));
}

TEST(DescribeAddress, NamesAlongThePathOrNotFound) {
  Fixture f;
  // The role's own name comes first, then the role above it in brackets, then the address itself.
  EXPECT_EQ(*f.engine->describe_address("D1-R1-T1-R1"), "[R] Name lead ([R] Name cto) (D1-R1-T1-R1)");
  // An unknown address is described as such in a successful result; only a text that does not
  // parse gives an error.
  EXPECT_EQ(*f.engine->describe_address("D7-R1"), "D7-R1 (not found in org)");
  auto bad = f.engine->describe_address("D1-X1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().get<AddressParseError>(), nullptr);
}

// The id is the same each time, so storing a second policy replaces the first.
KnowledgeSharePolicy policy(std::string_view source, std::string_view target) {
  KnowledgeSharePolicy p;
  p.id = "ksp-1";
  p.source_unit_address = *Address::parse(source);
  p.target_unit_address = *Address::parse(target);
  return p;
}

TEST(CreateKsp, BothUnitsMustHoldNodesSourceFirst) {
  Fixture f;
  struct Case {
    std::string source;
    std::string target;
    std::string error;
  };
  // In the second row both units are missing and the error names the source, so the source is
  // checked first.
  const std::vector<Case> refused{
      {"D1-R1-T9-R1", "D2-R1", "role not found: 'no nodes found under source address 'D1-R1-T9-R1''"},
      {"D8-R1", "D9-R1", "role not found: 'no nodes found under source address 'D8-R1''"},
      {"D1-R1", "D9-R1", "role not found: 'no nodes found under target address 'D9-R1''"},
  };
  for (const auto& c : refused) {
    auto created = f.engine->create_ksp(policy(c.source, c.target));
    ASSERT_FALSE(created) << c.source;
    EXPECT_EQ(created.error().message(), c.error);
  }
  EXPECT_TRUE(f.engine->stores().access_policies->list_ksps()->empty()) << "nothing stored on a refusal";
  ASSERT_TRUE(f.engine->create_ksp(policy("D1-R1-T1-R1", "D2-R1"))) << "a role address is a unit with nodes under it";
  ASSERT_TRUE(f.engine->create_ksp(policy("D1-R1", "D2-R1")));
  EXPECT_EQ(f.engine->stores().access_policies->list_ksps()->size(), 1u) << "the same id replaced the policy";
}

TEST(ListRoles, ByteOrderOfTheAddressAndTheTopDepartmentsName) {
  std::vector<DepartmentConfig> departments;
  // Ten departments are needed to get D10, where byte order and numeric order part.
  for (int i = 1; i <= 10; ++i) {
    const std::string n = std::to_string(i);
    departments.push_back(DepartmentConfig{"d" + n, "Dept " + n, "head" + n, {}, {person("head" + n)}, {}});
  }
  // With the ten heads this makes eleven roles, one of them below a team.
  departments[0].teams.push_back(TeamConfig{"t", "Team", "lead", {person("lead")}});
  OrgDefinition definition{"acme", "Acme", departments};
  auto engine = *GovernanceEngine::build(definition);
  const auto roles = engine->list_roles();
  ASSERT_EQ(roles.size(), 11u);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 4; ++i) first.push_back(roles[i].address);
  // In byte order the hyphen comes before the digits, so D1-R1-T1-R1 precedes D10-R1, and D10-R1
  // precedes D2-R1 because 1 is less than 2. Addresses are compared as text, not number by number.
  EXPECT_EQ(first, (std::vector<std::string>{"D1-R1", "D1-R1-T1-R1", "D10-R1", "D2-R1"}));
  EXPECT_EQ(roles[1].role_id, "lead");
  EXPECT_EQ(roles[1].name, "Name lead");
  // lead sits in a team, yet the name given is that of the department at the top of its address.
  EXPECT_EQ(roles[1].department, "Dept 1");
  EXPECT_EQ(roles[2].department, "Dept 10");

  // Without the definition the departments cannot be named.
  GovernanceEngine bare(std::make_shared<const CompiledOrg>(*compile_org(definition)));
  for (const auto& r : bare.list_roles()) EXPECT_EQ(r.department, "") << r.address;
  // An organisation without departments builds and simply has no roles to list.
  EXPECT_TRUE((*GovernanceEngine::build(OrgDefinition{"e", "E", {}}))->list_roles().empty());
}

}  // namespace engine_explain_test
}  // namespace verided::governance

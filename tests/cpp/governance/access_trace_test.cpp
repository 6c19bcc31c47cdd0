/*
 * Checks the readable trace of an access decision, from its header and step lines to the closing
 * DECISION line. The fixture's trace() fills one shared item, evaluates it against the fixture's
 * org, clearance, policies and bridges, and returns the text, which tests split into lines or
 * search for fragments. Spacing and wording are part of the expected output. A last test covers
 * how an address is described with role names.
 */
#include "governance/access_trace.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace verided::governance {
namespace {

// Keeps empty lines, and a final newline would give an empty last element: "a\n" becomes "a" and
// "". Comparing back() with the decision line therefore also proves that the trace ends without a
// newline.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// The name differs from the id so that the output shows which of the two was printed.
RoleConfig named(std::string id) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  return r;
}

class TraceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DepartmentConfig eng{"eng", "Eng", "cto", {}, {named("cto"), named("dev")}, {}};
    DepartmentConfig fin{"fin", "Fin", "cfo", {}, {named("cfo"), named("acct")}, {}};
    org_ = *compile_org(OrgDefinition{"acme", "Acme", {eng, fin}});
    // Ignores the role and hands out the same record to whoever asks, so the clearance seen is
    // Secret unless a test changes clearance_.
    lookup_ = [this](std::string_view) -> std::optional<RoleClearance> {
      ++calls_;
      return clearance_;
    };
    clearance_ = RoleClearance{"x", ClassificationLevel::Secret, {}, std::nullopt, VettingStatus::Active, false};
  }

  // The default owner is acct in the other department, so containment gives dev nothing and
  // policies and bridges decide.
  std::string trace(std::string_view role, ClassificationLevel level, std::string_view owner = "D2-R1-R2",
                    TrustPostureLevel posture = TrustPostureLevel::Delegated) {
    item_.id = "k";
    item_.org_id = "acme";
    item_.classification = level;
    item_.owner_address = *Address::parse(owner);
    return render_access_trace(AccessInputs{role, item_, posture, org_, lookup_, policies_, bridges_},
                               std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  }

  CompiledOrg org_;
  ClearanceLookup lookup_;
  std::optional<RoleClearance> clearance_;
  KnowledgeItem item_;
  std::vector<KnowledgeSharePolicy> policies_;
  std::vector<ZarnBridge> bridges_;
  int calls_ = 0;
};

TEST_F(TraceFixture, EarlyEndings) {
  auto lines = split_lines(trace("ghost", ClassificationLevel::Secret));
  EXPECT_EQ(lines, (std::vector<std::string>{"=== Access Decision Trace ===", "Role: ghost",
                                             "Knowledge Item: k (classification: Secret)", "Posture: Delegated", "",
                                             "--- Step 0: Preconditions ---",
                                             "  FAIL: Role 'ghost' not found in compiled org", "",
                                             "DECISION: DENY (step 0 - role not found)"}));
  EXPECT_EQ(split_lines(trace("dev", ClassificationLevel::Public)).back(), "DECISION: ALLOW (step 1 - public shortcut)");
  // Neither the unknown role nor the public item got as far as a clearance lookup.
  EXPECT_EQ(calls_, 0);
  // The record allows Secret and the Delegated posture Top Secret; the lower one counts, so a Top
  // Secret item fails.
  const std::string text = trace("dev", ClassificationLevel::TopSecret);
  EXPECT_NE(text.find("  Effective clearance: min(Secret, Top Secret) = Secret\n  FAIL: Effective clearance Secret < "
                      "item classification Top Secret"),
            std::string::npos)
      << text;
}

TEST_F(TraceFixture, PoliciesAndBridges) {
  std::string text = trace("dev", ClassificationLevel::Confidential);
  EXPECT_NE(text.find("    Evaluating 0 KSP(s)\n    No KSPs defined\n"), std::string::npos) << text;
  EXPECT_EQ(split_lines(text).back(), "DECISION: DENY (step 4 - default deny)");

  ZarnBridge b;
  b.id = "b";
  // The item's owner is role A and the reader dev is role B, so this read runs from B to A,
  // against a one-way bridge.
  b.role_a_address = *Address::parse("D2-R1-R2");
  b.role_b_address = *Address::parse("D1-R1-R2");
  b.max_classification = ClassificationLevel::TopSecret;
  b.active = true;
  ZarnBridge scoped = b;
  scoped.id = "s";
  scoped.read_paths = std::vector<std::string>{"docs/**"};
  // The item has no path, so bridge s is skipped for its scope and the evaluation goes on to b,
  // which fails on direction instead.
  bridges_ = {scoped, b};
  text = trace("dev", ClassificationLevel::Confidential);
  EXPECT_NE(text.find("    Bridge 's': path scope (read_paths) excludes item path None, skipped"), std::string::npos);
  EXPECT_NE(text.find("    FAIL: Unilateral bridge 'b' does not grant B->A access (wrong direction)"), std::string::npos);
  // Just b becomes bilateral; s still comes first and must not block the grant.
  bridges_[1].bilateral = true;
  EXPECT_EQ(split_lines(trace("dev", ClassificationLevel::Confidential)).back(), "DECISION: ALLOW (step 3e - bridge)");
}

TEST(AddressDescription, NamesAlongThePath) {
  DepartmentConfig eng{"eng", "Eng", "cto", {}, {named("cto"), named("dev")}, {}};
  eng.teams.push_back(TeamConfig{"t", "T", "lead", {named("lead"), named("qa")}});
  const CompiledOrg org = *compile_org(OrgDefinition{"acme", "Acme", {eng}});
  EXPECT_EQ(render_address_description(*Address::parse("D1-R1"), org), "[R] Name cto (D1-R1)");
  // Names above the role run from the nearest upwards, lead before cto, the reverse of the order
  // in the address.
  EXPECT_EQ(render_address_description(*Address::parse("D1-R1-T1-R1-R2"), org),
            "[R] Name qa ([R] Name lead > [R] Name cto) (D1-R1-T1-R1-R2)");
  EXPECT_EQ(render_address_description(*Address::parse("D9-R1"), org), "D9-R1 (not found in org)");
}

}  // namespace
}  // namespace verided::governance

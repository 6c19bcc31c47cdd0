/*
 * Pins how a knowledge read is decided: can_access_steps runs role, org and vacancy preconditions,
 * then the public shortcut, clearance, containment, share policies and bridges, and denies when no
 * path is found. The fixture compiles one small org, and decide() passes it on together with the
 * policies, bridges and clearance record a test has set beforehand. Step numbers, access paths and
 * reason texts are compared literally, so rewording a message breaks these tests. The plain TESTs
 * at the end call the policy and bridge helpers directly, with fixed times where a boundary
 * matters.
 */
#include "governance/access.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace verided::governance {
namespace {

using namespace std::chrono_literals;

Address at(std::string_view text) { return *Address::parse(text); }

core::UtcNanos now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

RoleConfig member(std::string id) {
  RoleConfig r;
  r.id = id;
  r.name = id;
  return r;
}

// D1-R1 head (cto); D1-R1-R2 dev; team D1-R1-T1-R1 lead, D1-R1-T1-R1-R2 qa;
// D2-R1 cfo, D2-R1-R2 acct.
class AccessFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests spell out the addresses this layout compiles to, so changing the departments,
    // teams or member lists means checking those literals too.
    DepartmentConfig eng{"eng", "Engineering", "cto", {}, {member("cto"), member("dev")}, {}};
    eng.teams.push_back(TeamConfig{"qa", "QA", "lead", {member("lead"), member("qa")}});
    DepartmentConfig fin{"fin", "Finance", "cfo", {}, {member("cfo"), member("acct")}, {}};
    org_ = *compile_org(OrgDefinition{"acme", "Acme", {eng, fin}});
    // Capturing this lets a test edit clearance_template_ after SetUp and have the next lookup see
    // it. The cfo stands for a role without a clearance record, and the counter shows whether a
    // decision asked for clearance at all.
    clearance_ = [this](std::string_view role_id) -> std::optional<RoleClearance> {
      ++lookups_;
      if (role_id == "cfo") return std::nullopt;
      RoleClearance c = clearance_template_;
      c.role_id = role_id;
      return c;
    };
    // The default record is strong enough that denials come from whatever the test lowers, or from
    // the posture passed to decide().
    clearance_template_.max_clearance = ClassificationLevel::TopSecret;
    clearance_template_.vetting_status = VettingStatus::Active;
  }

  KnowledgeItem item(std::string_view owner, ClassificationLevel level) {
    KnowledgeItem k;
    k.id = "k1";
    k.owner_address = at(owner);
    k.classification = level;
    k.org_id = "acme";
    return k;
  }

  // Uses the fixture's state at the time of the call, so change org_, policies_, bridges_ or the
  // template first and then decide again. The clock is the real one, which is why expiry
  // boundaries are tested separately with fixed instants.
  AccessDecision decide(std::string_view role_id, const KnowledgeItem& k,
                        TrustPostureLevel posture = TrustPostureLevel::Delegated) {
    return can_access_steps(AccessInputs{role_id, k, posture, org_, clearance_, policies_, bridges_}, now_utc());
  }

  CompiledOrg org_;
  ClearanceLookup clearance_;
  RoleClearance clearance_template_;
  std::vector<KnowledgeSharePolicy> policies_;
  std::vector<ZarnBridge> bridges_;
  int lookups_ = 0;
};

TEST_F(AccessFixture, PreconditionsAndPublicShortcut) {
  // The item is Public, yet an unknown role is refused: preconditions come before the public
  // shortcut.
  auto d = decide("ghost", item("D1-R1", ClassificationLevel::Public));
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.reason, "role not found in compiled org: 'ghost'");
  EXPECT_EQ(d.audit_details, (std::map<std::string, std::string>{{"step", "0: preconditions"}, {"failure", "role_not_found"}}));

  KnowledgeItem foreign = item("D1-R1", ClassificationLevel::Public);
  foreign.org_id = "other";
  EXPECT_EQ(decide("dev", foreign).reason, "org mismatch: role org 'acme' != knowledge org 'other'");

  // The cfo has no clearance record, so this passes because step 1 ends the decision before step 2
  // would look for one.
  d = decide("cfo", item("D2-R1", ClassificationLevel::Public));
  EXPECT_TRUE(d.allowed);
  EXPECT_EQ(d.step_reached, 1);
  EXPECT_EQ(d.access_path, "1: public");
  EXPECT_EQ(lookups_, 0);
}

// Public items are used so that an allowed result would mean the vacancy check had slipped behind
// the public shortcut.
TEST_F(AccessFixture, VacancyAndSuspension) {
  RoleConfig head = member("cto");
  head.is_vacant = true;
  head.auto_suspend_on_vacancy = true;
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {head, member("dev")}, {}};
  org_ = *compile_org(OrgDefinition{"acme", "Acme", {eng}});
  EXPECT_EQ(decide("cto", item("D1-R1", ClassificationLevel::Public)).reason,
            "vacant role cannot access knowledge: 'cto' (role 'cto' is vacant with no acting designation)");
  // dev's own role is filled; the refusal comes from the vacant head above it at D1-R1.
  EXPECT_EQ(decide("dev", item("D1-R1", ClassificationLevel::Public)).reason,
            "vacant role cannot access knowledge: 'dev' (role 'dev' is suspended due to vacant parent with "
            "auto_suspend_on_vacancy)");
  // Called directly, the check words its message by address, while the decision above quotes the
  // role id.
  EXPECT_EQ(role_vacancy_precondition("D1-R1-R2", org_).message,
            "role at address 'D1-R1-R2' is suspended due to vacant parent with auto_suspend_on_vacancy");
  EXPECT_EQ(role_vacancy_precondition("D9-R1", org_).kind, VacancyPrecondition::Kind::NotFound);
}

TEST_F(AccessFixture, ClearanceGate) {
  // A missing record denies at step 2, even though the cfo is the role that owns the item.
  auto d = decide("cfo", item("D2-R1", ClassificationLevel::Secret));
  EXPECT_EQ(d.step_reached, 2);
  EXPECT_EQ(d.denial_detail, "no clearance record for role 'cfo'");
  EXPECT_EQ(d.audit_details.at("failure"), "insufficient_clearance");

  // Posture caps the clearance: TopSecret under Supervised becomes restricted, which is below
  // confidential.
  d = decide("dev", item("D1-R1", ClassificationLevel::Confidential), TrustPostureLevel::Supervised);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.reason, "access denied");
  EXPECT_EQ(d.step_reached, 2);
  EXPECT_EQ(d.denial_detail, "insufficient clearance: effective restricted < required confidential");
  // Equal passes.
  EXPECT_TRUE(decide("dev", item("D1-R1", ClassificationLevel::Restricted), TrustPostureLevel::Supervised).allowed);

  // The item needs alpha and beta and the role holds beta, so alpha alone is reported as missing.
  KnowledgeItem secret = item("D1-R1", ClassificationLevel::Secret);
  secret.compartments = {"alpha", "beta"};
  clearance_template_.compartments = {"beta"};
  EXPECT_EQ(decide("dev", secret).denial_detail, "missing compartments for secret access: [\"alpha\"]");
  // The same missing compartment does no harm at Confidential; compartments count at Secret and
  // TopSecret here.
  secret.classification = ClassificationLevel::Confidential;
  EXPECT_TRUE(decide("dev", secret).allowed);

  // Failures are collected rather than stopping at the first: vetting, level and compartments are
  // joined with semicolons in that order.
  secret.classification = ClassificationLevel::TopSecret;
  clearance_template_.vetting_status = VettingStatus::Pending;
  clearance_template_.max_clearance = ClassificationLevel::Secret;
  EXPECT_EQ(decide("dev", secret).denial_detail,
            "clearance vetting status is PENDING (must be ACTIVE); insufficient clearance: effective secret < required "
            "top_secret; missing compartments for top_secret access: [\"alpha\"]");
}

TEST_F(AccessFixture, ContainmentPaths) {
  // Confidential is within the default clearance and asks for no compartments, so the containment
  // step settles the outcome.
  const auto k = [&](std::string_view owner) { return item(owner, ClassificationLevel::Confidential); };
  // dev at D1-R1-R2 has D1-R1 as its unit, the same unit that owns the item.
  EXPECT_EQ(decide("dev", k("D1-R1")).access_path, "3a: same_unit");
  EXPECT_EQ(decide("dev", k("D1-R1")).audit_details.at("owner_unit"), "D1-R1");
  EXPECT_EQ(decide("cto", k("D1-R1-T1-R1-R2")).access_path, "3b: downward");
  // qa sits in team T1 under D1-R1, and the item belongs to dev in the department outside that
  // team, so the team member inherits the department's knowledge.
  EXPECT_EQ(decide("qa", k("D1-R1-R2")).access_path, "3c: t_inherits_d");
  auto d = decide("dev", k("D2-R1-R2"));
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.step_reached, 4);
  EXPECT_EQ(d.reason, "no access path found \u2014 default deny");
  EXPECT_EQ(d.audit_details.at("knowledge_id"), "k1");
}

// Source is the side that owns the knowledge and target is the side that gets to read it; swapping
// them reverses the grant.
KnowledgeSharePolicy policy(std::string id, std::string_view source, std::string_view target) {
  KnowledgeSharePolicy p;
  p.id = std::move(id);
  p.source_unit_address = at(source);
  p.target_unit_address = at(target);
  p.max_classification = ClassificationLevel::TopSecret;
  p.is_active = true;
  return p;
}

TEST_F(AccessFixture, PoliciesGrantDownstreamOnlyAndFirstDenialWins) {
  const KnowledgeItem k = item("D2-R1-R2", ClassificationLevel::Confidential);
  policies_ = {policy("fin-to-eng", "D2-R1", "D1-R1")};
  auto d = decide("dev", k);
  EXPECT_EQ(d.access_path, "3d: ksp");
  EXPECT_EQ(d.reason, "knowledge share policy 'fin-to-eng' grants access");
  // The policy still runs from finance to engineering, so the opposite read finds no path.
  EXPECT_FALSE(decide("acct", item("D1-R1-R2", ClassificationLevel::Confidential)).allowed);

  // The item carries no path, so a policy limited to "reports" cannot cover it. The open policy
  // behind it still grants, and the earlier failure must not remain in the audit details.
  KnowledgeSharePolicy scoped = policy("paths", "D2-R1", "D1-R1");
  scoped.shared_paths = {"reports"};
  policies_ = {scoped, policy("open", "D2-R1", "D1-R1")};
  d = decide("dev", k);
  EXPECT_EQ(d.audit_details.at("ksp_id"), "open");
  EXPECT_FALSE(d.audit_details.contains("failure"));

  // dev and acct are the bridge's two ends, so it would grant this read by itself, as shown once
  // the policies are cleared. With the scoped policy present the decision ends at step 3 with that
  // policy's denial.
  ZarnBridge bridge;
  bridge.id = "b";
  bridge.role_a_address = at("D1-R1-R2");
  bridge.role_b_address = at("D2-R1-R2");
  bridge.max_classification = ClassificationLevel::TopSecret;
  bridge.active = true;
  bridges_ = {bridge};
  policies_ = {scoped};
  d = decide("dev", k);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.step_reached, 3);
  EXPECT_EQ(d.reason, "knowledge share policy 'paths' denies access (scope: ksp_path_scope)");

  policies_.clear();
  d = decide("dev", k);
  EXPECT_EQ(d.reason, "unilateral bridge 'b' grants access (A->B)");
  // dev is role A and reads B's knowledge; the reverse read needs a bilateral bridge.
  EXPECT_FALSE(decide("acct", item("D1-R1-R2", ClassificationLevel::Confidential)).allowed);
  bridges_[0].bilateral = true;
  EXPECT_EQ(decide("acct", item("D1-R1-R2", ClassificationLevel::Confidential)).audit_details.at("direction"),
            "bilateral");
  bridges_[0].read_paths = std::vector<std::string>{"docs/**"};
  EXPECT_FALSE(decide("dev", k).allowed);  // no path under a path-scoped bridge
}

TEST_F(AccessFixture, PolicyOwnerSideNeverLooksUpward) {
  // Sharing the QA team's knowledge must not share what the department head owns.
  policies_ = {policy("qa-to-fin", "D1-R1-T1-R1", "D2-R1")};
  // acct is below the target D2-R1 and qa is below the source D1-R1-T1-R1, so the policy covers
  // both ends.
  EXPECT_TRUE(decide("acct", item("D1-R1-T1-R1-R2", ClassificationLevel::Confidential)).allowed);
  EXPECT_FALSE(decide("acct", item("D1-R1-R2", ClassificationLevel::Confidential)).allowed);
  EXPECT_FALSE(decide("acct", item("D1-R1", ClassificationLevel::Confidential)).allowed);
}

TEST(KspScope, SkipsAndScopes) {
  KnowledgeSharePolicy p = policy("p", "D1-R1", "D2-R1");
  KnowledgeItem k;
  k.classification = ClassificationLevel::Secret;
  const core::UtcNanos t = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};
  p.expires_at = t;
  // Expiry is inclusive: the policy still counts at t and is skipped one second later.
  EXPECT_FALSE(ksp_skipped(p, k, t));
  EXPECT_TRUE(ksp_skipped(p, k, t + 1s));
  // The window's end is inclusive as well, so t passes both limits.
  p.conditions = KspConditions{KspTimeWindow{std::nullopt, t}};
  EXPECT_FALSE(ksp_skipped(p, k, t));
  // A Secret item above the policy's Confidential ceiling makes the policy skipped, even while it
  // is in date.
  p.max_classification = ClassificationLevel::Confidential;
  EXPECT_TRUE(ksp_skipped(p, k, t));

  p.shared_paths = {"docs"};
  // "docsx/a" shares letters with "docs" but not a whole segment, and "docs/../x" would climb out
  // of the shared folder.
  for (const char* bad : {"docsx/a", "docs/../x"}) {
    k.path = bad;
    EXPECT_EQ(ksp_scope_failure(p, k, ClassificationLevel::Secret, TrustPostureLevel::Delegated), "ksp_path_scope");
  }
  k.path = "docs/a";
  p.min_clearance = ClassificationLevel::Confidential;
  // The ceiling is still Confidential against a Secret item, yet no failure is returned:
  // ksp_scope_failure leaves that test to ksp_skipped.
  EXPECT_EQ(ksp_scope_failure(p, k, ClassificationLevel::Secret, TrustPostureLevel::PseudoAgent), std::nullopt);
  EXPECT_EQ(ksp_scope_failure(p, k, ClassificationLevel::Restricted, TrustPostureLevel::Delegated), "ksp_min_clearance");
  // The item has no type set, so a policy limited to "memo" does not cover it.
  p.shared_types = {"memo"};
  EXPECT_EQ(ksp_scope_failure(p, k, ClassificationLevel::Secret, TrustPostureLevel::Delegated), "ksp_type_scope");
}

TEST(BridgePaths, GlobLanguage) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"docs/*", "docs/a", true},          {"docs/*", "docs/", true},         {"docs/*", "docs/a/b", false},
      {"docs/*", "docs", false},           {"docs/**", "docs/", true},        {"docs/**", "docs/a/b/c", true},
      {"docs/**", "docs", false},          {"docs/**/x.md", "docs/x.md", true}, {"docs/**/x.md", "docs/a/b/x.md", true},
      {"docs/**/x.md", "docs/ax.md", true}, {"*.md", "a.md", true},           {"*.md", "dir/a.md", false},
      {"Docs/*", "docs/a", false},         {"**", "", true},                  {"**/*", "readme", true},
      {"*", "readme", true},               {"*", "a/b", false},
  };
  for (const auto& [pattern, path, expected] : cases) {
    EXPECT_EQ(path_pattern_matches(pattern, path), expected) << pattern << " ~ " << path;
  }
  ZarnBridge b;
  // Without read_paths there is no path limit, but a parent step is refused all the same.
  EXPECT_TRUE(b.path_allowed_for_read("a/b"));
  EXPECT_FALSE(b.path_allowed_for_read("a/../b"));
  // An empty list admits nothing, unlike an absent one.
  b.read_paths = std::vector<std::string>{};
  EXPECT_FALSE(b.path_allowed_for_read("a"));
  b.read_paths = std::vector<std::string>{"**"};
  EXPECT_FALSE(b.path_allowed_for_read("a/../b"));
  // No scope admits a path holding a control: a NUL would end it early where it is opened.
  EXPECT_FALSE(b.path_allowed_for_read(std::string("a/secret\0.txt", 14)));
  EXPECT_FALSE(b.path_allowed_for_read("a/b\x1b[0m"));
  b.read_paths.reset();
  // The explicit length of 3 keeps the NUL and the b; a plain literal would end at "a". With the
  // list reset, the refusal does not depend on a pattern.
  EXPECT_FALSE(b.path_allowed_for_read(std::string("a\0b", 3)));
  EXPECT_TRUE(b.path_allowed_for_read("a/b"));
}

TEST(BridgeUsability, EveryConditionCounts) {
  const core::UtcNanos t = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};
  ZarnBridge b;
  b.active = true;
  EXPECT_TRUE(b.is_usable_at(t));
  // From here on one condition is broken at a time and then undone or disarmed, so that a refusal
  // has a single cause.
  b.approval_status = BridgeApprovalStatus::pending();
  EXPECT_FALSE(b.is_usable_at(t));
  b.approval_status = BridgeApprovalStatus::approved();
  b.expires_at = t;
  EXPECT_TRUE(b.is_usable_at(t));
  EXPECT_FALSE(b.is_usable_at(t + 1ns));
  b.expires_at.reset();
  b.one_time_use = true;
  b.used_at = t;
  EXPECT_FALSE(b.is_usable_at(t));
  // used_at stays set, which shows that a past use matters just for one-time bridges.
  b.one_time_use = false;
  b.next_review_at = t - 1s;
  EXPECT_TRUE(b.is_usable_at(t));
  // The review was already a second overdue in the check above; this flag is what turns that into
  // a refusal.
  b.suspend_on_overdue = true;
  EXPECT_FALSE(b.is_usable_at(t));
}

}  // namespace
}  // namespace verided::governance

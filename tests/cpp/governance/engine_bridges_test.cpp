/*
 * Tests the life of a bridge between two roles: stored directly when already approved, or
 * requested as pending and then approved or rejected, and at last consulted when an access is
 * decided. Both fixtures build the same small organisation and run the engine on a manual clock,
 * so expiry and review times pass only when a test advances it. Tests act through the engine and
 * read results back from its stores; some write to a store directly to set up a state the engine's
 * own calls would not leave there. The path pattern test at the end needs no engine.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "governance/engine.hpp"
#include "support/manual_clock.hpp"

namespace verided::governance {
namespace engine_bridges_test {

using std::chrono::hours;
using std::chrono::seconds;

RoleConfig person(std::string id, bool vacant = false) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  r.is_vacant = vacant;
  return r;
}

// D1-R1 cto; D1-R1-R2 aide (vacant); team one: D1-R1-T1-R1 lead1 (vacant when asked),
// D1-R1-T1-R1-R2 c, D1-R1-T1-R1-R3 e; team two: D1-R1-T2-R1 lead2, D1-R1-T2-R1-R2 d;
// D2-R1 coo.
OrgDefinition org(bool lead1_vacant = false) {
  // A team's head is named by role id and must also be in the role list. The head becomes R1 under
  // the team and the other roles are numbered after it, so c is R2 and e is R3 below lead1.
  TeamConfig one{"t1", "One", "lead1", {person("lead1", lead1_vacant), person("c"), person("e")}};
  TeamConfig two{"t2", "Two", "lead2", {person("lead2"), person("d")}};
  DepartmentConfig eng{"eng", "Engineering", "cto", {one, two}, {person("cto"), person("aide", true)}, {}};
  // With no team and a single role, coo shares no address prefix with anyone in eng. The tests use
  // it whenever they need two roles without a common ancestor.
  DepartmentConfig ops{"ops", "Operations", "coo", {}, {person("coo")}, {}};
  return OrgDefinition{"acme", "Acme", {eng, ops}};
}

// The parse result is dereferenced unchecked, so pass only well-formed addresses. Texts that are
// meant to fail go to the engine as plain strings instead.
Address addr(std::string_view text) { return *Address::parse(text); }

// Builds a bridge that works in both directions up to Secret. The approval status is left at its
// default, which create_bridge accepts as approved; a test that wants a pending bridge must set
// the status itself or go through request_bridge.
ZarnBridge bridge(std::string id, std::string_view a, std::string_view b) {
  ZarnBridge br;
  br.id = std::move(id);
  br.role_a_address = addr(a);
  br.role_b_address = addr(b);
  br.bridge_type = BridgeType::Scoped;
  br.bilateral = true;
  br.max_classification = ClassificationLevel::Secret;
  br.active = true;
  br.created_by = "admin";
  return br;
}

// Gives each test an engine over the organisation above, with lead1 occupied unless the test calls
// make(true).
class BridgeEngine : public ::testing::Test {
 protected:
  void SetUp() override { make(false); }
  // Replaces the engine and with it all stored bridges and designations, while the clock keeps its
  // time. The clock has to be set again here because it belongs to the engine just built.
  void make(bool lead1_vacant) {
    engine_ = *GovernanceEngine::build(org(lead1_vacant));
    engine_->set_clock(clock_.wall());
  }
  // Read from the engine rather than the system, so that stamps the engine writes can be compared
  // for equality.
  core::UtcNanos now() const { return engine_->now(); }
  // The outer dereference opens the result and the inner one the optional, so the bridge must
  // exist. The return is a copy and does not follow later decisions; call it again after each
  // change.
  ZarnBridge stored(std::string_view id) { return **engine_->stores().access_policies->get_bridge(id); }
  // A fresh pending request between c and e (lowest common ancestor lead1, D1-R1-T1-R1).
  std::string request(std::string id) {
    // Checked with EXPECT because the ASSERT macros return without a value and so cannot be used
    // in a function that returns a string. On failure the caller gets an empty id.
    auto requested = engine_->request_bridge(bridge(std::move(id), "D1-R1-T1-R1-R2", "D1-R1-T1-R1-R3"));
    EXPECT_TRUE(requested) << requested.error().message();
    return requested ? *requested : std::string();
  }

  // Declared before engine_ so that it is destroyed after the engine, which holds a time source
  // taken from it.
  testing::ManualClock clock_;
  std::shared_ptr<GovernanceEngine> engine_;
};

TEST_F(BridgeEngine, CreateStoresOnlyApprovedBridgesOfKnownRoles) {
  // Pending is refused here although both roles exist, so the status alone is the cause.
  ZarnBridge pending = bridge("p", "D1-R1-T1-R1-R2", "D2-R1");
  pending.approval_status = BridgeApprovalStatus::pending();
  EXPECT_EQ(engine_->create_bridge(pending).error().message(),
            "governance: create_bridge only accepts bridges with Approved status (got: pending). Use request_bridge() "
            "to create a bridge that requires approval.");
  pending.approval_status = BridgeApprovalStatus::rejected("no");
  // The status text of a rejection carries its reason, so the reason shows up in the message as
  // well.
  EXPECT_NE(engine_->create_bridge(pending).error().message().find("(got: rejected: no)"), std::string::npos);

  EXPECT_EQ(engine_->create_bridge(bridge("x", "D1-R1", "D9-R1")).error().message(), "role not found: 'D9-R1'");
  // When neither role exists, the error names role A.
  EXPECT_EQ(engine_->create_bridge(bridge("x", "D9-R1", "D9-R2")).error().message(), "role not found: 'D9-R1'");
  // None of the refusals above may leave a bridge behind.
  EXPECT_TRUE(engine_->stores().access_policies->list_bridges()->empty());

  // Stored exactly as given: across departments, with no ancestor and no approver filled in.
  const ZarnBridge across = bridge("x", "D1-R1-T1-R1-R2", "D2-R1");
  ASSERT_TRUE(engine_->create_bridge(across));
  EXPECT_EQ(stored("x"), across);
}

// c and d sit in different teams of one department, so their lowest common ancestor is cto at
// D1-R1.
TEST_F(BridgeEngine, RequestRecordsTheAncestorAndClearsApproval) {
  ZarnBridge asked = bridge("r", "D1-R1-T1-R1-R2", "D1-R1-T2-R1-R2");
  // An approval claimed by the requester must not survive the request, or a caller could present a
  // bridge as already decided.
  asked.approved_by = "someone";
  asked.approved_at = now();
  asked.read_paths = std::vector<std::string>{"docs/**"};
  ASSERT_EQ(*engine_->request_bridge(asked), "r");
  const ZarnBridge kept = stored("r");
  EXPECT_EQ(kept.approval_status, BridgeApprovalStatus::pending());
  EXPECT_EQ(kept.lca_address, addr("D1-R1"));
  EXPECT_FALSE(kept.approved_by);
  EXPECT_FALSE(kept.approved_at);
  // Only the decision fields are reset; what the requester asked for, such as the path limits, is
  // stored unchanged.
  EXPECT_EQ(kept.read_paths, asked.read_paths);

  // Unlike create_bridge, which stores a bridge between departments, a request needs an ancestor
  // whose holder can decide on it.
  EXPECT_EQ(engine_->request_bridge(bridge("y", "D1-R1-T1-R1-R2", "D2-R1")).error().message(),
            "governance: no common ancestor between 'D1-R1-T1-R1-R2' and 'D2-R1' \u2014 cross-department bridges "
            "require root admin authorization");
  EXPECT_EQ(engine_->request_bridge(bridge("y", "D1-R1", "D1-R9")).error().message(), "role not found: 'D1-R9'");
  // The outer result is a success and the optional inside is empty: neither refused request was
  // stored.
  EXPECT_FALSE(*engine_->stores().access_policies->get_bridge("y"));
}

TEST_F(BridgeEngine, ComputeLcaChecksBothRoles) {
  EXPECT_EQ(engine_->compute_bridge_lca("D1-R1-T1-R1-R2", "D1-R1-T1-R1-R3")->text(), "D1-R1-T1-R1");
  // Surrounding blanks and lower case are accepted in the input, and the answer comes back in the
  // normal form. The shared prefix of D1-R1-T1-R1-R2 and D1-R1-T2-R1 ends before the team, at
  // D1-R1.
  EXPECT_EQ(engine_->compute_bridge_lca(" d1-r1-t1-r1-r2 ", "D1-R1-T2-R1")->text(), "D1-R1");
  // When one role stands above the other, the upper role itself is the ancestor.
  EXPECT_EQ(engine_->compute_bridge_lca("D1-R1", "D1-R1-T2-R1-R2")->text(), "D1-R1");
  // The address parses but nobody holds it. The message quotes the text as it was passed, blanks
  // included.
  EXPECT_EQ(engine_->compute_bridge_lca("D1-R1", " D1-R9 ").error().message(),
            "role not found: 'role not found at address ' D1-R9 ''");
  EXPECT_EQ(engine_->compute_bridge_lca("D1-X1", "D1-R1").error().message(),
            "unrecognized node type character: 'X'");
}

// Each approver decides on a fresh request between c and e, whose ancestor is lead1.
TEST_F(BridgeEngine, ApproverMustStandAtOrAboveTheAncestor) {
  struct Case {
    std::string approver;
    std::string error;  // empty: approved
  };
  // In order: the ancestor itself, the role above it, a party to the bridge below it, the head of
  // the sibling team, another department, and then addresses that fail before authority is
  // weighed.
  const std::vector<Case> cases = {
      {"D1-R1-T1-R1", ""},
      {"D1-R1", ""},
      {"D1-R1-T1-R1-R2",
       "governance: approver 'D1-R1-T1-R1-R2' is not at or above the LCA 'D1-R1-T1-R1' \u2014 insufficient authority "
       "to approve bridge 'b'"},
      {"D1-R1-T2-R1",
       "governance: approver 'D1-R1-T2-R1' is not at or above the LCA 'D1-R1-T1-R1' \u2014 insufficient authority to "
       "approve bridge 'b'"},
      {"D2-R1",
       "governance: approver 'D2-R1' is not at or above the LCA 'D1-R1-T1-R1' \u2014 insufficient authority to "
       "approve bridge 'b'"},
      // Parsed, but looked up as written.
      {" D1-R1 ", "role not found: 'approver not found at address ' D1-R1 ''"},
      {"D1-R1-R9", "role not found: 'approver not found at address 'D1-R1-R9''"},
      {"admin", "unrecognized node type character: 'a'"},
  };
  for (const Case& c : cases) {
    // A new engine for each case lets the id b be used again and keeps an earlier approval from
    // affecting the next case.
    make(false);
    const std::string id = request("b");
    auto decided = engine_->approve_bridge(id, c.approver);
    if (c.error.empty()) {
      ASSERT_TRUE(decided) << c.approver << ": " << decided.error().message();
      const ZarnBridge kept = stored(id);
      EXPECT_EQ(kept.approval_status, BridgeApprovalStatus::approved());
      // The approver is recorded as the address that was passed, not as the role id.
      EXPECT_EQ(kept.approved_by, c.approver);
      EXPECT_EQ(kept.approved_at, now());
      EXPECT_TRUE(kept.is_usable_at(now()));
    } else {
      ASSERT_FALSE(decided) << c.approver;
      EXPECT_EQ(decided.error().message(), c.error) << c.approver;
      // A refused approver must not change the bridge, so that someone with authority can still
      // decide it.
      EXPECT_EQ(stored(id).approval_status, BridgeApprovalStatus::pending()) << c.approver;
    }
  }
}

TEST_F(BridgeEngine, RejectionUsesItsOwnWordsAndKeepsTheReason) {
  // The two refused attempts that follow leave the request pending, which is why the same bridge
  // can still be rejected by cto afterwards.
  const std::string id = request("b");
  EXPECT_EQ(engine_->reject_bridge(id, "D1-R1-T1-R1-R2", "no").error().message(),
            "governance: rejector 'D1-R1-T1-R1-R2' is not at or above the LCA 'D1-R1-T1-R1' \u2014 insufficient "
            "authority to reject bridge 'b'");
  EXPECT_EQ(engine_->reject_bridge(id, "D1-R1-R9", "no").error().message(),
            "role not found: 'rejector not found at address 'D1-R1-R9''");
  ASSERT_TRUE(engine_->reject_bridge(id, "D1-R1", "out of scope"));
  const ZarnBridge kept = stored(id);
  EXPECT_EQ(kept.approval_status, BridgeApprovalStatus::rejected("out of scope"));
  // A rejection does not fill in the approver, so approved_by is set only where there was an
  // approval.
  EXPECT_FALSE(kept.approved_by);
  EXPECT_FALSE(kept.is_usable_at(now()));

  // Decided bridges stay as they are, whichever decision comes next.
  EXPECT_EQ(engine_->approve_bridge(id, "D1-R1").error().message(),
            "governance: bridge 'b' is not pending approval (status: rejected: out of scope)");
  EXPECT_EQ(engine_->reject_bridge(id, "D1-R1", "again").error().message(),
            "governance: bridge 'b' is not pending approval (status: rejected: out of scope)");
  // A second bridge is needed to show that an approval is as final as a rejection.
  const std::string other = request("c");
  ASSERT_TRUE(engine_->approve_bridge(other, "D1-R1"));
  EXPECT_EQ(engine_->approve_bridge(other, "D1-R1").error().message(),
            "governance: bridge 'c' is not pending approval (status: approved)");

  EXPECT_EQ(engine_->approve_bridge("nope", "D1-R1").error().message(), "governance: bridge 'nope' not found");
  EXPECT_EQ(engine_->reject_bridge("nope", "D1-R1", "x").error().message(), "governance: bridge 'nope' not found");
  // The address is parsed before the bridge is looked for.
  EXPECT_EQ(engine_->approve_bridge("nope", "").error().message(), "address must contain at least one segment");
}

TEST_F(BridgeEngine, PendingBridgeWithoutAncestorCannotBeDecided) {
  // request_bridge would fill in the ancestor, so the bridge is put into the store directly.
  // Without that address there is nothing to measure the approver against, and even cto is
  // refused.
  ZarnBridge raw = bridge("raw", "D1-R1-T1-R1-R2", "D1-R1-T1-R1-R3");
  raw.approval_status = BridgeApprovalStatus::pending();
  ASSERT_TRUE(engine_->stores().access_policies->put_bridge(raw));
  EXPECT_EQ(engine_->approve_bridge("raw", "D1-R1").error().message(),
            "governance: bridge 'raw' has no LCA address \u2014 cannot validate approver");
  EXPECT_EQ(engine_->reject_bridge("raw", "D1-R1", "x").error().message(),
            "governance: bridge 'raw' has no LCA address \u2014 cannot validate rejector");
}

TEST_F(BridgeEngine, VacantApproverNeedsADesignationInForce) {
  // Discards the engine from SetUp and builds one where lead1, the ancestor of c and e, is vacant.
  make(true);
  const std::string id = request("b");
  EXPECT_EQ(engine_->approve_bridge(id, "D1-R1-T1-R1").error().message(),
            "governance: approver at address 'D1-R1-T1-R1' is vacant with no acting designation \u2014 cannot approve "
            "bridge 'b'");
  EXPECT_EQ(engine_->reject_bridge(id, "D1-R1-T1-R1", "x").error().message(),
            "governance: rejector at address 'D1-R1-T1-R1' is vacant with no acting designation \u2014 cannot reject "
            "bridge 'b'");
  // c acts for the vacant lead1 for one hour from now.
  VacancyDesignation acting{addr("D1-R1-T1-R1"), "c", "cto", now(), now() + hours(1)};
  ASSERT_TRUE(engine_->stores().vacancies->put_designation(acting));
  // One second past the end of the designation. The message now differs from the case where no
  // designation was ever made.
  clock_.advance(hours(1) + seconds(1));
  EXPECT_EQ(engine_->approve_bridge(id, "D1-R1-T1-R1").error().message(),
            "governance: approver at address 'D1-R1-T1-R1' is vacant and designation has expired \u2014 cannot "
            "approve bridge 'b'");
  // The clock stands at 3601 seconds after the start, so the renewed designation runs until 7201
  // seconds. Storing it replaces the expired one for the same address.
  acting.expires_at = now() + hours(1);
  ASSERT_TRUE(engine_->stores().vacancies->put_designation(acting));
  ASSERT_TRUE(engine_->approve_bridge(id, "D1-R1-T1-R1"));
  // The approval is recorded under the vacant role's address, not under c, who acts for it.
  EXPECT_EQ(stored(id).approved_by, "D1-R1-T1-R1");
}

// The check that a bridge is pending and the write of the decision must be one step. Otherwise two
// threads could both see it pending and both succeed.
TEST_F(BridgeEngine, ConcurrentDecisionsOnOneBridgeHaveOneWinner) {
  for (int round = 0; round < 20; ++round) {
    // The rounds share one engine, so each needs an id of its own.
    const std::string id = request("race" + std::to_string(round));
    std::atomic<int> wins{0};
    std::atomic<int> refusals{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // t is captured by value because the loop goes on changing it. The rest is captured by
      // reference and outlives the threads, which are joined before the round ends.
      threads.emplace_back([&, t] {
        // Even threads approve and odd ones reject, four of each, so the two kinds of decision
        // also race with each other.
        auto decided = t % 2 == 0 ? engine_->approve_bridge(id, "D1-R1") : engine_->reject_bridge(id, "D1-R1", "no");
        if (decided) {
          ++wins;
        } else if (decided.error().message().find("is not pending approval") != std::string::npos) {
          // Only the expected refusal is counted. A thread failing for any other reason would make
          // the total fall short of 8.
          ++refusals;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(refusals.load(), 7);
  }
}

TEST_F(BridgeEngine, OverdueBridgesAreTheActiveOnesPastReview) {
  // Writes straight to the store and leaves the bridge pending, which shows that the overdue list
  // does not depend on approval. The lambda returns nothing, as ASSERT_TRUE requires.
  auto with_review = [&](std::string id, bool active, std::optional<core::UtcNanos> review) {
    ZarnBridge b = bridge(std::move(id), "D1-R1-T1-R1-R2", "D1-R1-T1-R1-R3");
    b.active = active;
    b.next_review_at = review;
    b.approval_status = BridgeApprovalStatus::pending();
    ASSERT_TRUE(engine_->stores().access_policies->put_bridge(b));
  };
  // All review times are measured from this moment: a-due at 1 hour, d-later at 48 hours, c-off at
  // once.
  const core::UtcNanos t0 = now();
  with_review("a-due", true, t0 + hours(1));
  with_review("b-never", true, std::nullopt);
  with_review("c-off", false, t0);
  with_review("d-later", true, t0 + hours(48));
  EXPECT_TRUE(engine_->overdue_bridges()->empty());
  clock_.advance(hours(1));
  EXPECT_TRUE(engine_->overdue_bridges()->empty()) << "due now is not yet overdue";
  // At 1 hour and 1 second a-due is overdue. c-off is past its review too, but it is inactive and
  // stays out, and b-never has no review date to miss.
  clock_.advance(seconds(1));
  auto overdue = engine_->overdue_bridges();
  ASSERT_EQ(overdue->size(), 1u);
  EXPECT_EQ((*overdue)[0].id, "a-due");
  // Now 49 hours and 1 second after the start, which is past the 48 hours of d-later as well.
  clock_.advance(hours(48));
  overdue = engine_->overdue_bridges();
  ASSERT_EQ(overdue->size(), 2u);
  EXPECT_EQ((*overdue)[1].id, "d-later");
}

// The check compares departments only. It returns a verdict with a zone and details, and errors
// are kept for addresses that do not parse.
TEST_F(BridgeEngine, CrossDepartmentActionCheck) {
  auto same = engine_->verify_bridge_access("D1-R1", "D1-R1-T1-R1", "share");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->zone, GradientZone::AutoApproved);
  EXPECT_EQ(same->reason, "action 'share' \u2014 same department, no bridge check required");
  EXPECT_EQ(same->role_address, "D1-R1");
  EXPECT_EQ(same->action, "share");
  EXPECT_EQ(same->details, (std::map<std::string, std::string>{{"bridge_check", "skipped_same_department"}}));
  // Same department, even for roles the organisation does not hold.
  EXPECT_EQ(engine_->verify_bridge_access("d1-r7", "D1-R9", "x")->zone, GradientZone::AutoApproved);

  // The second target parses though no role holds it, and the third has no department at all. Both
  // are blocked like a real role of another department.
  for (const auto& [source, target] : std::vector<std::pair<std::string, std::string>>{
           {"D1-R1", "D2-R1"}, {"D1-R1-T1-R1-R2", "D9-R1"}, {"D1-R1", "R1"}}) {
    // Being blocked is still a successful result; the refusal is in the zone, not in an error.
    auto across = engine_->verify_bridge_access(source, target, "share");
    ASSERT_TRUE(across);
    EXPECT_EQ(across->zone, GradientZone::Blocked) << source << " " << target;
    EXPECT_EQ(across->reason, "action 'share' blocked \u2014 no common ancestor between '" + source + "' and '" +
                                  target + "', cross-department bridge requires root admin");
    EXPECT_EQ(across->details, (std::map<std::string, std::string>{{"bridge_check", "blocked"},
                                                                     {"failure", "no_common_ancestor"}}));
    EXPECT_EQ(across->role_address, source);
  }
  EXPECT_EQ(engine_->verify_bridge_access("D1-R1", "D1", "x").error().message(),
            "Department (D) segment must be immediately followed by a Role (R) segment");
  EXPECT_EQ(engine_->verify_bridge_access("", "D1-R1", "x").error().message(),
            "address must contain at least one segment");
}

// ---- bridges in the access decision ----

KnowledgeItem item_of(std::string_view owner, std::optional<std::string> path = std::nullopt) {
  // Confidential is below both the Secret clearance given to d and the Secret ceiling of the
  // bridges, so the level never decides these tests.
  KnowledgeItem item;
  item.id = "doc";
  item.owner_address = addr(owner);
  item.classification = ClassificationLevel::Confidential;
  item.org_id = "acme";
  item.path = std::move(path);
  return item;
}

class BridgeAccess : public BridgeEngine {
 protected:
  void SetUp() override {
    // Must run first: it builds the engine whose clearance store is filled next.
    BridgeEngine::SetUp();
    // d (D1-R1-T2-R1-R2) reads items owned by coo (D2-R1) only through a bridge.
    ASSERT_TRUE(engine_->stores().clearances->put_clearance(
        RoleClearance{"d", ClassificationLevel::Secret, {}, std::nullopt, VettingStatus::Active, true}));
  }
  AccessDecision read(const KnowledgeItem& item) {
    return engine_->check_access("d", item, TrustPostureLevel::Delegated);
  }
};

TEST_F(BridgeAccess, ExpiryAndReviewAreJudgedOnTheEngineClock) {
  ZarnBridge b = bridge("exp", "D1-R1-T2-R1-R2", "D2-R1");
  // The expiry instant itself still counts as usable: allowed at exactly 1 hour, refused at 1 hour
  // and 1 second.
  b.expires_at = now() + hours(1);
  ASSERT_TRUE(engine_->create_bridge(b));
  const KnowledgeItem item = item_of("D2-R1");
  EXPECT_EQ(read(item).access_path, "3e: bridge");
  clock_.advance(hours(1));
  EXPECT_TRUE(read(item).allowed) << "usable up to its expiry";
  clock_.advance(seconds(1));
  EXPECT_FALSE(read(item).allowed);

  // The first bridge has expired by now, so only this one can grant the reads below.
  ZarnBridge reviewed = bridge("rev", "D1-R1-T2-R1-R2", "D2-R1");
  reviewed.suspend_on_overdue = true;
  reviewed.next_review_at = now() + hours(1);
  ASSERT_TRUE(engine_->create_bridge(reviewed));
  EXPECT_EQ(read(item).audit_details.at("bridge_id"), "rev");
  clock_.advance(hours(2));
  // Step 4 is the default denial, reached when no access path granted the read.
  EXPECT_EQ(read(item).step_reached, 4) << "an overdue review suspends the bridge";
}

TEST_F(BridgeAccess, OneTimeBridgeGrantsOnce) {
  ZarnBridge once = bridge("once", "D1-R1-T2-R1-R2", "D2-R1");
  // The granting read is also what spends the bridge: it stamps used_at, and a bridge so stamped
  // no longer grants.
  once.one_time_use = true;
  ASSERT_TRUE(engine_->create_bridge(once));
  const KnowledgeItem item = item_of("D2-R1");
  const AccessDecision first = read(item);
  ASSERT_TRUE(first.allowed) << first.reason;
  EXPECT_EQ(first.audit_details.at("bridge_id"), "once");
  EXPECT_EQ(stored("once").used_at, now());
  const AccessDecision second = read(item);
  EXPECT_FALSE(second.allowed);
  EXPECT_EQ(second.step_reached, 4);

  // The same when the read also passes the breaker and rate stages of a named operation.
  ZarnBridge typed = bridge("typed", "D1-R1-T2-R1-R2", "D2-R1");
  typed.one_time_use = true;
  ASSERT_TRUE(engine_->create_bridge(typed));
  KnowledgeItem memo = item;
  memo.knowledge_type = "memo";
  EXPECT_EQ(read(memo).audit_details.at("bridge_id"), "typed");
  EXPECT_TRUE(stored("typed").used_at);
  EXPECT_FALSE(read(memo).allowed);

  // A standing bridge behind a spent one still grants, and is never marked.
  ZarnBridge standing = bridge("standing", "D1-R1-T2-R1-R2", "D2-R1");
  // Both spent bridges are still in the store between the same roles, so the search has to pass
  // over them to reach this one.
  ASSERT_TRUE(engine_->create_bridge(standing));
  EXPECT_EQ(read(item).audit_details.at("bridge_id"), "standing");
  EXPECT_FALSE(stored("standing").used_at);
}

// Finding the bridge unused and marking it used must be one step, or several of the eight threads
// could be granted on the same bridge.
TEST_F(BridgeAccess, ConcurrentReadsSpendAOneTimeBridgeOnce) {
  for (int round = 0; round < 10; ++round) {
    // Spent bridges of earlier rounds stay in the store, so a count above 1 would also reveal one
    // of them granting again.
    ZarnBridge once = bridge("once" + std::to_string(round), "D1-R1-T2-R1-R2", "D2-R1");
    once.one_time_use = true;
    ASSERT_TRUE(engine_->create_bridge(once));
    const KnowledgeItem item = item_of("D2-R1");
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        if (read(item).allowed) ++granted;
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(granted.load(), 1) << "round " << round;
  }
}

TEST_F(BridgeAccess, ReadPathsScopeTheBridge) {
  ZarnBridge scoped = bridge("scoped", "D1-R1-T2-R1-R2", "D2-R1");
  scoped.read_paths = std::vector<std::string>{"reports/**"};
  ASSERT_TRUE(engine_->create_bridge(scoped));
  EXPECT_TRUE(read(item_of("D2-R1", "reports/2026/q1.md")).allowed);
  // The text begins with reports/ but the .. leads out of that folder to hr/pay.md, so matching
  // the prefix alone would let it through.
  EXPECT_FALSE(read(item_of("D2-R1", "reports/../hr/pay.md")).allowed);
  EXPECT_FALSE(read(item_of("D2-R1", "hr/pay.md")).allowed);
  EXPECT_FALSE(read(item_of("D2-R1")).allowed) << "an item without a path never passes a scoped bridge";
}

// Patterns of many stars against long paths that just miss: a backtracking matcher takes
// time exponential in the stars here (it would not end before the test's time-out), the
// bridge matcher the product of the lengths.
TEST(BridgePathGlob, RepeatedStarsStayCheap) {
  std::string doubles = "a/";
  std::string singles;
  for (int i = 0; i < 40; ++i) {
    doubles += "**/";
    singles += "*b";
  }
  doubles += "x";
  const std::string deep = "a/" + std::string(2000, 'b') + "/y";
  EXPECT_FALSE(path_pattern_matches(doubles, deep));
  // Three segments against forty double stars: this can match only because a double star may stand
  // for no segment at all.
  EXPECT_TRUE(path_pattern_matches(doubles, "a/" + std::string(2000, 'b') + "/x"));
  // The path has b's enough for all forty pairs but no final c, so every split of the b's fails.
  EXPECT_FALSE(path_pattern_matches(singles + "c", std::string(2000, 'b')));
  EXPECT_TRUE(path_pattern_matches(singles, std::string(2000, 'b')));
  // A single star does not cross a slash, and the pattern contains none, so this path cannot match
  // however many b's it holds.
  EXPECT_FALSE(path_pattern_matches(singles, std::string(1000, 'b') + "/" + std::string(1000, 'b')));
}

}  // namespace engine_bridges_test
}  // namespace verided::governance

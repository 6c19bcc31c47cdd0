/*
 * Drives actions through the engine's verification and checks each stage: action text, numeric
 * context, address, role state, envelope, and finally the verdict. Tests that need an engine build
 * their own with a manual clock and store an envelope at D1-R1, which also covers the roles below
 * it; without one, an ordinary role is blocked. A held verdict becomes a numbered record starting
 * at 1, and the approval, rejection and retry tests refer to those numbers, so the order of their
 * calls matters. The remaining tests cover concurrent use, rate counting and the envelope cache.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "governance/engine.hpp"
#include "support/manual_clock.hpp"

namespace verided::governance {
namespace engine_verify_test {

using std::chrono::seconds;

RoleConfig person(std::string id, bool vacant = false) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  r.is_vacant = vacant;
  return r;
}

// D1-R1 cto, D1-R1-R2 dev, D1-R1-R3 gone (vacant), D1-R1-D1-R1 lead, D2-R1 coo (vacant).
OrgDefinition acme(bool cto_vacant = false, bool suspend_below_cto = false) {
  // The two flags are separate: a vacant cto is blocked itself, and the roles beneath it are
  // suspended only when the second flag is set as well.
  RoleConfig cto = person("cto", cto_vacant);
  cto.auto_suspend_on_vacancy = suspend_below_cto;
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {cto, person("dev"), person("gone", true)}, {}};
  DepartmentConfig nested{"plat", "Platform", "lead", {}, {person("lead")}, {}};
  // Must precede the return, which copies eng into the organisation.
  eng.departments.push_back(nested);
  DepartmentConfig ops{"ops", "Operations", "coo", {}, {person("coo", true)}, {}};
  return OrgDefinition{"acme", "Acme", {eng, ops}};
}

// Builds a role envelope with just the parts a test cares about. The operational dimension is
// filled in every case, so callers may reach through it afterwards, while the temporal one stays
// absent unless limits are given. The version lets a test replace a stored envelope with a newer
// one.
RoleEnvelope envelope_on(std::string_view address, std::vector<std::string> approval = {},
                         std::vector<vrix::RateLimit> limits = {}, std::uint64_t version = 1) {
  RoleEnvelope e;
  e.role_address = *Address::parse(address);
  e.version = version;
  e.envelope.dimensions.operational = vrix::OperationalConstraints{};
  e.envelope.dimensions.operational->require_approval_for = std::move(approval);
  if (!limits.empty()) {
    e.envelope.dimensions.temporal = vrix::TemporalConstraints{};
    e.envelope.dimensions.temporal->rate_limits = std::move(limits);
  }
  return e;
}

// Time stands still unless a test advances the clock, so timestamps can be compared exactly and
// rate windows move only on request.
struct Fixture {
  explicit Fixture(OrgDefinition definition = acme()) : engine(*GovernanceEngine::build(std::move(definition))) {
    engine->set_clock(clock.wall());
  }
  // An ASSERT leaves only the function it stands in, so a failed store is reported but the calling
  // test goes on.
  void store(const RoleEnvelope& e) { ASSERT_TRUE(engine->stores().envelopes->put_role_envelope(e)); }
  // For calls expected to end in a verdict, including a blocked one. A refusal is recorded as a
  // test failure and a default verdict is returned, so the caller can continue without
  // dereferencing an error.
  GovernanceVerdict verify(std::string_view role, std::string_view action, const NumericContext& context = {}) {
    auto v = engine->verify_action(role, action, context, nullptr, std::nullopt);
    EXPECT_TRUE(v) << v.error().message();
    return v ? *v : GovernanceVerdict{};
  }
  // For calls expected to end in an error. An unexpected verdict comes back with the prefix
  // 'verdict: ', so the comparison fails and shows the verdict's reason.
  std::string refusal(std::string_view role, std::string_view action, const NumericContext& context = {}) {
    auto v = engine->verify_action(role, action, context, nullptr, std::nullopt);
    return v ? std::string("verdict: ") + v->reason : v.error().message();
  }
  // Unwraps the lookup and then the record, so the id must belong to an action that was already
  // held.
  HeldAction held(std::uint64_t id) { return **engine->stores().held_actions->get(id); }

  testing::ManualClock clock;
  std::shared_ptr<GovernanceEngine> engine;
};

TEST(VerifyAction, ActionTextIsCheckedBeforeAnythingElse) {
  Fixture f;
  // Lets the accepted texts get as far as an approved verdict; without an envelope they would be
  // blocked for another reason.
  f.store(envelope_on("D1-R1"));
  // One character of two bytes. 320 of them make 640 bytes and pass, 321 make 642 and are refused,
  // although 640 single-byte letters fit: the limit counts bytes, not characters.
  const std::string two_byte = "\xC3\xA9";
  std::string e320, e321;
  for (int i = 0; i < 320; ++i) e320 += two_byte;
  e321 = e320 + two_byte;
  struct Case {
    std::string action;
    std::string error;  // empty: evaluated
  };
  // The escaped bytes are U+0085 (next line), U+2028 (line separator) and U+00A0 (no-break space);
  // the first two break lines and are refused, the last does not and passes. The literals are
  // split before 'b' because a hex escape would otherwise take that letter as another digit.
  const std::vector<Case> cases{
      {"", "action refused: empty"},
      {std::string(640, 'a'), ""},
      {std::string(641, 'a'), "action refused: exceeds maximum length"},
      {e320, ""},
      {e321, "action refused: exceeds maximum length"},
      {"a\tb", "action refused: contains a line-breaking or control character"},
      {"a\nb", "action refused: contains a line-breaking or control character"},
      {"a\xC2\x85" "b", "action refused: contains a line-breaking or control character"},
      {"a\xE2\x80\xA8" "b", "action refused: contains a line-breaking or control character"},
      {"a\xC2\xA0" "b", ""},
  };
  for (const auto& c : cases) {
    auto v = f.engine->verify_action("D1-R1-R2", c.action, {}, nullptr, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(v) << c.action.size() << ": " << v.error().message();
      EXPECT_EQ(v->zone, GradientZone::AutoApproved);
    } else {
      ASSERT_FALSE(v) << c.action.size();
      EXPECT_EQ(v.error().message(), c.error);
    }
  }
  // Even an unparsable address is reported for its action first.
  EXPECT_EQ(f.refusal("nonsense", ""), "action refused: empty");
}

TEST(VerifyAction, NonFiniteContextIsBlockedEvenWhenDisabled) {
  Fixture f;
  const double inf = std::numeric_limits<double>::infinity();
  // Both values are non-finite, but the verdict names a single key, a_cost.
  const NumericContext context{{"a_cost", std::nan("")}, {"b_cost", inf}};
  for (EnforcementMode mode : {EnforcementMode::Enforce, EnforcementMode::Disabled}) {
    f.engine->set_enforcement_mode(mode);
    // The address cannot be parsed either, yet the context is what gets reported, so this check
    // comes before both the address and the disabled mode.
    const GovernanceVerdict v = f.verify("not an address", "pay", context);
    EXPECT_EQ(v.zone, GradientZone::Blocked);
    EXPECT_EQ(v.reason, "action 'pay' blocked \u2014 non-finite context value for key 'a_cost'");
    EXPECT_EQ(v.details.at("failure"), "non_finite_context");
    EXPECT_EQ(v.details.at("key"), "a_cost");
    EXPECT_EQ(v.role_address, "not an address");
  }
  // The loop left the engine disabled. With an empty context the same unparsable address is now
  // allowed, since the disabled mode answers before the address is looked at.
  const GovernanceVerdict open = f.verify("not an address", "pay");
  EXPECT_EQ(open.zone, GradientZone::AutoApproved);
  EXPECT_EQ(open.reason, "action 'pay' allowed \u2014 governance disabled");
  EXPECT_EQ(open.details, (std::map<std::string, std::string>{{"enforcement_mode", "disabled"}}));

  // Needed to reach the address check at all, whose failure is an error rather than a blocked
  // verdict.
  f.engine->set_enforcement_mode(EnforcementMode::Enforce);
  EXPECT_EQ(f.refusal("not an address", "pay"), ZarnError(Address::parse("not an address").error()).message())
      << "the parser's own message";
}

TEST(VerifyAction, RolePreconditionsFailClosed) {
  Fixture f;
  // Supplies an envelope for every role under D1-R1, so the vacant role below is blocked for its
  // state and not for a missing envelope.
  f.store(envelope_on("D1-R1"));
  struct Case {
    std::string role;
    std::string reason;
    std::string failure;
  };
  // ' D1-R1' gets past the parser but finds no role, because the lookup uses the text exactly as
  // given. The verdict repeats that text with its leading space.
  const std::vector<Case> cases{
      {"D7-R1", "action 'read' blocked \u2014 no role found at address 'D7-R1'", "role_not_found"},
      {" D1-R1", "action 'read' blocked \u2014 no role found at address ' D1-R1'", "role_not_found"},
      {"D1-R1-R3", "action 'read' blocked \u2014 role at address 'D1-R1-R3' is vacant with no acting designation",
       "vacant_role"},
  };
  for (const auto& c : cases) {
    const GovernanceVerdict v = f.verify(c.role, "read");
    EXPECT_EQ(v.zone, GradientZone::Blocked) << c.role;
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.details.at("failure"), c.failure);
    EXPECT_EQ(v.role_address, c.role);
  }

  // An acting designation in force lets the vacant role act under its own envelope.
  VacancyDesignation acting{*Address::parse("D1-R1-R3"), "dev", "cto", f.engine->now(), f.engine->now() + seconds(1)};
  ASSERT_TRUE(f.engine->stores().vacancies->put_designation(acting));
  EXPECT_EQ(f.verify("D1-R1-R3", "read").zone, GradientZone::AutoApproved);
  // Reaches the expiry instant itself; one more second is needed before the designation stops
  // counting.
  f.clock.advance(seconds(1));
  EXPECT_EQ(f.verify("D1-R1-R3", "read").zone, GradientZone::AutoApproved) << "expiring exactly now is in force";
  f.clock.advance(seconds(1));
  const GovernanceVerdict lapsed = f.verify("D1-R1-R3", "read");
  // A lapsed designation still in the store changes the reason: 'designation has expired' instead
  // of 'no acting designation'.
  EXPECT_EQ(lapsed.reason, "action 'read' blocked \u2014 role at address 'D1-R1-R3' is vacant and designation has expired");
  EXPECT_EQ(lapsed.details.at("designation_status"), "expired");

  // Nothing is stored in this engine, so a suspended_role failure also shows that suspension is
  // judged before the envelope is computed.
  Fixture suspended(acme(true, true));
  const GovernanceVerdict s = suspended.verify("D1-R1-R2", "read");
  EXPECT_EQ(s.reason,
            "action 'read' blocked \u2014 role at address 'D1-R1-R2' is suspended due to vacant parent with "
            "auto_suspend_on_vacancy");
  EXPECT_EQ(s.details.at("failure"), "suspended_role");
}

TEST(VerifyAction, EnvelopeFailureBlocksAndAuditModeReportsWithoutSofteningPreconditions) {
  Fixture f;
  const GovernanceVerdict none = f.verify("D1-R1-R2", "read");
  EXPECT_EQ(none.zone, GradientZone::Blocked);
  EXPECT_EQ(none.reason, "action 'read' blocked \u2014 failed to compute effective envelope for role 'D1-R1-R2'");
  EXPECT_EQ(none.details.at("error"), "failed to compute effective envelope");
  // The verdict carries only a general error; the precise cause is available by computing the
  // chain directly.
  EXPECT_EQ(f.engine->compute_chain_envelope("D1-R1-R2", std::nullopt).error().message(),
            "missing ancestor envelope: empty envelope chain \u2014 cannot compute effective envelope");

  // Audit mode replaces the zone with an approval but keeps the first outcome in original_zone,
  // along with the error that led to it.
  f.engine->set_enforcement_mode(EnforcementMode::Audit);
  const GovernanceVerdict audited = f.verify("D1-R1-R2", "read");
  EXPECT_EQ(audited.zone, GradientZone::AutoApproved);
  EXPECT_EQ(audited.reason, "action 'read' allowed (audit mode) \u2014 original verdict: blocked");
  EXPECT_EQ(audited.details.at("original_zone"), "blocked");
  EXPECT_EQ(audited.details.at("enforcement_mode"), "audit");
  EXPECT_EQ(audited.details.at("error"), "failed to compute effective envelope");
  // Role state is a precondition, and audit mode overrides only what is decided after it.
  EXPECT_EQ(f.verify("D1-R1-R3", "read").zone, GradientZone::Blocked) << "a vacant role stays blocked";

  f.store(envelope_on("D1-R1", {"deploy"}));
  const GovernanceVerdict held = f.verify("D1-R1-R2", "deploy");
  EXPECT_EQ(held.zone, GradientZone::AutoApproved);
  EXPECT_EQ(held.details.at("original_zone"), "held");
  // The caller was told the action is allowed, yet the hold was still recorded. The blocked calls
  // before it used up no ids.
  const auto pending = f.engine->stores().held_actions->list(true);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().action_id, 1u) << "the first held action has id 1";
}

TEST(VerifyAction, HeldVerdictIsRecordedHandedToTheListenerAndInvalidatesTheCache) {
  Fixture f;
  f.store(envelope_on("D1-R1", {"deploy"}));
  std::vector<HeldAction> heard;
  // The listener captures heard by reference, so the vector has to stay alive for as long as
  // actions are verified.
  f.engine->set_held_action_listener([&](const HeldAction& h) { heard.push_back(h); });
  auto snapshot = f.engine->compute_chain_envelope("D1-R1-R2", std::nullopt);
  ASSERT_TRUE(snapshot);
  // The cache is filled by hand. One snapshot serves for both keys because the test looks only at
  // which keys survive.
  f.engine->envelope_cache().put("D1-R1-R2", *snapshot);
  f.engine->envelope_cache().put("D1-R1", *snapshot);

  EXPECT_EQ(f.verify("D1-R1-R2", "read").zone, GradientZone::AutoApproved);
  EXPECT_EQ(f.engine->envelope_cache().keys().size(), 2u) << "an allowed verdict leaves the cache alone";

  auto v = f.engine->verify_action("D1-R1-R2", "deploy", {{"cost", 3.0}}, nullptr, std::string("data/../secret"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->zone, GradientZone::Held);
  // Only the acting role's entry is dropped; the one for the role above it stays.
  EXPECT_EQ(f.engine->envelope_cache().keys(), std::vector<std::string>{"D1-R1"});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].action_id, 1u);
  EXPECT_EQ(heard[0].role_address, "D1-R1-R2");
  EXPECT_EQ(heard[0].context.at("cost"), 3.0);
  // The declared source contains '..', so a fixed marker is recorded in its place. The declaration
  // does not change the verdict, which is held either way.
  EXPECT_EQ(heard[0].data_source, "//rejected-declaration");
  EXPECT_EQ(heard[0].original_verdict, *v);
  EXPECT_EQ(heard[0].created_at, f.engine->now());
  EXPECT_TRUE(heard[0].state.is_pending());

  // The second hold gets id 2, and an ordinary relative path is kept as declared.
  auto declared = f.engine->verify_action("D1-R1-R2", "deploy", {}, nullptr, std::string("data/reports"));
  ASSERT_TRUE(declared);
  EXPECT_EQ(f.held(2).data_source, "data/reports");
}

TEST(VerifyActionChain, OneVerdictPerRoleLevelAndEveryLevelEvaluated) {
  // Makes cto vacant without suspending the roles below, so the two levels of the chain can end
  // differently.
  Fixture f(acme(true));
  f.store(envelope_on("D1-R1", {"deploy"}));
  auto shallow = f.engine->verify_action_chain("D1-R1", "read", {}, std::nullopt);
  ASSERT_TRUE(shallow);
  ASSERT_EQ(shallow->size(), 1u);
  EXPECT_EQ((*shallow)[0].details.at("failure"), "vacant_role");

  auto chain = f.engine->verify_action_chain("D1-R1-D1-R1", "deploy", {}, std::nullopt);
  ASSERT_TRUE(chain);
  // D1-R1-D1-R1 contains two role levels, D1-R1 and the full address; the department parts get no
  // verdict. The block at the first level does not stop the second from being evaluated and held.
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0].role_address, "D1-R1");
  EXPECT_EQ((*chain)[0].zone, GradientZone::Blocked);
  EXPECT_EQ((*chain)[1].role_address, "D1-R1-D1-R1");
  EXPECT_EQ((*chain)[1].zone, GradientZone::Held);

  auto infinite = f.engine->verify_action_chain("D1-R1-D1-R1", "read", {{"x", INFINITY}}, std::nullopt);
  // A bad context concerns the whole call, so it gives one blocked verdict instead of one for each
  // level.
  ASSERT_EQ(infinite->size(), 1u);
  EXPECT_EQ((*infinite)[0].details.at("failure"), "non_finite_context");
  EXPECT_EQ(f.engine->verify_action_chain("D1-R1", "", {}, std::nullopt).error().message(), "action refused: empty");
}

TEST(HeldActions, ApprovalRejectionAndRetry) {
  Fixture f;
  f.store(envelope_on("D1-R1", {"deploy"}));
  // Creates held actions 1, 2 and 3, which the rest of the test refers to by number.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(f.verify("D1-R1-R2", "deploy").zone, GradientZone::Held);

  const std::string nobody =
      "cannot approve held action {}: approver must contain at least one letter or digit (an identifier that is "
      "empty, whitespace-only, punctuation-only, or made only of invisible characters attributes the action to "
      "nobody) (anonymous approval is blocked)";
  // Fills the first {} with the id; the text must contain one.
  auto replace_id = [](std::string text, std::uint64_t id) { return text.replace(text.find("{}"), 2, std::to_string(id)); };
  EXPECT_EQ(f.engine->approve_held_action(1, "   ").error().message(), "governance: " + replace_id(nobody, 1));
  EXPECT_EQ(f.engine->approve_held_action(1, "!!!").error().message(), "governance: " + replace_id(nobody, 1));
  EXPECT_EQ(f.engine->approve_held_action(99, "").error().message(), "governance: " + replace_id(nobody, 99))
      << "the approver is judged before the id is looked up";
  // U+200B is a zero-width space: the name would look like 'admin' while being a different string,
  // so it is refused rather than stripped.
  EXPECT_EQ(f.engine->approve_held_action(1, "ad\u200Bmin").error().message(),
            "governance: cannot approve held action 1: approver contains a control or invisible formatting "
            "character, so the recorded identifier would render as a principal other than the one it names "
            "(anonymous approval is blocked)");
  EXPECT_EQ(f.engine->approve_held_action(99, "admin").error().message(), "not found: held action 99");

  // The held role itself, or one below it, cannot release its own hold.
  for (const char* self : {"D1-R1-R2", " D1-R1-R2 ", "D1-R1-R2-R1"}) {
    EXPECT_EQ(f.engine->approve_held_action(1, self).error().message(),
              std::string("governance: cannot approve held action 1: approver ") +
                  std::string(core::utf8::trim_white_space(self)) +
                  " is not above the requesting role (self-approval is blocked)");
  }
  // None of the refused approvals changed the record.
  EXPECT_TRUE(f.held(1).state.is_pending());

  ASSERT_TRUE(f.engine->approve_held_action(1, "  admin  "));
  // A named copy, because the pointer taken from its variant on the next line has to stay valid.
  const HeldAction first = f.held(1);
  const auto* approved = std::get_if<ApprovalState::Approved>(&first.state.value);
  ASSERT_NE(approved, nullptr);
  EXPECT_EQ(approved->approved_by, "admin");
  // A decision is final: neither a second approval nor a rejection is accepted afterwards. The
  // timestamp is exact because the clock was never advanced.
  EXPECT_EQ(f.engine->approve_held_action(1, "admin").error().message(),
            "governance: cannot approve held action 1: state is Approved { approved_by: \"admin\", approved_at: "
            "2024-01-01T00:00:00Z }, expected Pending");
  EXPECT_EQ(f.engine->reject_held_action(1, "x", "y").error().message(),
            "governance: cannot reject held action 1: state is Approved { approved_by: \"admin\", approved_at: "
            "2024-01-01T00:00:00Z }, expected Pending");
  ASSERT_TRUE(f.engine->approve_held_action(3, "D1-R1")) << "a role above the held one approves";

  // Rejecting accepts an empty name and reason, unlike approving, since it releases nothing.
  ASSERT_TRUE(f.engine->reject_held_action(2, "", ""));
  EXPECT_EQ(f.engine->retry_held_action(2).error().message(),
            "governance: cannot retry held action 2: state is Rejected { rejected_by: \"\", rejected_at: "
            "2024-01-01T00:00:00Z, reason: \"\" }, expected Approved");
  ASSERT_TRUE(f.verify("D1-R1-R2", "deploy").zone == GradientZone::Held);  // id 4, pending
  EXPECT_EQ(f.engine->retry_held_action(4).error().message(),
            "governance: cannot retry held action 4: state is Pending, expected Approved");

  // The hold rule still stands: each retry is held again, as a new pending record.
  for (std::uint64_t next : {5u, 6u}) {
    auto again = f.engine->retry_held_action(1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->zone, GradientZone::Held);
    EXPECT_TRUE(f.held(next).state.is_pending());
  }
  EXPECT_FALSE(f.held(1).state.is_pending());
}

TEST(HeldActions, OfConcurrentDecisionsExactlyOneWins) {
  Fixture f;
  f.store(envelope_on("D1-R1", {"deploy"}));
  constexpr int kRounds = 20;
  // Gives ids 1 to 20, one action for each race below.
  for (int round = 0; round < kRounds; ++round) ASSERT_EQ(f.verify("D1-R1-R2", "deploy").zone, GradientZone::Held);
  for (std::uint64_t id = 1; id <= kRounds; ++id) {
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // t is captured by value because the loop changes it while threads run; id and wins may be
      // references since the threads are joined before the next round.
      threads.emplace_back([&, t] {
        auto done = t % 2 == 0 ? f.engine->approve_held_action(id, "admin" + std::to_string(t))
                               : f.engine->reject_held_action(id, "ops", "no");
        // A losing thread must fail because the action was already decided, not for some other
        // reason.
        if (done) ++wins;
        else EXPECT_NE(done.error().message().find("state is"), std::string::npos) << done.error().message();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1) << "held action " << id;
  }
}

TEST(VerifyAction, ManyThreadsGiveTheVerdictsOfOne) {
  Fixture f;
  f.store(envelope_on("D1-R1", {"deploy"}));
  // One ask for each outcome: approved, vacant, unknown role and held.
  const std::vector<std::pair<std::string, std::string>> asks{
      {"D1-R1-R2", "read"}, {"D1-R1-R3", "read"}, {"D7-R1", "read"}, {"D1-R1-D1-R1", "deploy"}};
  std::vector<GovernanceVerdict> expected;
  // This single-threaded pass already records one held action, the 1u in the final count.
  for (const auto& [role, action] : asks) expected.push_back(f.verify(role, action));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto& [role, action] = asks[i % asks.size()];
        auto v = f.engine->verify_action(role, action, {}, nullptr, std::nullopt);
        // Whole verdicts are compared, so two holds of the same action must give equal verdicts
        // even though their records have different ids.
        if (!v || *v != expected[i % asks.size()]) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Each of the 8 threads goes through the four asks 50 times, and one ask in four is held: 1 + 8
  // * 50 = 401 pending records, so no hold was lost or recorded twice.
  EXPECT_EQ(f.engine->stores().held_actions->list(true)->size(), 1u + 8u * 50u);
}

TEST(RateWindows, EveryLimitOfTheOperationCountsAndChangedLimitsStartAfresh) {
  Fixture f;
  const Address dev = *Address::parse("D1-R1-R2");
  // Without an envelope there is no limit to apply, whereas verifying an action in that state is
  // blocked.
  EXPECT_EQ(f.engine->evaluate_rate_limit(dev, "send").kind, RateLimitOutcome::Kind::NoLimit) << "nothing stored";
  // Two limits on one operation: 5 calls in 60 seconds and 7 in 3600. A call must fit both.
  f.store(envelope_on("D1-R1", {}, {{"send", 5, 60}, {"send", 7, 3600}}));
  EXPECT_EQ(f.engine->evaluate_rate_limit(dev, "Send").kind, RateLimitOutcome::Kind::NoLimit) << "case-sensitive";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.engine->evaluate_rate_limit(dev, "send").kind, RateLimitOutcome::Kind::WithinLimits);
  // Refused by the short limit while the hourly one stands at 5 of 7.
  const RateLimitOutcome sixth = f.engine->evaluate_rate_limit(dev, "send");
  EXPECT_EQ(sixth.kind, RateLimitOutcome::Kind::Exceeded);
  EXPECT_NE(sixth.message.find("rate limit exceeded"), std::string::npos) << sixth.message;

  // Past the short window only the hourly limit still counts: two more fit, then it refuses,
  // and a refused call was counted by neither limit.
  f.clock.advance(seconds(61));
  // The hourly count goes from 5 to 6 and then 7, which leaves no room for the third call even
  // though the short window holds only 2 of 5. Had the refused sixth call been counted, just one
  // would have fitted.
  EXPECT_EQ(f.engine->evaluate_rate_limit(dev, "send").kind, RateLimitOutcome::Kind::WithinLimits);
  EXPECT_EQ(f.engine->evaluate_rate_limit(dev, "send").kind, RateLimitOutcome::Kind::WithinLimits);
  EXPECT_EQ(f.engine->evaluate_rate_limit(dev, "send").kind, RateLimitOutcome::Kind::Exceeded);

  // The same limits under a new version keep the counts; different limits reset them.
  f.store(envelope_on("D1-R1", {"deploy"}, {{"send", 5, 60}, {"send", 7, 3600}}, 2));
  // The approval rule and the version changed but the limits did not, so the hourly count of 7
  // still stands.
  EXPECT_EQ(f.engine->evaluate_rate_limit(dev, "send").kind, RateLimitOutcome::Kind::Exceeded);
  f.store(envelope_on("D1-R1", {}, {{"send", 5, 60}, {"send", 8, 3600}}, 3));
  EXPECT_EQ(f.engine->evaluate_rate_limit(dev, "send").kind, RateLimitOutcome::Kind::WithinLimits);

  // An unresolvable chain fails the check rather than passing it.
  RoleEnvelope wide = envelope_on("D1-R1-R2");
  // The lower role allows 'a' while the role above it allows only 'b', so the lower envelope is
  // not contained in the upper one. Both are stored without complaint, and the conflict appears
  // only when the chain is resolved.
  wide.envelope.dimensions.operational->allowed_operations = {"a"};
  RoleEnvelope narrow = envelope_on("D1-R1", {}, {{"send", 5, 60}}, 4);
  narrow.envelope.dimensions.operational->allowed_operations = {"b"};
  f.store(narrow);
  f.store(wide);
  const RateLimitOutcome failed = f.engine->evaluate_rate_limit(dev, "send");
  EXPECT_EQ(failed.kind, RateLimitOutcome::Kind::EnforcementFailed);
  // rfind from position 0 tests for a prefix; the underlying cause that follows it is left open.
  EXPECT_EQ(failed.message.rfind("envelope resolution failed (effective-envelope computation failed: ", 0), 0u)
      << failed.message;
}

TEST(EnvelopeCache, InvalidationsWorkOnTextAndKeepOrder) {
  EnvelopeCache cache;
  for (const char* key : {"D1-R1", "D1-R10", "D2-R1", "D1-R1-T1-R1"}) cache.put(key, EffectiveEnvelopeSnapshot{});
  // Only the start of the cached key D1-R1-T1-R1, not a key itself, so nothing is removed.
  cache.invalidate_role("D1-R1-T1");
  EXPECT_EQ(cache.keys().size(), 4u) << "only an exact key is removed";
  cache.invalidate_role("D1-R10");
  // The remaining keys keep the order in which they were put.
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"D1-R1", "D2-R1", "D1-R1-T1-R1"}));
  EXPECT_TRUE(cache.get("D1-R1-T1-R1"));
  cache.put("D1-R10", EffectiveEnvelopeSnapshot{});
  // Matches by leading text: D1-R1 and D1-R1-T1-R1 go, and so does D1-R10, which starts with the
  // same characters although it is a sibling role.
  cache.invalidate_subtree("D1-R1");
  EXPECT_EQ(cache.keys(), std::vector<std::string>{"D2-R1"});
  EXPECT_FALSE(cache.get("D1-R10"));
  cache.invalidate_all();
  EXPECT_TRUE(cache.keys().empty());
}

TEST(ComputeChainEnvelope, TaskWithoutStoredEnvelopeChangesNothing) {
  Fixture f;
  f.store(envelope_on("D1-R1", {"deploy"}));
  auto plain = f.engine->compute_chain_envelope("D1-R1-R2", std::nullopt);
  auto tasked = f.engine->compute_chain_envelope("D1-R1-R2", std::string_view("no-such-task"));
  ASSERT_TRUE(plain && tasked);
  // An unknown task id is no error and adds no link to the chain, so the hash must match that of
  // the plain computation.
  EXPECT_EQ(plain->version_hash, tasked->version_hash);
  EXPECT_EQ(plain->chain.size(), tasked->chain.size());
  // A malformed address is reported with the parser's own error before an envelope is looked for.
  EXPECT_EQ(f.engine->compute_chain_envelope("D1-", std::nullopt).error().message(),
            ZarnError(Address::parse("D1-").error()).message());
}

}  // namespace engine_verify_test
}  // namespace verided::governance

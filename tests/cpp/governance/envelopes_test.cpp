/*
 * Tests the algebra behind effective envelopes: intersecting two sets of dimensions, checking that
 * a child only tightens its parent, and folding a chain of role envelopes with an optional task
 * into one snapshot. Intersection refuses a result whose empty allow-list would read as
 * unrestricted, while the tightening checks report the first widening they meet. The tests often
 * change one pair of objects step by step, so each expectation relies on the assignments before
 * it. The chain tests use the same rules and add versions, hashes, posture and expiry.
 */
#include "governance/envelopes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace verided::governance {
namespace {

vrix::OperationalConstraints ops(std::vector<std::string> allowed, std::vector<std::string> denied = {}) {
  vrix::OperationalConstraints o;
  o.allowed_operations = std::move(allowed);
  o.denied_operations = std::move(denied);
  return o;
}

vrix::Dimensions with_ops(vrix::OperationalConstraints o) {
  vrix::Dimensions d;
  d.operational = std::move(o);
  return d;
}

// Turning success into "ok" lets one string comparison cover both outcomes, and an unexpected
// refusal shows its message in the test output.
std::string compose_error(const vrix::Dimensions& a, const vrix::Dimensions& b) {
  auto r = intersect_dimensions(a, b);
  return r ? "ok" : r.error().message();
}

// Parent comes first. Swapping the arguments would turn a tightening into a widening.
std::string tightening(const vrix::Dimensions& parent, const vrix::Dimensions& child) {
  auto r = validate_tightening(parent, child);
  return r ? "ok" : r.error().message();
}

TEST(ValidateTightening, AStandaloneChildKeepsEveryDimensionItsParentConstrains) {
  vrix::Dimensions p = with_ops(ops({"read"}));
  p.financial = vrix::FinancialConstraints{};
  // Folded into its ancestors a child may leave a dimension out; standing alone it may not.
  EXPECT_EQ(tightening(p, with_ops(ops({"read"}))), "ok");
  auto standalone = [](const vrix::Dimensions& parent, const vrix::Dimensions& child) {
    auto r = validate_standalone_tightening(parent, child);
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(standalone(p, with_ops(ops({"read"}))),
            "dimension removed (widening): the parent constrains financial and the child leaves it out");
  // The child drops operational as well, but only financial is reported: the check stops at the
  // first missing dimension.
  EXPECT_EQ(standalone(p, vrix::Dimensions{}),
            "dimension removed (widening): the parent constrains financial and the child leaves it out");
  vrix::Dimensions c = with_ops(ops({"read", "write"}));
  c.financial = vrix::FinancialConstraints{};
  // Once the child has both of the parent's dimensions, the standalone check adds nothing and
  // gives the same message as the plain one.
  EXPECT_EQ(standalone(p, c), tightening(p, c));
  EXPECT_NE(standalone(p, c), "ok");
  // A dimension only the child constrains tightens.
  vrix::Dimensions tighter = c;
  tighter.operational = ops({"read"});
  // The parent has no temporal dimension, so adding one can only restrict further.
  tighter.temporal = vrix::TemporalConstraints{};
  EXPECT_EQ(standalone(p, tighter), "ok");
}

TEST(IntersectDimensions, OperationalRefusalsAndDenyOverride) {
  EXPECT_EQ(compose_error(with_ops(ops({"read", "write"})), with_ops(ops({"deploy"}))),
            "monotonic tightening violation: operational allow-lists are disjoint: [\"read\", \"write\"] vs "
            "[\"deploy\"]. Their intersection is empty, which `evaluate_operational` reads as 'all allowed' and would "
            "widen both parents; refusing rather than emitting an unrestricted envelope");
  // The lists do overlap here, in write alone. The denied union then removes write, so the empty
  // list arises at the later step and has its own message.
  EXPECT_EQ(compose_error(with_ops(ops({"read", "write"})), with_ops(ops({"write", "deploy"}, {"write"}))),
            "monotonic tightening violation: the operational deny-override filter emptied the composed allow-list: "
            "[\"read\", \"write\"] composed with [\"write\", \"deploy\"] leaves nothing once the denied union "
            "[\"write\"] is removed. An empty `allowed_operations` is read as 'all allowed' by `evaluate_operational` "
            "and would widen both parents; refusing rather than emitting an unrestricted envelope");
  // One side absent: the other passes unchanged, deny override included.
  auto r = intersect_dimensions({}, with_ops(ops({"read"}, {"read"})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->operational->allowed_operations, std::vector<std::string>{"read"});
  // An empty allow-list means all operations, so the other list passes through whole and keeps its
  // order, write before read.
  r = intersect_dimensions(with_ops(ops({"write", "read"})), with_ops(ops({})));
  EXPECT_EQ(r->operational->allowed_operations, (std::vector<std::string>{"write", "read"}));
  // write is dropped because the second list lacks it, and the result does not follow the second
  // list's order of x, read.
  r = intersect_dimensions(with_ops(ops({"write", "read", "x"})), with_ops(ops({"x", "read"})));
  EXPECT_EQ(r->operational->allowed_operations, (std::vector<std::string>{"read", "x"}));
}

TEST(IntersectDimensions, DisjointAllowListsNeverWiden) {
  // Each kind of list gets its own pair of dimension sets, so a refusal can come only from the
  // list under test.
  vrix::Dimensions a, b;
  a.financial = vrix::FinancialConstraints{};
  b.financial = vrix::FinancialConstraints{};
  a.financial->allowed_currencies = {"USD"};
  b.financial->allowed_currencies = {"EUR"};
  EXPECT_EQ(compose_error(a, b),
            "monotonic tightening violation: financial allowed_currencies allow-lists are disjoint: [\"USD\"] vs "
            "[\"EUR\"]. Their intersection is empty, which would be read as 'no restriction' and widen both parents; "
            "refusing rather than emitting an unrestricted envelope");
  vrix::Dimensions c, d;
  c.communication = vrix::CommunicationConstraints{};
  d.communication = vrix::CommunicationConstraints{};
  c.communication->allowed_recipients = {"ops"};
  d.communication->allowed_recipients = {"hr"};
  EXPECT_NE(compose_error(c, d).find("communication allowed_recipients allow-lists are disjoint"), std::string::npos);
  vrix::Dimensions e, f;
  e.data_access = vrix::DataAccessConstraints{};
  f.data_access = vrix::DataAccessConstraints{};
  e.data_access->allowed_data_sources = {"crm"};
  f.data_access->allowed_data_sources = {"erp"};
  EXPECT_NE(compose_error(e, f).find("data_access allow-lists are disjoint: [\"crm\"] vs [\"erp\"]"), std::string::npos);
}

TEST(IntersectDimensions, FieldRules) {
  vrix::Dimensions a, b;
  a.financial = vrix::FinancialConstraints{1000, 5000, "Weekly", 0, {}, true, std::nullopt};
  // Limits are chosen field by field and not by taking the stricter record whole: 1000 comes from
  // a, 4000 from b, and spending needs the consent of both. The transaction_value set only here
  // passes through.
  b.financial = vrix::FinancialConstraints{2000, 4000, "daily", 500, {}, false, vrix::TransactionValueConstraint{10, 0}};
  a.temporal = vrix::TemporalConstraints{};
  b.temporal = vrix::TemporalConstraints{};
  a.temporal->rate_limits = {{"send", 10, 60}};
  b.temporal->rate_limits = {{"send", 10, 3600}, {"fetch", 5, 60}};
  a.data_access = vrix::DataAccessConstraints{};
  b.data_access = vrix::DataAccessConstraints{};
  a.data_access->data_classifications = {vrix::DataClassification::Restricted, vrix::DataClassification::Public};
  a.data_access->pii_handling = vrix::PiiHandling::Encrypted;
  auto r = intersect_dimensions(a, b);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->financial->max_transaction_cents, 1000u);
  EXPECT_EQ(r->financial->max_cumulative_cents, 4000u);
  EXPECT_EQ(r->financial->cumulative_period, "daily");
  // The higher threshold wins, unlike the spending limits, where the lower does. Taking the
  // minimum would let a's 0 erase the 500 that b demands.
  EXPECT_EQ(r->financial->approval_threshold_cents, 500u);
  EXPECT_FALSE(r->financial->spending_allowed);
  EXPECT_EQ(r->financial->transaction_value->max_cents, 10u);
  // fetch is limited on one side only and is still kept. The output is ordered by operation, so it
  // precedes send although b lists it second.
  ASSERT_EQ(r->temporal->rate_limits.size(), 2u);
  EXPECT_EQ(r->temporal->rate_limits[0], (vrix::RateLimit{"fetch", 5, 60}));
  // Ten per hour binds harder than ten per minute.
  EXPECT_EQ(r->temporal->rate_limits[1], (vrix::RateLimit{"send", 10, 3600}));
  // b leaves its classifications empty, and the intersection stays empty without an error: an
  // empty set here admits nothing, whereas an empty operations list admits everything.
  EXPECT_TRUE(r->data_access->data_classifications.empty());
  // None beats Encrypted, so it is the stricter value and not a missing rule.
  EXPECT_EQ(r->data_access->pii_handling, vrix::PiiHandling::None);
}

TEST(IntersectDimensions, RateLimitsKeepWhatIsTighterOnEveryAxis) {
  auto compose = [](std::vector<vrix::RateLimit> a, std::vector<vrix::RateLimit> b) {
    vrix::Dimensions x, y;
    x.temporal = vrix::TemporalConstraints{};
    y.temporal = vrix::TemporalConstraints{};
    x.temporal->rate_limits = std::move(a);
    y.temporal->rate_limits = std::move(b);
    // The result is dereferenced unchecked, so this helper suits only inputs that are expected to
    // compose.
    return intersect_dimensions(x, y)->temporal->rate_limits;
  };
  using L = std::vector<vrix::RateLimit>;
  // 10 per hour then 9 per second: neither is tighter on both axes, so both bind.
  EXPECT_EQ(compose({{"op", 10, 3600}}, {{"op", 9, 1}}), (L{{"op", 9, 1}, {"op", 10, 3600}}));
  // Equal counts, the incoming window longer: the incoming limit is the tighter one.
  EXPECT_EQ(compose({{"op", 10, 60}}, {{"op", 10, 120}}), (L{{"op", 10, 120}}));
  // Identical limits collapse into one entry and do not accumulate when ancestors repeat a rule.
  EXPECT_EQ(compose({{"op", 10, 60}}, {{"op", 10, 60}}), (L{{"op", 10, 60}}));
  // Five is fewer than ten and 600 seconds is longer than 60, so the second limit is tighter on
  // both axes and replaces the first.
  EXPECT_EQ(compose({{"op", 10, 60}}, {{"op", 5, 600}}), (L{{"op", 5, 600}}));
}

TEST(ValidateTightening, FirstWideningPerDimension) {
  vrix::Dimensions p, c;
  p.financial = vrix::FinancialConstraints{};
  c.financial = vrix::FinancialConstraints{};
  p.financial->approval_threshold_cents = 1000;
  EXPECT_EQ(tightening(p, c),
            "financial widening: approval_threshold_cents: child 0 relaxes parent 1000 (child requires fewer human "
            "approvals)");
  // Matching the parent's threshold clears the first widening; otherwise it would be reported
  // again and hide the currency check.
  c.financial->approval_threshold_cents = 1000;
  p.financial->allowed_currencies = {"USD"};
  EXPECT_EQ(tightening(p, c),
            "financial widening: child has empty allowed_currencies (all allowed) where parent restricts");
  EXPECT_EQ(tightening(p, vrix::Dimensions{}), "ok");

  vrix::Dimensions po = with_ops(ops({}, {"rm"}));
  // Denials must be repeated by the child: an empty deny list counts as lifting the parent's ban
  // on rm.
  EXPECT_EQ(tightening(po, with_ops(ops({}))),
            "operational widening: denied_operations: child drops parent's denial of 'rm' (re-permitting)");
  po.operational->resource_limits = {{"cpu", 4}};
  vrix::Dimensions co = with_ops(ops({}, {"rm"}));
  // A child that states no cpu limit passes, since folding keeps the parent's 4. Only an explicit
  // higher value, such as 8 below, is a widening.
  EXPECT_EQ(tightening(po, co), "ok");
  co.operational->resource_limits = {{"cpu", 8}};
  EXPECT_EQ(tightening(po, co), "operational widening: resource_limits: child raises 'cpu' to 8 > parent 4");

  vrix::Dimensions pt, ct;
  pt.temporal = vrix::TemporalConstraints{};
  ct.temporal = vrix::TemporalConstraints{};
  pt.temporal->circuit_failure_threshold = 3;
  pt.temporal->circuit_window_seconds = 60;
  pt.temporal->circuit_cooldown_seconds = 30;
  // Unlike an omitted resource limit, an omitted breaker counts as a widening once the parent has
  // one.
  EXPECT_EQ(tightening(pt, ct), "temporal widening: circuit_breaker: child strips or loosens parent breaker");
  ct.temporal->circuit_failure_threshold = 3;
  // A longer window is tighter: three failures spread over 120 seconds trip this breaker but may
  // not trip one that looks back only 60.
  ct.temporal->circuit_window_seconds = 120;
  ct.temporal->circuit_cooldown_seconds = 30;
  EXPECT_EQ(tightening(pt, ct), "ok");
  // Ordered comparisons with NaN are false, so a check that only asked whether the child's window
  // is shorter would let this through. The malformed value has to be rejected explicitly.
  ct.temporal->circuit_window_seconds = NAN;
  EXPECT_EQ(tightening(pt, ct),
            "temporal widening: circuit_breaker: malformed config ranks tightest (fail-closed): circuit breaker "
            "window/cooldown must be finite (NaN/Inf rejected)");
  // A finite window is restored first, because the breaker error would otherwise be reported in
  // place of the rate limit one.
  ct.temporal->circuit_window_seconds = 120;
  pt.temporal->rate_limits = {{"send", 10, 60}};
  // The same count over half the window allows 20 sends a minute against the parent's 10.
  ct.temporal->rate_limits = {{"send", 10, 30}};
  EXPECT_EQ(tightening(pt, ct),
            "temporal widening: rate_limits: child limit for operation 'send' relaxes parent (child max_count 10 / "
            "window 30s vs parent max_count 10 / window 60s)");

  vrix::Dimensions pd, cd;
  pd.data_access = vrix::DataAccessConstraints{};
  cd.data_access = vrix::DataAccessConstraints{};
  pd.data_access->data_classifications = {vrix::DataClassification::Public, vrix::DataClassification::Restricted};
  // Sharing Public is not enough. Each classification the child lists must be in the parent's set,
  // and Confidential is not.
  cd.data_access->data_classifications = {vrix::DataClassification::Public, vrix::DataClassification::Confidential};
  EXPECT_EQ(tightening(pd, cd),
            "data access widening: data_classifications: child admits Confidential not in parent's permitted set");
  // An empty set admits nothing and so tightens, which lets the check move on to pii_handling. The
  // parent's was left at its default, printed as Forbidden.
  cd.data_access->data_classifications = {};
  cd.data_access->pii_handling = vrix::PiiHandling::Encrypted;
  EXPECT_EQ(tightening(pd, cd), "data access widening: pii_handling: child Encrypted is less restrictive than parent Forbidden");
}

// Two versions are set: the record's own, which varies by caller, and the fixed "1" inside the
// envelope. Only the first is passed in, and the chain tests rely on it.
RoleEnvelope role_envelope(std::string_view address, std::uint64_t version, vrix::Dimensions dims) {
  RoleEnvelope r;
  r.role_address = *Address::parse(address);
  r.version = version;
  r.envelope.version = "1";
  r.envelope.issuer = "test";
  r.envelope.subject.id = std::string(address);
  r.envelope.dimensions = std::move(dims);
  return r;
}

TEST(EffectiveEnvelope, ComposesTheChain) {
  // An empty chain is an error and not an unrestricted snapshot.
  EXPECT_EQ(compute_effective_envelope({}, nullptr).error().message(),
            "missing ancestor envelope: empty envelope chain \u2014 cannot compute effective envelope");

  vrix::Dimensions root_dims;
  root_dims.financial = vrix::FinancialConstraints{};
  root_dims.financial->max_transaction_cents = 5000;
  // The chain runs from ancestor to target role. D1-R1-R2 has no dimensions of its own, so the
  // 5000 limit must reach the result from D1-R1.
  std::vector<RoleEnvelope> chain{role_envelope("D1-R1", 3, root_dims), role_envelope("D1-R1-R2", 7, {})};
  chain[0].envelope.posture_ceiling = vrix::Posture::Delegated;
  chain[1].envelope.posture_ceiling = vrix::Posture::Supervised;
  chain[0].envelope.gradient_thresholds = *vrix::GradientThresholds::make(0.5, 0.6, 0.9);
  // Thresholds merge one by one, the lower winning: 0.2 comes from this role and 0.6 from its
  // ancestor, a pair neither holds. The confidence value is given only here and is carried over.
  chain[1].envelope.gradient_thresholds = *vrix::GradientThresholds::make(0.2, 0.7, 0.8, 0.5);

  auto snap = compute_effective_envelope(chain, nullptr);
  ASSERT_TRUE(snap) << snap.error().message();
  // The 7 is the record version of D1-R1-R2, not the "1" in its envelope.version.
  EXPECT_EQ(snap->envelope.version, "effective-7");
  EXPECT_EQ(snap->envelope.issuer, "zarn-governance");
  EXPECT_EQ(snap->envelope.context, "computed effective envelope");
  EXPECT_EQ(snap->envelope.subject.id, "D1-R1-R2");
  EXPECT_EQ(snap->envelope.posture_ceiling, vrix::Posture::Supervised);
  EXPECT_EQ(snap->envelope.gradient_thresholds->auto_approve(), 0.2);
  EXPECT_EQ(snap->envelope.gradient_thresholds->flag(), 0.6);
  EXPECT_EQ(snap->envelope.gradient_thresholds->confidence_threshold(), 0.5);
  EXPECT_EQ(snap->envelope.dimensions.financial->max_transaction_cents, 5000u);
  EXPECT_FALSE(snap->envelope.expires_at);
  ASSERT_EQ(snap->chain.size(), 2u);
  EXPECT_EQ(snap->version_hash, chain_version_hash(chain));

  TaskEnvelope task;
  task.task_id = "t";
  task.envelope.dimensions = root_dims;
  // A task asking for 9000 against the role's 5000 is refused outright, not cut down to 5000.
  task.envelope.dimensions.financial->max_transaction_cents = 9000;
  EXPECT_EQ(compute_effective_envelope(chain, &task).error().message(),
            "monotonic tightening violation: task envelope widens role envelope: financial widening: "
            "max_transaction_cents: child 9000 > parent 5000");
  task.envelope.dimensions.financial->max_transaction_cents = 100;
  task.expires_at = core::UtcNanos{std::chrono::seconds{1'800'000'000}};
  auto with_task = compute_effective_envelope(chain, &task);
  ASSERT_TRUE(with_task);
  // No role in the chain sets an expiry, so the task's own becomes that of the result.
  EXPECT_EQ(with_task->envelope.expires_at, task.expires_at);
  EXPECT_EQ(with_task->envelope.dimensions.financial->max_transaction_cents, 100u);
  // version_hash covers the role chain alone, so adding a task leaves it unchanged; envelope_id is
  // what tells the two results apart.
  EXPECT_EQ(with_task->version_hash, snap->version_hash);
  EXPECT_NE(with_task->envelope.envelope_id, snap->envelope.envelope_id);

  // Only the version number changes, with the same contents, and that is enough to alter the hash.
  chain[1].version = 8;
  EXPECT_NE(chain_version_hash(chain), snap->version_hash);
}

}  // namespace
}  // namespace verided::governance

/*
 * Exercises access decisions and the circuit breaker kept per address and operation. The breaker
 * is first driven alone with explicit times, then through an engine on a manual clock, so
 * cooldowns and expiries pass only when a test advances it. Limits reach the engine as role
 * envelopes in its stores, and an envelope on a head also governs the roles below it. An access
 * check settles the role and the base decision first; an allowed read that names an operation must
 * then get past the breaker and the rate window, and its result is fed back to the breaker.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "governance/engine.hpp"
#include "support/manual_clock.hpp"

namespace verided::governance {
namespace engine_access_test {

using std::chrono::milliseconds;
using std::chrono::seconds;

RoleConfig member(std::string id, bool vacant = false) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  r.is_vacant = vacant;
  return r;
}

// D1-R1 cto (optionally vacant, suspending the roles below), D1-R1-R2 dev, D1-R1-R3 gone
// (vacant), D2-R1 coo.
OrgDefinition org(bool cto_vacant = false) {
  RoleConfig cto = member("cto", cto_vacant);
  // Vacancy alone would leave dev usable, so the vacant variant also turns on suspension of the
  // roles below.
  cto.auto_suspend_on_vacancy = cto_vacant;
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {cto, member("dev"), member("gone", true)}, {}};
  DepartmentConfig ops{"ops", "Operations", "coo", {}, {member("coo")}, {}};
  return OrgDefinition{"acme", "Acme", {eng, ops}};
}

// Each value is passed on separately, so a test can leave out one or two and get an incomplete
// trio.
vrix::TemporalConstraints breaker_trio(std::optional<std::uint32_t> threshold, std::optional<double> window,
                                       std::optional<double> cooldown) {
  vrix::TemporalConstraints t;
  t.circuit_failure_threshold = threshold;
  t.circuit_window_seconds = window;
  t.circuit_cooldown_seconds = cooldown;
  return t;
}

// The address must parse, since the result is dereferenced at once. Dimensions other than temporal
// stay at their defaults.
RoleEnvelope temporal_envelope(std::string_view address, vrix::TemporalConstraints temporal) {
  RoleEnvelope e;
  e.role_address = *Address::parse(address);
  e.envelope.dimensions.temporal = std::move(temporal);
  return e;
}

// The operation travels in knowledge_type; left unset, the item names none. The owner is coo's
// address in the other department, so dev gets in through the public classification.
KnowledgeItem public_item(std::optional<std::string> operation = std::nullopt) {
  KnowledgeItem item;
  item.id = "handbook";
  item.owner_address = *Address::parse("D2-R1");
  item.classification = ClassificationLevel::Public;
  item.org_id = "acme";
  item.knowledge_type = std::move(operation);
  return item;
}

// Every fixture has its own engine, stores and breaker state. The clock is declared before the
// engine, so it exists first and is destroyed last.
struct Fixture {
  explicit Fixture(OrgDefinition definition = org()) : engine(*GovernanceEngine::build(std::move(definition))) {
    engine->set_clock(clock.wall());
  }
  // ASSERT in a void helper returns only from the helper: a failed put marks the test as failed,
  // but its body runs on.
  void store(const RoleEnvelope& e) { ASSERT_TRUE(engine->stores().envelopes->put_role_envelope(e)); }
  AccessDecision access(std::string_view who, const KnowledgeItem& item) {
    return engine->check_access(who, item, TrustPostureLevel::Supervised);
  }

  testing::ManualClock clock;
  std::shared_ptr<GovernanceEngine> engine;
};

// Also the tail of the longer message the engine gives when it meets an incomplete trio.
constexpr const char* kIncomplete =
    "circuit breaker config error: circuit breaker config incomplete: all of circuit_failure_threshold, "
    "circuit_window_seconds, circuit_cooldown_seconds must be set together";

TEST(CircuitBreakerConfig, TheTrioIsAllOrNothingAndMustBeUsable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    vrix::TemporalConstraints temporal;
    BreakerConfig::Kind kind;
    std::string error;
  };
  // Three unset values mean no breaker, while one alone is an error and not a partial setup. The
  // last two rows sit on either side of the rounding limit: 0.0004 s is 0.4 ms and rounds to 0, so
  // it is refused; 0.0006 s is 0.6 ms, rounds to 1 and is accepted.
  const std::vector<Case> cases{
      {breaker_trio(std::nullopt, std::nullopt, std::nullopt), BreakerConfig::Kind::None, ""},
      {breaker_trio(3, std::nullopt, std::nullopt), BreakerConfig::Kind::Error, kIncomplete},
      {breaker_trio(std::nullopt, 60, std::nullopt), BreakerConfig::Kind::Error, kIncomplete},
      {breaker_trio(3, nan, 10), BreakerConfig::Kind::Error,
       "circuit breaker config error: circuit breaker window/cooldown must be finite (NaN/Inf rejected)"},
      {breaker_trio(0, 60, 10), BreakerConfig::Kind::Error,
       "circuit breaker config error: circuit breaker values out of range: threshold must be \u2265 1, "
       "window/cooldown > 0"},
      {breaker_trio(3, 0.0004, 10), BreakerConfig::Kind::Error,
       "circuit breaker config error: circuit breaker window/cooldown must round to \u2265 1ms (a sub-millisecond "
       "value collapses to a disabled control)"},
      {breaker_trio(3, 0.0006, 10), BreakerConfig::Kind::Enabled, ""},
  };
  for (const auto& c : cases) {
    const BreakerConfig config = breaker_config_of(c.temporal);
    EXPECT_EQ(config.kind, c.kind);
    EXPECT_EQ(config.error, c.error);
  }
  // The conversion rounds to the nearest millisecond, so 2500.5 becomes 2501, but the tiny
  // positive 0.0001 s is lifted to 1 ms while its negative gives 0. Infinity and 1e300 s are
  // capped at the largest value, as they would not fit.
  EXPECT_EQ(breaker_duration(0.0006), milliseconds(1));
  EXPECT_EQ(breaker_duration(0.0001), milliseconds(1));
  EXPECT_EQ(breaker_duration(-0.0001), milliseconds(0));
  EXPECT_EQ(breaker_duration(2.5005), milliseconds(2501));
  EXPECT_EQ(breaker_duration(INFINITY), milliseconds::max());
  EXPECT_EQ(breaker_duration(1e300), milliseconds::max());
}

TEST(CircuitBreaker, TripsWithinTheWindowCoolsDownAndAdmitsOneProbe) {
  CircuitBreaker breaker;
  const BreakerConfig config = breaker_config_of(breaker_trio(3, 60, 10));
  const core::UtcNanos t0 = core::UtcNanos(seconds(1'700'000'000));
  // At 61 s the 60 s window reaches back to 1 s, leaving the failures at 30 and 61, one short of
  // the threshold.
  for (int at : {0, 30, 61}) breaker.record_outcome("D1-R1", "read", config, true, t0 + seconds(at));
  EXPECT_EQ(breaker.state_of("D1-R1", "read"), CircuitBreaker::State::Closed) << "the failure at 0 s aged out";
  // A success while closed does not wipe earlier failures: those at 30, 61 and 62 still add up to
  // three and open the breaker.
  breaker.record_outcome("D1-R1", "read", config, false, t0 + seconds(61));
  breaker.record_outcome("D1-R1", "read", config, true, t0 + seconds(62));
  EXPECT_EQ(breaker.state_of("D1-R1", "read"), CircuitBreaker::State::Open);
  // The cooldown runs from the failure that tripped the breaker, not from the first one in the
  // window.
  const core::UtcNanos opened = t0 + seconds(62);

  breaker.record_outcome("D1-R1", "read", config, false, opened + seconds(1));
  EXPECT_EQ(breaker.state_of("D1-R1", "read"), CircuitBreaker::State::Open) << "outcomes are ignored while open";
  // One millisecond short of the cooldown still holds. The text gives the whole cooldown, not the
  // time left.
  EXPECT_EQ(breaker.check("D1-R1", "read", config, opened + milliseconds(9999)),
            "circuit breaker OPEN \u2014 holding through the 10.000s cooldown before admitting a probe");
  EXPECT_EQ(breaker.check("D1-R1", "write", config, opened), std::nullopt) << "another operation has its own";
  // check is not a plain read. At exactly 10 s it admits this caller and marks the probe as taken,
  // so the same call repeated on the next lines is refused.
  EXPECT_EQ(breaker.check("D1-R1", "read", config, opened + seconds(10)), std::nullopt) << "the probe";
  const std::string in_flight =
      "circuit breaker HALF_OPEN \u2014 a recovery probe is already in flight; holding all other calls";
  EXPECT_EQ(breaker.check("D1-R1", "read", config, opened + seconds(10)), in_flight);
  EXPECT_EQ(breaker.check("D1-R1", "read", config, opened + seconds(15)), in_flight);

  // A failed probe re-opens; a successful one closes with nothing remembered.
  breaker.record_outcome("D1-R1", "read", config, true, opened + seconds(15));
  // One failed probe is enough, although the threshold is 3. The cooldown starts again at the
  // failure, 15 s after the first opening, so the next probe is due at 25 s.
  EXPECT_EQ(breaker.state_of("D1-R1", "read"), CircuitBreaker::State::Open);
  EXPECT_EQ(breaker.check("D1-R1", "read", config, opened + seconds(25)), std::nullopt);
  breaker.record_outcome("D1-R1", "read", config, false, opened + seconds(25));
  EXPECT_EQ(breaker.state_of("D1-R1", "read"), CircuitBreaker::State::Closed);
  // These failures fall at t0 + 88 s, when the window reaches back to t0 + 28 s. Had the old
  // failures at 30, 61 and 62 s been kept, they would open the breaker again.
  breaker.record_outcome("D1-R1", "read", config, true, opened + seconds(26));
  breaker.record_outcome("D1-R1", "read", config, true, opened + seconds(26));
  EXPECT_EQ(breaker.state_of("D1-R1", "read"), CircuitBreaker::State::Closed);

  const BreakerConfig once = breaker_config_of(breaker_trio(1, 60, 10));
  breaker.record_outcome("D2-R1", "read", once, true, t0);
  EXPECT_EQ(breaker.state_of("D2-R1", "read"), CircuitBreaker::State::Open) << "threshold 1 opens at once";
}

TEST(CircuitBreaker, AProbeWhoseOutcomeNeverComesIsFreedAfterACooldown) {
  CircuitBreaker breaker;
  const BreakerConfig config = breaker_config_of(breaker_trio(1, 60, 10));
  const core::UtcNanos t0 = core::UtcNanos(seconds(1'700'000'000));
  breaker.record_outcome("D1-R1", "read", config, true, t0);
  ASSERT_EQ(breaker.check("D1-R1", "read", config, t0 + seconds(10)), std::nullopt);
  // The probe was taken at 10 s and never reported back. After 9 s it still blocks others; at 20 s
  // a full cooldown has passed and the next caller takes its place, which blocks again at once.
  EXPECT_NE(breaker.check("D1-R1", "read", config, t0 + seconds(19)), std::nullopt);
  EXPECT_EQ(breaker.check("D1-R1", "read", config, t0 + seconds(20)), std::nullopt) << "a new probe";
  EXPECT_NE(breaker.check("D1-R1", "read", config, t0 + seconds(20)), std::nullopt);
}

TEST(CircuitBreaker, EngineResolvesTheConfigFromTheEnvelopeChain) {
  Fixture f;
  EXPECT_EQ(f.engine->check_subject_circuit_breaker("D1-R1-R2", "read"), std::nullopt);
  // Without an envelope there is no breaker configuration, so the outcome is dropped and no entry
  // is created.
  f.engine->record_subject_outcome("D1-R1-R2", "read", true);
  EXPECT_EQ(f.engine->circuit_breaker().state_of("D1-R1-R2", "read"), std::nullopt) << "no envelope, no state";
  // An address that does not parse gives a reason to refuse, since an empty result would let the
  // call through.
  EXPECT_EQ(f.engine->check_subject_circuit_breaker("D1-", "read"),
            "subject address 'D1-' is unparseable (" + Address::parse("D1-").error().message() +
                ") \u2014 failing closed");

  // The envelope sits on the head, yet the check for D1-R1-R2 below it meets the bad
  // configuration.
  f.store(temporal_envelope("D1-R1", breaker_trio(3, std::nullopt, std::nullopt)));
  EXPECT_EQ(f.engine->check_subject_circuit_breaker("D1-R1-R2", "read"),
            std::string("circuit-breaker config/resolution failed (fail-closed) \u2014 ") + kIncomplete);

  // Storing again for the same address replaces the incomplete envelope; no config error remains
  // below.
  f.store(temporal_envelope("D1-R1", breaker_trio(2, 60, 30)));
  // The leading space makes this a different string. With a threshold of 2, the breaker opens only
  // if both failures count for the same address.
  f.engine->record_subject_outcome(" D1-R1", "read", true);
  f.engine->record_subject_outcome("D1-R1", "read", true);
  EXPECT_EQ(f.engine->circuit_breaker().state_of("D1-R1", "read"), CircuitBreaker::State::Open)
      << "two spellings of one address share a breaker";
  EXPECT_EQ(f.engine->check_subject_circuit_breaker("D1-R1", "read"),
            "circuit breaker OPEN \u2014 holding through the 30.000s cooldown before admitting a probe");
  f.clock.advance(seconds(30));
  EXPECT_EQ(f.engine->check_subject_circuit_breaker("D1-R1", "read"), std::nullopt);
}

TEST(CheckAccess, PreconditionsResolveTheIdentifierAndDenyVacantOrSuspendedRoles) {
  Fixture f;
  // An unknown role is refused at step 0 with no audit details, unlike the vacant role below,
  // which records its failure.
  const AccessDecision unknown = f.access("nobody", public_item());
  EXPECT_FALSE(unknown.allowed);
  EXPECT_EQ(unknown.reason, "role not found: 'nobody' \u2014 default deny");
  EXPECT_EQ(unknown.step_reached, 0);
  EXPECT_TRUE(unknown.audit_details.empty());
  // The lookup takes either an address or a role id, and both end at the same id.
  EXPECT_EQ(f.engine->resolve_role_id("D1-R1-R2"), "dev");
  EXPECT_EQ(f.engine->resolve_role_id("dev"), "dev");

  const AccessDecision by_id = f.access("dev", public_item());
  EXPECT_TRUE(by_id.allowed);
  EXPECT_EQ(by_id.access_path, "1: public");
  // Compares the whole decision, so naming the role by address or by id must not change any part
  // of it.
  EXPECT_EQ(f.access("D1-R1-R2", public_item()), by_id);

  const AccessDecision vacant = f.access("D1-R1-R3", public_item());
  EXPECT_EQ(vacant.reason, "vacant role cannot access knowledge: 'gone' (role is vacant with no acting designation)");
  EXPECT_EQ(vacant.audit_details,
            (std::map<std::string, std::string>{{"failure", "vacant_role"}, {"step", "0: preconditions"}}));

  // The designation covers the vacant role for one second from the engine's present time.
  VacancyDesignation acting{*Address::parse("D1-R1-R3"), "coo", "cto", f.engine->now(), f.engine->now() + seconds(1)};
  ASSERT_TRUE(f.engine->stores().vacancies->put_designation(acting));
  EXPECT_TRUE(f.access("gone", public_item()).allowed) << "the acting occupant's decision";
  // The policy time does not move the designation's expiry, which runs on the engine clock.
  EXPECT_TRUE(f.engine->check_access_with_env("gone", public_item(), TrustPostureLevel::Supervised,
                                              f.engine->now() + seconds(3600))
                  .allowed);
  // Two seconds go past the one-second designation. The role is refused again, but with its own
  // failure code, so an expired designation can be told from one that never existed.
  f.clock.advance(seconds(2));
  const AccessDecision expired = f.access("gone", public_item());
  EXPECT_EQ(expired.reason, "vacant role cannot access knowledge: 'gone' (designation has expired)");
  EXPECT_EQ(expired.audit_details.at("failure"), "vacant_role_expired_designation");

  Fixture suspended(org(true));
  // dev is filled but suspended because cto is vacant. A current designation for dev does not lift
  // that, so the refusal names the suspension.
  VacancyDesignation for_dev{*Address::parse("D1-R1-R2"), "coo", "coo", suspended.engine->now(),
                             suspended.engine->now() + seconds(60)};
  ASSERT_TRUE(suspended.engine->stores().vacancies->put_designation(for_dev));
  const AccessDecision s = suspended.access("dev", public_item());
  EXPECT_EQ(s.reason, "role 'dev' is suspended due to vacant parent with auto_suspend_on_vacancy \u2014 access denied");
  EXPECT_EQ(s.audit_details.at("failure"), "suspended_role");
}

TEST(CheckAccess, ItemsNamingAnOperationPassTheRateWindowAndTheBreaker) {
  Fixture f;
  // A threshold of 1 lets a single refusal open the breaker, and the limit admits two reads of
  // read_docs in 60 s. Both are set on the head and apply to dev.
  vrix::TemporalConstraints temporal = breaker_trio(1, 60, 30);
  temporal.rate_limits = {{"read_docs", 2, 60}};
  f.store(temporal_envelope("D1-R1", temporal));

  // Without an operation the read never touches the windows.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.access("dev", public_item()).allowed);
  // These two reads use up the window, so the third is refused.
  EXPECT_TRUE(f.access("dev", public_item("read_docs")).allowed);
  EXPECT_TRUE(f.access("dev", public_item("read_docs")).allowed);
  EXPECT_EQ(f.engine->circuit_breaker().state_of("D1-R1-R2", "read_docs"), CircuitBreaker::State::Closed);

  const AccessDecision limited = f.access("dev", public_item("read_docs"));
  EXPECT_FALSE(limited.allowed);
  // The base decision had allowed the read, but the refusal replaces it: the step becomes 3 and
  // the access path is cleared.
  EXPECT_EQ(limited.step_reached, 3);
  EXPECT_EQ(limited.access_path, std::nullopt);
  EXPECT_EQ(limited.reason.rfind("rate limit exceeded \u2014 rate limit exceeded for operation 'read_docs'", 0), 0u)
      << limited.reason;
  // Comparing the full key list shows that no audit entries of the base decision are carried over.
  std::vector<std::string> keys;
  for (const auto& [key, value] : limited.audit_details) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"failure", "operation", "step"}));
  EXPECT_EQ(limited.audit_details.at("failure"), "rate_limit_exceeded");
  EXPECT_EQ(limited.audit_details.at("step"), "3f: rate_limit");

  // That denial was a failure on the breaker (threshold 1): it now holds the pair.
  const AccessDecision holding = f.access("dev", public_item("read_docs"));
  // The rate window is still full here, yet the breaker's reason is the one given. The breaker is
  // therefore asked first, although its step label 3g comes after 3f.
  EXPECT_EQ(holding.reason,
            "circuit breaker holding \u2014 circuit breaker OPEN \u2014 holding through the 30.000s cooldown before "
            "admitting a probe");
  EXPECT_EQ(holding.audit_details,
            (std::map<std::string, std::string>{
                {"failure", "circuit_breaker_open"}, {"operation", "read_docs"}, {"step", "3g: circuit_breaker"}}));

  // A denied base decision never reaches the stages.
  KnowledgeItem secret = public_item("read_docs");
  secret.classification = ClassificationLevel::Secret;
  // Ends the cooldown, so asking the breaker now would use up the probe. The state staying Open
  // below proves that the denied read never asked.
  f.clock.advance(seconds(30));
  const AccessDecision base = f.access("dev", secret);
  EXPECT_FALSE(base.allowed);
  EXPECT_NE(base.step_reached, 3);
  EXPECT_EQ(f.engine->circuit_breaker().state_of("D1-R1-R2", "read_docs"), CircuitBreaker::State::Open)
      << "no probe was taken";
  // After the cooldown (and with the window emptied) the probe goes through and closes it.
  f.clock.advance(seconds(31));
  // 61 s have passed since the first reads, so the 60 s window is empty and the 30 s cooldown is
  // over. The allowed read is reported back as a success, which closes the breaker.
  EXPECT_TRUE(f.access("dev", public_item("read_docs")).allowed);
  EXPECT_EQ(f.engine->circuit_breaker().state_of("D1-R1-R2", "read_docs"), CircuitBreaker::State::Closed);
}

TEST(CheckAccess, AnUnresolvableEnvelopeFailsTheRateStageClosed) {
  Fixture f;
  // The head allows only a and the role below only b. The lists share nothing, and computing the
  // effective envelope fails, so no limits can be read for dev.
  RoleEnvelope root = temporal_envelope("D1-R1", vrix::TemporalConstraints{});
  root.envelope.dimensions.operational = vrix::OperationalConstraints{};
  root.envelope.dimensions.operational->allowed_operations = {"a"};
  RoleEnvelope child = temporal_envelope("D1-R1-R2", vrix::TemporalConstraints{});
  child.envelope.dimensions.operational = vrix::OperationalConstraints{};
  child.envelope.dimensions.operational->allowed_operations = {"b"};
  f.store(root);
  f.store(child);
  // The item is public and would pass the base decision, so the denial comes from the stages after
  // it.
  const AccessDecision d = f.access("dev", public_item("read_docs"));
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.audit_details.at("failure"), "circuit_breaker_open") << "an unusable configuration holds first";
  EXPECT_EQ(d.reason.rfind("circuit breaker holding \u2014 circuit-breaker config/resolution failed (fail-closed) "
                           "\u2014 effective-envelope computation failed: ",
                           0),
            0u)
      << d.reason;
  // Asked directly, the rate check reports failed enforcement as its own kind, so a caller can
  // tell it from a limit that was reached.
  const RateLimitOutcome rate = f.engine->check_subject_rate_limit("D1-R1-R2", "read_docs");
  EXPECT_EQ(rate.kind, RateLimitOutcome::Kind::EnforcementFailed);
  EXPECT_EQ(f.engine->check_subject_rate_limit("D1-", "x").message,
            "subject address 'D1-' is unparseable (" + Address::parse("D1-").error().message() + ")");
}

}  // namespace engine_access_test
}  // namespace verided::governance

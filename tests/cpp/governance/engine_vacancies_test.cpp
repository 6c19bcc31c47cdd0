// Vacant and suspended roles at run time, acting-occupant designations, and the decisions
// refusing to rest on state a failed critical section may have left half changed.
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time_io.hpp"
#include "governance/engine.hpp"
#include "support/manual_clock.hpp"

namespace verided::governance {
namespace engine_vacancies_test {

using std::chrono::seconds;

RoleConfig person(std::string id, bool vacant = false) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  r.is_vacant = vacant;
  return r;
}

// D1-R1 cto (vacant and suspending the roles below it when asked), D1-R1-R2 dev, D1-R1-R3
// gone (vacant), D2-R1 coo.
OrgDefinition acme(bool cto_vacant_and_suspending = false) {
  // One argument drives both flags, because suspension of the roles below needs a cto that is
  // vacant and also set to suspend on vacancy.
  RoleConfig cto = person("cto", cto_vacant_and_suspending);
  cto.auto_suspend_on_vacancy = cto_vacant_and_suspending;
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {cto, person("dev"), person("gone", true)}, {}};
  DepartmentConfig ops{"ops", "Operations", "coo", {}, {person("coo")}, {}};
  return OrgDefinition{"acme", "Acme", {eng, ops}};
}

// An engine whose time comes from a manual clock, so expiries are reached only when a test
// advances it. The clock is declared before the engine and therefore outlives the fixture's own
// reference to it.
struct Fixture {
  explicit Fixture(OrgDefinition definition = acme()) : engine(*GovernanceEngine::build(std::move(definition))) {
    engine->set_clock(clock.wall());
  }
  core::UtcNanos now() const { return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.wall()()); }
  // The address must parse, since the result is dereferenced directly. The designation starts at
  // the current manual time, and an expiry before that is accepted here so tests can build lapsed
  // ones.
  VacancyDesignation designation(std::string_view address, std::string occupant, core::UtcNanos expires) const {
    return VacancyDesignation{*Address::parse(address), std::move(occupant), "admin", now(), expires};
  }

  testing::ManualClock clock;
  std::shared_ptr<GovernanceEngine> engine;
};

TEST(Vacancies, VacancyIsTheFlagUnlessADesignationIsInForce) {
  Fixture f;
  // The answer is an optional: an engaged true or false for a role that exists, and nullopt for
  // text that matches no role address. Comparing with false therefore also proves that the role
  // was found.
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R3"), true);
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R2"), false);
  EXPECT_EQ(f.engine->is_role_vacant("gone"), std::nullopt) << "a config role id is not an address";
  EXPECT_EQ(f.engine->is_role_vacant("D9-R1"), std::nullopt);
  EXPECT_EQ(f.engine->is_role_vacant(" D1-R1-R3"), std::nullopt) << "matched as text, not parsed";

  // A designation stored for a role that is not flagged vacant changes nothing.
  ASSERT_TRUE(f.engine->stores().vacancies->put_designation(f.designation("D1-R1-R2", "coo", f.now() + seconds(60))));
  // The designation went straight into the store because set_vacancy_designation refuses a role
  // that is neither vacant nor suspended.
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R2"), false);

  // In force up to and including its expiry, vacant again one second later.
  ASSERT_TRUE(f.engine->set_vacancy_designation(f.designation("D1-R1-R3", "dev", f.now() + seconds(10))));
  // The expiry is inclusive: granted for 10 seconds, the designation still counts at +10 and has
  // lapsed at +11.
  f.clock.advance(seconds(10));
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R3"), false);
  f.clock.advance(seconds(1));
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R3"), true);
}

TEST(Vacancies, SuspensionIsTheCompiledFlagAlone) {
  Fixture f(acme(true));
  EXPECT_EQ(f.engine->is_role_suspended("D1-R1-R2"), true);
  // The vacant cto causes the suspension but is not suspended itself; only the role beneath it is,
  // and the other department is untouched.
  EXPECT_EQ(f.engine->is_role_suspended("D1-R1"), false);
  EXPECT_EQ(f.engine->is_role_suspended("D2-R1"), false);
  EXPECT_EQ(f.engine->is_role_suspended("dev"), std::nullopt);
  // A suspended role that is not itself vacant may get an acting occupant; it stays suspended.
  ASSERT_TRUE(f.engine->set_vacancy_designation(f.designation("D1-R1-R2", "coo", f.now() + seconds(60))));
  // Suspension and vacancy are answered separately, so a designation in force leaves the suspended
  // answer at true.
  EXPECT_EQ(f.engine->is_role_suspended("D1-R1-R2"), true);
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R2"), false);
}

TEST(Vacancies, DesignationsAreRefusedInOrderAndReplaceEachOther) {
  Fixture f;
  const core::UtcNanos later = f.now() + seconds(3600);
  struct Case {
    std::string address;
    std::string occupant;
    std::string error;
  };
  // The first two cases also carry the unknown occupant 'nobody', yet report the address and the
  // role's state, which fixes the order of the checks: role exists, role is vacant or suspended,
  // occupant is known. The last case shows that an occupant is named by config id such as 'dev',
  // not by address.
  const std::vector<Case> cases{
      {"D9-R1", "nobody", "governance: cannot set vacancy designation: no role found at address 'D9-R1'"},
      {"D1-R1-R2", "nobody",
       "governance: cannot set vacancy designation: role at 'D1-R1-R2' is neither vacant nor suspended"},
      {"D1-R1-R3", "nobody", "governance: cannot set vacancy designation: acting occupant 'nobody' is not a known role"},
      {"D1-R1-R3", "D1-R1-R2",
       "governance: cannot set vacancy designation: acting occupant 'D1-R1-R2' is not a known role"},
  };
  for (const auto& c : cases) {
    auto set = f.engine->set_vacancy_designation(f.designation(c.address, c.occupant, later));
    ASSERT_FALSE(set) << c.address << " " << c.occupant;
    EXPECT_EQ(set.error().message(), c.error);
  }
  // The outer dereference unwraps a successful lookup and the inner optional is empty: none of the
  // refused calls stored anything.
  EXPECT_EQ(*f.engine->get_vacancy_designation("D1-R1-R3"), std::nullopt);

  // A lapsed expiry is stored as given; it simply never counts.
  ASSERT_TRUE(f.engine->set_vacancy_designation(f.designation("D1-R1-R3", "dev", f.now() - seconds(1))));
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R3"), true);
  ASSERT_TRUE(f.engine->set_vacancy_designation(f.designation("D1-R1-R3", "coo", later)));
  auto stored = f.engine->get_vacancy_designation("D1-R1-R3");
  // Both layers are tested, as a successful lookup may still hold no designation.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->acting_occupant, "coo") << "the second designation replaced the first";
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R3"), false);

  ASSERT_TRUE(f.engine->remove_vacancy_designation("D1-R1-R3"));
  ASSERT_TRUE(f.engine->remove_vacancy_designation("D1-R1-R3")) << "removal is idempotent";
  EXPECT_EQ(f.engine->is_role_vacant("D1-R1-R3"), true);
}

TEST(PoisonedState, DecisionsFailClosedOnceACriticalSectionThrew) {
  Fixture f;
  // Gives the vacancy check of D1-R1-R3 an expiry to compare with the clock, which is the read
  // that throws further down.
  ASSERT_TRUE(f.engine->set_vacancy_designation(f.designation("D1-R1-R3", "dev", f.now() + seconds(60))));
  KnowledgeItem item;
  item.id = "handbook";
  item.owner_address = *Address::parse("D2-R1");
  item.org_id = "acme";
  // The baseline: the same question is asked again after the poisoning, so the later denial can
  // only come from the poisoned state.
  EXPECT_TRUE(f.engine->check_access("dev", item, TrustPostureLevel::Supervised).allowed);
  EXPECT_FALSE(f.engine->state_poisoned());

  // The clock is read inside the vacancy check's critical section; a clock that throws there
  // leaves that section by an exception.
  f.engine->set_clock([]() -> std::chrono::system_clock::time_point { throw std::runtime_error("clock gone"); });
  EXPECT_THROW(f.engine->is_role_vacant("D1-R1-R3"), std::runtime_error);
  // Putting a working clock back does not clear the mark; the state stays poisoned after the cause
  // has gone.
  f.engine->set_clock(f.clock.wall());
  EXPECT_TRUE(f.engine->state_poisoned());

  const AccessDecision denied = f.engine->check_access("dev", item, TrustPostureLevel::Supervised);
  EXPECT_FALSE(denied.allowed);
  EXPECT_EQ(denied.reason, "governance state unavailable (poisoned lock) \u2014 default deny");
  EXPECT_EQ(denied.audit_details.at("failure"), "state_lock_poisoned");
  const ExplainedAccessDecision explained = f.engine->explain_access("dev", item, TrustPostureLevel::Supervised);
  EXPECT_FALSE(explained.allowed());
  // The explanation ends after a single deny step, so no later access rule is consulted.
  ASSERT_EQ(explained.steps.size(), 1u);
  EXPECT_EQ(explained.steps[0].result, ExplainResult::Deny);

  // Audit mode turns some blocked verdicts into allowed ones, so it is the mode in which a
  // poisoned state could slip through.
  f.engine->set_enforcement_mode(EnforcementMode::Audit);
  // dev is neither vacant nor suspended here, which leaves the poisoned state as the reason for
  // the block.
  auto verdict = f.engine->verify_action("D1-R1-R2", "read", {}, nullptr, std::nullopt);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->zone, GradientZone::Blocked) << "audit mode does not soften it";
  EXPECT_EQ(verdict->reason, "action 'read' blocked \u2014 governance state unavailable (poisoned lock) \u2014 failing closed");
  EXPECT_EQ(verdict->details.at("failure"), "state_lock_poisoned");
}

TEST(PoisonSharedMutex, OnlyAScopeLeftByAnExceptionPoisons) {
  core::PoisonSharedMutex mu;
  {
    core::PoisonSharedMutex::ReadGuard read(mu);
    core::PoisonSharedMutex::ReadGuard again(mu);
  }
  // A guard made and left normally while another exception unwinds the stack.
  struct LocksWhileUnwinding {
    core::PoisonSharedMutex& mu;
    // Runs while the outer exception is in flight. The guard has to notice whether its own scope
    // was left by a new exception; merely asking if some exception is active would answer yes here
    // and poison the mutex wrongly.
    ~LocksWhileUnwinding() { core::PoisonSharedMutex::WriteGuard write(mu); }
  };
  try {
    LocksWhileUnwinding locks{mu};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  {
    core::PoisonSharedMutex::WriteGuard write(mu);
    // After an early unlock the guard's destructor must neither release the lock a second time nor
    // mark the mutex.
    write.unlock();
  }
  EXPECT_FALSE(mu.poisoned());
  // Here the exception starts while the guard is alive, so the protected state may be half changed
  // and the mutex is marked.
  EXPECT_THROW(
      {
        core::PoisonSharedMutex::WriteGuard write(mu);
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  EXPECT_TRUE(mu.poisoned());
  core::PoisonSharedMutex::WriteGuard usable(mu);  // the lock itself stays usable
}

}  // namespace engine_vacancies_test
}  // namespace verided::governance

namespace verided::governance {

TEST(VacancyDesignationLasting, ExpiryHoursOutsideTheInstantRangeAreRefusedWithoutOverflow) {
  const Address role = *Address::parse("D1-R1");
  const core::UtcNanos now{std::chrono::nanoseconds(1'700'000'000'000'000'000)};
  constexpr std::int64_t kNanosPerHour = 3'600'000'000'000;
  // The hours up to the last instant of year 9999, and those up to where a 64-bit nanosecond
  // count ends (2262), which no longer bound a designation.
  const auto most = static_cast<std::int64_t>((core::kLastInstantNanos - now.time_since_epoch().count().wide()) /
                                              kNanosPerHour);
  // Rounds down to 2,089,825 hours. One hour more no longer fits a signed 64-bit nanosecond count,
  // yet the table expects it to be made, so the sum has to be computed in a wider type.
  const std::int64_t clock_most =
      (std::numeric_limits<std::int64_t>::max() - 1'700'000'000'000'000'000) / kNanosPerHour;
  struct Case {
    std::int64_t hours;
    bool made;
  };
  // Zero and negative hours are valid input and simply give a designation that ends now or
  // earlier. The two extreme values would overflow 64 bits when multiplied by the nanoseconds in
  // an hour, and must come back as a refusal.
  const std::vector<Case> cases{{24, true},
                                {0, true},
                                {-1, true},
                                {clock_most + 1, true},
                                {most, true},
                                {most + 1, false},
                                {std::numeric_limits<std::int64_t>::max(), false},
                                {std::numeric_limits<std::int64_t>::min(), false}};
  for (const auto& c : cases) {
    auto d = VacancyDesignation::lasting(role, "acting", "by", now, c.hours);
    ASSERT_EQ(d.has_value(), c.made) << c.hours;
    if (!d) continue;
    EXPECT_EQ(d->designated_at, now);
    EXPECT_EQ(d->expires_at - now, std::chrono::hours(c.hours)) << c.hours;
    // With 0 hours the expiry equals now and still counts, as the bound is inclusive; with -1 the
    // object exists but is already lapsed.
    EXPECT_EQ(d->in_force_at(now), c.hours >= 0) << c.hours;
  }
}

}  // namespace verided::governance

// The governed task engine's task run over a scripted governance engine: the order of the
// verdict, the holds, the budget gate, the delegate and the booking, the snapshot cache, and
// admission under the agent limit from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "observability/diag.hpp"
#include "pellix/agents/engine_setup/zarn_engine.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

namespace gov = ::verided::governance;
using core::json::Json;
using core::json::JsonObject;

// Answers each action with the zone scripted for it (approval otherwise), fails the actions
// scripted to fail, and keeps envelopes whose fingerprint the test may change.
class ScriptedEngine final : public gov::GovernanceEngine {
 public:
  ScriptedEngine()
      : GovernanceEngine(std::make_shared<const gov::CompiledOrganisation>(gov::CompiledOrganisation{"acme"})) {}

  // The action text is checked first, then the scripted failures, then the zone. An action without
  // a script is approved, so tests name just the exceptions.
  Result<gov::Verdict, gov::GovernanceError> verify_action(std::string_view role, std::string_view action,
                                                           const std::map<std::string, double>&, std::optional<double>,
                                                           std::optional<std::string_view>) override {
    // The admission test calls in from several threads, so the counters and maps are used under
    // the lock.
    std::lock_guard lock(mu);
    ++verdicts;
    if (auto bad = gov::check_action_text(action)) return unexpected(*bad);
    if (failing.count(std::string(action))) return unexpected(gov::GovernanceError{"policy store offline"});
    const auto zone = zones.count(std::string(action)) ? zones.at(std::string(action)) : gov::GradientZone::AutoApproved;
    return gov::Verdict{zone, "scripted reason", std::string(action), std::string(role),
                        JsonObject{{"rule", Json("r1")}}};
  }
  // The role is ignored: each snapshot carries the current fingerprint in its first hash byte.
  // Changing the fingerprint is therefore enough to make earlier snapshots stale.
  Result<gov::EffectiveEnvelopeSnapshot, gov::GovernanceError> compute_envelope(
      std::string_view, std::optional<std::string_view>) override {
    std::lock_guard lock(mu);
    if (envelope_fails) return unexpected(gov::GovernanceError{"envelope store offline"});
    gov::EffectiveEnvelopeSnapshot s;
    s.version_hash[0] = fingerprint;
    return s;
  }
  Result<bool, gov::GovernanceError> is_snapshot_current(std::string_view,
                                                         const gov::EffectiveEnvelopeSnapshot& s) override {
    std::lock_guard lock(mu);
    ++staleness_checks;
    // A failed check is an error, distinct from the answer false, so a test can tell the engine's
    // handling of the two apart.
    if (staleness_fails) return unexpected(gov::GovernanceError{"unparsable address"});
    return s.version_hash[0] == fingerprint;
  }

  std::mutex mu;
  std::map<std::string, gov::GradientZone> zones;
  std::set<std::string> failing;
  bool envelope_fails = false;
  bool staleness_fails = false;
  std::uint8_t fingerprint = 1;
  int verdicts = 0;
  int staleness_checks = 0;
};

// Answers the scripted result (or failure) and counts its calls and the most at once.
class ScriptedDelegate final : public TaskDelegate {
 public:
  async::Task<Result<DelegateResult, std::string>> execute(std::string task_id, JsonObject inputs) override {
    // The count is taken from the increment itself, as a separate read could already include other
    // calls.
    const int now = ++in_flight;
    int seen = most_at_once.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends as soon
    // as another call has stored a value at least as high: with now at 3 and another call storing
    // 4, seen becomes 4 and nothing is written.
    while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
    }
    ++calls;
    {
      // The engine runs up to its agent limit of tasks at once, each calling in here.
      std::lock_guard lock(mu_);
      last_task_ = task_id;
      last_inputs_ = std::move(inputs);
    }
    // Sleeps outside the lock, so calls overlap here and in_flight shows how many the engine
    // admitted at once.
    if (hold_for.count() > 0) std::this_thread::sleep_for(hold_for);
    // Lowered before the failure branch, so both ways out give the count back.
    --in_flight;
    if (failure) co_return unexpected(*failure);
    co_return DelegateResult{JsonObject{{"done", Json(true)}}, cost, success};
  }

  // These settings have no lock of their own. Tests set them before the run that reads them.
  double cost = 0.0;
  bool success = true;
  std::optional<std::string> failure;
  std::chrono::milliseconds hold_for{0};
  std::atomic<int> calls{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_at_once{0};

  // Returns a copy made under the lock, so the caller does not hold a reference into changing
  // state.
  std::string last_task() const {
    std::lock_guard lock(mu_);
    return last_task_;
  }
  JsonObject last_inputs() const {
    std::lock_guard lock(mu_);
    return last_inputs_;
  }

 private:
  mutable std::mutex mu_;
  std::string last_task_;
  JsonObject last_inputs_;
};

// Keeps hold of the scripted governance and delegate that the engine works with, so a test can
// change the script between runs and inspect the calls afterwards.
struct RunnerFixture {
  explicit RunnerFixture(double budget, std::size_t max_agents = 50, bool auto_hold = true)
      : governance(std::make_shared<ScriptedEngine>()),
        engine(ZarnEngine::with_engine(governance, OrchZarnEngineConfig{"", budget, max_agents, auto_hold})),
        delegate(std::make_shared<ScriptedDelegate>()) {}

  // The role address is the same in each run, so the snapshot cache has at most one entry in these
  // tests.
  Result<DelegateResult, executor::OrchestrationError> run(const std::string& task_id, JsonObject inputs = {}) {
    return async::testing::run_task(engine.run_task("d1-r1", task_id, std::move(inputs), delegate));
  }
  // The marker "<ran>" stands for success, which lets a test compare one string for either
  // outcome.
  std::string failure(const std::string& task_id) {
    auto r = run(task_id);
    return r ? std::string("<ran>") : r.error().to_string();
  }

  // Members are initialised in the order of declaration, and the engine is built from governance,
  // so governance has to stay above it.
  std::shared_ptr<ScriptedEngine> governance;
  ZarnEngine engine;
  std::shared_ptr<ScriptedDelegate> delegate;
};

// Returns what follows the prefix, which is the id of the hold. A text with nothing after the
// prefix gives an empty string, which then fails the comparison with a real id.
std::string held_id_of(const std::string& text, const std::string& prefix) {
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  return text.size() > prefix.size() ? text.substr(prefix.size()) : "";
}

TEST(ZarnTaskRun, AnApprovedTaskRunsTheDelegateAndBooksItsCost) {
  RunnerFixture f(100.0);
  f.delegate->cost = 25.0;
  // A delegate's success flag is part of its answer and not an error of the run: the task did its
  // work and its cost counts.
  f.delegate->success = false;  // passed through, and still booked
  auto r = f.run("summarise", JsonObject{{"b", Json(1)}, {"a", Json(2)}});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->cost_usd, 25.0);
  EXPECT_EQ(f.delegate->last_task(), "summarise");
  EXPECT_EQ(Json(f.delegate->last_inputs()).dump(), "{\"a\":2,\"b\":1}");
  // 25 of 100 dollars are booked, so 75 percent remain.
  EXPECT_EQ(f.engine.budget_remaining_pct(), 75.0);
  EXPECT_EQ(f.engine.active_tasks(), 0u);
  // An approved run leaves the role's envelope snapshot in the cache.
  EXPECT_EQ(f.engine.snapshots()->size(), 1u);
}

TEST(ZarnTaskRun, VerdictsStopOrPassTheTask) {
  struct Case {
    const char* task;
    gov::GradientZone zone;
    bool auto_hold;
    bool runs;
    std::string text_prefix;
  };
  // Flagged passes like approved. Held stops the task only while auto_hold is on; with it off the
  // same zone runs the delegate.
  const Case cases[] = {
      {"t-approved", gov::GradientZone::AutoApproved, true, true, ""},
      {"t-flagged", gov::GradientZone::Flagged, true, true, ""},
      {"t-held-off", gov::GradientZone::Held, false, true, ""},
      {"t-blocked", gov::GradientZone::Blocked, true, false,
       "governance violation: action 't-blocked' blocked by governance: scripted reason"},
      {"t-held", gov::GradientZone::Held, true, false, "bypass required for held action "},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, so the call and hold counts start at zero.
    RunnerFixture f(10.0, 50, c.auto_hold);
    f.governance->zones[c.task] = c.zone;
    const std::string text = f.failure(c.task);
    EXPECT_EQ(f.delegate->calls.load(), c.runs ? 1 : 0) << c.task;
    if (c.runs) {
      EXPECT_EQ(text, "<ran>") << c.task;
      continue;
    }
    EXPECT_EQ(text.rfind(c.text_prefix, 0), 0u) << text;
    // A refused task must not keep its slot, or repeated refusals would use up the agent limit.
    EXPECT_EQ(f.engine.active_tasks(), 0u);
    if (c.zone != gov::GradientZone::Held) {
      // A blocked action is final, so nothing is left waiting for a decision. Only the held case
      // below files an entry.
      EXPECT_EQ(f.engine.held_actions()->pending_count(), 0u);
      continue;
    }
    const auto holds = f.engine.held_actions()->pending_holds();
    ASSERT_EQ(holds.size(), 1u);
    // The id in the error text is the id of the pending hold, which lets a caller find the entry
    // to decide on.
    EXPECT_EQ(holds[0].id.to_string(), held_id_of(text, c.text_prefix));
    EXPECT_TRUE(holds[0].agent_id.is_nil());
    EXPECT_EQ(holds[0].action_description, "governance hold for 't-held'");
    ASSERT_TRUE(holds[0].details.has_value());
    // The engine's own details are nested under "details" beside the role, zone and reason. Keys
    // come out sorted, so the whole text can be compared.
    EXPECT_EQ(holds[0].details->dump(),
              "{\"action\":\"t-held\",\"details\":{\"rule\":\"r1\"},\"reason\":\"scripted reason\","
              "\"role_address\":\"d1-r1\",\"zone\":\"Held\"}");
  }
}

TEST(ZarnTaskRun, AFailedVerdictHidesTheEnginesText) {
  RunnerFixture f(10.0);
  f.governance->failing.insert("t-down");
  // The empty and the two-line action are not in the failing set, yet end with the same message.
  // It names the action and leaves out the cause, such as "policy store offline".
  for (const std::string task : {"t-down", "", "line\nbreak"}) {
    EXPECT_EQ(f.failure(task), "governance violation: governance check failed for '" + task + "'");
  }
  EXPECT_EQ(f.delegate->calls.load(), 0);
  // A run whose verdict failed stores no snapshot.
  EXPECT_EQ(f.engine.snapshots()->size(), 0u);
}

TEST(ZarnTaskRun, AnExhaustedBudgetHoldsWithoutCallingTheDelegate) {
  // A budget of zero counts as exhausted before anything is spent, so the first task already meets
  // the gate.
  RunnerFixture f(0.0);
  EXPECT_TRUE(f.engine.is_budget_exhausted());
  const std::string text = f.failure("t1");
  const std::string id = held_id_of(text, "bypass required for held action ");
  EXPECT_EQ(f.delegate->calls.load(), 0);
  const auto holds = f.engine.held_actions()->pending_holds();
  ASSERT_EQ(holds.size(), 1u);
  // The action itself was approved; the hold comes from the budget, and its description is what
  // tells it apart from a governance hold.
  EXPECT_EQ(holds[0].id.to_string(), id);
  EXPECT_EQ(holds[0].action_description, "budget exhausted for 't1'");
  ASSERT_TRUE(holds[0].timeout.has_value());
  // The hold carries a time limit of one hour.
  EXPECT_EQ(*holds[0].timeout, std::chrono::seconds(3600));
}

TEST(ZarnTaskRun, ACostPastTheRemainderExhaustsTheBudget) {
  auto sink = observability::CaptureSink::install(observability::Level::Warn);
  // One dollar is 1,000,000 microdollars. The first run books 750,000 and leaves 250,000; the
  // second costs 500,000, so the booking stops at the allocation.
  RunnerFixture f(1.0);
  f.delegate->cost = 0.75;
  ASSERT_TRUE(f.run("t1"));
  f.delegate->cost = 0.5;
  auto second = f.run("t2");
  ASSERT_TRUE(second);
  // The caller still sees the real cost of 0.5 and not the part that fitted the budget.
  EXPECT_EQ(second->cost_usd, 0.5);
  EXPECT_EQ(f.engine.budget_remaining_pct(), 0.0);
  EXPECT_TRUE(f.engine.is_budget_exhausted());
  EXPECT_EQ(f.engine.budget()->total_consumed(), 1'000'000u);
  // The next run is held at the gate instead of passing it for ever.
  EXPECT_EQ(f.failure("t3").rfind("bypass required for held action ", 0), 0u);
  // The third task did not reach the delegate, so the count stays at two.
  EXPECT_EQ(f.delegate->calls.load(), 2);
  const auto warned = sink->events_for("pellix_agents::zarn_engine");
  sink->uninstall();
  // The first booking fitted and gives no warning. The one event belongs to t2 and names its cost
  // and the 250,000 that were left before it.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("task_id"), "t2");
  EXPECT_EQ(*warned[0].field("cost_usd"), "0.5");
  EXPECT_EQ(*warned[0].field("remainder_microdollars"), "250000");
}

TEST(ZarnTaskRun, CostsThatAreNotBooked) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double cost;
    std::string failure;  // empty: the run succeeds and nothing is booked
  };
  // Zero, negative and NaN costs are passed back and nothing is booked. Infinity and 1e14 fail the
  // run although the delegate has already answered: 1e14 dollars are 1e20 microdollars, above the
  // 64-bit maximum of about 1.8e19.
  const Case cases[] = {
      {0.0, ""},
      {-3.0, ""},
      {nan, ""},
      {inf,
       "envelope adapter error: delegate reported an unbookable cost: financial: inf is not a representable budget "
       "amount: allocation amount is non-finite: inf"},
      {1e14,
       "envelope adapter error: delegate reported an unbookable cost: financial: 100000000000000 is not a "
       "representable budget amount: amount out of representable range: 100000000000000 dollars exceeds the "
       "microdollar (u64) domain"},
  };
  for (const auto& c : cases) {
    RunnerFixture f(10.0);
    f.delegate->cost = c.cost;
    auto r = f.run("t1");
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << c.cost;
      // NaN is not equal to itself, so it needs a test of its own.
      EXPECT_TRUE(std::isnan(c.cost) ? std::isnan(r->cost_usd) : r->cost_usd == c.cost);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.failure);
    }
    EXPECT_EQ(f.engine.budget()->total_consumed(), 0u) << c.cost;
  }
}

TEST(ZarnTaskRun, ADelegateFailureIsWrapped) {
  RunnerFixture f(10.0);
  // The delegate's text is kept whole behind two prefixes, one for the kind of error and one for
  // the stage.
  f.delegate->failure = "Python delegate failed: ValueError: boom";
  EXPECT_EQ(f.failure("t1"), "agent spawn failed: delegate execution failed: Python delegate failed: ValueError: boom");
  EXPECT_EQ(f.engine.active_tasks(), 0u);
}

TEST(ZarnTaskRun, StaleSnapshotsAreDroppedAndRefreshed) {
  RunnerFixture f(10.0);
  ASSERT_TRUE(f.run("t1"));
  // The first byte is the fingerprint the scripted engine had during t1.
  ASSERT_EQ(f.engine.snapshots()->find("d1-r1")->version_hash[0], 1);
  // A blocked run after the envelopes changed drops the stale entry and stores none.
  f.governance->fingerprint = 2;
  // The cached snapshot holds 1 and the engine now has 2, so the entry is dropped. The block ends
  // the run before a new one is stored, which leaves the cache empty.
  f.governance->zones["t-blocked"] = gov::GradientZone::Blocked;
  EXPECT_NE(f.failure("t-blocked"), "<ran>");
  EXPECT_EQ(f.engine.snapshots()->size(), 0u);
  // An approved run fetches the envelope again, now with fingerprint 2.
  ASSERT_TRUE(f.run("t2"));
  EXPECT_EQ(f.engine.snapshots()->find("d1-r1")->version_hash[0], 2);
  // A failed check drops the entry; a failed refresh leaves the cache as it is and the run goes on.
  f.governance->staleness_fails = true;
  // Both calls fail for t3: the check costs the cached entry, and the refresh cannot replace it.
  // The task still runs, as the cache is not a condition for it.
  f.governance->envelope_fails = true;
  // The capture level has to be Debug, since the event expected below is logged at that level.
  auto sink = observability::CaptureSink::install(observability::Level::Debug);
  ASSERT_TRUE(f.run("t3"));
  const auto events = sink->events_for("pellix_agents::zarn_engine");
  sink->uninstall();
  EXPECT_EQ(f.engine.snapshots()->size(), 0u);
  // One event, and its error is that of the refresh; the failed check adds none here.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Debug);
  EXPECT_EQ(*events[0].field("role_address"), "d1-r1");
  EXPECT_NE(events[0].field("error")->find("envelope store offline"), std::string::npos);
}

TEST(ZarnTaskRun, AdmissionNeverPassesTheLimit) {
  // A limit of zero refuses the first task, with no task active.
  RunnerFixture zero(10.0, 0);
  EXPECT_EQ(zero.failure("t1"), "max agents exceeded: limit 0, currently active 0");

  RunnerFixture f(1000.0, 4);
  // Holding each call for 30 ms makes the runs likely to overlap; without it they could finish one
  // after another and the limit would go untested.
  f.delegate->hold_for = std::chrono::milliseconds(30);
  std::atomic<int> ran{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      auto r = async::testing::run_task_alone(f.engine.run_task("d1-r1", "t", {}, f.delegate));
      if (r) {
        ++ran;
      } else if (r.error().to_string().rfind("max agents exceeded: limit 4, currently active ", 0) == 0) {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  // How many are refused depends on timing, so just the sum is fixed. A run that failed for
  // another reason is counted in neither and makes the sum fall short of 16.
  EXPECT_EQ(ran + refused, 16);
  EXPECT_GE(ran.load(), 1);
  // Measured inside the delegate, so this checks the real overlap and not the engine's own count.
  EXPECT_LE(f.delegate->most_at_once.load(), 4);
  EXPECT_EQ(f.engine.active_tasks(), 0u);
}

TEST(ZarnEngineSimplePath, OnlyTheBudgetAndModelApply) {
  auto sink = observability::CaptureSink::install(observability::Level::Warn);
  ZarnEngine engine = ZarnEngine::with_engine(std::make_shared<ScriptedEngine>(), OrchZarnEngineConfig{});
  // The limit of 5 and the switched-off hold differ from the values the engine keeps, 50 and true,
  // so both must show up in the warning.
  const OrchZarnEngineConfig given{"gpt-4o", 12.0, 5, false};
  engine.apply_simple_configuration(&given, {"envelopes", "clearances"});
  EXPECT_EQ(engine.config().model, "gpt-4o");
  EXPECT_EQ(engine.config().budget_usd, 12.0);
  // The budget itself is renewed along with the configured number: 12 dollars are 12,000,000
  // microdollars.
  EXPECT_EQ(engine.budget()->total_allocated(), 12'000'000u);
  EXPECT_EQ(engine.config().max_agents, 50u);
  EXPECT_TRUE(engine.config().auto_hold_on_governance);
  // A negative budget is ignored and the earlier 12 stays. The other two settings match the
  // engine's, so this call has nothing to warn about.
  const OrchZarnEngineConfig negative{"", -5.0, 50, true};
  engine.apply_simple_configuration(&negative, {});
  EXPECT_EQ(engine.config().budget_usd, 12.0);
  const auto warned = sink->events_for("pellix_agents::zarn_engine");
  sink->uninstall();
  // Both calls ran under the sink, so a single event means that the second gave no warning.
  ASSERT_EQ(warned.size(), 1u);
  // The names passed by the caller come first, followed by the settings that differ.
  EXPECT_EQ(*warned[0].field("not_applied"), "envelopes, clearances, max_agents, auto_hold_on_governance");
}

}  // namespace
}  // namespace verided::pellix::agents

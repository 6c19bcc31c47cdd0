// The governed agent over a real governance engine: default deny, registrations that only
// tighten, the tool context handed to the engine, and a recording agent that writes its row
// and its evidence before the verdict returns, refusing the decision (and correcting the
// trail) when a write fails. Stores and sinks that fail on demand stand in for a full disk.
#include "zarn/governed_agent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "observability/diag.hpp"
#include "zarn_temp_dir.hpp"

namespace verided::zarn {
namespace {

using governance::Address;
using governance::DepartmentConfig;
using governance::GovernanceEngine;
using governance::OrgDefinition;
using governance::RoleConfig;
using governance::RoleEnvelope;

// Gives the role a name derived from its id and leaves the other fields at their defaults.
RoleConfig person(std::string id) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  return r;
}

// D1-R1 cto, D1-R1-R2 dev.
std::shared_ptr<GovernanceEngine> engine() {
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {person("cto"), person("dev")}, {}};
  auto built = GovernanceEngine::build(OrgDefinition{"acme", "Acme", {eng}});
  EXPECT_TRUE(built);
  // Stores an envelope for D1-R1, the role that the agents in these tests act as, with its
  // operational dimension set to default constraints.
  RoleEnvelope e;
  e.role_address = *Address::parse("D1-R1");
  e.version = 1;
  e.envelope.dimensions.operational = vrix::OperationalConstraints{};
  EXPECT_TRUE((*built)->stores().envelopes->put_role_envelope(e));
  return *built;
}

// Fails every append once `fail_after` appends have succeeded; counts the attempts. Like any
// store, it is appended to from many threads at once.
class FlakyStore final : public TieredAuditStore {
 public:
  explicit FlakyStore(PostureTier tier) : inner_(tier) {}
  PostureTier posture_tier() const override { return inner_.posture_tier(); }
  Result<void, AuditError> append(const TieredAuditEvent& event) override {
    // Counts before deciding the outcome, so refused attempts are included. A test can thus tell
    // an append that failed from one that was never tried.
    ++attempts;
    // A refused event never reaches inner_, so reading shows only the rows that were really
    // stored.
    if (!take_success()) return unexpected(AuditError::io("No space left on device (os error 28)"));
    return inner_.append(event);
  }
  // Counting and reading ignore fail_after, so a test can still inspect the rows after appends
  // have started to fail.
  Result<std::uint64_t, AuditError> count() const override { return inner_.count(); }
  Result<std::vector<TieredAuditEvent>, AuditError> read_all() const override { return inner_.read_all(); }

  int fail_after = -1;  // appends that still succeed; -1: all. Set before the appends start.
  // Atomic because it is incremented outside the lock.
  std::atomic<int> attempts{0};

 private:
  // Uses up one permitted success. With fail_after at 1, the first call lowers it to 0 and
  // succeeds, and the second finds 0 and fails, as do all later ones. At -1 neither branch applies
  // and each call succeeds.
  bool take_success() {
    std::lock_guard lock(mu_);
    if (fail_after == 0) return false;
    if (fail_after > 0) --fail_after;
    return true;
  }

  // Guards the countdown in fail_after, so two threads cannot both take the last success. It is
  // released before the inner append starts.
  std::mutex mu_;
  InMemoryTieredAuditStore inner_;
};

// A sink that refuses evidence while `failing` is set. Refused evidence is not kept, so records()
// shows only what was emitted successfully.
class FlakySink final : public ObservationSink {
 public:
  Result<void, ObservationError> emit(const Evidence& evidence) override {
    if (failing) return unexpected(ObservationError{ObservationError::Kind::Io, "Broken pipe (os error 32)"});
    return inner_.emit(evidence);
  }
  Result<std::uint64_t, ObservationError> evidence_count() const override { return inner_.evidence_count(); }
  std::vector<Evidence> records() const { return inner_.records(); }
  // A plain bool without a lock, so set it while no other thread is emitting.
  bool failing = false;

 private:
  InMemoryObservationSink inner_;
};

struct Recording {
  Recording() {
    TieredAuditRouter::Stores stores;
    // The index doubles as the tier's numeric value, both here and in rows(). That is how the
    // tests below reach the guardian store as flaky[1].
    for (std::size_t i = 0; i < 4; ++i) {
      flaky[i] = std::make_shared<FlakyStore>(static_cast<PostureTier>(i));
      stores[i] = flaky[i];
    }
    sink = std::make_shared<FlakySink>();
    // Has to come after the loop and the sink, because it takes the finished stores and the sink
    // pointer.
    recorder = GovernanceRecorder{engine(), std::make_shared<TieredAuditRouter>(stores), sink};
  }
  // Agents made here share one recorder, so their rows and evidence end up in the same stores and
  // sink, even with different postures.
  std::shared_ptr<GovernedAgent> agent(TrustPostureLevel posture = TrustPostureLevel::Supervised) {
    auto made = GovernedAgent::with_recorder(recorder, "D1-R1", posture);
    EXPECT_TRUE(made) << made.error().message();
    return *made;
  }
  // Reads the tier's store directly, not through the router, so it sees what was really appended.
  std::vector<TieredAuditEvent> rows(PostureTier tier = PostureTier::Zone2Guardian) {
    return *flaky[static_cast<std::size_t>(tier)]->read_all();
  }
  std::array<std::shared_ptr<FlakyStore>, 4> flaky;
  std::shared_ptr<FlakySink> sink;
  GovernanceRecorder recorder;
};

TEST(GovernedAgent, ConstructionNeedsARoleTheEngineKnows) {
  auto e = engine();
  auto agent = GovernedAgent::create(e, "D1-R1", TrustPostureLevel::Supervised);
  ASSERT_TRUE(agent);
  EXPECT_FALSE((*agent)->is_recording());
  EXPECT_EQ((*agent)->role_address(), "D1-R1");
  EXPECT_EQ((*agent)->posture(), "supervised");
  ASSERT_TRUE((*agent)->context());
  // Keeps the context from before the refresh, so the comparison below can show that refreshing
  // put a different one in place.
  const auto first = (*agent)->context();
  ASSERT_TRUE((*agent)->refresh_context());
  EXPECT_NE((*agent)->context(), first);

  // "D9-R1" is a well-formed address that the organization does not contain, while "D1" already
  // fails to parse. The first gives a role error, the second passes the parser's own error on.
  auto unknown = GovernedAgent::create(e, "D9-R1", TrustPostureLevel::Supervised);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "role not found: 'D9-R1'");
  auto bad = GovernedAgent::create(e, "D1", TrustPostureLevel::Supervised);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), governance::ZarnError(Address::parse("D1").error()).message());
}

// The steps build on each other: each call is judged against the entry left by the last accepted
// registration, so their order matters.
TEST(GovernedAgent, RegistrationsOnlyTighten) {
  auto agent = *GovernedAgent::create(engine(), "D1-R1", TrustPostureLevel::Supervised);
  const std::string cost_refusal =
      "governance: re-registration of tool 'send_email' would widen its governance policy by loosening the declared "
      "cost (from Some(10.0) to {} USD); the declared cost is evaluated as the 'transaction_amount' context key, so "
      "lowering or removing it weakens the financial dimension. Unregister the tool first to loosen its policy.";
  // Fills the "{}" in the refusal with the cost that was offered. It works on a copy, so the
  // template can be used again.
  auto cost_text = [&](const std::string& to) {
    std::string s = cost_refusal;
    return s.replace(s.find("{}"), 2, to);
  };
  auto resource_text = [](const std::string& tool, const std::string& from, const std::string& to) {
    return "governance: re-registration of tool '" + tool +
           "' may widen its governance policy by changing the declared resource (from " + from + " to " + to +
           "); the declared resource is evaluated as the data source of the data-access dimension, and this validator "
           "sees no envelope, so it cannot prove ANY change no-looser — declaring a resource, dropping one, and "
           "retargeting are all refused. Unregister the tool first to change it.";
  };
  // Reduces a result to "ok" or its message, so each line below states the complete outcome of one
  // registration.
  auto message = [](const Result<void, governance::ZarnError>& r) { return r ? std::string("ok") : r.error().message(); };

  EXPECT_EQ(message(agent->register_tool("", std::nullopt, std::nullopt)),
            "governance: tool action name must not be empty");
  EXPECT_EQ(message(agent->register_tool("send_email", 5.0, std::nullopt)), "ok");
  EXPECT_EQ(message(agent->register_tool("send_email", 10.0, std::nullopt)), "ok");
  // The refusal quotes 10.0 as the old cost, so the raise from 5.0 to 10.0 did replace the entry.
  EXPECT_EQ(message(agent->register_tool("send_email", 2.0, std::nullopt)), cost_text("Some(2.0)"));
  EXPECT_EQ(message(agent->register_tool("send_email", std::nullopt, std::nullopt)), cost_text("None"));
  // NaN is not lower than 10.0 in a floating-point comparison, so a plain "lower than" test would
  // let it through. It has to be refused like a lowered cost.
  EXPECT_EQ(message(agent->register_tool("send_email", std::nan(""), std::nullopt)), cost_text("Some(NaN)"));
  // The cost is unchanged here, so the refusal comes from the resource alone.
  EXPECT_EQ(message(agent->register_tool("send_email", 10.0, "/a")), resource_text("send_email", "None", "Some(\"/a\")"));
  EXPECT_EQ(message(agent->register_tool("send_email", 10.0, std::nullopt)), "ok") << "the entry kept 10.0";
  // The result tells whether an entry was removed, so the second call returns false.
  EXPECT_TRUE(agent->unregister_tool("send_email"));
  EXPECT_FALSE(agent->unregister_tool("send_email"));
  EXPECT_EQ(message(agent->register_tool("send_email", 1.0, std::nullopt)), "ok") << "loosened after unregistering";

  EXPECT_EQ(message(agent->register_tool_with_description("read", std::nullopt, "/a", "first")), "ok");
  EXPECT_EQ(message(agent->register_tool("read", std::nullopt, "/b")),
            resource_text("read", "Some(\"/a\")", "Some(\"/b\")"));
  EXPECT_EQ(message(agent->register_tool("read", std::nullopt, std::nullopt)),
            resource_text("read", "Some(\"/a\")", "None"));
  // Adding a cost where none was declared tightens the policy, and a new description does not
  // count as a change of policy.
  EXPECT_EQ(message(agent->register_tool_with_description("read", 3.0, "/a", "second")), "ok")
      << "no cost accepts any cost with the same resource";

  ASSERT_TRUE(agent->register_tool("Bravo", std::nullopt, std::nullopt));
  // "Bravo" was registered last but is listed first: the names come back sorted with upper case
  // before lower case. Lookup is case-sensitive too.
  EXPECT_EQ(agent->registered_tools(), (std::vector<std::string>{"Bravo", "read", "send_email"}));
  EXPECT_TRUE(agent->is_tool_registered("Bravo"));
  EXPECT_FALSE(agent->is_tool_registered("bravo"));
}

TEST(GovernedAgent, EnforcementOnlyDecidesWithoutWriting) {
  auto agent = *GovernedAgent::create(engine(), "D1-R1", TrustPostureLevel::Supervised);
  // A tool nobody registered gives a verdict of Blocked, not an error. Callers therefore have to
  // look at the zone as well as at whether the call succeeded.
  auto denied = agent->check_tool("x");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->zone, GradientZone::Blocked);
  EXPECT_EQ(denied->reason, "action 'x' is not registered (default-deny)");
  EXPECT_EQ(denied->role_address, "D1-R1");
  EXPECT_TRUE(denied->details.empty());

  ASSERT_TRUE(agent->register_tool("plain", std::nullopt, std::nullopt));
  auto plain = agent->check_tool("plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->zone, GradientZone::AutoApproved);
  // The declared cost reaches the engine as "transaction_amount": a NaN cost is caught there.
  ASSERT_TRUE(agent->register_tool("nan_cost", std::nan(""), std::nullopt));
  // The first registration accepts a NaN cost, since there is no earlier entry it could loosen. It
  // is the decision that blocks it, naming the context key at fault.
  auto nan = agent->check_tool("nan_cost");
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->zone, GradientZone::Blocked);
  EXPECT_EQ(nan->details.at("key"), "transaction_amount");
  // An engine error comes back unchanged.
  ASSERT_TRUE(agent->register_tool(std::string(641, 'a'), std::nullopt, std::nullopt));
  // Registration accepts the long name, and only the engine refuses it. The outcome is an error
  // without a verdict, unlike the denials above.
  auto long_action = agent->check_tool(std::string(641, 'a'));
  ASSERT_FALSE(long_action);
  EXPECT_EQ(long_action.error().message(), "action refused: exceeds maximum length");
}

TEST(GovernedAgent, RecordingWritesRowAndEvidenceBeforeReturning) {
  Recording rec;
  auto agent = rec.agent();
  EXPECT_TRUE(agent->is_recording());
  auto denied = agent->check_tool("x");
  ASSERT_TRUE(denied);
  // Read straight after check_tool() with no flush or wait, so the row and the evidence must
  // already be there when the verdict is returned.
  auto rows = rec.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "x");
  EXPECT_EQ(rows[0].zone, GradientZone::Blocked);
  EXPECT_EQ(rows[0].reason, "action 'x' is not registered (default-deny)");
  EXPECT_EQ(rows[0].posture, TrustPostureLevel::Supervised);
  auto evidence = rec.sink->records();
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_EQ(evidence[0].schema, "zarn.governance.verdict.v1");
  EXPECT_EQ(evidence[0].source, "D1-R1");
  EXPECT_EQ(evidence[0].gradient, GradientZone::Blocked);
  const std::string payload =
      "{\"details\":{},\"reason\":\"action 'x' is not registered (default-deny)\",\"role_address\":\"D1-R1\"}";
  // Compares the whole serialized payload, so the key order and the empty details object are
  // checked as well.
  EXPECT_EQ(evidence[0].payload.dump(), payload);

  // A continuous-insight agent's rows land in zone 3.
  auto insight = rec.agent(TrustPostureLevel::ContinuousInsight);
  // Registrations belong to an agent, not to the shared recorder, so this second agent needs its
  // own.
  ASSERT_TRUE(insight->register_tool("plain", std::nullopt, std::nullopt));
  ASSERT_TRUE(insight->check_tool("plain"));
  EXPECT_EQ(rec.rows(PostureTier::Zone3Cognate).size(), 1u);
  EXPECT_EQ(rec.rows(PostureTier::Zone3Cognate)[0].zone, GradientZone::AutoApproved);
}

TEST(GovernedAgent, AFailedWriteRefusesTheDecision) {
  auto capture = observability::CaptureSink::install();
  // Both expected refusals quote the engine's verdict, auto_approved, although the caller gets an
  // error: an approval that cannot be recorded does not count as one.
  const std::string audit_refusal =
      "governance: governance decision for action 'plain' could not be recorded at the audit stage: audit I/O error: No "
      "space left on device (os error 28); refusing the action because it cannot be audited (engine verdict was "
      "auto_approved)";
  const std::string evidence_refusal =
      "governance: governance decision for action 'plain' could not be recorded at the observation stage: observation "
      "I/O error: Broken pipe (os error 32); refusing the action because it cannot be audited (engine verdict was "
      "auto_approved)";
  {
    Recording rec;
    auto agent = rec.agent();
    ASSERT_TRUE(agent->register_tool("plain", std::nullopt, std::nullopt));
    // With 0 successes left, the very first row fails.
    rec.flaky[1]->fail_after = 0;
    auto refused = agent->check_tool("plain");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), audit_refusal);
    // The row is written first and the evidence only after it succeeds, so a failed row leaves the
    // sink untouched.
    EXPECT_TRUE(rec.sink->records().empty()) << "no evidence without its row";
  }
  {
    // The row says auto-approved, the action is refused: a second row says Blocked.
    Recording rec;
    auto agent = rec.agent();
    ASSERT_TRUE(agent->register_tool("plain", std::nullopt, std::nullopt));
    rec.sink->failing = true;
    auto refused = agent->check_tool("plain");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), evidence_refusal);
    auto rows = rec.rows();
    // The first row is not rewritten. The correction is appended after it, so a reader has to take
    // the later row as the outcome for this action.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].zone, GradientZone::AutoApproved);
    EXPECT_EQ(rows[1].zone, GradientZone::Blocked);
    EXPECT_EQ(rows[1].action, "plain");
    // The correcting row gives the cause of the refusal, including the sink's own error text.
    EXPECT_NE(rows[1].reason.find("evidence record could not be written"), std::string::npos) << rows[1].reason;
    EXPECT_NE(rows[1].reason.find("Broken pipe"), std::string::npos);
  }
  {
    // The correcting row fails too: the error event says so.
    Recording rec;
    auto agent = rec.agent();
    ASSERT_TRUE(agent->register_tool("plain", std::nullopt, std::nullopt));
    rec.sink->failing = true;
    // One success lets the verdict's row through and makes the correcting row fail, which gives
    // the two attempts checked below.
    rec.flaky[1]->fail_after = 1;
    // Forgets the events of the earlier blocks, so the list of messages below holds only those of
    // this decision.
    capture->clear();
    auto refused = agent->check_tool("plain");
    ASSERT_FALSE(refused);
    // The caller still gets the evidence failure that started it. The failed correction shows up
    // only in the diagnostics.
    EXPECT_EQ(refused.error().message(), evidence_refusal);
    EXPECT_EQ(rec.flaky[1]->attempts.load(), 2);
    std::vector<std::string> messages;
    for (const auto& e : capture->events_for("zarn.agent")) messages.push_back(e.message);
    // The order follows the steps: the evidence fails first, then the row meant to correct the
    // trail.
    EXPECT_EQ(messages, (std::vector<std::string>{"zarn.agent.observation.emit.error", "zarn.agent.audit.append.error"}));
    auto events = capture->events_for("zarn.agent");
    // The second event carries the zone of the correcting row, "blocked", and not the engine's
    // original verdict.
    EXPECT_EQ(*events[1].field("zone"), "blocked");
    EXPECT_EQ(*events[0].field("error"), "observation I/O error: Broken pipe (os error 32)");
  }
  capture->uninstall();
}

TEST(GovernedAgent, FileBackedRecorderRefusesDelegatedDecisions) {
  testing::TempDir dir;
  auto recorder = GovernanceRecorder::file_backed(engine(), dir.file("audit"));
  ASSERT_TRUE(recorder) << recorder.error().message();
  // The files must exist with owner-only access as soon as the recorder is built, before any
  // decision is made.
  for (const char* file : {"zone1-pseudo.jsonl", "zone2-guardian.jsonl", "zone3-cognate.jsonl", "evidence.jsonl"}) {
    EXPECT_EQ(testing::file_mode(dir.file("audit/") + file), 0600u) << file;
  }
  auto delegated = *GovernedAgent::with_recorder(*recorder, "D1-R1", TrustPostureLevel::Delegated);
  auto refused = delegated->check_tool("x");
  ASSERT_FALSE(refused);
  // The tool is unregistered, so the verdict is a denial anyway. Even so the call returns an
  // error, because a denial has to be recorded just like an approval.
  EXPECT_EQ(refused.error().message(),
            "governance: governance decision for action 'x' could not be recorded at the audit stage: no store "
            "configured for tier zone4_delegated; refusing the action because it cannot be audited (engine verdict was "
            "blocked)");
  // The router counts the row for which it had no store.
  EXPECT_EQ(recorder->router->dropped_count(), 1u);

  auto pseudo = *GovernedAgent::with_recorder(*recorder, "D1-R1", TrustPostureLevel::PseudoAgent);
  ASSERT_TRUE(pseudo->check_tool("x"));
  EXPECT_EQ(*recorder->router->store(PostureTier::Zone1Pseudo)->count(), 1u);
  // Both agents share this sink, yet it holds one record, from the pseudo agent. The delegated
  // decision failed at the audit stage and left no evidence.
  EXPECT_EQ(*recorder->sink->evidence_count(), 1u);
}

// Eight threads share one agent and mix decisions with registrations. The totals must come out
// exact: no row or evidence record may be lost, and the stored cost may never fall.
TEST(GovernedAgent, ManyThreadsDecideAndRecordEveryCall) {
  Recording rec;
  auto agent = rec.agent();
  ASSERT_TRUE(agent->register_tool("plain", std::nullopt, std::nullopt));
  constexpr int kThreads = 8;
  constexpr int kCalls = 100;
  std::atomic<int> allowed{0};
  std::atomic<int> tightened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Odd rounds use the registered tool and even rounds an unknown one, so each thread gets
        // 50 approvals in 100 calls, or 400 over eight threads.
        auto v = agent->check_tool(i % 2 ? "plain" : "unknown");
        if (v && v->allowed()) ++allowed;
        // Costs rise in every thread; only a registration no lower than the stored one passes.
        if (agent->register_tool("priced", static_cast<double>(i * kThreads + t), std::nullopt)) ++tightened;
      }
    });
  }
  // All threads must have finished before the totals are read, or the comparisons would see a
  // count still in progress.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed.load(), kThreads * kCalls / 2);
  // Denied calls are recorded as well, so 8 * 100 = 800 rows are expected, twice the number of
  // approvals.
  EXPECT_EQ(rec.rows().size(), static_cast<std::size_t>(kThreads * kCalls));
  EXPECT_EQ(*rec.sink->evidence_count(), static_cast<std::uint64_t>(kThreads * kCalls));
  // The first registration to arrive from round i offers at least i * 8, while earlier rounds
  // offered at most i * 8 - 1. So at least one passes in each of the 100 rounds, whatever the
  // scheduling. How many more pass depends on timing.
  EXPECT_GE(tightened.load(), kCalls);
  // Whatever interleaving, the entry holds the highest cost offered.
  EXPECT_TRUE(agent->register_tool("priced", (kCalls - 1) * kThreads + kThreads - 1, std::nullopt));
  // The highest cost is 99 * 8 + 7 = 799. Offering it again is accepted because an equal cost
  // loosens nothing, while 798 is one lower and refused.
  EXPECT_FALSE(agent->register_tool("priced", (kCalls - 1) * kThreads + kThreads - 2, std::nullopt));
}

}  // namespace
}  // namespace verided::zarn

// The two append-only logs: the audit trail (fresh ids in call order, agent queries that
// never look into contexts) and the reasoning store with its emitter (decision texts fixed
// at emission, confidence capped, node queries).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pellix/agents/governance/audit_trail.hpp"
#include "pellix/agents/governance/reasoning.hpp"

namespace verided::pellix::agents::governance {
namespace {

using core::json::Json;
using core::json::JsonObject;

// Appends entries to the audit trail and the reasoning store and reads them back through their
// queries. Each append returns the record, which the tests compare with the stored one to show
// that nothing changes on the way in. Reasoning records are not added directly but through a
// TraceEmitter that shares the store, so what it emits can be read from the store at once. Order
// of insertion is kept by the full listings as well as by the filtered ones.
TEST(AuditTrail, RecordsKeepCallOrderAndMatchAgentsOnlyByTheirAgentId) {
  AuditTrail trail;
  EXPECT_TRUE(trail.is_empty());
  const core::Uuid agent = core::Uuid::new_v4();
  // The context holds the agent's id as text. A query that searched contexts would wrongly return
  // the first two records below.
  const Json context(JsonObject{{"agent", Json(agent.to_string())}});
  const AuditRecord first =
      trail.record(AuditEventType::PlanCreated, std::nullopt, "plan", context);
  // The same arguments again must yield a new record with a new id, as entries are not merged.
  const AuditRecord second =
      trail.record(AuditEventType::PlanCreated, std::nullopt, "plan", context);
  const core::Uuid trace = core::Uuid::new_v4();
  const AuditRecord third =
      trail.record(AuditEventType::AgentSpawned, agent, "spawned", Json(JsonObject{}), trace);

  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.id.version(), 4);
  const auto all = trail.records();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], first);
  EXPECT_EQ(all[1], second);
  EXPECT_EQ(all[2], third);
  EXPECT_EQ(all[2].reasoning_trace_id, trace);
  EXPECT_EQ(trail.len(), 3u);

  EXPECT_EQ(trail.records_for_agent(agent), std::vector<AuditRecord>{third});
  EXPECT_TRUE(trail.records_for_agent(core::Uuid::new_v4()).empty());
  EXPECT_TRUE(trail.records_for_agent(core::Uuid{}).empty());  // the nil id is not "no agent"
}

TEST(AuditTrail, EachStoredEventTypeByteHasItsWireName) {
  const char* names[] = {"agent_spawned",        "agent_terminated",  "plan_created",
                         "plan_modified",        "cascade_triggered", "bypass_approved",
                         "bypass_rejected",      "escalation_raised", "clearance_violation",
                         "dereliction_detected", "budget_warning",    "governance_decision"};
  // The numeric value of each type is fixed by its place in the list, so inserting one in the
  // middle would change the name of those after it. A new type belongs at the end, with the bound
  // of 12 raised to match.
  for (std::uint8_t i = 0; i < 12; ++i) {
    const auto type = static_cast<AuditEventType>(i);
    EXPECT_EQ(wire_name(type), names[i]);
  }
}

TEST(ReasoningStore, EmissionsThroughTheEmitterAreKeptInOrderWithCappedConfidence) {
  auto store = std::make_shared<ReasoningStore>();
  EXPECT_TRUE(store->is_empty());
  EXPECT_TRUE(store->records().empty());
  EXPECT_TRUE(store->records_for_node("n1").empty());
  EXPECT_TRUE(store->summary().empty());

  const TraceEmitter emitter(store);
  // A confidence of 12000 exceeds the limit and is stored as 10000, which the returned record
  // shows already.
  const ReasoningRecord first =
      emitter.emit(Decomposition{3}, "three parts", {"two", "four"}, 12000, std::string("n1"));
  // The same decision without a node: it counts in the store and in the summary, but a query for
  // n1 must pass over it.
  const ReasoningRecord second =
      emitter.emit(Decomposition{3}, "three parts", {"two", "four"}, 12000);
  emitter.emit(Design{"parse CSV", false}, "known agent", {}, 0, std::string("n2"));
  const ReasoningRecord fourth =
      emitter.emit(Escalation{"Retry"}, "stuck", {}, 10000, std::string("n1"));

  EXPECT_EQ(first.decision, "Decomposition: split objective into 3 subtasks");
  EXPECT_EQ(first.kind, OrchestrationDecision(Decomposition{3}));
  EXPECT_EQ(first.confidence_bps, 10000);
  EXPECT_EQ(first.alternatives, (std::vector<std::string>{"two", "four"}));
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(store->len(), 4u);
  // Zero is a valid confidence and is not raised to some minimum.
  EXPECT_EQ(store->records()[2].confidence_bps, 0);
  EXPECT_EQ(store->records()[0], first);

  EXPECT_EQ(store->records_for_node("n1"), (std::vector<ReasoningRecord>{first, fourth}));
  EXPECT_TRUE(store->records_for_node("n3").empty());
  // The summary has one decision text per record, in order, and keeps repeats.
  EXPECT_EQ(store->summary(),
            (std::vector<std::string>{"Decomposition: split objective into 3 subtasks",
                                      "Decomposition: split objective into 3 subtasks",
                                      "Design: matched agent-spec for \"parse CSV\"",
                                      "Escalation: action=Retry"}));
}

}  // namespace
}  // namespace verided::pellix::agents::governance

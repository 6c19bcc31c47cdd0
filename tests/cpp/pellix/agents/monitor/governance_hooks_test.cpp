// The governance hooks bundle (identity, defaults, snapshot, orphan sweep) and the message
// transport's collection by receiver.
#include <gtest/gtest.h>

#include <vector>

#include "monitor_fixtures.hpp"
#include "pellix/agents/monitor/governance_hooks.hpp"

namespace verided::pellix::agents {
namespace {

using monitor_testing::fresh_components;

// Checks the bundle that ties shared governance components to an orchestrator identity, and the
// message transport that hands out mail by receiver. Creating a bundle makes a new orchestrator id
// and enters its clearance in the shared components, so tests can act on a component directly and
// see the effect through the bundle's snapshot or orphan sweep. The sweep reads agent records and
// leaves its findings in the vacancy events and the audit trail, which is also how it avoids
// reporting an orphan twice. In the transport, collecting a message removes it.
TEST(GovernanceHooks, EachBundleHasItsOwnOrchestratorHoldingAtLeastRestricted) {
  auto components = fresh_components();
  const auto a = GovernanceHooks::create(components);
  const auto b = GovernanceHooks::create(components);
  EXPECT_NE(a.orchestrator_id, b.orchestrator_id);
  EXPECT_EQ(components.clearance->get_clearance(a.orchestrator_id), ClearanceLevel::Restricted);
  EXPECT_EQ(components.clearance->get_clearance(b.orchestrator_id), ClearanceLevel::Restricted);
  EXPECT_EQ(a.address_prefix, "D1-R1");
  EXPECT_EQ(a.hold_timeout, std::chrono::seconds(300));
  EXPECT_EQ(a.agent_clearance, ClearanceLevel::Restricted);
  EXPECT_EQ(a.key_policy->default_level(), ClearanceLevel::Restricted);
  EXPECT_TRUE(a.key_policy->rules().empty());
  EXPECT_EQ(a.node_entry_hook, nullptr);
  EXPECT_EQ(a.components.audit, components.audit);  // shared, not copied
  EXPECT_EQ(a.repr(), "OrchGovernanceHooks(clearance=restricted, address_prefix='D1-R1')");
}

TEST(GovernanceHooks, ARaisedClearanceStaysRaised) {
  // The bundle only ever raises: an orchestrator that already held Secret keeps it.
  auto components = fresh_components();
  auto hooks = GovernanceHooks::create(components);
  components.clearance->set_clearance(hooks.orchestrator_id, ClearanceLevel::Secret);
  // The request for a lower level is ignored: the clearance component itself keeps the higher of
  // the two, whoever calls it.
  components.clearance->set_clearance(hooks.orchestrator_id, ClearanceLevel::Restricted);
  EXPECT_EQ(components.clearance->get_clearance(hooks.orchestrator_id), ClearanceLevel::Secret);
}

TEST(GovernanceHooks, TheSnapshotReadsEachComponent) {
  auto components = fresh_components(4'000'000);
  const auto hooks = GovernanceHooks::create(components);
  // One dollar is 1'000'000 microdollars, a quarter of this budget, so 75 percent remains.
  ASSERT_TRUE(components.budget->record_consumption("financial", 1.0));
  const auto done = components.lifecycle->spawn_for_node("n0", "inline").value();
  // This agent has ended and must not be counted as active, which leaves only the one for n1.
  ASSERT_TRUE(components.lifecycle->transition(done, LifecycleState::completed()));
  const auto active = components.lifecycle->spawn_for_node("n1", "inline").value();
  components.bypass->hold(active, "wait", std::chrono::seconds(5));
  const auto s = hooks.snapshot(1, 4);
  // Progress comes from the arguments, 1 of 4 nodes being 25 percent, while the money, the one
  // hold, the one active agent and the zero cascades are read from the components.
  EXPECT_EQ(s, (GovernanceSnapshot{75.0, 1'000'000, 25.0, 1, 4, 1, 1, 0}));
  // A plan without nodes reports zero progress instead of dividing by zero.
  EXPECT_EQ(hooks.snapshot(0, 0).plan_progress_pct, 0.0);
  const auto broke = GovernanceHooks::create(fresh_components(0));
  // A budget of zero likewise reports that nothing remains.
  EXPECT_EQ(broke.snapshot(0, 1).budget_remaining_pct, 0.0);
}

TEST(GovernanceHooks, TheSweepFreezesEachNewOrphanOnceAndAuditsIt) {
  auto components = fresh_components();
  const auto hooks = GovernanceHooks::create(components);
  auto& lifecycle = *components.lifecycle;
  const auto parent = lifecycle.spawn_for_node("p", "inline").value();
  const auto child = lifecycle.spawn_for_node("c", "inline", parent).value();
  const auto loner = lifecycle.spawn_for_node("l", "inline").value();
  EXPECT_TRUE(hooks.sweep_orphans().empty());  // the parent is still active
  ASSERT_TRUE(lifecycle.transition(parent, LifecycleState::failed("x")));
  // Only the child whose parent has ended is found. The third agent has no parent, so it cannot be
  // orphaned.
  EXPECT_EQ(hooks.sweep_orphans(), std::vector<core::Uuid>{child});
  // The child is already known as an orphan, so a repeated sweep neither returns it nor adds an
  // event or audit record.
  EXPECT_TRUE(hooks.sweep_orphans().empty());
  EXPECT_TRUE(components.vacancy->is_known_orphan(child));
  EXPECT_FALSE(components.vacancy->is_known_orphan(loner));
  const auto events = components.vacancy->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].orphaned_agent_id, child);
  EXPECT_EQ(events[0].parent_id, parent);
  EXPECT_EQ(events[0].action, governance::VacancyAction::frozen());
  EXPECT_EQ(events[0].orphan_type, governance::OrphanType::ParentTerminated);
  const auto audit = components.audit->records();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].event_type, governance::AuditEventType::GovernanceDecision);
  EXPECT_EQ(audit[0].agent_id, child);
  EXPECT_EQ(audit[0].action, "orphan detected and frozen");
  EXPECT_EQ(audit[0].context.dump(), "{\"parent_id\":\"" + parent.to_string() + "\"}");
}

TEST(MessageTransport, CollectsByReceiverInOutboxOrder) {
  MessageTransport transport;
  const auto a = core::Uuid::new_v4();
  const auto b = core::Uuid::new_v4();
  auto envelope = [](core::Uuid to) {
    // Only the receiver is chosen; the other ids are new each time, so the messages can be told
    // apart.
    TransportEnvelope e{core::Uuid::new_v4(), core::Uuid::new_v4(), to, core::Uuid::new_v4(), {}, {}};
    return e;
  };
  EXPECT_TRUE(transport.pending_for(a).empty());
  const auto first = envelope(a), second = envelope(b), third = envelope(a);
  transport.post(first);
  transport.post(second);
  transport.post(third);
  // A receiver without mail gets an empty list and leaves the outbox as it was, with all three
  // messages.
  EXPECT_TRUE(transport.pending_for(core::Uuid::new_v4()).empty());
  EXPECT_EQ(transport.len(), 3u);
  // Collecting takes out both messages for this receiver, skips the one posted between them, and
  // keeps the posting order.
  const auto for_a = transport.pending_for(a);
  ASSERT_EQ(for_a.size(), 2u);
  EXPECT_EQ(for_a[0].message_id, first.message_id);
  EXPECT_EQ(for_a[1].message_id, third.message_id);
  EXPECT_TRUE(transport.pending_for(a).empty());
  // The drain returns whatever was not collected, here the one message for the other receiver, and
  // empties the outbox.
  const auto rest = transport.drain_all();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].message_id, second.message_id);
  EXPECT_EQ(transport.len(), 0u);
}

}  // namespace
}  // namespace verided::pellix::agents

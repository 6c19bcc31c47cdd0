"""Eight Python threads on one component: no booking, record or assignment is lost, and
decisions that must happen once happen once."""

import threading
import uuid

from verided._verided import (OrchAccountabilityOutcome, OrchAccountabilityTracker, OrchAgentLifecycleManager,
                              OrchAuditEventType, OrchAuditTrail, OrchBypassManager, OrchCascadeManager,
                              OrchCascadeTrigger, OrchClearanceEnforcer, OrchDerelictionConfig,
                              OrchDerelictionDetector, OrchGovernanceBudgetTracker)

THREADS = 8
EACH = 200


def on_threads(work):
    """Runs work(thread_index) on eight threads started together; re-raises the first error."""
    start = threading.Barrier(THREADS)
    errors = []

    def run(i):
        start.wait()
        try:
            work(i)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    if errors:
        raise errors[0]


def test_audit_trail_keeps_every_record():
    trail = OrchAuditTrail()
    agents = [str(uuid.uuid4()) for _ in range(THREADS)]
    kind = OrchAuditEventType("governance_decision")
    on_threads(lambda i: [trail.record(kind, f"{i}:{n}", "{}", agents[i]) for n in range(EACH)])
    assert trail.len() == THREADS * EACH
    for i, agent in enumerate(agents):
        assert [r.action for r in trail.records_for_agent(agent)] == [f"{i}:{n}" for n in range(EACH)]
    assert len({r.id for r in trail.records()}) == THREADS * EACH


def test_accountability_keeps_every_record_and_assignment():
    tracker = OrchAccountabilityTracker()
    agents = [str(uuid.uuid4()) for _ in range(THREADS)]
    ok = OrchAccountabilityOutcome("success")

    def work(i):
        tracker.assign("D1-R1", agents[i])
        tracker.assign(f"D{i}-R1", agents[i])
        for n in range(EACH):
            tracker.record_action("D1-R1", agents[i], f"act {n}", ok)

    on_threads(work)
    assert tracker.record_count() == THREADS * EACH
    assert tracker.lookup("D1-R1") == sorted(agents)
    assert tracker.assignment_count() == THREADS  # D0-R1 .. D7-R1, D1-R1 among them
    assert all(len(tracker.records_for_agent(a)) == EACH for a in agents)


def test_budget_bookings_are_never_lost_nor_overshoot():
    tracker = OrchGovernanceBudgetTracker(1.0)  # 1,000,000 microdollars
    accepted = [0] * THREADS

    def work(i):
        for _ in range(EACH):
            if tracker.record_consumption("financial", 0.001):  # 1,000 microdollars
                accepted[i] += 1

    on_threads(work)
    assert sum(accepted) == 1000  # exactly the budget, never more
    assert tracker.total_consumed() == 1_000_000 and tracker.is_exhausted()
    assert len(tracker.events()) == 1000

    growing = OrchGovernanceBudgetTracker(0)
    on_threads(lambda i: [growing.record_allocation("financial", 0.000001) for _ in range(EACH)])
    assert growing.total_allocated() == THREADS * EACH == len(growing.events())


def test_lifecycle_spawns_and_one_node_one_agent():
    manager = OrchAgentLifecycleManager()
    root = manager.spawn_for_node("root", "s")
    won = []

    def work(i):
        for n in range(EACH // 4):
            manager.spawn_for_node(f"{i}-{n}", "s", root)
        try:
            won.append(manager.spawn_for_node("contested", "s"))
        except RuntimeError:
            pass

    on_threads(work)
    assert len(won) == 1
    assert len(manager.get_record(root).children) == THREADS * (EACH // 4)
    assert manager.count_total() == THREADS * (EACH // 4) + 2
    terminated = OrchCascadeManager(manager).trigger_cascade(root, OrchCascadeTrigger("manual_override"), "stop")
    assert len(terminated.affected_agents) == THREADS * (EACH // 4) + 1


def test_one_held_action_is_decided_once():
    manager = OrchBypassManager()
    agent = str(uuid.uuid4())
    held = [manager.hold(agent, f"a{n}", 60) for n in range(EACH)]
    outcomes = []

    def work(i):
        for h in held:
            try:
                if i % 2:
                    manager.approve(h, f"approver {i}", "ok")
                else:
                    manager.reject(h, f"rejecter {i}", "no")
                outcomes.append(h)
            except RuntimeError:
                pass

    on_threads(work)
    assert sorted(outcomes) == sorted(held)
    assert manager.approved_count() + manager.rejected_count() == EACH and manager.pending_count() == 0


def test_clearances_settle_on_the_highest_and_severities_step_once():
    enforcer = OrchClearanceEnforcer()
    agent = str(uuid.uuid4())
    levels = ["public", "restricted", "confidential", "secret", "top_secret", "secret", "public", "restricted"]
    on_threads(lambda i: [enforcer.set_clearance(agent, levels[i]) for _ in range(EACH)])
    assert enforcer.get_clearance(agent) == "TopSecret" and enforcer.agent_count() == 1

    detector = OrchDerelictionDetector(OrchDerelictionConfig(0, 3600, 3600))
    detector.record_activity(agent)
    found = []
    on_threads(lambda i: found.extend(detector.check_agent(agent)))
    # Each of the eight checks reports the one lapsed duty.
    assert len(found) == THREADS and all(w.agent_id == agent for w in found)

"""Agent lifecycles and cascades from Python: lifecycle states, spawning for plan nodes,
transitions, terminations with descendants, agent records, cascade triggers and events."""

import uuid

import pytest

from verided._verided import (OrchAgentLifecycleManager, OrchAgentRecord, OrchCascadeEvent, OrchCascadeManager,
                              OrchCascadeTrigger, OrchLifecycleState)


def test_lifecycle_states():
    assert OrchLifecycleState.__doc__.startswith(
        'Agent lifecycle state.\n\nVariants: "pending", "running", "waiting", "completed", "failed", "terminated".')
    for name, terminal in [("pending", False), ("running", False), ("waiting", False), ("completed", True),
                           ("failed", True), ("terminated", True)]:
        state = OrchLifecycleState(name, "why")
        assert (state.variant, state.is_terminal, repr(state)) == (name, terminal, f"OrchLifecycleState('{name}')")
    for text in ["Running", " running", "done", ""]:
        with pytest.raises(ValueError) as caught:
            OrchLifecycleState(text)
        assert str(caught.value) == f"unknown lifecycle state: '{text}'"
    with pytest.raises(TypeError):
        OrchLifecycleState(1)
    with pytest.raises(TypeError, match="detail"):
        OrchLifecycleState("pending", 5)
    assert OrchLifecycleState("pending") != OrchLifecycleState("pending")


def test_spawn_records_and_id_forms():
    manager = OrchAgentLifecycleManager()
    assert repr(manager) == "OrchAgentLifecycleManager(active=0, total=0)"
    assert manager.get_record(str(uuid.uuid4())) is None
    root = manager.spawn_for_node("n0", "spec-a")
    assert root == str(uuid.UUID(root)) and len(root) == 36
    record = manager.get_record(root.upper())
    assert isinstance(record, OrchAgentRecord)
    assert (record.agent_id, record.node_id, record.spec_id, record.parent_id, record.children) == (
        root, "n0", "spec-a", None, [])
    assert record.spawned_at.endswith("+00:00")
    assert repr(record) == f"OrchAgentRecord(agent={root}, node='n0', spec='spec-a')"
    child = manager.spawn_for_node("n1", "spec-b", parent_id="{" + root.upper() + "}")
    assert record.children == []  # a snapshot
    assert manager.get_record(f"urn:uuid:{root}").children == [child]
    stranger = str(uuid.uuid4())
    orphan = manager.spawn_for_node("n2", "spec-c", stranger)
    assert manager.get_record(orphan).parent_id == stranger
    with pytest.raises(RuntimeError) as caught:
        manager.spawn_for_node("n0", "again")
    assert str(caught.value) == "governance violation: node 'n0' already has an assigned agent"
    with pytest.raises(ValueError, match="^invalid UUID: "):
        manager.spawn_for_node("n9", "x", "not-a-uuid")
    with pytest.raises(TypeError):
        OrchAgentRecord()
    assert repr(manager) == "OrchAgentLifecycleManager(active=3, total=3)"


def test_transitions_and_terminal_states():
    manager = OrchAgentLifecycleManager()
    agent = manager.spawn_for_node("n", "s")
    for name in ["running", "pending", "waiting", "waiting", "completed"]:
        manager.transition(agent, OrchLifecycleState(name))
    with pytest.raises(RuntimeError) as caught:
        manager.transition(agent, OrchLifecycleState("running"))
    assert str(caught.value) == (
        f"invalid state transition: agent {agent} is in terminal state completed, cannot transition to running")
    unknown = str(uuid.uuid4())
    with pytest.raises(RuntimeError) as caught:
        manager.transition(unknown, OrchLifecycleState("running"))
    assert str(caught.value) == f"agent instance not found: {unknown}"
    with pytest.raises(TypeError):
        manager.transition(agent, "running")
    assert (manager.count_active(), manager.count_total()) == (0, 1)
    # Spawning under an ended parent still links the child.
    child = manager.spawn_for_node("m", "s", agent)
    assert manager.get_record(agent).children == [child]


def family(manager):
    root = manager.spawn_for_node("root", "s")
    a = manager.spawn_for_node("a", "s", root)
    b = manager.spawn_for_node("b", "s", root)
    c = manager.spawn_for_node("c", "s", a)
    return root, a, b, c


def test_terminate_walks_descendants_breadth_first():
    manager = OrchAgentLifecycleManager()
    root, a, b, c = family(manager)
    leaf = manager.spawn_for_node("leaf", "s")
    assert manager.terminate(leaf, "r") == []
    manager.transition(b, OrchLifecycleState("completed"))
    assert manager.terminate(root, "r") == [a, b, c]
    assert manager.count_active() == 0
    # Already terminal: the descendants are listed again, nothing fails.
    assert manager.terminate(root, "again") == [a, b, c]
    unknown = str(uuid.uuid4()).upper()
    with pytest.raises(RuntimeError) as caught:
        manager.terminate(unknown, "r")
    assert str(caught.value) == f"agent instance not found: {unknown.lower()}"


def test_cascade_triggers():
    names = ["trust_revocation", "envelope_violation", "parent_termination", "dereliction_critical",
             "manual_override"]
    for name in names:
        trigger = OrchCascadeTrigger(name)
        assert (trigger.name, str(trigger), repr(trigger)) == (name, name, f"OrchCascadeTrigger('{name}')")
    with pytest.raises(ValueError) as caught:
        OrchCascadeTrigger("Manual_Override")
    assert str(caught.value) == "unknown cascade trigger: 'Manual_Override'"
    assert OrchCascadeTrigger.__doc__.endswith(
        'Variants: "trust_revocation", "envelope_violation", "parent_termination",\n'
        '"dereliction_critical", "manual_override".')


def test_cascades_share_the_lifecycle_and_keep_their_own_logs():
    lifecycle = OrchAgentLifecycleManager()
    first, second = OrchCascadeManager(lifecycle), OrchCascadeManager(lifecycle)
    assert (first.events(), repr(first)) == ([], "OrchCascadeManager(events=0)")
    root, a, b, c = family(lifecycle)
    event = first.trigger_cascade(root, OrchCascadeTrigger("manual_override"), "operator stop")
    assert isinstance(event, OrchCascadeEvent)
    assert (event.source_agent, event.affected_agents, event.budget_reclaimed_microdollars, event.reason) == (
        root, [root, a, b, c], 0, "operator stop")
    assert event.timestamp.endswith("+00:00") and len(event.id) == 36
    assert repr(event) == f"OrchCascadeEvent(source={root}, affected=4)"
    assert lifecycle.count_active() == 0
    with pytest.raises(RuntimeError):
        lifecycle.transition(a, OrchLifecycleState("running"))
    assert [e.id for e in first.events()] == [event.id] and second.events() == []
    unknown = str(uuid.uuid4())
    with pytest.raises(RuntimeError) as caught:
        first.trigger_cascade(unknown, OrchCascadeTrigger("trust_revocation"), "r")
    assert str(caught.value) == (
        f"cascade failed: failed to terminate agent {unknown}: agent instance not found: {unknown}")
    assert len(first.events()) == 1
    with pytest.raises(TypeError):
        OrchCascadeManager(object())
    with pytest.raises(TypeError):
        first.trigger_cascade(root, "manual_override", "r")

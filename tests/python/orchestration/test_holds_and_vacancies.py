"""Held actions with approve and reject, vacancies and their value classes, and the
dereliction detector with its thresholds and severities."""

import re
import time
import uuid

import pytest

from verided._verided import (OrchBypassManager, OrchBypassRecord, OrchDerelictionConfig, OrchDerelictionDetector,
                              OrchDerelictionSeverity, OrchDerelictionWarning, OrchHeldAction, OrchOrphanType,
                              OrchVacancyAction, OrchVacancyEvent, OrchVacancyManager)

UUID_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")


def test_hold_and_list():
    manager = OrchBypassManager()
    assert (manager.pending_holds(), repr(manager)) == ([], "OrchBypassManager(pending=0, approved=0, rejected=0)")
    agent = str(uuid.uuid4())
    held = manager.hold("{" + agent.upper() + "}", "drop table", 1.5)
    assert UUID_TEXT.match(held)
    [action] = manager.pending_holds()
    assert isinstance(action, OrchHeldAction)
    assert (action.id, action.agent_id, action.action_description, action.timeout_secs) == (
        held, agent, "drop table", 1.5)
    assert action.held_at.endswith("+00:00")
    assert repr(action) == f"OrchHeldAction(id={held}, agent={agent})"
    assert manager.pending_holds()[0].timeout_secs == 1.5
    manager.hold(agent, "int timeout", 30)
    assert manager.pending_holds()[1].timeout_secs == 30.0
    for bad, shown in [(-1, "-1"), (float("nan"), "NaN"), (float("inf"), "inf"), (2.0 ** 64, "18446744073709552000")]:
        with pytest.raises(ValueError) as caught:
            manager.hold(agent, "x", bad)
        assert str(caught.value) == (
            f"timeout_secs must be a finite, non-negative duration value representable as a Duration (got {shown})")
    with pytest.raises(ValueError, match="^invalid UUID: "):
        manager.hold("bad", "x", -1)
    with pytest.raises(TypeError):
        manager.hold(agent, "x", "soon")
    assert manager.pending_count() == 2
    with pytest.raises(TypeError):
        OrchHeldAction()


def test_approve_and_reject():
    manager = OrchBypassManager()
    agent = str(uuid.uuid4())
    first = manager.hold(agent, "a", 60)
    record = manager.approve(first.upper(), "  alice  ", "needed")
    assert isinstance(record, OrchBypassRecord)
    assert (record.held_action_id, record.approved_by, record.justification) == (first, "alice", "needed")
    assert record.approved_at.endswith("+00:00")
    assert repr(record) == f"OrchBypassRecord(held={first}, by='alice')"
    with pytest.raises(RuntimeError) as caught:
        manager.approve(first, "alice", "again")
    assert str(caught.value) == f"governance violation: held action {first} not found in pending queue"

    second = manager.hold(agent, "b", 60)
    for who in ["   ", "---", "\u200b"]:
        with pytest.raises(RuntimeError, match="at least one letter or digit"):
            manager.approve(second, who, "j")
    with pytest.raises(RuntimeError, match="control or invisible formatting character"):
        manager.approve(second, "al\u200bice", "j")
    for who in ["", "  "]:
        with pytest.raises(RuntimeError) as caught:
            manager.reject(second, who, "no")
        assert str(caught.value) == "governance violation: rejected_by must not be empty (no anonymous rejections)"
    assert manager.pending_count() == 1
    manager.reject(second, "-", "no")
    with pytest.raises(RuntimeError, match="not found in pending queue"):
        manager.approve(second, "bob", "late")
    for call in [manager.approve, manager.reject]:
        with pytest.raises(ValueError, match="^invalid UUID: "):
            call("nope", "bob", "x")
    assert (manager.pending_count(), manager.approved_count(), manager.rejected_count()) == (0, 1, 1)


def test_expired_holds_stay_listed_until_decided():
    manager = OrchBypassManager()
    agent = str(uuid.uuid4())
    expired = manager.hold(agent, "a", 0.001)
    rejectable = manager.hold(agent, "b", 0.001)
    time.sleep(0.01)
    assert [h.id for h in manager.pending_holds()] == [expired, rejectable]
    with pytest.raises(RuntimeError) as caught:
        manager.approve(expired, "alice", "late")
    assert str(caught.value).endswith("has timed out and can no longer be approved")
    assert (manager.pending_count(), manager.approved_count()) == (1, 0)
    with pytest.raises(RuntimeError, match="not found in pending queue"):
        manager.approve(expired, "alice", "late")
    manager.reject(rejectable, "bob", "too late anyway")
    assert manager.rejected_count() == 1
    # A time-out far past the clock's range still approves.
    far = manager.hold(agent, "c", 1e18)
    assert manager.approve(far, "alice", "ok").held_action_id == far


def test_vacancy_values():
    manager = OrchVacancyManager()
    assert (manager.events(), repr(manager)) == ([], "OrchVacancyManager(events=0)")
    agent = str(uuid.uuid4())
    for form in [agent, agent.upper(), "{" + agent + "}"]:
        assert manager.is_known_orphan(form) is False
    with pytest.raises(ValueError, match="^invalid UUID: "):
        manager.is_known_orphan("not-a-uuid")
    assert (OrchOrphanType("parent_failed").name, repr(OrchOrphanType("parent_failed"))) == (
        "parent_failed", "OrchOrphanType('parent_failed')")
    with pytest.raises(ValueError) as caught:
        OrchOrphanType("Parent_Failed")
    assert str(caught.value) == "unknown orphan type: 'Parent_Failed'"
    cases = [(("frozen", "anything"), "frozen"), (("cascade_terminated",), "cascade_terminated"),
             (("reassigned", agent), "reassigned")]
    for args, variant in cases:
        action = OrchVacancyAction(*args)
        assert (action.variant, repr(action)) == (variant, f"OrchVacancyAction('{variant}')")
    with pytest.raises(ValueError) as caught:
        OrchVacancyAction("reassigned")
    assert str(caught.value) == "'reassigned' requires a new_parent UUID string as detail"
    with pytest.raises(ValueError, match="^invalid UUID: "):
        OrchVacancyAction("reassigned", "")
    with pytest.raises(ValueError) as caught:
        OrchVacancyAction("Frozen")
    assert str(caught.value) == "unknown vacancy action: 'Frozen'"
    with pytest.raises(TypeError, match="detail"):
        OrchVacancyAction("frozen", 5)
    with pytest.raises(TypeError):
        OrchVacancyEvent()


def test_dereliction_config():
    assert repr(OrchDerelictionConfig()) == "OrchDerelictionConfig(heartbeat=60s, overspend=1.10)"
    assert repr(OrchDerelictionConfig(-0.0)) == "OrchDerelictionConfig(heartbeat=0s, overspend=1.10)"
    assert repr(OrchDerelictionConfig(59.5)) == "OrchDerelictionConfig(heartbeat=60s, overspend=1.10)"
    assert repr(OrchDerelictionConfig(60.5, budget_overspend_threshold=1.005)) == (
        "OrchDerelictionConfig(heartbeat=60s, overspend=1.00)")
    assert OrchDerelictionConfig(budget_overspend_threshold=-3).budget_overspend_threshold == -3
    for kwargs, text in [
        ({"heartbeat_timeout_secs": -1},
         "heartbeat_timeout_secs must be a finite, non-negative duration value representable as a Duration (got -1)"),
        ({"progress_interval_secs": float("inf")},
         "progress_interval_secs must be a finite, non-negative duration value representable as a Duration (got inf)"),
        ({"max_idle_time_secs": float("nan")},
         "max_idle_time_secs must be a finite, non-negative duration value representable as a Duration (got NaN)"),
        ({"heartbeat_timeout_secs": -1, "budget_overspend_threshold": float("nan")},
         "budget_overspend_threshold must be finite (not NaN or Inf)"),
    ]:
        with pytest.raises(ValueError) as caught:
            OrchDerelictionConfig(**kwargs)
        assert str(caught.value) == text


def test_dereliction_detection_and_severities():
    assert repr(OrchDerelictionDetector()) == repr(OrchDerelictionDetector(None)) == "OrchDerelictionDetector()"
    with pytest.raises(TypeError):
        OrchDerelictionDetector({})
    quiet = OrchDerelictionDetector()
    agent = str(uuid.uuid4())
    assert quiet.check_agent(agent) == []
    quiet.record_activity(agent)
    assert quiet.check_agent(agent) == []

    eager = OrchDerelictionDetector(OrchDerelictionConfig(0, 0, 0))
    eager.record_activity(agent.upper())
    warnings = eager.check_agent(f"urn:uuid:{agent}")
    assert all(isinstance(w, OrchDerelictionWarning) for w in warnings)
    assert [w.evidence for w in warnings] == ["no activity for 0s (heartbeat timeout: 0s)",
                                              "no progress report for 0s (interval: 0s)",
                                              "idle for 0s (max idle: 0s)"]
    assert {w.agent_id for w in warnings} == {agent}
    assert warnings[0].detected_at.endswith("+00:00")
    assert repr(warnings[0]) == f"OrchDerelictionWarning(agent={agent}, evidence='{warnings[0].evidence}')"
    with pytest.raises(ValueError, match="^invalid UUID: "):
        eager.check_agent("agent-1")
    with pytest.raises(TypeError):
        OrchDerelictionWarning()

    for text, name in [("SERIOUS", "Serious"), ("warning", "Warning"), ("Critical", "Critical")]:
        severity = OrchDerelictionSeverity(text)
        assert (severity.name, repr(severity)) == (name, f"OrchDerelictionSeverity('{name}')")
    for bad in ["minor", " serious"]:
        with pytest.raises(ValueError) as caught:
            OrchDerelictionSeverity(bad)
        assert str(caught.value) == f"unknown dereliction severity: '{bad}'"

"""The reasoning trail from Python: emits through shared emitters, node queries, summaries,
confidence capping, and the duty type values."""

import re

import pytest

from verided._verided import (OrchDutyType, OrchOrchestrationDecision, OrchReasoningRecord, OrchReasoningStore,
                              OrchTraceEmitter)


def test_empty_store_and_shared_emitters():
    store = OrchReasoningStore()
    assert (store.len(), store.is_empty(), store.records(), store.summary()) == (0, True, [], [])
    assert repr(store) == "OrchReasoningStore(records=0)"
    first, second = OrchTraceEmitter(store), OrchTraceEmitter(store)
    assert repr(first) == "OrchTraceEmitter(store_len=0)"
    a = first.emit(OrchOrchestrationDecision.decomposition(3), "split", ["one", "two"], 9000, "n1")
    b = second.emit(OrchOrchestrationDecision.design("fetch pages", True), "new", [], 10000)
    assert [r.id for r in store.records()] == [a.id, b.id]
    assert repr(first) == repr(second) == "OrchTraceEmitter(store_len=2)"
    assert store.summary()[0] == "Decomposition: split objective into 3 subtasks"
    assert b.decision == store.summary()[1] == 'Design: novel agent-spec for "fetch pages"'
    assert a.alternatives == ["one", "two"] and b.alternatives == [] and b.node_id is None
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}", a.id)
    assert a.timestamp.endswith("+00:00") and a.confidence == 0.9 and a.rationale == "split"
    with pytest.raises(TypeError):
        OrchReasoningRecord()


def test_node_queries_are_exact():
    store = OrchReasoningStore()
    emitter = OrchTraceEmitter(store)
    decision = OrchOrchestrationDecision.escalation("page")
    emitter.emit(decision, "r", [], 1)
    emitter.emit(decision, "r", [], 1, "")
    emitter.emit(decision, "r", [], 1, "Node")
    assert len(store.records_for_node("")) == 1
    assert len(store.records_for_node("Node")) == 1
    assert store.records_for_node("node") == [] and store.records_for_node(" Node") == []


@pytest.mark.parametrize("given, stored", [(0, 0), (10000, 10000), (10001, 10000), (65535, 10000)])
def test_confidence_is_capped(given, stored):
    record = OrchTraceEmitter(OrchReasoningStore()).emit(OrchOrchestrationDecision.escalation("x"), "r", [], given)
    assert record.confidence_bps == stored


def test_emit_refusals_leave_the_store_unchanged():
    store = OrchReasoningStore()
    emitter = OrchTraceEmitter(store)
    decision = OrchOrchestrationDecision.escalation("x")
    for bad in (65536, -1):
        with pytest.raises(OverflowError):
            emitter.emit(decision, "r", [], bad)
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        emitter.emit(decision, "r", "abc", 1)
    with pytest.raises(TypeError, match="'str' object is not an instance of 'OrchOrchestrationDecision'"):
        emitter.emit("decision", "r", [], 1)
    with pytest.raises(TypeError, match="'None' is not an instance of 'OrchReasoningStore'"):
        OrchTraceEmitter(None)
    assert store.len() == 0


def test_duty_types():
    for name in ["respond_to_messages", "report_progress", "respect_budget", "complete_assigned_tasks"]:
        duty = OrchDutyType(name)
        assert duty.name == name and repr(duty) == f"OrchDutyType('{name}')"
    assert OrchDutyType("respect_budget") != OrchDutyType("respect_budget")
    for bad in ["Respect_Budget", " respect_budget", ""]:
        with pytest.raises(ValueError, match=re.escape(f"unknown duty type: '{bad}'")):
            OrchDutyType(bad)

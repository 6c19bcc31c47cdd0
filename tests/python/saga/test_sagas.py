"""The saga classes and InMemorySagaStore: definitions, status values, every store
operation with its refusals, and the order of compensation."""

import collections.abc
import threading

import pytest

import verided
from verided import SagaDefinition as Definition, SagaStepDef as Step


def make_store(*steps, saga_id="saga-1"):
    store = verided.InMemorySagaStore()
    store.create(Definition(saga_id, "run-1", [Step(*s) for s in steps]))
    return store


def kinds(store, saga_id="saga-1"):
    state = store.get(saga_id)
    return state.status.kind, [s.status.kind for s in state.steps]


class OddSequence(collections.abc.Sequence):
    """A sequence whose __len__ fails or lies and whose items cannot be indexed."""

    def __init__(self, items, reported):
        self.items, self.reported = items, reported

    def __len__(self):
        if self.reported is RuntimeError:
            raise RuntimeError("no length")
        return self.reported

    def __getitem__(self, index):
        raise AssertionError("indexed")

    def __iter__(self):
        return iter(self.items)


def test_definitions():
    step = Step("charge_card", "refund_card")
    assert (step.step_name, step.compensation_action) == ("charge_card", "refund_card")
    assert repr(step) == str(step) == 'SagaStepDef(step_name="charge_card", compensation_action=Some("refund_card"))'
    assert repr(Step("charge_card")) == 'SagaStepDef(step_name="charge_card", compensation_action=None)'

    definition = Definition("saga-001", "run-001", (Step("charge", "refund"), Step("ship", "cancel")))
    assert repr(definition) == 'SagaDefinition(saga_id="saga-001", workflow_run_id="run-001", steps=2)'
    first, second = definition.steps, definition.steps
    assert first is not second and first[0] is not second[0]
    assert [s.step_name for s in first] == ["charge", "ship"]
    assert repr(Definition("s", "r", [])) == 'SagaDefinition(saga_id="s", workflow_run_id="r", steps=0)'

    # A sequence's length is only a hint: it is read by iteration, never indexed.
    for reported in (RuntimeError, 1):
        steps = OddSequence([Step("a"), Step("b"), Step("c")], reported)
        assert [s.step_name for s in Definition("s", "r", steps).steps] == ["a", "b", "c"]

    for bad in ("ab", [Step("a"), "b"], 5):
        with pytest.raises(TypeError) as err:
            Definition("s", "r", bad)
        assert "while processing 'steps'" in err.value.__notes__
    with pytest.raises(TypeError):
        Step("a", 3)


def test_status_values():
    for status, kind, text in [(verided.SagaStatus.running(), "running", "SagaStatus.running()"),
                               (verided.SagaStatus.compensated(), "compensated", "SagaStatus.compensated()")]:
        assert (status.kind, str(status), repr(status)) == (kind, kind, text)
    assert verided.SagaStatus.running() == verided.SagaStatus.running()
    assert verided.SagaStatus.running() != verided.SagaStatus.failed()

    failed = verided.SagaStepStatus.failed('out of "stock"')
    assert (failed.kind, failed.error, str(failed)) == ("failed", 'out of "stock"', "failed")
    assert repr(failed) == 'SagaStepStatus.failed("out of \\"stock\\"")'
    assert verided.SagaStepStatus.pending().error is None
    assert verided.SagaStepStatus.failed("x") == verided.SagaStepStatus.failed("x")
    assert verided.SagaStepStatus.failed("x") != verided.SagaStepStatus.failed("y")
    assert verided.SagaStepStatus.failed("x") != verided.SagaStepStatus.pending()
    assert verided.SagaStatus.failed() != verided.SagaStepStatus.failed("x")
    with pytest.raises(TypeError):
        verided.SagaStatus.running() < verided.SagaStatus.failed()
    with pytest.raises(TypeError):
        hash(verided.SagaStepStatus.pending())
    for cls in (verided.SagaStatus, verided.SagaStepStatus, verided.SagaState, verided.SagaStepState):
        with pytest.raises(TypeError):
            cls()


def test_create_get_and_replace():
    store = verided.InMemorySagaStore()
    assert repr(store) == "InMemorySagaStore()"
    assert store.get("nope") is None and store.list_active() == []
    store.create(Definition("saga-1", "run-1", [Step("charge", "refund"), Step("ship", "cancel")]))
    state = store.get("saga-1")
    assert repr(state) == 'SagaState(saga_id="saga-1", status="running", steps=2)'
    assert state.workflow_run_id == "run-1" and state.created_at == state.updated_at
    assert [repr(s) for s in state.steps] == ['SagaStepState(step_name="charge", status="pending")',
                                               'SagaStepState(step_name="ship", status="pending")']
    assert state.steps[0].compensation_action == "refund"

    store.step_completed("saga-1", 0)
    assert state.steps[0].status.kind == "pending"  # an earlier copy does not change
    store.create(Definition("saga-1", "run-2", [Step("only")]))
    assert kinds(store) == ("running", ["pending"]) and store.get("saga-1").workflow_run_id == "run-2"
    assert store.get("SAGA-1") is None


def test_step_changes_and_status():
    store = make_store(("charge", "refund"), ("ship", "cancel"))
    store.step_completed("saga-1", 0)
    assert kinds(store) == ("running", ["completed", "pending"])
    store.step_failed("saga-1", 1, "out of stock")
    assert kinds(store) == ("failed", ["completed", "failed"])
    assert store.get("saga-1").steps[1].status.error == "out of stock"
    assert [s.saga_id for s in store.list_active()] == ["saga-1"]
    store.step_completed("saga-1", 1)  # completing the failed step completes the saga
    assert kinds(store) == ("completed", ["completed", "completed"])
    assert store.list_active() == []
    store.step_failed("saga-1", 0, "late")
    assert kinds(store)[0] == "failed"


def test_compensation_order():
    store = make_store(("a", "undo-a"), ("b", None), ("c", "undo-c"))
    assert store.steps_to_compensate("saga-1") == []
    for i in range(3):
        store.step_completed("saga-1", i)
    pairs = store.steps_to_compensate("saga-1")
    assert [(i, s.step_name) for i, s in pairs] == [(2, "c"), (0, "a")]
    assert all(isinstance(p, tuple) and isinstance(p[1], verided.SagaStepState) for p in pairs)
    store.step_compensated("saga-1", 2)
    assert [i for i, _ in store.steps_to_compensate("saga-1")] == [0]
    assert kinds(store)[0] == "completed"  # compensating a step leaves the saga's status
    store.mark_compensated("saga-1")
    assert kinds(store) == ("compensated", ["completed", "completed", "compensated"])
    assert [i for i, _ in store.steps_to_compensate("saga-1")] == [0]
    assert store.list_active() == []


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s.step_completed("nope", 0), RuntimeError, "saga not found: nope"),
    (lambda s: s.step_failed("nope", 0, "e"), RuntimeError, "saga not found: nope"),
    (lambda s: s.step_compensated("nope", 0), RuntimeError, "saga not found: nope"),
    (lambda s: s.mark_compensated("nope"), RuntimeError, "saga not found: nope"),
    (lambda s: s.steps_to_compensate("nope"), RuntimeError, "saga not found: nope"),
    (lambda s: s.step_completed("saga-1", 2), RuntimeError, "step index 2 out of bounds for saga saga-1 (has 2 steps)"),
    (lambda s: s.step_failed("empty", 0, "e"), RuntimeError, "step index 0 out of bounds for saga empty (has 0 steps)"),
    (lambda s: s.step_completed("saga-1", -1), OverflowError, None),
    (lambda s: s.step_completed("saga-1", 1.5), TypeError, None),
    (lambda s: s.create("saga-1"), TypeError, "'str' object is not an instance of 'SagaDefinition'"),
    (lambda s: s.get(5), TypeError, None),
])
def test_refusals(call, error, text):
    store = make_store(("a", "x"), ("b", "y"))
    store.create(Definition("empty", "r", []))
    before = store.get("saga-1")
    with pytest.raises(error) as err:
        call(store)
    if text is not None:
        assert str(err.value) == text
    after = store.get("saga-1")
    assert (after.status, [s.status for s in after.steps], after.updated_at) == (
        before.status, [s.status for s in before.steps], before.updated_at)


def test_threads_on_one_store():
    store = verided.InMemorySagaStore()
    steps = [Step(f"s{i}", f"undo{i}") for i in range(20)]
    for n in range(8):
        store.create(Definition(f"saga-{n}", "run", steps))

    def work(n):
        for i in range(20):
            store.step_completed(f"saga-{n}", i)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(kinds(store, f"saga-{n}")[0] == "completed" for n in range(8))
    assert [i for i, _ in store.steps_to_compensate("saga-3")] == list(range(19, -1, -1))

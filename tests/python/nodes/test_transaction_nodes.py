"""The transaction family through the Python face: the default registry offers its types, a
workflow starts and fails a saga, and a batch comes back with its items in order."""

import pytest

import verided

TRANSACTION_FAMILY = [
    "TransactionContextNode", "SagaStepNode", "SagaCoordinatorNode",
    "TwoPhaseCommitCoordinatorNode", "DistributedTransactionManagerNode", "BatchProcessorNode",
]


def run_one(node_type, inputs):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n")
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["n"]


def test_default_registry_offers_the_transaction_family():
    registry = verided.NodeRegistry()
    for name in TRANSACTION_FAMILY:
        assert registry.has_type(name), name


def test_a_failed_saga_compensates_its_completed_steps_newest_first():
    steps = [{"step_id": s, "compensate_action": {"type": "undo"}} for s in ("a", "b", "c")]
    saga = run_one("SagaCoordinatorNode", {"operation": "start", "steps": steps})["saga_id"]
    for step in ("a", "b"):
        run_one("SagaCoordinatorNode", {"operation": "step_complete", "saga_id": saga, "step_id": step})
    out = run_one("SagaCoordinatorNode", {"operation": "step_failed", "saga_id": saga, "step_id": "c"})
    assert out["status"] == "failed" and out["failed_step"] == "c"
    assert [r["step_id"] for r in out["compensation_results"]] == ["b", "a"]


def test_a_batch_keeps_item_order_and_reports_null_items():
    out = run_one("BatchProcessorNode", {"items": [b"hi", None, 3], "batch_size": 2, "concurrency": 2})
    assert out["processed"] == 2 and out["failed"] == 1
    assert out["results"] == [{"item": "aGk=", "status": "processed"}, {"item": 3, "status": "processed"}]
    assert out["errors"] == [{"error": "cannot process null item"}]


@pytest.mark.parametrize("limit", [0, -1, "30", 1.5, float("nan"), True])
def test_a_step_time_limit_that_bounds_nothing_is_refused(limit):
    inputs = {"saga_id": "py-limit", "step_id": "a", "action": {"type": "noop"}, "timeout_seconds": limit}
    with pytest.raises(RuntimeError) as raised:
        run_one("SagaStepNode", inputs)
    assert "invalid input 'timeout_seconds': expected a positive Integer of seconds" in str(raised.value)
    # Refused before anything ran: the step is not recorded, so it runs when asked soundly.
    done = run_one("SagaStepNode", dict(inputs, timeout_seconds=5))
    assert done["step_status"] == "completed"


def test_a_step_time_limit_of_none_takes_the_default_bound():
    done = run_one("SagaStepNode", {"saga_id": "py-none", "step_id": "a", "action": {"type": "noop"},
                                    "timeout_seconds": None})
    assert done["step_status"] == "completed"


def test_a_two_phase_commit_past_its_prepare_time_out_aborts_and_takes_no_late_vote():
    prepared = run_one("TwoPhaseCommitCoordinatorNode",
                       {"operation": "prepare", "participants": [{"id": "a"}, {"id": "b"}], "timeout_seconds": 0})
    tid = prepared["transaction_id"]
    with pytest.raises(RuntimeError) as raised:
        run_one("TwoPhaseCommitCoordinatorNode",
                {"operation": "vote", "transaction_id": tid, "participant_id": "a", "vote": "yes"})
    assert f"cannot vote on 2PC '{tid}': status is 'aborted'" in str(raised.value)
    status = run_one("TwoPhaseCommitCoordinatorNode", {"operation": "get_status", "transaction_id": tid})
    assert (status["status"], status["commit_outcome"], status["votes"]) == (
        "aborted", "abort", {"a": "timeout", "b": "timeout"})


def test_a_transaction_past_its_deadline_cannot_be_committed():
    begun = run_one("DistributedTransactionManagerNode",
                    {"operation": "begin", "transaction_type": "saga", "timeout_seconds": 0})
    with pytest.raises(RuntimeError) as raised:
        run_one("DistributedTransactionManagerNode", {"operation": "commit", "transaction_id": begun["transaction_id"]})
    assert "status is 'timed_out'" in str(raised.value)
    context = run_one("TransactionContextNode", {"operation": "create", "timeout_seconds": 0})
    with pytest.raises(RuntimeError) as raised:
        run_one("TransactionContextNode",
                {"operation": "end", "transaction_id": context["transaction_id"], "end_status": "committed"})
    assert "has timed out" in str(raised.value)

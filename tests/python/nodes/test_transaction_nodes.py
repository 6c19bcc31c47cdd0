"""The transaction family through the Python face: the default registry offers its types, a
workflow starts and fails a saga, and a batch comes back with its items in order."""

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

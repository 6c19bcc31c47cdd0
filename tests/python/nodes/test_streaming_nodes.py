"""The streaming node family through the Python face: the default registry offers it, a
workflow batches a list and flattens it back, and a transform sorts by a field."""

import verided

STREAMING_FAMILY = ["StreamProducerNode", "StreamConsumerNode", "StreamTransformNode"]


def test_default_registry_offers_the_streaming_family():
    registry = verided.NodeRegistry()
    for name in STREAMING_FAMILY:
        assert registry.has_type(name), name


def test_workflow_batches_then_flattens_a_list():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("StreamProducerNode", "batch", {"batch_size": 2})
    builder.add_node("NoOpNode", "pass", {})
    builder.add_node("StreamConsumerNode", "flat", {})
    builder.connect("batch", "items", "flat", "items")
    # A connected node takes only its connected inputs: the operation comes through NoOp.
    builder.connect("pass", "operation", "flat", "operation")
    workflow = builder.build(registry)
    inputs = {"data": [1, [2], 3, 4, 5], "operation": "flatten"}
    results = verided.Runtime(registry).execute(workflow, inputs)["results"]
    assert results["batch"] == {"items": [[1, [2]], [3, 4], [5]], "total_count": 5, "batch_count": 3}
    assert results["flat"] == {"result": [1, [2], 3, 4, 5]}


def test_transform_sorts_by_a_field_descending():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("StreamTransformNode", "order", {"field": "n", "ascending": False})
    workflow = builder.build(registry)
    items = [{"n": 1}, {"m": 0}, {"n": 3.5}, {"n": 2}]
    out = verided.Runtime(registry).execute(workflow, {"items": items, "operation": "sort"})["results"]["order"]
    assert out == {"items": [{"n": 3.5}, {"n": 2}, {"n": 1}, {"m": 0}]}

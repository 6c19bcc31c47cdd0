"""The Kafka node family through the Python face: the default registry offers it, and the
workflows of one registry share its broker while another registry's broker stays apart."""

import pytest

import verided

KAFKA_FAMILY = ["KafkaProducerNode", "KafkaConsumerNode", "KafkaStreamNode"]


def run_one(registry, node_type, inputs):
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "node", {})
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["node"]


def test_default_registry_offers_the_kafka_family():
    registry = verided.NodeRegistry()
    for name in KAFKA_FAMILY:
        assert registry.has_type(name), name


def test_workflows_of_one_registry_share_the_broker():
    registry = verided.NodeRegistry()
    sent = run_one(registry, "KafkaProducerNode", {"topic": "orders", "value": "straße", "key": "k1"})
    assert sent == {"sent": True, "topic": "orders", "partition": 0, "offset": 0}
    moved = run_one(
        registry,
        "KafkaStreamNode",
        {"source_topic": "orders", "target_topic": "loud", "group_id": "etl", "transform_expression": "uppercase"},
    )
    assert moved == {"processed_count": 1, "source_topic": "orders", "target_topic": "loud"}
    got = run_one(registry, "KafkaConsumerNode", {"topic": "loud", "group_id": "reader"})
    assert got["count"] == 1
    message = got["messages"][0]
    assert (message["key"], message["value"], message["offset"]) == ("k1", "STRASSE", 0)
    assert run_one(registry, "KafkaConsumerNode", {"topic": "loud", "group_id": "reader"})["count"] == 0

    elsewhere = verided.NodeRegistry()
    assert run_one(elsewhere, "KafkaConsumerNode", {"topic": "orders", "group_id": "etl"})["count"] == 0


@pytest.mark.parametrize("timeout", [-1, "5000", 1.5, float("nan"), True])
def test_a_consume_time_out_that_is_not_a_non_negative_integer_is_refused(timeout):
    registry = verided.NodeRegistry()
    run_one(registry, "KafkaProducerNode", {"topic": "t", "value": "v"})
    with pytest.raises(RuntimeError) as raised:
        run_one(registry, "KafkaConsumerNode", {"topic": "t", "group_id": "g", "timeout_ms": timeout})
    assert "invalid input 'timeout_ms': expected a non-negative Integer of milliseconds" in str(raised.value)
    # Zero takes what the broker holds at once; the refused run took nothing.
    got = run_one(registry, "KafkaConsumerNode", {"topic": "t", "group_id": "g", "timeout_ms": 0})
    assert [m["value"] for m in got["messages"]] == ["v"]
    # None is no time-out given: the default wait holds.
    assert run_one(registry, "KafkaConsumerNode", {"topic": "t", "group_id": "g", "timeout_ms": None})["count"] == 0

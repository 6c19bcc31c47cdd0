"""The vector node family through the Python face: the default registry offers it, a
workflow filters and stores vectors that a later workflow of the same registry finds, and
another registry keeps a store of its own."""

import pytest

import verided

VECTOR_FAMILY = ["VectorUpsertNode", "VectorQueryNode", "VectorDeleteNode"]

VECTORS = [
    {"id": "north", "embedding": [0, 1], "metadata": {"side": "n"}},
    {"id": "east", "embedding": [1, 0], "metadata": {"side": "e"}},
    {"id": "north-east", "embedding": [1, 1]},
]


def run_workflow(registry, nodes, connections, inputs):
    builder = verided.WorkflowBuilder()
    for type_name, node_id, config in nodes:
        builder.add_node(type_name, node_id, config)
    for connection in connections:
        builder.connect(*connection)
    return verided.Runtime(registry).execute(builder.build(registry), inputs)


def test_default_registry_offers_the_vector_family():
    registry = verided.NodeRegistry()
    for name in VECTOR_FAMILY:
        assert registry.has_type(name), name


def test_workflows_of_one_registry_share_its_store():
    registry = verided.NodeRegistry()
    # Only items with metadata reach the store: a filter node feeds the upsert node.
    stored = run_workflow(
        registry,
        [("FilterNode", "with_metadata",
          {"expression": {"field": "metadata.side", "op": "in_list", "value": ["n", "e"]}}),
         ("VectorUpsertNode", "store", {})],
        [("with_metadata", "filtered", "store", "vectors")],
        {"data": VECTORS},
    )
    assert stored["results"]["store"] == {"upserted_count": 2, "ids": ["north", "east"]}

    found = run_workflow(registry, [("VectorQueryNode", "find", {"metric": "Euclidean"})], [],
                         {"query_vector": [1, 0]})
    results = found["results"]["find"]["results"]
    assert [r["id"] for r in results] == ["east", "north"]
    assert results[0] == {"id": "east", "score": 0.0, "metadata": {"side": "e"}}
    assert results[1]["score"] == pytest.approx(-(2 ** 0.5))

    dropped = run_workflow(registry, [("VectorDeleteNode", "drop", {})], [],
                           {"filter": {"side": "n"}})
    assert dropped["results"]["drop"] == {"deleted_count": 1}

    elsewhere = run_workflow(verided.NodeRegistry(), [("VectorQueryNode", "find", {})], [],
                             {"query_vector": [1, 0]})
    assert elsewhere["results"]["find"]["results"] == []

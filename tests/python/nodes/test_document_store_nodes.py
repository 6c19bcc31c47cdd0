"""The document store through the Python face: the default registry offers it, and workflows
built from one registry share its collections."""

import verided


def run_store(registry, inputs):
    builder = verided.WorkflowBuilder()
    builder.add_node("DocumentStoreNode", "docs", {})
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["docs"]


def test_default_registry_offers_the_document_store():
    assert verided.NodeRegistry().has_type("DocumentStoreNode")


def test_workflows_of_one_registry_share_collections():
    registry = verided.NodeRegistry()
    for name, age in [("ann", 30), ("bob", 41), ("cy", 30)]:
        out = run_store(registry, {"operation": "insert", "collection": "people",
                                   "document": {"name": name, "age": age}})
        assert out["success"] is True and len(out["document_id"]) == 36
    found = run_store(registry, {"operation": "find", "collection": "people",
                                 "filter": {"age": {"$gte": 31}}})
    assert [d["name"] for d in found["result"]] == ["bob"]
    grouped = run_store(registry, {"operation": "aggregate", "collection": "people",
                                   "pipeline": [{"$group": {"_id": "$name"}}, {"$limit": 2}]})
    assert grouped["result"] == [{"_id": "ann", "count": 1}, {"_id": "bob", "count": 1}]
    other = run_store(verided.NodeRegistry(), {"operation": "count", "collection": "people"})
    assert other["count"] == 0

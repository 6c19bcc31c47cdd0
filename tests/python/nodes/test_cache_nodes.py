"""The cache nodes through the Python face: the default registry offers them, and a workflow
sets a value that the next node reads back and another workflow invalidates."""

import verided

CACHE_FAMILY = ["CacheGetNode", "CacheSetNode", "CacheInvalidateNode"]


def test_default_registry_offers_the_cache_family():
    registry = verided.NodeRegistry()
    for name in CACHE_FAMILY:
        assert registry.has_type(name), name


def test_workflow_sets_then_reads_and_another_invalidates():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("CacheSetNode", "set", {"default_ttl_secs": 600})
    builder.add_node("CacheGetNode", "get", {})
    builder.connect("set", "key", "get", "key")
    workflow = builder.build(registry)
    runtime = verided.Runtime(registry)
    out = runtime.execute(workflow, {"key": "py:user:1", "value": {"name": "ann"}})["results"]
    assert out["set"] == {"key": "py:user:1", "success": True}
    assert out["get"] == {"value": {"name": "ann"}, "hit": True}

    builder = verided.WorkflowBuilder()
    builder.add_node("CacheInvalidateNode", "drop", {})
    dropped = runtime.execute(builder.build(registry), {"pattern": "py:user:*"})["results"]["drop"]
    assert dropped == {"removed_count": 1}

"""The Redis node family through the Python face: the default registry offers it, and
workflows of one registry share its in-process store while another registry has its own."""

import verided

REDIS_FAMILY = ["RedisCommandNode", "RedisPubSubNode", "RedisStreamNode"]


def test_default_registry_offers_the_redis_family():
    registry = verided.NodeRegistry()
    for name in REDIS_FAMILY:
        assert registry.has_type(name), name


def _queue_and_stream_workflow(registry):
    builder = verided.WorkflowBuilder()
    builder.add_node("RedisPubSubNode", "pub", {"mode": "publish", "channel": "events"})
    builder.add_node("RedisCommandNode", "sub", {"command": "SUBSCRIBE", "args": ["events"]})
    builder.add_node("RedisStreamNode", "add", {"operation": "xadd", "stream": "orders"})
    builder.add_node("RedisCommandNode", "read", {"command": "XRANGE", "args": ["orders", "-", "+"]})
    # The connections order each reader after its writer. What they carry (an Integer, a
    # String) is not an Array, so the readers ignore it and keep their configured arguments.
    builder.connect("pub", "result", "sub", "args")
    builder.connect("add", "result", "read", "args")
    return builder.build(registry)


def test_workflow_publishes_fetches_and_appends_on_the_registry_store():
    registry = verided.NodeRegistry()
    workflow = _queue_and_stream_workflow(registry)
    runtime = verided.Runtime(registry)

    first = runtime.execute(workflow, {"message": {"a": 1}, "entries": {"b": 2, "a": 1}})["results"]
    assert first["pub"]["result"] == 1
    assert first["sub"]["result"] == [{"a": 1}]
    assert first["add"]["result"] == "1-0"
    assert first["read"]["result"] == [{"id": "1-0", "fields": {"a": 1, "b": 2}}]

    # A second run sees what the first left: the queue was emptied by the one fetch (the
    # second message is fetched alone) and the stream keeps both entries.
    second = runtime.execute(workflow, {"message": "x", "entries": {"n": 2}})["results"]
    assert second["sub"]["result"] == ["x"]
    assert [e["id"] for e in second["read"]["result"]] == ["1-0", "2-0"]

    # Another registry has a store of its own.
    other = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("RedisCommandNode", "len", {"command": "XLEN", "args": ["orders"]})
    out = verided.Runtime(other).execute(builder.build(other), {})["results"]
    assert out["len"]["result"] == 0

"""Connections name declared ports: a misspelt port is refused when the workflow is built, for
callback nodes and built-in nodes alike; nodes that declare no ports, and pass-through nodes,
take any name. A workflow definition's misspelt member is refused the same way."""

import json

import pytest

import verided


def upper(inputs):
    return {"result": str(inputs.get("text")).upper()}


def echo(inputs):
    return dict(inputs)


@pytest.fixture
def registry():
    registry = verided.NodeRegistry()
    registry.register_callback("UpperNode", upper, ["text"], ["result"])
    registry.register_callback("SourceNode", lambda inputs: {"text": "hi", "count": 2}, [], ["text", "count"])
    registry.register_callback("LooseNode", echo, [], [])
    return registry


def build(registry, nodes, connections):
    builder = verided.WorkflowBuilder()
    for type_name, node_id in nodes:
        builder.add_node(type_name, node_id, {})
    for connection in connections:
        builder.connect(*connection)
    return builder.build(registry)


REFUSED = [
    # A misspelt callback output: the run used to go on with `text=None`.
    ([("SourceNode", "a"), ("UpperNode", "b")], ("a", "txt", "b", "text"),
     "invalid connection from a.txt to b.text: node 'a' has no output \"txt\"; its declared outputs are "
     "[\"text\", \"count\"]"),
    ([("SourceNode", "a"), ("UpperNode", "b")], ("a", "text", "b", "Text"),
     "invalid connection from a.text to b.Text: node 'b' has no input \"Text\"; its declared inputs are [\"text\"]"),
    # Built-in nodes declare theirs in their metadata.
    ([("SwitchNode", "s"), ("LogNode", "log")], ("s", "matchd", "log", "data"),
     "invalid connection from s.matchd to log.data: node 's' has no output \"matchd\"; its declared outputs are "
     "[\"matched\", \"data\"]"),
    ([("SourceNode", "a"), ("LogNode", "log")], ("a", "text", "log", "dat"),
     "invalid connection from a.text to log.dat: node 'log' has no input \"dat\"; its declared inputs are "
     "[\"data\", \"message\", \"level\"]"),
    # A name is compared exactly: a port is a key of the node's outputs.
    ([("SourceNode", "a"), ("UpperNode", "b")], ("a", "text ", "b", "text"),
     "invalid connection from a.text  to b.text: node 'a' has no output \"text \"; its declared outputs are "
     "[\"text\", \"count\"]"),
]


@pytest.mark.parametrize("nodes, connection, message", REFUSED)
def test_a_port_the_node_does_not_declare_is_refused_at_build(registry, nodes, connection, message):
    with pytest.raises(RuntimeError) as refused:
        build(registry, nodes, [connection])
    assert str(refused.value) == f"workflow build failed: {message}"


def test_declared_ports_still_carry_their_values(registry):
    workflow = build(registry, [("SourceNode", "a"), ("UpperNode", "b")], [("a", "text", "b", "text")])
    result = verided.Runtime(registry).execute(workflow, {})
    assert result["results"]["b"] == {"result": "HI"}


ACCEPTED = [
    # A callback that declares no ports takes any name on either side.
    ([("SourceNode", "a"), ("LooseNode", "b")], ("a", "count", "b", "anything"), ("b", {"anything": 2})),
    # NoOpNode forwards its inputs, whatever their names.
    ([("SourceNode", "a"), ("NoOpNode", "n")], ("a", "count", "n", "seen"), ("n", {"seen": 2})),
    # MergeNode declares no inputs: it collects what it is given.
    ([("SourceNode", "a"), ("MergeNode", "m")], ("a", "text", "m", "first"), None),
]


@pytest.mark.parametrize("nodes, connection, expected", ACCEPTED)
def test_nodes_without_declared_ports_take_any_name(registry, nodes, connection, expected):
    workflow = build(registry, nodes, [connection])
    result = verided.Runtime(registry).execute(workflow, {})
    if expected is not None:
        node_id, outputs = expected
        assert result["results"][node_id] == outputs


def test_definitions_and_gated_connections_are_checked_alike(registry):
    builder = verided.WorkflowBuilder()
    builder.add_node("SourceNode", "a", {})
    builder.add_node("UpperNode", "b", {})
    builder.connect("a", "txt", "b", "text")
    with pytest.raises(RuntimeError, match="node 'a' has no output \"txt\""):
        verided.WorkflowBuilder.from_json(builder.to_json()).build(registry)

    gated = verided.WorkflowBuilder()
    gated.add_node("SourceNode", "a", {})
    gated.add_node("UpperNode", "b", {})
    gated.connect_when("a", "txt", "b", "text", {"input": "txt", "truthy": True})
    with pytest.raises(RuntimeError, match="node 'a' has no output \"txt\""):
        gated.build(registry)


UNKNOWN_MEMBERS = [
    (lambda d: d.update(enable_cycle=True),
     "unknown field `enable_cycle`, expected one of `version`, `nodes`, `connections`, `enable_cycles`, "
     "`cycle_groups`"),
    (lambda d: d["nodes"][0].update(confg={"level": "debug"}),
     "unknown field `confg`, expected one of `type_name`, `node_id`, `config`"),
    (lambda d: d["connections"][0].update(when={"input": "data"}),
     "unknown field `when`, expected one of `source_node`, `source_output`, `target_node`, `target_input`"),
]


@pytest.mark.parametrize("change, message", UNKNOWN_MEMBERS)
def test_a_definition_member_no_record_knows_is_refused(change, message):
    builder = verided.WorkflowBuilder()
    builder.add_node("NoOpNode", "a", {})
    builder.add_node("NoOpNode", "b", {})
    builder.connect("a", "data", "b", "data")
    definition = json.loads(builder.to_json())
    change(definition)
    with pytest.raises(RuntimeError) as refused:
        verided.WorkflowBuilder.from_json(json.dumps(definition))
    assert str(refused.value).startswith(f"deserialization failed: {message}"), str(refused.value)

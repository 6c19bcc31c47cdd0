"""WorkflowBuilder and Workflow: building, gated connections, consumption and the JSON forms."""

import json

import pytest

import verided

CONSUMED = "WorkflowBuilder has already been consumed by build()"
ACCEPTED_FORMS = (
    ". Accepted forms are {input, equals}, {input, truthy: True}, {not}, {all: [..]} and {any: [..]}; an empty "
    "`all`/`any` is refused because a quantifier over nothing has no verdict."
)


def test_fresh_builder_and_generated_ids():
    b = verided.WorkflowBuilder()
    assert b.get_node_ids() == [] and b.get_connections() == []
    assert repr(b) == "WorkflowBuilder(active)"
    assert type(b).__module__ == "builtins"
    assert b.add_node_auto_id("NoOpNode") == "no_op_node_0"
    assert b.add_node_auto_id("NoOpNode", None) == "no_op_node_1"
    b.add_node("LogNode", "named", {})
    assert b.add_node_auto_id("LogNode") == "log_node_2"
    assert b.add_node_auto_id("ABCNode") == "a_b_c_node_3"
    assert b.get_node_ids() == ["no_op_node_0", "no_op_node_1", "named", "log_node_2", "a_b_c_node_3"]


def test_build_consumes_the_builder_even_when_it_fails(registry):
    b = verided.WorkflowBuilder()
    b.add_node("NoSuchNode", "x")
    b.add_node("NoOpNode", "x")
    with pytest.raises(RuntimeError) as info:
        b.build(registry)
    assert str(info.value).startswith("workflow build failed: ")
    assert repr(b) == "WorkflowBuilder(consumed)"
    calls = [
        lambda: b.add_node("NoOpNode", "y"),
        lambda: b.add_node_auto_id("NoOpNode"),
        lambda: b.get_node_ids(),
        lambda: b.get_connections(),
        lambda: b.enable_cycles(True),
        lambda: b.connect("a", "o", "b", "i"),
        lambda: b.add_connection("a", "o", "b", "i"),
        lambda: b.connect_when("a", "o", "b", "i", {"input": "o", "truthy": True}),
        lambda: b.build(registry),
        lambda: b.to_json(),
    ]
    for call in calls:
        with pytest.raises(RuntimeError, match=r"^WorkflowBuilder has already been consumed by build\(\)$"):
            call()


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda b, r: b.add_node("NoOpNode", 1), "node_id"),
        (lambda b, r: b.add_node("NoOpNode", "n", [1]), "config"),
        (lambda b, r: b.enable_cycles(1), "enabled"),
        (lambda b, r: b.enable_cycles(None), "enabled"),
        (lambda b, r: b.connect_when("a", "o", "b", "i", [1]), "when"),
        (lambda b, r: b.build("registry"), "registry"),
    ],
)
def test_wrongly_typed_arguments_name_the_parameter(registry, call, param):
    b = verided.WorkflowBuilder()
    with pytest.raises(TypeError) as info:
        call(b, registry)
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])
    assert repr(b) == "WorkflowBuilder(active)"


def test_non_text_keys_are_refused_and_leave_the_builder_unchanged():
    b = verided.WorkflowBuilder()
    for call in (lambda: b.add_node("NoOpNode", "n", {1: "x"}), lambda: b.connect_when("a", "o", "b", "i", {1: 2})):
        with pytest.raises(TypeError, match="^dict keys must be strings$"):
            call()
    assert b.get_node_ids() == [] and b.get_connections() == []


def test_connect_when_inserts_a_gate(registry):
    b = verided.WorkflowBuilder()
    b.add_node("NoOpNode", "a")
    b.add_node("NoOpNode", "b")
    b.connect_when("a", "out", "b", "in", {"input": "out", "truthy": True})
    gate = "__gate__a__out__b__in"
    assert b.get_node_ids() == ["a", "b", gate]
    assert b.get_connections() == [
        {"source": "a", "source_output": "out", "target": gate, "target_input": "out"},
        {"source": gate, "source_output": "out", "target": "b", "target_input": "in"},
    ]
    nodes = json.loads(b.to_json())["nodes"]
    assert nodes[2]["type_name"] == "GateNode" and nodes[2]["config"] == {"when": {"input": "out", "truthy": True}}
    wf = b.build(registry)
    assert (wf.node_count(), wf.connection_count()) == (3, 2)


@pytest.mark.parametrize("when", [{"all": []}, {"not": None}, {"input": "x", "bogus": 1}, {"any": [{"all": []}]}])
def test_bad_predicates_are_refused_at_the_call(when):
    b = verided.WorkflowBuilder()
    with pytest.raises(ValueError) as info:
        b.connect_when("a", "out", "b", "in", when)
    text = str(info.value)
    assert text.startswith("invalid `when` predicate for the a.out -> b.in connection: ")
    assert text.endswith(ACCEPTED_FORMS)
    assert b.get_node_ids() == [] and b.get_connections() == []


def test_json_round_trip_keeps_order_and_restarts_ids(registry):
    b = verided.WorkflowBuilder()
    b.add_node_auto_id("NoOpNode")
    b.add_node("LogNode", "log", {"level": "info"})
    b.connect("no_op_node_0", "data", "log", "data")
    b.enable_cycles(True)
    text = b.to_json()
    assert repr(b) == "WorkflowBuilder(active)"  # writing does not consume
    assert json.loads(text)["enable_cycles"] is True
    again = verided.WorkflowBuilder.from_json(text)
    assert again.get_node_ids() == b.get_node_ids() and again.get_connections() == b.get_connections()
    assert again.add_node_auto_id("NoOpNode") == "no_op_node_0"
    with pytest.raises(RuntimeError, match="^deserialization failed: "):
        verided.WorkflowBuilder.from_json("not json")


def test_workflow_counts_repr_and_definition(registry):
    b = verided.WorkflowBuilder()
    b.add_node("NoOpNode", "only")
    b.enable_cycles(True)  # allowed but absent: the workflow is acyclic
    wf = b.build(registry)
    assert (wf.node_count(), wf.connection_count(), wf.level_count(), wf.has_cycles()) == (1, 0, 1, False)
    assert repr(wf) == "Workflow(nodes=1, connections=0, levels=1)"
    definition = wf.to_definition()
    # The definition keeps the switch as built, so a workflow rebuilt from its own text is
    # the same workflow (same text, same hash) and a run stored under one resumes under it.
    assert definition["enable_cycles"] is True and definition == json.loads(wf.to_json())
    rebuilt = verided.WorkflowBuilder.from_json(wf.to_json()).build(registry)
    assert rebuilt.to_json() == wf.to_json() and not rebuilt.has_cycles()
    definition["nodes"].clear()
    assert wf.to_definition()["nodes"][0]["node_id"] == "only"  # a fresh dict each time
    with pytest.raises(TypeError, match="No constructor defined for Workflow"):
        verided.Workflow()

    rebuilt = verided.WorkflowBuilder.from_json(wf.to_json()).build(registry)
    assert repr(rebuilt) == repr(wf)


def causes_of(error):
    chain = []
    while error.__cause__ is not None:
        error = error.__cause__
        chain.append(error)
    return chain


def test_a_node_that_refuses_to_be_created_is_the_cause_of_the_build_failure(registry):
    refusing = verided.WorkflowBuilder()
    refusing.add_node("HTTPRequestNode", "call", {"timeot_ms": "s3cret"})
    with pytest.raises(RuntimeError) as info:
        refusing.build(registry)
    [cause] = causes_of(info.value)
    # The build error's own text ends with the node's refusal, which stays its cause.
    assert str(info.value) == f"workflow build failed: failed to create node 'call' (type: HTTPRequestNode): {cause}"
    assert type(cause) is RuntimeError
    assert str(cause).startswith("unknown parameter(s) for node 'HTTPRequestNode': [\"timeot_ms\"]")
    assert str(cause).endswith("(did you mean \"timeout_ms\"?)")
    assert "s3cret" not in str(info.value)

    # A sub-workflow that cannot be built: its node's error, then that error's own cause.
    registry.register_callback("EchoNode", lambda inputs: {}, [], [])
    inner = verided.WorkflowBuilder()
    inner.add_node("EchoNode", "e")
    outer = verided.WorkflowBuilder()
    outer.add_node("SubworkflowNode", "sub", {"definition": inner.to_json()})
    with pytest.raises(RuntimeError) as info:
        outer.build(registry)
    assert [str(c) for c in causes_of(info.value)] == [
        "node execution failed: failed to build sub-workflow: unknown node type: EchoNode; NodeRegistry.list_types() "
        "lists every registered type",
        "unknown node type: EchoNode; NodeRegistry.list_types() lists every registered type",
    ]

    # A failure of the graph itself has no cause.
    unknown = verided.WorkflowBuilder()
    unknown.add_node("NoSuchNode", "x")
    with pytest.raises(RuntimeError) as info:
        unknown.build(registry)
    assert info.value.__cause__ is None and info.value.__context__ is None


def test_cyclic_workflow_reports_cycles(registry):
    b = verided.WorkflowBuilder()
    b.add_node("NoOpNode", "a")
    b.add_node("NoOpNode", "b")
    b.connect("a", "data", "b", "data")
    b.connect("b", "data", "a", "data")
    with pytest.raises(RuntimeError, match="^workflow build failed: "):
        verided.WorkflowBuilder.from_json(b.to_json()).build(registry)
    b.enable_cycles(True)
    wf = b.build(registry)
    assert wf.has_cycles() and wf.to_definition()["enable_cycles"] is True


def test_a_sub_workflow_offers_only_its_inner_nodes_outputs(registry):
    # Its outputs are the inner nodes' outputs under "<inner id>.<output>": even when an inner
    # node's outputs are not known beforehand, a name of no other form is refused at build.
    inner = verided.WorkflowBuilder()
    inner.add_node("NoOpNode", "n")
    for port, built in (("results", False), ("n.data", True), ("m.data", False), ("n.", False)):
        outer = verided.WorkflowBuilder()
        outer.add_node("SubworkflowNode", "sub", {"definition": inner.to_json()})
        outer.add_node("NoOpNode", "after")
        outer.connect("sub", port, "after", "data")
        if built:
            workflow = outer.build(registry)
            out = verided.Runtime(registry).execute(workflow, {"data": 7})
            assert out["results"]["after"] == {"data": 7}
        else:
            with pytest.raises(RuntimeError, match=f"node 'sub' has no output \"{port}\"; a sub-workflow's outputs"):
                outer.build(registry)

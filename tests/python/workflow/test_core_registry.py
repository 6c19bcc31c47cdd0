"""NodeRegistry: the default table, callback node types and their registration rules."""

import gc

import pytest

import verided
from core_support import run_callbacks

FIRST_WINS = (
    "cannot register callback: node type '{0}' is already registered. The registry is first-wins, so the "
    "existing factory for '{0}' is kept and this callback was NOT installed. Choose a name that is not in "
    "`NodeRegistry().list_types()`."
)
SHARED = (
    "cannot register callback: registry is already shared with a Runtime. Register callbacks before creating a "
    "Runtime."
)


def test_new_registry_lists_builtin_types_sorted(registry):
    types = registry.list_types()
    assert registry.has_type("SubworkflowNode") and registry.has_type("NoOpNode") and registry.has_type("GateNode")
    assert not registry.has_type("NoSuchNode")
    assert types == sorted(types, key=str.encode)
    assert len(registry) == len(types)
    assert repr(registry) == f"NodeRegistry(types={len(types)})"
    assert type(registry).__module__ == "builtins"
    with pytest.raises(TypeError):
        registry.has_type(1)


def test_register_callback_is_first_wins(registry):
    before = len(registry)
    first = lambda inputs: {"result": inputs.get("text", "").upper()}  # noqa: E731
    registry.register_callback("UppercaseNode", first, ["text"], ["result"])
    assert registry.has_type("UppercaseNode") and len(registry) == before + 1
    for name in ("UppercaseNode", "NoOpNode"):
        with pytest.raises(ValueError) as info:
            registry.register_callback(name, lambda inputs: {}, ["text"], ["result"])
        assert str(info.value) == FIRST_WINS.format(name)
    assert len(registry) == before + 1

    builder = verided.WorkflowBuilder()
    builder.add_node("UppercaseNode", "up")
    result = verided.Runtime(registry).execute(builder.build(registry), {"text": "abc"})
    assert result["results"]["up"] == {"result": "ABC"}  # the first callable stayed


@pytest.mark.parametrize(
    "inputs, outputs, param",
    [(("a",), ["b"], "inputs"), ("a", ["b"], "inputs"), (["a", 1], ["b"], "inputs"), (["a"], None, "outputs")],
)
def test_port_lists_must_be_lists_of_str(registry, inputs, outputs, param):
    with pytest.raises(TypeError) as info:
        registry.register_callback("PortsNode", lambda i: {}, inputs, outputs)
    assert f"while processing '{param}'" in info.value.__notes__
    assert not registry.has_type("PortsNode")


def test_registry_shared_with_a_runtime_refuses_registration(registry):
    runtime = verided.Runtime(registry)
    with pytest.raises(RuntimeError) as info:
        registry.register_callback("LateNode", lambda i: {}, [], [])
    assert str(info.value) == SHARED
    assert registry.has_type("NoOpNode")  # reading still works
    del runtime
    gc.collect()
    registry.register_callback("LateNode", lambda i: {}, [], [])
    assert registry.has_type("LateNode")


SEEN = []


def one(inputs):
    SEEN.append(None)
    return {}


def two(inputs, ctx):
    SEEN.append(ctx)
    return {}


def two_default(inputs, ctx=None):
    SEEN.append(ctx)
    return {}


def keyword_only(inputs, *, ctx=None):
    SEEN.append(ctx)
    return {}


def var_positional(*args):
    SEEN.append(args[1] if len(args) > 1 else None)
    return {}


def positional_only(inputs, ctx, /):
    SEEN.append(ctx)
    return {}


class CallableObject:
    def __call__(self, inputs, ctx):
        SEEN.append(ctx)
        return {}


@pytest.mark.parametrize(
    "fn, gets_context",
    [
        (one, False),
        (two, True),
        (two_default, True),
        (keyword_only, False),
        (var_positional, False),
        (positional_only, True),
        (CallableObject(), True),
    ],
)
def test_context_is_passed_by_positional_arity(fn, gets_context):
    SEEN.clear()
    run_callbacks(fn, ports=())
    assert len(SEEN) == 1
    assert isinstance(SEEN[0], verided.ExecutionContext) == gets_context


def test_uninspectable_builtin_gets_inputs_only():
    # print's signature cannot be inspected: it is called with the inputs dict alone and
    # returns None, which fails the node.
    with pytest.raises(RuntimeError, match="Python callback must return a dict, got NoneType"):
        run_callbacks(print, ports=())


def test_context_carries_run_and_node_ids():
    seen = {}

    def cb(inputs, ctx):
        seen.update(run_id=ctx.run_id, node_id=ctx.node_id, check=ctx.check_cancellation(), type=type(ctx))
        return {}

    result = run_callbacks(cb)
    assert seen["run_id"] == result["run_id"] and seen["node_id"] == "cb0"
    assert seen["check"] is None
    ctx_type = seen["type"]
    assert ctx_type is verided.ExecutionContext and ctx_type.__module__ == "verided"
    with pytest.raises(TypeError, match="No constructor defined for ExecutionContext"):
        verided.ExecutionContext()


def test_callback_node_holds_its_config_to_its_inputs_and_outer_callbacks_stay_outside_subworkflows(registry):
    registry.register_callback("EchoNode", lambda i: {"out": i.get("in")}, ["in"], ["out"])
    builder = verided.WorkflowBuilder()
    builder.add_node("EchoNode", "e", {"anything": [1, 2], "in": "configured"})
    with pytest.raises(RuntimeError, match=r'unknown parameter\(s\) for node \'EchoNode\': \["anything"\] '
                                           r'\(declared: \["in"\]\)'):
        builder.build(registry)
    builder = verided.WorkflowBuilder()
    builder.add_node("EchoNode", "e", {"in": "configured"})
    result = verided.Runtime(registry).execute(builder.build(registry), {})
    assert result["results"]["e"] == {"out": "configured"}

    def outer_with(type_name):
        inner = verided.WorkflowBuilder()
        inner.add_node(type_name, "e")
        outer = verided.WorkflowBuilder()
        outer.add_node("SubworkflowNode", "sub", {"definition": inner.to_json()})
        return outer

    outer_with("NoOpNode").build(registry)
    with pytest.raises(RuntimeError, match=r"^workflow build failed: failed to create node 'sub'"):
        outer_with("EchoNode").build(registry)


def _refused_output_names(registry, type_name, config):
    """The outputs the builder lists when a connection names one the node does not give."""
    builder = verided.WorkflowBuilder()
    builder.add_node(type_name, "src", config)
    builder.add_node("NoOpNode", "sink")
    builder.connect("src", "no_such_output", "sink", "data")
    with pytest.raises(RuntimeError, match="has no output") as refused:
        builder.build(registry)
    return str(refused.value).split("declared outputs are ")[-1]


# Types whose nodes cannot be made without a setting, and one that takes whatever reaches it.
_OUTPUT_CONFIGS = {
    "EnterpriseAuditLoggerNode": {"signing_key": "k" * 32},
    "GraphQLNode": {"endpoint": "https://example.org/graphql"},
    "WebSocketNode": {"url": "wss://example.org/ws"},
}
# Types whose nodes give whatever reaches them, or (a sub-workflow) their inner nodes' outputs.
_PASS_THROUGH = {"GateNode", "NoOpNode", "SubworkflowNode"}


def test_outputs_lists_what_a_connection_may_read_for_every_type(registry):
    # The builder's own check is the judge: its refusal of a name a node does not give quotes
    # the list a connection may use, which must be the one `outputs` answers.
    registry.register_callback("OutputsCb", lambda inputs: {}, ["x"], ["y", "z"])
    assert [o["name"] for o in registry.outputs("OutputsCb")] == ["y", "z"]
    for type_name in registry.list_types():
        if type_name in _PASS_THROUGH or type_name == "OutputsCb":
            continue
        config = _OUTPUT_CONFIGS.get(type_name)
        try:
            listed = registry.outputs(type_name, config)
        except ValueError as refused:
            pytest.fail(f"{type_name}: {refused}")
        assert all(set(o) == {"name", "type", "description"} for o in listed), type_name
        names = str([o["name"] for o in listed]).replace("'", '"')
        assert _refused_output_names(registry, type_name, config) == names, type_name


def test_outputs_of_a_type_that_needs_settings_or_is_unknown_is_refused(registry):
    with pytest.raises(ValueError, match="unknown node type"):
        registry.outputs("NoSuchNode")
    with pytest.raises(ValueError, match="pass the settings it needs as config"):
        registry.outputs("GraphQLNode")

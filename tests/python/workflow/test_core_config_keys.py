"""A node's configuration keys are among its inputs: a configured node fed from upstream runs
as it does alone, and a misspelt configuration key is still refused, naming the declared key
nearest to it. A nested workflow's node offers the ports of what it nests."""

import asyncio
import http.server
import json
import threading

import pytest

import verided


class JsonHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps({"path": self.path}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server_url():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), JsonHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def fed_run(node_type, config, fed, registry=None):
    """Runs `node_type` with `config`, each entry of `fed` reaching it from an upstream node."""
    registry = registry or verided.NodeRegistry()
    registry.register_callback("Feed", lambda inputs: dict(fed), [], list(fed))
    builder = verided.WorkflowBuilder()
    builder.add_node("Feed", "feed", {})
    builder.add_node(node_type, "n", config)
    for key in fed:
        builder.connect("feed", key, "n", key)
    return verided.Runtime(registry).execute(builder.build(registry), {})["results"]["n"]


NESTED = json.dumps({"version": "1.0", "enable_cycles": False, "connections": [],
                     "nodes": [{"type_name": "LogNode", "node_id": "log", "config": {}}]})

CONFIGURED = [
    ("SwitchNode", {"cases": {"a": "branch_a"}, "default_branch": "other"}, {"condition": "a"},
     {"matched": "branch_a", "data": None}),
    ("SwitchNode", {"cases": {"a": "branch_a"}, "default_branch": "other"}, {"condition": "z", "data": 1},
     {"matched": "other", "data": 1}),
    ("ParallelNode", {"branches": ["x", "y"]}, {"data": 7}, {"results": {"x": 7, "y": 7}}),
    ("WaitNode", {"duration_ms": 0}, {"data": 3}, {"data": 3}),
    ("RetryNode", {"max_retries": 2, "initial_delay_ms": 10, "backoff_multiplier": 2.0},
     {"data": "d", "attempt": 1, "error": "boom"}, {"result": "d", "attempts": 2, "retry": True, "delay_ms": 10}),
    # The nested workflow's inputs are the node's: "message" reaches the nested LogNode.
    ("SubworkflowNode", {"definition": NESTED}, {"data": 5, "message": "hello"}, {"log.data": 5}),
]


@pytest.mark.parametrize("node_type, config, fed, expected", CONFIGURED, ids=lambda v: v if isinstance(v, str) else "")
def test_a_configured_node_fed_from_upstream_runs(node_type, config, fed, expected):
    assert fed_run(node_type, config, fed) == expected


def test_a_configured_http_request_takes_its_url_from_upstream(server_url):
    out = fed_run("HTTPRequestNode", {"max_retries": 0, "timeout_ms": 30000, "method": "GET",
                                      "follow_redirects": False, "allow_private_targets": True},
                  {"url": server_url + "/items", "query_params": {"q": "1"}})
    assert out["status_code"] == 200
    assert out["body"] == {"path": "/items?q=1"}


MISSPELT = [
    ("SwitchNode", {"cases": {"a": "b"}, "default_brnach": "other"}, {"condition": "a"},
     "unknown parameter(s) for node 'SwitchNode': [\"default_brnach\"] (declared: [\"condition\", \"data\", "
     "\"cases\", \"default_branch\"]) (did you mean \"default_branch\"?)"),
    ("RetryNode", {"max_retry": 2}, {"data": 1},
     "unknown parameter(s) for node 'RetryNode': [\"max_retry\"] (declared: [\"data\", \"attempt\", \"error\", "
     "\"max_retries\", \"initial_delay_ms\", \"backoff_multiplier\"]) (did you mean \"max_retries\"?)"),
    # No declared name is near: the refusal lists them and suggests none.
    ("WaitNode", {"zzzzzzzz": 1}, {"data": 1},
     "unknown parameter(s) for node 'WaitNode': [\"zzzzzzzz\"] (declared: [\"data\", \"duration_ms\"])"),
]


@pytest.mark.parametrize("node_type, config, fed, message", MISSPELT, ids=lambda v: v if isinstance(v, str) else "")
def test_a_misspelt_configuration_key_of_a_connected_node_is_refused(node_type, config, fed, message):
    # These types declare their settings: the misspelling stops the build, fed or not.
    with pytest.raises(RuntimeError) as refused:
        fed_run(node_type, config, fed)
    assert str(refused.value) == f"workflow build failed: failed to create node 'n' (type: {node_type}): {message}"


def test_a_misspelt_configuration_key_of_a_checking_node_is_refused_when_it_is_made(server_url):
    # HTTPRequestNode checks its own configuration keys: the misspelling stops the build.
    with pytest.raises(RuntimeError, match=r"^workflow build failed: failed to create node 'n' \(type: HTTPRequestNode\)"):
        fed_run("HTTPRequestNode", {"max_retries": 0, "timeout_msec": 5000}, {"url": server_url})


def nested_workflow(registry, upstream_outputs, connection_from_nested):
    nested = verided.WorkflowBuilder()
    nested.add_node("LogNode", "log", {})
    nested.add_node("ConditionalNode", "cond", {})
    # The feed declares no outputs: it offers any name, so only the nested node's ports are judged.
    registry.register_callback("Feed", lambda inputs: {"data": 5, "condition": True, "if_value": "yes"}, [], [])
    builder = verided.WorkflowBuilder()
    builder.add_node("Feed", "feed", {})
    builder.add_node("SubworkflowNode", "sub", {"definition": nested.to_json()})
    builder.add_node("NoOpNode", "after", {})
    for name in upstream_outputs:
        builder.connect("feed", name, "sub", name)
    builder.connect("sub", connection_from_nested, "after", "data")
    return builder


def test_a_nested_workflow_offers_its_inner_ports():
    # An inner root's input other than "data" is an input of the node; an inner output is one
    # of its outputs under "node.output".
    registry = verided.NodeRegistry()
    builder = nested_workflow(registry, ["data", "condition", "if_value"], "cond.result")
    result = verided.Runtime(registry).execute(builder.build(registry), {})["results"]
    assert result["sub"] == {"log.data": 5, "cond.result": "yes"}
    assert result["after"] == {"data": "yes"}

    registry = verided.NodeRegistry()
    builder = nested_workflow(registry, ["data", "condition"], "log.data")
    assert verided.Runtime(registry).execute(builder.build(registry), {})["results"]["after"] == {"data": 5}


@pytest.mark.parametrize("fed, nested_output, message", [
    # "results" was declared but never delivered: connecting it now fails at build.
    (["data"], "results", "node 'sub' has no output \"results\"; its declared outputs are "
                        "[\"log.data\", \"cond.result\"]"),
    (["if_valu"], "log.data", "node 'sub' has no input \"if_valu\"; its declared inputs are "
                            "[\"data\", \"message\", \"level\", \"condition\", \"if_value\", \"else_value\"]"),
])
def test_a_nested_workflow_refuses_a_port_it_does_not_have(fed, nested_output, message):
    registry = verided.NodeRegistry()
    with pytest.raises(RuntimeError) as refused:
        nested_workflow(registry, fed, nested_output).build(registry)
    assert message in str(refused.value)


# ---- the run's inputs are held to what the first nodes declare ----

def one_root(node_type, config=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config or {})
    return registry, builder.build(registry)


RUN_INPUTS = [
    ("DataMaskingNode", {}, {"data": "SSN 123-45-6789", "masking_stratgy": "full"}, "masking_strategy"),
    ("LoopNode", {}, {"items": [1, 2, 3], "max_iteration": 2}, "max_iterations"),
    ("WaitNode", {}, {"duraton_ms": 3000}, "duration_ms"),
    ("WaitNode", {}, {"Duration_Ms": 3000}, "duration_ms"),
    ("WaitNode", {}, {"duration_ms ": 3000}, "duration_ms"),
]


@pytest.mark.parametrize("node_type, config, inputs, nearest", RUN_INPUTS, ids=[str(r[2]) for r in RUN_INPUTS])
def test_a_run_input_no_first_node_takes_is_refused_with_the_nearest(node_type, config, inputs, nearest):
    registry, wf = one_root(node_type, config)
    runtime = verided.Runtime(registry)
    wrong = next(key for key in inputs if key != nearest and key not in ("data", "items"))

    async def run_async():
        return await runtime.execute_async(wf, inputs)

    roads = [lambda: runtime.execute(wf, inputs), lambda: runtime.execute_with_opts(wf, inputs, verided.ExecuteOpts()),
             lambda: asyncio.run(run_async())]
    for road in roads:
        with pytest.raises(RuntimeError) as refused:
            road()
        text = str(refused.value)
        assert f"unknown parameter(s) for node '{node_type}': [\"{wrong}\"]" in text, text
        assert f'(did you mean "{nearest}"?)' in text, text


def test_a_run_input_some_first_node_takes_is_read():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("DataMaskingNode", "mask", {})
    builder.add_node("WaitNode", "wait", {})
    wf = builder.build(registry)
    out = verided.Runtime(registry).execute(wf, {"data": "SSN 123-45-6789", "masking_strategy": "full",
                                                 "duration_ms": 0})["results"]
    assert out["mask"]["masked_data"] == "SSN ***********"
    # Refused after the nearest of either root's names, under the root that declares it.
    with pytest.raises(RuntimeError, match=r"node 'wait' failed -> .*\(did you mean \"duration_ms\"\?\)"):
        verided.Runtime(registry).execute(wf, {"data": "x", "duraton_ms": 0})
    # The tenant keys a run reads itself are no node's.
    verided.Runtime(registry).execute(wf, {"data": "x", "__tenant_id__": "t"})


def test_a_first_node_that_takes_any_key_takes_every_run_input():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("MergeNode", "merge", {})
    builder.add_node("WaitNode", "wait", {})
    out = verided.Runtime(registry).execute(builder.build(registry), {"anything": 1})["results"]
    assert set(out) == {"merge", "wait"}


# ---- a callback is held to the inputs it was registered with ----

def callback_workflow(inputs, config):
    registry = verided.NodeRegistry()
    seen = []
    registry.register_callback("CbNode", lambda given: seen.append(dict(given)) or {"out": 1}, inputs, ["out"])
    builder = verided.WorkflowBuilder()
    builder.add_node("CbNode", "cb", config)
    return registry, builder, seen


def test_a_callback_takes_the_inputs_it_was_registered_with():
    registry, builder, seen = callback_workflow(["x"], {"x": 1})
    verided.Runtime(registry).execute(builder.build(registry), {})
    assert seen == [{"x": 1}]
    assert [s["key"] for s in registry.settings("CbNode")] == ["x"] and not registry.takes_undeclared_keys("CbNode")
    for wrong in ["y", "X", "x "]:
        registry, builder, seen = callback_workflow(["x"], {wrong: 1})
        with pytest.raises(RuntimeError) as refused:
            builder.build(registry)
        assert f'unknown parameter(s) for node \'CbNode\': ["{wrong}"] (declared: ["x"])' in str(refused.value)
    registry, builder, seen = callback_workflow(["x"], {"y": 1, "allow_unknown_config_keys": True})
    builder.build(registry)


def test_a_callback_registered_without_inputs_is_open():
    registry, builder, seen = callback_workflow([], {"y": 1})
    verided.Runtime(registry).execute(builder.build(registry), {"z": 2})
    assert seen == [{"y": 1, "z": 2}]
    assert registry.takes_undeclared_keys("CbNode") and registry.settings("CbNode") == []


def test_a_nested_definition_of_another_kind_is_refused_when_made():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("SubworkflowNode", "sub", {"definition": 5})
    with pytest.raises(RuntimeError) as refused:
        builder.build(registry)
    assert str(refused.value).endswith(
        "invalid input 'definition': expected a string, got an integer (value not shown)"), str(refused.value)
    builder = verided.WorkflowBuilder()
    builder.add_node("SubworkflowNode", "sub", {})
    with pytest.raises(RuntimeError, match="missing required input: definition"):
        builder.build(registry)
    assert not registry.takes_undeclared_keys("SubworkflowNode")

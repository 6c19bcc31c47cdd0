"""Workflows in a free-standing WorkflowRegistry and in a Velder application: storing,
describing, removing, running by name on a core Runtime, the application's counts of
what it holds (before and after start()), and its workflows served at POST /api/{name}."""

import json
import re
import threading

import pytest

import verided
from verided._verided import HttpMethod, Velder, WorkflowRegistry

from velder_support import get, loopback_app, post, serving

CONSUMED = ("Velder.start() has been called; this Velder instance is no longer mutable. "
            "Construct a new Velder() to register additional handlers, plugins, or routes.")


@pytest.fixture
def upper():
    """A one-node workflow that upper-cases its "text" input, its node registry and a runtime."""
    nodes = verided.NodeRegistry()
    nodes.register_callback("ZUpperNode", lambda i: {"result": i.get("text", "").upper()}, ["text"], ["result"])
    builder = verided.WorkflowBuilder()
    builder.add_node("ZUpperNode", "up")
    return builder.build(nodes), verided.Runtime(nodes)


# ---- the free-standing registry

def test_empty_registry():
    reg = WorkflowRegistry()
    assert (reg.count(), len(reg), reg.list(), bool(reg)) == (0, 0, [], False)
    assert not reg.contains("x") and reg.get("x") is None
    assert repr(reg) == "WorkflowRegistry(count=0)"
    with pytest.raises(TypeError):
        WorkflowRegistry(1)


def test_register_get_remove(upper):
    workflow, _ = upper
    reg = WorkflowRegistry()
    reg.register("flow", workflow, "Upper-cases")
    reg.register("Flow", workflow)  # names are case-sensitive; one built workflow shared
    reg.register("other", workflow, description=None)
    with pytest.raises(RuntimeError, match=r"^duplicate handler name: workflow 'flow' is already registered$"):
        reg.register("flow", workflow)
    assert reg.count() == 3 and len(reg) == 3 and bool(reg)
    assert sorted(reg.list()) == ["Flow", "flow", "other"]
    got = reg.get("flow")
    assert list(got) == ["name", "description", "registered_at", "node_count"]
    assert got["name"] == "flow" and got["description"] == "Upper-cases" and got["node_count"] == 1
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00", got["registered_at"])
    assert reg.get("Flow")["description"] is None and reg.get("other")["description"] is None
    reg.remove("flow")
    assert not reg.contains("flow") and reg.contains("Flow")
    for _ in range(2):
        with pytest.raises(RuntimeError, match=r"^handler not found: Workflow 'flow' not found in registry$"):
            reg.remove("flow")
    assert repr(reg) == "WorkflowRegistry(count=2)"


def test_register_refuses_a_builder(upper):
    with pytest.raises(TypeError) as info:
        WorkflowRegistry().register("x", verided.WorkflowBuilder())
    assert "while processing 'workflow'" in info.value.__notes__


def test_execute_runs_the_named_workflow(upper):
    workflow, runtime = upper
    reg = WorkflowRegistry()
    reg.register("flow", workflow)
    result = reg.execute("flow", runtime, {"text": "abc"})
    assert list(result) == ["results", "run_id", "metadata"]
    assert result["results"] == {"up": {"result": "ABC"}}
    assert list(result["metadata"]) == ["duration_ms", "nodes_executed", "levels_executed"]
    assert isinstance(result["metadata"]["duration_ms"], int)
    assert result["metadata"]["nodes_executed"] == 1
    assert reg.execute("flow", runtime)["results"] == {"up": {"result": ""}}


def test_execute_failures(upper):
    workflow, runtime = upper
    reg = WorkflowRegistry()
    reg.register("flow", workflow)
    with pytest.raises(RuntimeError, match=r"^handler not found: Workflow 'nope' not found in registry$"):
        reg.execute("nope", runtime)
    with pytest.raises(TypeError, match="^dict keys must be strings$"):
        reg.execute("flow", runtime, {1: 2})
    with pytest.raises(TypeError) as info:
        reg.execute("flow", runtime, [1])
    assert "while processing 'inputs'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        reg.execute("flow", object())
    assert "while processing 'runtime'" in info.value.__notes__


def boom_workflow(message):
    """A one-node workflow whose node raises ValueError(message); returns (workflow, nodes)."""
    nodes = verided.NodeRegistry()

    def boom(_inputs):
        raise ValueError(message)

    nodes.register_callback("ZBoomNode", boom, ["x"], ["y"])
    builder = verided.WorkflowBuilder()
    builder.add_node("ZBoomNode", "b")
    return builder.build(nodes), nodes


def test_failed_run_is_an_execution_error():
    workflow, nodes = boom_workflow("no")
    reg = WorkflowRegistry()
    reg.register("boom", workflow)
    with pytest.raises(RuntimeError, match=r"^execution error: "):
        reg.execute("boom", verided.Runtime(nodes))


def test_register_during_a_run_is_refused(upper):
    _, runtime = upper
    started, release = threading.Event(), threading.Event()
    nodes = verided.NodeRegistry()

    def slow(_inputs):
        started.set()
        release.wait(10)
        return {"y": 1}

    nodes.register_callback("ZSlowNode", slow, ["x"], ["y"])
    builder = verided.WorkflowBuilder()
    builder.add_node("ZSlowNode", "s")
    workflow = builder.build(nodes)
    reg = WorkflowRegistry()
    reg.register("slow", workflow)
    runner = threading.Thread(target=reg.execute, args=("slow", verided.Runtime(nodes)))
    runner.start()
    try:
        assert started.wait(10)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            reg.register("late", workflow)
        assert reg.count() == 1 and reg.contains("slow")  # readers still work
    finally:
        release.set()
        runner.join(10)


# ---- workflows and counts on the application

def test_register_workflow_on_the_application(upper):
    workflow, _ = upper
    app = Velder()
    assert app.workflow_count() == 0 and app.list_workflows() == []
    app.register_workflow("flow", workflow, "desc")
    with pytest.raises(RuntimeError, match=r"^duplicate handler name: workflow 'flow' is already registered$"):
        app.register_workflow("flow", workflow)
    assert app.workflow_count() == 1 and app.list_workflows() == ["flow"]
    with pytest.raises(TypeError):
        app.register_workflow("x", verided.WorkflowBuilder())


def test_counts_and_handler_list():
    app = Velder()
    assert app.get_registered_handlers() == []
    app.handler("plain", lambda i: i)
    app.handler("described", lambda i: i, description="d")
    app.handler_extract("typed", lambda: {})
    app.endpoint_extract("typed2", "/t2", [HttpMethod.get()], lambda: {})
    app.endpoint("/e", [HttpMethod.get()], lambda i: i)
    assert app.get_registered_handlers() == [
        {"name": "plain", "description": None, "param_count": 0},
        {"name": "described", "description": "d", "param_count": 0},
    ]
    assert (app.handler_count(), app.extract_handler_count(), app.endpoint_count()) == (2, 2, 1)
    assert (app.ws_route_count(), app.sse_route_count(), app.plugin_count(), app.custom_router_count()) == (0, 0, 0, 0)


def test_mount_nests_the_subapplication_as_it_stands():
    sub = Velder()
    sub.handler("inner", lambda i: {"from": "sub"})
    app = loopback_app()
    app.mount("/sub", sub)
    sub.handler("later", lambda i: {})  # registered after the mount: not served there
    app.mount("/self", app)
    assert app.custom_router_count() == 2 and sub.handler_count() == 2

    with serving(app) as port:
        status, _, body = post(port, "/sub/api/inner", {})
        assert status == 200 and b"sub" in body
        assert post(port, "/sub/api/later", {})[0] == 404


def test_every_read_is_refused_once_started(upper):
    workflow, _ = upper
    app = Velder()
    other = Velder()
    from verided._verided import VelderAsgiEngine
    VelderAsgiEngine(app)  # takes the application like start() does
    for call in (app.workflow_count, app.list_workflows, app.custom_router_count, app.ws_route_count,
                 app.sse_route_count, app.plugin_count, app.handler_count, app.extract_handler_count,
                 app.endpoint_count, app.get_registered_handlers,
                 lambda: app.register_workflow("w", workflow), lambda: other.mount("/x", app),
                 lambda: app.mount("/x", other)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == CONSUMED
    assert other.custom_router_count() == 0


# ---- workflows served by the application

def test_registered_workflow_answers_a_post_with_its_run(upper):
    workflow, _ = upper
    app = loopback_app()
    app.register_workflow("upper", workflow, "Upper-cases")
    app.handler("plain", lambda i: {"ok": True})
    with serving(app) as port:
        status, headers, raw = post(port, "/api/upper", {"text": "abc"})
        assert status == 200 and headers["content-type"] == "application/json"
        body = json.loads(raw)
        assert sorted(body) == ["metadata", "results", "run_id"]
        assert body["results"] == {"up": {"result": "ABC"}}
        assert body["metadata"]["nodes_executed"] == 1 and isinstance(body["metadata"]["duration_ms"], int)
        again = json.loads(post(port, "/api/upper", {"text": "x"})[2])
        assert again["results"] == {"up": {"result": "X"}} and again["run_id"] != body["run_id"]
        assert json.loads(get(port, "/health")[1])["handlers"] == ["plain", "upper"]
        listed = {r["name"]: r for r in json.loads(get(port, "/")[1])}
        assert listed["upper"]["path"] == "/api/upper" and listed["upper"]["description"] == "Upper-cases"
        assert post(port, "/api/Upper", {})[0] == 404  # names are exact


def test_failing_workflow_answers_500_without_its_detail():
    workflow, _ = boom_workflow("secret detail")
    app = loopback_app()
    app.register_workflow("boom", workflow)
    with serving(app) as port:
        status, _, raw = post(port, "/api/boom", {"x": 1})
        assert status == 500 and b"secret detail" not in raw
        assert json.loads(raw)["code"] == "EXECUTION_ERROR"


def test_workflow_and_handler_of_one_name_fail_the_start(upper):
    workflow, _ = upper
    app = loopback_app()
    app.handler("same", lambda i: {})
    app.register_workflow("same", workflow)
    with pytest.raises(RuntimeError, match=r"^server start failed: duplicate handler name: same$"):
        app.start()


def test_mounted_subapplication_serves_its_workflows(upper):
    workflow, _ = upper
    sub = Velder()
    sub.register_workflow("upper", workflow)
    app = loopback_app()
    app.mount("/sub", sub)
    with serving(app) as port:
        status, _, raw = post(port, "/sub/api/upper", {"text": "q"})
        assert status == 200 and json.loads(raw)["results"] == {"up": {"result": "Q"}}


def test_asgi_engine_dispatches_to_the_workflow(upper):
    workflow, _ = upper
    from verided._verided import VelderAsgiEngine
    app = Velder()
    app.register_workflow("upper", workflow)
    engine = VelderAsgiEngine(app)
    del app  # the engine keeps the application's runtime, and with it the workflow engine
    scope = {"type": "http", "method": "POST", "path": "/api/upper",
             "headers": [(b"content-type", b"application/json")]}
    start, body = engine.dispatch(scope, [{"type": "http.request", "body": b'{"text": "asgi"}'}])
    assert start["status"] == 200
    assert json.loads(body["body"])["results"] == {"up": {"result": "ASGI"}}

"""Runtime: runs from Python with callback nodes, result and error forms, time limits,
concurrency from several threads, nested calls, and the threads a runtime leaves behind."""

import asyncio
import gc
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import verided
from core_support import run_callbacks

CPUS = os.cpu_count() or 4


def identity(inputs):
    return dict(inputs)


def noop_chain(registry, n):
    b = verided.WorkflowBuilder()
    for i in range(n):
        b.add_node("NoOpNode", f"n{i}")
        if i:
            b.connect(f"n{i - 1}", "data", f"n{i}", "data")
    return b.build(registry)


def test_result_dictionary_shape(registry):
    wf = noop_chain(registry, 3)
    rt = verided.Runtime(registry)
    assert repr(rt) == f"Runtime(debug=false, max_concurrent={CPUS})"
    for call in (lambda: rt.execute(wf), lambda: rt.execute(wf, None), lambda: rt.execute(wf, {}),
                 lambda: rt.execute_with_opts(wf, None, None), lambda: rt.execute_with_opts(workflow=wf)):
        result = call()
        assert list(result) == ["results", "run_id", "metadata"]
        assert list(result["metadata"]) == ["total_duration_ms", "nodes_executed", "levels_executed",
                                            "node_durations_ms"]
        assert set(result["results"]) == {"n0", "n1", "n2"}
        meta = result["metadata"]
        assert (meta["nodes_executed"], meta["levels_executed"]) == (3, 3)
        assert isinstance(meta["total_duration_ms"], float) and meta["total_duration_ms"] >= 0
        assert set(meta["node_durations_ms"]) == {"n0", "n1", "n2"}
    assert rt.execute(wf, {"data": [1, "two", None]})["results"]["n2"] == {"data": [1, "two", None]}


def test_every_node_of_a_chain_keeps_the_document_it_handed_on(registry):
    # A node that selects part of its data takes it out of its own copy of its inputs: the
    # outputs of the nodes before it, which the result reports too, stay whole.
    doc = {"order": 17, "lines": [{"sku": "a-1", "qty": 2}, {"sku": "b-7", "qty": 1}]}
    paths = ["", "", "lines", "1", "sku", "missing"]
    b = verided.WorkflowBuilder()
    for i, path in enumerate(paths):
        b.add_node("JSONTransformNode", f"n{i}", {"expression": path})
        if i:
            b.connect(f"n{i - 1}", "result", f"n{i}", "data")
    rt = verided.Runtime(registry)
    wf = b.build(registry)
    for _ in range(2):
        results = rt.execute(wf, {"data": doc})["results"]
        assert [results[f"n{i}"]["result"] for i in range(len(paths))] == [
            doc, doc, doc["lines"], doc["lines"][1], "b-7", None]


def test_result_keys_follow_node_id_order_across_workflows(registry):
    # Ids in byte order of their UTF-8 text, for every workflow run on one runtime, also
    # when workflows come and go between runs.
    rt = verided.Runtime(registry)

    def workflow(ids):
        b = verided.WorkflowBuilder()
        for node_id in ids:
            b.add_node("NoOpNode", node_id)
        return b.build(registry)

    ids = ["z2", "b", "\u00e9t\u00e9", "a", "z10", "\u65e5", "B", "a" * 40]
    expected = sorted(ids, key=lambda s: s.encode())
    kept = workflow(ids)
    for round_ in range(80):
        other = [f"{node_id}-{round_}" for node_id in ids[:3]]
        for wf, names in ((kept, expected), (workflow(other), sorted(other, key=lambda s: s.encode()))):
            result = rt.execute(wf, {"data": round_})
            assert list(result["results"]) == names
            assert list(result["metadata"]["node_durations_ms"]) == names
            assert all(out == {"data": round_} for out in result["results"].values())
        gc.collect()


def test_argument_errors(registry):
    wf = noop_chain(registry, 1)
    rt = verided.Runtime(registry)
    cases = [
        (lambda: rt.execute("wf"), TypeError, "workflow"),
        (lambda: rt.execute(wf, [1]), TypeError, "inputs"),
        (lambda: rt.execute_with_opts(wf, None, "opts"), TypeError, "opts"),
        (lambda: rt.execute_async(wf, 5), TypeError, "inputs"),
        (lambda: verided.Runtime("registry"), TypeError, "registry"),
        (lambda: verided.Runtime(registry, "config"), TypeError, "config"),
    ]
    for call, exc, param in cases:
        with pytest.raises(exc) as info:
            call()
        assert info.value.__notes__ == [f"while processing '{param}'"]
    with pytest.raises(TypeError) as info:
        rt.execute(wf, {1: "x"})
    assert str(info.value) == "dict keys must be strings" and not hasattr(info.value, "__notes__")
    with pytest.raises(TypeError):
        rt.execute()


class Soft(verided.SoftTimeLimitExceeded):
    pass


async def coroutine_callback(inputs):
    return {}


def raises(inputs):
    raise ValueError("boom")


def soft(inputs):
    raise Soft("stop")


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def unprintable(inputs):
    raise Unprintable()


class RenamingMeta(type):
    @property
    def __name__(cls):
        return "AsPythonReadsIt"


class NamelessMeta(type):
    @property
    def __name__(cls):
        raise AttributeError("no name")


class NotTextMeta(type):
    @property
    def __name__(cls):
        return 42


class Renamed(metaclass=RenamingMeta):
    pass


class Nameless(metaclass=NamelessMeta):
    pass


class NotText(metaclass=NotTextMeta):
    pass


@pytest.mark.parametrize(
    "callback, message",
    [
        (raises, "Python callback raised: boom"),
        (unprintable, "Python callback raised: <exception str() failed>"),
        (lambda inputs: [1], "Python callback must return a dict, got list"),
        (lambda inputs: None, "Python callback must return a dict, got NoneType"),
        (coroutine_callback, "Python callback must return a dict, got coroutine"),
        (lambda inputs: Renamed(), "Python callback must return a dict, got AsPythonReadsIt"),
        (lambda inputs: Nameless(), "Python callback must return a dict, got <unknown>"),
        (lambda inputs: NotText(), "Python callback must return a dict, got <unknown>"),
        (lambda inputs: {1: 2}, "failed to convert Python result to ValueMap: TypeError: dict keys must be strings"),
        (lambda inputs: {"x": object()},
         "failed to convert Python result to ValueMap: TypeError: cannot convert Python type 'object' to Verided Value"),
        (5, "Python callback raised: 'int' object is not callable"),
    ],
)
@pytest.mark.filterwarnings("ignore:coroutine .* was never awaited:RuntimeWarning")
def test_callback_failures_fail_the_run(callback, message):
    with pytest.raises(RuntimeError) as info:
        run_callbacks(callback)
    assert type(info.value) is RuntimeError
    assert str(info.value) == f"workflow execution failed: node 'cb0' failed -> node execution failed: {message}"
    assert info.value.__context__ is None  # nothing was left pending by the callback


def test_soft_time_limit_exceeded_from_a_callback():
    with pytest.raises(verided.SoftTimeLimitExceeded) as info:
        run_callbacks(identity, soft)
    assert not isinstance(info.value, RuntimeError)
    assert str(info.value) == "workflow soft time-limit exceeded in node 'cb1'"


def test_a_replaced_soft_limit_class_is_the_one_callbacks_are_tested_against(monkeypatch):
    from verided import _verided as native

    class Mine(Exception):
        pass

    def raises_mine(inputs):
        raise Mine("stop")

    original = native.SoftTimeLimitExceeded
    monkeypatch.setattr(native, "SoftTimeLimitExceeded", Mine)
    with pytest.raises(original, match="^workflow soft time-limit exceeded in node 'cb0'$"):
        run_callbacks(raises_mine)
    monkeypatch.undo()
    with pytest.raises(RuntimeError, match="Python callback raised: stop"):
        run_callbacks(raises_mine)


def test_soft_limit_is_seen_through_the_context():
    polls = []

    def long_body(inputs, ctx):
        for _ in range(500):
            polls.append(1)
            ctx.check_cancellation()
            time.sleep(0.01)
        return {}

    with pytest.raises(verided.SoftTimeLimitExceeded, match="^workflow soft time-limit exceeded in node 'cb0'$"):
        run_callbacks(long_body, opts=verided.ExecuteOpts(soft_time_limit=0.05))
    assert 1 < len(polls) < 500


def test_hard_time_limit(registry):
    started = threading.Event()

    def slow(inputs):
        started.set()
        time.sleep(0.5)
        return {}

    # A callback runs synchronously on the thread that polls its node, so the limit ends the
    # run as soon as the body hands the thread back.
    with pytest.raises(RuntimeError) as info:
        run_callbacks(slow, opts=verided.ExecuteOpts(time_limit=0.1))
    assert str(info.value) == "workflow execution failed: workflow execution timed out after 100ms"
    assert started.is_set()


def gated(registry, when):
    b = verided.WorkflowBuilder()
    b.add_node("NoOpNode", "a")
    b.add_node("NoOpNode", "b")
    b.connect_when("a", "data", "b", "data", when)
    return b.build(registry)


def test_gates_in_results_and_errors(registry):
    rt = verided.Runtime(registry)
    closed = rt.execute(gated(registry, {"input": "data", "truthy": True}), {"data": False})
    gate = "__gate__a__data__b__data"
    assert closed["skipped"] == {gate: {"reason": "gate_closed"},
                                 "b": {"reason": "transitively_gated", "via": gate}}
    assert list(closed)[:3] == ["results", "run_id", "metadata"]
    opened = rt.execute(gated(registry, {"input": "data", "truthy": True}), {"data": True})
    assert "skipped" not in opened and opened["results"]["b"] == {"data": True}

    with pytest.raises(verided.GateUndetermined) as info:
        rt.execute(gated(registry, {"input": "missing", "truthy": True}), {"data": True})
    e = info.value
    assert isinstance(e, RuntimeError)
    assert (e.kind, e.node_id, e.input_key, e.detail) == ("input_absent", "__gate__a__data__b__data", "missing", None)
    assert str(e) == (
        "node '__gate__a__data__b__data' has a gate whose predicate could not be evaluated: it names the input "
        "'missing', which the node never received. This is NOT the same as the gate saying no -- the predicate "
        "had no verdict to give."
    )


def test_a_sub_workflow_reports_the_nodes_its_run_passed_over(registry):
    inner = verided.WorkflowBuilder()
    inner.add_node("NoOpNode", "a")
    inner.add_node("NoOpNode", "b")
    inner.connect_when("a", "data", "b", "data", {"input": "data", "truthy": True})
    outer = verided.WorkflowBuilder()
    outer.add_node("SubworkflowNode", "sub", {"definition": inner.to_json()})
    workflow = outer.build(registry)
    rt = verided.Runtime(registry)
    gate = "__gate__a__data__b__data"
    closed = rt.execute(workflow, {"data": False})
    # As the inner run reports them, under the sub-workflow node's id.
    assert closed["skipped"] == {"sub": {"reason": "inner_nodes_skipped", "nodes": {
        gate: {"reason": "gate_closed"}, "b": {"reason": "transitively_gated", "via": gate}}}}
    # The inner root gets the run's inputs, not the node's own setting.
    assert closed["results"]["sub"]["a.data"] is False
    assert not [key for key in closed["results"]["sub"] if key.endswith(".definition")]
    opened = rt.execute(workflow, {"data": True})
    assert "skipped" not in opened and opened["results"]["sub"]["b.data"] is True


def test_execute_async():
    calls = []

    def counted(inputs):
        calls.append(inputs)
        return {"data": inputs.get("data", 0) + 1}

    registry = verided.NodeRegistry()
    registry.register_callback("CountNode", counted, ["data"], ["data"])
    b = verided.WorkflowBuilder()
    b.add_node("CountNode", "c")
    wf = b.build(registry)
    rt = verided.Runtime(registry)

    never = rt.execute_async(wf, {"data": 1})
    time.sleep(0.05)
    never.close()
    assert calls == []  # not awaited: no run

    async def main():
        return await asyncio.gather(rt.execute_async(wf, {"data": 1}), rt.execute_async(workflow=wf))

    first, second = asyncio.run(main())
    assert first["results"]["c"] == {"data": 2} and second["results"]["c"] == {"data": 1}
    assert list(first) == ["results", "run_id", "metadata"]

    async def failing():
        return await rt.execute_async(wf, {"data": "text"})

    with pytest.raises(RuntimeError, match="^workflow execution failed: node 'c' failed -> "):
        asyncio.run(failing())


def test_two_threads_run_workflows_on_the_same_objects_at_once():
    # Each run waits inside its callback until the other run has reached its own callback:
    # that only completes if the interpreter lock is released while a run proceeds.
    barrier = threading.Barrier(2, timeout=10)

    def meet(inputs):
        barrier.wait()
        return {"data": inputs.get("data")}

    registry = verided.NodeRegistry()
    registry.register_callback("MeetNode", meet, ["data"], ["data"])
    b = verided.WorkflowBuilder()
    b.add_node("MeetNode", "m")
    wf = b.build(registry)
    rt = verided.Runtime(registry)
    results, errors = {}, []

    def worker(tag):
        try:
            results[tag] = rt.execute(wf, {"data": tag})["results"]["m"]["data"]
        except Exception as exc:  # noqa: BLE001
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(tag,)) for tag in ("x", "y")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    assert errors == [] and results == {"x": "x", "y": "y"}


@pytest.mark.parametrize("same_runtime", [True, False])
def test_nested_blocking_calls_from_a_callback(same_runtime):
    inner_registry = verided.NodeRegistry()
    inner_rt = verided.Runtime(inner_registry)
    inner_wf = noop_chain(inner_registry, 2)
    box = {}

    def nested(inputs):
        rt = box["outer"] if same_runtime else inner_rt
        wf = box["outer_inner_wf"] if same_runtime else inner_wf
        return {"data": rt.execute(wf, {"data": inputs.get("data")})["results"]["n1"]["data"]}

    registry = verided.NodeRegistry()
    registry.register_callback("NestNode", nested, ["data"], ["data"])
    b = verided.WorkflowBuilder()
    b.add_node("NestNode", "nest")
    wf = b.build(registry)
    outer = verided.Runtime(registry)
    box["outer"] = outer
    box["outer_inner_wf"] = noop_chain(registry, 2)
    result = outer.execute(wf, {"data": 42})
    assert result["results"]["nest"] == {"data": 42}


@pytest.mark.parametrize("permits", [1, 2])
def test_nested_runs_on_the_callers_permits_never_hang(permits):
    # Two levels of runs nested on one runtime whose permits the callers already hold: each
    # nested run borrows its caller's permit instead of waiting for one.
    registry = verided.NodeRegistry()
    box = {}

    def nest(inputs):
        depth = inputs["depth"]
        if depth == 0:
            return {"depth": 0, "seen": 1}
        inner = box["rt"].execute(box["wf"], {"depth": depth - 1})["results"]
        return {"depth": depth, "seen": inner["left"]["seen"] + inner["right"]["seen"]}

    registry.register_callback("NestNode", nest, ["depth"], ["depth", "seen"])
    b = verided.WorkflowBuilder()
    b.add_node("NestNode", "left")
    b.add_node("NestNode", "right")  # two nodes of one level compete for the lent permit
    box["wf"] = b.build(registry)
    config = verided.RuntimeConfig(max_concurrent_nodes=permits)
    box["rt"] = verided.Runtime(registry, config)
    done = []
    worker = threading.Thread(target=lambda: done.append(box["rt"].execute(box["wf"], {"depth": 2})), daemon=True)
    worker.start()
    worker.join(30)
    assert done, "nested runs hung"
    assert done[0]["results"]["left"]["seen"] == 4


def test_zero_concurrency_set_after_construction_still_runs(registry):
    config = verided.RuntimeConfig()
    config.max_concurrent_nodes = 0
    rt = verided.Runtime(registry, config)
    assert rt.execute(noop_chain(registry, 2))["metadata"]["nodes_executed"] == 2


def runtime_threads():
    """The worker threads of Runtime objects, by the name they give themselves: threads that
    other tests left winding down do not count."""
    count = 0
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as comm:
                count += comm.read().startswith("verided-wf")
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended between the listing and the read
    return count


def test_runtimes_leave_no_threads_behind(registry):
    wf = noop_chain(registry, 2)
    gc.collect()
    before = runtime_threads()
    for _ in range(30):
        rt = verided.Runtime(registry)
        rt.execute(wf)
        del rt
    gc.collect()
    deadline = time.monotonic() + 10
    while runtime_threads() > before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert runtime_threads() <= before
    registry.register_callback("AfterNode", identity, [], [])  # every handle was released


def test_import_starts_no_thread_and_release_logs_nothing():
    script = textwrap.dedent(
        """
        import gc, os
        def tasks():
            return len(os.listdir("/proc/self/task"))
        before = tasks()
        import verided
        assert tasks() == before, (before, tasks())
        registry = verided.NodeRegistry()
        builder = verided.WorkflowBuilder()
        builder.add_node("NoOpNode", "n")
        wf = builder.build(registry)
        for _ in range(5):
            verided.Runtime(registry).execute(wf)
        gc.collect()
        assert tasks() == before, (before, tasks())
        print("ok")
        """
    )
    env = dict(os.environ)
    env["PYTHONWARNINGS"] = "error"
    # The threaded OpenBLAS starts its pool when it is loaded (as numpy's copy does): the
    # check counts the package's own threads.
    env["OPENBLAS_NUM_THREADS"] = "1"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok\n" and done.stderr == ""


def test_daemon_threads_blocked_in_runs_at_interpreter_exit_end_cleanly():
    # Threads that come back from a run while the interpreter is being torn down must not
    # be unwound through native frames (that aborts the process with "terminate called").
    script = textwrap.dedent("""
        import threading, time
        import verided
        registry = verided.NodeRegistry()
        builder = verided.WorkflowBuilder()
        builder.add_node("WaitNode", "w", {"duration_ms": 1})
        workflow = builder.build(registry)
        runtime = verided.Runtime(registry, verided.RuntimeConfig())

        def loop():
            while True:
                runtime.execute(workflow, {})

        for _ in range(8):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.1)
    """)
    for _ in range(5):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        assert "terminate called" not in done.stderr


def test_a_node_passed_over_for_a_missing_input_is_reported(registry):
    # The upstream node produces no "data": the connected node cannot run, and the result
    # says which node and which input, beside the gate skips.
    registry.register_callback("SilentNode", lambda inputs: {}, [], ["data"])
    b = verided.WorkflowBuilder()
    b.add_node("SilentNode", "source")
    b.add_node("JSONTransformNode", "pick", {"expression": "a"})
    b.connect("source", "data", "pick", "data")
    out = verided.Runtime(registry).execute(b.build(registry), {})
    assert "pick" not in out["results"]
    assert out["skipped"] == {"pick": {"reason": "missing_required_input", "inputs": ["data"]}}

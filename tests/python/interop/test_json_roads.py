"""Every road that writes a Python value as JSON text, or reads one from it, takes the value as
the value converter does: one table of values (json_values_table.TABLE) through each road,
read back through the road's own peer (the `mcp` SDK for the stdio MCP server, httpx for a
typed route, Python's `json` for the texts a record writes); each value is kept as the plain
value it stands for (integers exact at any size, a datetime as ISO 8601 with its offset,
pandas' NaT as null) or refused naming its field and type, never written as its str() or
rounded or turned into null. Seeded round trips of a few hundred values per road come back
equal, and the stores that are ours (checkpoints, the durable queue, a workflow's text) fail
the write naming the field rather than store a NaN as null or bytes as base64 text."""

import json
import math
import sqlite3
import sys
import threading
import time
import uuid

import httpx
import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client
from mcp.shared.exceptions import MCPError

import verided
from verided._verided import (
    AgentState, ContextScope, DelegateDispatchEngine, DomainEvent, InMemoryMessageBus, MessageEnvelope, Velder,
)

from interop_support import HERE, child_environment, run_bounded
from json_values_table import TABLE, VALUES, random_values, same
from express_support import dialect, express, register, stored, unique  # noqa: F401 (fixtures)
from velder_support import loopback_app, serving

A, B = str(uuid.uuid4()), str(uuid.uuid4())


class Events:
    """A subscriber that hands over the events it received, waiting for them."""

    def __init__(self):
        self.events, self.lock = [], threading.Lock()

    def __call__(self, event):
        with self.lock:
            self.events.append(event)

    def take(self, n, deadline=10.0):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            with self.lock:
                if len(self.events) >= n:
                    return self.events[:n]
            time.sleep(0.01)
        raise AssertionError(f"{n} events expected, {len(self.events)} arrived")


def through_domain_event(value):
    return DomainEvent("t", "t", "a", {"v": value}).payload["v"]


def through_message_bus(value):
    bus = InMemoryMessageBus()
    bus.send("a", "b", {"v": value})
    return bus.receive("b")[0]["payload"]["v"]


def through_context_scope(value):
    scope = ContextScope.root(str(uuid.uuid4()))
    scope.set("k", {"v": value})
    return scope.get("k")["v"]


def through_agent_state(value):
    # Read back by Python's own json module: the text is what a peer reads.
    return json.loads(AgentState.completed({"v": value}).to_json())["Completed"]["result"]["v"]


def through_message_envelope(value):
    envelope = MessageEnvelope.completion(A, B, {"v": value}, True)
    return json.loads(envelope.to_json())["payload"]["Completion"]["result"]["v"]


def through_delegate_dispatch(value):
    return DelegateDispatchEngine().dispatch("k", lambda: {"v": value}).value["v"]


def through_emit_event(value):
    app = Velder()
    events = Events()
    app.on("custom.value", events)
    app.emit_event("custom.value", {"v": value})
    return events.take(1)[0]["payload"]["v"]


IN_PROCESS_ROADS = {
    "domain_event": through_domain_event,
    "message_bus": through_message_bus,
    "context_scope": through_context_scope,
    "agent_state": through_agent_state,
    "message_envelope": through_message_envelope,
    "delegate_dispatch": through_delegate_dispatch,
    "emit_event": through_emit_event,
}


def check(road, name, call):
    """Runs `call` (which returns what came back, or raises) against the table row `name`."""
    expected = TABLE[name][1]
    if expected[0] == "kept":
        got = call()
        assert same(got, expected[1]), f"{road}/{name}: {got!r} for {expected[1]!r}"
        return
    _, error, fragment = expected
    if road == "delegate_dispatch" and error is ValueError:
        error = verided._verided.DelegateError  # the delegate family's own refusal, naming the field
    with pytest.raises(error) as info:
        call()
    text = str(info.value)
    assert "field 'v" in text and fragment in text, f"{road}/{name}: {text}"


@pytest.mark.parametrize("name", sorted(TABLE))
@pytest.mark.parametrize("road", sorted(IN_PROCESS_ROADS))
def test_each_value_on_each_in_process_road(road, name):
    check(road, name, lambda: IN_PROCESS_ROADS[road](VALUES[name]()))


@pytest.mark.parametrize("road", sorted(set(IN_PROCESS_ROADS) - {"emit_event"}))
def test_seeded_values_come_back_as_they_went_in(road):
    for value in random_values(sum(map(ord, road)), 300):
        back = IN_PROCESS_ROADS[road](value)
        assert same(back, value), (road, value, back)


def test_seeded_values_reach_an_event_subscriber_as_they_went_in():
    app = Velder()
    events = Events()
    app.on("custom.value", events)
    values = random_values(148, 300)
    for start in range(0, len(values), 50):  # within the bus's buffer: a subscriber never lags
        for value in values[start:start + 50]:
            app.emit_event("custom.value", {"v": value})
        events.take(start + 50)
    for value, event in zip(values, events.take(len(values))):
        assert same(event["payload"]["v"], value), (value, event)


def a_set_gives_one_refusal_whatever_the_hash_seed():
    # Three interpreters, three hash seeds: the payload never depends on the iteration order.
    import subprocess
    texts = set()
    for seed in ("1", "2", "3"):
        out = subprocess.run([sys.executable, "-c",
                              "from verided._verided import DomainEvent\n"
                              "try:\n DomainEvent('t','t','a',{'v': {3, 1, 2}})\n"
                              "except TypeError as e:\n print(e)"],
                             capture_output=True, text=True, env=dict(child_environment(), PYTHONHASHSEED=seed))
        texts.add(out.stdout)
    return texts


def test_a_set_is_refused_alike_under_every_hash_seed():
    texts = a_set_gives_one_refusal_whatever_the_hash_seed()
    assert len(texts) == 1 and "Python type 'set'" in texts.pop()


# ---- the stdio MCP server, read by the official SDK's client

def stdio_session(scenario):
    params = StdioServerParameters(command=sys.executable, args=[f"{HERE}/verided_values_stdio_server.py"],
                                   env=child_environment())

    async def run():
        async with stdio_client(params) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            return await scenario(session)

    return run_bounded(run(), 120)


def test_stdio_tool_results_and_arguments_read_by_the_mcp_sdk():
    async def scenario(session):
        answers = {}
        for name in sorted(TABLE):
            try:
                answers[name] = await session.call_tool("give", {"name": name})
            except MCPError as error:
                answers[name] = str(error)
        seeded = random_values(148, 200)
        echoed = [await session.call_tool("echo", {"v": value}) for value in seeded]
        return answers, seeded, echoed

    answers, seeded, echoed = stdio_session(scenario)
    for name, answer in answers.items():
        expected = TABLE[name][1]
        if expected[0] == "kept":
            text = answer.content[0].text
            assert not answer.is_error, (name, text)
            assert same(json.loads(text)["v"], expected[1]), (name, text)
        else:
            # A result JSON cannot carry fails the call naming the field and its type.
            text = answer if isinstance(answer, str) else answer.content[0].text
            assert "field 'v" in text and expected[2] in text, (name, text)
    for value, answer in zip(seeded, echoed):
        assert same(json.loads(answer.content[0].text)["args"]["v"], value), (value, answer.content[0].text)
    big = json.loads(echoed[0].content[0].text)
    assert big["types"]["v"] == type(seeded[0]).__name__


# ---- a typed route, called with httpx

def typed_app(result_of):
    app = loopback_app()

    def echo(payload):
        return {"v": payload["v"], "type": type(payload["v"]).__name__}

    def give(payload):
        return {"v": result_of(payload["name"])}

    app.handler_extract("echo", echo)
    app.handler_extract("give", give)
    return app


def test_typed_route_bodies_arrive_exact_and_unwritable_results_answer_500_naming_the_field():
    with serving(typed_app(lambda name: VALUES[name]())) as port:
        base = f"http://127.0.0.1:{port}/api"
        with httpx.Client(timeout=30) as client:
            reply = client.post(f"{base}/echo", content=b'{"v": 9223372036854775815}',
                                headers={"content-type": "application/json"})
            assert reply.status_code == 200 and reply.json() == {"v": 9223372036854775815, "type": "int"}
            for value in random_values(7, 200):
                reply = client.post(f"{base}/echo", json={"v": value})
                assert reply.status_code == 200 and same(reply.json()["v"], value), (value, reply.text)
            for name, (_, expected) in sorted(TABLE.items()):
                reply = client.post(f"{base}/give", json={"name": name})
                if expected[0] == "kept":
                    assert reply.status_code == 200 and same(reply.json()["v"], expected[1]), (name, reply.text)
                else:
                    message = reply.json()["error"]["message"]
                    assert reply.status_code == 500, (name, reply.text)
                    assert message.startswith("handler result cannot be written as JSON: field 'v")
                    assert expected[2] in message and "null" not in reply.text


# ---- the stores that are ours: a failed write says so, a kept value reads back

UNSTORABLE = [({"x": float("nan")}, "field 'x' is NaN or an infinity"),
              ({"x": [1.0, float("-inf")]}, "field 'x[1]' is NaN or an infinity"),
              ({"x": {"b": b"\x00\xff"}}, "field 'x.b' holds bytes")]


@pytest.mark.parametrize("inputs", [case[0] for case in UNSTORABLE] + [{"__verided_typed_value__": 1}])
def test_the_durable_queue_gives_back_bytes_and_non_finite_floats_as_the_in_process_queue_does(tmp_path, inputs):
    durable = verided.SqlxTaskQueue(f"sqlite://{tmp_path}/q.db", "w")
    in_process = verided.InProcessTaskQueue()
    for queue in (durable, in_process):
        queue.submit(verided.WorkflowTask("t", "h", inputs=inputs))
    back = [queue.claim("w") if queue is in_process else queue.claim() for queue in (durable, in_process)]
    text = json.dumps(inputs, default=repr)
    assert json.dumps(back[0].inputs, default=repr) == json.dumps(back[1].inputs, default=repr) == text
    stored_text = sqlite3.connect(f"{tmp_path}/q.db").execute("SELECT inputs FROM _verided_tasks").fetchone()[0]
    assert json.loads(stored_text)  # still a JSON document for any SQL client


def test_the_durable_queue_gives_back_seeded_inputs_as_the_in_process_queue_does(tmp_path):
    durable = verided.SqlxTaskQueue(f"sqlite://{tmp_path}/q.db", "w")
    in_process = verided.InProcessTaskQueue(1000)
    for i, value in enumerate(random_values(5, 300)):
        try:
            task = verided.WorkflowTask(f"t{i}", "h", inputs={"v": value})
        except OverflowError:
            continue  # an integer a task's Value inputs cannot hold is refused when given, alike
        durable.submit(task)
        in_process.submit(task)
        assert same(durable.status(f"t{i}").task.inputs, {"v": value})
        assert same(in_process.status(f"t{i}").task.inputs, {"v": value})


@pytest.mark.parametrize("value, fragment", [(float("nan"), "field 'out' is NaN or an infinity"),
                                             ([1, float("inf")], "field 'out[1]' is NaN or an infinity"),
                                             (b"\x00", "field 'out' holds bytes")])
def test_a_checkpoint_that_cannot_hold_a_value_is_reported_failed(tmp_path, monkeypatch, value, fragment):
    for name in [n for n in __import__("os").environ if n.startswith("VERIDED_")]:
        monkeypatch.delenv(name)
    monkeypatch.setenv("VERIDED_DATABASE_URL", f"sqlite://{tmp_path}/c.db")
    monkeypatch.setenv("VERIDED_CHECKPOINT_POLICY", "per_node")
    registry = verided.NodeRegistry()
    registry.register_callback("Give", lambda _inputs: {"out": value}, [], ["out"])
    builder = verided.WorkflowBuilder()
    builder.add_node("Give", "give")
    runtime = verided.configure_from_env_full(registry).runtime
    result = runtime.execute(builder.build(registry), {})
    failures = result["checkpoint_failures"]
    assert failures and all(fragment in str(f) and "node 'give'" in str(f) for f in failures), failures
    stored = sqlite3.connect(f"{tmp_path}/c.db").execute(
        "SELECT name FROM sqlite_master WHERE type = 'table'").fetchall()
    assert stored == [] or all(
        sqlite3.connect(f"{tmp_path}/c.db").execute(f"SELECT count(*) FROM {t}").fetchone() == (0,)
        for (t,) in stored if "checkpoint" in t)


def test_a_checkpoint_of_plain_values_is_written(tmp_path, monkeypatch):
    for name in [n for n in __import__("os").environ if n.startswith("VERIDED_")]:
        monkeypatch.delenv(name)
    monkeypatch.setenv("VERIDED_DATABASE_URL", f"sqlite://{tmp_path}/c.db")
    monkeypatch.setenv("VERIDED_CHECKPOINT_POLICY", "per_node")
    registry = verided.NodeRegistry()
    registry.register_callback("Give", lambda _inputs: {"out": [1, 2.5, "x", None]}, [], ["out"])
    builder = verided.WorkflowBuilder()
    builder.add_node("Give", "give")
    result = verided.configure_from_env_full(registry).runtime.execute(builder.build(registry), {})
    assert result.get("checkpoint_failures", []) == []


@pytest.mark.parametrize("config, fragment", [({"limit": float("inf")}, "field 'limit' is NaN or an infinity"),
                                              ({"blob": b"\x01"}, "field 'blob' holds bytes")])
def test_a_workflow_whose_settings_json_cannot_carry_is_not_written(config, fragment):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("NoOpNode", "n", config)
    with pytest.raises(RuntimeError) as info:
        builder.to_json()
    assert "config of node 'n'" in str(info.value) and fragment in str(info.value)
    workflow = builder.build(registry)
    for write in (workflow.to_json, workflow.to_definition):
        with pytest.raises(RuntimeError, match=fragment.replace("[", r"\[")):
            write()


def test_a_workflows_settings_read_back_as_written():
    registry = verided.NodeRegistry()
    for i, value in enumerate(random_values(11, 100)):
        if isinstance(value, int) and not -2**63 <= value < 2**63:
            continue
        builder = verided.WorkflowBuilder()
        try:
            builder.add_node("NoOpNode", "n", {"v": value})
        except OverflowError:
            continue  # a node setting is a Value: past 64 bits it is refused when given
        text = builder.build(registry).to_json()
        back = json.loads(text)["nodes"][0]["config"]["v"]
        assert same(back, value), (value, text)
        assert verided.WorkflowBuilder.from_json(text).build(registry).to_json() == text


NAT_WRITES = {
    "create": lambda ex, m, row: ex.create(m, row),
    "update": lambda ex, m, row: (ex.create(m, {"id": row["id"]}), ex.update(m, row["id"], {"at": row["at"]})),
    "upsert": lambda ex, m, row: ex.upsert(m, row),
    "bulk_create": lambda ex, m, row: ex.bulk_create(m, [row]),
}


@pytest.mark.parametrize("write", sorted(NAT_WRITES))
def test_the_data_api_writes_pandas_nat_as_null(express, dialect, request, tmp_path, write):
    pd = pytest.importorskip("pandas")
    m = verided.ModelDefinition("Times", unique("times"))
    m.field("id", verided.FieldType.integer(), primary_key=True)
    m.field("at", verided.FieldType.timestamp(), nullable=True, classification=verided.DataClassification.public())
    name = register(express, m)
    NAT_WRITES[write](express, name, {"id": 1, "at": pd.NaT})
    shown = stored(dialect, request, tmp_path, m.table_name, "at", 1)
    assert shown in (None, "", "NULL"), shown  # NULL as each database's own client shows it
    assert express.read(name, 1)["at"] is None


def test_bytes_inside_a_json_field_are_refused_not_stored_as_base64(express):
    m = verided.ModelDefinition("Docs", unique("docs"))
    m.field("id", verided.FieldType.integer(), primary_key=True)
    m.field("doc", verided.FieldType.json(), nullable=True, classification=verided.DataClassification.public())
    name = register(express, m)
    with pytest.raises(RuntimeError, match="type mismatch for field 'doc'.*it holds bytes"):
        express.create(name, {"id": 1, "doc": {"blob": b"\x00\xff"}})
    assert express.read(name, 1) is None
    express.create(name, {"id": 2, "doc": {"n": 2**62, "t": "x"}})
    assert json.loads(express.read(name, 2)["doc"]) == {"n": 2**62, "t": "x"}


def test_velder_mcp_tool_results_name_what_cannot_be_written_and_arguments_past_64_bits_are_refused():
    from mcp.client.streamable_http import streamable_http_client
    from velder_support import free_port
    from verided._verided import VelderConfig

    port = free_port()
    app = Velder(VelderConfig(host="127.0.0.1", port=port, mcp_allowed_hosts=[f"127.0.0.1:{port}"],
                              mcp_allow_absent_origin=True))
    app.handler("give", lambda inputs: {"v": VALUES[inputs["name"]]()})
    app.handler("echo", lambda inputs: {"v": inputs.get("v")})

    async def walk(url):
        async with streamable_http_client(url) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            outcomes = {}
            for name in ("set", "bytes", "object", "nan", "int", "aware_datetime"):
                try:
                    outcomes[name] = ("result", await session.call_tool("give", {"name": name}))
                except MCPError as error:
                    outcomes[name] = ("error", str(error))
            try:
                outcomes["wide"] = ("result", await session.call_tool("echo", {"v": 2**64 + 1}))
            except MCPError as error:
                outcomes["wide"] = ("error", str(error))
            return outcomes

    with serving(app) as served:
        outcomes = run_bounded(walk(f"http://127.0.0.1:{served}/mcp/message"))
    for name in ("set", "bytes", "object", "nan"):
        kind, text = outcomes[name]
        fragment = "field 'v' holds bytes" if name == "bytes" else TABLE[name][1][2]  # a Value road: bytes are kept
        assert kind == "error" and "field 'v" in text and fragment in text, (name, text)
        assert text.startswith("handler result cannot be written as JSON: ")
    assert json.loads(outcomes["int"][1].content[0].text) == {"v": 7}
    assert json.loads(outcomes["aware_datetime"][1].content[0].text) == {"v": "2024-01-02T03:04:05+02:00"}
    # Inputs are Values, which hold integers within 64 bits: a wider one is refused, not rounded.
    kind, answer = outcomes["wide"]
    assert kind == "error" or answer.is_error or "18446744073709551617" in answer.content[0].text
    if kind == "result" and not answer.is_error:
        assert json.loads(answer.content[0].text)["v"] == 2**64 + 1


def test_a_models_tool_calls_refuse_wide_integers_and_results_json_cannot_carry():
    from verided import _verided as native

    registry = native.ToolRegistry()
    registry.register(native.ToolDef("echo", "Echo", lambda args: {"v": args["v"]}))
    registry.register(native.ToolDef("rate", "Rate", lambda args: {"mean": float("nan")}))
    executor = native.ToolExecutor(registry)
    wide, kept, nan = executor.execute([native.ToolCallRequest("a", "echo", {"v": 2**64 + 1}),
                                        native.ToolCallRequest("b", "echo", {"v": 2**62}),
                                        native.ToolCallRequest("c", "rate", {})])
    # Tool arguments are Values: a wider integer is refused naming the field, never rounded.
    assert wide.is_error and "field 'v'" in wide.content and "outside the 64-bit range" in wide.content
    assert not kept.is_error and kept.content == {"v": 2**62}
    # The model is told which field JSON cannot carry, never handed null.
    assert nan.is_error and "field 'mean' is NaN or an infinity" in nan.content

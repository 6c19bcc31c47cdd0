"""The governed agent's tool registry and checks, and the recorder it writes its decisions to."""

import json
import os
import stat

import pytest

import verided._verided as native

from zarn_support import engine

Agent, Recorder = native.ZarnGovernedAgent, native.ZarnRecorder
FILES = ("zone1-pseudo.jsonl", "zone2-guardian.jsonl", "zone3-cognate.jsonl", "evidence.jsonl")


def test_construction_and_context():
    e = engine()
    e.grant_clearance("cto", "secret")
    agent = Agent(e, "d1-r1", "SUPERVISED")
    assert (agent.role_address, agent.posture, agent.is_recording) == ("D1-R1", "supervised", False)
    assert repr(agent) == "ZarnGovernedAgent(role='D1-R1', posture='supervised', tools=0)"
    ctx = agent.context()
    assert (ctx.role_address, ctx.posture) == ("D1-R1", "supervised")
    assert ctx.has_clearance_for("restricted") and not ctx.has_clearance_for("confidential")
    # The frozen context changes only on refresh, and copies already handed out never.
    e.revoke_clearance("cto")
    assert agent.context().has_clearance_for("restricted")
    agent.refresh_context()
    assert not agent.context().has_clearance_for("public") and ctx.has_clearance_for("restricted")


@pytest.mark.parametrize("args, error, message", [
    (("D9-R9", "supervised"), ValueError, "role not found: 'D9-R9'"),
    (("", "supervised"), ValueError, "address must contain at least one segment"),
    (("D1-R1", "boss"), ValueError, "unknown posture level: 'boss'"),
])
def test_construction_refusals(args, error, message):
    with pytest.raises(error) as info:
        Agent(engine(), *args)
    assert str(info.value) == message


def test_construction_argument_types():
    with pytest.raises(TypeError):
        Agent("engine", "D1-R1", "supervised")
    with pytest.raises(TypeError):
        Agent.with_recorder(engine(), "D1-R1", "supervised")
    with pytest.raises(TypeError):
        Recorder()


def widening(action, old, new, what):
    if what == "cost":
        return (f"governance: re-registration of tool '{action}' would widen its governance policy by loosening the "
                f"declared cost (from {old} to {new} USD); the declared cost is evaluated as the 'transaction_amount' "
                "context key, so lowering or removing it weakens the financial dimension. Unregister the tool first "
                "to loosen its policy.")
    return (f"governance: re-registration of tool '{action}' may widen its governance policy by changing the declared "
            f"resource (from {old} to {new}); the declared resource is evaluated as the data source of the "
            "data-access dimension, and this validator sees no envelope, so it cannot prove ANY change no-looser "
            "\u2014 declaring a resource, dropping one, and retargeting are all refused. Unregister the tool first to "
            "change it.")


def test_registration_rule():
    agent = Agent(engine(), "D1-R1", "supervised")
    agent.register_tool("pay", 0.01)
    agent.register_tool("pay", 0.05)
    for cost, shown in ((0.01, "Some(0.01)"), (None, "None")):
        with pytest.raises(ValueError) as info:
            agent.register_tool("pay", cost)
        assert str(info.value) == widening("pay", "Some(0.05)", shown, "cost")
    agent.register_tool("free")
    with pytest.raises(TypeError):
        agent.register_tool("free", True)  # a flag is no cost
    agent.register_tool("free", 1.0)
    with pytest.raises(ValueError) as info:
        agent.register_tool("free", 0.5)
    assert str(info.value) == widening("free", "Some(1.0)", "Some(0.5)", "cost")
    agent.register_tool_with_description("read", None, "/a", description="reads")
    for resource, shown in ((None, "None"), ("/b", 'Some("/b")')):
        with pytest.raises(ValueError) as info:
            agent.register_tool("read", None, resource)
        assert str(info.value) == widening("read", 'Some("/a")', shown, "resource")
    assert agent.unregister_tool("read") is True and agent.unregister_tool("read") is False
    agent.register_tool("read", None, "/b")
    with pytest.raises(ValueError) as info:
        agent.register_tool("")
    assert str(info.value) == "governance: tool action name must not be empty"
    with pytest.raises(TypeError):
        agent.register_tool("x", "cheap")
    with pytest.raises(TypeError):
        agent.register_tool_with_description("x", description=None)
    for name in ("b", "a", "B"):
        agent.register_tool(name)
    assert agent.registered_tools() == ["B", "a", "b", "free", "pay", "read"]
    assert agent.is_tool_registered("pay") and not agent.is_tool_registered("Pay")
    assert repr(agent) == "ZarnGovernedAgent(role='D1-R1', posture='supervised', tools=6)"


def test_check_tool_default_deny_and_engine_verdicts():
    agent = Agent(engine(), "D1-R1", "supervised")
    for name in ("x", ""):
        verdict = agent.check_tool(name)
        assert (verdict.zone, verdict.allowed, verdict.action, verdict.details) == ("blocked", False, name, {})
        assert verdict.reason == f"action '{name}' is not registered (default-deny)"
    agent.register_tool("deploy")
    assert agent.check_tool("deploy").reason == engine().verify_action("D1-R1", "deploy").reason
    agent.register_tool("bad\nname")
    with pytest.raises(RuntimeError) as info:
        agent.check_tool("bad\nname")
    assert str(info.value) == "action refused: contains a line-breaking or control character"


def test_in_memory_recorder_records_every_decision_including_delegated():
    e = engine()
    recorder = Recorder.in_memory(e)
    assert repr(recorder) == "ZarnRecorder()"
    first = Agent.with_recorder(recorder, "D1-R1", "delegated")
    second = Agent.with_recorder(recorder, "D1-R1-R2", "pseudo_agent")
    assert first.is_recording and second.is_recording
    first.register_tool("deploy")
    first.check_tool("deploy")
    first.check_tool("unknown")
    second.check_tool("x")
    assert (recorder.evidence_count(), recorder.dropped_count()) == (3, 0)


def lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f.read().splitlines()]


def test_file_backed_recorder_writes_owner_only_line_files(tmp_path):
    audit = tmp_path / "nested" / "audit"
    recorder = Recorder.file_backed(engine(), str(audit))
    for name in FILES:
        path = audit / name
        assert path.read_bytes() == b""
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert (recorder.evidence_count(), recorder.dropped_count()) == (0, 0)
    agent = Agent.with_recorder(recorder, "D1-R1", "shared_planning")
    agent.register_tool("deploy", 2)
    agent.check_tool("deploy")
    agent.check_tool("nope")
    Agent.with_recorder(recorder, "D2-R1", "supervised").check_tool("y")
    rows = lines(audit / "zone3-cognate.jsonl")
    assert [r["action"] for r in rows] == ["deploy", "nope"]
    assert list(rows[1]) == ["event_id", "timestamp", "role_address", "posture", "action", "zone", "reason", "tier",
                             "tenant_id", "signature"]
    assert (rows[1]["posture"], rows[1]["zone"], rows[1]["tier"]) == ("shared_planning", "Blocked", "zone3_cognate")
    assert rows[1]["timestamp"].endswith("+00:00") and len(rows[1]["event_id"]) == 36
    assert [r["role_address"] for r in lines(audit / "zone2-guardian.jsonl")] == ["D2-R1"]
    evidence = lines(audit / "evidence.jsonl")
    assert [ev["action"] for ev in evidence] == ["deploy", "nope", "y"]
    assert list(evidence[1]) == ["schema", "source", "timestamp", "gradient", "action", "payload"]
    assert evidence[1]["schema"] == "zarn.governance.verdict.v1" and evidence[1]["gradient"] == "Blocked"
    assert evidence[1]["payload"] == {"details": {}, "reason": "action 'nope' is not registered (default-deny)",
                                      "role_address": "D1-R1"}
    assert recorder.evidence_count() == 3
    # Reopening keeps what is there; a torn last line is not counted.
    with open(audit / "evidence.jsonl", "a") as f:
        f.write('{"schema":"zarn.gov')
    again = Recorder.file_backed(engine(), str(audit))
    assert again.evidence_count() == 3
    Agent.with_recorder(again, "D1-R1", "pseudo_agent").check_tool("z")
    assert again.evidence_count() == 4 and recorder.evidence_count() == 4


def test_file_backed_recorder_refuses_delegated_decisions(tmp_path):
    recorder = Recorder.file_backed(engine(), str(tmp_path))
    agent = Agent.with_recorder(recorder, "D1-R1", "delegated")
    for expected in (1, 2):
        with pytest.raises(RuntimeError) as info:
            agent.check_tool("x")
        assert str(info.value) == (
            "governance: governance decision for action 'x' could not be recorded at the audit stage: no store "
            "configured for tier zone4_delegated; refusing the action because it cannot be audited (engine verdict "
            "was blocked)")
        assert (recorder.dropped_count(), recorder.evidence_count()) == (expected, 0)


def test_file_backed_recorder_refusals(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(OSError) as info:
        Recorder.file_backed(engine(), str(blocker))
    assert str(info.value).startswith(f"failed to create audit directory '{blocker}': ")
    with pytest.raises(OSError) as info:
        Recorder.file_backed(engine(), str(blocker / "below"))
    assert str(info.value).startswith("failed to create audit directory")
    (tmp_path / "dir" / "zone2-guardian.jsonl").mkdir(parents=True)
    with pytest.raises(OSError) as info:
        Recorder.file_backed(engine(), str(tmp_path / "dir"))
    assert str(info.value).startswith("failed to open audit file 'zone2-guardian.jsonl': audit I/O error: ")
    (tmp_path / "ev" / "evidence.jsonl").mkdir(parents=True)
    with pytest.raises(OSError) as info:
        Recorder.file_backed(engine(), str(tmp_path / "ev"))
    assert str(info.value).startswith("failed to open evidence sink 'evidence.jsonl': observation I/O error: ")
    with pytest.raises(TypeError) as info:
        Recorder.file_backed(engine(), os.fsencode(str(tmp_path)))
    assert "while processing 'audit_dir'" in getattr(info.value, "__notes__", [""])[0]

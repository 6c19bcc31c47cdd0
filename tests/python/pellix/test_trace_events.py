"""Trace events: construction checks with their fixed texts, the canonical JSON form byte
for byte, the payload conversion, and the per-run collector."""

import json
import math
import re

import pytest

from verided._verided import AgentDiagnostics, TraceEvent

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
KEYS = ["agent_id", "completion_tokens", "cost_microdollars", "duration_ms", "envelope_id", "event_id", "event_type",
        "llm_model", "parent_event_id", "payload", "payload_hash", "prompt_tokens", "run_id", "span_id", "status",
        "tenant_id", "timestamp", "tool_name", "trace_id"]
OPTIONAL = ["parent_event_id", "trace_id", "span_id", "tenant_id", "envelope_id", "tool_name", "llm_model",
            "prompt_tokens", "completion_tokens", "duration_ms", "status", "payload_hash"]


def test_a_minimal_event():
    event = TraceEvent("agent.run.start", "run-42", "researcher")
    assert UUID4.match(event.event_id)
    assert event.cost_microdollars == 0
    assert all(getattr(event, name) is None for name in OPTIONAL)
    assert event.payload_json is None
    assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$", event.timestamp)
    as_dict = event.to_dict()
    assert list(as_dict) == KEYS
    assert [k for k, v in as_dict.items() if v is None] == sorted(OPTIONAL + ["payload"])
    assert json.loads(event.serialize_canonical_json()) == as_dict
    assert repr(event) == (f'TraceEvent(event_type="agent.run.start", run_id="run-42", agent_id="researcher", '
                           f'event_id="{event.event_id}")')


def full_event(**changes):
    fields = dict(event_id="evt-abc123", timestamp="2026-04-20T12:34:56.789Z", cost_microdollars=1250,
                  parent_event_id="evt-0", trace_id="t", span_id="s", tenant_id="acme", envelope_id="env",
                  tool_name="search", llm_model="gpt-4o", prompt_tokens=100, completion_tokens=50,
                  duration_ms=2145, status="ok", payload_hash="h", payload='{"b": 1, "a": [1.0, 2]}')
    fields.update(changes)
    return TraceEvent("llm.call.end", "run-xyz-789", "D1-R1-D2-R2", **fields)


def test_the_canonical_text_byte_for_byte():
    text = full_event().serialize_canonical_json()
    assert text == (
        '{"agent_id":"D1-R1-D2-R2","completion_tokens":50,"cost_microdollars":1250,"duration_ms":2145.0,'
        '"envelope_id":"env","event_id":"evt-abc123","event_type":"llm.call.end","llm_model":"gpt-4o",'
        '"parent_event_id":"evt-0","payload":{"a":[1.0,2],"b":1},"payload_hash":"h","prompt_tokens":100,'
        '"run_id":"run-xyz-789","span_id":"s","status":"ok","tenant_id":"acme",'
        '"timestamp":"2026-04-20T12:34:56.789000+00:00","tool_name":"search","trace_id":"t"}')
    assert text == full_event().serialize_canonical_json()
    # The interpreter's own canonical dump of the same map gives the same bytes.
    assert json.dumps(full_event().to_dict(), sort_keys=True, separators=(",", ":"), ensure_ascii=False) == text
    assert repr(full_event()) == ('TraceEvent(event_type="llm.call.end", run_id="run-xyz-789", '
                                  'agent_id="D1-R1-D2-R2", event_id="evt-abc123")')


@pytest.mark.parametrize("duration, written", [
    (2145, "2145.0"), (0.5, "0.5"), (0.00001, "0.00001"), (1e-6, "1e-6"), (1.5e-7, "1.5e-7"), (1e16, "1e16"),
    (0.0, "0.0"), (-0.0, "-0.0"), (math.nan, "null"), (math.inf, "null"), (-math.inf, "null"),
])
def test_duration_forms(duration, written):
    event = full_event(duration_ms=duration)
    assert f'"duration_ms":{written},' in event.serialize_canonical_json()
    if math.isnan(duration):
        assert math.isnan(event.duration_ms) and event.to_dict()["duration_ms"] is None


def test_strings_escape_only_what_json_requires():
    event = full_event(tool_name='a"b\tc\\é/\x7f\x01')
    assert '"tool_name":"a\\"b\\tc\\\\é/\x7f\\u0001"' in event.serialize_canonical_json()
    assert 'é' in AgentDiagnostics_with(event).serialize_json()


def AgentDiagnostics_with(*events):
    diagnostics = AgentDiagnostics("researcher", "run-42")
    for event in events:
        diagnostics.record_event(event)
    return diagnostics


@pytest.mark.parametrize("payload, stored", [
    ('{"b": 1, "a": {"d": 2, "c": 3}}', '{"a":{"c":3,"d":2},"b":1}'),
    (5, "5"),
    ({"k": 1}, '{"k":1}'),
    (True, "true"),
    (2**70, str(2**70)),
    ("plain text", '"plain text"'),
    ("[1, 2", '"[1, 2"'),
    (18446744073709551615, "18446744073709551615"),
    (-9223372036854775808, "-9223372036854775808"),
])
def test_payload_conversion(payload, stored):
    event = full_event(payload=payload)
    assert event.payload_json == stored
    assert f'"payload":{stored},' in event.serialize_canonical_json()


@pytest.mark.parametrize("payload, error, text", [
    ({"t": {1, 2}}, TypeError, "field 't' is of Python type 'set'"),
    ({"r": float("nan")}, ValueError, "field 'r' is NaN or an infinity"),
])
def test_a_payload_json_cannot_carry_is_refused_naming_the_field(payload, error, text):
    with pytest.raises(error, match=text):
        full_event(payload=payload)


def test_an_omitted_or_none_payload_is_null():
    assert full_event(payload=None).payload_json is None
    assert '"payload":null' in full_event(payload=None).serialize_canonical_json()


@pytest.mark.parametrize("given, read", [
    ("2026-01-01T02:00:00+02:00", "2026-01-01T00:00:00.000000+00:00"),
    ("2026-01-01T00:00:00.123456789Z", "2026-01-01T00:00:00.123456+00:00"),
    ("2026-01-01 00:00:00z", "2026-01-01T00:00:00.000000+00:00"),
    ("2025-12-31T23:30:00-01:00", "2026-01-01T00:30:00.000000+00:00"),
    ("2999-01-01T00:00:00Z", "2999-01-01T00:00:00.000000+00:00"),
    ("9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999+00:00"),
])
def test_timestamps_read_back_in_utc(given, read):
    assert full_event(timestamp=given).timestamp == read


@pytest.mark.parametrize("given, reason", [
    ("2026-01-01", "premature end of input"),
    ("2026-01-01T00:00:00", "premature end of input"),
    ("2026-01-01T00:00:00Zjunk", "trailing input"),
    ("2026-01-01X00:00:00Z", "input contains invalid characters"),
    ("2026-13-01T00:00:00Z", "input is out of range"),
    ("9999-12-31T23:59:59-00:01", "input is out of range"),
])
def test_refused_timestamps_name_their_reason(given, reason):
    with pytest.raises(ValueError) as raised:
        full_event(timestamp=given)
    assert str(raised.value) == "invalid RFC 3339 timestamp: " + reason


@pytest.mark.parametrize("event_type", ["Agent.Run.Start", "agent.run.start ", "agent_run_start", ""])
def test_unknown_event_types(event_type):
    with pytest.raises(ValueError) as raised:
        TraceEvent(event_type, "r", "a")
    assert str(raised.value) == \
        f'unknown TraceEvent event_type: "{event_type}" (see schemas/trace-event.v1.json)'


def test_statuses_and_argument_checks():
    assert TraceEvent("error", "r", "a", status="error").status == "error"
    assert TraceEvent("agent.step", "r", "a", status="cancelled").status == "cancelled"
    with pytest.raises(ValueError) as raised:
        TraceEvent("agent.step", "r", "a", status="OK")
    assert str(raised.value) == "unknown TraceEvent status: \"OK\" (must be 'ok', 'error', or 'cancelled')"
    with pytest.raises(TypeError):
        TraceEvent("agent.step", "r", "a", cost_microdollars=None)
    with pytest.raises(OverflowError):
        TraceEvent("agent.step", "r", "a", cost_microdollars=-1)
    assert TraceEvent("agent.step", "r", "a", prompt_tokens=None).prompt_tokens is None
    with pytest.raises(TypeError):
        TraceEvent("agent.step", "r", "a", "positional-event-id")
    # The event type is checked before the payload's text form is taken.
    class Loud:
        def __str__(self):
            raise RuntimeError("str() ran")
    with pytest.raises(ValueError):
        TraceEvent("nope", "r", "a", payload=Loud())
    with pytest.raises(TypeError, match="^the value is of Python type 'Loud'"):
        TraceEvent("agent.step", "r", "a", payload=Loud())
    assert TraceEvent.__text_signature__ == (
        "(event_type, run_id, agent_id, *, event_id=None, timestamp=None, cost_microdollars=0, "
        "parent_event_id=None, trace_id=None, span_id=None, tenant_id=None, envelope_id=None, tool_name=None, "
        "llm_model=None, prompt_tokens=None, completion_tokens=None, duration_ms=None, status=None, "
        "payload_hash=None, payload=None)")


def test_the_collector():
    diagnostics = AgentDiagnostics(agent_id="researcher", run_id="run-42")
    assert (len(diagnostics), diagnostics.is_empty(), diagnostics.serialize_json()) == (0, True, "[]")
    assert repr(diagnostics) == 'AgentDiagnostics(agent_id="researcher", run_id="run-42", events=0)'
    event = full_event()
    other_run = TraceEvent("agent.step", "someone-else", "x", event_id="e2", timestamp="2026-01-01T00:00:00Z")
    diagnostics.record_event(event)
    diagnostics.record_event(event=event)
    diagnostics.record_event(other_run)
    assert len(diagnostics) == 3 and not diagnostics.is_empty()
    assert repr(diagnostics).endswith("events=3)")
    first, second = diagnostics.events(), diagnostics.events()
    assert [e.event_id for e in first] == ["evt-abc123", "evt-abc123", "e2"]
    assert first[0] is not second[0] and first[0] is not event
    assert diagnostics.serialize_json() == "[" + ",".join(e.serialize_canonical_json() for e in first) + "]"
    with pytest.raises(TypeError, match="event"):
        diagnostics.record_event({"event_type": "agent.step"})
    assert (diagnostics.agent_id, diagnostics.run_id) == ("researcher", "run-42")
    assert AgentDiagnostics.__text_signature__ == "(agent_id, run_id)"

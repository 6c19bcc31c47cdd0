"""The agent-to-agent records, constants, validators and conformance functions from Python:
construction runs the protocol's checks, dicts round-trip in wire shape, and every failure
has its exception class, message and violations."""

import json

import pytest

from verided._verided import (
    A2AArtifact,
    A2AAuthorizationPolicy,
    A2AConformanceError,
    A2AMessage,
    A2APart,
    A2ATask,
    A2ATaskState,
    A2AValidationError,
    a2a_conformance_validate_vectors_json,
    a2a_conformance_vectors_json,
    a2a_conformance_vectors_sha256,
    a2a_validate_artifact,
    a2a_validate_message,
    a2a_validate_part,
)

STATES = [
    "TASK_STATE_UNSPECIFIED", "TASK_STATE_SUBMITTED", "TASK_STATE_WORKING", "TASK_STATE_INPUT_REQUIRED",
    "TASK_STATE_AUTH_REQUIRED", "TASK_STATE_COMPLETED", "TASK_STATE_FAILED", "TASK_STATE_CANCELED",
    "TASK_STATE_REJECTED",
]
STATE_LIST = "[" + ", ".join(f'"{s}"' for s in STATES) + "]"


# ---- messages and parts ----


def test_message_construction_getters_and_round_trip():
    m = A2AMessage("m\"1", "ROLE_USER", [A2APart.text("hi")])
    assert repr(m) == 'A2AMessage(message_id="m\\"1", parts=1)'
    assert (m.context_id, m.task_id, m.role) == (None, None, "ROLE_USER")
    d = m.to_dict()
    assert "contextId" not in d and "taskId" not in d
    assert A2AMessage.from_dict(d).to_dict() == d
    parts = m.parts
    parts.append(A2APart.text("more"))
    assert len(m.parts) == 1 and m.parts is not m.parts
    with_ids = A2AMessage("m", "ROLE_AGENT", [A2APart.url("u")], context_id="c", task_id="t")
    assert (with_ids.context_id, with_ids.task_id) == ("c", "t")


@pytest.mark.parametrize(
    "role, parts, message, violation",
    [
        ("ROLE_USER", [], "1 field violation", ("message.parts", "at least one part is required")),
        ("user", [A2APart.text("x")], "1 field violation",
         ("message.role", "role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got \"user\"")),
    ],
)
def test_message_refusals(role, parts, message, violation):
    with pytest.raises(A2AValidationError) as caught:
        A2AMessage("m", role, parts)
    assert str(caught.value) == message
    assert violation in caught.value.violations
    assert not hasattr(caught.value, "code")


def test_argument_types_raise_type_error_first():
    for call in (lambda: A2AMessage(1, "ROLE_USER", [A2APart.text("x")]), lambda: A2APart.text(1),
                 lambda: A2APart.raw("text"), lambda: A2AMessage("m", "ROLE_USER", "text"),
                 lambda: A2AMessage("m", "ROLE_USER", [{"text": "x"}])):
        with pytest.raises(TypeError):
            call()
    for cls in (A2APart, A2ATask, A2ATaskState, A2AAuthorizationPolicy):
        with pytest.raises(TypeError):
            cls()


def test_part_kinds_and_oneof():
    assert [p.kind for p in (A2APart.text(""), A2APart.raw(b""), A2APart.url("x"), A2APart.data(None))] == [
        "text", "raw", "url", "data"]
    assert A2APart.text("t").text_value == "t" and A2APart.url("u").text_value is None
    assert repr(A2APart.raw(b"\x00\xff")) == 'A2APart(kind="raw")'
    assert A2APart.from_dict({"raw": "AP8=", "media_type": "x/y"}).media_type == "x/y"
    for bad in ({"text": "a", "url": "b"}, {}):
        with pytest.raises(A2AValidationError):
            A2APart.from_dict(bad)
    with pytest.raises(TypeError):
        A2APart.data({1, 2})
    with pytest.raises(ValueError, match="^value is not JSON-serializable: "):
        A2APart.data(float("nan"))
    assert A2APart.data({"b": 1, "a": (1, 2)}).to_dict() == {"data": {"a": [1, 2], "b": 1}}


def test_json_numbers_and_key_order():
    out = A2APart.data({"big": 18446744073709551615, "max": 9223372036854775807, "b": 0, "a": 0}).to_dict()["data"]
    assert list(out) == ["a", "b", "big", "max"]
    assert out["big"] == 1.8446744073709552e19 and isinstance(out["big"], float)
    assert out["max"] == 9223372036854775807 and isinstance(out["max"], int)


# ---- artifacts and tasks ----


def test_artifact_accepts_empty_parts_and_round_trips():
    a = A2AArtifact("a1", [], name="n")
    assert (a.artifact_id, a.name, a.parts, repr(a)) == ("a1", "n", [], 'A2AArtifact(artifact_id="a1")')
    full = A2AArtifact("a2", [A2APart.text("x")])
    assert A2AArtifact.from_dict(full.to_dict()).to_dict() == full.to_dict()
    with pytest.raises(A2AValidationError):
        A2AArtifact.from_dict({"parts": []})


@pytest.mark.parametrize(
    "value, missing",
    [({}, ["id", "status"]), ([], ["id", "status"]), ({"id": "t"}, ["status"]), ({"status": {}}, ["id"])],
)
def test_task_required_fields(value, missing):
    with pytest.raises(A2AValidationError) as caught:
        A2ATask.from_dict(value)
    assert str(caught.value) == "task is missing required field(s): " + ", ".join(missing)
    assert caught.value.violations == [(f"task.{m}", "required field is missing") for m in missing]


def test_task_getters_keep_absent_lists_absent():
    task = A2ATask.from_dict({"id": "t", "contextId": "c",
                              "status": {"state": "TASK_STATE_WORKING", "timestamp": "2026-01-02T03:04:05.678Z"}})
    assert (task.artifacts, task.history) == (None, None)
    assert repr(task) == 'A2ATask(id="t", state=Working)'
    s = task.status
    assert (s.state, s.timestamp, s.is_terminal, repr(s)) == (
        "TASK_STATE_WORKING", "2026-01-02T03:04:05Z", False, "A2ATaskStatus(state=Working)")
    empty = A2ATask.from_dict({"id": "t", "contextId": "c", "status": {"state": "TASK_STATE_COMPLETED"},
                               "artifacts": [], "history": []})
    assert (empty.artifacts, empty.history, empty.status.is_terminal) == ([], [], True)
    with pytest.raises(ValueError, match="^task failed to parse: "):
        A2ATask.from_dict({"id": "t", "status": {"state": "nope"}})


# ---- constants ----


def test_task_state_table():
    assert A2ATaskState.all() == STATES and A2ATaskState.all() is not A2ATaskState.all()
    assert A2ATaskState.COMPLETED == "TASK_STATE_COMPLETED" and type(A2ATaskState.COMPLETED) is str
    terminal = {"TASK_STATE_COMPLETED", "TASK_STATE_FAILED", "TASK_STATE_CANCELED", "TASK_STATE_REJECTED"}
    for s in STATES:
        assert A2ATaskState.is_valid(s)
        assert A2ATaskState.is_terminal(s) == (s in terminal)
        assert A2ATaskState.is_interrupted(s) == (s in {"TASK_STATE_INPUT_REQUIRED", "TASK_STATE_AUTH_REQUIRED"})
    assert not A2ATaskState.is_valid("") and not A2ATaskState.is_terminal("") and not A2ATaskState.is_interrupted("")
    assert not A2ATaskState.is_valid(" TASK_STATE_WORKING")
    with pytest.raises(ValueError) as caught:
        A2ATaskState.is_terminal("completed")
    assert str(caught.value) == "'completed' is not an A2A TaskState; expected one of " + STATE_LIST
    with pytest.raises(TypeError):
        A2ATaskState.is_valid(3)


def test_authorization_policy_spellings():
    assert A2AAuthorizationPolicy.all() == ["DENY_ALL", "REQUIRE_SCOPES", "ALLOW_AUTHENTICATED"]
    assert A2AAuthorizationPolicy.REQUIRE_SCOPES == "REQUIRE_SCOPES"
    for ok in ("deny_all", "RequireScopes", "ALLOW_AUTHENTICATED", "allow_authent\u0131cated"):
        assert A2AAuthorizationPolicy.is_valid(ok), ok
    for bad in ("deny-all", " DENY_ALL", ""):
        assert not A2AAuthorizationPolicy.is_valid(bad), bad
    with pytest.raises(TypeError):
        A2AAuthorizationPolicy.is_valid(None)


# ---- validators ----


def test_validators_list_every_violation():
    with pytest.raises(A2AValidationError) as caught:
        a2a_validate_message({})
    assert str(caught.value) == "3 field violations"
    assert caught.value.violations == [(f"message.{f}", "required field is missing")
                                       for f in ("messageId", "role", "parts")]
    with pytest.raises(A2AValidationError) as two:
        a2a_validate_part({"text": "a", "data": 1})
    assert two.value.violations == [("part", "part must contain exactly one of text, raw, url, data; found text, data")]
    with pytest.raises(A2AValidationError) as listed:
        a2a_validate_artifact([1])
    assert listed.value.violations == [("artifact", "artifact must be a JSON object")]
    assert a2a_validate_artifact({"artifactId": "a", "parts": []}) is None
    assert a2a_validate_message({"messageId": "m", "role": "ROLE_USER", "parts": [{"text": "x"}]}) is None
    with pytest.raises(TypeError):
        a2a_validate_part(object())


# ---- conformance ----


def test_conformance_catalogue_and_refusals():
    text = a2a_conformance_vectors_json()
    import hashlib

    assert a2a_conformance_vectors_sha256() == hashlib.sha256(text.encode()).hexdigest()
    assert a2a_conformance_validate_vectors_json(text) is None
    with pytest.raises(A2AConformanceError) as number:
        a2a_conformance_validate_vectors_json("5")
    assert number.value.kind == "SCHEMA" and str(number.value).startswith("invalid vector schema: ")
    assert "struct Envelope" in str(number.value)
    doc = json.loads(text)
    doc["cases"] = {}
    with pytest.raises(A2AConformanceError, match="a sequence"):
        a2a_conformance_validate_vectors_json(json.dumps(doc))
    doc["cases"] = []
    with pytest.raises(A2AConformanceError) as empty:
        a2a_conformance_validate_vectors_json(json.dumps(doc))
    assert isinstance(empty.value, ValueError)
    assert empty.value.kind in {"EMPTY", "METADATA"}
    with pytest.raises(TypeError):
        a2a_conformance_validate_vectors_json(text.encode())

"""The loop's records: decisions with their steps, observations and their shortened
reprs, and tool access by mode or by names."""

import pytest

from verided._verided import AgentResult, Decision, Observation, ToolAccess, ToolCallRecord


def test_decisions():
    done = Decision("done", response="all set")
    assert (done.next_step, done.response) == ("done", "all set")
    assert repr(done) == "Decision(next_step='done', has_response=true)"
    assert repr(Decision("escalate")) == "Decision(next_step='escalate', has_response=false)"
    assert Decision("continue", "kept").response == "kept"
    with pytest.raises(ValueError) as raised:
        Decision("Done")
    assert str(raised.value) == "unknown step: Done"
    with pytest.raises(TypeError, match="response"):
        Decision("done", 5)
    assert Decision("done") != Decision("done")


@pytest.mark.parametrize("summary, shown", [
    ("short", "short"),
    ("x" * 50, "x" * 50),
    ("x" * 51, "x" * 50 + "..."),
    # The 50-byte cut would split the two-byte "é": the whole character is left out.
    ("x" * 49 + "é" + "tail", "x" * 49 + "..."),
    ("it's", "it's"),
])
def test_observation_reprs_cut_at_characters(summary, shown):
    observation = Observation(summary)
    assert observation.summary == summary
    assert observation.has_context_update is False
    assert repr(observation) == f"Observation(summary='{shown}')"


def test_tool_access_modes():
    assert (ToolAccess("none").mode, ToolAccess("none").allowed_tools) == ("none", [])
    assert repr(ToolAccess("full")) == "ToolAccess('full')"
    named = ToolAccess(["read_file", "search", "read_file"])
    assert named.mode == "constrained"
    assert named.allowed_tools == ["read_file", "search", "read_file"]
    assert repr(ToolAccess(("read_file", 'se"arch'))) == 'ToolAccess(["read_file", "se\\"arch"])'
    assert repr(ToolAccess([])) == "ToolAccess([])" and ToolAccess([]).mode == "constrained"
    named.allowed_tools.append("x")
    assert len(named.allowed_tools) == 3
    with pytest.raises(ValueError) as raised:
        ToolAccess("Full")
    assert str(raised.value) == "unknown tool access: Full; expected none/full or a list of names"
    for bad in (None, 5, {"a": 1}, ["ok", 3]):
        with pytest.raises(TypeError) as raised:
            ToolAccess(bad)
        assert str(raised.value) == "expected str ('none'/'full') or list of tool name strings"


def test_records_without_constructors():
    for cls in (AgentResult, ToolCallRecord):
        with pytest.raises(TypeError):
            cls()


def test_tool_call_request_repr_shows_the_texts_as_they_stand():
    from verided._verided import ToolCallRequest

    assert repr(ToolCallRequest("call_1", "search", {"q": 1})) == "ToolCallRequest(id='call_1', tool_name='search')"
    assert repr(ToolCallRequest('it\'s "x"', "a\nb", None)) == "ToolCallRequest(id='it's \"x\"', tool_name='a\nb')"

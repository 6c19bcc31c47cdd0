"""Coordination messages from Python: clarification, delegation (and its result) and
escalation, with their enumeration classes, constructor refusals and JSON forms."""

import pytest

from verided._verided import (
    OrchClarificationMessage,
    OrchDelegationMessage,
    OrchDelegationPriority,
    OrchDelegationResult,
    OrchEscalationAction,
    OrchEscalationMessage,
    OrchEscalationSeverity,
)


@pytest.mark.parametrize("cls, given, name, text, rep", [
    (OrchDelegationPriority, "CRITICAL", "critical", "critical", "OrchDelegationPriority('critical')"),
    (OrchDelegationPriority, "High", "high", "high", "OrchDelegationPriority('high')"),
    (OrchEscalationAction, "Escalate_Further", "escalate_further", "ESCALATE_FURTHER",
     "OrchEscalationAction('escalate_further')"),
    (OrchEscalationAction, "abandon", "abandon", "ABANDON", "OrchEscalationAction('abandon')"),
    (OrchEscalationSeverity, "MEDIUM", "medium", "OrchEscalationSeverity('medium')",
     "OrchEscalationSeverity('medium')"),
])
def test_enumerations_parse_any_case(cls, given, name, text, rep):
    value = cls(given)
    assert value.name == name and str(value) == text and repr(value) == rep


def test_enumeration_defaults_refusals_and_identity():
    assert OrchDelegationPriority().name == "normal"
    with pytest.raises(TypeError):
        OrchDelegationPriority(None)
    for cls, bad, message in [
        (OrchDelegationPriority, "URGENT", "unknown delegation priority: 'URGENT'"),
        (OrchDelegationPriority, " low", "unknown delegation priority: ' low'"),
        (OrchEscalationSeverity, "normal", "unknown escalation severity: 'normal'"),
        (OrchEscalationAction, "escalate", "unknown escalation action: 'escalate'"),
    ]:
        with pytest.raises(ValueError) as err:
            cls(bad)
        assert str(err.value) == message
    # Lower-casing is the full Unicode mapping: a dotted capital I lowers to two code points.
    with pytest.raises(ValueError, match="unknown escalation severity: 'CRİTICAL'"):
        OrchEscalationSeverity("CRİTICAL")
    assert OrchEscalationSeverity("low") != OrchEscalationSeverity("low")


def test_delegation_message_construction_and_json():
    m = OrchDelegationMessage("fetch 'x'", [], "CRITICAL")
    assert m.priority.name == "critical" and m.context_keys == [] and m.deadline is None
    assert repr(m) == "OrchDelegationMessage('fetch 'x'', priority=critical)"
    assert m.to_json() == '{"task_description":"fetch \'x\'","context_keys":[],"priority":"critical","deadline":null}'
    d = OrchDelegationMessage("t", ["a", "b"], deadline="tomorrow")
    back = OrchDelegationMessage.from_json(d.to_json())
    assert (back.task_description, back.context_keys, back.priority.name, back.deadline) == \
        ("t", ["a", "b"], "normal", "tomorrow")
    with pytest.raises(TypeError):
        OrchDelegationMessage("t", "ab")
    with pytest.raises(TypeError):
        OrchDelegationMessage("t", [], None)
    with pytest.raises(ValueError, match=r"^unknown delegation priority: 'Later'$"):
        OrchDelegationMessage("t", [], "Later")


@pytest.mark.parametrize("cls, text, message", [
    (OrchDelegationMessage, '{"task_description":"t","context_keys":[]}', "missing field `priority`"),
    (OrchDelegationMessage, '{"task_description":"t","context_keys":[],"priority":"HIGH"}',
     "unknown variant `HIGH`, expected one of `low`, `normal`, `high`, `critical`"),
    (OrchEscalationMessage, '{"severity":"low","problem":"p","attempted_mitigations":[],"recommended_action":"retry"}',
     "unknown variant `retry`, expected one of `RETRY`, `RECOMPOSE`, `ESCALATE_FURTHER`, `ABANDON`"),
    (OrchEscalationMessage, '{"severity":"normal","problem":"p","attempted_mitigations":[],"recommended_action":"RETRY"}',
     "unknown variant `normal`, expected one of `low`, `medium`, `high`, `critical`"),
    (OrchClarificationMessage, '{"content":"a","content":"b","blocking":true,"is_response":false}',
     "duplicate field `content`"),
    (OrchClarificationMessage, '["q", null, true]', "invalid length 3, expected struct ClarificationMessage with 4 elements"),
    (OrchClarificationMessage, '["q", null, true, false, 1]', "trailing"),
    (OrchEscalationMessage, '3', "invalid type: integer `3`, expected struct EscalationMessage"),
    (OrchDelegationMessage, '', "EOF while parsing a value at line 1 column 0"),
    (OrchClarificationMessage, '{"content":"q","blocking":true,"is_response":false} x', "trailing characters"),
])
def test_reader_refusals(cls, text, message):
    with pytest.raises(ValueError) as err:
        cls.from_json(text)
    assert str(err.value).startswith("JSON error: ") and message in str(err.value)


def test_clarification_forms():
    c = OrchClarificationMessage("q")
    assert (c.blocking, c.is_response, c.options) == (False, False, None)
    assert repr(c) == "OrchClarificationMessage(blocking=false, response=false)"
    assert c.to_json() == '{"content":"q","options":null,"blocking":false,"is_response":false}'
    a = OrchClarificationMessage.from_json('["q", null, true, false]')
    assert (a.content, a.options, a.blocking, a.is_response) == ("q", None, True, False)
    e = OrchClarificationMessage("pick", True, True, [])
    assert e.options == [] and OrchClarificationMessage.from_json(e.to_json()).options == []
    extra = OrchClarificationMessage.from_json(
        '{"zz": {"deep": [1]}, "content": "q\\n\\"", "options": ["a"], "blocking": false, "is_response": true}')
    assert extra.content == 'q\n"' and extra.options == ["a"] and extra.is_response
    assert extra.to_json() == '{"content":"q\\n\\"","options":["a"],"blocking":false,"is_response":true}'
    with pytest.raises(TypeError):
        OrchClarificationMessage("q", 1)


def test_escalation_message_forms():
    m = OrchEscalationMessage("High", "disk full", ["cleanup"], "Escalate_Further")
    assert repr(m) == "OrchEscalationMessage(severity=High, action=EscalateFurther)"
    assert m.severity.name == "high" and m.recommended_action.name == "escalate_further" and m.detail is None
    assert m.to_json() == ('{"severity":"high","problem":"disk full","attempted_mitigations":["cleanup"],'
                           '"recommended_action":"ESCALATE_FURTHER","detail":null}')
    r = OrchEscalationMessage("low", "p", [], "retry", "more")
    assert '"recommended_action":"RETRY","detail":"more"' in r.to_json()
    back = OrchEscalationMessage.from_json('{"severity":{"critical":null},"problem":"p",'
                                           '"attempted_mitigations":["a","b"],"recommended_action":"ABANDON"}')
    assert repr(back) == "OrchEscalationMessage(severity=Critical, action=Abandon)"
    assert back.attempted_mitigations == ["a", "b"] and back.detail is None
    with pytest.raises(ValueError, match=r"^unknown escalation severity: 'bad'$"):
        OrchEscalationMessage("bad", "p", [], "nope")
    with pytest.raises(ValueError, match=r"^unknown escalation action: 'nope'$"):
        OrchEscalationMessage("low", "p", [], "nope")


def test_delegation_result():
    r = OrchDelegationResult(True, '{"b": 1, "a": [true, null]}')
    assert r.result_json == '{"a":[true,null],"b":1}' and r.success and r.error is None
    assert repr(r) == "OrchDelegationResult(success=true)"
    assert OrchDelegationResult(False, " null ", '{"k": "v"}', "failed").error == "failed"
    assert repr(OrchDelegationResult(False, '"x"')) == "OrchDelegationResult(success=false)"
    for args, prefix in [
        ((True, "not json"), "invalid result JSON: "),
        ((True, "1 2"), "invalid result JSON: "),
        ((True, "1", "[1]"), "invalid context_updates JSON: "),
        ((True, "1", "{\"a\":1"), "invalid context_updates JSON: "),
    ]:
        with pytest.raises(ValueError) as err:
            OrchDelegationResult(*args)
        assert str(err.value).startswith(prefix) and " at line 1 column " in str(err.value)
    with pytest.raises(TypeError):
        OrchDelegationResult(1, "1")

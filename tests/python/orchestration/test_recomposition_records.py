"""Recomposition actions and results from Python: factories, JSON forms both ways, strategy
texts and the reader's refusals."""

import pytest

from verided._verided import OrchRecompositionAction, OrchRecompositionResult, OrchRecoveryStrategy

A = OrchRecompositionAction


@pytest.mark.parametrize("action, text", [
    (A.retry_node("fetch"), '{"type":"retry_node","node_id":"fetch"}'),
    (A.replace_node("n1", "new", ["a", "b"]),
     '{"type":"replace_node","old_node_id":"n1","new_description":"new","new_capabilities":["a","b"]}'),
    (A.skip_node("n2", "flaky"), '{"type":"skip_node","node_id":"n2","reason":"flaky"}'),
    (A.add_node("d", [], []), '{"type":"add_node","description":"d","capabilities":[],"depends_on":[]}'),
    (A.remove_node("n3"), '{"type":"remove_node","node_id":"n3"}'),
    (A.abort_plan("é"), '{"type":"abort_plan","reason":"é"}'),
])
def test_action_json_round_trip(action, text):
    assert action.to_json() == text
    back = A.from_json(text)
    assert back.to_json() == text and back.action_type == action.action_type
    assert repr(back) == f"OrchRecompositionAction('{action.action_type}')"


def test_action_reader_forms_and_refusals():
    assert A.from_json('{"node_id": "x", "priority": 1, "type": "retry_node"}').to_json() == \
        '{"type":"retry_node","node_id":"x"}'
    with pytest.raises(TypeError):
        A()
    with pytest.raises(TypeError):
        A.replace_node("n", "d", "abc")
    for text, start in [('{"type": "Retry_Node", "node_id": "x"}', "JSON error: unknown variant `Retry_Node`"),
                        ('{"type": "skip_node", "node_id": "x"}', "JSON error: missing field `reason`"),
                        ('{"node_id": "x"}', "JSON error: missing field `type`")]:
        with pytest.raises(ValueError) as caught:
            A.from_json(text)
        assert str(caught.value).startswith(start) and " at line " in str(caught.value)


def test_result_round_trip_and_strategy():
    r = OrchRecompositionResult("RETRY", "again", [A.retry_node("n1"), A.abort_plan("x")])
    assert repr(r) == "OrchRecompositionResult(strategy='retry', 2 actions)"
    assert r.strategy.name == "retry" and [a.action_type for a in r.actions] == ["retry_node", "abort_plan"]
    text = r.to_json()
    assert text.startswith('{"strategy":"RETRY","description":"again","actions":[{"type":"retry_node"')
    assert OrchRecompositionResult.from_json(text).to_json() == text
    empty = OrchRecompositionResult.from_json('{"strategy": "ABORT", "description": "", "actions": []}')
    assert repr(empty) == "OrchRecompositionResult(strategy='abort', 0 actions)"
    with pytest.raises(ValueError, match="^JSON error: unknown variant `retry`"):
        OrchRecompositionResult.from_json('{"strategy": "retry", "description": "", "actions": []}')
    with pytest.raises(ValueError, match="^unknown recovery strategy: 'later'$"):
        OrchRecompositionResult("later", "d", [])
    with pytest.raises(TypeError):
        OrchRecompositionResult("retry", "d", ["not an action"])
    s = OrchRecoveryStrategy("Restructure")
    assert (s.name, str(s), repr(s)) == ("restructure", "restructure", "OrchRecoveryStrategy('restructure')")

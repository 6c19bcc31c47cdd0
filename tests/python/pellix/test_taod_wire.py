"""TaodResultWire and CallerEventWire from Python: construction refusals, the compact JSON
form in declaration order, the dict form in ascending key order, and the strict reader."""

import json
import math

import pytest

from verided._verided import CallerEventWire, TaodResultWire

RESULT_JSON = ('{"final_response":"Done.","iterations":2,"tool_calls":["search","calc"],"elapsed_ms":1500,'
               '"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"finish_reason":"stop"}')


def test_result_forms_and_repr():
    r = TaodResultWire("Done.", 2, ["search", "calc"], 1500)
    assert r.to_json() == RESULT_JSON
    d = r.to_dict()
    assert list(d) == ["completion_tokens", "elapsed_ms", "final_response", "finish_reason", "iterations",
                       "prompt_tokens", "tool_calls", "total_tokens"]
    assert (d["finish_reason"], r.finish_reason) == ("stop", "stop")
    cut = TaodResultWire("The secret", 1, [], 3, finish_reason="max_iterations")
    assert TaodResultWire.from_dict(cut.to_dict()).finish_reason == "max_iterations"
    assert repr(r) == ('TaodResultWire(response="Done.", iterations=2, tool_calls=2, elapsed_ms=1500, '
                       'prompt_tokens=0, completion_tokens=0)')
    back = TaodResultWire.from_dict(d)
    assert (back.final_response, back.iterations, back.tool_calls, back.elapsed_ms) == ("Done.", 2, ["search", "calc"],
                                                                                      1500)
    calls = back.tool_calls
    calls.append("x")
    assert back.tool_calls == ["search", "calc"]
    assert TaodResultWire("", 0, [], 0).to_json() == (
        '{"final_response":"","iterations":0,"tool_calls":[],"elapsed_ms":0,"prompt_tokens":0,"completion_tokens":0,'
        '"total_tokens":0,"finish_reason":"stop"}')
    assert repr(TaodResultWire("a\nb", 0, (), 0)).startswith('TaodResultWire(response="a\\nb"')
    big = TaodResultWire("x", 4294967295, ("a", "b"), 2 ** 64 - 1, 7, 8)
    assert big.to_dict()["elapsed_ms"] == 2 ** 64 - 1
    assert (big.prompt_tokens, big.completion_tokens, big.total_tokens) == (7, 8, 15)
    # A total given is kept; one left out of a dict is the sum again.
    assert TaodResultWire("x", 1, [], 0, 7, 8, total_tokens=20).to_dict()["total_tokens"] == 20
    assert TaodResultWire.from_dict(dict(BASE, prompt_tokens=7, completion_tokens=8)).total_tokens == 15


@pytest.mark.parametrize("args, error", [
    (("x", 4294967296, [], 0), OverflowError),
    (("x", -1, [], 0), OverflowError),
    (("x", 1, "ab", 0), TypeError),
    (("x", 1, [1], 0), TypeError),
    ((5, 1, [], 0), TypeError),
    (("x", 1, [], None), TypeError),
    (("x", 1, [], 2 ** 64), OverflowError),
])
def test_result_construction_refusals(args, error):
    with pytest.raises(error):
        TaodResultWire(*args)


BASE = {"final_response": "a", "iterations": 1, "tool_calls": [], "elapsed_ms": 3}


@pytest.mark.parametrize("change, error, text", [
    ({"elapsed_ms": None}, ValueError, None),
    ({"prompt_tokens": None}, ValueError, "deserialization failed: invalid type: "),
    ({"iterations": 2.0}, ValueError, "deserialization failed: invalid type: floating point `2.0`"),
    ({"iterations": True}, ValueError, "deserialization failed: invalid type: boolean `true`"),
    ({"tool_calls": frozenset({"a"})}, TypeError, "field 'tool_calls' is of Python type 'frozenset'"),
    ({"extra": {1: 2}}, TypeError, None),
])
def test_result_reader_refusals(change, error, text):
    d = dict(BASE, **change)
    with pytest.raises(error) as info:
        TaodResultWire.from_dict(d)
    if text:
        assert str(info.value).startswith(text)


def test_result_reader_fields():
    r = TaodResultWire.from_dict(dict(BASE, unknown=1))
    assert (r.prompt_tokens, r.completion_tokens) == (0, 0)
    d = dict(BASE)
    del d["elapsed_ms"]
    with pytest.raises(ValueError) as info:
        TaodResultWire.from_dict(d)
    assert str(info.value) == "deserialization failed: missing field `elapsed_ms`"
    with pytest.raises(TypeError):
        TaodResultWire.from_dict([1])


def every_event():
    return [
        CallerEventWire.text_delta("Hello"),
        CallerEventWire.tool_call_start("t", "c1", '{"b": 1, "a": [1.5, null]}'),
        CallerEventWire.from_dict({"type": "tool_call_delta", "index": 0, "name": "t", "id": "c1",
                                   "arguments_delta": "{\"q"}),
        CallerEventWire.tool_call_done("t", "c1", "null", True),
        CallerEventWire.iteration_start(4294967295),
        CallerEventWire.done(TaodResultWire("Done.", 2, ["search", "calc"], 1500)),
        CallerEventWire.from_dict({"type": "budget_exhausted", "budget_usd": 1, "consumed_usd": 1.5}),
        CallerEventWire.error("boom"),
        CallerEventWire.error("boom", "config"),
    ]


def test_event_json_forms():
    texts = [e.to_json() for e in every_event()]
    assert texts == [
        '{"type":"text_delta","text":"Hello"}',
        '{"type":"tool_call_start","name":"t","id":"c1","arguments":{"a":[1.5,null],"b":1}}',
        '{"type":"tool_call_delta","index":0,"name":"t","id":"c1","arguments_delta":"{\\"q"}',
        '{"type":"tool_call_done","name":"t","id":"c1","result":null,"is_error":true}',
        '{"type":"iteration_start","iteration":4294967295}',
        '{"type":"done",' + RESULT_JSON[1:],
        '{"type":"budget_exhausted","budget_usd":1.0,"consumed_usd":1.5}',
        '{"type":"error","message":"boom","code":null}',
        '{"type":"error","message":"boom","code":"config"}',
    ]
    for event, text in zip(every_event(), texts):
        d = event.to_dict()
        assert list(d) == sorted(d) and list(d)[-1] == "type"
        assert CallerEventWire.from_dict(d).to_json() == text
        assert json.loads(text) == d


def test_event_getters_and_repr():
    events = every_event()
    assert [e.event_type for e in events] == ["text_delta", "tool_call_start", "tool_call_delta", "tool_call_done",
                                              "iteration_start", "done", "budget_exhausted", "error", "error"]
    assert [e.is_terminal for e in events] == [False] * 5 + [True] * 4
    assert [e.is_text_delta for e in events] == [True] + [False] * 8
    assert [e.text for e in events] == ["Hello"] + [None] * 8
    assert repr(events[0]) == 'CallerEventWire(type="text_delta")'
    assert CallerEventWire.text_delta("").to_json() == '{"type":"text_delta","text":""}'
    kept = CallerEventWire.from_dict({"type": "tool_call_start", "name": "t", "id": "c", "arguments": '{"a":1}'})
    assert kept.to_json() == '{"type":"tool_call_start","name":"t","id":"c","arguments":"{\\"a\\":1}"}'
    with pytest.raises(TypeError):
        CallerEventWire()


@pytest.mark.parametrize("make, error, text", [
    (lambda: CallerEventWire.tool_call_start("t", "c", "{"), ValueError, "invalid JSON arguments: "),
    (lambda: CallerEventWire.tool_call_start("t", "c", "{}}"), ValueError, "invalid JSON arguments: "),
    (lambda: CallerEventWire.tool_call_done("t", "c", "[", False), ValueError, "invalid JSON result: "),
    (lambda: CallerEventWire.tool_call_done("t", "c", "1", 1), TypeError, None),
    (lambda: CallerEventWire.iteration_start(4294967296), OverflowError, None),
    (lambda: CallerEventWire.iteration_start(-1), OverflowError, None),
    (lambda: CallerEventWire.error("m", 5), TypeError, None),
    (lambda: CallerEventWire.done("not a result"), TypeError, None),
    (lambda: CallerEventWire.text_delta(b"x"), TypeError, None),
])
def test_event_construction_refusals(make, error, text):
    with pytest.raises(error) as info:
        make()
    if text:
        assert str(info.value).startswith(text)
    assert CallerEventWire.tool_call_start("t", "c", "{} ").to_json().endswith('"arguments":{}}')


VARIANTS = ("one of `text_delta`, `tool_call_start`, `tool_call_delta`, `tool_call_done`, `iteration_start`, "
            "`done`, `budget_exhausted`, `error`")


@pytest.mark.parametrize("d, text", [
    ({"text": "x"}, "missing field `type`"),
    ({"type": "Done"}, "unknown variant `Done`, expected " + VARIANTS),
    ({"type": 5}, "invalid type: integer `5`, expected variant identifier"),
    ({"type": "iteration_start", "iteration": 2.0}, "invalid type: floating point `2.0`, expected u32"),
    ({"type": "iteration_start", "iteration": True}, "invalid type: boolean `true`, expected u32"),
    ({"type": "tool_call_done", "name": "t", "id": "c", "result": 1, "is_error": 1},
     "invalid type: integer `1`, expected a boolean"),
    ({"type": "done", "final_response": "a", "iterations": 1, "tool_calls": []}, "missing field `elapsed_ms`"),
])
def test_event_reader_refusals(d, text):
    with pytest.raises(ValueError) as info:
        CallerEventWire.from_dict(d)
    assert str(info.value) == "deserialization failed: " + text


def test_a_null_text_is_refused():
    with pytest.raises(ValueError) as info:
        CallerEventWire.from_dict({"type": "text_delta", "text": None})
    assert str(info.value).startswith("deserialization failed: invalid type: ")
    assert str(info.value).endswith(", expected a string")


def test_event_reader_accepts():
    assert CallerEventWire.from_dict({"type": "error", "message": "m"}).to_dict()["code"] is None
    assert CallerEventWire.from_dict({"type": "error", "message": "m", "code": None}).to_dict()["code"] is None
    assert CallerEventWire.from_dict({"type": "text_delta", "text": "x", "extra": 1}).to_dict() == {
        "text": "x", "type": "text_delta"}
    done = CallerEventWire.from_dict(dict(BASE, type="done"))
    assert done.is_terminal and done.to_dict()["prompt_tokens"] == 0
    with pytest.raises(TypeError):
        CallerEventWire.from_dict({1: "x"})
    with pytest.raises(TypeError):
        CallerEventWire.from_dict([("type", "done")])


@pytest.mark.parametrize("value, error", [(math.nan, ValueError), (math.inf, ValueError), ({1, 2}, TypeError)])
def test_python_values_json_cannot_carry_are_refused_naming_the_field(value, error):
    with pytest.raises(error, match="^field 'result' "):
        CallerEventWire.from_dict({"type": "tool_call_done", "name": "t", "id": "c", "result": value, "is_error": False})
    # An integer written in full past the doubles is refused by the record reader.
    with pytest.raises(ValueError, match="number out of range"):
        CallerEventWire.from_dict({"type": "tool_call_done", "name": "t", "id": "c", "result": 10 ** 400,
                                   "is_error": False})


@pytest.mark.parametrize("value, expected", [
    (2 ** 70, 2 ** 70),
    ((1, 2), [1, 2]),
    ({"b": 1, "a": [True, -1]}, {"a": [True, -1], "b": 1}),
])
def test_python_values_reach_the_json_form(value, expected):
    # Integers stay exact; what JSON cannot carry is refused before the reader (see below).
    event = CallerEventWire.from_dict({"type": "tool_call_done", "name": "t", "id": "c", "result": value,
                                       "is_error": False})
    assert event.to_dict()["result"] == expected
    if isinstance(expected, dict):
        assert list(event.to_dict()["result"]) == ["a", "b"]

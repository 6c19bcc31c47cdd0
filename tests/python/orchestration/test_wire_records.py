"""The orchestration faces of the loop's wire records: the same JSON as the agent classes,
their own getters, representations and error texts."""

import pytest

from verided._verided import CallerEventWire, OrchCallerEventWire, OrchTaodResultWire, TaodResultWire

E = OrchCallerEventWire


class TestResult:
    def test_json_form(self):
        r = OrchTaodResultWire("hi", 2, ["search"], 15)
        assert r.to_json() == (
            '{"final_response":"hi","iterations":2,"tool_calls":["search"],"elapsed_ms":15,'
            '"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"finish_reason":"stop"}'
        )
        assert repr(r) == "OrchTaodResultWire(iterations=2, tools=1, elapsed_ms=15)"
        assert (r.final_response, r.iterations, r.tool_calls, r.elapsed_ms) == ("hi", 2, ["search"], 15)

    def test_token_counts_travel_in_json_only(self):
        text = ('{"final_response":"x","iterations":1,"tool_calls":[],"elapsed_ms":3,"prompt_tokens":7,'
                '"completion_tokens":9,"total_tokens":16,"finish_reason":"max_iterations"}')
        r = OrchTaodResultWire.from_json(text)
        assert r.finish_reason == "max_iterations"
        assert r.to_json() == text
        assert E.done(r).result.to_json() == text
        # The agent face writes the same text for the same record.
        assert TaodResultWire.from_dict(__import__("json").loads(text)).to_json() == text

    def test_reader_forms(self):
        assert OrchTaodResultWire.from_json('["a", 1, ["t"], 2]').tool_calls == ["t"]
        extra = OrchTaodResultWire.from_json('{"final_response":"a","iterations":1,"tool_calls":[],"elapsed_ms":2,"x":1}')
        assert '"x"' not in extra.to_json()
        with pytest.raises(ValueError, match="^JSON error: .*elapsed_ms"):
            OrchTaodResultWire.from_json('{"final_response":"a","iterations":1,"tool_calls":[]}')

    @pytest.mark.parametrize("iterations", [2**32, -1])
    def test_iteration_range(self, iterations):
        with pytest.raises(OverflowError):
            OrchTaodResultWire("a", iterations, [], 0)

    def test_tool_calls_not_a_str(self):
        with pytest.raises(TypeError):
            OrchTaodResultWire("a", 1, "search", 0)


class TestEvents:
    @pytest.mark.parametrize(
        "event, kind, shown, terminal",
        [
            (E.text_delta("\u00e9\u00e9"), "text_delta", "OrchCallerEventWire(text_delta, 4 chars)", False),
            (E.tool_call_start("search", "c1", "{}"), "tool_call_start",
             "OrchCallerEventWire(tool_call_start, search, c1)", False),
            (E.tool_call_done("search", "c1", "[1]", True), "tool_call_done",
             "OrchCallerEventWire(tool_call_done, search, c1, error=true)", False),
            (E.iteration_start(3), "iteration_start", "OrchCallerEventWire(iteration_start, 3)", False),
            (E.done(OrchTaodResultWire("x", 2, [], 40)), "done", "OrchCallerEventWire(done, 2 iterations, 40ms)", True),
            (E.error("boom"), "error", "OrchCallerEventWire(error, code=none, msg=boom)", True),
            (E.error("boom", "E1"), "error", "OrchCallerEventWire(error, code=E1, msg=boom)", True),
        ],
    )
    def test_kinds(self, event, kind, shown, terminal):
        assert event.event_type == kind and repr(event) == shown and event.is_terminal() is terminal
        assert E.from_json(event.to_json()).to_json() == event.to_json()

    def test_getters_by_kind(self):
        start = E.tool_call_start("search", "c1", '{"b":1,"a":2}')
        assert (start.tool_name, start.tool_call_id, start.text, start.result) == ("search", "c1", None, None)
        assert start.to_json() == '{"type":"tool_call_start","name":"search","id":"c1","arguments":{"a":2,"b":1}}'
        err = E.error("boom")
        assert (err.error_message, err.error_code) == ("boom", None)
        assert err.to_json() == '{"type":"error","message":"boom","code":null}'
        assert E.iteration_start(4).iteration == 4
        assert E.text_delta("t").text == "t"

    def test_same_json_as_the_agent_face(self):
        text = E.tool_call_done("s", "c", '{"z":[1,2]}', False).to_json()
        assert CallerEventWire.from_dict(__import__("json").loads(text)).to_json() == text

    def test_kinds_only_read_from_json(self):
        budget = E.from_json('{"consumed_usd":0.5,"budget_usd":10.0,"type":"budget_exhausted"}')
        assert budget.event_type == "budget_exhausted" and budget.is_terminal()
        assert repr(budget) == "OrchCallerEventWire(budget_exhausted, $0.50 of $10.00)"
        assert all(getattr(budget, g) is None for g in
                   ("text", "tool_name", "tool_call_id", "iteration", "result", "error_message", "error_code"))
        delta = E.from_json('{"type":"tool_call_delta","index":1,"name":"search","id":"c1","arguments_delta":"{\\"q"}')
        assert delta.tool_name is None and delta.tool_call_id is None
        assert repr(delta) == "OrchCallerEventWire(tool_call_delta, index=1, search, 3 chars)"
        assert delta.to_json() == '{"type":"tool_call_delta","index":1,"name":"search","id":"c1","arguments_delta":"{\\"q"}'
        assert E.from_json('["tool_call_delta", 1, "search", "c1", "{\\"q"]').to_json() == delta.to_json()

    @pytest.mark.parametrize(
        "text",
        ['{"text":"a"}', '{"type":"nope"}', '{"type":"TEXT_DELTA","text":"a"}', '{"type":"text_delta","type":"text_delta","text":"a"}'],
    )
    def test_reader_refusals(self, text):
        with pytest.raises(ValueError, match="^JSON error: "):
            E.from_json(text)

    def test_constructor_refusals(self):
        with pytest.raises(ValueError, match="^invalid JSON: "):
            E.tool_call_start("s", "c", "{nope")
        with pytest.raises(TypeError):
            E.tool_call_done("s", "c", "{}", 1)
        with pytest.raises(TypeError, match="object is not an instance of 'OrchTaodResultWire'"):
            E.done(TaodResultWire("x", 1, [], 1))
        with pytest.raises(TypeError):
            E()

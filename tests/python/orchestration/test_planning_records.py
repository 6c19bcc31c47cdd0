"""Subtasks, spawn policies, designed agent specifications and capability matching."""

import math

import pytest

from verided._verided import (
    OrchAgentCapability,
    OrchCapabilityMatcher,
    OrchDesignedAgentSpec,
    OrchSpawnPolicyConfig,
    OrchSubtask,
)


class TestSubtask:
    def test_values_and_defaults(self):
        s = OrchSubtask("Summarise the report", ["read", "write"], 0.5)
        assert (s.description, s.capabilities, s.complexity) == ("Summarise the report", ["read", "write"], 0.5)
        assert s.dependencies == [] and s.required_context_keys == []
        assert repr(s) == "OrchSubtask('Summarise the report', complexity=0.50)"
        s2 = OrchSubtask("x", [], 1.0, dependencies=[3, 3, 0], required_context_keys=["k"])
        assert s2.dependencies == [3, 3, 0] and s2.required_context_keys == ["k"]

    @pytest.mark.parametrize("value, shown", [(0.125, "0.12"), (0.375, "0.38"), (0.0, "0.00"), (1.0, "1.00")])
    def test_repr_rounds_half_to_even(self, value, shown):
        assert repr(OrchSubtask("t", [], value)) == f"OrchSubtask('t', complexity={shown})"

    @pytest.mark.parametrize("complexity", [1.2, -0.01, math.nan, math.inf])
    def test_complexity_out_of_range(self, complexity):
        with pytest.raises(ValueError, match=r"^complexity must be in \[0\.0, 1\.0\]$"):
            OrchSubtask("t", [], complexity)

    def test_conversion_refusals(self):
        with pytest.raises(TypeError):
            OrchSubtask("t", "search", 0.5)
        with pytest.raises(OverflowError):
            OrchSubtask("t", [], 0.5, dependencies=[-1])


class TestSpawnPolicyConfig:
    def test_defaults_and_repr(self):
        p = OrchSpawnPolicyConfig()
        assert (p.complexity_threshold, p.tool_count_threshold, p.min_budget_pct) == (0.5, 3, 0.1)
        assert repr(p) == "OrchSpawnPolicyConfig(complexity=0.5, tools=3, budget=0.1)"
        assert repr(OrchSpawnPolicyConfig(1, 0, 0.0)) == "OrchSpawnPolicyConfig(complexity=1, tools=0, budget=0)"

    @pytest.mark.parametrize(
        "kwargs, message",
        [
            ({"complexity_threshold": 1.5}, "complexity_threshold out of range: 1.5 (must be within [0.0, 1.0])"),
            ({"complexity_threshold": math.nan}, "complexity_threshold out of range: NaN (must be within [0.0, 1.0])"),
            ({"min_budget_pct": -0.1}, "min_budget_pct out of range: -0.1 (must be within [0.0, 1.0])"),
            ({"min_budget_pct": math.inf}, "min_budget_pct out of range: inf (must be within [0.0, 1.0])"),
            # With both out of range the complexity threshold is the one reported.
            ({"complexity_threshold": 2, "min_budget_pct": 2}, "complexity_threshold out of range: 2 (must be"),
        ],
    )
    def test_refusals(self, kwargs, message):
        with pytest.raises(ValueError) as e:
            OrchSpawnPolicyConfig(**kwargs)
        assert str(e.value).startswith(message)

    def test_negative_tool_count(self):
        with pytest.raises(OverflowError):
            OrchSpawnPolicyConfig(tool_count_threshold=-1)


class TestDesignedAgentSpec:
    def test_defaults_repr_and_json(self):
        s = OrchDesignedAgentSpec("researcher", "finds things", ["search"])
        assert s.tool_ids == [] and s.system_prompt is None and s.is_novel is False
        assert repr(s) == "OrchDesignedAgentSpec('researcher', novel=false)"
        assert s.to_json() == (
            '{"name":"researcher","description":"finds things","capabilities":["search"],'
            '"tool_ids":[],"system_prompt":null,"is_novel":false}'
        )

    def test_round_trip_is_stable(self):
        s = OrchDesignedAgentSpec("r\u00e9", 'say "hi"', ["a", "b"], ["t1"], "", True)
        text = s.to_json()
        back = OrchDesignedAgentSpec.from_json(text)
        assert back.to_json() == text
        assert back.system_prompt == "" and back.is_novel is True
        assert repr(back) == "OrchDesignedAgentSpec('r\u00e9', novel=true)"
        assert "r\u00e9" in text  # non-ASCII written as it is

    def test_reading_optional_members_and_arrays(self):
        s = OrchDesignedAgentSpec.from_json(' {"tool_ids":[],"capabilities":[],"description":"d","name":"n","x":1} ')
        assert s.system_prompt is None and s.is_novel is False
        a = OrchDesignedAgentSpec.from_json('["n","d",["c"],["t"],"p"]')
        assert (a.name, a.capabilities, a.tool_ids, a.system_prompt) == ("n", ["c"], ["t"], "p")

    @pytest.mark.parametrize(
        "text, fragment",
        [
            ('{"name":"n","description":"d","capabilities":[]}', "missing field `tool_ids`"),
            ('{"name":"n","name":"m","description":"d","capabilities":[],"tool_ids":[]}', "duplicate field `name`"),
            ('{"name":"n","description":"d","capabilities":[],"tool_ids":[]} x', "trailing characters"),
        ],
    )
    def test_reader_refusals(self, text, fragment):
        with pytest.raises(ValueError) as e:
            OrchDesignedAgentSpec.from_json(text)
        assert str(e.value).startswith("JSON error: ")
        assert fragment in str(e.value)
        assert " at line 1 column " in str(e.value)

    def test_is_novel_takes_only_bool(self):
        with pytest.raises(TypeError):
            OrchDesignedAgentSpec("n", "d", [], is_novel=1)


class TestCapabilityMatcher:
    def test_exact_match_first_entry_wins(self):
        m = OrchCapabilityMatcher(
            [OrchAgentCapability("A", "a", ["search", "summarise"]), OrchAgentCapability("B", "b", ["search"])]
        )
        found = m.find_exact_match("search")
        assert found == {"match_type": "exact", "agent_name": "A", "capabilities": ["search", "summarise"]}
        assert list(found) == ["match_type", "agent_name", "capabilities"]
        assert m.find_exact_match("Search") is None
        assert m.find_exact_match("") is None
        assert OrchCapabilityMatcher([]).find_exact_match("search") is None

    def test_registry_is_a_copy(self):
        entries = [OrchAgentCapability("A", "a", ["x"])]
        m = OrchCapabilityMatcher(entries)
        entries.clear()
        assert m.find_exact_match("x")["agent_name"] == "A"

    def test_constructor_refuses_other_items(self):
        with pytest.raises(TypeError):
            OrchCapabilityMatcher([OrchAgentCapability("A", "a", []), {"name": "B"}])
        with pytest.raises(TypeError):
            OrchCapabilityMatcher("A")

    @pytest.mark.parametrize(
        "budget, match, complexity, caps, expected",
        [
            (0.05, True, 0.9, 9, "inline"),  # too little budget even with a match
            (0.5, True, 0.0, 0, "spawn"),
            (0.1, True, 0.0, 0, "spawn"),  # exactly the minimum is not too low
            (0.5, False, 0.5, 3, "inline"),  # neither threshold exceeded
            (0.5, False, 0.51, 3, "spawn"),
            (0.5, False, 0.2, 4, "spawn"),
            (math.nan, True, 0.9, 9, "inline"),
            (math.inf, True, 0.9, 9, "inline"),
        ],
    )
    def test_decide_spawn(self, budget, match, complexity, caps, expected):
        m = OrchCapabilityMatcher([])
        subtask = OrchSubtask("t", [f"c{i}" for i in range(caps)], complexity)
        assert m.decide_spawn(subtask, budget, match, OrchSpawnPolicyConfig()) == expected

    def test_decide_spawn_argument_types(self):
        m = OrchCapabilityMatcher([])
        s = OrchSubtask("t", [], 0.5)
        with pytest.raises(TypeError):
            m.decide_spawn(s, 0.5, 1, OrchSpawnPolicyConfig())
        with pytest.raises(TypeError):
            m.decide_spawn("t", 0.5, True, OrchSpawnPolicyConfig())
        with pytest.raises(TypeError):
            m.decide_spawn(s, 0.5, True, None)

"""Enforcement verdict sources and result types, and structured request configurations."""

import pytest

from verided._verided import OrchL3LayerResult, OrchL3Verdict, OrchL3VerdictSource, OrchStructuredRequest


@pytest.mark.parametrize(
    "text, name", [("VRIX", "vrix"), ("Envelope", "envelope"), ("enforcer", "enforcer"), ("ALL_PASSED", "all_passed")]
)
def test_verdict_source_names(text, name):
    s = OrchL3VerdictSource(text)
    assert s.name == name and repr(s) == f"OrchL3VerdictSource('{name}')"


@pytest.mark.parametrize("text", ["all-passed", " enforcer", ""])
def test_unknown_verdict_source(text):
    with pytest.raises(ValueError, match=f"^unknown verdict source: '{text}'$"):
        OrchL3VerdictSource(text)


@pytest.mark.parametrize("cls", [OrchL3LayerResult, OrchL3Verdict])
def test_results_cannot_be_built_from_python(cls):
    with pytest.raises(TypeError):
        cls()


class TestStructuredRequest:
    def test_defaults(self):
        r = OrchStructuredRequest("hi", '{"type":"object"}')
        assert (r.user_message, r.system_prompt, r.max_retries, r.model) == ("hi", None, 2, None)
        assert repr(r) == "OrchStructuredRequest(retries=2, model=None)"

    def test_schema_normalised(self):
        r = OrchStructuredRequest("m", ' { "b" : 1 , "a" : { "d" : 2 , "c" : 3 } } ', "sys", 5, "gpt-4o")
        assert r.response_schema_json == '{"a":{"c":3,"d":2},"b":1}'
        assert r.system_prompt == "sys" and r.max_retries == 5
        assert repr(r) == 'OrchStructuredRequest(retries=5, model=Some("gpt-4o"))'

    @pytest.mark.parametrize("model, shown", [("", 'Some("")'), ('a"b\\c', 'Some("a\\"b\\\\c")')])
    def test_model_debug_form(self, model, shown):
        r = OrchStructuredRequest("m", "{}", model=model)
        assert r.model == model
        assert repr(r) == f"OrchStructuredRequest(retries=2, model={shown})"

    @pytest.mark.parametrize("schema, back", [("[1,2]", "[1,2]"), (" 7 ", "7")])
    def test_any_json_value_is_a_schema(self, schema, back):
        assert OrchStructuredRequest("m", schema).response_schema_json == back

    @pytest.mark.parametrize(
        "schema, start",
        [
            ("", "invalid schema JSON: EOF while parsing a value at line 1 column 0"),
            ('{"a":1} word', "invalid schema JSON: trailing characters"),
        ],
    )
    def test_bad_schema(self, schema, start):
        with pytest.raises(ValueError) as e:
            OrchStructuredRequest("m", schema)
        assert str(e.value).startswith(start)

    @pytest.mark.parametrize("retries", [-1, 2**32])
    def test_retry_limit_range(self, retries):
        with pytest.raises(OverflowError):
            OrchStructuredRequest("m", "{}", max_retries=retries)


class TestSummarizerRecords:
    @pytest.mark.parametrize("args, shown", [((), "total=10000, value=2000"), ((0, 0), "total=0, value=0"),
                                             ((5, 9), "total=5, value=9")])
    def test_config(self, args, shown):
        from verided._verided import OrchSummarizerConfig

        c = OrchSummarizerConfig(*args)
        assert repr(c) == f"OrchSummarizerConfig({shown})"
        assert (c.max_total_chars, c.max_value_chars) == (args or (10000, 2000))

    def test_config_refusals_and_context_has_no_constructor(self):
        from verided._verided import OrchSummarizedContext, OrchSummarizerConfig

        with pytest.raises(OverflowError):
            OrchSummarizerConfig(-1)
        with pytest.raises(TypeError):
            OrchSummarizerConfig("10")
        with pytest.raises(TypeError):
            OrchSummarizedContext()

"""EvalRunner from Python over LlmClient mocks: samples read from dicts, the ranking means
and five tri-state aggregates, the judgment cache making a second run free, and the
refusals of the constructor and of malformed samples."""

import math

import pytest

import verided
from verided import LlmClient

RANKED = [{"chunk_id": "c1", "score": 0.9, "anchor": {"anchor": "docs/a.md §A", "origin": "distilled"},
           "description": "d", "coverage_status": "distilled"}]
SAMPLE = {"id": "s1", "query": "q", "answer": "a", "context": "c", "ranked": RANKED, "relevant": ["c1"]}
VERDICTS = ['{"verdict":"pass"}', '{"verdict":"fail"}', 'ok {"verdict":"pending","rationale":"?"}',
            '{"verdict":"pass"}', '{"verdict":"pass"}']


def test_run_reports_ranking_and_tri_state_aggregates():
    client = LlmClient.mock(list(VERDICTS))
    runner = verided.EvalRunner(3, " judge ", client)
    assert (runner.k, runner.model) == (3, " judge ")
    report = runner.run([SAMPLE])
    assert list(report) == ["ranking", "metrics", "sample_count"]
    assert report["sample_count"] == 1
    ranking = report["ranking"]
    assert (ranking["mrr"], ranking["k"], ranking["query_count"]) == (1.0, 3, 1)
    assert math.isnan(ranking["ndcg_at_k_mean"]) and math.isnan(ranking["utilization_mean"])
    assert [m["metric"] for m in report["metrics"]] == verided.rag_metric_names()
    assert report["metrics"][0] == {"metric": "faithfulness", "pass": 1, "fail": 0, "pending": 0, "pass_rate": 1.0}
    assert report["metrics"][1]["pass_rate"] == 0.0
    assert report["metrics"][2] == {"metric": "context-relevance", "pass": 0, "fail": 0, "pending": 1,
                                    "pass_rate": None}
    assert client.call_count == 5
    assert runner.run([SAMPLE])["metrics"] == report["metrics"]  # every verdict comes from the cache
    assert client.call_count == 5


def test_empty_batch_and_judge_failure():
    client = LlmClient.mock(['{"verdict":"pass"}', "no json here"])
    runner = verided.EvalRunner(2, "m", client)
    empty = runner.run([])
    assert empty["sample_count"] == 0 and all(m["pass_rate"] is None for m in empty["metrics"])
    assert client.call_count == 0
    with pytest.raises(RuntimeError, match="^eval run failed: llm judge failed to produce a verdict: "
                                           "llm-judge response contained no JSON object$"):
        runner.run([SAMPLE])


def test_constructor_refusals():
    client = LlmClient.mock()
    with pytest.raises(ValueError, match=r"^k must be >= 1 \("):
        verided.EvalRunner(0, "   ", client)
    with pytest.raises(ValueError, match="^model is empty"):
        verided.EvalRunner(1, "   ", client)
    with pytest.raises(OverflowError):
        verided.EvalRunner(-1, "m", client)
    with pytest.raises(TypeError):
        verided.EvalRunner(1, "m", object())
    with pytest.raises(TypeError):
        verided.EvalRunner(1, "m", client).run((SAMPLE,))


@pytest.mark.parametrize("sample, message", [
    ("x", "probes[0]: each probe must be a dict"),
    ({**SAMPLE, "ranked": [{**RANKED[0], "score": None}]}, "probes[0]: `ranked` is not a list of RankedChunk"),
    ({**SAMPLE, "ranked": [{**RANKED[0], "anchor": {"anchor": "x", "origin": "manual"}}]},
     "probes[0]: `ranked` is not a list of RankedChunk"),
    ({**SAMPLE, "relevant": "c1"}, "probes[0]: `relevant` must be a list of strings"),
    ({k: v for k, v in SAMPLE.items() if k != "answer"}, "probes[0]: missing required key `answer`"),
    ({**SAMPLE, "query": 3}, "probes[0]: `query` must be a string"),
])
def test_malformed_samples(sample, message):
    client = LlmClient.mock()
    with pytest.raises(ValueError) as err:
        verided.EvalRunner(1, "m", client).run([sample])
    assert str(err.value).startswith(message)
    assert client.call_count == 0


class LookupFailed(Exception):
    pass


class Collides:
    """A key hashing like "ranked" whose comparison raises, so looking "ranked" up fails."""

    def __hash__(self):
        return hash("ranked")

    def __eq__(self, other):
        raise LookupFailed("comparison failed")


def test_a_failing_key_lookup_propagates_instead_of_reading_as_absent():
    client = LlmClient.mock()
    sample = {k: v for k, v in SAMPLE.items() if k != "ranked"}
    sample[Collides()] = 1
    with pytest.raises(LookupFailed, match="^comparison failed$"):
        verided.EvalRunner(1, "m", client).run([sample])
    assert client.call_count == 0

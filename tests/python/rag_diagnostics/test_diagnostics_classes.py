"""QueryEval, RAGDiagnostics and RetrieverLeaderboard from Python: conversions and their
errors, the report dict with NaN as "NaN", ranking, the JSON round trip and its refusals,
borrows, representations and docstrings."""

import json
import math

import pytest

from verided import _verided as v
from verided._verided import QueryEval, RAGDiagnostics, RetrieverLeaderboard

NAN_MEANS = ("recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean")


def report(mrr=0.5, ndcg=0.25, **extra):
    out = {"recall_at_k_mean": 1.0, "precision_at_k_mean": 0.5, "mrr": mrr, "ndcg_at_k_mean": ndcg,
           "utilization_mean": "NaN", "k": 3, "query_count": 2}
    out.update(extra)
    return out


def test_query_eval_fields_and_repr():
    q = QueryEval("q1", ["a", "b", "c"], ["a"])
    assert (q.relevance_scores, q.context_tokens_used, q.context_tokens_retrieved) == (None, None, None)
    assert repr(q) == 'QueryEval(query_id="q1", retrieved=3, relevant=1)'
    assert repr(QueryEval('a"b\n', [], [])) == 'QueryEval(query_id="a\\"b\\n", retrieved=0, relevant=0)'
    assert QueryEval("q", "ab", ()).retrieved == ["a", "b"]
    full = QueryEval("q", ["a"], ["a"], relevance_scores=(1, 2.5), context_tokens_used=3, context_tokens_retrieved=4)
    assert (full.relevance_scores, full.context_tokens_used, full.context_tokens_retrieved) == ([1.0, 2.5], 3, 4)
    lst = full.retrieved
    lst.append("x")
    assert full.retrieved == ["a"]
    with pytest.raises(AttributeError):
        full.query_id = "other"
    for cls in (QueryEval, RAGDiagnostics, RetrieverLeaderboard):
        assert cls.__module__ == "verided.rag_diagnostics"
    assert QueryEval.__text_signature__ == (
        "(query_id, retrieved, relevant, relevance_scores=None, context_tokens_used=None, "
        "context_tokens_retrieved=None)")
    assert QueryEval.__doc__.startswith("One per-query evaluation input.")


def test_query_eval_conversion_errors_in_order():
    with pytest.raises(TypeError) as e:
        QueryEval("q", ["a", 1], ["a"])
    assert str(e.value) == "retrieved[1] must be a str (got int)"
    with pytest.raises(TypeError) as e:
        QueryEval("q", ["a"], 7)
    assert str(e.value) == "relevant must be an iterable of str: TypeError: 'int' object is not iterable"
    with pytest.raises(TypeError) as e:
        QueryEval("q", ["a"], ["a"], relevance_scores=[1, None])
    assert str(e.value) == "relevance_scores[1] must be a float"
    with pytest.raises(TypeError) as e:
        QueryEval(5, 7, 7)
    assert e.value.__notes__ == ["while processing 'query_id'"]
    # The token counts are converted before the id lists.
    with pytest.raises(OverflowError) as e:
        QueryEval("q", 7, 7, context_tokens_retrieved=-1)
    assert e.value.__notes__ == ["while processing 'context_tokens_retrieved'"]


def test_diagnostics_construction_and_compute():
    with pytest.raises(ValueError, match="^k must be >= 1$"):
        RAGDiagnostics(0)
    with pytest.raises(OverflowError) as e:
        RAGDiagnostics(-1)
    assert e.value.__notes__ == ["while processing 'k'"]
    d = RAGDiagnostics(3)
    assert repr(d) == "RAGDiagnostics(k=3)"
    assert RAGDiagnostics.compute.__text_signature__ == "($self, batch)"
    empty = d.compute([])
    assert list(empty) == [*NAN_MEANS, "k", "query_count"]
    assert [empty[m] for m in NAN_MEANS] == ["NaN"] * 5 and (empty["k"], empty["query_count"]) == (3, 0)
    assert d.compute([QueryEval("q", ["a", "b"], ["a"])]) == {
        "recall_at_k_mean": 1.0, "precision_at_k_mean": 1 / 3, "mrr": 1.0, "ndcg_at_k_mean": "NaN",
        "utilization_mean": "NaN", "k": 3, "query_count": 1}


def test_compute_averages_each_metric_over_its_own_queries():
    batch = (
        QueryEval("scored", ["a", "b", "c"], ["a"], relevance_scores=[3, 2, 1], context_tokens_used=150,
                  context_tokens_retrieved=100),
        QueryEval("no-relevant", ["x"], [], context_tokens_used=5),  # one count only: out of utilization
        QueryEval("zero-tokens", ["x", "a"], ["a", "b"], context_tokens_used=5, context_tokens_retrieved=0),
    )
    r = RAGDiagnostics(2).compute(iter(batch))
    assert RAGDiagnostics(2).compute(list(batch)) == r  # a list is read in place: the same report
    assert r["recall_at_k_mean"] == pytest.approx((1.0 + 0.5) / 2)
    assert r["precision_at_k_mean"] == pytest.approx((0.5 + 0 + 0.5) / 3)
    assert r["mrr"] == pytest.approx((1 + 0 + 0.5) / 3)
    assert r["ndcg_at_k_mean"] == 1.0
    assert r["utilization_mean"] == 1.5
    assert r["query_count"] == 3
    spoiled = RAGDiagnostics(2).compute([batch[0], QueryEval("nan", ["a"], ["a"], relevance_scores=[math.nan])])
    assert spoiled["ndcg_at_k_mean"] == "NaN"


def test_compute_refusals():
    d = RAGDiagnostics(3)
    with pytest.raises(TypeError) as e:
        d.compute([QueryEval("q", ["a"], ["a"]), 5])
    assert str(e.value) == "batch[1] must be a QueryEval instance"
    with pytest.raises(TypeError) as e:
        d.compute(5)
    assert str(e.value) == "batch must be an iterable of QueryEval: TypeError: 'int' object is not iterable"
    with pytest.raises(ValueError) as e:
        d.compute([QueryEval("ok", ["a"], ["a"]), QueryEval("q", ["a", "b"], ["a"], relevance_scores=[1, 2, 3])])
    assert str(e.value) == "relevance_scores length (3) must equal retrieved length (2) for NDCG"

    class Sub(QueryEval):
        pass

    assert d.compute([Sub("q", ["a"], ["a"])])["mrr"] == 1.0


def test_leaderboard_push_rank_and_read():
    board = RetrieverLeaderboard()
    assert (len(board), board.rows(), board.rank_by_mrr(), board.rank_by_ndcg()) == (0, [], [], [])
    assert repr(board) == "RetrieverLeaderboard(rows=0)"
    d = RAGDiagnostics(3)
    board.push("bm25", d.compute([QueryEval("q", ["x", "a"], ["a"])]))
    board.push("dense", d.compute([QueryEval("q", ["a", "x"], ["a"])]))
    board.push("broken", d.compute([]))
    board.push("bm25", d.compute([QueryEval("q", ["x", "a"], ["a"])]))
    assert [r["report"]["mrr"] for r in board.rows()] == [0.5, 1.0, "NaN", 0.5]
    assert [r["retriever"] for r in board.rank_by_mrr()] == ["dense", "bm25", "bm25", "broken"]
    assert board.rows()[0]["retriever"] == "bm25"
    assert list(board.rows()[0]) == ["retriever", "report"]
    assert repr(board) == "RetrieverLeaderboard(rows=4)" and len(board) == 4

    ndcg = RetrieverLeaderboard()
    for label, value in (("neg-zero", -0.0), ("nan", float("nan")), ("zero", 0.0), ("one", 1)):
        ndcg.push(label, report(ndcg=value))
    assert [r["retriever"] for r in ndcg.rank_by_ndcg()] == ["one", "zero", "neg-zero", "nan"]


def test_push_reads_the_report_dict():
    board = RetrieverLeaderboard()
    board.push("", report(mrr="NaN", ndcg=float("nan"), extra="ignored"))
    board.push("ints", report(mrr=1, ndcg=True))
    assert board.rows()[0]["report"]["mrr"] == "NaN" and board.rows()[0]["report"]["ndcg_at_k_mean"] == "NaN"
    assert board.rows()[1]["report"]["mrr"] == 1.0

    with pytest.raises(ValueError) as e:
        board.push("x", report(mrr="nan"))
    assert str(e.value) == 'mrr: expected float or string "NaN", got "nan"'
    with pytest.raises(TypeError) as e:
        board.push("x", report(mrr=None))
    assert str(e.value) == 'mrr: expected float or string "NaN"'
    missing = report()
    del missing["mrr"], missing["k"]
    with pytest.raises(KeyError) as e:
        board.push("x", missing)
    assert e.value.args == ('missing key "mrr"',)
    with pytest.raises(OverflowError):
        board.push("x", report(k=-1))
    with pytest.raises(TypeError) as e:
        board.push("x", [1])
    assert str(e.value) == "'list' object is not an instance of 'dict'"
    assert e.value.__notes__ == ["while processing 'report'"]
    with pytest.raises(TypeError) as e:
        board.push(3, report())
    assert e.value.__notes__ == ["while processing 'retriever'"]
    assert len(board) == 2  # no failed push appended anything

    class Report(dict):
        pass

    board.push("sub", Report(report()))
    assert len(board) == 3


def test_a_push_inside_a_push_is_refused():
    board = RetrieverLeaderboard()
    seen = []

    class Reentrant:
        def __float__(self):
            try:
                board.push("inner", report())
            except RuntimeError as e:
                seen.append(str(e))
            return 0.5

    board.push("outer", report(mrr=Reentrant()))
    assert seen == ["Already borrowed"]
    assert [r["retriever"] for r in board.rows()] == ["outer"]


def test_json_round_trip_and_refusals():
    board = RetrieverLeaderboard()
    assert board.to_json() == '{"rows":[]}'
    board.push('bm25 "q"', report(mrr="NaN", ndcg=0.1))
    board.push("dense", report(mrr=1.0, ndcg=float("inf")))
    text = board.to_json()
    assert " " not in text.replace('bm25 \\"q\\"', "")
    doc = json.loads(text)
    assert list(doc["rows"][0]["report"]) == [*NAN_MEANS, "k", "query_count"]
    assert doc["rows"][0]["report"]["mrr"] == "NaN" and doc["rows"][1]["report"]["ndcg_at_k_mean"] is None

    first = RetrieverLeaderboard()
    first.push("bm25", report(mrr="NaN"))
    back = RetrieverLeaderboard.from_json(first.to_json())
    assert back.rows() == first.rows() and back.rows()[0]["report"]["mrr"] == "NaN"
    assert len(RetrieverLeaderboard.from_json('{"rows": []}')) == 0
    assert len(RetrieverLeaderboard.from_json("[[]]")) == 0
    extra = '{"rows": [{"retriever": "a", "x": 1, "report": %s}], "y": null}' % json.dumps(report(z=[1]))
    assert RetrieverLeaderboard.from_json(extra).rows()[0]["retriever"] == "a"

    class Sub(RetrieverLeaderboard):
        pass

    assert type(Sub.from_json('{"rows": []}')) is RetrieverLeaderboard

    for bad, fragment in (
        ("{}", "missing field `rows`"),
        ('{"rows": []} x', "trailing characters"),
        (text, "invalid type: null"),  # an infinite mean cannot be read back
        ('{"rows": [{"retriever": "a", "report": %s}]}' % json.dumps(report(mrr="nan")),
         'expected f64 or "NaN", got nan'),
        ('{"rows": [{"retriever": "a", "report": %s}]}' % json.dumps(report(mrr="Infinity")),
         'expected f64 or "NaN", got Infinity'),
        ('{"rows": [{"retriever": "a", "report": %s}]}' % json.dumps(report(mrr=None)),
         'invalid type: null, expected an f64 or the string "NaN"'),
    ):
        with pytest.raises(ValueError) as e:
            RetrieverLeaderboard.from_json(bad)
        assert str(e.value).startswith("invalid leaderboard JSON: ")
        assert fragment in str(e.value)
    with pytest.raises(TypeError) as e:
        RetrieverLeaderboard.from_json(b"{}")
    assert e.value.__notes__ == ["while processing 'json'"]


def test_leaderboard_signatures_and_docstrings():
    L = RetrieverLeaderboard
    assert L.push.__text_signature__ == "($self, retriever, report)"
    assert L.from_json.__text_signature__ == "(json)"
    assert L.to_json.__text_signature__ == "($self)"
    assert "NaN values placed last" in L.__doc__
    assert "produced by" in L.push.__doc__ and "to_json" in L.from_json.__doc__
    assert '"NaN"' in RAGDiagnostics.compute.__doc__ and "TypeError" in RAGDiagnostics.compute.__doc__
    names = ["QueryEval", "RAGDiagnostics", "RetrieverLeaderboard", "recall_at_k", "precision_at_k",
             "mean_reciprocal_rank", "ndcg_at_k", "context_utilization"]
    positions = [v.__all__.index(n) for n in names]
    assert positions == sorted(positions)

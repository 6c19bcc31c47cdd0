"""The ranking report of the eval spine read back from JSON through RetrieverLeaderboard:
a report object or the array of its seven values, rows as objects or [retriever, report]
pairs in text order, a mean as a number or the exact string "NaN", and every other shape
refused with the reader's own text."""

import json
import math

import pytest

import verided
from verided import LlmClient
from verided._verided import RetrieverLeaderboard

MEANS = ("recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean")


def report_text(**changed):
    fields = {"recall_at_k_mean": 1, "precision_at_k_mean": 0.5, "mrr": "NaN", "ndcg_at_k_mean": 0.25,
              "utilization_mean": "NaN", "k": 3, "query_count": 2}
    fields.update(changed)
    return json.dumps({k: v for k, v in fields.items() if v is not ...})


def board(*rows):
    return '{"rows": [%s]}' % ", ".join(rows)


def test_the_spine_ranking_report_round_trips():
    ranking = verided.EvalRunner(3, "judge", LlmClient.mock()).run([])["ranking"]
    assert all(math.isnan(ranking[m]) for m in MEANS)
    written = RetrieverLeaderboard()
    written.push("spine", ranking)
    back = RetrieverLeaderboard.from_json(written.to_json()).rows()
    assert back == [{"retriever": "spine", "report": dict(ranking, **{m: "NaN" for m in MEANS})}]
    # Python's own dump writes NaN as a bare token, which is no JSON the reader takes.
    with pytest.raises(ValueError, match="^invalid leaderboard JSON: "):
        RetrieverLeaderboard.from_json(board('{"retriever": "x", "report": %s}' % json.dumps(ranking)))


def test_rows_and_reports_in_either_form_keep_their_order():
    text = board(
        '{"note": [1, {"x": null}], "report": %s, "retriever": "b"}' % report_text(extra=True),
        '["a", [0.5, 0, "NaN", 1e-3, 2, 7, 9]]',
        '["b", %s]' % report_text(k=1, query_count=0),
    )
    rows = RetrieverLeaderboard.from_json(text).rows()
    assert [r["retriever"] for r in rows] == ["b", "a", "b"]
    assert rows[0]["report"]["mrr"] == "NaN" and rows[0]["report"]["k"] == 3
    assert rows[1]["report"] == {"recall_at_k_mean": 0.5, "precision_at_k_mean": 0.0, "mrr": "NaN",
                                 "ndcg_at_k_mean": 1e-3, "utilization_mean": 2.0, "k": 7, "query_count": 9}
    assert (rows[2]["report"]["k"], rows[2]["report"]["query_count"]) == (1, 0)


@pytest.mark.parametrize("row, fragment", [
    ('{"retriever": "a", "report": %s}' % report_text(mrr=None), 'invalid type: null, expected an f64 or the string "NaN"'),
    ('{"retriever": "a", "report": %s}' % report_text(mrr="nan"), 'expected f64 or "NaN", got nan'),
    ('{"retriever": "a", "report": %s}' % report_text(mrr=True), "invalid type: boolean `true`"),
    ('{"retriever": "a", "report": %s}' % report_text(mrr=...), "missing field `mrr`"),
    ('{"retriever": "a", "report": %s}' % report_text(k=-1), "invalid value: integer `-1`, expected u64"),
    ('{"retriever": "a", "report": %s}' % report_text(query_count=2.5), "invalid type: floating point `2.5`"),
    ('{"retriever": "a", "report": {"mrr": 1, "mrr": 1}}', "duplicate field `mrr`"),
    ('{"retriever": "a", "retriever": "b", "report": %s}' % report_text(), "duplicate field `retriever`"),
    ('{"report": %s}' % report_text(), "missing field `retriever`"),
    ('["a", [1, 2, 3, 4, 5, 6]]', "invalid length 6, expected struct RAGReport with 7 elements"),
    ('["a"]', "invalid length 1, expected struct LeaderboardRow with 2 elements"),
])
def test_malformed_reports_and_rows_are_refused(row, fragment):
    with pytest.raises(ValueError) as e:
        RetrieverLeaderboard.from_json(board(row))
    assert str(e.value).startswith("invalid leaderboard JSON: ") and fragment in str(e.value)

"""The ranking metric functions from Python: precision, recall, MRR, nDCG at k and context
utilization against hand-computed values, NaN as the str "NaN", argument conversion errors
with their notes and order, and the text signatures."""

import math

import pytest

from verided import _verided as v

NAN = float("nan")


@pytest.mark.parametrize(
    "retrieved, relevant, k, precision, recall",
    [
        (["a", "b"], ["a"], 3, 1 / 3, 1.0),
        (["x", "a"], ["a"], 1, 0.0, 0.0),
        (["a", "a"], ["a"], 2, 1.0, 2.0),  # a repeated retrieved id counts twice
        (["a", "b"], ["a", "b"], 5, 0.4, 1.0),  # the denominator stays k
        ([], ["a"], 2, 0.0, 0.0),
        (["a"], [], 2, 0.0, "NaN"),
        ("ab", ["a"], 2, 0.5, 1.0),  # a str is iterated as its characters
        (("a", "b"), {"b": 1}, 1, 0.0, 0.0),  # any iterable: a tuple, a dict's keys
        (iter(["é", "x"]), ["é"], 1, 1.0, 1.0),
    ],
)
def test_precision_and_recall_at_k(retrieved, relevant, k, precision, recall):
    retrieved = list(retrieved)
    assert v.precision_at_k(retrieved, relevant, k) == precision
    assert v.recall_at_k(retrieved, relevant, k) == recall


def test_mean_reciprocal_rank():
    assert v.mean_reciprocal_rank([], []) == "NaN"
    assert v.mean_reciprocal_rank([["x", "y", "a"]], [["a"]]) == 1 / 3
    assert v.mean_reciprocal_rank([["a", "b"], []], [["a"], ["a"]]) == 0.5
    assert v.mean_reciprocal_rank([["x", "a"], ["b"]], [["a"], []]) == 0.25
    with pytest.raises(ValueError) as e:
        v.mean_reciprocal_rank([["a"], ["b"]], [["a"]])
    assert str(e.value) == "batch length mismatch: retrieved=2, relevant=1 (MRR requires one relevant list per retrieved list)"


@pytest.mark.parametrize(
    "scores, k, expected",
    [
        ([3, 2, 1], 3, 1.0),
        ([1, 2, 3], 3, 0.7899980042460358),
        ([0, 0, 1], 2, 0.0),  # the ideal order is taken over all scores
        ([0, 0], 2, 0.0),
        ([], 3, 0.0),
        ([1, NAN], 2, "NaN"),
        ([True, 0.5], 1, 1.0),
        ([-1, 1], 2, -1.0),  # not clamped
    ],
)
def test_ndcg_at_k(scores, k, expected):
    assert v.ndcg_at_k(["same"] * len(scores), scores, k) == expected


def test_plain_lists_give_the_values_of_any_other_iterable():
    class Text(str):
        pass

    retrieved = [["d1", "d2", "d3"], ["x", "d9"], []]
    relevant = [["d3"], ["d9", "d1"], ["d1"]]
    expected = (1 / 3 + 1 / 2 + 0) / 3
    assert v.mean_reciprocal_rank(retrieved, relevant) == expected
    assert v.mean_reciprocal_rank(iter(retrieved), [tuple(r) for r in relevant]) == expected
    assert v.mean_reciprocal_rank([[Text(i) for i in r] for r in retrieved], relevant) == expected
    ndcg = v.ndcg_at_k(retrieved[0], [1.0, 0.0, 3.0], 2)
    assert ndcg == v.ndcg_at_k(iter(retrieved[0]), [1, 0, 3], 2) == v.ndcg_at_k(tuple(retrieved[0]), (1.0, 0.0, 3.0), 2)
    # An id that cannot be encoded is refused from a plain list as from any iterable.
    for bad in (lambda: ["ok", "\ud800"], lambda: iter(["ok", "\ud800"])):
        with pytest.raises(UnicodeEncodeError):
            v.mean_reciprocal_rank([bad()], [["ok"]])
        with pytest.raises(UnicodeEncodeError):
            v.ndcg_at_k(bad(), [1.0, 2.0], 1)


def test_context_utilization():
    assert v.context_utilization(150, 100) == 1.5
    assert v.context_utilization(5, 0) == "NaN"
    assert v.context_utilization(0, 7) == 0.0
    with pytest.raises(OverflowError) as e:
        v.context_utilization(-1, 5)
    assert e.value.__notes__ == ["while processing 'context_tokens_used'"]
    with pytest.raises(OverflowError) as e:
        v.context_utilization(1, 2**64)
    assert e.value.__notes__ == ["while processing 'context_tokens_retrieved'"]


def test_value_errors_come_after_every_conversion():
    for fn in (v.precision_at_k, v.recall_at_k):
        with pytest.raises(ValueError) as e:
            fn([], [], 0)
        assert str(e.value) == f"k must be >= 1 for {fn.__name__} (got k=0)"
    with pytest.raises(ValueError, match=r"^k must be >= 1 for ndcg_at_k \(got k=0\)$"):
        v.ndcg_at_k(["a"], [1, 2], 0)
    with pytest.raises(ValueError) as e:
        v.ndcg_at_k(["a"], [1, 2], 3)
    assert str(e.value) == "relevance_scores length (2) must equal retrieved length (1) for NDCG"
    # k = 0 with a relevant argument that is not iterable: the conversion error wins.
    with pytest.raises(TypeError) as e:
        v.precision_at_k([], 5, 0)
    assert str(e.value) == "relevant must be an iterable of str: TypeError: 'int' object is not iterable"


def test_conversion_errors_name_the_argument():
    with pytest.raises(TypeError) as e:
        v.recall_at_k(["a", 1], ["a"], 1)
    assert str(e.value) == "retrieved[1] must be a str (got int)"
    with pytest.raises(TypeError) as e:
        v.mean_reciprocal_rank([["a"], ["b"], ["c", 0]], [[], [], []])
    assert str(e.value) == "retrieved_batches[2][1] must be a str (got int)"
    # An id after the first relevant one is still checked.
    with pytest.raises(TypeError) as e:
        v.mean_reciprocal_rank([["a", "b", None]], [["a"]])
    assert str(e.value) == "retrieved_batches[0][2] must be a str (got NoneType)"
    with pytest.raises(TypeError) as e:
        v.mean_reciprocal_rank([["a"]], 3)
    assert str(e.value) == "relevant_per_query must be an iterable of iterable[str]: TypeError: 'int' object is not iterable"
    with pytest.raises(TypeError) as e:
        v.mean_reciprocal_rank([["a"], 4], [[], []])
    assert str(e.value) == "retrieved_batches[1] must be an iterable of str: TypeError: 'int' object is not iterable"
    with pytest.raises(TypeError) as e:
        v.ndcg_at_k(["a", "b"], [1.0, "x"], 2)
    assert str(e.value) == "relevance_scores[1] must be a float"
    with pytest.raises(TypeError) as e:
        v.ndcg_at_k(["a"], None, 2)
    assert str(e.value) == "relevance_scores must be an iterable of float: TypeError: 'NoneType' object is not iterable"
    # k is converted first.
    with pytest.raises(TypeError) as e:
        v.precision_at_k(5, 5, 1.5)
    assert e.value.__notes__ == ["while processing 'k'"]
    with pytest.raises(OverflowError) as e:
        v.recall_at_k([], [], -1)
    assert e.value.__notes__ == ["while processing 'k'"]


def test_an_error_raised_while_iterating_is_passed_on():
    def ids():
        yield "a"
        raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        v.precision_at_k(ids(), ["a"], 1)


def test_signatures_and_docstrings():
    expected = {
        "precision_at_k": "(retrieved, relevant, k)",
        "recall_at_k": "(retrieved, relevant, k)",
        "mean_reciprocal_rank": "(retrieved_batches, relevant_per_query)",
        "ndcg_at_k": "(retrieved, relevance_scores, k)",
        "context_utilization": "(context_tokens_used, context_tokens_retrieved)",
    }
    for name, signature in expected.items():
        fn = getattr(v, name)
        assert fn.__text_signature__ == signature
        assert "Raises" in fn.__doc__
    assert "always k" in v.precision_at_k.__doc__
    assert '"NaN" for an empty relevant list' in v.recall_at_k.__doc__
    assert "above 1.0 are returned as they are" in v.context_utilization.__doc__
    assert v.precision_at_k(retrieved=["a"], relevant=["a"], k=1) == 1.0
    assert math.isclose(v.ndcg_at_k(retrieved=["a", "b"], relevance_scores=[1, 3], k=2), (1 + 3 / math.log2(3)) / (3 + 1 / math.log2(3)))


def test_a_list_changed_while_it_is_read_is_read_as_iteration_would():
    class Shrinking:
        def __float__(self):
            scores.clear()
            return 2.0

    scores = [Shrinking(), 1.0, 3.0]
    with pytest.raises(ValueError) as e:
        v.ndcg_at_k(["a", "b", "c"], scores, 2)
    assert str(e.value) == "relevance_scores length (1) must equal retrieved length (3) for NDCG"

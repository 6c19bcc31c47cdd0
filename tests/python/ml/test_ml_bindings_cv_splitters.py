"""StratifiedKFold and TimeSeriesSplit through Python: folds against scikit-learn and the
known layouts, the refusals, and settings that must not allocate."""

import numpy as np
import pytest
from sklearn.model_selection import StratifiedKFold as SkStratifiedKFold
from sklearn.model_selection import TimeSeriesSplit as SkTimeSeriesSplit

import verided.ml as vml


def as_lists(splits):
    return [(list(train), list(test)) for train, test in splits]


@pytest.mark.parametrize(
    "y, n_splits, expected",
    [
        ([0, 0, 1, 1], 2, [([1, 3], [0, 2]), ([0, 2], [1, 3])]),
        # Class 1 appears first, so it takes the first fold's extra row (the reference's sets).
        ([1, 0, 1, 0, 1, 0], 2, [([3, 4, 5], [1, 0, 2]), ([0, 1, 2], [3, 5, 4])]),
        ([], 2, [([], []), ([], [])]),
    ],
)
def test_stratified_known_layouts(y, n_splits, expected):
    splits = vml.StratifiedKFold(n_splits=n_splits).split(np.array(y, dtype=np.float64))
    assert isinstance(splits, list) and all(isinstance(s, tuple) for s in splits)
    assert splits == expected


@pytest.mark.parametrize("seed, classes, rows, k", [(4, 3, 91, 5), (1, 2, 80, 3), (7, 5, 203, 4), (2, 2, 11, 2)])
def test_stratified_folds_are_the_references(seed, classes, rows, k):
    # The same test rows in every fold as scikit-learn's unshuffled StratifiedKFold: a class's
    # extra rows go where the classes, in the order of their first row, fall.
    rng = np.random.default_rng(seed)
    y = rng.integers(0, classes, size=rows).astype(np.float64)
    ours = vml.StratifiedKFold(n_splits=k).split(y)
    reference = SkStratifiedKFold(n_splits=k).split(np.zeros(len(y)), y)
    assert [sorted(test) for _, test in ours] == [sorted(test.tolist()) for _, test in reference]
    for train, test in ours:
        assert train == sorted(set(range(len(y))) - set(test))


def test_stratified_labels_shuffle_and_refusals():
    # Each distinct label is a class: 0.2 and 0.7 are two, so each fold takes one of each.
    assert vml.StratifiedKFold(2).split(np.array([0.2, 0.2, 0.7, 0.7])) == [([1, 3], [0, 2]), ([0, 2], [1, 3])]
    y = np.repeat([0.0, 1.0], 20)
    a = vml.StratifiedKFold(4, True, 9).split(y)
    assert a == vml.StratifiedKFold(4, True, 9).split(y)
    assert vml.StratifiedKFold(4, False, 9).split(y) == vml.StratifiedKFold(4, False, 1).split(y)
    strided = np.repeat([0.0, 1.0], 40)[::2]
    assert vml.StratifiedKFold(4).split(strided) == vml.StratifiedKFold(4).split(strided.copy())
    for splitter, y, text in [
        (vml.StratifiedKFold(n_splits=3), [0, 0, 1, 1], "n_splits=3 cannot be greater than the number of members in each class."),
        (vml.StratifiedKFold(n_splits=1), [0, 1], "n_splits must be >= 2, got 1"),
    ]:
        with pytest.raises(ValueError) as err:
            splitter.split(np.array(y, dtype=np.float64))
        assert str(err.value) == text
    with pytest.raises(TypeError) as err:
        vml.StratifiedKFold().split(["a", "b"])
    assert "while processing 'y'" in err.value.__notes__
    assert repr(vml.StratifiedKFold(shuffle=True)) == "StratifiedKFold(n_splits=5, shuffle=true)"
    assert repr(vml.StratifiedKFold()) == "StratifiedKFold(n_splits=5, shuffle=false)"
    assert vml.StratifiedKFold(shuffle=np.bool_(True)) is not None


@pytest.mark.parametrize(
    "kwargs, n, expected",
    [
        ({}, 12, [(list(range(2 * i + 2)), [2 * i + 2, 2 * i + 3]) for i in range(5)]),
        ({"n_splits": 3, "gap": 1}, 8, [([0], [2, 3]), ([0, 1, 2], [4, 5]), ([0, 1, 2, 3, 4], [6, 7])]),
        ({"n_splits": 2, "test_size": 2, "gap": 5}, 6, [([0, 1], [2, 3]), ([0, 1, 2, 3], [4, 5])]),
        ({"n_splits": 3, "max_train_size": 2}, 8, [([0, 1], [2, 3]), ([2, 3], [4, 5]), ([4, 5], [6, 7])]),
        ({"n_splits": 2, "test_size": 4}, 6, [([0, 1], [2, 3, 4, 5])]),
    ],
)
def test_time_series_known_layouts(kwargs, n, expected):
    assert vml.TimeSeriesSplit(**kwargs).split(n) == expected


@pytest.mark.parametrize("kwargs", [{}, {"n_splits": 3, "gap": 2}, {"n_splits": 4, "max_train_size": 10},
                                    {"n_splits": 3, "test_size": 7}])
def test_time_series_matches_scikit_learn(kwargs):
    ours = vml.TimeSeriesSplit(**kwargs).split(50)
    theirs = [(a.tolist(), b.tolist()) for a, b in SkTimeSeriesSplit(**kwargs).split(np.zeros(50))]
    assert ours == theirs


def test_time_series_refusals_and_huge_counts():
    for splitter, n, text in [
        (vml.TimeSeriesSplit(n_splits=5), 5, "test_size must be >= 1"),
        (vml.TimeSeriesSplit(n_splits=0), 5, "n_splits must be >= 1, got 0"),
        (vml.TimeSeriesSplit(n_splits=2**64 - 1), 10, None),
        (vml.TimeSeriesSplit(n_splits=2**64 - 1, test_size=1), 10, None),
    ]:
        with pytest.raises(ValueError) as err:
            splitter.split(n)
        if text is not None:
            assert str(err.value) == text
    # A huge count with an explicit test size gives the folds that fit, at once.
    assert vml.TimeSeriesSplit(n_splits=2**63, test_size=3).split(9) == [([0, 1, 2], [3, 4, 5]),
                                                                        ([0, 1, 2, 3, 4, 5], [6, 7, 8])]
    assert repr(vml.TimeSeriesSplit()) == "TimeSeriesSplit(n_splits=5)"
    with pytest.raises(OverflowError):
        vml.TimeSeriesSplit(gap=-1)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vml.StratifiedKFold(n_splits=2**40).split(np.array([], dtype=np.float64)),
        lambda: vml.StratifiedKFold(n_splits=300_000).split(np.zeros(300_000)),
        lambda: vml.TimeSeriesSplit(n_splits=10**6, test_size=1).split(10**6),
        lambda: vml.TimeSeriesSplit().split(2**63),
    ],
)
def test_results_that_cannot_be_held_are_refused_before_allocating(call):
    # Each of these would ask for terabytes of index lists.
    with pytest.raises(MemoryError, match="^cannot hold .* splits over .* samples$"):
        call()


def test_huge_settings_that_yield_little_answer_at_once():
    assert vml.TimeSeriesSplit(n_splits=2**63, test_size=1, max_train_size=0).split(2**62) == []
    with pytest.raises(ValueError, match=r"^n_splits \(1099511627776\) > n_samples \(2\)$"):
        vml.StratifiedKFold(n_splits=2**40).split(np.array([0.0, 1.0]))

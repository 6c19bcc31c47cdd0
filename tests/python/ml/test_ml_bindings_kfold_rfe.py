"""KFold and RFE through Python: texts, the folds, shuffling per seed, the refused fold
counts and RFE's configuration-only face."""

import numpy as np
import pytest

from verided import _verided
import verided.ml as vml

KFOLD_DOC = ("K-Fold cross-validation splitter.\n\nArgs:\n    n_splits: Number of folds (default 5).\n    shuffle: "
             "Whether to shuffle (default False).\n    random_state: Random seed (None = non-deterministic).")
RFE_DOC = ("Recursive Feature Elimination.\n\nNote: RFE requires an importance function which cannot be passed from "
           "Python.\nThis binding gives access to the fitted results when RFE runs inside the library's native "
           "pipelines.\nFor Python usage, SelectKBest is the recommended alternative.\n\nArgs:\n    "
           "n_features_to_select: Number of features to keep.\n    step: Features removed per iteration (default 1).")


def test_texts():
    assert vml.KFold is _verided.KFold and vml.KFold.__doc__ == KFOLD_DOC
    assert vml.KFold.__text_signature__ == "(n_splits=5, shuffle=False, random_state=None)"
    assert vml.KFold.split.__doc__ == "Generate (train, test) index splits."
    assert vml.RFE is _verided.RFE and vml.RFE.__doc__ == RFE_DOC
    assert vml.RFE.__text_signature__ == "(n_features_to_select, step=1)"
    assert not any(hasattr(vml.RFE, m) for m in ("fit", "transform", "fit_transform", "get_params"))
    assert not hasattr(vml.KFold, "get_params")


@pytest.mark.parametrize(
    "n_splits, n, folds",
    [
        (3, 7, [([3, 4, 5, 6], [0, 1, 2]), ([0, 1, 2, 5, 6], [3, 4]), ([0, 1, 2, 3, 4], [5, 6])]),
        (2, 2, [([1], [0]), ([0], [1])]),
    ],
)
def test_folds(n_splits, n, folds):
    got = vml.KFold(n_splits=n_splits).split(n)
    assert got == folds
    assert all(type(i) is int for train, test in got for i in train + test)
    assert all(isinstance(pair, tuple) for pair in got)


def test_shuffle_per_seed():
    first = vml.KFold(n_splits=5, shuffle=True, random_state=42).split(20)
    assert vml.KFold(5, True, 42).split(20) == first and vml.KFold(5, True, 42).split(20) is not first
    assert all(len(test) == 4 for _, test in first)
    assert sorted(i for _, test in first for i in test) == list(range(20))
    for train, test in first:
        assert sorted(train + test) == list(range(20))
    unseeded = vml.KFold(shuffle=True)
    assert unseeded.split(200) != unseeded.split(200)
    assert vml.KFold(n_splits=5, random_state=7).split(10) == vml.KFold(n_splits=5).split(10)


@pytest.mark.parametrize(
    "n_splits, n, message",
    [
        (0, 10, "n_splits must be >= 2, got 0"),
        (1, 10, "n_splits must be >= 2, got 1"),
        (5, 3, "n_splits (5) > n_samples (3)"),
        (5, 0, "n_splits (5) > n_samples (0)"),
    ],
)
def test_unsplittable_counts_are_value_errors(n_splits, n, message):
    splitter = vml.KFold(n_splits=n_splits)
    with pytest.raises(ValueError) as info:
        splitter.split(n)
    assert str(info.value) == message


def test_kfold_arguments_and_repr():
    assert repr(vml.KFold()) == "KFold(n_splits=5, shuffle=false)"
    assert repr(vml.KFold(shuffle=True)) == "KFold(n_splits=5, shuffle=true)"
    assert repr(vml.KFold(shuffle=np.bool_(True))) == "KFold(n_splits=5, shuffle=true)"
    with pytest.raises(TypeError) as info:
        vml.KFold(shuffle=1)
    assert str(info.value) == "'int' object is not an instance of 'bool'"
    assert "while processing 'shuffle'" in info.value.__notes__
    with pytest.raises(TypeError, match=r"^KFold.split\(\) missing 1 required positional argument: 'n_samples'$"):
        vml.KFold().split()


def test_rfe():
    assert repr(vml.RFE(10)) == "RFE(n_features_to_select=10, step=1, unfitted)"
    assert repr(vml.RFE(n_features_to_select=5, step=2)) == "RFE(n_features_to_select=5, step=2, unfitted)"
    assert repr(vml.RFE(5, step=0)) == "RFE(n_features_to_select=5, step=1, unfitted)"
    assert repr(vml.RFE(0)) == "RFE(n_features_to_select=0, step=1, unfitted)"
    with pytest.raises(TypeError, match=r"^RFE.__new__\(\) missing 1 required positional argument: 'n_features_to_select'$"):
        vml.RFE()
    with pytest.raises(OverflowError) as info:
        vml.RFE(5, step=-1)
    assert "while processing 'step'" in info.value.__notes__

"""The four scalers from Python: values beside scikit-learn, configurations through get_params,
the not-fitted texts, failed fits that keep the earlier scaler, copies handed out by mean_ and
scale_, and StandardScaler as a pipeline step."""

import numpy as np
import pytest
from sklearn import preprocessing as skpre

import verided.ml as vml

RNG = np.random.default_rng(11)
X = RNG.normal(loc=[1.0, -3.0, 10.0], scale=[0.5, 2.0, 4.0], size=(120, 3))
Q = RNG.normal(size=(7, 3))


@pytest.mark.parametrize(
    "ours, theirs",
    [
        (lambda: vml.StandardScaler(), lambda: skpre.StandardScaler()),
        (lambda: vml.StandardScaler(with_mean=False), lambda: skpre.StandardScaler(with_mean=False)),
        (lambda: vml.RobustScaler(quantile_range_low=10.0, quantile_range_high=90.0),
         lambda: skpre.RobustScaler(quantile_range=(10.0, 90.0))),
        (lambda: vml.MaxAbsScaler(), lambda: skpre.MaxAbsScaler()),
        (lambda: vml.MinMaxScaler(feature_range_min=-1.0, feature_range_max=2.0),
         lambda: skpre.MinMaxScaler(feature_range=(-1.0, 2.0))),
    ],
)
def test_transforms_agree_with_scikit_learn(ours, theirs):
    scaler, peer = ours(), theirs().fit(X)
    np.testing.assert_allclose(scaler.fit_transform(X), peer.transform(X), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(scaler.transform(Q), peer.transform(Q), rtol=1e-12, atol=1e-12)
    other = ours()
    assert other.fit(X) is other
    np.testing.assert_allclose(other.transform(Q), peer.transform(Q), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize(
    "make, text, params",
    [
        (vml.StandardScaler, "StandardScaler(with_mean=True, with_std=True)",
         {"with_mean": True, "with_std": True}),
        (vml.RobustScaler,
         "RobustScaler(with_centering=True, with_scaling=True, quantile_range_low=25.0, quantile_range_high=75.0)",
         {"quantile_range_high": 75.0, "quantile_range_low": 25.0, "with_centering": True, "with_scaling": True}),
        (vml.MaxAbsScaler, "MaxAbsScaler()", {}),
        (vml.MinMaxScaler, "MinMaxScaler(feature_range_min=0.0, feature_range_max=1.0)",
         {"feature_range_max": 1.0, "feature_range_min": 0.0}),
    ],
)
def test_faces_of_the_four_classes(make, text, params):
    name = make.__name__
    assert name + make.__text_signature__ == text and make.__module__ == "verided.ml"
    scaler = make()
    assert repr(scaler) == f"{name}(unfitted)"
    got = scaler.get_params()
    assert got == params and list(got) == list(params)
    with pytest.raises(RuntimeError) as info:
        scaler.transform(X)
    assert str(info.value) == f"{name} is not fitted yet -- call fit() first"
    scaler.fit(X)
    assert repr(scaler) == f"{name}(fitted)"


def test_constructor_conversions():
    with pytest.raises(TypeError):
        vml.StandardScaler(with_mean=1)
    with pytest.raises(TypeError):
        vml.MinMaxScaler(feature_range_min="0")
    with pytest.raises(TypeError):
        vml.MaxAbsScaler(1)
    assert vml.StandardScaler(np.bool_(False)).get_params()["with_mean"] is False
    assert vml.MinMaxScaler(feature_range_min=2, feature_range_max=1).get_params()["feature_range_min"] == 2.0


def test_standard_scaler_attributes_are_copies_and_need_a_fit():
    scaler = vml.StandardScaler()
    with pytest.raises(RuntimeError) as info:
        scaler.mean_
    assert str(info.value) == "StandardScaler is not fitted yet"
    scaler.fit(X)
    mean = scaler.mean_
    np.testing.assert_allclose(mean, X.mean(axis=0), rtol=1e-13)
    np.testing.assert_allclose(scaler.scale_, X.std(axis=0), rtol=1e-13)
    scaler.fit(X * 2.0)
    np.testing.assert_allclose(mean, X.mean(axis=0), rtol=1e-13)  # the earlier array kept its values
    assert vml.StandardScaler.mean_.__doc__ == "Per-feature means."
    assert vml.StandardScaler.fit.__doc__ == "Fit the scaler on training data."


def test_failed_fits_keep_the_earlier_scaler():
    scaler = vml.StandardScaler()
    scaler.fit(X)
    before = scaler.transform(Q)
    bad = X.copy()
    bad[3, 1] = np.nan
    with pytest.raises(ValueError) as info:
        scaler.fit(bad)
    assert str(info.value) == "input contains NaN at row 3, column 1 \u2014 preprocess with imputation or removal"
    with pytest.raises(RuntimeError) as info:
        scaler.fit_transform(np.empty((0, 3)))
    assert str(info.value) == "invalid input: X has 0 samples"
    np.testing.assert_array_equal(scaler.transform(Q), before)
    with pytest.raises(RuntimeError) as info:
        scaler.transform(Q[:, :2])
    assert str(info.value) == "dimension mismatch: expected 3 features, got 2 features"


def test_standard_scaler_is_a_pipeline_step():
    y = X @ np.array([1.0, 2.0, -1.0]) + 0.5
    pipe = vml.Pipeline([("scale", vml.StandardScaler()), ("model", vml.BayesianRidge())])
    pipe.fit(X, y)
    assert vml.r2_score(y, pipe.predict(X)) > 0.99

"""The imputers beside scikit-learn: a column with no observed value is left out of the
output by SimpleImputer (every strategy), KNNImputer and IterativeImputer, with transform's
width the same as fit's, as the reference's keep_empty_features=False does; IterativeImputer
regresses each column with a BayesianRidge, as the reference's default does, and clips to
each column's observed range, so collinear digits stay in 0..16."""

import warnings

import numpy as np
import pytest
from sklearn import datasets
from sklearn import impute as skimpute
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from threadpoolctl import threadpool_limits

import verided.ml as vml

RNG = np.random.default_rng(3)
ROWS = RNG.normal(size=(30, 4)) * np.array([1.0, 2.0, 0.5, 3.0]) + np.array([1.0, -2.0, 0.0, 4.0])
ROWS[::4, 0] = np.nan
ROWS[1::5, 3] = np.nan
WITH_EMPTY = ROWS.copy()
WITH_EMPTY[:, 2] = np.nan  # no row has column 2
NEW = RNG.normal(size=(6, 4))
NEW[0, 1] = NEW[2, 3] = NEW[4, 2] = np.nan

def observed_range_reference(x):
    """The reference's IterativeImputer clipped to each column's observed range, as ours is.
    It refuses equal bounds, so a constant column gets a width of 1e-12 (and an empty one
    any bounds: it is left out)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lower, upper = np.nanmin(x, axis=0), np.nanmax(x, axis=0)
    lower, upper = np.nan_to_num(lower, nan=0.0), np.nan_to_num(upper, nan=1.0)
    return skimpute.IterativeImputer(min_value=lower, max_value=np.maximum(upper, lower + 1e-12))


# (id, ours, the reference's)
IMPUTERS = [
    ("SimpleImputer-mean", lambda: vml.SimpleImputer(), lambda: skimpute.SimpleImputer()),
    ("SimpleImputer-median", lambda: vml.SimpleImputer(strategy="median"),
     lambda: skimpute.SimpleImputer(strategy="median")),
    ("SimpleImputer-most_frequent", lambda: vml.SimpleImputer(strategy="most_frequent"),
     lambda: skimpute.SimpleImputer(strategy="most_frequent")),
    ("SimpleImputer-constant", lambda: vml.SimpleImputer(strategy="constant", fill_value=-1.0),
     lambda: skimpute.SimpleImputer(strategy="constant", fill_value=-1.0)),
    ("KNNImputer", lambda: vml.KNNImputer(n_neighbors=3), lambda: skimpute.KNNImputer(n_neighbors=3)),
    ("IterativeImputer", lambda: vml.IterativeImputer(), lambda: observed_range_reference(WITH_EMPTY)),
]


def reference_out(make, fit_rows, rows):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return make().fit(fit_rows).transform(rows)


@pytest.mark.parametrize("ours, ref", [row[1:] for row in IMPUTERS], ids=[row[0] for row in IMPUTERS])
def test_a_column_without_values_is_left_out_as_the_reference_leaves_it(ours, ref):
    imputer = ours()
    with pytest.warns(UserWarning, match=r"Skipping features without any observed values: \[2\]"):
        imputer.fit(WITH_EMPTY)
    out = imputer.transform(WITH_EMPTY)
    assert out.shape == (30, 3)
    # Each column's BayesianRidge stops as the reference's does, so the fills agree closely.
    np.testing.assert_allclose(out, reference_out(ref, WITH_EMPTY, WITH_EMPTY), rtol=1e-6, atol=1e-6)
    later = imputer.transform(NEW)  # the width fit gave, whatever the new rows hold
    assert later.shape == (6, 3)
    # A column complete at fit gets no model here (the reference fits one for it too), so a
    # new row missing that column keeps its mean fill: up to 7e-4 apart on these rows.
    atol = 2e-3 if isinstance(imputer, vml.IterativeImputer) else 1e-6
    np.testing.assert_allclose(later, reference_out(ref, WITH_EMPTY, NEW), rtol=1e-6, atol=atol)


@pytest.mark.parametrize("ours", [row[1] for row in IMPUTERS], ids=[row[0] for row in IMPUTERS])
def test_without_an_empty_column_nothing_is_left_out_or_warned(ours):
    imputer = ours()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        imputer.fit(ROWS)
    assert imputer.transform(ROWS).shape == (30, 4)
    assert not np.isnan(imputer.transform(ROWS)).any()


def test_an_empty_column_inside_a_pipeline_is_left_out_before_the_model():
    pipe = vml.Pipeline([("impute", vml.KNNImputer(n_neighbors=3)), ("model", vml.Ridge())])
    y = np.nan_to_num(ROWS[:, 1])
    with pytest.warns(UserWarning, match="Skipping features"):
        pipe.fit(WITH_EMPTY, y)
    assert np.all(np.isfinite(pipe.predict(WITH_EMPTY)))


def digits_with_holes():
    digits = datasets.load_digits().data[:200]
    rng = np.random.default_rng(0)
    holes = digits.copy()
    holes[rng.random(holes.shape) < 0.1] = np.nan
    return digits, holes


def test_iterative_imputer_keeps_collinear_digits_in_their_range_as_the_regularised_reference():
    truth, holes = digits_with_holes()
    ours = vml.IterativeImputer()
    # 640 small regressions a side: one BLAS thread each, so a busy machine does not stall them.
    with warnings.catch_warnings(), threadpool_limits(limits=1):
        warnings.simplefilter("ignore")  # an empty pixel column is left out, as by the reference
        ours.fit(holes)
        filled = ours.transform(holes)
        kept = ~np.all(np.isnan(holes), axis=0)
        expected = observed_range_reference(holes).fit(holes).transform(holes)
    assert filled.shape == expected.shape
    assert filled.min() >= 0.0 and filled.max() <= 16.0
    np.testing.assert_allclose(filled, expected, atol=0.01)
    missing = np.isnan(holes[:, kept])
    rmse = np.sqrt(np.mean((filled[missing] - truth[:, kept][missing]) ** 2))
    mean_fill = vml.SimpleImputer()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mean_fill.fit(holes)
        mean_rmse = np.sqrt(np.mean((mean_fill.transform(holes)[missing] - truth[:, kept][missing]) ** 2))
    assert rmse < mean_rmse

"""The array input path shared by every ML class: values that cannot be learnt from are
refused at the boundary, and any real numeric array or nested list is read as float64."""

import numpy as np
import pytest
import sklearn.impute as skimpute

import verided.ml as vml

RNG = np.random.default_rng(7)
X = RNG.normal(size=(40, 3))
Y_CLASS = (X[:, 0] > 0).astype(np.float64)
Y_REG = X @ np.array([1.0, -2.0, 0.5]) + 0.1


def nan_at(row, col, value=np.nan):
    bad = X.copy()
    bad[row, col] = value
    return bad


# (factory, target): a None target is a transformer (fit(x) then transform(x)).
REFUSING = [
    (vml.GaussianNB, Y_CLASS),
    (vml.LinearRegression, Y_REG),
    (vml.LogisticRegression, Y_CLASS),
    (vml.Ridge, Y_REG),
    (vml.KNeighborsClassifier, Y_CLASS),
    (vml.SVC, Y_CLASS),
    (lambda: vml.RandomForestClassifier(n_estimators=3, random_state=0), Y_CLASS),
    (vml.GradientBoostingRegressor, Y_REG),
    (vml.IsotonicRegression, Y_REG),
    (vml.StandardScaler, None),
    (vml.MinMaxScaler, None),
    (vml.OneHotEncoder, None),
    (lambda: vml.PCA(n_components=2), None),
]


def first_feature(make, x):
    return x[:, :1] if make is vml.IsotonicRegression else x


def fit(model, x, y):
    return model.fit(x) if y is None else model.fit(x, y)


def apply(model, x, y):
    return model.transform(x) if y is None else model.predict(x)


@pytest.mark.parametrize("make, y", REFUSING)
@pytest.mark.parametrize(
    "value, text",
    [(np.nan, "input contains NaN at row 5, column 0 \u2014 preprocess with imputation or removal"),
     (np.inf, "input contains Inf at row 5, column 0 \u2014 scale or clip extreme values"),
     (-np.inf, "input contains Inf at row 5, column 0 \u2014 scale or clip extreme values")],
)
def test_non_finite_x_is_refused_at_fit_and_at_predict(make, y, value, text):
    clean = first_feature(make, X)
    bad = first_feature(make, nan_at(5, 0, value))
    with pytest.raises(ValueError) as info:
        fit(make(), bad, y)
    assert str(info.value) == text and info.value.__notes__ == ["while processing 'x'"]
    model = make()
    fit(model, clean, y)
    before = apply(model, clean, y)
    with pytest.raises(ValueError) as info:
        apply(model, bad, y)
    assert str(info.value) == text
    np.testing.assert_array_equal(apply(model, clean, y), before)


def test_the_first_bad_cell_is_named_in_row_major_order_whatever_the_layout():
    bad = X.copy()
    bad[9, 2] = np.inf
    bad[9, 1] = np.nan
    bad[12, 0] = np.nan
    for view in (bad, np.asfortranarray(bad), bad[::-1][::-1]):
        with pytest.raises(ValueError, match="^input contains NaN at row 9, column 1 "):
            vml.GaussianNB().fit(view, Y_CLASS)


@pytest.mark.parametrize(
    "make, cells, text",
    [(vml.PCA, [(4321, 1, np.inf), (4321, 2, np.nan), (4400, 0, np.nan)],
      "input contains Inf at row 4321, column 1 "),
     (vml.PCA, [(4999, 2, -np.inf)], "input contains Inf at row 4999, column 2 "),
     # NaN is a missing value here: the holes before the infinity are passed over.
     (vml.HistGradientBoostingRegressor, [(10, 0, np.nan), (3000, 1, np.nan), (3001, 2, np.inf)],
      "input contains Inf at row 3001, column 2 ")],
)
def test_the_first_refused_cell_deep_in_a_tall_contiguous_array_is_named(make, cells, text):
    tall = np.random.default_rng(3).normal(size=(5000, 3))
    for row, col, value in cells:
        tall[row, col] = value
    with pytest.raises(ValueError, match="^" + text):
        make().fit(tall) if make is vml.PCA else make().fit(tall, np.zeros(len(tall)))


@pytest.mark.parametrize("make, y", [(make, y) for make, y in REFUSING if y is not None])
def test_nan_in_y_is_refused(make, y):
    bad_y = y.copy()
    bad_y[3] = np.nan
    with pytest.raises(ValueError) as info:
        make().fit(first_feature(make, X), bad_y)
    assert str(info.value) == "input contains NaN at row 3 \u2014 preprocess with imputation or removal"
    assert info.value.__notes__ == ["while processing 'y'"]


def test_one_nan_cell_no_longer_makes_gaussian_nb_a_constant_predictor():
    with pytest.raises(ValueError):
        vml.GaussianNB().fit(nan_at(0, 0), Y_CLASS)


@pytest.mark.parametrize(
    "make, y",
    [(vml.HistGradientBoostingRegressor, Y_REG), (vml.HistGradientBoostingClassifier, Y_CLASS),
     (vml.DecisionTreeRegressor, Y_REG), (vml.DecisionTreeClassifier, Y_CLASS)],
)
def test_models_that_treat_nan_as_missing_keep_taking_it(make, y):
    holes = X.copy()
    holes[::4, 1] = np.nan
    model = make()
    model.fit(holes, y)
    assert np.all(np.isfinite(model.predict(holes)))
    with pytest.raises(ValueError, match="^input contains Inf at row 0, column 1 "):
        model.fit(nan_at(0, 1, np.inf), y)
    bad_y = y.copy()
    bad_y[0] = np.nan
    with pytest.raises(ValueError, match="^input contains NaN at row 0 "):
        model.fit(holes, bad_y)


@pytest.mark.parametrize("strategy", ["mean", "median"])
def test_imputers_take_nan(strategy):
    holes = X.copy()
    holes[::3, 0] = np.nan
    ours = vml.SimpleImputer(strategy=strategy)
    ours.fit(holes)
    theirs = skimpute.SimpleImputer(strategy=strategy).fit(holes)
    np.testing.assert_allclose(ours.transform(holes), theirs.transform(holes), rtol=1e-12)
    present = ~np.isnan(holes)
    for imputer in (vml.KNNImputer(), vml.IterativeImputer()):
        imputer.fit(holes)
        np.testing.assert_array_equal(imputer.transform(holes)[present], holes[present])


@pytest.mark.parametrize(
    "convert",
    [lambda a: a.astype(np.float32), lambda a: np.rint(a * 100).astype(np.int64), lambda a: a.astype(np.int32),
     lambda a: a.astype(">f8"), lambda a: a.tolist(), lambda a: np.asfortranarray(a)],
    ids=["float32", "int64", "int32", "big-endian", "list", "fortran"],
)
@pytest.mark.parametrize(
    "make, y, method",
    [(vml.GaussianNB, Y_CLASS, "predict"), (vml.Ridge, Y_REG, "predict"), (vml.StandardScaler, None, "transform"),
     (vml.KMeans, None, "predict")],
)
def test_real_numeric_input_is_read_as_float64(convert, make, y, method):
    given = convert(X)
    as_f64 = np.asarray(given, dtype=np.float64)
    ours, reference = make(), make()
    if make is vml.KMeans:
        ours, reference = vml.KMeans(n_clusters=2, random_state=0), vml.KMeans(n_clusters=2, random_state=0)
    y_given = None if y is None else convert(y)
    fit(ours, given, y_given)
    fit(reference, as_f64, None if y is None else np.asarray(y_given, dtype=np.float64))
    np.testing.assert_array_equal(getattr(ours, method)(given), getattr(reference, method)(as_f64))


def test_bool_input_and_a_one_dimensional_single_feature():
    flags = X > 0
    model = vml.GaussianNB()
    model.fit(flags, Y_CLASS)
    np.testing.assert_array_equal(model.predict(flags), model.predict(flags.astype(np.float64)))
    iso = vml.IsotonicRegression()
    iso.fit(X[:, 0], Y_REG)
    np.testing.assert_array_equal(iso.predict(X[:, 0]), iso.predict(X[:, :1]))


@pytest.mark.parametrize(
    "given, error, text",
    [
        (X.astype(np.complex128), TypeError,
         "expected a real numeric array or a nested list of numbers, got ndarray of dtype complex128"),
        (X.astype(object), TypeError,
         "expected a real numeric array or a nested list of numbers, got ndarray of dtype object"),
        (X.astype(str), TypeError, "expected a real numeric array or a nested list of numbers, got ndarray of dtype <U"),
        ([["1.5", "2"]], TypeError, "expected a real numeric array or a nested list of numbers, got list of dtype <U"),
        ("abc", TypeError, "expected a real numeric array or a nested list of numbers, got str of dtype <U3"),
        (None, TypeError, "expected a real numeric array or a nested list of numbers, got NoneType of dtype object"),
        ([[1.0], [2.0, 3.0]], TypeError, "expected a real numeric array or a nested list of numbers, got list"),
        (np.zeros(3), ValueError, "expected a 2-D array, got a 1-D array of shape (3,) (reshape a single feature"),
        (np.zeros((2, 2, 2)), ValueError, "expected a 2-D array, got a 3-D array of shape (2, 2, 2)"),
        (1.0, ValueError, "expected a 2-D array, got a 0-D array of shape ()"),
    ],
)
@pytest.mark.parametrize("make", [vml.GaussianNB, vml.StandardScaler, vml.HistGradientBoostingRegressor])
def test_other_input_is_refused_naming_what_was_given(make, given, error, text):
    model = make()
    with pytest.raises(error) as info:
        model.fit(given) if make is vml.StandardScaler else model.fit(given, Y_REG[:2])
    assert str(info.value).startswith(text)
    assert info.value.__notes__ == ["while processing 'x'"]


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: vml.RandomForestClassifier(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
        (lambda: vml.RandomForestRegressor(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
        (lambda: vml.ExtraTreesClassifier(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
        (lambda: vml.ExtraTreesRegressor(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
        (lambda: vml.BaggingClassifier(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
        (lambda: vml.AdaBoostRegressor(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
        (lambda: vml.GradientBoostingClassifier(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
        (lambda: vml.DartRegressor(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
        (lambda: vml.HistGradientBoostingClassifier(max_iter=0), "`max_iter`: must be in [1, inf), got 0"),
        (lambda: vml.DecisionTreeClassifier(max_depth=0), "`max_depth`: must be in [1, inf), got 0"),
        (lambda: vml.DecisionTreeRegressor(max_depth=0), "`max_depth`: must be in [1, inf), got 0"),
        (lambda: vml.RandomForestClassifier(max_depth=0), "`max_depth`: must be in [1, inf), got 0"),
        (lambda: vml.BaggingRegressor(max_depth=0), "`max_depth`: must be in [1, inf), got 0"),
        (lambda: vml.AdaBoostClassifier(max_depth=0), "`max_depth`: must be in [1, inf), got 0"),
        (lambda: vml.GradientBoostingRegressor(max_depth=0), "`max_depth`: must be in [1, inf), got 0"),
        (lambda: vml.HistGradientBoostingRegressor(max_depth=0), "`max_depth`: must be in [1, inf), got 0"),
        (lambda: vml.GradientBoostingClassifier(learning_rate=0.0), "`learning_rate`: must be in (0, inf), got 0"),
        (lambda: vml.HistGradientBoostingRegressor(learning_rate=-0.5), "`learning_rate`: must be in (0, inf), got -0.5"),
        (lambda: vml.AdaBoostClassifier(learning_rate=0.0), "`learning_rate`: must be in (0, inf), got 0"),
        (lambda: vml.DartRegressor(learning_rate=float("nan")), "`learning_rate`: must be in (0, inf), got NaN"),
        (lambda: vml.IsolationForest(contamination=0.9), "`contamination`: must be in (0, 0.5], got 0.9"),
        (lambda: vml.IsolationForest(contamination=0.0), "`contamination`: must be in (0, 0.5], got 0"),
        (lambda: vml.IsolationForest(n_estimators=0), "`n_estimators`: must be in [1, inf), got 0"),
    ],
)
def test_impossible_settings_are_refused_at_fit(make, text):
    model = make()  # constructs; the fit judges the settings
    with pytest.raises(ValueError) as info:
        model.fit(X) if isinstance(model, vml.IsolationForest) else model.fit(X, Y_CLASS)
    assert str(info.value) == "invalid parameter " + text
    assert repr(model).endswith("unfitted)")


@pytest.mark.parametrize(
    "make", [lambda: vml.RandomForestClassifier(n_estimators=1, max_depth=1), lambda: vml.IsolationForest(contamination=0.5),
             lambda: vml.AdaBoostClassifier(n_estimators=1, learning_rate=1e-9), lambda: vml.DecisionTreeRegressor(max_depth=1)],
)
def test_settings_at_the_edge_of_their_range_fit(make):
    model = make()
    model.fit(X) if isinstance(model, vml.IsolationForest) else model.fit(X, Y_CLASS)


def test_multinomial_nb_refuses_negative_counts():
    counts = np.abs(np.rint(X * 3))
    model = vml.MultinomialNB()
    model.fit(counts, Y_CLASS)
    before = model.predict(counts)
    negative = counts.copy()
    negative[4, 2] = -1.0
    with pytest.raises(ValueError) as info:
        model.fit(negative, Y_CLASS)
    assert str(info.value) == ("negative value -1 at row 4, column 2 of the input of MultinomialNB: "
                               "its features are counts and must be >= 0")
    np.testing.assert_array_equal(model.predict(counts), before)
    model.fit(counts * -0.0, Y_CLASS)  # negative zero is a count of zero


def huge_columns():
    rng = np.random.default_rng(3)
    return [
        np.array([[1e308], [-1e308]]),
        np.array([[1e308], [1e308], [9e307]]),
        rng.uniform(-1.6, 1.6, size=(50, 2)) * 1e308,
        np.column_stack([rng.uniform(1.0, 1.7, size=30) * 1e308, rng.normal(size=30)]),
    ]


@pytest.mark.parametrize("x", huge_columns(), ids=["opposite", "same-sign", "spread", "mixed"])
def test_standard_scaler_near_the_largest_double_matches_the_reference(x):
    import sklearn.preprocessing as skpre

    # Standardising is unchanged by scaling a column by a power of two, which is exact: the
    # reference sees the huge columns scaled down, where its sums do not overflow.
    big = np.abs(x).max(axis=0) > 1e300
    factor = np.where(big, 2.0 ** -600, 1.0)
    reference = skpre.StandardScaler().fit(x * factor)
    ours = vml.StandardScaler()
    out = ours.fit_transform(x)
    assert np.all(np.isfinite(out)) and np.all(np.isfinite(ours.mean_)) and np.all(np.isfinite(ours.scale_))
    np.testing.assert_allclose(out, reference.transform(x * factor), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(ours.mean_, reference.mean_ / factor, rtol=1e-12, atol=1e-300)
    np.testing.assert_allclose(ours.scale_, reference.scale_ / factor, rtol=1e-12)
    np.testing.assert_allclose(ours.transform(x), out, rtol=0, atol=0)


def broadcast_rows(n, width=2):
    # n rows without their memory: every row is the same zero row.
    return np.lib.stride_tricks.as_strided(np.zeros(width), shape=(n, width), strides=(0, 8))


def available_memory():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no MemAvailable in /proc/meminfo")


def refusal_of(call):
    try:
        call()
    except Exception as error:  # a MemoryError is an Exception, so ordinary handlers see it
        return error
    return None


SQUARE_SIZES = [1 << 20] + ([65536] if available_memory() < 65536 * 65536 * 8 else [])


@pytest.mark.parametrize("n", SQUARE_SIZES)
@pytest.mark.parametrize("make", [vml.DBSCAN, vml.HDBSCAN, vml.OPTICS, vml.AgglomerativeClustering])
def test_pairwise_clusterers_refuse_a_distance_matrix_that_cannot_be_held(make, n):
    model = make()
    model.fit(RNG.normal(size=(30, 2)))
    labels = model.labels_
    for call in (model.fit, model.fit_predict):
        error = refusal_of(lambda: call(broadcast_rows(n)))
        assert isinstance(error, MemoryError)
        assert str(error).startswith(f"{type(model).__name__} on {n} samples needs a {n} x {n} distance matrix (")
    np.testing.assert_array_equal(model.labels_, labels)


def test_one_hot_encoder_refuses_a_result_that_cannot_be_held():
    keys = np.arange(1e6).reshape(-1, 1)
    encoder = vml.OneHotEncoder()
    encoder.fit(keys)  # a million categories: their list is small
    error = refusal_of(lambda: encoder.transform(keys))  # a million by a million floats: 8 TB
    assert isinstance(error, MemoryError)
    assert str(error) == "cannot hold a dense result of 1000000 rows by 1000000 columns of float64"
    out = encoder.transform(keys[[0, 999999]])
    assert out.shape == (2, 1000000) and out[0, 0] == 1.0 and out[1, 999999] == 1.0 and out.sum() == 2.0


def test_polynomial_features_refuse_terms_that_cannot_be_held():
    wide = vml.PolynomialFeatures(6)
    error = refusal_of(lambda: wide.fit(np.zeros((1, 100))))  # 1.7 billion terms
    assert isinstance(error, MemoryError)
    assert str(error).startswith("PolynomialFeatures(degree=6) on 100 features has 1705904746 output features, "
                                 "whose terms need ")
    assert repr(wide).endswith("unfitted)")
    wide.fit(np.zeros((1, 3)))
    assert wide.transform(np.ones((1, 3))).shape == (1, 84)


def _count_settings():
    """(class, setting) for every constructor setting whose default is a whole number."""
    import verided.ml as vml
    for name in sorted(dir(vml)):
        cls = getattr(vml, name)
        if not isinstance(cls, type):
            continue
        try:
            params = cls().get_params()
        except Exception:  # noqa: BLE001 - classes that need arguments or have no params
            continue
        for key, value in params.items():
            if isinstance(value, int) and not isinstance(value, bool):
                yield name, key


@pytest.mark.parametrize("name, key", list(_count_settings()))
def test_a_bool_is_refused_where_a_count_belongs(name, key):
    # Python counts True as 1: `max_depth=True` would fit a depth-1 tree while a search grid
    # refuses the same value.
    import verided.ml as vml
    with pytest.raises(TypeError):
        getattr(vml, name)(**{key: True})

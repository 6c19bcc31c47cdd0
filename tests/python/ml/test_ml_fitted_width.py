"""Every fitted model refuses rows of another width than it was fitted on, in each of its
answering methods, as the reference does: rows of 4 or 8 features after a fit on 6 would
otherwise be answered on the columns they happen to share. The table is the whole catalogue
of `verided.ml`: a class is fitted the first way it accepts (labels, targets, rows alone),
and a class that cannot be fitted on plain numeric rows is listed apart."""

import numpy as np
import pytest

import verided.ml as vml

RNG = np.random.default_rng(0)
X = RNG.random((60, 6)) + 0.1
LABELS = (X[:, 0] > 0.6).astype(np.float64)
TARGETS = X @ np.arange(1.0, 7.0)

# Classes that need settings to be made.
MADE = {
    "OneVsRestClassifier": lambda: vml.OneVsRestClassifier(vml.LogisticRegression()),
    "OneVsOneClassifier": lambda: vml.OneVsOneClassifier(vml.LogisticRegression()),
    "Pipeline": lambda: vml.Pipeline([("s", vml.StandardScaler()), ("m", vml.Ridge())]),
    "RFE": lambda: vml.RFE(vml.Ridge(), n_features_to_select=2),
    "GridSearchCV": lambda: vml.GridSearchCV(vml.Ridge(), {"alpha": [1.0]}),
    "RandomizedSearchCV": lambda: vml.RandomizedSearchCV(vml.Ridge(), {"alpha": [1.0]}, n_iter=1),
    "ColumnTransformer": lambda: vml.ColumnTransformer([("a", vml.StandardScaler(), [0, 1])]),
    "FeatureUnion": lambda: vml.FeatureUnion([("a", vml.StandardScaler()), ("b", vml.PCA(n_components=2))]),
    "CalibratedClassifierCV": lambda: vml.CalibratedClassifierCV(vml.LogisticRegression()),
    "SelectKBest": lambda: vml.SelectKBest(k=3),
}
# Fitted on texts, labels alone or one column of scores: no width of rows to keep.
NOT_ON_ROWS = {"CountVectorizer", "HashingVectorizer", "TfidfVectorizer", "LabelBinarizer", "LabelEncoder",
               "IsotonicRegression", "CalibratedClassifierCV"}
METHODS = ("predict", "transform", "decision_function", "predict_proba", "predict_log_proba", "score_samples")


def fitted_models():
    for name in sorted(dir(vml)):
        cls = getattr(vml, name)
        if not isinstance(cls, type) or name in NOT_ON_ROWS:
            continue
        try:
            model = MADE[name]() if name in MADE else cls()
        except TypeError:
            continue  # needs arguments: not an estimator of its own
        if not hasattr(model, "fit"):
            continue
        for args in ((X, LABELS), (X, TARGETS), (X,)):
            try:
                model.fit(*args)
            except Exception:  # noqa: BLE001 - the next way of fitting is tried
                continue
            yield name, model
            break


MODELS = list(fitted_models())


def test_the_catalogue_is_covered():
    names = {name for name, _ in MODELS}
    assert {"KMeans", "MiniBatchKMeans", "Normalizer", "Binarizer", "PCA", "Ridge", "SVC"} <= names
    assert len(names) > 80


@pytest.mark.parametrize("name, model", MODELS, ids=[name for name, _ in MODELS])
def test_rows_of_another_width_are_refused(name, model):
    answered = []
    for method in METHODS:
        answer = getattr(model, method, None)
        if answer is None:
            continue
        for width in (4, 8):
            try:
                answer(RNG.random((5, width)) + 0.1)
            except (ValueError, TypeError, RuntimeError):
                continue
            answered.append((method, width))
    assert answered == []

"""The support vector regressors and the linear classifier against scikit-learn's numbers on
the same data: diabetes and iris as shipped with scikit-learn, and make_regression sets.

The kernel regressors solve the same dual as scikit-learn to the same tolerance, so their
training R² agrees to 1e-4; the linear machines stop on their own tests after coordinate
descent in a different sample order, so theirs agrees to 5e-3, and accuracy to 0.01.
Targets far from zero mean and unit scale are where the regressors used to return a
constant model."""

import numpy as np
import pytest
from sklearn import datasets
from sklearn import svm as sk
from sklearn.metrics import accuracy_score, r2_score
from sklearn.preprocessing import StandardScaler

import verided.ml as vml


def diabetes(standardised=False, shift=0.0, scale=1.0):
    x, y = datasets.load_diabetes(return_X_y=True)
    if standardised:
        x = StandardScaler().fit_transform(x)
    return x, y * scale + shift


def regression(**kw):
    return datasets.make_regression(random_state=0, **kw)


def iris():
    x, y = datasets.load_iris(return_X_y=True)
    return x, y.astype(np.float64)


def wine_standardised():
    x, y = datasets.load_wine(return_X_y=True)
    return StandardScaler().fit_transform(x), y.astype(np.float64) * 10.0 + 5.0  # labels 5, 15, 25


def wide_three_classes():
    # Fewer samples than features: LinearSVC takes its dual path.
    x, y = datasets.make_classification(n_samples=60, n_features=120, n_informative=10, n_classes=3,
                                        random_state=3)
    return x, y.astype(np.float64)


REGRESSORS = [
    # name, data, ours, reference, R² tolerance
    ("SVR linear diabetes standardised", lambda: diabetes(True),
     lambda: vml.SVR(c=1, epsilon=5, kernel="linear"), lambda: sk.SVR(C=1, epsilon=5, kernel="linear"), 1e-4),
    ("SVR rbf diabetes", lambda: diabetes(),
     lambda: vml.SVR(c=100, epsilon=0.1, gamma=0.5), lambda: sk.SVR(C=100, epsilon=0.1, gamma=0.5), 1e-4),
    ("SVR rbf diabetes wide tube", lambda: diabetes(),
     lambda: vml.SVR(c=1000, epsilon=10, gamma=1.0), lambda: sk.SVR(C=1000, epsilon=10, gamma=1.0), 1e-4),
    ("SVR poly diabetes standardised", lambda: diabetes(True),
     lambda: vml.SVR(c=10, epsilon=1, kernel="poly", gamma=0.1),
     lambda: sk.SVR(C=10, epsilon=1, kernel="poly", gamma=0.1, coef0=0.0, degree=3), 1e-4),
    ("SVR rbf targets offset by 1e4", lambda: diabetes(True, shift=1e4),
     lambda: vml.SVR(c=100, epsilon=1, gamma=0.1), lambda: sk.SVR(C=100, epsilon=1, gamma=0.1), 1e-4),
    ("SVR rbf targets scaled by 1e-3", lambda: diabetes(True, scale=1e-3),
     lambda: vml.SVR(c=1, epsilon=0.01, gamma=0.1), lambda: sk.SVR(C=1, epsilon=0.01, gamma=0.1), 1e-4),
    ("NuSVR 1050 x 20", lambda: regression(n_samples=1050, n_features=20, noise=5.0),
     lambda: vml.NuSVR(nu=0.5, c=100, gamma=0.05), lambda: sk.NuSVR(nu=0.5, C=100, gamma=0.05), 1e-4),
    ("NuSVR diabetes standardised", lambda: diabetes(True),
     lambda: vml.NuSVR(nu=0.3, c=10, gamma=0.1), lambda: sk.NuSVR(nu=0.3, C=10, gamma=0.1), 1e-4),
    ("NuSVR linear targets offset by 1e3", lambda: diabetes(True, shift=1e3),
     lambda: vml.NuSVR(nu=0.7, c=1, kernel="linear"), lambda: sk.NuSVR(nu=0.7, C=1, kernel="linear"), 1e-4),
    ("LinearSVR make_regression 100 x 100", lambda: regression(),
     lambda: vml.LinearSVR(), lambda: sk.LinearSVR(random_state=0), 5e-3),
    ("LinearSVR make_regression 200 x 5", lambda: regression(n_samples=200, n_features=5, noise=1.0),
     lambda: vml.LinearSVR(c=1.0), lambda: sk.LinearSVR(C=1.0, random_state=0), 5e-3),
    ("LinearSVR wide tube", lambda: regression(n_samples=200, n_features=5, noise=1.0),
     lambda: vml.LinearSVR(c=10.0, epsilon=0.5), lambda: sk.LinearSVR(C=10.0, epsilon=0.5, random_state=0), 5e-3),
    ("LinearSVR targets offset by 500", lambda: (lambda x, y: (x, y + 500.0))(*regression(n_samples=300, n_features=8,
                                                                                        noise=2.0)),
     lambda: vml.LinearSVR(c=10.0), lambda: sk.LinearSVR(C=10.0, random_state=0, max_iter=10000), 5e-3),
]


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
@pytest.mark.parametrize("name, data, ours, theirs, tolerance", REGRESSORS, ids=[c[0] for c in REGRESSORS])
def test_regressors_reach_the_reference_r2(name, data, ours, theirs, tolerance):
    x, y = data()
    model, reference = ours(), theirs()
    model.fit(x, y)
    reference.fit(x, y)
    mine, ref = r2_score(y, model.predict(x)), r2_score(y, reference.predict(x))
    assert ref > 0.3, "the case must be one the reference fits"
    assert mine == pytest.approx(ref, abs=tolerance)
    assert model.score(x, y) == pytest.approx(mine, abs=1e-12)


CLASSIFIERS = [
    ("LinearSVC iris", iris, lambda: vml.LinearSVC(c=1.0), lambda: sk.LinearSVC(C=1.0, random_state=0)),
    ("LinearSVC iris c=0.1", iris, lambda: vml.LinearSVC(c=0.1), lambda: sk.LinearSVC(C=0.1, random_state=0)),
    ("LinearSVC wine, labels 5 15 25", wine_standardised, lambda: vml.LinearSVC(c=0.5),
     lambda: sk.LinearSVC(C=0.5, random_state=0)),
    ("LinearSVC wide, dual", wide_three_classes, lambda: vml.LinearSVC(c=0.01, max_iter=5000),
     lambda: sk.LinearSVC(C=0.01, dual=True, random_state=0, max_iter=5000)),
]


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
@pytest.mark.parametrize("name, data, ours, theirs", CLASSIFIERS, ids=[c[0] for c in CLASSIFIERS])
def test_linear_svc_reaches_the_reference_accuracy_on_every_class(name, data, ours, theirs):
    x, y = data()
    model, reference = ours(), theirs()
    model.fit(x, y)
    reference.fit(x, y)
    predicted = model.predict(x)
    assert accuracy_score(y, predicted) == pytest.approx(accuracy_score(y, reference.predict(x)), abs=0.01)
    assert set(np.unique(predicted)) == set(np.unique(y))  # one-vs-rest names every class
    assert np.mean(predicted == reference.predict(x)) >= 0.98


def breast_cancer(standardised):
    x, y = datasets.load_breast_cancer(return_X_y=True)
    return (StandardScaler().fit_transform(x) if standardised else x), y.astype(np.float64)


def iris_scaled(standardised):
    x, y = iris()
    return (StandardScaler().fit_transform(x) if standardised else x), y


# Down to a nearly constant rbf kernel (gamma 1e-6 on standardised rows), where no multiplier
# is free and the intercept rests on the bounds every sample sets: the machine then predicts
# the larger class, as scikit-learn's does.
RBF_DATA = {
    "breast_cancer": lambda: breast_cancer(False),
    "breast_cancer_standardised": lambda: breast_cancer(True),
    "iris": lambda: iris_scaled(False),
    "iris_standardised": lambda: iris_scaled(True),
}


@pytest.mark.parametrize("c", [0.1, 1.0, 10.0])
@pytest.mark.parametrize("gamma", [1e-6, 1e-4, 1e-2, 1.0, 10.0])
@pytest.mark.parametrize("data", list(RBF_DATA))
def test_rbf_svc_predicts_as_the_reference_for_every_gamma(data, gamma, c):
    x, y = RBF_DATA[data]()
    theirs = sk.SVC(C=c, gamma=gamma).fit(x, y).predict(x)
    ours = vml.SVC(c=c, gamma=gamma)
    ours.fit(x, y)
    predicted = np.asarray(ours.predict(x))
    assert accuracy_score(y, predicted) == pytest.approx(accuracy_score(y, theirs), abs=0.005)
    assert np.mean(predicted == theirs) >= 0.995

"""One-vs-rest ranks each member by its own score, beside scikit-learn: the decision function
where the member has one, else its probability of the class, for members held natively and
for those driven through their Python methods (forests, neighbour models, a Pipeline, a
one-vs-one model, the label propagation models). Hard 0/1 votes would leave most rows to
ties. On two classes the one member's score is centred on its decision (a decision function
as it is, a probability or a prediction less one half), so `decision_function > 0` gives the
class on every row."""

import warnings

import numpy as np
import pytest
from sklearn import discriminant_analysis as skda
from sklearn import ensemble as sken
from sklearn import linear_model as sklin
from sklearn import multiclass as skmulti
from sklearn import naive_bayes as sknb
from sklearn import neighbors as sknn
from sklearn import neural_network as skneural
from sklearn import pipeline as skpipe
from sklearn import preprocessing as skpre
from sklearn import semi_supervised as sksemi
from sklearn import svm as sksvm
from sklearn import tree as sktree
from sklearn.datasets import make_classification
from sklearn.model_selection import train_test_split

import verided.ml as vml

X, Y = make_classification(n_samples=1200, n_features=20, n_informative=12, n_classes=12, n_clusters_per_class=1,
                           random_state=0)
XTR, XTE, YTR, YTE = train_test_split(X, Y.astype(np.float64), random_state=0, test_size=0.3)

# (id, our member, the reference's, how far below the reference's held-out accuracy ours may
# be: small where the member is the same model, wider where its random draws differ from the
# reference's)
MEMBERS = [
    ("GaussianNB", vml.GaussianNB, sknb.GaussianNB, 0.01),
    ("BernoulliNB", vml.BernoulliNB, sknb.BernoulliNB, 0.01),
    ("LogisticRegression", vml.LogisticRegression, sklin.LogisticRegression, 0.01),
    ("Pipeline", lambda: vml.Pipeline([("scale", vml.StandardScaler()), ("model", vml.LogisticRegression())]),
     lambda: skpipe.Pipeline([("scale", skpre.StandardScaler()), ("model", sklin.LogisticRegression())]), 0.01),
    ("LinearDiscriminantAnalysis", vml.LinearDiscriminantAnalysis, skda.LinearDiscriminantAnalysis, 0.03),
    ("KNeighborsClassifier", vml.KNeighborsClassifier, sknn.KNeighborsClassifier, 0.03),
    ("NearestCentroid", vml.NearestCentroid, sknn.NearestCentroid, 0.01),
    ("NearestCentroid-empirical", lambda: vml.NearestCentroid(priors="empirical"),
     lambda: sknn.NearestCentroid(priors="empirical"), 0.01),
    # Our graph is the RBF-weighted k-nearest one: beside the reference's knn kernel.
    ("LabelPropagation", vml.LabelPropagation, lambda: sksemi.LabelPropagation(kernel="knn"), 0.03),
    ("LabelSpreading", vml.LabelSpreading, lambda: sksemi.LabelSpreading(kernel="knn"), 0.03),
    ("RandomForestClassifier", lambda: vml.RandomForestClassifier(n_estimators=50, random_state=0),
     lambda: sken.RandomForestClassifier(50, random_state=0), 0.03),
    ("ExtraTreesClassifier", lambda: vml.ExtraTreesClassifier(n_estimators=50, random_state=0),
     lambda: sken.ExtraTreesClassifier(50, random_state=0), 0.03),
    # A depth-limited tree ranks by its leaves' class fractions, as the reference's does.
    ("DecisionTreeClassifier", lambda: vml.DecisionTreeClassifier(max_depth=4),
     lambda: sktree.DecisionTreeClassifier(max_depth=4, random_state=0), 0.02),
    # The tree combinations rank by their members' fractions: a soft vote, and a meta-tree
    # over the members' fractions.
    ("VotingClassifier", vml.VotingClassifier,
     lambda: sken.VotingClassifier([(f"d{d}", sktree.DecisionTreeClassifier(max_depth=d, random_state=0))
                                    for d in (1, 3, 5)], voting="soft"), 0.03),
    ("StackingClassifier", vml.StackingClassifier,
     lambda: sken.StackingClassifier([(f"d{d}", sktree.DecisionTreeClassifier(max_depth=d, random_state=0))
                                      for d in (3, 5)],
                                     final_estimator=sktree.DecisionTreeClassifier(max_depth=3, random_state=0)),
     0.05),
    ("BaggingClassifier", lambda: vml.BaggingClassifier(random_state=0),
     lambda: sken.BaggingClassifier(random_state=0), 0.08),
    ("AdaBoostClassifier", lambda: vml.AdaBoostClassifier(random_state=0),
     lambda: sken.AdaBoostClassifier(random_state=0), 0.05),
    ("OneVsOneClassifier", lambda: vml.OneVsOneClassifier(vml.LogisticRegression()),
     lambda: skmulti.OneVsOneClassifier(sklin.LogisticRegression()), 0.03),
]


@pytest.mark.parametrize("ours, ref, below", [row[1:] for row in MEMBERS], ids=[row[0] for row in MEMBERS])
def test_one_vs_rest_ranks_members_by_their_scores(ours, ref, below):
    model = vml.OneVsRestClassifier(ours())
    model.fit(XTR, YTR)
    scores = model.decision_function(XTE)
    assert scores.shape == (len(XTE), 12)
    # A member scoring only 0/1 leaves most rows to ties.
    assert min(len(np.unique(scores[:, k])) for k in range(12)) > 2
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = skmulti.OneVsRestClassifier(ref()).fit(XTR, YTR).score(XTE, YTE)
    assert model.score(XTE, YTE) >= expected - below


BINARY = YTR < 2
BINARY_TEST = YTE < 2

# Members with a decision function: on two classes its sign gives the class.
DECIDING = [
    ("LogisticRegression", vml.LogisticRegression),
    ("GradientBoostingClassifier", lambda: vml.GradientBoostingClassifier(n_estimators=20)),
    ("HistGradientBoostingClassifier", lambda: vml.HistGradientBoostingClassifier(max_iter=20)),
    ("QuadraticDiscriminantAnalysis", vml.QuadraticDiscriminantAnalysis),
    ("LinearDiscriminantAnalysis", vml.LinearDiscriminantAnalysis),
    ("AdaBoostClassifier", lambda: vml.AdaBoostClassifier(random_state=0)),
    ("SVC", vml.SVC),
    ("LinearSVC", vml.LinearSVC),
    ("RidgeClassifier", vml.RidgeClassifier),
    ("NearestCentroid", vml.NearestCentroid),
]


@pytest.mark.parametrize("ours", [row[1] for row in DECIDING], ids=[row[0] for row in DECIDING])
def test_two_class_decision_function_keeps_its_sign(ours):
    model = vml.OneVsRestClassifier(ours())
    model.fit(XTR[BINARY], YTR[BINARY])
    scores = model.decision_function(XTE[BINARY_TEST])
    predicted = model.predict(XTE[BINARY_TEST])
    assert scores.ndim == 1 and (scores < 0).any() and (scores > 0).any()
    np.testing.assert_array_equal(scores > 0, predicted == 1.0)


# Members without a decision function: the reference's one-vs-rest predicts by the member's
# probability of the greater class over one half (a regressor's prediction over one half), and
# ours shows that margin as its decision. (id, our member, the reference's, how much the
# reference's probability may differ from ours: nothing where the model is the same.)
SHARING = [
    ("GaussianNB", vml.GaussianNB, sknb.GaussianNB, 1e-6),
    ("BernoulliNB", vml.BernoulliNB, sknb.BernoulliNB, 1e-6),
    # A member of another library, driven through its Python methods.
    ("GaussianNB-of-scikit-learn", lambda: ReferenceGaussianNB(), sknb.GaussianNB, 0.0),
    ("KNeighborsClassifier", vml.KNeighborsClassifier, sknn.KNeighborsClassifier, 0.0),
    ("DecisionTreeClassifier", lambda: vml.DecisionTreeClassifier(max_depth=3),
     lambda: sktree.DecisionTreeClassifier(max_depth=3, random_state=0), None),
    ("RandomForestClassifier", lambda: vml.RandomForestClassifier(n_estimators=7, random_state=0),
     lambda: sken.RandomForestClassifier(7, random_state=0), None),
    ("ExtraTreesClassifier", lambda: vml.ExtraTreesClassifier(n_estimators=7, random_state=0),
     lambda: sken.ExtraTreesClassifier(7, random_state=0), None),
    ("MLPClassifier", lambda: vml.MLPClassifier(random_state=0, max_iter=300),
     lambda: skneural.MLPClassifier(random_state=0, max_iter=300), None),
]


class ReferenceGaussianNB(sknb.GaussianNB):
    pass


@pytest.fixture
def registered_reference_member():
    vml.register_py_estimator(ReferenceGaussianNB)
    yield
    vml.unregister_py_estimator(ReferenceGaussianNB)


@pytest.mark.parametrize("ours, ref, atol", [row[1:] for row in SHARING], ids=[row[0] for row in SHARING])
def test_two_class_share_is_centred_on_the_decision(ours, ref, atol, registered_reference_member):
    model = vml.OneVsRestClassifier(ours())
    model.fit(XTR[BINARY], YTR[BINARY])
    x = XTE[BINARY_TEST]
    scores = np.asarray(model.decision_function(x))
    predicted = np.asarray(model.predict(x))
    assert scores.ndim == 1 and np.all(np.abs(scores) <= 0.5)
    assert (scores < 0).any() and (scores > 0).any()
    np.testing.assert_array_equal(scores > 0, predicted == 1.0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = skmulti.OneVsRestClassifier(ref()).fit(XTR[BINARY], YTR[BINARY])
    if atol is None:  # the random draws differ: the held-out accuracy only
        assert np.mean(predicted == YTE[BINARY_TEST]) >= expected.score(x, YTE[BINARY_TEST]) - 0.05
        return
    share = expected.estimators_[0].predict_proba(x)[:, 1]
    np.testing.assert_allclose(scores, share - 0.5, rtol=0, atol=atol)
    np.testing.assert_array_equal(predicted, expected.predict(x))


def test_two_class_regressor_decides_at_one_half():
    model = vml.OneVsRestClassifier(vml.LinearRegression())
    model.fit(XTR[BINARY], YTR[BINARY])
    x = XTE[BINARY_TEST]
    expected = skmulti.OneVsRestClassifier(sklin.LinearRegression()).fit(XTR[BINARY], YTR[BINARY])
    np.testing.assert_allclose(model.decision_function(x), expected.estimators_[0].predict(x) - 0.5,
                               rtol=1e-8, atol=1e-8)
    np.testing.assert_array_equal(model.predict(x), expected.predict(x))
    np.testing.assert_array_equal(np.asarray(model.decision_function(x)) > 0, np.asarray(model.predict(x)) == 1.0)


@pytest.mark.parametrize("member", [vml.GaussianNB, vml.KNeighborsClassifier,
                                    lambda: vml.RandomForestClassifier(n_estimators=5, random_state=0)])
def test_prediction_is_the_first_arg_max_of_the_decision_function(member):
    # Few distinct member scores leave ties: the first best class wins, as in the reference,
    # so the prediction always names the arg-max of the wrapper's own scores.
    model = vml.OneVsRestClassifier(member())
    model.fit(XTR, YTR)
    scores = model.decision_function(XTE)
    classes = np.unique(YTR)
    np.testing.assert_array_equal(model.predict(XTE), classes[np.argmax(scores, axis=1)])


def test_two_class_scores_are_the_reference_members_decision_function():
    model = vml.OneVsRestClassifier(vml.LogisticRegression())
    model.fit(XTR[BINARY], YTR[BINARY])
    expected = skmulti.OneVsRestClassifier(sklin.LogisticRegression()).fit(XTR[BINARY], YTR[BINARY])
    np.testing.assert_allclose(model.decision_function(XTE[BINARY_TEST]),
                               expected.decision_function(XTE[BINARY_TEST]), rtol=1e-2, atol=2e-2)
    np.testing.assert_array_equal(model.predict(XTE[BINARY_TEST]), expected.predict(XTE[BINARY_TEST]))


def test_two_class_nearest_centroid_classifies_by_its_discriminant():
    # The member's own predict takes the nearest centroid; the reference's one-vs-rest takes
    # the sign of its scaled discriminant, and the two disagree on some rows.
    model = vml.OneVsRestClassifier(vml.NearestCentroid())
    model.fit(XTR[BINARY], YTR[BINARY])
    expected = skmulti.OneVsRestClassifier(sknn.NearestCentroid()).fit(XTR[BINARY], YTR[BINARY])
    np.testing.assert_allclose(model.decision_function(XTE[BINARY_TEST]),
                               expected.decision_function(XTE[BINARY_TEST]), rtol=1e-10, atol=1e-10)
    np.testing.assert_array_equal(model.predict(XTE[BINARY_TEST]), expected.predict(XTE[BINARY_TEST]))


# One-vs-one breaks its vote ties by the members' summed scores: the same members, the same
# answers as the reference.
PAIRED = [
    ("GaussianNB", vml.GaussianNB, sknb.GaussianNB),
    ("KNeighborsClassifier", vml.KNeighborsClassifier, sknn.KNeighborsClassifier),
    ("LogisticRegression", vml.LogisticRegression, sklin.LogisticRegression),
]


@pytest.mark.parametrize("ours, ref", [row[1:] for row in PAIRED], ids=[row[0] for row in PAIRED])
def test_one_vs_one_breaks_ties_by_member_scores(ours, ref):
    six = YTR < 6
    model = vml.OneVsOneClassifier(ours())
    model.fit(XTR[six], YTR[six])
    expected = skmulti.OneVsOneClassifier(ref()).fit(XTR[six], YTR[six])
    test = YTE < 6
    agree = np.mean(model.predict(XTE[test]) == expected.predict(XTE[test]))
    assert agree >= 0.98

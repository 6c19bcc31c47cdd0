"""Class labels are the values given: fractional, negative or integral, each distinct value of
y is a class of its own and predictions return those values. Each classifier and
LabelEncoder stand beside scikit-learn on the same data (scikit-learn refuses float labels
as continuous, so it is fitted on the class codes and its predictions mapped back)."""

import numpy as np
import pytest
from sklearn import datasets, discriminant_analysis, ensemble, naive_bayes, neighbors, preprocessing, tree

import verided.ml as vml


def blobs(labels, seed=4):
    # Three well separated groups, so every method predicts the training labels.
    x, groups = datasets.make_blobs(n_samples=150, centers=[[0, 0], [6, 6], [0, 8]], cluster_std=0.6,
                                    random_state=seed)
    return x, np.asarray(labels, dtype=np.float64)[groups]


LABEL_SETS = {
    "one integer apart": [0.2, 0.7, 0.45],
    "fractional above an integer": [12.5, 12.0, 13.25],
    "negative": [-1.5, -0.5, 3.0],
}

CLASSIFIERS = [
    ("GaussianNB", vml.GaussianNB, naive_bayes.GaussianNB),
    ("KNeighborsClassifier", lambda: vml.KNeighborsClassifier(n_neighbors=5),
     lambda: neighbors.KNeighborsClassifier(n_neighbors=5)),
    ("DecisionTreeClassifier", vml.DecisionTreeClassifier, lambda: tree.DecisionTreeClassifier(random_state=0)),
    ("RandomForestClassifier", lambda: vml.RandomForestClassifier(n_estimators=20, random_state=0),
     lambda: ensemble.RandomForestClassifier(n_estimators=20, random_state=0)),
    ("ExtraTreesClassifier", lambda: vml.ExtraTreesClassifier(n_estimators=20, random_state=0),
     lambda: ensemble.ExtraTreesClassifier(n_estimators=20, random_state=0)),
    ("BaggingClassifier", lambda: vml.BaggingClassifier(n_estimators=10, random_state=0),
     lambda: ensemble.BaggingClassifier(n_estimators=10, random_state=0)),
    ("AdaBoostClassifier", vml.AdaBoostClassifier, lambda: ensemble.AdaBoostClassifier(random_state=0)),
    ("GradientBoostingClassifier", lambda: vml.GradientBoostingClassifier(n_estimators=20),
     lambda: ensemble.GradientBoostingClassifier(n_estimators=20, random_state=0)),
    # The reference's histogram boosting spins its OpenMP pool on a loaded machine: on these
    # separated groups every method predicts the training labels, so those are the reference.
    ("HistGradientBoostingClassifier", lambda: vml.HistGradientBoostingClassifier(max_iter=20), None),
    ("LinearDiscriminantAnalysis", vml.LinearDiscriminantAnalysis, discriminant_analysis.LinearDiscriminantAnalysis),
    ("QuadraticDiscriminantAnalysis", vml.QuadraticDiscriminantAnalysis,
     discriminant_analysis.QuadraticDiscriminantAnalysis),
]


@pytest.mark.parametrize("labels", list(LABEL_SETS.values()), ids=list(LABEL_SETS))
@pytest.mark.parametrize("name, ours, reference", CLASSIFIERS, ids=[c[0] for c in CLASSIFIERS])
def test_classifiers_keep_every_distinct_label(name, ours, reference, labels):
    x, y = blobs(labels)
    query = np.array([[0.1, -0.2], [5.8, 6.1], [0.2, 7.9], [3.0, 3.0]])
    model = ours()
    model.fit(x, y)
    classes, codes = np.unique(y, return_inverse=True)
    assert len(classes) == 3
    if reference is None:
        np.testing.assert_array_equal(model.predict(x), y)
        np.testing.assert_array_equal(model.predict(query[:3]), labels)
    else:
        expected = reference().fit(x, codes)
        np.testing.assert_array_equal(model.predict(x), classes[expected.predict(x)])
        np.testing.assert_array_equal(model.predict(query[:3]), classes[expected.predict(query[:3])])
    assert set(model.predict(query)) <= set(labels)


def test_voting_over_members_that_keep_fractional_labels():
    x, y = blobs([0.2, 0.7, 0.45])
    voting = vml.VotingClassifier()
    voting.fit(x, y)
    classes, codes = np.unique(y, return_inverse=True)
    reference = ensemble.VotingClassifier(
        [("nb", naive_bayes.GaussianNB()), ("tree", tree.DecisionTreeClassifier(random_state=0))]).fit(x, codes)
    np.testing.assert_array_equal(voting.predict(x), classes[reference.predict(x)])


@pytest.mark.parametrize(
    "train, encode, codes",
    [
        ([12.5, 12.0, 12.5, 3.0], [12.5, 12.0, 3.0], [2, 1, 0]),
        ([0.2, 0.7, 0.2], [0.7, 0.2], [1, 0]),
        ([-0.5, 0.5, 2.0, -1.0], [-1.0, -0.5, 0.5, 2.0], [0, 1, 2, 3]),
    ],
)
def test_label_encoder_keeps_fractional_labels(train, encode, codes):
    ours = vml.LabelEncoder()
    ours.fit(np.asarray(train))
    reference = preprocessing.LabelEncoder().fit(train)
    np.testing.assert_array_equal(reference.transform(encode), codes)
    np.testing.assert_array_equal(ours.transform(np.asarray(encode)), codes)
    np.testing.assert_array_equal(ours.inverse_transform(np.asarray(codes, dtype=np.float64)), encode)
    with pytest.raises(RuntimeError, match="unknown label"):
        ours.transform(np.asarray([train[0] + 0.25]))


def test_label_binarizer_keeps_fractional_labels():
    y = np.array([0.2, 0.7, 0.45, 0.7])
    ours = vml.LabelBinarizer()
    ours.fit(y)
    as_text = y.astype(str)  # the reference takes float labels only as text
    np.testing.assert_array_equal(ours.transform(y), preprocessing.LabelBinarizer().fit(as_text).transform(as_text))

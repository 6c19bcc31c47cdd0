"""Class labels are the values given: fractional, negative or integral (integers exactly, past
2**53 too, in the dtype given), each distinct value of y is a class of its own and predictions
return those values. Each classifier and
LabelEncoder stand beside scikit-learn on the same data (scikit-learn refuses float labels
as continuous, so it is fitted on the class codes and its predictions mapped back)."""

import numpy as np
import pytest
from sklearn import (datasets, discriminant_analysis, ensemble, linear_model, metrics, model_selection, multiclass,
                     naive_bayes, neighbors, pipeline, preprocessing, semi_supervised, svm, tree)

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


# Integer labels float64 cannot tell apart (2**53 + 1 is the float 2**53) or cannot hold at
# all (the ends of int64, uint64 past int64): every classifier keeps each label exact, in the
# dtype given, as the reference does.
WIDE_LABELS = {
    "2**53 apart by one": np.array([2**53, 2**53 + 1], dtype=np.int64),
    "10**17 apart by one": np.array([10**17, 10**17 + 1], dtype=np.int64),
    "the ends of int64": np.array([-2**63, 2**63 - 1], dtype=np.int64),
    "uint64 past int64": np.array([2**63, 2**64 - 1], dtype=np.uint64),
    "int32": np.array([-7, 12], dtype=np.int32),
    "bool": np.array([False, True]),
}


def two_blobs(seed=4):
    x, groups = datasets.make_blobs(n_samples=80, centers=[[3, -3], [-3, 3]], cluster_std=0.6, random_state=seed)
    return x, groups


def shifted(x):
    return x + 6.0  # counts for MultinomialNB: the two groups differ in their proportions


def lr():
    return linear_model.LogisticRegression()


# name: (ours, reference or None, the X it takes). Without a reference the methods differ
# from the reference's (or spin its OpenMP pool): on these separated groups every classifier
# predicts the training labels, which are then the reference.
EVERY_CLASSIFIER = {
    "LogisticRegression": (vml.LogisticRegression, lr, None),
    "RidgeClassifier": (vml.RidgeClassifier, linear_model.RidgeClassifier, None),
    "SGDClassifier": (vml.SGDClassifier, None, None),
    "Perceptron": (vml.Perceptron, linear_model.Perceptron, None),
    "SVC": (vml.SVC, svm.SVC, None),
    "NuSVC": (vml.NuSVC, svm.NuSVC, None),
    "LinearSVC": (vml.LinearSVC, svm.LinearSVC, None),
    "DecisionTreeClassifier": (vml.DecisionTreeClassifier, lambda: tree.DecisionTreeClassifier(random_state=0), None),
    "RandomForestClassifier": (lambda: vml.RandomForestClassifier(n_estimators=10, random_state=0),
                               lambda: ensemble.RandomForestClassifier(n_estimators=10, random_state=0), None),
    "ExtraTreesClassifier": (lambda: vml.ExtraTreesClassifier(n_estimators=10, random_state=0),
                             lambda: ensemble.ExtraTreesClassifier(n_estimators=10, random_state=0), None),
    "BaggingClassifier": (lambda: vml.BaggingClassifier(random_state=0),
                          lambda: ensemble.BaggingClassifier(random_state=0), None),
    "AdaBoostClassifier": (lambda: vml.AdaBoostClassifier(random_state=0),
                           lambda: ensemble.AdaBoostClassifier(random_state=0), None),
    "GradientBoostingClassifier": (lambda: vml.GradientBoostingClassifier(n_estimators=10),
                                   lambda: ensemble.GradientBoostingClassifier(n_estimators=10, random_state=0), None),
    "HistGradientBoostingClassifier": (lambda: vml.HistGradientBoostingClassifier(max_iter=10), None, None),
    "StackingClassifier": (vml.StackingClassifier, None, None),
    "VotingClassifier": (vml.VotingClassifier, None, None),
    "KNeighborsClassifier": (vml.KNeighborsClassifier, neighbors.KNeighborsClassifier, None),
    "RadiusNeighborsClassifier": (lambda: vml.RadiusNeighborsClassifier(radius=5.0),
                                  lambda: neighbors.RadiusNeighborsClassifier(radius=5.0), None),
    "NearestCentroid": (vml.NearestCentroid, neighbors.NearestCentroid, None),
    "GaussianNB": (vml.GaussianNB, naive_bayes.GaussianNB, None),
    "MultinomialNB": (vml.MultinomialNB, naive_bayes.MultinomialNB, shifted),
    "BernoulliNB": (vml.BernoulliNB, naive_bayes.BernoulliNB, None),
    "MLPClassifier": (lambda: vml.MLPClassifier(random_state=0), None, None),
    "LinearDiscriminantAnalysis": (vml.LinearDiscriminantAnalysis, discriminant_analysis.LinearDiscriminantAnalysis,
                                   None),
    "QuadraticDiscriminantAnalysis": (vml.QuadraticDiscriminantAnalysis,
                                      discriminant_analysis.QuadraticDiscriminantAnalysis, None),
    "OneVsRestClassifier": (lambda: vml.OneVsRestClassifier(vml.LogisticRegression()),
                            lambda: multiclass.OneVsRestClassifier(lr()), None),
    "OneVsOneClassifier": (lambda: vml.OneVsOneClassifier(vml.LogisticRegression()),
                           lambda: multiclass.OneVsOneClassifier(lr()), None),
    "Pipeline": (lambda: vml.Pipeline([("scale", vml.StandardScaler()), ("model", vml.LogisticRegression())]),
                 lambda: pipeline.Pipeline([("scale", preprocessing.StandardScaler()), ("model", lr())]), None),
    "GridSearchCV": (lambda: vml.GridSearchCV(vml.DecisionTreeClassifier(), {"max_depth": [1, 2]}, cv=3), None, None),
    "RandomizedSearchCV": (lambda: vml.RandomizedSearchCV(vml.DecisionTreeClassifier(), {"max_depth": [1, 2]},
                                                          n_iter=2, cv=3, random_state=0), None, None),
}
# The classifiers of the module that are not in the table: the one-class model, whose fit
# ignores y and whose predictions are its own +1 and -1, and the calibration, which takes
# 0/1 labels (y > 0.5 is positive) and predicts 0 or 1.
NOT_LABELLED = {"OneClassSVM", "CalibratedClassifierCV"}


def test_every_classifier_is_in_the_wide_label_table():
    exported = {name for name in vml.__all__ if isinstance(getattr(vml, name), type) and (
        name.endswith("Classifier") or name.endswith("NB") or name in {"SVC", "NuSVC", "LinearSVC", "Perceptron",
                                                                       "NearestCentroid", "LogisticRegression",
                                                                       "LinearDiscriminantAnalysis",
                                                                       "QuadraticDiscriminantAnalysis",
                                                                       "CalibratedClassifierCV"})}
    assert exported - NOT_LABELLED <= set(EVERY_CLASSIFIER)


@pytest.mark.parametrize("labels", list(WIDE_LABELS.values()), ids=list(WIDE_LABELS))
@pytest.mark.parametrize("name", list(EVERY_CLASSIFIER))
def test_classifiers_keep_wide_integer_labels_exact(name, labels):
    ours, reference, x_of = EVERY_CLASSIFIER[name]
    x, groups = two_blobs()
    if x_of is not None:
        x = x_of(x)
    y = labels[groups]
    model = ours()
    model.fit(x, y)
    predicted = model.predict(x)
    assert predicted.dtype == y.dtype
    np.testing.assert_array_equal(predicted, y)
    if reference is not None:
        expected = reference().fit(x, y)
        np.testing.assert_array_equal(predicted, expected.predict(x))
        assert predicted.dtype == expected.predict(x).dtype
    if hasattr(model, "classes_"):
        assert model.classes_.dtype == y.dtype
        np.testing.assert_array_equal(model.classes_, labels)
    if hasattr(model, "score"):
        assert model.score(x, y) == 1.0
        # A label the fit never saw matches no prediction, however close its float is.
        other = np.where(groups == 0, labels[1], labels[0])
        assert model.score(x, other) == 0.0


@pytest.mark.parametrize("labels", list(WIDE_LABELS.values())[:3], ids=list(WIDE_LABELS)[:3])
def test_semi_supervised_classes_keep_wide_labels(labels):
    x, groups = two_blobs()
    y = labels[groups].copy()
    unlabelled = np.arange(len(y)) % 4 == 0
    partial = y.astype(object)
    partial[unlabelled] = -1
    partial = partial.astype(y.dtype)
    for ours, reference in [(vml.LabelPropagation, semi_supervised.LabelPropagation),
                            (vml.LabelSpreading, semi_supervised.LabelSpreading)]:
        model = ours()
        model.fit(x, partial)
        expected = reference().fit(x, partial)
        np.testing.assert_array_equal(model.classes_, expected.classes_)
        np.testing.assert_array_equal(model.predict(x), expected.predict(x))
        np.testing.assert_array_equal(model.transduction_, expected.transduction_)
        assert model.predict(x).dtype == y.dtype


@pytest.mark.parametrize("labels", list(WIDE_LABELS.values())[:4], ids=list(WIDE_LABELS)[:4])
def test_label_encoders_and_folds_keep_wide_labels(labels):
    y = labels[[0, 1, 1, 0, 1, 0, 0, 1, 1]]
    encoder = vml.LabelEncoder()
    encoder.fit(y)
    reference = preprocessing.LabelEncoder().fit(y)
    np.testing.assert_array_equal(encoder.classes_, reference.classes_)
    np.testing.assert_array_equal(encoder.transform(y), reference.transform(y))
    back = encoder.inverse_transform(np.asarray(reference.transform(y), dtype=np.float64))
    assert back.dtype == y.dtype
    np.testing.assert_array_equal(back, y)
    binarizer = vml.LabelBinarizer()
    binarizer.fit(y)
    np.testing.assert_array_equal(binarizer.classes_, labels)
    np.testing.assert_array_equal(binarizer.transform(y)[:, -1], preprocessing.LabelBinarizer().fit(y).transform(y)[:, -1])
    # The same rows in each fold (listed class by class here, ascending there).
    ours = [sorted(test) for _, test in vml.StratifiedKFold(n_splits=3).split(y)]
    theirs = [sorted(test) for _, test in model_selection.StratifiedKFold(n_splits=3).split(np.zeros(len(y)), y)]
    assert ours == theirs


@pytest.mark.parametrize("labels", list(WIDE_LABELS.values())[:4], ids=list(WIDE_LABELS)[:4])
def test_cross_val_score_tells_wide_labels_apart(labels):
    x, groups = two_blobs()
    y = labels[groups]
    ours = vml.cross_val_score(vml.DecisionTreeClassifier(), x, y, cv=3)
    theirs = model_selection.cross_val_score(tree.DecisionTreeClassifier(random_state=0), x, y, cv=3)
    np.testing.assert_allclose(ours, theirs)


def test_accuracy_of_labels_past_2_53_as_the_reference_counts():
    y_true = np.array([2**53 + 1, 2**53 + 3, 2**53 + 5, 7])
    y_pred = np.array([2**53, 2**53 + 4, 2**53 + 4, 7])
    assert vml.accuracy_score(y_true, y_pred) == metrics.accuracy_score(y_true, y_pred) == 0.25


def pairs_of(labels, seed=3):
    rng = np.random.default_rng(seed)
    pick = rng.integers(0, len(labels), size=(2, 40))
    return labels[pick[0]], labels[pick[1]]


WIDE_SETS = {
    "2**53 and up": np.array([2**53, 2**53 + 1, 2**53 + 2], dtype=np.int64),
    "10**17 and up": np.array([10**17, 10**17 + 1, 10**17 + 3], dtype=np.int64),
    "the ends of int64 and 1": np.array([-2**63, 1, 2**63 - 1], dtype=np.int64),
    "uint64 past int64": np.array([2**63, 2**63 + 1, 2**64 - 1], dtype=np.uint64),
}
PAIR_MEASURES = [
    ("accuracy_score", {}),
    ("zero_one_loss", {}),
    ("hamming_loss", {}),
    ("balanced_accuracy_score", {}),
    ("cohen_kappa_score", {}),
    ("matthews_corrcoef", {}),
]


@pytest.mark.parametrize("labels", list(WIDE_SETS.values()), ids=list(WIDE_SETS))
@pytest.mark.parametrize("measure, keywords", PAIR_MEASURES, ids=[m for m, _ in PAIR_MEASURES])
def test_label_measures_compare_wide_labels_exactly(measure, keywords, labels):
    y_true, y_pred = pairs_of(labels)
    ours = getattr(vml, measure)(y_true, y_pred, **keywords)
    assert ours == pytest.approx(getattr(metrics, measure)(y_true, y_pred, **keywords), abs=1e-12)


@pytest.mark.parametrize("labels", list(WIDE_SETS.values()), ids=list(WIDE_SETS))
def test_confusion_matrix_and_binary_measures_of_wide_labels(labels):
    y_true, y_pred = pairs_of(labels)
    np.testing.assert_array_equal(vml.confusion_matrix(y_true, y_pred), metrics.confusion_matrix(y_true, y_pred))
    two = labels[:2]
    y_true, y_pred = pairs_of(two)
    positive = two[1].item()
    for measure in ["precision_score", "recall_score", "f1_score", "jaccard_score"]:
        ours = getattr(vml, measure)(y_true, y_pred, pos_label=positive)
        assert ours == pytest.approx(getattr(metrics, measure)(y_true, y_pred, pos_label=positive), abs=1e-12), measure
    scores = np.linspace(0.05, 0.95, len(y_true))
    assert vml.roc_auc_score(y_true, scores) == pytest.approx(metrics.roc_auc_score(y_true, scores), abs=1e-12)
    assert vml.average_precision_score(y_true, scores, pos_label=positive) == pytest.approx(
        metrics.average_precision_score(y_true, scores, pos_label=positive), abs=1e-12)
    assert vml.log_loss(y_true, scores) == pytest.approx(metrics.log_loss(y_true, scores), abs=1e-12)
    assert vml.brier_score_loss(y_true, scores) == pytest.approx(
        metrics.brier_score_loss(y_true, scores, pos_label=positive), abs=1e-12)


def test_string_and_mixed_labels_stay_refused():
    x, groups = two_blobs()
    for y in [np.array(["a", "b"])[groups], np.array([1, "b"], dtype=object)[groups]]:
        with pytest.raises(TypeError, match="real numeric array"):
            vml.DecisionTreeClassifier().fit(x, y)
        with pytest.raises(TypeError, match="real numeric array"):
            vml.accuracy_score(y, y)
    # Past uint64, numpy keeps integers as objects: refused, naming the first such label.
    for y in [[2**64, 1] * 40, [-2**63 - 1, 1] * 40]:
        with pytest.raises(TypeError, match=rf"dtype object \(the integer {y[0]} is past the 64-bit range\)"):
            vml.DecisionTreeClassifier().fit(x, y)


def tied_rows(seed=0):
    # Few distinct rows, each carrying several labels: at depth 5 many leaves hold two classes
    # in equal counts.
    rng = np.random.default_rng(seed)
    x = rng.integers(0, 3, size=(600, 3)).astype(float)
    y = rng.integers(0, 3, size=600)
    return x, y


@pytest.mark.parametrize("labels", [np.array([0, 1, 2]), np.array([2**53, 2**53 + 1, 2**53 + 2])],
                         ids=["0 1 2", "past 2**53"])
def test_tree_ties_go_to_the_first_class_as_its_probabilities_say(labels):
    x, codes = tied_rows()
    y = labels[codes]
    ours = vml.DecisionTreeClassifier(max_depth=5).fit(x, y)
    proba = ours.predict_proba(x)
    top = proba.max(axis=1, keepdims=True)
    assert ((proba == top).sum(axis=1) > 1).any()  # the data holds tied leaves
    np.testing.assert_array_equal(ours.predict(x), ours.classes_[np.argmax(proba, axis=1)])
    reference = tree.DecisionTreeClassifier(max_depth=5, random_state=0).fit(x, y)
    ref_proba = reference.predict_proba(x)
    np.testing.assert_array_equal(reference.predict(x), reference.classes_[np.argmax(ref_proba, axis=1)])


def test_binary_measures_refuse_wide_labels_naming_them_as_given():
    y = np.array([2**53, 2**53 + 1, 2**53])
    with pytest.raises(ValueError, match=r"pos_label=1 is not a valid label\. It should be one of "
                                         r"\[9007199254740992, 9007199254740993\]"):
        vml.precision_score(y, y)
    with pytest.raises(ValueError, match=r"recall_score needs binary labels; found labels "
                                         r"9007199254740992, 9007199254740993, 9007199254740994"):
        vml.recall_score(y, y + np.array([0, 0, 2]), pos_label=2**53)


@pytest.mark.parametrize("labels", list(WIDE_LABELS.values())[:4], ids=list(WIDE_LABELS)[:4])
def test_feature_scores_and_the_split_keep_wide_labels(labels):
    from sklearn import feature_selection
    x, groups = two_blobs()
    y = labels[groups]
    for name in ["f_classif", "chi2"]:
        data = shifted(x) if name == "chi2" else x
        selector = vml.SelectKBest(score_func=name, k=1)
        selector.fit(data, y)
        expected = getattr(feature_selection, name)(data, y)[0]
        np.testing.assert_allclose(selector.scores_, expected, rtol=1e-9)
    x_train, x_test, y_train, y_test = vml.train_test_split(x, y, test_size=0.25, random_state=0)
    assert y_train.dtype == y_test.dtype == y.dtype
    # Each row keeps its own label, exactly.
    rows = {tuple(row): label for row, label in zip(x, y)}
    assert [rows[tuple(row)] for row in x_train] == list(y_train)
    assert [rows[tuple(row)] for row in x_test] == list(y_test)


def test_engine_roads_score_wide_labels_or_refuse_them_by_name():
    x, groups = two_blobs()
    y = WIDE_LABELS["2**53 apart by one"][groups]
    assert vml.AutoMl.classify(x, y)["best_score"] == 1.0
    # The engine's report and registered models keep labels as float64: refused, named.
    engine = vml.MlEngine()
    with pytest.raises(ValueError, match="y_true holds the label 9007199254740993"):
        engine.evaluate_classification(y, y, [0.0, 1.0])
    with pytest.raises(ValueError, match="y holds the label 9007199254740993"):
        engine.workflow(vml.DecisionTreeClassifier(), {"max_depth": [1, 2]}).run(x, y, engine)
    # Labels float64 holds are taken as before.
    assert engine.workflow(vml.DecisionTreeClassifier(), {"max_depth": [1, 2]}).run(x, groups, engine)["best_score"] == 1.0


def test_propagation_ties_go_to_the_first_class_as_the_reference_breaks_them():
    # Rows far from every labelled one carry no weight: their distributions tie.
    rng = np.random.default_rng(0)
    x = np.vstack([rng.normal(size=(30, 2)), rng.normal(size=(5, 2)) + 50])
    y = np.r_[rng.integers(0, 3, 30), -np.ones(5, dtype=int)]
    query = np.array([[100.0, 100.0], [0.0, 0.0]])
    with np.errstate(invalid="ignore"):  # the reference divides the far rows' zeros by zero
        for ours, reference in [(vml.LabelPropagation, semi_supervised.LabelPropagation),
                                (vml.LabelSpreading, semi_supervised.LabelSpreading)]:
            model, expected = ours().fit(x, y), reference().fit(x, y)
            np.testing.assert_array_equal(model.transduction_, expected.transduction_)
            np.testing.assert_array_equal(model.predict(query), expected.predict(query))
            np.testing.assert_array_equal(model.predict(query), model.classes_[np.argmax(model.predict_proba(query), axis=1)])


# Rows every class scores alike (no feature to tell them apart, balanced classes): the
# reference's arg-max and its score > 0 rule give the first class.
TIED_SCORES = [
    ("LogisticRegression", vml.LogisticRegression, linear_model.LogisticRegression, [2, 3]),
    ("RidgeClassifier", vml.RidgeClassifier, linear_model.RidgeClassifier, [2, 3]),
    # Two classes: the boosted log-odds are a rounding away from 0, on either side.
    ("GradientBoostingClassifier", lambda: vml.GradientBoostingClassifier(n_estimators=5),
     lambda: ensemble.GradientBoostingClassifier(n_estimators=5), [3]),
    ("LinearSVC", vml.LinearSVC, svm.LinearSVC, [2, 3]),
    ("GaussianNB", vml.GaussianNB, naive_bayes.GaussianNB, [2, 3]),
]


@pytest.mark.parametrize("name, ours, reference, classes",
                         [(n, o, r, c) for n, o, r, counts in TIED_SCORES for c in counts],
                         ids=[f"{n}-{c}" for n, _, _, counts in TIED_SCORES for c in counts])
def test_tied_scores_go_to_the_first_class(name, ours, reference, classes):
    x = np.zeros((3 * classes, 2))
    y = np.repeat(np.arange(classes) + 5, 3)
    model, expected = ours().fit(x, y), reference().fit(x, y)
    np.testing.assert_array_equal(model.predict(x), expected.predict(x))
    if hasattr(model, "predict_proba"):
        np.testing.assert_array_equal(model.predict(x), model.classes_[np.argmax(model.predict_proba(x), axis=1)])


def test_discriminants_at_the_mid_point_of_mirrored_classes():
    x = np.array([[-1.0], [-2.0], [1.0], [2.0]])
    y = np.array([3, 3, 8, 8])
    for ours, reference in [(vml.LinearDiscriminantAnalysis, discriminant_analysis.LinearDiscriminantAnalysis),
                            (vml.QuadraticDiscriminantAnalysis, discriminant_analysis.QuadraticDiscriminantAnalysis)]:
        np.testing.assert_array_equal(ours().fit(x, y).predict([[0.0]]), reference().fit(x, y).predict([[0.0]]))

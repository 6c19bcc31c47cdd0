"""Every class and metric of `verided.ml` that scikit-learn also has, set beside it in process.

The classes are discovered from the module: each public name is looked up by the same name
in scikit-learn's modules (and through `RENAMED` where the names differ), so a class added to
`verided.ml` lands in exactly one table here or the placement test fails:
- `CASES`: how it is fitted and compared (the check, the data, both sides' settings, the
  tolerance row);
- `NO_COUNTERPART` / `NOT_ON_THESE_DATA`: why it is not compared here;
- `OWNED_ELSEWHERE`: the composites whose parity lives in their own table tests.
`PENDING_MLCOMP` notes what the composites' own work still has to open up (the sweep runs
them with the settings that work today), and `FINDINGS` holds open differences as strict
expected failures, so that a fix shows up as a row to remove.

Three data sets that scikit-learn ships inside its package, raw and standardised: wine
(classification, 3 classes), diabetes unscaled (regression) and a seeded make_blobs (4
clusters). Breast cancer gives the binary metrics their 0/1 labels. Deterministic estimators
are compared by values (predictions, transforms, fitted attributes); estimators that draw
from a random stream (ours and scikit-learn's are different generators) by their held-out
score, or for clusterers by the adjusted Rand index of the labels.

`BY_DESIGN` holds the differences that stay: one row each, with the reason the class's
docstring and the README's porting differences give. Where a row maps one side's setting onto
the other's (Lasso's alpha, the kernel machines' gamma, the covariance estimators' divisor),
the comparison runs with the mapping."""

import importlib
import warnings
from dataclasses import dataclass, field

import numpy as np
import pytest

import verided.ml as ml

sklearn = pytest.importorskip("sklearn")
from sklearn import datasets as sk_datasets  # noqa: E402
from sklearn import metrics as sk_metrics  # noqa: E402
from sklearn.experimental import enable_iterative_imputer  # noqa: E402,F401
from sklearn import impute  # noqa: E402

# ---------------------------------------------------------------------------------------------
# Tolerances: one row per kind of comparison.
TOLERANCE = {
    # closed forms and exact algorithms: relative difference of the values
    "closed": 1e-8,
    # converged iterative solvers: relative difference of the values
    "iterative": 1e-4,
    # loosely converged iterative fits (EM, coordinate descent to a 1e-4 tolerance)
    "loose": 2e-2,
    # deterministic classifiers: share of held-out rows whose predicted class may differ
    "same_class": 0.0,
    # deterministic classifiers whose ties (equal gains, equal distances) may fall otherwise
    "ties": 0.05,
    # random inlier flags (isolation trees): share of rows whose flag may differ
    "flags": 0.1,
    # support vector solvers stopping at the same KKT tolerance (1e-3)
    "smo": 2e-2,
    # the same solvers' labels: share of held-out rows on the boundary whose label may differ
    "smo_labels": 2e-2,
    # estimators drawing from a random stream: held-out accuracy or R² at most this below
    "score": 0.05,
    # the same, for small or noisy fits (one hidden layer, random kernel features)
    "score_loose": 0.12,
    # clusterers: 1 - adjusted Rand index of the labels may be at most this
    "ari_exact": 1e-12,
    # deterministic clusterers where a sample's distances to two clusters tie (HDBSCAN: its
    # mutual reachability to both equals its own core distance), so it may join either
    "ari_ties": 0.02,
    "ari": 0.05,
}

# scikit-learn's modules where a counterpart is looked up by name.
SK_MODULES = (
    "linear_model", "ensemble", "svm", "tree", "cluster", "neighbors", "decomposition",
    "feature_selection", "kernel_approximation", "preprocessing", "impute",
    "feature_extraction.text", "naive_bayes", "neural_network", "discriminant_analysis",
    "gaussian_process", "mixture", "isotonic", "semi_supervised", "multiclass", "calibration",
    "covariance", "cross_decomposition", "model_selection", "pipeline", "compose", "metrics",
    "manifold", "exceptions",
)

# verided name -> scikit-learn "module.Name" where the names differ; None where a scikit-learn
# name is the same but means something else.
RENAMED = {
    "device": None,  # sklearn.utils' array-API device of an array, not a device selection
}

# Names with no counterpart in scikit-learn, with the reason.
NO_COUNTERPART = {
    "DartRegressor": "DART boosting (dropped trees) has no scikit-learn class",
    "data_profile": "data profiling, not an estimator",
    "DataExplorer": "data profiling and drift alerts, not an estimator",
    "AlertConfig": "settings of DataExplorer",
    "list_estimators": "the native registry's catalogue",
    "estimator_count": "the native registry's catalogue",
    "ModelVisualizer": "chart data for the model reports",
    "ExperimentTracker": "experiment tracking store",
    "ModelRegistry": "model version store",
    "InferenceServer": "model serving",
    "DriftMonitor": "production drift monitoring (PSI), no scikit-learn class",
    "AutoMl": "model search over the native catalogue",
    "FeatureStore": "feature version store",
    "MlEngine": "workflow integration",
    "MlWorkflow": "workflow integration",
    "register_py_estimator": "registers Python estimators with the native registry",
    "unregister_py_estimator": "registers Python estimators with the native registry",
    "registered_estimator_ids": "registers Python estimators with the native registry",
    "device": "compute device selection",
    "use_device": "compute device selection",
    "OnnxBridge": "ONNX export",
    "OnnxMetadata": "ONNX export",
}

# Names with a counterpart that the three numeric data sets cannot exercise, with the reason.
NOT_ON_THESE_DATA = {
    "CountVectorizer": "takes text; compared with scikit-learn in test_text_agreement.py",
    "HashingVectorizer": "takes text; compared with scikit-learn in test_text_agreement.py",
    "TfidfVectorizer": "takes text; compared with scikit-learn in test_text_agreement.py",
    "RFE": "ranks features with a native importance function that Python cannot pass in",
}

# Composites and functions whose parity with scikit-learn lives in their own table tests.
OWNED_ELSEWHERE = {
    "Pipeline": "steps and NaN handling: the Pipeline table tests",
    "GridSearchCV": "searchable keys: the GridSearchCV table tests",
    "cross_val_score": "accepted estimators: the cross_val_score table tests",
}

# Differences in composites owned by the Pipeline and search work (name -> what differs).
PENDING_MLCOMP = {}

# Differences this sweep found that are still open: test id -> what differs. Each is an
# expected failure (strict, so a fix turns it into a failure to remove the row).
FINDINGS = {}

# Differences that stay by design: (class, what differs, reason). The same reason is in the
# class's docstring and in the README's porting differences.
BY_DESIGN = [
    ("Lasso", "alpha is not divided by the sample count",
     "the error term is not divided by the sample count: alpha * n_samples here is alpha there"),
    ("ElasticNet", "alpha is not divided by the sample count",
     "the error term is not divided by the sample count: alpha * n_samples here is alpha there"),
    ("RandomForestRegressor", "ceil(sqrt(p)) columns per split",
     "every split weighs ceil(sqrt(p)) of the p columns, as the classifiers' do, where the "
     "reference's regressors weigh all p (compared with max_features='sqrt')"),
    ("ExtraTreesRegressor", "ceil(sqrt(p)) columns per split",
     "every split weighs ceil(sqrt(p)) of the p columns, as the classifiers' do, where the "
     "reference's regressors weigh all p (compared with max_features='sqrt')"),
    ("HuberRegressor", "coefficients a few percent apart",
     "fitted by iteratively reweighted ridge least squares with a median-based residual "
     "scale, not by optimising coefficients and scale jointly: compared by held-out R²"),
    ("TheilSenRegressor", "coordinate-wise medians",
     "coef and intercept are coordinate-wise medians of the subset fits, not a spatial median: "
     "on uncentred columns the intercept median drifts (compared on standardised data)"),
    ("HDBSCAN", "min_samples excludes the sample itself",
     "min_samples=m is the reference's m + 1 (the default is min_cluster_size + 1 there)"),
    ("AffinityPropagation", "default preference",
     "the median similarity of distinct samples, not of the whole matrix with its zero "
     "diagonal (compared with that preference given to the reference)"),
    ("CCA", "x weights are PLS weights",
     "the x weights are X'u (the PLS weights), not the canonical whitened direction, so with "
     "one target the first component and the predictions are PLSRegression's"),
    ("FactorAnalysis", "factors rotated",
     "plain EM fits the same model, but the factors are defined only up to a rotation and EM "
     "keeps its start's: compared by components_' components_, both converged (tol 1e-6)"),
    ("LabelSpreading", "kNN graph with RBF weights",
     "the graph is the k-nearest-neighbour graph weighted by exp(-gamma d^2): the default "
     "gamma=20 makes the weights vanish on standardised data, so gamma=0.1 is compared with "
     "the reference's kernel='knn'"),
    ("IterativeImputer", "clipped to the observed range",
     "each imputed value is clipped to its column's observed range, where the reference's "
     "min_value/max_value default to -inf/inf: compared with those bounds given"),
    ("SparsePCA", "sparse codes, not sparse components",
     "the fit is DictionaryLearning's (L1 penalty on the codes): compared with the "
     "reference's DictionaryLearning"),
    ("LatentDirichletAllocation", "another fitting method",
     "fit alternates two normalised steps, not variational Bayes: the topics differ, so it "
     "is compared by the per-word cross-entropy of X under doc-topic times topic-word"),
    ("BernoulliRBM", "one-step contrastive divergence",
     "CD-1 from each batch, not persistent chains: its features need more epochs, so both "
     "sides are compared after 50"),
    ("CalibratedClassifierCV", "calibrates decision values, wraps no classifier",
     "fit and predict take a one-column X of decision-function values: compared with the "
     "reference's class around a logistic model of that same column"),
    ("OPTICS", "cluster extraction",
     "one pass over the reachability profile (a steep drop opens, the next steep rise "
     "closes) without steep-area merging: compared by each side's agreement with the blobs"),
    ("MeanShift", "a seed converging apart keeps its own cluster",
     "a seed joins the first earlier mode within half a bandwidth and keeps that label; the "
     "reference drops modes near denser ones and labels by the nearest centre"),
    ("Birch", "labels by the nearest final centre",
     "the global step is the reference's Ward agglomeration of the subcluster centroids, but "
     "each sample takes the label of its nearest final centre, not of its nearest "
     "subcluster: compared by each side's agreement with the blobs' own labels"),
    ("QuadraticDiscriminantAnalysis", "reg_param adds r * trace(S) / p to the diagonal",
     "each class covariance S becomes S + r * trace(S) / p * I, where the reference shrinks "
     "it to (1 - r) * S + r * I: compared at reg_param=0, where both agree"),
    ("TweedieRegressor", "log link at every power (power 0 included)",
     "the generalised linear regressors fit through the log link; the reference's link='auto' "
     "is the identity link for power 0"),
    ("PolynomialFeatures", "column order",
     "terms are listed depth first: each first column, then its products with later columns, "
     "then its higher powers (1, x0, x0*x1, x0^2, x1, x1^2)"),
    ("RandomizedSearchCV", "candidates drawn with replacement from value lists",
     "each of the n_iter candidates draws every list independently, so repeats are possible"),
    ("QuantileTransformer", "values equal to tied quantiles",
     "a value equal to a run of tied quantiles maps to the run's last reference, not its "
     "middle"),
    ("GroupKFold", "groups of each fold",
     "groups, largest first, go to the fold with the fewest rows so far (lowest on ties): "
     "the fold sizes are the reference's, the groups are not"),
    *[(name, "gamma=None is 1 / n_features",
       "an unset gamma is 1 / n_features, the reference's gamma='auto', not 'scale' (which "
       "also divides by the variance of X): compared with gamma='auto'")
      for name in ("SVC", "SVR", "NuSVC", "NuSVR", "OneClassSVM")],
    ("NuSVC", "two classes only",
     "more than two classes are refused (with a pointer to OneVsRestClassifier): compared on "
     "two classes"),
    ("OneClassSVM", "fit takes a y",
     "fit(x, y) takes a 1-D y, as the other estimators' fits do, and ignores its values and "
     "length"),
    ("NMF", "random start, multiplicative updates, transform's code",
     "the factors start uniformly at random and follow the multiplicative updates until one "
     "iteration changes the error by less than tol relatively, and fit_transform returns "
     "transform's code (100 updates from a flat start), not the fit's W: compared with the "
     "reference's init='random', solver='mu', coded the same way, median over five seeds"),
    ("EmpiricalCovariance", "divides by n - 1",
     "the sample covariance divides by n - 1: covariance_ is the reference's times n / (n - 1)"),
    ("LedoitWolf", "shrinks the matrix divided by n - 1",
     "the matrix it shrinks, and the shrinkage computed from it, use the sample covariance "
     "divided by n - 1: compared with the reference's covariance_ times n / (n - 1)"),
    ("GraphicalLasso", "sample covariance divided by n - 1",
     "the lasso runs on S divided by n - 1: compared with the reference's graphical_lasso of "
     "that S"),
]


@dataclass(frozen=True)
class Case:
    check: str                       # see CHECKS below
    data: str                        # "clf", "reg", "blobs", "bin"
    tol: str                         # a row of TOLERANCE
    ours: dict = field(default_factory=dict)
    theirs: dict = field(default_factory=dict)
    variants: tuple = ("raw", "std")
    attrs: tuple = ()                # fitted attributes compared too (same tolerance)
    label: str = ""
    reference: str = ""              # "module.Name" compared instead of the counterpart


def _n(data):
    """Training-row count, for settings that one side scales by it."""
    return {"clf": 124, "reg": 309, "blobs": 210, "bin": 398}[data]


CASES = {
    # --- linear models
    "LinearRegression": [Case("values", "reg", "closed")],
    "Ridge": [Case("values", "reg", "closed", {"alpha": 1.0}, {"alpha": 1.0})],
    "Lasso": [Case("values", "reg", "iterative", {"alpha": 0.1 * _n("reg"), "max_iter": 100000},
                   {"alpha": 0.1, "max_iter": 100000, "tol": 1e-10})],
    "ElasticNet": [Case("values", "reg", "iterative",
                        {"alpha": 0.05 * _n("reg"), "l1_ratio": 0.5, "max_iter": 100000},
                        {"alpha": 0.05, "l1_ratio": 0.5, "max_iter": 100000, "tol": 1e-10})],
    "LogisticRegression": [Case("values", "clf", "same_class", {"c": 1.0, "max_iter": 5000},
                                {"C": 1.0, "max_iter": 5000}, variants=("std",)),
                           Case("score", "clf", "score", {"c": 1.0, "max_iter": 5000},
                                {"C": 1.0, "max_iter": 5000}, variants=("raw",))],
    "RidgeCV": [Case("values", "reg", "closed", {"alphas": [0.1, 1.0, 10.0]},
                     {"alphas": [0.1, 1.0, 10.0]})],
    "RidgeClassifier": [Case("values", "clf", "same_class", {"alpha": 1.0}, {"alpha": 1.0})],
    "SGDClassifier": [Case("score", "clf", "score", {}, {"random_state": 0})],
    "SGDRegressor": [Case("score", "reg", "score", {}, {"random_state": 0}, variants=("std",))],
    "Perceptron": [Case("score", "clf", "score_loose", {}, {"random_state": 0})],
    "BayesianRidge": [Case("values", "reg", "iterative")],
    "ARDRegression": [Case("values", "reg", "loose")],
    "HuberRegressor": [Case("score", "reg", "score", {"max_iter": 1000}, {"max_iter": 1000})],
    "RANSACRegressor": [Case("score", "reg", "score", {}, {"random_state": 0})],
    "TheilSenRegressor": [Case("score", "reg", "score", {}, {"random_state": 0},
                               variants=("std",))],
    "TweedieRegressor": [Case("values", "reg", "iterative", {"power": 0.0, "alpha": 1.0,
                                                            "max_iter": 1000},
                              {"power": 0.0, "alpha": 1.0, "max_iter": 1000, "tol": 1e-10,
                               "link": "log"})],
    "PoissonRegressor": [Case("values", "reg", "iterative", {"alpha": 1.0, "max_iter": 1000},
                              {"alpha": 1.0, "max_iter": 1000, "tol": 1e-10})],
    "GammaRegressor": [Case("values", "reg", "iterative", {"alpha": 1.0, "max_iter": 1000},
                            {"alpha": 1.0, "max_iter": 1000, "tol": 1e-10})],
    # --- boosting, trees, forests, ensembles
    "GradientBoostingClassifier": [Case("score", "clf", "score", {}, {"random_state": 0})],
    "GradientBoostingRegressor": [Case("score", "reg", "score", {}, {"random_state": 0})],
    "HistGradientBoostingClassifier": [Case("score", "clf", "score", {}, {"random_state": 0})],
    "HistGradientBoostingRegressor": [Case("score", "reg", "score", {}, {"random_state": 0})],
    "DecisionTreeClassifier": [Case("values", "clf", "ties", {"max_depth": 3},
                                    {"max_depth": 3, "random_state": 0})],
    "DecisionTreeRegressor": [Case("values", "reg", "iterative", {"max_depth": 3},
                                   {"max_depth": 3, "random_state": 0})],
    "RandomForestClassifier": [Case("score", "clf", "score", {"random_state": 0},
                                    {"random_state": 0})],
    "RandomForestRegressor": [Case("score", "reg", "score_loose", {"random_state": 0},
                                   {"random_state": 0, "max_features": "sqrt"})],
    "ExtraTreesClassifier": [Case("score", "clf", "score", {"random_state": 0},
                                  {"random_state": 0})],
    "ExtraTreesRegressor": [Case("score", "reg", "score_loose", {"random_state": 0},
                                 {"random_state": 0, "max_features": "sqrt"})],
    "AdaBoostClassifier": [Case("score", "clf", "score_loose", {"random_state": 0},
                                {"random_state": 0})],
    "AdaBoostRegressor": [Case("score", "reg", "score", {"random_state": 0},
                               {"random_state": 0})],
    # Ten members tie often on three classes, and each library's bootstrap decides which rows
    # tie; thirty members leave the comparison to the method.
    "BaggingClassifier": [Case("score", "clf", "score", {"random_state": 0, "n_estimators": 30},
                               {"random_state": 0, "n_estimators": 30})],
    "BaggingRegressor": [Case("score", "reg", "score", {"random_state": 0},
                              {"random_state": 0})],
    "IsolationForest": [Case("outliers", "blobs", "flags", {"random_state": 0},
                             {"random_state": 0, "contamination": 0.1})],
    "StackingClassifier": [Case("score", "clf", "score")],
    "StackingRegressor": [Case("score", "reg", "score")],
    "VotingClassifier": [Case("score", "clf", "score")],
    "VotingRegressor": [Case("score", "reg", "score")],
    # --- support vector machines (by design gamma=None is 1 / n_features: the reference's "auto")
    "SVC": [Case("values", "clf", "same_class", {"c": 1.0}, {"C": 1.0, "gamma": "auto"})],
    "LinearSVC": [Case("values", "clf", "ties", {"c": 1.0, "max_iter": 10000},
                       {"C": 1.0, "max_iter": 10000})],
    "SVR": [Case("values", "reg", "smo", {"c": 100.0, "epsilon": 1.0},
                 {"C": 100.0, "epsilon": 1.0, "gamma": "auto"})],
    "LinearSVR": [Case("score", "reg", "score", {"c": 1.0, "max_iter": 10000},
                       {"C": 1.0, "max_iter": 10000})],
    "NuSVC": [Case("values", "bin", "same_class", {"nu": 0.3}, {"nu": 0.3, "gamma": "auto"})],
    "NuSVR": [Case("values", "reg", "smo", {"nu": 0.5, "c": 100.0},
                   {"nu": 0.5, "C": 100.0, "gamma": "auto"})],
    "OneClassSVM": [Case("outliers", "blobs", "smo_labels", {"nu": 0.1},
                         {"nu": 0.1, "gamma": "auto"})],
    # --- clustering
    "KMeans": [Case("labels", "blobs", "ari_exact", {"n_clusters": 4, "random_state": 0},
                    {"n_clusters": 4, "random_state": 0, "n_init": 10}, attrs=("inertia_",))],
    "MiniBatchKMeans": [Case("seeded_labels", "blobs", "ari", {"n_clusters": 4, "random_state": 0},
                             {"n_clusters": 4, "random_state": 0, "n_init": 3})],
    "DBSCAN": [Case("labels", "blobs", "ari_exact", {"eps": 0.3, "min_samples": 5},
                    {"eps": 0.3, "min_samples": 5})],
    "HDBSCAN": [Case("labels", "blobs", "ari_ties", {"min_cluster_size": 10},
                     {"min_cluster_size": 10, "min_samples": 11, "copy": True,
                      "allow_single_cluster": False})],
    "OPTICS": [Case("truth_labels", "blobs", "ari", {"min_samples": 10}, {"min_samples": 10})],
    "AgglomerativeClustering": [Case("labels", "blobs", "ari_exact", {"n_clusters": 4},
                                     {"n_clusters": 4})],
    "SpectralClustering": [Case("labels", "blobs", "ari", {"n_clusters": 4, "gamma": 1.0,
                                                          "random_state": 0},
                                {"n_clusters": 4, "gamma": 1.0, "random_state": 0})],
    "MeanShift": [Case("labels", "blobs", "ari", {"bandwidth": 1.0}, {"bandwidth": 1.0},
                       variants=("std",))],
    "Birch": [Case("truth_labels", "blobs", "ari", {"n_clusters": 4, "threshold": 0.5},
                   {"n_clusters": 4, "threshold": 0.5})],
    "AffinityPropagation": [Case("labels", "blobs", "ari_exact", {}, {"random_state": 0})],
    "GaussianMixture": [Case("seeded_labels", "blobs", "ari",
                             {"n_components": 4, "random_state": 0},
                             {"n_components": 4, "random_state": 0})],
    # --- neighbours
    "KNeighborsClassifier": [Case("values", "clf", "ties", {"n_neighbors": 5},
                                  {"n_neighbors": 5})],
    "KNeighborsRegressor": [Case("values", "reg", "closed", {"n_neighbors": 5},
                                 {"n_neighbors": 5})],
    "RadiusNeighborsClassifier": [Case("values", "clf", "same_class", {"radius": 5.0},
                                       {"radius": 5.0}, variants=("std",))],
    "RadiusNeighborsRegressor": [Case("values", "reg", "closed", {"radius": 4.0},
                                      {"radius": 4.0}, variants=("std",))],
    "NearestCentroid": [Case("values", "clf", "same_class")],
    # --- decompositions and embeddings
    "PCA": [Case("transform", "clf", "closed", {"n_components": 3}, {"n_components": 3},
                 attrs=("explained_variance_", "explained_variance_ratio_"))],
    # Both sides' default batches (5 * n_features rows): each merge truncates to n_components,
    # so on wine's class-ordered rows the answer is not one batch's, and must still agree.
    "IncrementalPCA": [Case("transform", "clf", "iterative", {"n_components": 3},
                            {"n_components": 3})],
    "KernelPCA": [Case("transform", "clf", "iterative",
                       {"n_components": 3, "kernel": "rbf", "gamma": 0.05},
                       {"n_components": 3, "kernel": "rbf", "gamma": 0.05})],
    "FastICA": [Case("sources", "blobs", "loose", {"n_components": 2, "random_state": 0},
                     {"n_components": 2, "random_state": 0, "whiten": "unit-variance"})],
    # By design a random start and multiplicative updates: the reference's init="random",
    # solver="mu".
    "NMF": [Case("factorisation", "clf", "loose", {"n_components": 3, "max_iter": 500},
                 {"n_components": 3, "max_iter": 500, "init": "random", "solver": "mu"},
                 variants=("raw", "unit"))],
    "LatentDirichletAllocation": [Case("topics", "clf", "loose",
                                       {"n_components": 3, "random_state": 0},
                                       {"n_components": 3, "random_state": 0},
                                       variants=("raw",))],
    "TruncatedSVD": [Case("transform", "clf", "iterative", {"n_components": 3,
                                                           "random_state": 0},
                          {"n_components": 3, "random_state": 0})],
    "SparsePCA": [Case("reconstruction", "clf", "loose", {"n_components": 3, "alpha": 1.0,
                                                         "max_iter": 100, "random_state": 0},
                       {"n_components": 3, "alpha": 1.0, "max_iter": 100, "random_state": 0},
                       variants=("std",), reference="decomposition.DictionaryLearning")],
    "DictionaryLearning": [Case("reconstruction", "clf", "loose",
                                {"n_components": 3, "alpha": 1.0, "max_iter": 100,
                                 "random_state": 0},
                                {"n_components": 3, "alpha": 1.0, "max_iter": 100,
                                 "random_state": 0},
                                variants=("std",))],
    "FactorAnalysis": [Case("factor_model", "clf", "loose",
                            {"n_components": 2, "tol": 1e-6, "max_iter": 20000},
                            {"n_components": 2, "tol": 1e-6, "max_iter": 20000,
                             "svd_method": "lapack"}, variants=("std",)),
                       # Unscaled, the reference's default stopping (an absolute change of the
                       # log-likelihood) ends after 4 iterations at tol 1e-6: both converged.
                       Case("factor_model", "clf", "loose",
                            {"n_components": 2, "tol": 1e-8, "max_iter": 200000},
                            {"n_components": 2, "tol": 1e-8, "max_iter": 200000,
                             "svd_method": "lapack"}, variants=("raw",))],
    "TSNE": [Case("embedding", "clf", "score", {"n_components": 2, "random_state": 0},
                  {"n_components": 2, "random_state": 0, "init": "random"})],
    "BernoulliRBM": [Case("features", "clf", "score_loose",
                          {"n_components": 32, "n_iter": 50, "random_state": 0},
                          {"n_components": 32, "n_iter": 50, "random_state": 0},
                          variants=("unit",))],
    "RBFSampler": [Case("kernel", "clf", "score_loose", {"gamma": 0.05, "n_components": 300,
                                                        "random_state": 0},
                        {"gamma": 0.05, "n_components": 300, "random_state": 0})],
    "Nystroem": [Case("kernel", "clf", "score_loose", {"n_components": 60, "random_state": 0},
                      {"n_components": 60, "random_state": 0, "gamma": None})],
    # --- feature selection
    "SelectKBest": [Case("selection", "clf", "closed", {"score_func": "f_classif", "k": 5},
                         {"score_func": "f_classif", "k": 5}, label="f_classif"),
                    Case("selection", "reg", "closed", {"score_func": "f_regression", "k": 4},
                         {"score_func": "f_regression", "k": 4}, label="f_regression"),
                    Case("selection", "clf", "closed", {"score_func": "chi2", "k": 5},
                         {"score_func": "chi2", "k": 5}, variants=("raw",), label="chi2")],
    # --- preprocessing
    "StandardScaler": [Case("transform", "clf", "closed", attrs=("mean_", "scale_"))],
    "MinMaxScaler": [Case("transform", "clf", "closed", {"feature_range_min": -1.0,
                                                        "feature_range_max": 2.0},
                          {"feature_range": (-1.0, 2.0)})],
    "RobustScaler": [Case("transform", "clf", "closed")],
    "MaxAbsScaler": [Case("transform", "clf", "closed")],
    "Normalizer": [Case("transform", "clf", "closed")],
    "Binarizer": [Case("transform", "clf", "closed", {"threshold": 0.5}, {"threshold": 0.5})],
    "PolynomialFeatures": [Case("transform", "reg", "closed", {"degree": 2}, {"degree": 2})],
    "PowerTransformer": [Case("transform", "reg", "iterative"),
                         Case("transform", "reg", "iterative", {"method": "box-cox"},
                              {"method": "box-cox"}, variants=("raw",), label="box-cox")],
    "QuantileTransformer": [Case("transform", "reg", "closed", {"n_quantiles": 100},
                                 {"n_quantiles": 100})],
    "OneHotEncoder": [Case("encode", "clf", "closed", {}, {"sparse_output": False},
                           variants=("codes",))],
    "OrdinalEncoder": [Case("encode", "clf", "closed", variants=("codes",))],
    "LabelEncoder": [Case("labels_transform", "clf", "closed", variants=("raw",))],
    "LabelBinarizer": [Case("labels_transform", "clf", "closed", variants=("raw",))],
    "SimpleImputer": [Case("impute", "reg", "closed", {"strategy": s}, {"strategy": s},
                           label=s) for s in ("mean", "median", "most_frequent")],
    "KNNImputer": [Case("impute", "reg", "closed", {"n_neighbors": 5}, {"n_neighbors": 5})],
    "IterativeImputer": [Case("impute", "reg", "loose", {"max_iter": 100, "tol": 1e-10},
                              {"max_iter": 100, "tol": 1e-12, "random_state": 0,
                               "imputation_order": "ascending"})],
    "TfidfTransformer": [Case("transform", "clf", "closed", variants=("counts",))],
    # --- naive Bayes, discriminant analysis, networks, processes
    "GaussianNB": [Case("values", "clf", "same_class")],
    "MultinomialNB": [Case("values", "clf", "same_class", variants=("raw",))],
    "BernoulliNB": [Case("values", "clf", "same_class", {"binarize": 0.0}, {"binarize": 0.0})],
    "MLPClassifier": [Case("score", "clf", "score_loose", {"hidden_layer_sizes": [32],
                                                          "max_iter": 300,
                                                          "random_state": 0},
                           {"hidden_layer_sizes": (32,), "max_iter": 300, "random_state": 0})],
    "MLPRegressor": [Case("score", "reg", "score_loose", {"hidden_layer_sizes": [32],
                                                         "max_iter": 500,
                                                         "learning_rate_init": 0.01,
                                                         "random_state": 0},
                          {"hidden_layer_sizes": (32,), "max_iter": 500,
                           "learning_rate_init": 0.01, "random_state": 0})],
    "LinearDiscriminantAnalysis": [Case("values", "clf", "same_class")],
    "QuadraticDiscriminantAnalysis": [Case("values", "clf", "ties")],
    "GaussianProcessRegressor": [Case("score", "reg", "score",
                                      {"n_restarts_optimizer": 0, "random_state": 0},
                                      {"random_state": 0, "normalize_y": True})],
    "IsotonicRegression": [Case("isotonic", "reg", "closed", variants=("raw",))],
    "LabelPropagation": [Case("semi", "clf", "ties", {}, {"kernel": "knn", "n_neighbors": 7},
                              variants=("std",))],
    "LabelSpreading": [Case("semi", "clf", "ties", {"gamma": 0.1},
                            {"kernel": "knn", "n_neighbors": 7},
                            variants=("std",))],
    "OneVsRestClassifier": [Case("wrapped", "clf", "ties")],
    "OneVsOneClassifier": [Case("wrapped", "clf", "ties")],
    "CalibratedClassifierCV": [Case("calibration", "bin", "score", {"cv": 5}, {"cv": 5})],
    # --- covariance and cross decomposition (by design the reference's estimates are mapped
    # onto ours: see _reference_estimates)
    "EmpiricalCovariance": [Case("covariance", "clf", "closed",
                                 attrs=("covariance_", "precision_", "location_"))],
    # The shrinkage is computed from the (n - 1)-normalised matrix: a difference of order 1/n.
    "LedoitWolf": [Case("covariance", "clf", "loose",
                        attrs=("covariance_", "shrinkage_", "location_"))],
    # Both searches find the same best subset of these blobs: the estimates agree to rounding.
    "MinCovDet": [Case("covariance", "blobs", "closed", {"random_state": 0},
                       {"random_state": 0},
                       attrs=("location_", "covariance_", "raw_location_", "raw_covariance_",
                              "dist_"))],
    "GraphicalLasso": [Case("covariance", "clf", "loose", {"alpha": 0.1, "max_iter": 200},
                            {"alpha": 0.1, "max_iter": 200},
                            attrs=("covariance_", "precision_"))],
    "PLSRegression": [Case("values", "reg", "iterative", {"n_components": 2},
                           {"n_components": 2})],
    # By design CCA's weights are PLS weights: with one target it is PLSRegression.
    "CCA": [Case("values", "reg", "iterative", {"n_components": 1}, {"n_components": 1},
                 reference="cross_decomposition.PLSRegression")],
    # --- model selection and composition
    "RandomizedSearchCV": [Case("search", "reg", "closed")],
    "KFold": [Case("split", "clf", "closed", {"n_splits": 5}, {"n_splits": 5},
                   variants=("raw",))],
    "StratifiedKFold": [Case("split", "clf", "closed", {"n_splits": 5}, {"n_splits": 5},
                             variants=("raw",))],
    "GroupKFold": [Case("split", "clf", "closed", {"n_splits": 5}, {"n_splits": 5},
                        variants=("raw",))],
    "TimeSeriesSplit": [Case("split", "clf", "closed", {"n_splits": 5}, {"n_splits": 5},
                             variants=("raw",))],
    "train_test_split": [Case("train_test_split", "clf", "closed", variants=("raw",))],
    "ColumnTransformer": [Case("column_transformer", "clf", "closed")],
    "FeatureUnion": [Case("feature_union", "clf", "closed")],
    "ConvergenceWarning": [Case("warning", "clf", "closed", variants=("raw",))],
}

# Metrics: name -> (data, tolerance row, kind of input). Binary metrics take breast cancer's
# 0/1 labels, the rest wine's classes or diabetes' targets.
METRICS = {
    "accuracy_score": ("clf", "closed", "classes"),
    "precision_score": ("bin", "closed", "classes"),
    "recall_score": ("bin", "closed", "classes"),
    "f1_score": ("bin", "closed", "classes"),
    "jaccard_score": ("bin", "closed", "classes"),
    "confusion_matrix": ("clf", "closed", "classes"),
    "matthews_corrcoef": ("clf", "closed", "classes"),
    "cohen_kappa_score": ("clf", "closed", "classes"),
    "hamming_loss": ("clf", "closed", "classes"),
    "zero_one_loss": ("clf", "closed", "classes"),
    "balanced_accuracy_score": ("clf", "closed", "classes"),
    "log_loss": ("bin", "closed", "probability"),
    "brier_score_loss": ("bin", "closed", "probability"),
    "roc_auc_score": ("bin", "closed", "probability"),
    "average_precision_score": ("bin", "closed", "probability"),
    "hinge_loss": ("bin", "closed", "decision"),
    "r2_score": ("reg", "closed", "values"),
    "mean_squared_error": ("reg", "closed", "values"),
    "mean_absolute_error": ("reg", "closed", "values"),
    "root_mean_squared_error": ("reg", "closed", "values"),
    "median_absolute_error": ("reg", "closed", "values"),
    "explained_variance_score": ("reg", "closed", "values"),
    "max_error": ("reg", "closed", "values"),
    "mean_absolute_percentage_error": ("reg", "closed", "values"),
    "mean_squared_log_error": ("reg", "closed", "values"),
}


@pytest.fixture(scope="module", autouse=True)
def one_blas_thread():
    """The sweep's fits are small: one BLAS thread each side keeps them from contending."""
    threadpoolctl = pytest.importorskip("threadpoolctl")
    with threadpoolctl.threadpool_limits(limits=1):
        yield


# ---------------------------------------------------------------------------------------------
# Discovery


def _sklearn_counterpart(name):
    if name in RENAMED and RENAMED[name] is None:
        return None
    path = RENAMED.get(name)
    if path:
        module, attr = path.rsplit(".", 1)
        return getattr(importlib.import_module(f"sklearn.{module}"), attr)
    for module in SK_MODULES:
        found = getattr(importlib.import_module(f"sklearn.{module}"), name, None)
        if found is not None:
            return found
    return None


PUBLIC = tuple(ml.__all__)
COUNTERPARTS = {name: _sklearn_counterpart(name) for name in PUBLIC}


def test_every_public_name_is_placed_in_one_table():
    """A class or function added to verided.ml must be compared here or listed with a reason."""
    tables = {
        "CASES": set(CASES), "METRICS": set(METRICS), "NO_COUNTERPART": set(NO_COUNTERPART),
        "NOT_ON_THESE_DATA": set(NOT_ON_THESE_DATA), "OWNED_ELSEWHERE": set(OWNED_ELSEWHERE),
    }
    for name in PUBLIC:
        placed = [table for table, names in tables.items() if name in names]
        assert len(placed) == 1, f"{name} is in {placed or 'no table'}"
        if COUNTERPARTS[name] is None:
            assert placed == ["NO_COUNTERPART"], f"{name} has no scikit-learn counterpart"
        else:
            assert placed != ["NO_COUNTERPART"], f"{name} has {COUNTERPARTS[name]}"
    every = set().union(*tables.values())
    assert every <= set(PUBLIC), f"stale rows: {sorted(every - set(PUBLIC))}"
    assert set(PENDING_MLCOMP) <= set(CASES)
    ids = {p.id for p in _case_params()}
    assert set(FINDINGS) <= ids, f"stale findings: {sorted(set(FINDINGS) - ids)}"
    assert {row[0] for row in BY_DESIGN} <= set(PUBLIC)


def test_by_design_rows_are_documented():
    """Each by-design difference is in the class's docstring and in the README."""
    import pathlib

    readme = (pathlib.Path(__file__).resolve().parents[3] / "README.md").read_text()
    section = readme.split("### Differences to know when porting code", 1)[1].split("\n## ", 1)[0]
    for name, _, _ in BY_DESIGN:
        doc = getattr(ml, name).__doc__ or ""
        assert "scikit-learn" in doc, f"{name}'s docstring does not say how it differs"
        assert f"`{name}`" in section, f"README's porting differences do not name {name}"


# ---------------------------------------------------------------------------------------------
# Data


def _split(x, y, seed=0):
    order = np.random.default_rng(seed).permutation(len(x))
    cut = int(round(0.7 * len(x)))
    return x[order[:cut]], x[order[cut:]], y[order[:cut]], y[order[cut:]]


def _standardise(x):
    return (x - x.mean(axis=0)) / x.std(axis=0)


def _raw(data):
    if data == "clf":
        x, y = sk_datasets.load_wine(return_X_y=True)
    elif data == "bin":
        x, y = sk_datasets.load_breast_cancer(return_X_y=True)
    elif data == "reg":
        x, y = sk_datasets.load_diabetes(return_X_y=True, scaled=False)
    else:
        x, y = sk_datasets.make_blobs(n_samples=300, centers=4, n_features=3, cluster_std=1.0,
                                      random_state=0)
    return np.ascontiguousarray(x, dtype=float), y.astype(float)


def load(data, variant):
    x, y = _raw(data)
    if variant == "std":
        x = _standardise(x)
    elif variant == "unit":
        x = (x - x.min(axis=0)) / (x.max(axis=0) - x.min(axis=0))
    elif variant == "codes":
        x = np.floor(_standardise(x)[:, :4] * 2.0) / 2.0 + 0.25
    elif variant == "counts":
        x = np.round(x)
    return x, y


# ---------------------------------------------------------------------------------------------
# Checks


def _close(ours, theirs, tol, what):
    ours = np.asarray(ours, dtype=float)
    theirs = np.asarray(theirs, dtype=float)
    assert ours.shape == theirs.shape, f"{what}: shape {ours.shape} vs {theirs.shape}"
    scale = max(float(np.max(np.abs(theirs))) if theirs.size else 0.0, 1e-12)
    worst = float(np.max(np.abs(ours - theirs))) / scale if ours.size else 0.0
    assert worst <= tol, f"{what}: largest difference {worst:.3g} of the largest value (> {tol})"


def _align_signs(ours, theirs):
    ours = np.array(ours, dtype=float)
    for j in range(ours.shape[1]):
        if np.dot(ours[:, j], theirs[:, j]) < 0:
            ours[:, j] = -ours[:, j]
    return ours


def _same_classes(ours, theirs, tol, what):
    differ = float(np.mean(np.asarray(ours) != np.asarray(theirs)))
    assert differ <= tol, f"{what}: {differ:.1%} of the rows differ (> {tol:.0%})"


def _fit(est, x, y=None):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if y is None:
            est.fit(x)
        else:
            est.fit(x, y)
    return est


def _held_out(y_true, y_pred, classify):
    if classify:
        return sk_metrics.accuracy_score(y_true, y_pred)
    return sk_metrics.r2_score(y_true, y_pred)


def check_values(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    xtr, xte, ytr, yte = _split(x, y)
    _fit(ours, xtr, ytr)
    _fit(theirs, xtr, ytr)
    if case.data in ("clf", "bin"):
        _same_classes(ours.predict(xte), theirs.predict(xte), tol, f"{name} predictions")
    else:
        _close(ours.predict(xte), theirs.predict(xte), tol, f"{name} predictions")


def check_score(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    xtr, xte, ytr, yte = _split(x, y)
    _fit(ours, xtr, ytr)
    _fit(theirs, xtr, ytr)
    classify = case.data in ("clf", "bin")
    a = _held_out(yte, ours.predict(xte), classify)
    b = _held_out(yte, theirs.predict(xte), classify)
    assert a >= b - tol, f"{name} held-out score {a:.4f} vs {b:.4f} (more than {tol} below)"


def check_outliers(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    xtr, xte, _, _ = _split(x, x[:, 0])
    if name == "OneClassSVM":
        _fit(ours, xtr, np.zeros(len(xtr)))  # by design its fit takes a target it ignores
    else:
        _fit(ours, xtr)
    _fit(theirs, xtr)
    tol = max(tol, 0.05) if "random_state" in case.ours else tol
    _same_classes(ours.predict(xte), theirs.predict(xte), tol, f"{name} inlier flags")


def check_labels(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    if name == "AffinityPropagation":
        # By design the default preference is the median similarity of distinct samples.
        similarity = -((x[:, None, :] - x[None, :, :]) ** 2).sum(axis=2)
        theirs.set_params(preference=float(np.median(similarity[~np.eye(len(x), dtype=bool)])))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        a = ours.fit_predict(x)
        b = theirs.fit_predict(x)
    ari = sk_metrics.adjusted_rand_score(b, a)
    assert 1.0 - ari <= tol, f"{name} adjusted Rand index {ari:.4f}"
    for attr in case.attrs:
        _close(getattr(ours, attr), getattr(theirs, attr), TOLERANCE["iterative"],
               f"{name}.{attr}")


def check_seeded_labels(name, case, ours, theirs, tol):
    """Random starts on both sides: the median adjusted Rand index over three seeds, each
    side against the blobs' own labels."""
    x, truth = load(case.data, case.variant)
    scores = []
    for make, kwargs in ((type(ours), case.ours), (type(theirs), case.theirs)):
        runs = []
        for seed in (0, 1, 2):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                labels = make(**{**kwargs, "random_state": seed}).fit_predict(x)
            runs.append(sk_metrics.adjusted_rand_score(truth, labels))
        scores.append(float(np.median(runs)))
    a, b = scores
    assert a >= b - tol, f"{name} median adjusted Rand index {a:.4f} vs {b:.4f}"


def _off_tied_quantiles(theirs, x):
    """Cells whose value is not one of the reference's quantiles of its column."""
    return np.array([[v not in set(theirs.quantiles_[:, j]) for j, v in enumerate(row)]
                     for row in x])


def check_truth_labels(name, case, ours, theirs, tol):
    """Each side's adjusted Rand index against the blobs' own labels."""
    x, truth = load(case.data, case.variant)
    a = sk_metrics.adjusted_rand_score(truth, ours.fit_predict(x))
    b = sk_metrics.adjusted_rand_score(truth, theirs.fit_predict(x))
    assert a >= b - tol, f"{name} adjusted Rand index to the blobs {a:.4f} vs {b:.4f}"


def check_transform(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    xtr, xte, _, _ = _split(x, y)
    _fit(ours, xtr)
    _fit(theirs, xtr)
    a = np.asarray(ours.transform(xte), dtype=float)
    b = theirs.transform(xte)
    b = np.asarray(b.toarray() if hasattr(b, "toarray") else b, dtype=float)
    if name == "PolynomialFeatures":
        # By design the terms come in another order: compare the same monomials.
        a, b = _by_columns(a), _by_columns(b)
    if name == "QuantileTransformer":
        # By design a value on a run of tied quantiles maps elsewhere: compare the others.
        keep = _off_tied_quantiles(theirs, xte)
        assert keep.mean() > 0.25
        a, b = a[keep], b[keep]
    if name in ("PCA", "IncrementalPCA", "KernelPCA", "TruncatedSVD", "FactorAnalysis"):
        a = _align_signs(a, b)
    _close(a, b, tol, f"{name} transform")
    for attr in case.attrs:
        _close(getattr(ours, attr), getattr(theirs, attr), tol, f"{name}.{attr}")


def _by_columns(m):
    order = sorted(range(m.shape[1]), key=lambda j: tuple(np.round(m[:, j], 9)))
    return m[:, order]


def check_encode(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    _fit(ours, x)
    _fit(theirs, x)
    _close(ours.transform(x), theirs.transform(x), tol, f"{name} transform")


def check_calibration(name, case, ours, theirs, tol):
    from sklearn.linear_model import LogisticRegression

    x, y = load(case.data, case.variant)
    xtr, xte, ytr, yte = _split(x, y)
    base = LogisticRegression(C=0.05, max_iter=2000).fit(xtr, ytr)
    # Ours calibrates a decision function's values; the reference wraps a classifier of the
    # same one-column input.
    dtr = base.decision_function(xtr).reshape(-1, 1)
    dte = base.decision_function(xte).reshape(-1, 1)
    _fit(ours, dtr, ytr)
    _fit(theirs, dtr, ytr)
    a = sk_metrics.accuracy_score(yte, ours.predict(dte))
    b = sk_metrics.accuracy_score(yte, theirs.predict(dte))
    assert a >= b - tol, f"{name} held-out accuracy {a:.4f} vs {b:.4f}"


def check_factor_model(name, case, ours, theirs, tol):
    """Factors are defined up to a rotation: compare the loadings' Gram matrix W'W."""
    x, _ = load(case.data, case.variant)
    _fit(ours, x)
    _fit(theirs, x)
    w, v = np.asarray(ours.components_), np.asarray(theirs.components_)
    _close(w.T @ w, v.T @ v, tol, f"{name} components_' components_")


def check_sources(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        a = np.asarray(ours.fit_transform(x))
        b = np.asarray(theirs.fit_transform(x))
    k = b.shape[1]
    corr = np.abs(np.corrcoef(a.T, b.T)[:k, k:])
    worst = float(np.min(corr.max(axis=1)))
    assert 1.0 - worst <= tol, f"{name}: a source matches none of the reference's ({worst:.4f})"


def check_reconstruction(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    errors = []
    for est in (ours, theirs):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            codes = np.asarray(est.fit_transform(x))
        recon = codes @ np.asarray(est.components_)
        errors.append(np.linalg.norm(x - recon) / np.linalg.norm(x))
    a, b = errors
    assert a <= b * (1.0 + tol) + 1e-12, f"{name} relative reconstruction error {a:.4f} vs {b:.4f}"


def _reference_code(x, components):
    """The reference's code of x against fixed components, made as transform makes it here:
    100 multiplicative updates from the flat start sqrt(mean(x) / k), no stopping test."""
    from sklearn.decomposition import non_negative_factorization

    components = np.array(components, dtype=float)
    code, _, _ = non_negative_factorization(x, H=components, n_components=len(components),
                                            update_H=False, solver="mu", max_iter=100, tol=0.0)
    return code


def check_factorisation(name, case, ours, theirs, tol):
    """transform against the reference's code for the same components, then both fits from
    random starts (five seeds each side) by the median relative error of X against the code
    times the components, each side's code made as transform makes it."""
    x, _ = load(case.data, case.variant)
    _fit(ours, x)
    _close(ours.transform(x), _reference_code(x, ours.components_), TOLERANCE["closed"],
           f"{name} transform")
    errors = []
    for seeded, code in ((lambda seed: type(ours)(**case.ours, random_state=seed),
                          lambda est: est.fit_transform(x)),
                         (lambda seed: type(theirs)(**case.theirs, random_state=seed),
                          lambda est: _reference_code(x, _fit(est, x).components_))):
        runs = []
        for seed in range(5):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                est = seeded(seed)
                codes = np.asarray(code(est))
            recon = codes @ np.asarray(est.components_)
            runs.append(np.linalg.norm(x - recon) / np.linalg.norm(x))
        errors.append(float(np.median(runs)))
    a, b = errors
    assert a <= b * (1.0 + tol), f"{name} median relative reconstruction error {a:.4f} vs {b:.4f}"


def check_topics(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    entropies = []
    for est in (ours, theirs):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            doc_topic = np.asarray(est.fit_transform(x))
        topic_word = np.asarray(est.components_)
        topic_word = topic_word / topic_word.sum(axis=1, keepdims=True)
        fitted = np.maximum(doc_topic @ topic_word, 1e-300)
        entropies.append(-(x * np.log(fitted)).sum() / x.sum())
    a, b = entropies
    assert a <= b * (1.0 + tol), f"{name} per-word cross-entropy {a:.5f} vs {b:.5f}"


def check_embedding(name, case, ours, theirs, tol):
    from sklearn.manifold import trustworthiness

    x, _ = load(case.data, case.variant)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        a = trustworthiness(x, np.asarray(ours.fit_transform(x)), n_neighbors=5)
        b = trustworthiness(x, np.asarray(theirs.fit_transform(x)), n_neighbors=5)
    assert abs(a - b) <= tol, f"{name} trustworthiness {a:.4f} vs {b:.4f}"


def _downstream_accuracy(features_train, ytr, features_test, yte):
    from sklearn.linear_model import LogisticRegression

    model = LogisticRegression(max_iter=2000).fit(features_train, ytr)
    return model.score(features_test, yte)


def check_features(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    xtr, xte, ytr, yte = _split(x, y)
    scores = []
    for est in (ours, theirs):
        _fit(est, xtr)
        scores.append(_downstream_accuracy(est.transform(xtr), ytr, est.transform(xte), yte))
    a, b = scores
    assert a >= b - tol, f"{name}: accuracy on its features {a:.4f} vs {b:.4f}"


def check_kernel(name, case, ours, theirs, tol):
    from sklearn.metrics.pairwise import rbf_kernel

    x, _ = load(case.data, case.variant)
    gamma = case.ours.get("gamma", 1.0 / x.shape[1])
    exact = rbf_kernel(x, gamma=gamma)
    errors = []
    for est in (ours, theirs):
        _fit(est, x)
        z = np.asarray(est.transform(x))
        errors.append(np.linalg.norm(z @ z.T - exact) / np.linalg.norm(exact))
    a, b = errors
    assert a <= b + tol, f"{name} kernel approximation error {a:.4f} vs {b:.4f}"


def check_selection(name, case, ours, theirs, tol):
    from sklearn import feature_selection

    theirs.set_params(score_func=getattr(feature_selection, case.theirs["score_func"]))
    x, y = load(case.data, case.variant)
    _fit(ours, x, y)
    _fit(theirs, x, y)
    _close(ours.scores_, theirs.scores_, tol, f"{name} scores_")
    _close(ours.pvalues_, theirs.pvalues_, 1e-6, f"{name} pvalues_")
    _close(ours.transform(x), theirs.transform(x), tol, f"{name} transform")


def check_labels_transform(name, case, ours, theirs, tol):
    _, y = load(case.data, case.variant)
    labels = y + 3.0
    ours.fit(labels)
    theirs.fit(labels)
    _close(ours.transform(labels), theirs.transform(labels), tol, f"{name} transform")


def _with_holes(x, seed=1, share=0.1):
    holes = np.array(x, dtype=float)
    mask = np.random.default_rng(seed).random(holes.shape) < share
    holes[mask] = np.nan
    return holes


def check_impute(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    holes = _with_holes(x)
    _fit(ours, holes)
    _fit(theirs, holes)
    _close(ours.transform(holes), theirs.transform(holes), tol, f"{name} transform")


def check_isotonic(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    xtr, xte, ytr, yte = _split(x[:, 2], y)
    ours.fit(xtr.reshape(-1, 1), ytr)
    theirs.fit(xtr, ytr)
    _close(ours.predict(xte.reshape(-1, 1)), theirs.predict(xte), tol, f"{name} predictions")


def check_semi(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    partial = y.copy()
    partial[np.random.default_rng(2).random(len(y)) < 0.7] = -1
    _fit(ours, x, partial)
    _fit(theirs, x, partial.astype(int))
    _same_classes(ours.predict(x), theirs.predict(x), tol, f"{name} predictions")


def check_wrapped(name, case, ours, theirs, tol):
    check_values(name, case, ours, theirs, tol)


def _reference_estimates(name, case, theirs, x):
    """The reference's fitted estimates in this library's conventions (the by-design rows):
    the sample covariance divides by n - 1. MinCovDet's estimates are the reference's own."""
    from sklearn import covariance

    n = x.shape[0]
    unbiased = n / (n - 1)
    if name == "EmpiricalCovariance":
        return {"covariance_": theirs.covariance_ * unbiased,
                "precision_": theirs.precision_ / unbiased, "location_": theirs.location_}
    if name == "LedoitWolf":
        return {"covariance_": theirs.covariance_ * unbiased, "shrinkage_": theirs.shrinkage_,
                "location_": theirs.location_}
    if name == "MinCovDet":
        return {attr: getattr(theirs, attr) for attr in case.attrs}
    alpha = case.ours["alpha"]
    start = np.cov(x, rowvar=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cov, precision = covariance.graphical_lasso(start, alpha=alpha, max_iter=1000,
                                                    tol=1e-8)
    return {"covariance_": cov, "precision_": precision}


def check_covariance(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    _fit(ours, x)
    _fit(theirs, x)
    reference = _reference_estimates(name, case, theirs, x)
    for attr in case.attrs:
        _close(getattr(ours, attr), reference[attr], tol, f"{name}.{attr}")


def check_search(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    _fit(ours, x, y)
    _fit(theirs, x, y)
    assert ours.best_params_ == theirs.best_params_
    assert abs(ours.best_score_ - theirs.best_score_) <= 1e-8


def check_split(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    groups = np.arange(len(x)) % 17
    ours_args = {"GroupKFold": (len(x), groups), "StratifiedKFold": (y,)}.get(name, (len(x),))
    a = [(sorted(map(int, tr)), sorted(map(int, te))) for tr, te in ours.split(*ours_args)]
    b = [(sorted(map(int, tr)), sorted(map(int, te)))
         for tr, te in theirs.split(x, y, groups.astype(int))]
    if name == "GroupKFold":
        # By design other groups: compare the fold sizes.
        a, b = sorted(len(te) for _, te in a), sorted(len(te) for _, te in b)
    assert a == b, f"{name} folds differ"


def check_train_test_split(name, case, ours, theirs, tol):
    x, y = load(case.data, case.variant)
    xtr, xte, ytr, yte = ml.train_test_split(x, y, test_size=0.25, random_state=0)
    rtr, rte, _, _ = theirs(x, y, test_size=0.25, random_state=0)
    assert (len(xtr), len(xte)) == (len(rtr), len(rte))
    assert sorted(map(tuple, np.vstack([xtr, xte]))) == sorted(map(tuple, x))
    xtr, xte, _, _ = ml.train_test_split(x, y, test_size=0.25, shuffle=False)
    rtr, rte, _, _ = theirs(x, y, test_size=0.25, shuffle=False)
    _close(xte, rte, 0.0, "unshuffled test rows")


def check_column_transformer(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    _close(ours.fit_transform(x), theirs.fit_transform(x), tol, f"{name} fit_transform")


def check_feature_union(name, case, ours, theirs, tol):
    x, _ = load(case.data, case.variant)
    b = theirs.fit_transform(x)
    _close(_align_signs(ours.fit_transform(x), b), b, tol, f"{name} fit_transform")


def check_warning(name, case, ours, theirs, tol):
    assert issubclass(ours, Warning) and issubclass(ours, UserWarning) == issubclass(
        theirs, UserWarning)


CHECKS = {name[len("check_"):]: fn for name, fn in globals().items() if name.startswith("check_")}


# ---------------------------------------------------------------------------------------------
# Building both sides


def _ours_estimators(name):
    if name in ("OneVsRestClassifier", "OneVsOneClassifier"):
        return getattr(ml, name)(ml.LogisticRegression(c=1.0, max_iter=2000))
    if name == "RandomizedSearchCV":
        # With replacement by design: 40 draws reach all four values.
        return ml.RandomizedSearchCV(ml.Ridge(), {"alpha": [0.01, 0.1, 1.0, 10.0]}, n_iter=40,
                                     cv=5, random_state=0)
    if name == "ColumnTransformer":
        return ml.ColumnTransformer([("scale", ml.StandardScaler(), [0, 1, 2]),
                                     ("range", ml.MinMaxScaler(), [5, 6])],
                                    remainder="passthrough")
    if name == "FeatureUnion":
        return ml.FeatureUnion([("pca", ml.PCA(n_components=2)),
                                ("scale", ml.StandardScaler())])
    return None


def _their_estimators(name, reference):
    from sklearn import linear_model, preprocessing, decomposition, compose, model_selection, \
        pipeline

    if name in ("OneVsRestClassifier", "OneVsOneClassifier"):
        return reference(linear_model.LogisticRegression(C=1.0, max_iter=2000))
    if name == "RandomizedSearchCV":
        return reference(linear_model.Ridge(), {"alpha": [0.01, 0.1, 1.0, 10.0]}, n_iter=4,
                         cv=model_selection.KFold(5), random_state=0, scoring="r2")
    if name == "ColumnTransformer":
        return reference([("scale", preprocessing.StandardScaler(), [0, 1, 2]),
                          ("range", preprocessing.MinMaxScaler(), [5, 6])],
                         remainder="passthrough")
    if name == "FeatureUnion":
        return pipeline.FeatureUnion([("pca", decomposition.PCA(n_components=2)),
                                      ("scale", preprocessing.StandardScaler())])
    if name in ("StackingClassifier", "VotingClassifier", "StackingRegressor",
                "VotingRegressor"):
        return _their_tree_ensemble(name, reference)
    if name == "CalibratedClassifierCV":
        return reference(linear_model.LogisticRegression(), cv=5)
    if name == "IterativeImputer":
        params = {k: v for k, v in CASES[name][0].theirs.items()}
        return _ObservedRangeImputer(**params)
    return None


class _ObservedRangeImputer(impute.IterativeImputer):
    """The reference's IterativeImputer bounded by each column's observed range, as ours is
    (it refuses equal bounds, so a constant column gets a width of 1e-12)."""

    def fit_transform(self, X, y=None, **params):
        lower, upper = np.nanmin(X, axis=0), np.nanmax(X, axis=0)
        self.min_value, self.max_value = lower, np.maximum(upper, lower + 1e-12)
        return super().fit_transform(X, y, **params)


def _their_tree_ensemble(name, reference):
    from sklearn import tree

    classify = name.endswith("Classifier")
    make = tree.DecisionTreeClassifier if classify else tree.DecisionTreeRegressor
    depths = [3, 5, None] if name.startswith("Voting") else [3, 5]
    members = [(f"t{i}", make(max_depth=d, random_state=0)) for i, d in enumerate(depths)]
    if name.startswith("Voting"):
        return reference(members)
    return reference(members, final_estimator=make(max_depth=3, random_state=0), cv=5)


def _case_params():
    params = []
    for name, cases in CASES.items():
        for case in cases:
            for variant in case.variants:
                label = "-".join(part for part in (name, case.label, variant) if part)
                marks = ()
                if label in FINDINGS:
                    marks = (pytest.mark.xfail(strict=True, reason=FINDINGS[label]),)
                params.append(pytest.param(name, case, variant, id=label, marks=marks))
    return params


@pytest.mark.parametrize("name, case, variant", _case_params())
def test_class_matches_reference(name, case, variant):
    case = _Bound(case, variant)
    reference = COUNTERPARTS[name]
    if case.reference:
        module, attr = case.reference.rsplit(".", 1)
        reference = getattr(importlib.import_module(f"sklearn.{module}"), attr)
    check = CHECKS[case.check]
    if case.check in ("train_test_split", "warning"):
        check(name, case, getattr(ml, name), reference, TOLERANCE[case.tol])
        return
    ours = _ours_estimators(name) or getattr(ml, name)(**case.ours)
    theirs = _their_estimators(name, reference)
    if theirs is None:
        theirs = reference(**{k: v for k, v in case.theirs.items() if v is not None})
    check(name, case, ours, theirs, TOLERANCE[case.tol])


class _Bound:
    """A case with the variant of its data chosen."""

    def __init__(self, case, variant):
        self.__dict__.update(case.__dict__)
        self.variant = variant


# ---------------------------------------------------------------------------------------------
# Metrics


def _metric_inputs(data, kind):
    from sklearn.linear_model import LinearRegression, LogisticRegression

    x, y = load(data, "std")
    xtr, xte, ytr, yte = _split(x, y)
    if data == "reg":
        return yte, LinearRegression().fit(xtr, ytr).predict(xte)
    model = LogisticRegression(C=0.05, max_iter=2000).fit(xtr, ytr)
    if kind == "classes":
        return yte, model.predict(xte).astype(float)
    if kind == "probability":
        return yte, model.predict_proba(xte)[:, 1]
    return yte, model.decision_function(xte)


@pytest.mark.parametrize("name", list(METRICS))
def test_metric_matches_reference(name):
    data, tol, kind = METRICS[name]
    y_true, given = _metric_inputs(data, kind)
    ours = getattr(ml, name)(np.ascontiguousarray(y_true), np.ascontiguousarray(given))
    theirs = COUNTERPARTS[name](y_true, given)
    _close(ours, theirs, TOLERANCE[tol], name)

// What the ML topic provides to the module: the ML classes, bound flat in `_verided` under
// the module name "verided.ml". The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include <iterator>
#include <vector>

#include "bindings/python/ml/automl_class.hpp"
#include "bindings/python/ml/boosting_classes.hpp"
#include "bindings/python/ml/clustering_classes.hpp"
#include "bindings/python/ml/column_transformer_class.hpp"
#include "bindings/python/ml/count_vectorizer_class.hpp"
#include "bindings/python/ml/cv_splitter_classes.hpp"
#include "bindings/python/ml/dictionary_covariance_centroid_classes.hpp"
#include "bindings/python/ml/decomposition_classes.hpp"
#include "bindings/python/ml/density_clustering_classes.hpp"
#include "bindings/python/ml/device_context_class.hpp"
#include "bindings/python/ml/discriminant_gp_classes.hpp"
#include "bindings/python/ml/embedding_quantile_classes.hpp"
#include "bindings/python/ml/matrix_decomposition_classes.hpp"
#include "bindings/python/ml/drift_classes.hpp"
#include "bindings/python/ml/encoder_classes.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/estimator_catalogue_functions.hpp"
#include "bindings/python/ml/engine_classes.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/experiment_tracker_class.hpp"
#include "bindings/python/ml/explorer_classes.hpp"
#include "bindings/python/ml/feature_store_classes.hpp"
#include "bindings/python/ml/grid_search.hpp"
#include "bindings/python/ml/inference_server_classes.hpp"
#include "bindings/python/ml/isolation_forest_class.hpp"
#include "bindings/python/ml/isotonic_propagation_ovo_classes.hpp"
#include "bindings/python/ml/kmeans_class.hpp"
#include "bindings/python/ml/kmeans_spectral_affinity_classes.hpp"
#include "bindings/python/ml/least_squares_classes.hpp"
#include "bindings/python/ml/metric_functions.hpp"
#include "bindings/python/ml/mixture_classes.hpp"
#include "bindings/python/ml/model_visualizer_class.hpp"
#include "bindings/python/ml/multiclass_calibration_classes.hpp"
#include "bindings/python/ml/neighbor_classes.hpp"
#include "bindings/python/ml/onnx_bridge_classes.hpp"
#include "bindings/python/ml/penalised_linear_classes.hpp"
#include "bindings/python/ml/pipeline_classes.hpp"
#include "bindings/python/ml/polynomial_power_imputer_classes.hpp"
#include "bindings/python/ml/preprocessing_classes.hpp"
#include "bindings/python/ml/profile_device_functions.hpp"
#include "bindings/python/ml/py_estimator.hpp"
#include "bindings/python/ml/randomized_search.hpp"
#include "bindings/python/ml/registry_classes.hpp"
#include "bindings/python/ml/robust_glm_classes.hpp"
#include "bindings/python/ml/scaler_classes.hpp"
#include "bindings/python/ml/svm_classes.hpp"
#include "bindings/python/ml/tfidf_hashing_classes.hpp"
#include "bindings/python/ml/transformer_classes.hpp"
#include "bindings/python/ml/tree_classes.hpp"
#include "bindings/python/ml/tree_combination_classes.hpp"
#include "bindings/python/ml/tree_ensemble_classes.hpp"
#include "bindings/python/ml/workflow_classes.hpp"

namespace verided::py::ml {

namespace {

// The table is constexpr, so every entry must be a compile-time constant, and listing a class here
// creates no Python object yet. `cls` names a bound type, `fn` takes the address of a function
// that yields a method definition, such as `register_py_estimator_def`, and `exc` names an
// exception. A new class needs its header included above and one entry here. The array's length is
// deduced and `entries` walks it from begin to end, so there is no count to keep in step.
constexpr Provided kEntries[]{
    // Entries are not grouped by topic: PyIncrementalPCA stands far from PyPCA, and PyKFold far
    // from PyGroupKFold. Search for the name before adding one, as nothing in this table or in
    // `entries` looks for duplicates. Metric functions do not belong here; they come from
    // `metric_function_entries` and are appended below.
    cls<PySGDClassifier>(), cls<PySGDRegressor>(), cls<PyARDRegression>(), cls<PyBayesianRidge>(),
    cls<PyHuberRegressor>(), cls<PyGammaRegressor>(), cls<PyDartRegressor>(),
    cls<PyElasticNet>(), cls<PyPerceptron>(), cls<PyLinearSVC>(), cls<PyLinearSVR>(),
    cls<PyOneClassSVM>(), cls<PyBernoulliNB>(), cls<PyGaussianNB>(), cls<PyKernelPCA>(),
    cls<PySparsePCA>(),  cls<PyRBFSampler>(),  cls<PyNystroem>(),    cls<PyBernoulliRBM>(),
    cls<PyStandardScaler>(), cls<PyRobustScaler>(), cls<PyMaxAbsScaler>(), cls<PyMinMaxScaler>(),
    cls<PyNormalizer>(), cls<PyBinarizer>(), cls<PyKNNImputer>(), cls<PyLabelEncoder>(), cls<PySelectKBest>(),
    cls<PyMeanShift>(), cls<PyLedoitWolf>(), cls<PyMinCovDet>(), cls<PyGroupKFold>(),
    cls<PyPipeline>(), cls<PyFeatureUnion>(),
    cls<PyGridSearchCV>(), fn<&train_test_split_def>(), fn<&cross_val_score_def>(), fn<&register_py_estimator_def>(),
    fn<&unregister_py_estimator_def>(), fn<&registered_estimator_ids_def>(), cls<PyMlEngine>(), cls<PyMlWorkflow>(),
    cls<PyDriftMonitor>(), cls<PyFeatureStore>(), cls<PyDataExplorer>(), cls<PyAlertConfig>(), fn<&list_estimators_def>(), fn<&estimator_count_def>(),
    cls<PyModelRegistry>(), cls<PyInferenceServer>(), cls<PyIncrementalPCA>(), cls<PyTruncatedSVD>(),
    cls<PyFactorAnalysis>(), cls<PyIsolationForest>(), cls<PySimpleImputer>(), cls<PyOrdinalEncoder>(),
    cls<PyOneHotEncoder>(), cls<PyLabelBinarizer>(), cls<PyCountVectorizer>(), cls<PyMLPClassifier>(),
    cls<PyMLPRegressor>(), cls<PyGaussianMixture>(), cls<PyGraphicalLasso>(), cls<PyLabelSpreading>(),
    cls<PyPLSRegression>(), cls<PyMultinomialNB>(), fn<&data_profile_def>(), fn<&device_def>(),
    cls<PyLinearRegression>(), cls<PyRidgeClassifier>(), cls<PyLogisticRegression>(),
    cls<PyExperimentTracker>(), cls<PyRandomizedSearchCV>(), cls<PyStratifiedKFold>(), cls<PyTimeSeriesSplit>(),
    cls<PyModelVisualizer>(), cls<PyRANSACRegressor>(), cls<PyTheilSenRegressor>(), cls<PyPoissonRegressor>(),
    cls<PyTweedieRegressor>(), cls<PyColumnTransformer>(),
    cls<PyDecisionTreeRegressor>(), cls<PyDecisionTreeClassifier>(), cls<PyRandomForestRegressor>(),
    cls<PyRandomForestClassifier>(), cls<PyExtraTreesClassifier>(),
    cls<PyRidge>(), cls<PyRidgeCV>(), cls<PyLasso>(), cls<PyKMeans>(), cls<PyAutoMl>(),
    cls<PyPCA>(), cls<PyFastICA>(), cls<PyNMF>(), cls<PyLatentDirichletAllocation>(),
    cls<PyGradientBoostingClassifier>(), cls<PyGradientBoostingRegressor>(), cls<PyHistGradientBoostingRegressor>(),
    cls<PyHistGradientBoostingClassifier>(),
    cls<PyPolynomialFeatures>(), cls<PyPowerTransformer>(), cls<PyIterativeImputer>(),
    cls<PyTfidfTransformer>(), cls<PyTfidfVectorizer>(), cls<PyHashingVectorizer>(),
    cls<PyBaggingRegressor>(), cls<PyBaggingClassifier>(), cls<PyAdaBoostRegressor>(), cls<PyAdaBoostClassifier>(),
    cls<PyExtraTreesRegressor>(), cls<PyStackingRegressor>(), cls<PyStackingClassifier>(), cls<PyVotingRegressor>(),
    cls<PyVotingClassifier>(), cls<PyMiniBatchKMeans>(), cls<PySpectralClustering>(), cls<PyAffinityPropagation>(), exc<kConvergenceWarning>(),
    cls<PyIsotonicRegression>(), cls<PyLabelPropagation>(), cls<PyOneVsOneClassifier>(), cls<PyDictionaryLearning>(),
    cls<PyEmpiricalCovariance>(), cls<PyNearestCentroid>(),
    cls<PySVC>(), cls<PySVR>(), cls<PyNuSVC>(), cls<PyNuSVR>(),
    cls<PyLinearDiscriminantAnalysis>(), cls<PyQuadraticDiscriminantAnalysis>(), cls<PyGaussianProcessRegressor>(),
    cls<PyCCA>(),
    cls<PyKNeighborsClassifier>(), cls<PyKNeighborsRegressor>(), cls<PyRadiusNeighborsClassifier>(),
    cls<PyRadiusNeighborsRegressor>(),
    cls<PyOneVsRestClassifier>(), cls<PyCalibratedClassifierCV>(),
    cls<PyDBSCAN>(), cls<PyHDBSCAN>(), cls<PyOPTICS>(), cls<PyAgglomerativeClustering>(), cls<PyBirch>(),
    cls<PyTSNE>(), cls<PyQuantileTransformer>(), cls<PyKFold>(), cls<PyRFE>(),
    cls<PyOnnxBridge>(), cls<PyOnnxMetadata>(), cls<PyUseDevice>(),
};

}  // namespace

// The classes and functions above, then the metric functions.
std::span<const Provided> entries() {
  // The list is built on the first call and kept for the rest of the program. The language makes
  // this initialisation run once even if several threads arrive together, and should it throw, the
  // next call tries again. The static is what keeps the returned span valid: a span owns nothing,
  // so one over an ordinary local vector would dangle as soon as the function returned. Being
  // const, the vector cannot grow later and move its elements away from spans already handed out.
  static const std::vector<Provided> all = [] {
    // A vector is needed because the metric entries come from a function call, so the total is not
    // fixed by the array. The table is copied first, which keeps each entry at its own index:
    // PySGDClassifier is at 0, and the first metric, if there is one, follows at the table's
    // length.
    std::vector<Provided> v(std::begin(kEntries), std::end(kEntries));
    // Kept in a named variable so that both iterators below come from the same sequence; calling
    // the function once for each could pair iterators of two different ones.
    auto metrics = metric_function_entries();
    // The entries are copied into `v`, so the list does not depend on `metrics` after the lambda
    // ends. With no metrics this inserts nothing and the table stands alone.
    v.insert(v.end(), metrics.begin(), metrics.end());
    return v;
  }();
  // Converts to a span, a pointer and a length, without copying. Repeated calls therefore give
  // views of the same elements, which callers can read but not change.
  return all;
}

}  // namespace verided::py::ml

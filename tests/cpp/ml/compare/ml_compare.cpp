// ml_compare: runs one of our fits or measures on arrays stored as .npy files and prints
// the result, so that tests/python/ml can set it beside scikit-learn on the same bytes.
//
//   ml_compare ols X.npy y.npy FIT_INTERCEPT [W.npy]  -> coef..., then intercept, then rank
//   ml_compare metric NAME Y_TRUE.npy Y_PRED.npy      -> the value
//   ml_compare confusion Y_TRUE.npy Y_PRED.npy        -> the labels, then the counts row-major
//   ml_compare tree regressor|classifier X.npy y.npy Q.npy MAX_DEPTH|none MIN_SAMPLES_SPLIT
//                                                      -> the predictions for Q, then the leaf count
//   ml_compare neighbors ESTIMATOR X.npy y.npy Q.npy YQ.npy K_OR_RADIUS uniform|distance
//                        brute|tree|auto                -> the predictions for Q, then the score on Q, YQ
//     ESTIMATOR: knn_regressor, knn_classifier, radius_regressor, radius_classifier,
//     nearest_centroid (which ignores the last three arguments)
//   ml_compare ridge ALPHA SOLVER FIT_INTERCEPT X.npy y.npy [W.npy] -> coef..., intercept, n_iter
//   ml_compare ridge_classifier ALPHA SOLVER FIT_INTERCEPT X.npy y.npy -> rows, coef, intercepts
//   ml_compare ridge_cv FIT_INTERCEPT ALPHA... X.npy y.npy -> coef..., intercept, chosen alpha
//   ml_compare elastic_net ALPHA L1_RATIO MAX_ITER TOL FIT_INTERCEPT X.npy y.npy
//                                                     -> coef..., intercept, n_iter
//   ml_compare kernel euclidean|rbf G|poly D G C0 X.npy Y.npy  -> the p × q values row-major
//   ml_compare softmax S.npy                          -> the probabilities row-major
//   ml_compare rsvd K OVERSAMPLES N_ITER SEED A.npy   -> c, s, U, Vt (row-major, after svd_flip)
//   ml_compare svd_flip U.npy VT.npy                  -> U, Vt row-major
//   ml_compare logistic C MAX_ITER TOL PENALTY MULTI_CLASS SOLVER FIT_INTERCEPT L1_RATIO
//                       BALANCED X.npy y.npy [W.npy]           -> rows, coef, intercepts, n_iter count,
//                                                        n_iter, probabilities of X row-major
//   ml_compare sgd_classifier X.npy y.npy LOSS PENALTY ALPHA RATE ETA0 MAX_ITER AVERAGE
//              FIT_INTERCEPT SHUFFLE                 -> coef rows, intercepts, n_iter
//   ml_compare huber X.npy y.npy EPSILON ALPHA MAX_ITER TOL FIT_INTERCEPT
//                                                      -> coef..., intercept, scale, n_iter
//   ml_compare bayesian_ridge X.npy y.npy MAX_ITER TOL FIT_INTERCEPT
//                                                      -> coef..., intercept, alpha, lambda,
//                                                         n_iter
//   ml_compare glm X.npy y.npy POWER ALPHA MAX_ITER TOL FIT_INTERCEPT [W.npy]
//                                                      -> coef..., intercept, n_iter
//   ml_compare curve roc|pr Y_TRUE.npy Y_SCORE.npy [POS_LABEL] -> three lines of values
//   ml_compare ranking roc_auc|average_precision Y_TRUE.npy Y_SCORE.npy -> the value
//   ml_compare scorer NAME Y_TRUE.npy Y_PRED.npy      -> the score (negated where smaller is better)
//   ml_compare folds kfold|stratified|group|timeseries ... -> per fold a "train" and a "test" line
//   ml_compare cross_val SCORING N_SPLITS X.npy y.npy -> LinearRegression's fold scores
//   ml_compare grid_search SCORING N_SPLITS X.npy y.npy -> per fit_intercept candidate its
//                                                         mean, std and rank, then best_index
//   ml_compare pca K full|randomized|auto SEED X.npy Q.npy -> k', explained variance, ratio,
//                                                         components, transform of Q (row-major)
//   ml_compare incremental_pca K BATCH|none WHITEN X.npy Q.npy -> g, explained variance,
//                                                         components, transform of Q
//   ml_compare truncated_svd K N_ITER SEED X.npy Q.npy -> singular values, components,
//                                                         transform of Q
//   ml_compare kernel_pca K KERNEL GAMMA X.npy Q.npy  -> lambdas, alphas, transform of Q
//     KERNEL: linear, rbf, poly, sigmoid, cosine (degree 3, coef0 1)
//   ml_compare select_k_best f_classif|f_regression|chi2 K X.npy y.npy -> scores, p-values,
//                                                         then the selected indices
//   ml_compare nystroem K GAMMA SEED X.npy Q.npy      -> the features of Q, then of X
//   ml_compare nmf K MAX_ITER TOL SEED X.npy          -> reconstruction error, n_iter
//   ml_compare factor_analysis K MAX_ITER TOL X.npy   -> log-likelihood, n_iter, loadings
//                                                         (n_features × K), noise variances
//   ml_compare fastica K SEED X.npy                   -> n_iter, the sources of X (row-major)
//   ml_compare dictionary_learning K ALPHA MAX_ITER SEED X.npy -> atoms (row-major), then the
//                                                         lasso codes of X
//   ml_compare special NAME ARGS.npy                  -> the function at each row of ARGS
//     NAME (columns of ARGS): ln_gamma (x), beta (x a b), gamma_p (a x), gamma_q (a x),
//     f_sf (f d1 d2), chi2_sf (chi2 dof), ndtri (u)
//   ml_compare preprocess NAME X.npy Q.npy [OPTION...] -> fitted on X, the transform of Q
//                                                     row-major (power: the lambdas first)
//     NAME OPTIONS: standard WITH_MEAN WITH_STD | minmax LO HI | robust CENTER SCALE LOW HIGH |
//     maxabs | simple mean|median|most_frequent|constant FILL | knn K | power
//     yeo-johnson|box-cox STANDARDIZE | quantile N_QUANTILES uniform|normal | polynomial
//     DEGREE INTERACTION_ONLY INCLUDE_BIAS | onehot | ordinal | label_binarize (X, Q 1-D)
//   ml_compare ridge_cv_scores FIT_INTERCEPT ALPHA... X.npy y.npy -> cv_errors..., chosen alpha
//   ml_compare ransac MAX_TRIALS FIT_INTERCEPT THRESHOLD|none MIN_SAMPLES|none X.npy y.npy
//                                                     -> inlier flags (0/1), coef..., intercept
//   ml_compare theil_sen MAX_SUBPOPULATION FIT_INTERCEPT X.npy y.npy -> coef..., intercept
//   ml_compare ard MAX_ITER TOL FIT_INTERCEPT X.npy y.npy -> coef..., intercept, alpha, lambda...,
//                                                          n_iter
//   ml_compare sgd_regressor LOSS PENALTY ALPHA L1_RATIO RATE ETA0 POWER_T EPSILON MAX_ITER TOL
//              AVERAGE FIT_INTERCEPT X.npy y.npy [W.npy] -> coef..., intercept, epochs (unshuffled)
//   ml_compare ensemble NAME N_ESTIMATORS SEED MAX_FEATURES|none X.npy y.npy Q.npy
//                                                     -> the predictions for Q (isolation_forest:
//                                                        the labels, then the scores)
//     NAME: random_forest_classifier, random_forest_regressor, extra_trees_classifier,
//     extra_trees_regressor, bagging_classifier, bagging_regressor (MAX_FEATURES a fraction),
//     isolation_forest (MAX_FEATURES: the contamination; y is not read)
//   ml_compare boost gbr|dart|gbc|hgbr|hgbc X.npy y.npy Q.npy N_ITER LEARNING_RATE MAX_DEPTH
//                    [SKIP_DROP DROP_RATE SEED]    -> the predictions for Q (DART: its three extras;
//                    gbr: squared|absolute|huber, the loss; gbc: proba, the probabilities for Q,
//                    row by row, instead of the labels)
//   ml_compare cluster NAME X.npy [OPTION...]         -> the training labels, then NAME's figures
//     NAME OPTIONS (figures): kmeans K N_INIT SEED (inertia) | minibatch K BATCH SEED (inertia) |
//     dbscan EPS MIN_SAMPLES | agglomerative K ward|complete|average|single | hdbscan
//     MIN_CLUSTER_SIZE | spectral K GAMMA SEED | optics MIN_SAMPLES XI (core distances) |
//     affinity DAMPING |
//     birch THRESHOLD BRANCHING K|none | meanshift BANDWIDTH|none (bandwidth)
//   ml_compare naive_bayes gaussian|multinomial|bernoulli PARAM X.npy y.npy Q.npy
//                     -> log-priors, then per class its means and variances (gaussian) or
//                        feature log-probabilities, then the labels of Q
//   ml_compare discriminant lda|qda SHRINKAGE|REG_PARAM|none X.npy y.npy Q.npy
//                     -> lda: coefficients (k × p), intercepts, labels of Q;
//                        qda: covariances (k × p × p), probabilities of Q (m × k), labels of Q
//   ml_compare mlp classifier|regressor HIDDEN,... ACTIVATION SOLVER RATE MAX_ITER SEED X.npy y.npy Q.npy
//                     -> the predictions for Q
//   ml_compare gmm full|tied|diag|spherical K MAX_ITER N_INIT SEED X.npy Q.npy
//                     -> the final mean log-likelihood of X, then the components of Q's rows
//   ml_compare text count|tfidf DOCS.txt QUERY.txt [KEY=VALUE...] -> the feature count, the
//              feature names (one a line), then the rows, columns, indptr, indices and values
//              of QUERY's matrix. Documents: one a line, UTF-8. KEYS: lowercase, binary,
//              min_n, max_n, max_features, min_df/max_df (an integer is a count, a value
//              with a point a fraction), analyzer (word, char, char_wb), use_idf,
//              smooth_idf, sublinear_tf, norm (l1, l2, none)
//   ml_compare misc_isotonic INCREASING X.npy y.npy   -> knot count, knot positions, knot values
//   ml_compare misc_covariance empirical|graphical_lasso ALPHA X.npy -> covariance, precision
//   ml_compare misc_label_propagation propagation|spreading K GAMMA MAX_ITER TOL ALPHA X.npy
//              y.npy Q.npy                            -> transduction, then predictions for Q
//   ml_compare misc_gp LENGTH_SCALE ALPHA X.npy y.npy Q.npy -> log marginal likelihood, the
//                                                         predictions for Q (RBF, no search)
//   ml_compare misc_pls N_COMPONENTS SCALE X.npy y.npy Q.npy -> PLSRegression's predictions
//   ml_compare misc_sigmoid D.npy y.npy               -> Platt's a and b
//   ml_compare misc_multiclass rest|one X.npy y.npy Q.npy -> the wrapper's predictions for Q
//                                                         over a default LogisticRegression
//   ml_compare svm NAME X.npy y.npy Q.npy C_OR_NU EPSILON KERNEL GAMMA|none [TOL]
//                                                     -> support count, support indices, then the
//                                                        predictions for Q (linear machines: no
//                                                        support lines, count 0)
//     NAME: svc, nusvc, svr, nusvr (C 1), one_class (NU), linear_svc, linear_svr
//   ml_compare svm_detail NAME ... (the same arguments, kernel machines only)
//                                                     -> support count, support indices, the dual
//                                                        coefficients, the intercept (minus the
//                                                        offset for one_class), then the decision
//                                                        values for Q (predictions for regressors)
//   ml_compare meta_ensemble NAME X.npy y.npy Q.npy OPTION... -> the predictions for Q
//     NAME OPTIONS: adaboost_classifier|adaboost_regressor N_ESTIMATORS LEARNING_RATE
//     MAX_DEPTH SEED | voting_classifier|voting_regressor DEPTHS WEIGHTS|none |
//     stacking_classifier|stacking_regressor DEPTHS FINAL_DEPTH CV PASSTHROUGH; DEPTHS and
//     WEIGHTS are comma lists (a depth may be none), every tree splits from 2 rows
//
// Numbers are printed one per line in their shortest round-trip form. Arrays must be
// little-endian f64 ('<f8'), 1-D or 2-D, C or Fortran order (the latter read in place
// through a column-major view). Exit status 1 and a message on stderr for any failure.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/decomposition/feature_selection.hpp"
#include "ml/decomposition/factor_analysis.hpp"
#include "ml/decomposition/fastica.hpp"
#include "ml/decomposition/incremental_pca.hpp"
#include "ml/decomposition/kernel_approx.hpp"
#include "ml/decomposition/nmf.hpp"
#include "ml/decomposition/sparse_pca.hpp"
#include "ml/decomposition/kernel_pca.hpp"
#include "ml/decomposition/pca.hpp"
#include "ml/decomposition/truncated_svd.hpp"
#include "ml/core/special_functions.hpp"
#include "ml/preprocessing/encoders.hpp"
#include "ml/preprocessing/imputers.hpp"
#include "ml/preprocessing/scalers.hpp"
#include "ml/preprocessing/transforms.hpp"
#include "ml/linalg/kernels.hpp"
#include "ml/linalg/randomized_svd.hpp"
#include "ml/linear/elastic_net.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/logistic_regression.hpp"
#include "ml/linear/ridge.hpp"
#include "ml/linear/ordinary_least_squares.hpp"
#include "ml/metrics/classification.hpp"
#include "ml/metrics/regression.hpp"
#include "ml/neighbors/knn.hpp"
#include "ml/neighbors/nearest_centroid.hpp"
#include "ml/tree/decision_tree.hpp"
#include "ml/linear/bayesian.hpp"
#include "ml/linear/glm.hpp"
#include "ml/linear/robust.hpp"
#include "ml/linear/sgd_classifier.hpp"
#include "ml/metrics/curves.hpp"
#include "ml/metrics/scorer.hpp"
#include "ml/selection/cross_validation.hpp"
#include "ml/selection/search.hpp"
#include "ml/selection/splitters.hpp"
#include "ml/linear/ransac.hpp"
#include "ml/linear/theil_sen.hpp"
#include "ml/linear/ard_regression.hpp"
#include "ml/linear/sgd_regressor.hpp"
#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/isolation.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"
#include "ml/boost/estimators.hpp"
#include "ml/cluster/agglomerative.hpp"
#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/birch.hpp"
#include "ml/cluster/dbscan.hpp"
#include "ml/cluster/hdbscan.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/cluster/meanshift.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/spectral.hpp"
#include <span>
#include "ml/misc/discriminant.hpp"
#include "ml/misc/gmm.hpp"
#include "ml/misc/mlp.hpp"
#include "ml/misc/naive_bayes.hpp"
#include "ml/text/tfidf.hpp"
#include "ml/misc/calibration.hpp"
#include "ml/misc/covariance.hpp"
#include "ml/misc/cross_decomposition.hpp"
#include "ml/misc/gaussian_process.hpp"
#include "ml/misc/isotonic.hpp"
#include "ml/misc/label_propagation.hpp"
#include "ml/misc/multiclass.hpp"
#include "ml/svm/linear_svm.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/one_class.hpp"

namespace {

using verided::ml::core::MatrixView;
using verided::ml::core::MlError;
using verided::ml::core::VectorView;

// Owns the numbers of one .npy file in the order they have on disk, with the shape and storage
// order needed to index them. The views it hands out borrow `values`, so the array must outlive
// them. The run functions therefore keep arrays in named locals, or use a temporary only within
// the one statement that reads it.
struct NpyArray {
  std::vector<double> values;
  std::vector<std::size_t> shape;
  bool fortran_order = false;

  // A flat view of the whole buffer that ignores the shape. For a 1-D array that is the array
  // itself. For a 2-D one it would be the entries in file order, so labels and targets are
  // expected as 1-D files.
  VectorView vector() const { return VectorView(values); }
  // A 1-D array of n values becomes an n × 1 matrix, so a single feature can be stored without a
  // second dimension. `at(0)` throws if the shape is empty, which is how a 0-d array is refused
  // here.
  MatrixView matrix() const {
    const std::size_t rows = shape.at(0), cols = shape.size() > 1 ? shape[1] : 1;
    // Column-major data is described by strides rather than copied: one step down a row moves 1
    // value, one step across moves `rows` values. In a 3 × 2 array element (1, 1) lies at offset 1
    // + 3 = 4, whereas the row-major view below finds it at 1 * 2 + 1 = 3.
    if (fortran_order) return {values.data(), rows, cols, 1, static_cast<std::ptrdiff_t>(rows)};
    return MatrixView::row_major(values.data(), rows, cols);
  }
};

// The common exit for usage errors, unreadable files and failed fits. `std::exit` does not unwind
// the stack, so locals of the callers are not destroyed, but stdout is flushed: results printed
// before the failure still appear, and a reader has to check the exit status. `[[noreturn]]` lets
// callers use a value straight after the check and lets a function end in `fail` without a return.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ml_compare: %s\n", message.c_str());
  std::exit(1);
}

// Cuts the dimensions out of the header, which is the text of a Python dict such as {'descr':
// '<f8', 'fortran_order': False, 'shape': (3, 2), }. The text between the parentheses, "3, 2", is
// split at the comma into "3" and " 2", giving {3, 2}. "(5,)" gives {5}, and "()" gives an empty
// shape.
std::vector<std::size_t> parse_shape(const std::string& header) {
  // The search for the parenthesis starts at the key. If the key is absent, the inner `find`
  // returns npos, a search from npos finds nothing, and so does the next one, so the single check
  // below covers a missing key as well as a missing parenthesis.
  const auto open = header.find('(', header.find("'shape'"));
  const auto close = header.find(')', open);
  if (open == std::string::npos || close == std::string::npos) fail("no shape in header");
  std::vector<std::size_t> shape;
  std::stringstream items(header.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(items, item, ',')) {
    // A blank item is skipped because `stoul` throws on text without digits. Leading spaces need
    // no trimming, as `stoul` passes over them.
    if (item.find_first_not_of(' ') != std::string::npos) shape.push_back(std::stoul(item));
  }
  return shape;
}

// Reads magic, version, header length, header text and raw data strictly in that order from one
// stream, so each step depends on the one before having consumed exactly its bytes. The header is
// searched as text rather than parsed as a dict, which is enough for the three facts needed:
// element type, storage order and shape.
NpyArray read_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  // Eight bytes are the six of the magic string plus the major and minor version. The buffer
  // starts as zeros, so an empty file fails the comparison below instead of matching leftover
  // data.
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  // The hex escape ends by itself before the N, which is not a hex digit, so the literal is the
  // byte 0x93 followed by NUMPY, six characters in all.
  if (magic.compare(0, 6, "\x93NUMPY") != 0) fail(path + " is not an .npy file");
  std::size_t header_len = 0;
  // Version 1 stores the header length in 2 bytes, later versions in 4. Reading the wrong width
  // would shift the header and all the data after it.
  const int header_bytes = magic[6] == 1 ? 2 : 4;
  for (int i = 0; i < header_bytes; ++i) {
    // The length is little-endian, so byte i is shifted by 8 * i bits: the bytes 0x36 0x01 give 54
    // + 256 = 310. The cast to `unsigned char` keeps the value within 0 to 255 before it is
    // widened.
    header_len |= static_cast<std::size_t>(static_cast<unsigned char>(in.get())) << (8 * i);
  }
  std::string header(header_len, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header_len));
  // The quotes belong to the search, so the type must be exactly this one. Integer, float32 and
  // big-endian arrays are refused rather than converted, which means labels, groups and flags too
  // have to be saved as float64. The bytes can then be read straight into doubles further down.
  if (header.find("'<f8'") == std::string::npos) fail(path + " does not hold little-endian f64");
  NpyArray array;
  // Matches the Python literal as NumPy writes it. Anything else counts as C order.
  array.fortran_order = header.find("'fortran_order': True") != std::string::npos;
  array.shape = parse_shape(header);
  // Starting at 1 makes the product right for every shape: {3, 2} gives 6, an empty shape gives 1,
  // and a dimension of 0 gives 0, in which case the read below asks for no bytes and leaves the
  // stream good.
  std::size_t count = 1;
  for (auto d : array.shape) count *= d;
  array.values.resize(count);
  // The data begins right after the header, where the stream now stands. The values keep their
  // file order; `matrix` makes up for Fortran order later.
  in.read(reinterpret_cast<char*>(array.values.data()),
          static_cast<std::streamsize>(count * sizeof(double)));
  // `read` sets the fail state when it gets fewer bytes than it asked for, and nothing has cleared
  // an earlier failure, so this one test after the last read is sufficient. Bytes beyond the
  // shape's count are not looked at.
  if (!in) fail(path + " is shorter than its shape");
  return array;
}

void print(double v) { fmt::print("{}\n", v); }

// Unwraps a library result: on an error the program ends with the library's message, otherwise the
// value is moved out and returned by value. Calls can therefore be nested, as in
// `or_fail(or_fail(fit).predict(q))`: the fitted model from the inner call is a temporary that
// lives until the whole statement is done.
template <class T>
T or_fail(verided::Result<T, MlError> r) {
  if (!r) fail(r.error().message());
  return std::move(*r);
}

// Shows the argument convention of the run functions: `argv[0]` is the program and `argv[1]` the
// command, so the command's own arguments start at `argv[2]` and `argc` is two more than their
// number. Three required arguments thus mean `argc >= 5`, and `argc > 5` means that the optional
// weights were given. The text passed to `fail` doubles as the usage line.
int run_ols(int argc, char** argv) {
  if (argc < 5) fail("ols X.npy y.npy FIT_INTERCEPT [W.npy]");
  const NpyArray x = read_npy(argv[2]), y = read_npy(argv[3]);
  // Just the text "1" switches the intercept on. Any other text, "true" included, switches it off.
  // The flags of the other linear fits are read the same way.
  verided::ml::linear::LinearRegressionConfig config{std::string(argv[4]) == "1"};
  verided::ml::core::FitOptions options;
  // Without the extra argument the options keep their defaults and the fit is unweighted.
  if (argc > 5) options.sample_weight = read_npy(argv[5]).values;
  const auto fitted = or_fail(
      verided::ml::linear::fit_ordinary_least_squares(config, x.matrix(), y.vector(), options));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  fmt::print("{}\n", fitted.rank);
  return 0;
}

// Looks the measure up by name in a table of callables that share one signature, so that measures
// with extra parameters and measures without them are called in the same way at the end.
int run_metric(int argc, char** argv) {
  namespace m = verided::ml::metrics;
  using Metric = std::function<verided::Result<double, MlError>(VectorView, VectorView)>;
  // The unweighted form of a measure that also has a weighted one.
  using Pair = verided::Result<double, MlError> (*)(VectorView, VectorView);
  // Several measures are overloaded, and the bare name of an overloaded function cannot initialise
  // a `std::function`, as the compiler has no target type to choose by. The parameter type `Pair`
  // supplies it and selects the two-argument form.
  const auto pair = [](Pair f) { return Metric(f); };
  // Entries that need a third argument or leave one at its default are lambdas instead of `pair`
  // calls. One function can therefore appear under several names, such as `jaccard_score` with
  // four kinds of averaging. A new name is usable from the command line as soon as it stands here.
  const std::map<std::string, Metric> metrics = {
      {"mean_squared_error", pair(m::mean_squared_error)},
      {"root_mean_squared_error", pair(m::root_mean_squared_error)},
      {"mean_absolute_error", pair(m::mean_absolute_error)},
      {"median_absolute_error", pair(m::median_absolute_error)},
      {"max_error", pair(m::max_error)},
      {"mean_squared_log_error", pair(m::mean_squared_log_error)},
      {"mean_absolute_percentage_error", pair(m::mean_absolute_percentage_error)},
      {"r2_score", pair(m::r2_score)},
      {"explained_variance_score", pair(m::explained_variance_score)},
      {"accuracy_score", pair(m::accuracy_score)},
      {"zero_one_loss", pair(m::zero_one_loss)},
      {"hamming_loss", pair(m::hamming_loss)},
      {"precision_score", pair(m::precision_score)},
      {"recall_score", pair(m::recall_score)},
      {"f1_score", pair(m::f1_score)},
      {"jaccard_binary", [](VectorView t, VectorView p) { return m::jaccard_score(t, p, m::JaccardAverage::Binary); }},
      {"jaccard_micro", [](VectorView t, VectorView p) { return m::jaccard_score(t, p, m::JaccardAverage::Micro); }},
      {"jaccard_macro", [](VectorView t, VectorView p) { return m::jaccard_score(t, p, m::JaccardAverage::Macro); }},
      {"jaccard_weighted", [](VectorView t, VectorView p) { return m::jaccard_score(t, p, m::JaccardAverage::Weighted); }},
      {"balanced_accuracy_score", [](VectorView t, VectorView p) { return m::balanced_accuracy_score(t, p, false); }},
      {"balanced_accuracy_adjusted", [](VectorView t, VectorView p) { return m::balanced_accuracy_score(t, p, true); }},
      {"cohen_kappa_score", [](VectorView t, VectorView p) { return m::cohen_kappa_score(t, p); }},
      {"matthews_corrcoef", pair(m::matthews_corrcoef)},
      {"log_loss", pair(m::log_loss)},
      {"brier_score_loss", pair(m::brier_score_loss)},
      {"hinge_loss", pair(m::hinge_loss)},
  };
  if (argc < 5) fail("metric NAME Y_TRUE.npy Y_PRED.npy");
  const auto it = metrics.find(argv[2]);
  if (it == metrics.end()) fail(fmt::format("no metric {}", argv[2]));
  const NpyArray t = read_npy(argv[3]), p = read_npy(argv[4]);
  // The true values go first. Several of these measures are not symmetric: swapping the two arrays
  // would turn precision into recall, for example.
  print(or_fail(it->second(t.vector(), p.vector())));
  return 0;
}

// No length line is printed, because the reader can work out the split: k labels are followed by k
// * k counts, so 3 labels give 3 + 9 = 12 lines. Counts are printed as integers and labels as
// doubles, since labels come from the f64 input.
int run_confusion(int argc, char** argv) {
  if (argc < 4) fail("confusion Y_TRUE.npy Y_PRED.npy");
  const NpyArray t = read_npy(argv[2]), p = read_npy(argv[3]);
  const auto m = or_fail(verided::ml::metrics::confusion_matrix(t.vector(), p.vector()));
  for (double label : m.labels) print(label);
  for (auto count : m.counts) fmt::print("{}\n", count);
  return 0;
}

// Fits one of two tree types but reports through their common base, so that prediction and leaf
// counting are written once. The leaf count goes out with the predictions because two trees of
// different shape can still agree on all rows of Q.
int run_tree(int argc, char** argv) {
  namespace t = verided::ml::tree;
  if (argc < 8) fail("tree regressor|classifier X.npy y.npy Q.npy MAX_DEPTH|none MIN_SAMPLES_SPLIT");
  const std::string kind = argv[2];
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]), q = read_npy(argv[5]);
  t::TreeConfig config;
  // With "none" the field is left untouched and the default of `TreeConfig` applies.
  if (std::string(argv[6]) != "none") config.max_depth = std::stoll(argv[6]);
  config.min_samples_split = std::stoll(argv[7]);
  // These two own whichever tree gets fitted and are declared outside the branches so that it
  // survives them. `tree` merely points into one of the two.
  std::optional<t::FittedRegressionTree> regression;
  std::optional<t::FittedClassificationTree> classification;
  const t::FittedTree* tree = nullptr;
  if (kind == "regressor") {
    // `emplace` returns a reference to the stored tree, and its address stays valid because the
    // optional is not assigned again.
    tree = &regression.emplace(or_fail(t::fit_regression_tree(config, x.matrix(), y.vector())));
  } else if (kind == "classifier") {
    tree = &classification.emplace(
        or_fail(t::fit_classification_tree(config, x.matrix(), y.vector())));
  } else {
    // As `fail` does not return, `tree` is non-null from here on.
    fail("tree kind is regressor or classifier");
  }
  for (double v : or_fail(tree->predict(q.matrix()))) print(v);
  std::size_t leaves = 0;
  // Adds 0 or 1 per node, depending on which alternative its variant holds. A tree with a single
  // split has three nodes, two of them leaves, and so prints 2.
  for (const auto& node : tree->nodes()) leaves += std::holds_alternative<t::TreeNode::Leaf>(node.kind);
  fmt::print("{}\n", leaves);
  return 0;
}

// Five estimators share one command line, so every argument has to be present even where the
// chosen estimator has no use for it. Both settings structs are built up front, and the branch on
// the name then picks the one that applies.
int run_neighbors(int argc, char** argv) {
  namespace nb = verided::ml::neighbors;
  if (argc < 10) fail("neighbors ESTIMATOR X.npy y.npy Q.npy YQ.npy K_OR_RADIUS WEIGHTS ALGORITHM");
  const std::string estimator = argv[2], weights = argv[8], algorithm = argv[9];
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]), q = read_npy(argv[5]),
                 yq = read_npy(argv[6]);
  // Unlisted words are not rejected: anything but "distance" means uniform weights, and anything
  // but "brute" or "tree" means the automatic choice.
  const auto w = weights == "distance" ? nb::NeighborWeights::Distance : nb::NeighborWeights::Uniform;
  const auto a = algorithm == "brute"  ? nb::NeighborAlgorithm::BruteForce
                 : algorithm == "tree" ? nb::NeighborAlgorithm::Tree
                                       : nb::NeighborAlgorithm::Auto;
  // The same argument is read twice, as an integer k here and as a real radius on the next line:
  // "2.5" gives k = 2 and a radius of 2.5. `atoll` and `atof` yield 0 for text that is no number,
  // where `stoll` and `stod` would throw, so a placeholder does no harm for `nearest_centroid`.
  const nb::KNeighborsConfig k{std::atoll(argv[7]), 30, a, w};
  const nb::RadiusNeighborsConfig r{std::atof(argv[7]), 30, a, w};
  // A generic lambda, because the five fitted types differ but all offer `predict` and `score`. It
  // prints the predictions first and the score last, and its 0 becomes the exit status of the
  // program.
  auto report = [&](const auto& fitted) {
    for (double v : or_fail(fitted.predict(q.matrix()))) print(v);
    print(or_fail(fitted.score(q.matrix(), yq.vector())));
    return 0;
  };
  // The fitted model is a temporary bound to the lambda's reference parameter. It lives until
  // `report` has returned.
  if (estimator == "knn_regressor") return report(or_fail(nb::fit_k_neighbors_regressor(k, x.matrix(), y.vector())));
  if (estimator == "knn_classifier") return report(or_fail(nb::fit_k_neighbors_classifier(k, x.matrix(), y.vector())));
  if (estimator == "radius_regressor") return report(or_fail(nb::fit_radius_neighbors_regressor(r, x.matrix(), y.vector())));
  if (estimator == "radius_classifier") return report(or_fail(nb::fit_radius_neighbors_classifier(r, x.matrix(), y.vector())));
  // Takes default settings, so K_OR_RADIUS, the weights and the algorithm have no influence here.
  if (estimator == "nearest_centroid") return report(or_fail(nb::fit_nearest_centroid({}, x.matrix(), y.vector())));
  fail("unknown neighbour estimator " + estimator);
}

// --- ridge, elastic net, kernels, randomized SVD, logistic regression ---

void print_matrix(const verided::ml::core::Matrix& m) {
  for (double v : m.values()) print(v);
}

// The output has a fixed layout for p features: p coefficients, then the intercept, then the
// iteration count. The reader needs no length line because it knows p from X.
int run_ridge(int argc, char** argv) {
  if (argc < 7) fail("ridge ALPHA SOLVER FIT_INTERCEPT X.npy y.npy [W.npy]");
  verided::ml::linear::RidgeConfig config;
  config.alpha = std::stod(argv[2]);
  // The solver is given as its numeric code, not by name, and is cast straight to the one-byte
  // field. Codes have to lie within 0 to 255, since the cast would wrap 256 round to 0. Other
  // settings of this kind, such as loss, penalty and learning rate, are passed in the same way.
  config.solver = static_cast<std::uint8_t>(std::stoi(argv[3]));
  config.fit_intercept = std::string(argv[4]) == "1";
  const NpyArray x = read_npy(argv[5]), y = read_npy(argv[6]);
  verided::ml::core::FitOptions options;
  if (argc > 7) options.sample_weight = read_npy(argv[7]).values;
  const auto fitted = or_fail(verided::ml::linear::fit_ridge(config, x.matrix(), y.vector(), options));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  fmt::print("{}\n", fitted.n_iter);
  return 0;
}

// Differs from `run_ridge` in its result, which is a coefficient matrix with a list of intercepts.
// The row count comes first so that the reader can split the rest: 3 rows over 4 features give 1 +
// 12 + 3 = 16 lines.
int run_ridge_classifier(int argc, char** argv) {
  if (argc < 7) fail("ridge_classifier ALPHA SOLVER FIT_INTERCEPT X.npy y.npy");
  verided::ml::linear::RidgeClassifierConfig config;
  config.alpha = std::stod(argv[2]);
  config.solver = static_cast<std::uint8_t>(std::stoi(argv[3]));
  config.fit_intercept = std::string(argv[4]) == "1";
  const NpyArray x = read_npy(argv[5]), y = read_npy(argv[6]);
  const auto fitted =
      or_fail(verided::ml::linear::fit_ridge_classifier(config, x.matrix(), y.vector()));
  fmt::print("{}\n", fitted.coef.rows());
  print_matrix(fitted.coef);
  for (double b : fitted.intercept) print(b);
  return 0;
}

// The list of alphas has no fixed length, so the two files are counted from the end of the command
// line. For `ridge_cv 1 0.1 1 10 X.npy y.npy`, `argc` is 8: the alphas are arguments 3 to 5, and
// the files are arguments 6 and 7. The minimum of 6 leaves room for one alpha.
int run_ridge_cv(int argc, char** argv) {
  if (argc < 6) fail("ridge_cv FIT_INTERCEPT ALPHA... X.npy y.npy");
  verided::ml::linear::RidgeCVConfig config;
  config.fit_intercept = std::string(argv[2]) == "1";
  // Empties the list first, so that the search covers the alphas of the command line and none that
  // the config may start with.
  config.alphas.clear();
  for (int i = 3; i < argc - 2; ++i) config.alphas.push_back(std::stod(argv[i]));
  const NpyArray x = read_npy(argv[argc - 2]), y = read_npy(argv[argc - 1]);
  const auto fitted = or_fail(verided::ml::linear::fit_ridge_cv(config, x.matrix(), y.vector()));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  print(fitted.alpha);
  return 0;
}

// The empty braces passed as the last argument of the fit are default options: this command has no
// way to give weights, unlike `ols` and `ridge`.
int run_elastic_net(int argc, char** argv) {
  if (argc < 9) fail("elastic_net ALPHA L1_RATIO MAX_ITER TOL FIT_INTERCEPT X.npy y.npy");
  verided::ml::linear::ElasticNetConfig config;
  config.alpha = std::stod(argv[2]);
  config.l1_ratio = std::stod(argv[3]);
  config.max_iter = std::stoll(argv[4]);
  config.tol = std::stod(argv[5]);
  config.fit_intercept = std::string(argv[6]) == "1";
  const NpyArray x = read_npy(argv[7]), y = read_npy(argv[8]);
  const auto fitted =
      or_fail(verided::ml::linear::fit_elastic_net(config, x.matrix(), y.vector(), {}));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  fmt::print("{}\n", fitted.n_iter);
  return 0;
}

// The kernels take different numbers of parameters, none for euclidean, one for rbf and three for
// poly, so the files are found from the end and the parameters from `argv[3]` on.
int run_kernel(int argc, char** argv) {
  namespace la = verided::ml::linalg;
  if (argc < 5) fail("kernel euclidean|rbf G|poly D G C0 X.npy Y.npy");
  const std::string name = argv[2];
  const NpyArray x = read_npy(argv[argc - 2]), y = read_npy(argv[argc - 1]);
  if (name == "euclidean") {
    print_matrix(or_fail(la::euclidean_distances(x.matrix(), y.matrix())));
  } else if (name == "rbf") {
    print_matrix(or_fail(la::rbf_kernel(x.matrix(), y.matrix(), std::stod(argv[3]))));
  } else if (name == "poly") {
    // This call returns the matrix itself and not a result that may hold an error, hence no
    // `or_fail`, in contrast to the two branches above.
    print_matrix(la::polynomial_kernel(x.matrix(), y.matrix(), std::stoi(argv[3]),
                                       std::stod(argv[4]), std::stod(argv[5])));
  } else {
    fail("no kernel " + name);
  }
  return 0;
}

int run_softmax(int argc, char** argv) {
  if (argc < 3) fail("softmax S.npy");
  // The temporary array owns the values that the view points at. It lives to the end of this
  // statement, by which time the result has been computed and printed.
  print_matrix(verided::ml::linalg::softmax(read_npy(argv[2]).matrix()));
  return 0;
}

// Runs the randomized decomposition and prints it in a form with fixed signs. Besides the values
// the output starts with their number c, so the reader can cut out the rest: for a 6 × 4 matrix
// and c = 2 that is 1 + 2 + 12 + 8 = 23 lines.
int run_rsvd(int argc, char** argv) {
  if (argc < 7) fail("rsvd K OVERSAMPLES N_ITER SEED A.npy");
  // The generator is made from the seed argument and handed to the algorithm by the caller, so the
  // same seed on the same data repeats the run.
  auto rng = verided::ml::core::make_rng(std::stoull(argv[5]));
  const NpyArray a = read_npy(argv[6]);
  auto result = or_fail(verided::ml::linalg::randomized_svd(
      a.matrix(), std::stoul(argv[2]), std::stoul(argv[3]), std::stoul(argv[4]), rng));
  // A pair of singular vectors is determined only up to a common sign: negating a column of U
  // together with the matching row of Vt leaves the product unchanged. Fixing the signs before
  // printing keeps two correct decompositions from differing in the output.
  verided::ml::linalg::svd_flip(result.u, result.vt);
  fmt::print("{}\n", result.s.size());
  for (double v : result.s) print(v);
  print_matrix(result.u);
  print_matrix(result.vt);
  return 0;
}

int run_svd_flip(int argc, char** argv) {
  if (argc < 4) fail("svd_flip U.npy VT.npy");
  // `svd_flip` changes both matrices in place, so each needs storage of its own that can be
  // written to. The copy also outlives the temporary array it was made from, and it allows files
  // in Fortran order, since the view is what gets copied.
  auto u = verided::ml::core::Matrix::copy_of(read_npy(argv[2]).matrix());
  auto vt = verided::ml::core::Matrix::copy_of(read_npy(argv[3]).matrix());
  verided::ml::linalg::svd_flip(u, vt);
  print_matrix(u);
  print_matrix(vt);
  return 0;
}

// The longest of the linear commands. The size of several results depends on the classes and on
// the multi-class mode, so two counts are printed along the way: the coefficient rows at the
// start, and the length of the iteration list before that list. The probabilities at the end are
// those of the training rows.
int run_logistic(int argc, char** argv) {
  if (argc < 13) {
    fail("logistic C MAX_ITER TOL PENALTY MULTI_CLASS SOLVER FIT_INTERCEPT L1_RATIO BALANCED X.npy y.npy [W.npy]");
  }
  verided::ml::linear::LogisticRegressionConfig config;
  config.C = std::stod(argv[2]);
  config.max_iter = std::stoll(argv[3]);
  config.tol = std::stod(argv[4]);
  config.penalty = static_cast<std::uint8_t>(std::stoi(argv[5]));
  config.multi_class = static_cast<std::uint8_t>(std::stoi(argv[6]));
  config.solver = static_cast<std::uint8_t>(std::stoi(argv[7]));
  config.fit_intercept = std::string(argv[8]) == "1";
  config.l1_ratio = std::stod(argv[9]);
  verided::ml::core::FitOptions options;
  // Class weights are a separate option from the per-sample weights read two lines below, and both
  // can be set for one fit.
  if (std::string(argv[10]) == "1") options.class_weight = verided::ml::core::BalancedClassWeight{};
  const NpyArray x = read_npy(argv[11]), y = read_npy(argv[12]);
  if (argc > 13) options.sample_weight = read_npy(argv[13]).values;
  const auto fitted = or_fail(
      verided::ml::linear::fit_logistic_regression(config, x.matrix(), y.vector(), options));
  fmt::print("{}\n", fitted.coef.rows());
  print_matrix(fitted.coef);
  for (double b : fitted.intercept) print(b);
  // The length of this list is not fixed by the shape of X, so it has to be printed before the
  // entries. Without it the reader could not tell where the probabilities begin.
  fmt::print("{}\n", fitted.n_iter.size());
  for (auto n : fitted.n_iter) fmt::print("{}\n", n);
  print_matrix(or_fail(verided::ml::linear::class_probabilities(fitted, x.matrix())));
  return 0;
}

}  // namespace

namespace {

// The fits of the stochastic-gradient classifier, Huber, Bayesian ridge and the
// generalised regressors, with their settings given on the command line.
int run_sgd_classifier(int argc, char** argv) {
  if (argc < 13) {
    fail("sgd_classifier X y LOSS PENALTY ALPHA RATE ETA0 MAX_ITER AVERAGE FIT_INTERCEPT SHUFFLE");
  }
  const NpyArray x = read_npy(argv[2]), y = read_npy(argv[3]);
  // The fields not set here keep their defaults, which means that neither the seed nor the l1
  // ratio can be chosen from the command line.
  verided::ml::linear::SGDClassifierConfig config;
  config.loss = static_cast<std::uint8_t>(std::stoi(argv[4]));
  config.penalty = static_cast<std::uint8_t>(std::stoi(argv[5]));
  config.alpha = std::stod(argv[6]);
  config.learning_rate = static_cast<std::uint8_t>(std::stoi(argv[7]));
  config.eta0 = std::stod(argv[8]);
  config.max_iter = std::stoll(argv[9]);
  config.average = std::string(argv[10]) == "1";
  config.fit_intercept = std::string(argv[11]) == "1";
  config.shuffle = std::string(argv[12]) == "1";
  config.tol = -1.0;  // every epoch runs: the stopping rules are not compared
  const auto fitted =
      or_fail(verided::ml::linear::sgd::fit_classifier(config, x.matrix(), y.vector(), {}));
  // With averaging, the fit also delivers the mean of the weights over the updates, and that is
  // the model to report. Both branches are lvalues of one type, so this binds a reference and
  // copies nothing. The intercept on the next line has to follow the same rule, or coefficients
  // and intercept would come from two different models.
  const auto& coef = fitted.average_coef ? *fitted.average_coef : fitted.coef;
  const auto& intercept = fitted.average_intercept ? *fitted.average_intercept : fitted.intercept;
  // Prints the rows one after another without a row count, in contrast to `run_logistic`. The
  // reader has to derive the number of rows from the number of classes.
  for (double c : coef.values()) print(c);
  for (double b : intercept) print(b);
  fmt::print("{}\n", fitted.n_iter);
  return 0;
}

// A Huber fit estimates a scale of the residuals together with the coefficients, and both are
// printed. Two fits that agree in their coefficients but not in the scale therefore still show up
// as different.
int run_huber(int argc, char** argv) {
  if (argc < 9) fail("huber X y EPSILON ALPHA MAX_ITER TOL FIT_INTERCEPT");
  const NpyArray x = read_npy(argv[2]), y = read_npy(argv[3]);
  verided::ml::linear::HuberRegressorConfig config;
  config.epsilon = std::stod(argv[4]);
  config.alpha = std::stod(argv[5]);
  config.max_iter = std::stoll(argv[6]);
  config.tol = std::stod(argv[7]);
  config.fit_intercept = std::string(argv[8]) == "1";
  const auto fitted = or_fail(verided::ml::linear::robust::fit_huber(config, x.matrix(), y.vector()));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  print(fitted.scale);
  fmt::print("{}\n", fitted.n_iter);
  return 0;
}

// Here `alpha` and `lambda` are single numbers estimated by the fit, whereas `run_ard` prints a
// list for `lambda`. For p features the output is p + 4 lines.
int run_bayesian_ridge(int argc, char** argv) {
  if (argc < 7) fail("bayesian_ridge X y MAX_ITER TOL FIT_INTERCEPT");
  const NpyArray x = read_npy(argv[2]), y = read_npy(argv[3]);
  verided::ml::linear::BayesianRidgeConfig config;
  config.max_iter = std::stoll(argv[4]);
  config.tol = std::stod(argv[5]);
  config.fit_intercept = std::string(argv[6]) == "1";
  const auto fitted =
      or_fail(verided::ml::linear::bayesian::fit_bayesian_ridge(config, x.matrix(), y.vector()));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  print(fitted.alpha);
  print(fitted.lambda);
  // The cast sends the count through the same double formatting as the values above it. It does
  // not change the number.
  print(static_cast<double>(fitted.n_iter));
  return 0;
}

int run_glm(int argc, char** argv) {
  if (argc < 9) fail("glm X y POWER ALPHA MAX_ITER TOL FIT_INTERCEPT [W]");
  const NpyArray x = read_npy(argv[2]), y = read_npy(argv[3]);
  verided::ml::linear::TweedieRegressorConfig config;
  // The power selects the family of the Tweedie distribution, whose variance grows as the mean
  // raised to this power: 0 is the normal distribution, 1 Poisson and 2 gamma. The values allowed
  // in y depend on it, for gamma they must be positive.
  config.power = std::stod(argv[4]);
  config.alpha = std::stod(argv[5]);
  config.max_iter = std::stoll(argv[6]);
  config.tol = std::stod(argv[7]);
  config.fit_intercept = std::string(argv[8]) == "1";
  verided::ml::core::FitOptions options;
  if (argc > 9) options.sample_weight = read_npy(argv[9]).values;
  const auto fitted =
      or_fail(verided::ml::linear::glm::fit(config, x.matrix(), y.vector(), options));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  fmt::print("{}\n", fitted.n_iter);
  return 0;
}

}  // namespace

// Model selection: curves, scorers, folds, cross-validation and grid search.
namespace {

// Puts a whole list on one line behind its name, unlike the other printers with one number per
// line. Lists of different length can then follow each other without counts: the values {0, 0.5,
// 1} under "fpr" become the line "fpr 0 0.5 1".
void print_line(const char* label, const std::vector<double>& values) {
  fmt::print("{}", label);
  for (double v : values) fmt::print(" {}", v);
  fmt::print("\n");
}

// Checks the result itself instead of going through `or_fail`, because the splitters report a
// different error type, one whose `message` is a data member and not a function. A fold over 4
// samples that tests the first two prints "train 2 3" and then "test 0 1".
void print_folds(const verided::ml::selection::SplitResult& folds) {
  if (!folds) fail(folds.error().message);
  for (const auto& fold : *folds) {
    fmt::print("train");
    for (auto i : fold.train) fmt::print(" {}", i);
    fmt::print("\ntest");
    for (auto i : fold.test) fmt::print(" {}", i);
    fmt::print("\n");
  }
}

// Prints three labelled lines for either kind of curve. The lists within one curve need not be
// equally long: a precision-recall curve customarily has one point more than it has thresholds.
int run_curve(int argc, char** argv) {
  namespace m = verided::ml::metrics;
  if (argc < 5) fail("curve roc|pr Y_TRUE.npy Y_SCORE.npy [POS_LABEL]");
  const std::string kind = argv[2];
  const NpyArray t = read_npy(argv[3]), s = read_npy(argv[4]);
  if (kind == "roc") {
    // The positive label defaults to 1. Just this branch reads the optional argument; the
    // precision-recall call below is made without a label.
    const auto c = or_fail(m::roc_curve(t.vector(), s.vector(), argc > 5 ? std::stod(argv[5]) : 1.0));
    print_line("fpr", c.fpr);
    print_line("tpr", c.tpr);
    print_line("thresholds", c.thresholds);
  } else if (kind == "pr") {
    const auto c = or_fail(m::precision_recall_curve(t.vector(), s.vector()));
    print_line("precision", c.precision);
    print_line("recall", c.recall);
    print_line("thresholds", c.thresholds);
  } else {
    fail("no curve " + kind);
  }
  return 0;
}

// Both measures depend on the scores only through the order in which they rank the samples. Raw
// decision values serve as well as probabilities, and any strictly increasing change of the scores
// leaves the printed value as it is.
int run_ranking(int argc, char** argv) {
  namespace m = verided::ml::metrics;
  if (argc < 5) fail("ranking roc_auc|average_precision Y_TRUE.npy Y_SCORE.npy");
  const std::string name = argv[2];
  const NpyArray t = read_npy(argv[3]), s = read_npy(argv[4]);
  if (name == "roc_auc") print(or_fail(m::roc_auc_score(t.vector(), s.vector())));
  else if (name == "average_precision") print(or_fail(m::average_precision_score(t.vector(), s.vector())));
  else fail("no ranking measure " + name);
  return 0;
}

int run_scorer(int argc, char** argv) {
  if (argc < 5) fail("scorer NAME Y_TRUE.npy Y_PRED.npy");
  // The name is resolved before the files are read, so an unknown scorer is reported even if the
  // paths are wrong too.
  const auto scorer = or_fail(verided::ml::metrics::get_scorer(argv[2]));
  const NpyArray t = read_npy(argv[3]), p = read_npy(argv[4]);
  print(or_fail(scorer.score(t.vector(), p.vector())));
  return 0;
}

// Reads the optional sizes of the time-series splitter, where "-" stands for "not given". The word
// "none", used by other commands for the same purpose, is not understood here; `optional_number`
// handles that one.
std::optional<std::size_t> optional_count(const char* text) {
  if (std::string(text) == "-") return std::nullopt;
  return std::stoul(text);
}

// The meaning of `argv[4]` depends on the kind: a plain sample count for kfold and timeseries,
// which look at no data, but a file for stratified and group, which split by its contents and take
// the sample count from its length.
int run_folds(int argc, char** argv) {
  namespace sel = verided::ml::selection;
  if (argc < 5) fail("folds KIND N_SPLITS (N_SAMPLES | Y.npy | GROUPS.npy) ...");
  const std::string kind = argv[2];
  const std::size_t n_splits = std::stoul(argv[3]);
  if (kind == "kfold") {
    print_folds(sel::KFold(n_splits).split(std::stoul(argv[4])));
  } else if (kind == "stratified") {
    print_folds(sel::StratifiedKFold{n_splits}.split(read_npy(argv[4]).values));
  } else if (kind == "group") {
    std::vector<std::int64_t> groups;
    // Group ids arrive as doubles because the reader accepts nothing else. The cast drops any
    // fraction, so 2.2 and 2.7 would both become group 2; ids have to be whole numbers. The
    // temporary array stays alive for the whole loop, since the loop's reference is bound to one
    // of its members.
    for (double g : read_npy(argv[4]).values) groups.push_back(static_cast<std::int64_t>(g));
    print_folds(sel::GroupKFold{n_splits}.split(groups.size(), groups));
  } else if (kind == "timeseries") {
    // The general check above covers the first two settings. This kind reads three more, up to
    // `argv[7]`, and hence needs 8 arguments in total.
    if (argc < 8) fail("folds timeseries N_SPLITS N_SAMPLES MAX_TRAIN|- TEST_SIZE|- GAP");
    sel::TimeSeriesSplit split{n_splits, optional_count(argv[5]), optional_count(argv[6]),
                               std::stoul(argv[7])};
    print_folds(split.split(std::stoul(argv[4])));
  } else {
    fail("no splitter " + kind);
  }
  return 0;
}

// The counterpart of `or_fail` for the model-selection functions. It has to be a template of its
// own because `SelectionError` keeps its message in a data member, whereas `MlError` returns it
// from a function.
template <class T>
T or_fail_selection(verided::Result<T, verided::ml::selection::SelectionError> r) {
  if (!r) fail(r.error().message());
  return std::move(*r);
}

// Scores a linear regression with default settings, so that the folds and the scoring are what the
// comparison exercises. One line is printed per fold, in the order returned.
int run_cross_val(int argc, char** argv) {
  if (argc < 6) fail("cross_val SCORING N_SPLITS X.npy y.npy");
  const NpyArray x = read_npy(argv[4]), y = read_npy(argv[5]);
  const verided::ml::linear::LinearRegression estimator;
  const auto scores = or_fail_selection(verided::ml::selection::cross_val_score(
      estimator, x.matrix(), y.vector(), verided::ml::selection::KFold(std::stoul(argv[3])), argv[2]));
  for (double s : scores) print(s);
  return 0;
}

// Searches a grid with one parameter and two values, `fit_intercept` true and then false. With
// three figures per candidate and the index of the best at the end, the output is 2 * 3 + 1 = 7
// lines whatever the data.
int run_grid_search(int argc, char** argv) {
  namespace sel = verided::ml::selection;
  if (argc < 6) fail("grid_search SCORING N_SPLITS X.npy y.npy");
  const NpyArray x = read_npy(argv[4]), y = read_npy(argv[5]);
  // The search takes ownership of the estimator through the unique pointer, so no other reference
  // to it remains here.
  const sel::GridSearchCV search(std::make_unique<verided::ml::linear::LinearRegression>(),
                                 {{"fit_intercept", {true, false}}}, argv[2], std::stoul(argv[3]));
  const auto result = or_fail_selection(search.fit(x.matrix(), y.vector()));
  for (const auto& c : result.cv_results) {
    print(c.mean_test_score);
    print(c.std_test_score);
    fmt::print("{}\n", c.rank);
  }
  fmt::print("{}\n", result.best_index);
  return 0;
}

// --- decomposition -------------------------------------------------------------------------

void print_values(const std::vector<double>& values) {
  for (double v : values) print(v);
}

// Fits on X and prints the fitted parts before the projection of Q. The number of components
// actually kept stands first, since the reader needs it to split the rest: 2 components of 3
// features and 5 rows of Q give 1 + 2 + 2 + 6 + 10 = 21 lines.
int run_pca(int argc, char** argv) {
  if (argc < 7) fail("pca K full|randomized|auto SEED X.npy Q.npy");
  namespace dec = verided::ml::decomposition;
  dec::PCA config;
  config.n_components = std::stoul(argv[2]);
  const std::string solver = argv[3];
  // A word other than "full" or "randomized" is taken as the automatic choice and raises no error.
  config.svd_solver = solver == "full"         ? dec::PcaSvdSolver::Full
                      : solver == "randomized" ? dec::PcaSvdSolver::Randomized
                                               : dec::PcaSvdSolver::Auto;
  config.random_state = std::stoull(argv[4]);
  const NpyArray x = read_npy(argv[5]), q = read_npy(argv[6]);
  const auto fitted = or_fail(config.fit(x.matrix()));
  fmt::print("{}\n", fitted.components.rows());
  print_values(fitted.explained_variance);
  print_values(fitted.explained_variance_ratio);
  print_matrix(fitted.components);
  // `transform` is a static function that takes the fitted model, so the settings in `config` play
  // no part any more. The other decompositions that transform data here are called in the same
  // way.
  print_matrix(or_fail(dec::PCA::transform(fitted, q.matrix())));
  return 0;
}

// Prints the same parts as `run_pca` except the variance ratios. K and the batch size are separate
// settings, and "none" leaves the batch size at the config's default.
int run_incremental_pca(int argc, char** argv) {
  if (argc < 7) fail("incremental_pca K BATCH|none WHITEN X.npy Q.npy");
  namespace dec = verided::ml::decomposition;
  dec::IncrementalPCA config;
  config.n_components = std::stoul(argv[2]);
  if (std::string(argv[3]) != "none") config.batch_size = std::stoul(argv[3]);
  config.whiten = std::string(argv[4]) == "1";
  const NpyArray x = read_npy(argv[5]), q = read_npy(argv[6]);
  const auto fitted = or_fail(config.fit(x.matrix()));
  fmt::print("{}\n", fitted.components.rows());
  print_values(fitted.explained_variance);
  print_matrix(fitted.components);
  print_matrix(or_fail(dec::IncrementalPCA::transform(fitted, q.matrix())));
  return 0;
}

// No component count is printed, so the reader has to split the output by the length of the lists
// it expects: K singular values, then K rows of p entries, then K numbers for each row of Q.
int run_truncated_svd(int argc, char** argv) {
  if (argc < 7) fail("truncated_svd K N_ITER SEED X.npy Q.npy");
  namespace dec = verided::ml::decomposition;
  dec::TruncatedSVD config;
  config.n_components = std::stoul(argv[2]);
  config.n_iter = std::stoul(argv[3]);
  config.random_state = std::stoull(argv[4]);
  const NpyArray x = read_npy(argv[5]), q = read_npy(argv[6]);
  const auto fitted = or_fail(config.fit(x.matrix()));
  print_values(fitted.singular_values);
  print_matrix(fitted.components);
  print_matrix(or_fail(dec::TruncatedSVD::transform(fitted, q.matrix())));
  return 0;
}

// GAMMA has to be a number for every kernel, even for the linear one, because it is parsed
// regardless of the name.
int run_kernel_pca(int argc, char** argv) {
  if (argc < 7) fail("kernel_pca K KERNEL GAMMA X.npy Q.npy");
  namespace dec = verided::ml::decomposition;
  dec::KernelPCA config;
  config.n_components = std::stoul(argv[2]);
  // Resolved before the files are read. The result is empty for an unknown name, and it must not
  // be dereferenced before the check on the next line.
  const auto kernel = dec::kernel_pca::kernel_from_name(argv[3]);
  if (!kernel) fail(std::string("unknown kernel ") + argv[3]);
  config.kernel = *kernel;
  config.gamma = std::stod(argv[4]);
  const NpyArray x = read_npy(argv[5]), q = read_npy(argv[6]);
  const auto fitted = or_fail(config.fit(x.matrix()));
  print_values(fitted.lambdas);
  print_matrix(fitted.alphas);
  print_matrix(or_fail(dec::KernelPCA::transform(fitted, q.matrix())));
  return 0;
}

// Prints a score and a p-value for every feature, not just for the chosen ones, and then the
// chosen indices as integers. With 4 features and K = 2 that makes 4 + 4 + 2 = 10 lines.
int run_select_k_best(int argc, char** argv) {
  if (argc < 6) fail("select_k_best f_classif|f_regression|chi2 K X.npy y.npy");
  namespace dec = verided::ml::decomposition;
  const auto func = dec::feature_selection::score_func_from_name(argv[2]);
  if (!func) fail(std::string("unknown score function ") + argv[2]);
  const dec::SelectKBest config{.k = std::stoul(argv[3]), .score_func = *func};
  const NpyArray x = read_npy(argv[4]), y = read_npy(argv[5]);
  const auto fitted = or_fail(config.fit(x.matrix(), y.vector()));
  print_values(fitted.scores);
  print_values(fitted.pvalues);
  for (std::size_t i : fitted.selected) fmt::print("{}\n", i);
  return 0;
}

int run_nystroem(int argc, char** argv) {
  if (argc < 7) fail("nystroem K GAMMA SEED X.npy Q.npy");
  namespace dec = verided::ml::decomposition;
  // Designated initialisers must follow the order in which the fields are declared, so GAMMA and
  // SEED stand before K here although K comes first on the command line. Reordering them to match
  // the arguments would not compile.
  const dec::Nystroem config{.gamma = std::stod(argv[3]), .random_state = std::stoull(argv[4]),
                             .n_components = std::stoul(argv[2])};
  const NpyArray x = read_npy(argv[5]), q = read_npy(argv[6]);
  const auto fitted = or_fail(config.fit(x.matrix()));
  // Both matrices come from the same fitted map, Q first and X second. Having the features of X as
  // well lets a reader form inner products between the two sets, which is what approximates the
  // kernel.
  print_matrix(or_fail(dec::Nystroem::transform(fitted, q.matrix())));
  print_matrix(or_fail(dec::Nystroem::transform(fitted, x.matrix())));
  return 0;
}

// Prints how good the factorisation is, not the factors. A non-negative factorisation is not
// unique, as the components can at least be reordered and rescaled without changing the product,
// so the error is the figure that two implementations can share.
int run_nmf(int argc, char** argv) {
  if (argc < 7) fail("nmf K MAX_ITER TOL SEED X.npy");
  namespace dec = verided::ml::decomposition;
  const dec::NMF config{.n_components = std::stoul(argv[2]), .max_iter = std::stoul(argv[3]),
                        .tol = std::stod(argv[4]), .random_state = std::stoull(argv[5])};
  const auto fitted = or_fail(config.fit(read_npy(argv[6]).matrix()));
  print(fitted.reconstruction_err);
  fmt::print("{}\n", fitted.n_iter);
  return 0;
}

// Loadings are determined only up to a rotation: turning all factors together leaves the modelled
// covariance, loadings times their transpose plus the noise variances, the same. A comparison
// should therefore rest on the likelihood, the noise or that product rather than on single
// loadings.
int run_factor_analysis(int argc, char** argv) {
  if (argc < 6) fail("factor_analysis K MAX_ITER TOL X.npy");
  namespace dec = verided::ml::decomposition;
  const dec::FactorAnalysis config{.n_components = std::stoul(argv[2]),
                                   .max_iter = std::stoul(argv[3]), .tol = std::stod(argv[4])};
  const auto fitted = or_fail(config.fit(read_npy(argv[5]).matrix()));
  print(fitted.log_likelihood);
  fmt::print("{}\n", fitted.n_iter);
  print_matrix(fitted.components);
  print_values(fitted.noise_variance);
  return 0;
}

// Prints the sources recovered for the training rows themselves. Independent components have no
// natural order or sign, so a reader has to match columns up to permutation and sign before
// comparing.
int run_fastica(int argc, char** argv) {
  if (argc < 5) fail("fastica K SEED X.npy");
  namespace dec = verided::ml::decomposition;
  const dec::FastICA config{.n_components = std::stoul(argv[2]),
                            .random_state = std::stoull(argv[3])};
  const NpyArray x = read_npy(argv[4]);
  const auto fitted = or_fail(config.fit(x.matrix()));
  fmt::print("{}\n", fitted.n_iter);
  print_matrix(or_fail(dec::FastICA::transform(fitted, x.matrix())));
  return 0;
}

// Prints two matrices without counts, the atoms first. With 3 atoms over 4 features and 10 rows of
// X, the first 12 lines are the atoms and the next 30 are the codes, three per row.
int run_dictionary_learning(int argc, char** argv) {
  if (argc < 7) fail("dictionary_learning K ALPHA MAX_ITER SEED X.npy");
  namespace dec = verided::ml::decomposition;
  dec::DictionaryLearning config;
  config.n_components = std::stoul(argv[2]);
  config.alpha = std::stod(argv[3]);
  config.max_iter = std::stoul(argv[4]);
  config.random_state = std::stoull(argv[5]);
  const NpyArray x = read_npy(argv[6]);
  const auto fitted = or_fail(config.fit(x.matrix()));
  print_matrix(fitted.components);
  print_matrix(or_fail(dec::DictionaryLearning::transform(fitted, x.matrix())));
  return 0;
}

// Evaluates one function row by row, with the arguments laid out as columns. A 1-D file works for
// the functions of one argument, because `matrix` turns it into a single column.
int run_special(int argc, char** argv) {
  namespace c = verided::ml::core;
  if (argc < 4) fail("special NAME ARGS.npy");
  const std::string name = argv[2];
  const NpyArray args = read_npy(argv[3]);
  const MatrixView a = args.matrix();
  // Each name carries the number of columns its function reads next to the function itself. The
  // two have to stay in step: the lambda indexes columns up to that number minus one, and the
  // check below relies on the number alone.
  const std::map<std::string, std::pair<std::size_t, std::function<double(MatrixView, std::size_t)>>>
      functions = {
          {"ln_gamma", {1, [](MatrixView m, std::size_t i) { return c::ln_gamma(m(i, 0)); }}},
          {"beta", {3, [](MatrixView m, std::size_t i) {
             // The order of the columns differs between functions: the incomplete beta takes x
             // first and then its parameters, while the two gamma functions take the parameter
             // first and x second.
             return c::regularized_incomplete_beta(m(i, 0), m(i, 1), m(i, 2)); }}},
          {"gamma_p", {2, [](MatrixView m, std::size_t i) { return c::regularized_gamma_p(m(i, 0), m(i, 1)); }}},
          {"gamma_q", {2, [](MatrixView m, std::size_t i) { return c::regularized_gamma_q(m(i, 0), m(i, 1)); }}},
          {"f_sf", {3, [](MatrixView m, std::size_t i) { return c::f_distribution_sf(m(i, 0), m(i, 1), m(i, 2)); }}},
          {"chi2_sf", {2, [](MatrixView m, std::size_t i) { return c::chi2_sf(m(i, 0), m(i, 1)); }}},
          {"ndtri", {1, [](MatrixView m, std::size_t i) { return c::inverse_normal_cdf(m(i, 0)); }}},
      };
  const auto found = functions.find(name);
  if (found == functions.end()) fail("unknown special function " + name);
  // Must come before the loop, as the lambdas index the columns directly. An exact match is
  // required, so surplus columns are an error as well.
  if (a.cols != found->second.first) fail(name + " takes " + std::to_string(found->second.first) + " columns");
  for (std::size_t i = 0; i < a.rows; ++i) print(found->second.second(a, i));
  return 0;
}

// Fits one transformer on X and applies it to Q, so the output shows what was learned from X and
// not statistics of Q. Options are fetched on demand through the small lambdas below, because
// their number differs from one transformer to the next.
int run_preprocess(int argc, char** argv) {
  namespace pp = verided::ml::preprocessing;
  using verided::ml::core::Matrix;
  if (argc < 5) fail("preprocess NAME X.npy Q.npy [OPTION...]");
  const std::string name = argv[2];
  const NpyArray x = read_npy(argv[3]), q = read_npy(argv[4]);
  // Options are numbered from 1, so option i is `argv[4 + i]`. With `argc` = 7, options 1 and 2
  // exist as arguments 5 and 6, while option 3 finds 7 <= 7 and ends the program with a message
  // naming it.
  const auto option = [&](int i) -> std::string {
    if (argc <= 4 + i) fail(name + " needs option " + std::to_string(i));
    return argv[4 + i];
  };
  const auto flag = [&](int i) { return option(i) == "1"; };
  const auto number = [&](int i) { return std::stod(option(i)); };
  // Hides the function of the same name for the rest of this function and does the same thing.
  const auto print_matrix = [](const Matrix& m) {
    for (double v : m.values()) print(v);
  };
  if (name == "standard") {
    // Two results are unwrapped in one expression: the inner `or_fail` yields the fitted scaler,
    // the outer one the transformed matrix. Values inside braces are evaluated from left to right,
    // so a missing option is reported starting with the first.
    print_matrix(or_fail(or_fail(pp::StandardScaler{flag(1), flag(2)}.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "minmax") {
    print_matrix(or_fail(or_fail(pp::MinMaxScaler{number(1), number(2)}.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "robust") {
    // The last two numbers are the lower and upper ends of the quantile range, in the order in
    // which they stand on the command line.
    const pp::RobustScaler config{flag(1), flag(2), number(3), number(4)};
    print_matrix(or_fail(or_fail(config.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "maxabs") {
    print_matrix(or_fail(or_fail(pp::MaxAbsScaler{}.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "simple") {
    const std::map<std::string, pp::ImputeStrategy> strategies = {
        {"mean", pp::ImputeStrategy::Mean},
        {"median", pp::ImputeStrategy::Median},
        {"most_frequent", pp::ImputeStrategy::MostFrequent},
        {"constant", pp::ImputeStrategy::Constant}};
    // FILL is parsed whatever the strategy is, so a number must be given even for the mean, where
    // it is of no consequence.
    const pp::SimpleImputer config{strategies.at(option(1)), number(2)};
    print_matrix(or_fail(or_fail(config.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "knn") {
    const pp::KNNImputer config{static_cast<std::size_t>(std::stoul(option(1)))};
    print_matrix(or_fail(or_fail(config.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "power") {
    // Everything but "box-cox" selects Yeo-Johnson. The choice limits the data: Box-Cox is defined
    // for positive values only, Yeo-Johnson for any real number.
    const pp::PowerTransformer config{
        option(1) == "box-cox" ? pp::PowerMethod::BoxCox : pp::PowerMethod::YeoJohnson, flag(2)};
    // The fitted object gets a name here because it is used twice, for the lambdas printed ahead
    // of the matrix and for the transform. There is one lambda per column of X.
    const auto fitted = or_fail(config.fit(x.matrix()));
    for (double l : fitted.lambdas) print(l);
    print_matrix(or_fail(fitted.transform(q.matrix())));
  } else if (name == "quantile") {
    const pp::QuantileTransformer config{
        static_cast<std::size_t>(std::stoul(option(1))),
        option(2) == "normal" ? pp::OutputDistribution::Normal : pp::OutputDistribution::Uniform};
    print_matrix(or_fail(or_fail(config.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "polynomial") {
    // The flags change the number of columns. For two features a and b and degree 2 the full set
    // is 1, a, b, a², ab, b², six columns; interactions only leaves 1, a, b, ab, four columns;
    // dropping the bias removes the leading 1.
    const pp::PolynomialFeatures config{static_cast<std::size_t>(std::stoul(option(1))), flag(2), flag(3)};
    print_matrix(or_fail(or_fail(config.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "onehot") {
    print_matrix(or_fail(or_fail(pp::OneHotEncoder{}.fit(x.matrix())).transform(q.matrix())));
  } else if (name == "ordinal") {
    // One `or_fail` less than in the other branches, because fitting this encoder returns the
    // encoder directly and just the transform can fail.
    print_matrix(or_fail(pp::OrdinalEncoder{}.fit(x.matrix()).transform(q.matrix())));
  } else if (name == "label_binarize") {
    // The single branch that reads both files as vectors: X supplies the labels that define the
    // classes and Q the labels to be turned into indicator columns.
    print_matrix(or_fail(or_fail(pp::LabelEncoder::fit(x.vector())).binarize(q.vector())));
  } else {
    fail("unknown preprocessing " + name);
  }
  return 0;
}

}  // namespace

namespace {

// Parses its arguments exactly as `run_ridge_cv` does, files last and alphas in between, and runs
// the same fit. It prints the errors behind the choice instead of the coefficients, so a wrong
// selection can be traced to the error that caused it. The last line is the chosen alpha.
int run_ridge_cv_scores(int argc, char** argv) {
  if (argc < 6) fail("ridge_cv_scores FIT_INTERCEPT ALPHA... X.npy y.npy");
  verided::ml::linear::RidgeCVConfig config;
  config.fit_intercept = std::string(argv[2]) == "1";
  config.alphas.clear();
  for (int i = 3; i < argc - 2; ++i) config.alphas.push_back(std::stod(argv[i]));
  const NpyArray x = read_npy(argv[argc - 2]), y = read_npy(argv[argc - 1]);
  const auto fitted = or_fail(verided::ml::linear::fit_ridge_cv(config, x.matrix(), y.vector()));
  for (double e : fitted.cv_errors) print(e);
  print(fitted.alpha);
  return 0;
}

// Turns "none" into an empty optional and any other text into a number. An empty optional assigned
// to a config field overrides the field's default, unlike the commands that skip the assignment on
// "none".
std::optional<double> optional_number(const char* text) {
  if (std::string(text) == "none") return std::nullopt;
  return std::stod(text);
}

// Prints one flag per training row ahead of the model, so n rows and p features give n + p + 1
// lines. The flags show which rows the final fit was based on. No seed is among the arguments, so
// the config's own setting stands.
int run_ransac(int argc, char** argv) {
  if (argc < 8) fail("ransac MAX_TRIALS FIT_INTERCEPT THRESHOLD|none MIN_SAMPLES|none X.npy y.npy");
  verided::ml::linear::RANSACRegressorConfig config;
  config.max_trials = std::stoll(argv[2]);
  config.fit_intercept = std::string(argv[3]) == "1";
  config.residual_threshold = optional_number(argv[4]);
  // An integer setting, and thus not a case for `optional_number`, which returns a double. With
  // "none" the field keeps its default.
  if (std::string(argv[5]) != "none") config.min_samples = std::stoll(argv[5]);
  const NpyArray x = read_npy(argv[6]), y = read_npy(argv[7]);
  const auto fitted = or_fail(verided::ml::linear::robust::fit_ransac(config, x.matrix(), y.vector()));
  // Converted to 1 or 0 by hand, because a `bool` would be formatted as "true" or "false" and
  // break the rule that every output line is a number.
  for (bool inlier : fitted.inlier_mask) fmt::print("{}\n", inlier ? 1 : 0);
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  return 0;
}

// MAX_SUBPOPULATION bounds how many subsets of the rows are considered. As long as it is at least
// the number of possible subsets the estimate needs no random choice: for 10 rows taken two at a
// time there are 45.
int run_theil_sen(int argc, char** argv) {
  if (argc < 6) fail("theil_sen MAX_SUBPOPULATION FIT_INTERCEPT X.npy y.npy");
  verided::ml::linear::TheilSenRegressorConfig config;
  config.max_subpopulation = std::stoll(argv[2]);
  config.fit_intercept = std::string(argv[3]) == "1";
  const NpyArray x = read_npy(argv[4]), y = read_npy(argv[5]);
  const auto fitted =
      or_fail(verided::ml::linear::robust::fit_theil_sen(config, x.matrix(), y.vector()));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  return 0;
}

int run_ard(int argc, char** argv) {
  if (argc < 7) fail("ard MAX_ITER TOL FIT_INTERCEPT X.npy y.npy");
  verided::ml::linear::ARDRegressionConfig config;
  config.max_iter = std::stoll(argv[2]);
  config.tol = std::stod(argv[3]);
  config.fit_intercept = std::string(argv[4]) == "1";
  const NpyArray x = read_npy(argv[5]), y = read_npy(argv[6]);
  const auto fitted = or_fail(verided::ml::linear::bayesian::fit_ard(config, x.matrix(), y.vector()));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  print(fitted.alpha);
  // A list here, with a precision of its own for every coefficient, where `run_bayesian_ridge` has
  // one number for all. The output for p features is p + 2 + p + 1 lines.
  for (double l : fitted.lambda) print(l);
  fmt::print("{}\n", fitted.n_iter);
  return 0;
}

// Fourteen required arguments and an optional file of weights. In contrast to the classifier, the
// tolerance comes from the command line, so the stopping rule can take part and the printed epoch
// count may be smaller than MAX_ITER.
int run_sgd_regressor(int argc, char** argv) {
  if (argc < 16) {
    fail("sgd_regressor LOSS PENALTY ALPHA L1_RATIO RATE ETA0 POWER_T EPSILON MAX_ITER TOL "
         "AVERAGE FIT_INTERCEPT X.npy y.npy [W.npy]");
  }
  verided::ml::linear::SGDRegressorConfig config;
  config.loss = static_cast<std::uint8_t>(std::stoi(argv[2]));
  config.penalty = static_cast<std::uint8_t>(std::stoi(argv[3]));
  config.alpha = std::stod(argv[4]);
  config.l1_ratio = std::stod(argv[5]);
  config.learning_rate = static_cast<std::uint8_t>(std::stoi(argv[6]));
  config.eta0 = std::stod(argv[7]);
  config.power_t = std::stod(argv[8]);
  config.epsilon = std::stod(argv[9]);
  config.max_iter = std::stoll(argv[10]);
  config.tol = std::stod(argv[11]);
  config.average = std::string(argv[12]) == "1";
  config.fit_intercept = std::string(argv[13]) == "1";
  // Rows are visited in stored order in each epoch. With gradient steps the order changes the
  // result, so this is what makes the run comparable with another implementation that does not
  // shuffle either.
  config.shuffle = false;
  const NpyArray x = read_npy(argv[14]), y = read_npy(argv[15]);
  verided::ml::core::FitOptions options;
  if (argc > 16) options.sample_weight = read_npy(argv[16]).values;
  const auto fitted = or_fail(
      verided::ml::linear::sgd::fit_regressor(config, x.matrix(), y.vector(), options));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  fmt::print("{}\n", fitted.n_iter);
  return 0;
}

// Handles seven estimators with one argument list. Each branch fills `predicted`, and a single
// loop at the end prints it, so a new estimator has just to produce a vector of doubles.
int run_ensemble(int argc, char** argv) {
  namespace e = verided::ml::ensemble;
  if (argc < 9) fail("usage: ml_compare ensemble NAME N_ESTIMATORS SEED MAX_FEATURES X y Q");
  const std::string name = argv[2];
  const std::int64_t n_estimators = std::stoll(argv[3]);
  const std::uint64_t seed = std::stoull(argv[4]);
  // Kept as text because its meaning depends on the estimator: a number of features for the
  // forests, a fraction of them for bagging, and the contamination for the isolation forest.
  const std::string features = argv[5];
  const NpyArray x = read_npy(argv[6]), y = read_npy(argv[7]), q = read_npy(argv[8]);
  std::optional<std::int64_t> max_features;
  // Runs for every estimator. `stoll` stops at the decimal point, so "0.5" gives 0 here, but
  // bagging and the isolation forest ignore this value and parse the text again as a double.
  if (features != "none") max_features = std::stoll(features);
  std::vector<double> predicted;
  if (name == "random_forest_classifier" || name == "random_forest_regressor") {
    e::ForestConfig config;
    config.n_estimators = n_estimators;
    config.random_state = seed;
    config.max_features = max_features;
    // The two branches have different model types, so the models cannot share a variable. Each is
    // fitted, used for prediction and dropped inside its own branch, and the vectors are all that
    // is kept.
    predicted = name == "random_forest_classifier"
                    ? or_fail(or_fail(e::fit_random_forest_classifier(config, x.matrix(),
                                                                      y.vector()))
                                  .predict(q.matrix()))
                    : or_fail(or_fail(e::fit_random_forest_regressor(config, x.matrix(),
                                                                     y.vector()))
                                  .predict(q.matrix()));
  } else if (name == "extra_trees_classifier" || name == "extra_trees_regressor") {
    e::ExtraTreesConfig config;
    config.n_estimators = n_estimators;
    config.random_state = seed;
    config.max_features = max_features;
    predicted = name == "extra_trees_classifier"
                    ? or_fail(or_fail(e::fit_extra_trees_classifier(config, x.matrix(),
                                                                    y.vector()))
                                  .predict(q.matrix()))
                    : or_fail(or_fail(e::fit_extra_trees_regressor(config, x.matrix(),
                                                                   y.vector()))
                                  .predict(q.matrix()));
  } else if (name == "bagging_classifier" || name == "bagging_regressor") {
    e::BaggingConfig config;
    config.n_estimators = n_estimators;
    config.random_state = seed;
    // With "none" the config's default applies. Otherwise the original text is parsed anew, since
    // the integer from above has lost the fraction.
    if (features != "none") config.max_features = std::stod(features);
    predicted = name == "bagging_classifier"
                    ? or_fail(or_fail(e::fit_bagging_classifier(config, x.matrix(), y.vector()))
                                  .predict(q.matrix()))
                    : or_fail(or_fail(e::fit_bagging_regressor(config, x.matrix(), y.vector()))
                                  .predict(q.matrix()));
  } else if (name == "isolation_forest") {
    e::IsolationForestConfig config;
    config.n_estimators = n_estimators;
    config.random_state = seed;
    if (features != "none") config.contamination = std::stod(features);
    // Fitted on X alone. The file for y is still opened and read at the top, so a valid one has to
    // be given.
    const auto fitted = or_fail(e::fit_isolation_forest(config, x.matrix()));
    predicted = or_fail(fitted.predict(q.matrix()));
    const auto scores = or_fail(fitted.score_samples(q.matrix()));
    // Appended behind the labels so that the common loop prints both: for m rows of Q the first m
    // lines are labels and the next m are scores.
    predicted.insert(predicted.end(), scores.begin(), scores.end());
  } else {
    fail("unknown ensemble " + name);
  }
  for (double v : predicted) print(v);
  return 0;
}

}  // namespace

namespace {

// Covers five boosting models. The first six arguments after the kind are common to all; what
// follows from `argv[9]` on is read according to the kind.
int run_boost(int argc, char** argv) {
  namespace b = verided::ml::boost;
  if (argc < 9) fail("boost gbr|dart|gbc|hgbr|hgbc X.npy y.npy Q.npy N_ITER LEARNING_RATE MAX_DEPTH");
  const std::string kind = argv[2];
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]), q = read_npy(argv[5]);
  const std::int64_t iterations = std::stoll(argv[6]), depth = std::stoll(argv[8]);
  const double rate = std::stod(argv[7]);
  std::vector<double> predicted;
  if (kind == "gbr" || kind == "dart") {
    // The plain and the DART regressor share this base configuration, so rounds, rate and depth
    // are set once for both.
    b::GradientBoostingRegressorConfig config;
    config.n_estimators = iterations;
    config.learning_rate = rate;
    config.max_depth = depth;
    if (kind == "gbr") {
      // The loss may be left out and is then the squared one. An unlisted word also ends up there,
      // as the last case below is the fallback.
      const std::string loss = argc > 9 ? argv[9] : "squared";
      config.loss = loss == "absolute" ? b::GbLoss::AbsoluteError
                    : loss == "huber"  ? b::GbLoss::Huber
                                       : b::GbLoss::SquaredError;
      predicted = or_fail(or_fail(b::fit_gradient_boosting_regressor(config, x.matrix(), y.vector())).predict(q.matrix()));
    } else {
      // DART reads arguments 9 to 11 and none of them is optional, hence 12 in total.
      if (argc < 12) fail("boost dart ... SKIP_DROP DROP_RATE SEED");
      // Has to come before the next line, which builds the DART settings from `config`.
      config.random_state = std::stoull(argv[11]);
      // The command line has SKIP_DROP before DROP_RATE, the braces take them the other way round,
      // so `argv[10]` stands before `argv[9]` on purpose. Both are plain doubles, and the compiler
      // would not notice a swap.
      b::DartRegressorConfig dart{config, std::stod(argv[10]), std::stod(argv[9])};
      predicted = or_fail(or_fail(b::fit_dart_regressor(dart, x.matrix(), y.vector())).predict(q.matrix()));
    }
  } else if (kind == "gbc") {
    b::GradientBoostingClassifierConfig config;
    config.n_estimators = iterations;
    config.learning_rate = rate;
    config.max_depth = depth;
    const auto fitted = or_fail(b::fit_gradient_boosting_classifier(config, x.matrix(), y.vector()));
    // Replaces the labels with the probabilities of all classes. For m rows and k classes this
    // prints m * k lines, k for the first row, then k for the second, and so on.
    if (argc > 9 && std::string(argv[9]) == "proba") {
      const auto proba = or_fail(fitted.predict_proba(q.matrix()));
      // Copied into the flat vector so that the common print loop below serves this case too.
      predicted.assign(proba.values().begin(), proba.values().end());
    } else {
      predicted = or_fail(fitted.predict(q.matrix()));
    }
  } else if (kind == "hgbr") {
    b::HistGradientBoostingRegressorConfig config;
    // In the histogram models the number of boosting rounds is called `max_iter`, where the models
    // above say `n_estimators`. N_ITER means the same in both.
    config.max_iter = iterations;
    config.learning_rate = rate;
    config.max_depth = depth;
    predicted = or_fail(or_fail(b::fit_hist_gradient_boosting_regressor(config, x.matrix(), y.vector())).predict(q.matrix()));
  } else if (kind == "hgbc") {
    b::HistGradientBoostingClassifierConfig config;
    config.max_iter = iterations;
    config.learning_rate = rate;
    config.max_depth = depth;
    predicted = or_fail(or_fail(b::fit_hist_gradient_boosting_classifier(config, x.matrix(), y.vector())).predict(q.matrix()));
  } else {
    fail("boost kind is gbr, dart, gbc, hgbr or hgbc");
  }
  for (double v : predicted) print(v);
  return 0;
}

}  // namespace

namespace {

// A template because the clusterers store labels in containers of different types. The cast brings
// them to one output format, and a negative label stays negative as long as the stored type is
// signed.
template <class Labels>
void print_labels(const Labels& labels) {
  for (const auto label : labels) fmt::print("{}\n", static_cast<double>(label));
}

// Each clusterer has a block of its own that reads its options, fits, prints and returns, so
// reaching the end means that the name was unknown. Cluster numbers are arbitrary: a reader should
// compare two labelings up to renaming, not number by number.
int run_cluster(int argc, char** argv) {
  namespace cl = verided::ml::cluster;
  if (argc < 4) fail("cluster NAME X.npy [OPTION...]");
  const std::string name = argv[2];
  const NpyArray x = read_npy(argv[3]);
  // Options are numbered from 0 here, unlike in `run_preprocess`, so option i is `argv[i + 4]`;
  // the message adds 1 to count from one. With `argc` = 5, `arg(0)` is argument 4, while `arg(1)`
  // finds 5 >= 5 and reports missing option 2.
  auto arg = [&](int i) -> std::string {
    if (i + 4 >= argc) fail("cluster " + name + ": missing option " + std::to_string(i + 1));
    return argv[i + 4];
  };
  if (name == "kmeans" || name == "minibatch") {
    // Both variants of k-means return this type, so it is declared outside the branches and the
    // labels and the inertia are printed once for both.
    cl::FittedKMeans fitted;
    if (name == "kmeans") {
      cl::KMeans config;
      config.n_clusters = std::stoul(arg(0));
      config.n_init = std::stoul(arg(1));
      config.random_state = std::stoull(arg(2));
      fitted = or_fail(config.fit(x.matrix()));
    } else {
      cl::MiniBatchKMeans config;
      config.n_clusters = std::stoll(arg(0));
      config.batch_size = std::stoll(arg(1));
      config.random_state = std::stoull(arg(2));
      fitted = or_fail(config.fit(x.matrix()));
    }
    print_labels(fitted.labels);
    print(fitted.inertia);
    return 0;
  }
  if (name == "dbscan") {
    // The fields are given by position, the radius first and the minimum count second. The labels
    // belong to a temporary result that lives until the printing is done.
    print_labels(or_fail(cl::DBSCAN{std::stod(arg(0)), std::stoul(arg(1))}.fit(x.matrix())).labels);
    return 0;
  }
  if (name == "agglomerative") {
    const std::map<std::string, cl::Linkage> linkages = {{"ward", cl::Linkage::Ward},
                                                         {"complete", cl::Linkage::Complete},
                                                         {"average", cl::Linkage::Average},
                                                         {"single", cl::Linkage::Single}};
    // Looked up with `find` so that an unknown word gives a message of its own. The iterator
    // points into the local map, which has to stay alive until the config has been built.
    const auto linkage = linkages.find(arg(1));
    if (linkage == linkages.end()) fail("unknown linkage " + arg(1));
    cl::AgglomerativeClustering config{std::stoul(arg(0)), linkage->second};
    print_labels(or_fail(config.fit(x.matrix())).labels);
    return 0;
  }
  if (name == "hdbscan") {
    cl::HDBSCAN config;
    config.min_cluster_size = std::stoul(arg(0));
    print_labels(or_fail(config.fit(x.matrix())).labels);
    return 0;
  }
  if (name == "spectral") {
    // Positional fields again: the second is fixed at 10 and cannot be set from the command line,
    // so the options 0, 1 and 2 fill the first, third and fourth field.
    cl::SpectralClustering config{std::stoll(arg(0)), 10, std::stod(arg(1)), std::stoull(arg(2))};
    print_labels(or_fail(config.fit(x.matrix())).labels);
    return 0;
  }
  if (name == "optics") {
    cl::OPTICS config;
    config.min_samples = std::stoll(arg(0));
    config.xi = std::stod(arg(1));
    const auto fitted = or_fail(config.fit(x.matrix()));
    print_labels(fitted.labels);
    // Follows the labels, so n rows give n labels and then n distances. A distance may be infinite
    // where a point has too few neighbours, and is then printed as "inf".
    for (const double c : fitted.core_distances) print(c);
    return 0;
  }
  if (name == "affinity") {
    cl::AffinityPropagation config;
    config.damping = std::stod(arg(0));
    print_labels(or_fail(config.fit(x.matrix())).labels);
    return 0;
  }
  if (name == "birch") {
    cl::Birch config;
    config.threshold = std::stod(arg(0));
    config.branching_factor = std::stoll(arg(1));
    // With "none" the field is not assigned, and the config's default decides about the final
    // clustering step.
    if (arg(2) != "none") config.n_clusters = std::stoll(arg(2));
    print_labels(or_fail(config.fit(x.matrix())).labels);
    return 0;
  }
  if (name == "meanshift") {
    cl::MeanShift config;
    if (arg(0) != "none") config.bandwidth = std::stod(arg(0));
    const auto fitted = or_fail(config.fit(x.matrix()));
    print_labels(fitted.labels);
    // Shows the bandwidth that was really used. This matters most when none was given, as the
    // value then comes from the fit and not from the caller.
    print(fitted.bandwidth);
    return 0;
  }
  fail("unknown clusterer " + name);
}

}  // namespace

namespace {

// The output starts with the parameters learned for each class and ends with the labels of Q. No
// counts are printed: with 2 classes, 3 features and 4 rows of Q, the gaussian form has 2 + 6 + 6
// + 4 = 18 lines, the other two have 2 + 6 + 4 = 12.
int run_naive_bayes(int argc, char** argv) {
  if (argc < 7) fail("naive_bayes gaussian|multinomial|bernoulli PARAM X.npy y.npy Q.npy");
  namespace mm = verided::ml::misc;
  const std::string kind = argv[2];
  // One number with two meanings: the variance smoothing for the gaussian model, the additive
  // smoothing of the counts for the other two.
  const double param = std::stod(argv[3]);
  const NpyArray x = read_npy(argv[4]), y = read_npy(argv[5]), q = read_npy(argv[6]);
  // Taking a span lets the same lambda print plain vectors and the storage of a matrix without
  // copying either.
  auto print_all = [](std::span<const double> values) {
    for (double v : values) print(v);
  };
  std::vector<double> labels;
  if (kind == "gaussian") {
    const auto m = or_fail(mm::fit_gaussian_nb({.var_smoothing = param}, x.matrix(), y.vector()));
    print_all(m.class_log_priors);
    print_all(m.class_means.values());
    print_all(m.class_variances.values());
    labels = or_fail(m.predict(q.matrix()));
  } else if (kind == "multinomial") {
    const auto m = or_fail(mm::fit_multinomial_nb({.alpha = param}, x.matrix(), y.vector()));
    print_all(m.class_log_priors);
    print_all(m.feature_log_probs.values());
    labels = or_fail(m.predict(q.matrix()));
  } else if (kind == "bernoulli") {
    const auto m = or_fail(mm::fit_bernoulli_nb(param, 0.0, x.matrix(), y.vector()));
    print_all(m.class_log_priors);
    print_all(m.feature_log_probs.values());
    labels = or_fail(m.predict(q.matrix()));
  } else {
    fail("unknown naive Bayes " + kind);
  }
  print_all(labels);
  return 0;
}

// The second argument is a shrinkage for lda and a regularisation for qda, and "none" leaves
// either at its default. With 2 classes, 3 features and 4 rows of Q, lda prints 6 + 2 + 4 = 12
// lines and qda prints 18 + 8 + 4 = 30.
int run_discriminant(int argc, char** argv) {
  if (argc < 7) fail("discriminant lda|qda SHRINKAGE|REG_PARAM|none X.npy y.npy Q.npy");
  namespace mm = verided::ml::misc;
  const std::string kind = argv[2], param = argv[3];
  const NpyArray x = read_npy(argv[4]), y = read_npy(argv[5]), q = read_npy(argv[6]);
  std::vector<double> labels;
  if (kind == "lda") {
    mm::LdaConfig config;
    if (param != "none") config.shrinkage = std::stod(param);
    const auto m = or_fail(mm::fit_lda(config, x.matrix(), y.vector()));
    for (double v : m.coefficients.values()) print(v);
    for (double v : m.intercepts) print(v);
    labels = or_fail(m.predict(q.matrix()));
  } else if (kind == "qda") {
    mm::QdaConfig config;
    if (param != "none") config.reg_param = std::stod(param);
    const auto m = or_fail(mm::fit_qda(config, x.matrix(), y.vector()));
    // One full covariance matrix per class, class after class. Linear discriminant analysis
    // assumes a covariance common to all classes, which is why its branch has no such list.
    for (const auto& c : m.covariances) {
      for (double v : c.values()) print(v);
    }
    const auto proba = or_fail(m.predict_proba(q.matrix()));
    for (double v : proba.values()) print(v);
    labels = or_fail(m.predict(q.matrix()));
  } else {
    fail("unknown discriminant " + kind);
  }
  for (double v : labels) print(v);
  return 0;
}

// The result of training depends on the random starting weights, so the seed is a required
// argument, and just the predictions are printed, not the weights.
int run_mlp(int argc, char** argv) {
  if (argc < 12) {
    fail("mlp classifier|regressor HIDDEN,... ACTIVATION SOLVER RATE MAX_ITER SEED X.npy y.npy Q.npy");
  }
  namespace mm = verided::ml::misc;
  const std::string kind = argv[2];
  mm::MlpConfig config;
  // Removes the default layers first, or the sizes from the command line would be added behind
  // them.
  config.hidden_layer_sizes.clear();
  std::stringstream sizes(argv[3]);
  // "16,8" gives two hidden layers of 16 and 8 units in that order. An empty argument yields no
  // item at all and leaves the list empty.
  for (std::string size; std::getline(sizes, size, ',');) {
    config.hidden_layer_sizes.push_back(std::stoull(size));
  }
  // Activation and solver are handed on as text, without a check here, in contrast to the settings
  // that are mapped to enums in this function's neighbours.
  config.activation = argv[4];
  config.solver = argv[5];
  config.learning_rate_init = std::stod(argv[6]);
  config.max_iter = std::stoll(argv[7]);
  config.random_state = std::stoull(argv[8]);
  const NpyArray x = read_npy(argv[9]), y = read_npy(argv[10]), q = read_npy(argv[11]);
  std::vector<double> predictions;
  if (kind == "classifier") {
    predictions = or_fail(or_fail(mm::fit_mlp_classifier(config, x.matrix(), y.vector())).predict(q.matrix()));
  } else if (kind == "regressor") {
    predictions = or_fail(or_fail(mm::fit_mlp_regressor(config, x.matrix(), y.vector())).predict(q.matrix()));
  } else {
    fail("unknown mlp " + kind);
  }
  for (double v : predictions) print(v);
  return 0;
}

// The name of the covariance type is resolved first, so a misspelt one is reported before any file
// is read. Nothing but the likelihood and the component numbers is printed.
int run_gmm(int argc, char** argv) {
  if (argc < 9) fail("gmm full|tied|diag|spherical K MAX_ITER N_INIT SEED X.npy Q.npy");
  namespace mm = verided::ml::misc;
  const std::map<std::string, mm::CovarianceType> types = {
      {"full", mm::CovarianceType::Full},
      {"tied", mm::CovarianceType::Tied},
      {"diag", mm::CovarianceType::Diag},
      {"spherical", mm::CovarianceType::Spherical}};
  const auto type = types.find(argv[2]);
  if (type == types.end()) fail(std::string("unknown covariance type ") + argv[2]);
  mm::GaussianMixtureConfig config;
  config.covariance_type = type->second;
  config.n_components = std::stoull(argv[3]);
  config.max_iter = std::stoull(argv[4]);
  config.n_init = std::stoull(argv[5]);
  config.random_state = std::stoull(argv[6]);
  const NpyArray x = read_npy(argv[7]), q = read_npy(argv[8]);
  const auto model = or_fail(mm::fit_gaussian_mixture(config, x.matrix()));
  print(model.lower_bound);
  // The numbering of the components depends on the random start. Two equally good fits may give
  // the same grouping under different numbers, so the reader has to match them up first.
  for (double v : or_fail(model.predict(q.matrix()))) print(v);
  return 0;
}

}  // namespace

namespace {

// Each line is one document, without its newline. A newline at the very end adds no further
// document, but a blank line in between counts as an empty one: "a\n\nb\n" gives "a", "" and "b".
// The binary mode means that a carriage return before the newline stays part of the text.
std::vector<std::string> read_lines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Learns the vocabulary from the first file and prints the matrix of the second, so the columns
// follow the feature names printed ahead of it. Options are KEY=VALUE pairs in any order; when a
// key is repeated, the later value wins.
int run_text(int argc, char** argv) {
  namespace tx = verided::ml::text;
  if (argc < 5) fail("usage: ml_compare text count|tfidf DOCS.txt QUERY.txt [KEY=VALUE...]");
  const std::string kind = argv[2];
  // One configuration serves both kinds. The plain counting vectorizer is derived from it further
  // down, so all keys are accepted with "count" too.
  tx::TfidfVectorizer config;
  // Accepts more spellings than the flags of the fitting commands, where "1" alone means true.
  auto flag = [](const std::string& v) { return v == "1" || v == "true" || v == "True"; };
  // The decimal point alone decides between the two meanings, so "1" and "1.0" are far apart: as a
  // maximum, the first keeps terms found in at most one document, the second keeps terms found in
  // up to all of them.
  auto limit = [](const std::string& v) {
    return v.find('.') != std::string::npos ? tx::DfLimit::of_fraction(std::stod(v))
                                            : tx::DfLimit::of_count(std::stoull(v));
  };
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    // Splits at the first equals sign, so any further one belongs to the value.
    const auto eq = arg.find('=');
    if (eq == std::string::npos) fail("expected KEY=VALUE, got " + arg);
    const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (key == "lowercase") config.lowercase = flag(value);
    else if (key == "binary") config.binary = flag(value);
    else if (key == "min_n") config.min_n = std::stoll(value);
    else if (key == "max_n") config.max_n = std::stoll(value);
    else if (key == "max_features") config.max_features = std::stoll(value);
    else if (key == "min_df") config.min_df = limit(value);
    else if (key == "max_df") config.max_df = limit(value);
    else if (key == "use_idf") config.use_idf = flag(value);
    else if (key == "smooth_idf") config.smooth_idf = flag(value);
    else if (key == "sublinear_tf") config.sublinear_tf = flag(value);
    else if (key == "analyzer") {
      // A value that is not listed selects the word analyzer here, and the l2 norm below, without
      // an error. An unknown key, by contrast, ends the program.
      config.analyzer = value == "char"      ? tx::AnalyzerKind::Char
                        : value == "char_wb" ? tx::AnalyzerKind::CharWb
                                             : tx::AnalyzerKind::Word;
    } else if (key == "norm") {
      config.norm = value == "l1" ? tx::Norm::L1 : value == "none" ? tx::Norm::None : tx::Norm::L2;
    } else {
      fail("unknown key " + key);
    }
  }
  const auto docs = read_lines(argv[3]);
  const auto query = read_lines(argv[4]);
  std::vector<std::string> names;
  verided::ml::core::SparseMatrix out;
  if (kind == "count") {
    // The feature names are a data member of the fitted counter, but a function of the fitted
    // tf-idf model in the branch below. They are copied out because the fitted object ends with
    // its branch.
    const auto fitted = or_fail(config.counting().fit(docs));
    names = fitted.feature_names;
    out = or_fail(fitted.transform(query));
  } else if (kind == "tfidf") {
    const auto fitted = or_fail(config.fit(docs));
    names = fitted.feature_names();
    out = or_fail(fitted.transform(query));
  } else {
    fail("unknown text kind " + kind);
  }
  fmt::print("{}\n", names.size());
  // One name a line is unambiguous, since the documents themselves were split at newlines and no
  // feature can contain one.
  for (const auto& name : names) fmt::print("{}\n", name);
  // The lengths of the arrays that follow can be worked out in order: the last entry of `indptr`
  // is the number of stored values, and that many indices and then that many values come after it.
  // For `indptr` 0, 2, 3 there are three of each.
  fmt::print("{}\n{}\n", out.rows, out.cols);
  for (auto p : out.indptr) fmt::print("{}\n", p);
  for (auto c : out.indices) fmt::print("{}\n", c);
  for (double v : out.data) print(v);
  return 0;
}

}  // namespace

namespace {

// The number of knots depends on the data, so it is printed first; n knots give 1 + 2 * n lines.
// An increasing fit replaces values that go the wrong way by their mean: 1, 3, 2, 4 at equal
// weights becomes 1, 2.5, 2.5, 4.
int run_misc_isotonic(int argc, char** argv) {
  if (argc < 5) fail("misc_isotonic INCREASING X.npy y.npy");
  verided::ml::misc::IsotonicConfig config;
  config.increasing = std::string(argv[2]) == "1";
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]);
  const auto fitted = or_fail(verided::ml::misc::fit_isotonic(config, x.vector(), y.vector()));
  fmt::print("{}\n", fitted.x_thresholds().size());
  for (double v : fitted.x_thresholds()) print(v);
  for (double v : fitted.y_thresholds()) print(v);
  return 0;
}

// Anything but "empirical" runs the graphical lasso. ALPHA must be present in both cases to keep
// the position of the file, but the empirical estimate does not parse it. Both print the p × p
// covariance and then the precision, its inverse, which gives 2 * p * p lines.
int run_misc_covariance(int argc, char** argv) {
  if (argc < 5) fail("misc_covariance empirical|graphical_lasso ALPHA X.npy");
  namespace mc = verided::ml::misc;
  const std::string kind = argv[2];
  const NpyArray x = read_npy(argv[4]);
  if (kind == "empirical") {
    const auto fitted = or_fail(mc::fit_empirical_covariance({}, x.matrix()));
    print_matrix(fitted.covariance);
    print_matrix(fitted.precision);
    return 0;
  }
  mc::GraphicalLassoConfig config;
  config.alpha = std::stod(argv[3]);
  // The limits are fixed and strict. The solver then stops close to its fixed point, so that a
  // difference from another implementation owes little to where either of them stopped.
  config.max_iter = 1000;
  config.tol = 1e-12;
  const auto fitted = or_fail(mc::fit_graphical_lasso(config, x.matrix()));
  print_matrix(fitted.covariance);
  print_matrix(fitted.precision);
  return 0;
}

// The two methods share an argument list, a reporting step and most settings. The labels inferred
// for the training rows come first and the predictions for Q after them, n + m lines in all.
int run_misc_label_propagation(int argc, char** argv) {
  if (argc < 11) fail("misc_label_propagation propagation|spreading K GAMMA MAX_ITER TOL ALPHA X.npy y.npy Q.npy");
  namespace mc = verided::ml::misc;
  const NpyArray x = read_npy(argv[8]), y = read_npy(argv[9]), q = read_npy(argv[10]);
  // Both fits return something that can be read through this one model type. It is taken by
  // reference to a temporary, which lives until the lambda has returned.
  auto report = [&](const mc::LabelPropagationModel& model) {
    for (double v : model.transduction()) print(v);
    for (double v : or_fail(model.predict(q.matrix()))) print(v);
    return 0;
  };
  if (std::string(argv[2]) == "propagation") {
    mc::LabelPropagationConfig config;
    config.n_neighbors = std::stoll(argv[3]);
    config.gamma = std::stod(argv[4]);
    config.max_iter = std::stoll(argv[5]);
    config.tol = std::stod(argv[6]);
    return report(or_fail(mc::fit_label_propagation(config, x.matrix(), y.vector())));
  }
  // Reached by any word other than "propagation". The same fields are filled again because the
  // settings are a separate type, and ALPHA is used just here, although both kinds require the
  // argument.
  mc::LabelSpreadingConfig config;
  config.n_neighbors = std::stoll(argv[3]);
  config.gamma = std::stod(argv[4]);
  config.max_iter = std::stoll(argv[5]);
  config.tol = std::stod(argv[6]);
  config.alpha = std::stod(argv[7]);
  return report(or_fail(mc::fit_label_spreading(config, x.matrix(), y.vector())));
}

int run_misc_gp(int argc, char** argv) {
  if (argc < 7) fail("misc_gp LENGTH_SCALE ALPHA X.npy y.npy Q.npy");
  namespace mc = verided::ml::misc;
  mc::GaussianProcessConfig config;
  config.kernel = mc::RbfKernel{std::stod(argv[2])};
  config.alpha = std::stod(argv[3]);
  // Keeps the length scale at the value given. With the search on, the fit could move it, and the
  // printed likelihood would no longer belong to the arguments of the command.
  config.optimize_hyperparameters = false;
  const NpyArray x = read_npy(argv[4]), y = read_npy(argv[5]), q = read_npy(argv[6]);
  const auto fitted = or_fail(mc::fit_gaussian_process(config, x.matrix(), y.vector()));
  print(fitted.log_marginal_likelihood);
  for (double v : or_fail(fitted.predict(q.matrix()))) print(v);
  return 0;
}

int run_misc_pls(int argc, char** argv) {
  if (argc < 7) fail("misc_pls N_COMPONENTS SCALE X.npy y.npy Q.npy");
  namespace mc = verided::ml::misc;
  mc::NipalsSettings settings;
  settings.n_components = std::stoll(argv[2]);
  settings.scale = std::string(argv[3]) == "1";
  const NpyArray x = read_npy(argv[4]), y = read_npy(argv[5]), q = read_npy(argv[6]);
  // The data come first and the settings last, the reverse of most fits called in this program.
  const auto fitted = or_fail(mc::fit_nipals(x.matrix(), y.vector(), settings));
  for (double v : or_fail(fitted.predict(q.matrix()))) print(v);
  return 0;
}

// The two numbers describe a curve that maps a decision value f to a probability, in Platt's form
// 1 / (1 + exp(a * f + b)). There a is negative when larger values speak for the positive class: a
// = -2 and b = 0 turn f = 1 into about 0.88.
int run_misc_sigmoid(int argc, char** argv) {
  if (argc < 4) fail("misc_sigmoid D.npy y.npy");
  const NpyArray d = read_npy(argv[2]), y = read_npy(argv[3]);
  const auto fitted = or_fail(verided::ml::misc::fit_sigmoid_calibrator(d.vector(), y.vector()));
  print(fitted.a);
  print(fitted.b);
  return 0;
}

// Any word but "rest" selects the pairwise scheme. For k classes the first trains k binary models
// and the second k * (k - 1) / 2, so 4 classes mean 4 against 6 fits.
int run_misc_multiclass(int argc, char** argv) {
  if (argc < 6) fail("misc_multiclass rest|one X.npy y.npy Q.npy");
  namespace mc = verided::ml::misc;
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]), q = read_npy(argv[5]);
  // Serves as the template for the binary models. Its settings are the defaults and cannot be
  // changed from the command line.
  const verided::ml::linear::LogisticRegression base;
  if (std::string(argv[2]) == "rest") {
    const auto fitted = or_fail(mc::fit_one_vs_rest(base, x.matrix(), y.vector()));
    for (double v : or_fail(mc::predict_one_vs_rest(fitted, q.matrix()))) print(v);
    return 0;
  }
  const auto fitted = or_fail(mc::fit_one_vs_one(base, x.matrix(), y.vector()));
  for (double v : or_fail(mc::predict_one_vs_one(fitted, q.matrix()))) print(v);
  return 0;
}

}  // namespace

namespace {

// Serves two commands that differ only in `detail`, which adds the dual coefficients and the
// intercept and prints decision values in place of predictions. All nine leading arguments have to
// be there, even those that the chosen machine ignores.
int run_svm(int argc, char** argv, bool detail) {
  namespace s = verided::ml::svm;
  if (argc < 10) fail("svm NAME X.npy y.npy Q.npy C_OR_NU EPSILON KERNEL GAMMA|none");
  const std::string name = argv[2];
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]), q = read_npy(argv[5]);
  // What the two numbers mean depends on the machine: the first is C or nu, the second epsilon or,
  // for `nusvr`, nu. `atof` gives 0 for a text that is no number, so a placeholder can stand in
  // for the one that is not used.
  const double c = std::atof(argv[6]), epsilon = std::atof(argv[7]);
  s::KernelConfig kernel;
  const auto parsed = s::parse_kernel_name(argv[8]);
  if (!parsed) fail("unknown kernel");
  kernel.kernel = *parsed;
  // Without a number, gamma keeps the default of the kernel settings.
  if (std::string(argv[9]) != "none") kernel.gamma = std::atof(argv[9]);
  // The tolerance is optional, and the fallback depends on the kind of machine: 1e-3 for the
  // kernel machines, 1e-4 for the linear ones on the next line. A tolerance that is given applies
  // to both.
  const double tol = argc > 10 ? std::atof(argv[10]) : 1e-3;
  const double linear_tol = argc > 10 ? tol : 1e-4;
  // The number of support vectors comes first, so that the reader knows where the indices end and
  // the predictions begin. The linear machines pass an empty list and print 0 in its place.
  auto report = [&](const std::vector<std::size_t>& support, const std::vector<double>& pred) {
    fmt::print("{}\n", support.size());
    for (const std::size_t i : support) fmt::print("{}\n", i);
    for (const double v : pred) print(v);
  };
  // The kernel machines: in detail, the expansion and the decision values as well.
  auto report_kernel = [&](const auto& m, double intercept, const auto& values, const std::vector<double>& pred) {
    // In the plain mode this falls back to the common report. `values` is a callable rather than a
    // list, so the decision function is evaluated in the detailed mode alone.
    if (!detail) return report(m.support_indices(), pred);
    fmt::print("{}\n", m.support_indices().size());
    for (const std::size_t i : m.support_indices()) fmt::print("{}\n", i);
    // The coefficients follow the support indices in the same order, so the two lists can be
    // joined by position.
    for (const double v : m.dual_coef()) print(v);
    print(intercept);
    for (const double v : values()) print(v);
  };
  if (name == "svc") {
    const auto m = or_fail(s::SVC(s::SvcConfig{.C = c, .tol = tol, .kernel = kernel}).fit(x.matrix(), y.vector()));
    report_kernel(m, m.intercept(), [&] { return or_fail(m.decision_function(q.matrix())); },
                  or_fail(m.predict(q.matrix())));
  } else if (name == "nusvc") {
    const auto m = or_fail(s::NuSVC(s::NuSvcConfig{.nu = c, .tol = tol, .kernel = kernel}).fit(x.matrix(), y.vector()));
    report_kernel(m, m.intercept(), [&] { return or_fail(m.decision_function(q.matrix())); },
                  or_fail(m.predict(q.matrix())));
  } else if (name == "svr") {
    const auto m = or_fail(s::SVR(s::SvrConfig{.C = c, .epsilon = epsilon, .tol = tol, .kernel = kernel})
                               .fit(x.matrix(), y.vector()));
    const auto pred = or_fail(m.predict(q.matrix()));
    // A regressor's decision value is its prediction, so the lambda hands back the vector that has
    // been computed already.
    report_kernel(m, m.intercept(), [&] { return pred; }, pred);
  } else if (name == "nusvr") {
    // Both numbers are used here: EPSILON carries nu, and C_OR_NU carries C. This is the other way
    // round from `nusvc`, where the first number is nu.
    const auto m = or_fail(s::NuSVR(s::NuSvrConfig{.nu = epsilon, .C = c, .tol = tol, .kernel = kernel})
                               .fit(x.matrix(), y.vector()));
    const auto pred = or_fail(m.predict(q.matrix()));
    report_kernel(m, m.intercept(), [&] { return pred; }, pred);
  } else if (name == "one_class") {
    // Shares its settings type with `nusvc` and is fitted without labels, although the file for y
    // has been read at the top.
    const auto m = or_fail(s::OneClassSVM(s::NuSvcConfig{.nu = c, .tol = tol, .kernel = kernel}).fit(x.matrix()));
    // This machine computes the kernel sum minus an offset rho. Negating rho gives the number that
    // is added to the sum, so the printed intercept has the same meaning as for the other
    // machines.
    report_kernel(m, -m.rho(), [&] { return or_fail(m.decision_function(q.matrix())); },
                  or_fail(m.predict(q.matrix())));
  } else if (detail) {
    // Stands before the linear branches on purpose: those have no support vectors or dual
    // coefficients to show and must not be reached in the detailed mode. An unknown name ends here
    // as well when `detail` is set.
    fail("svm_detail takes the kernel machines only");
  } else if (name == "linear_svc") {
    const auto m = or_fail(s::LinearSVC(s::LinearSvcConfig{.C = c, .tol = linear_tol}).fit(x.matrix(), y.vector()));
    // Uses `linear_tol` instead of `tol`, and the empty list yields the count 0.
    report({}, or_fail(m.predict(q.matrix())));
  } else if (name == "linear_svr") {
    const auto m = or_fail(s::LinearSVR(s::LinearSvrConfig{.C = c, .epsilon = epsilon, .tol = linear_tol})
                               .fit(x.matrix(), y.vector()));
    report({}, or_fail(m.predict(q.matrix())));
  } else {
    fail("unknown svm");
  }
  return 0;
}

}  // namespace

namespace {

// "1,none,5" -> one tree setting per entry, each splitting from 2 rows.
std::vector<verided::ml::ensemble::TreeSpec> tree_specs(const std::string& depths) {
  // Keeps the order of the list, so the position of an entry says which member of the ensemble it
  // describes. An empty text gives no entries at all.
  std::vector<verided::ml::ensemble::TreeSpec> specs;
  std::stringstream items(depths);
  for (std::string item; std::getline(items, item, ',');) {
    std::optional<std::int64_t> depth;
    // For "none" the optional stays empty, which stands for no depth given and is different from a
    // depth of 0.
    if (item != "none") depth = std::stoll(item);
    specs.push_back({depth, 2});
  }
  return specs;
}

// Builds each ensemble from plain settings on the command line and prints the predictions through
// one loop. The options begin at `argv[6]`, and their number depends on the name, so every branch
// states its need before it touches them.
int run_meta_ensemble(int argc, char** argv) {
  namespace e = verided::ml::ensemble;
  if (argc < 7) fail("meta_ensemble NAME X.npy y.npy Q.npy OPTION...");
  const std::string name = argv[2];
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]), q = read_npy(argv[5]);
  // With `need(4)`, `argc` must be at least 10, which makes arguments 6 to 9 readable.
  const auto need = [&](int count) {
    if (argc < 6 + count) fail("meta_ensemble " + name + ": too few options");
  };
  std::vector<double> predicted;
  if (name == "adaboost_classifier" || name == "adaboost_regressor") {
    need(4);
    // The fields are filled by position, and the seed is the first of them although it comes last
    // on the command line: arguments 9, 6, 7 and 8 in that order. The depth has to be a number
    // here, as "none" is understood by `tree_specs` alone.
    const e::AdaBoostConfig config{std::stoull(argv[9]), std::stoll(argv[6]), std::stod(argv[7]),
                                   std::stoll(argv[8])};
    predicted = name == "adaboost_classifier"
                    ? or_fail(or_fail(e::fit_adaboost_classifier(config, x.matrix(), y.vector()))
                                  .predict(q.matrix()))
                    : or_fail(or_fail(e::fit_adaboost_regressor(config, x.matrix(), y.vector()))
                                  .predict(q.matrix()));
  } else if (name == "voting_classifier" || name == "voting_regressor") {
    need(2);
    e::VotingConfig config{tree_specs(argv[6]), std::nullopt};
    if (std::string(argv[7]) != "none") {
      // Creates an empty vector inside the optional. Without it the `push_back` below would go
      // through an optional that holds nothing. "2,1" then gives two weights, which belong to the
      // trees by position.
      config.weights.emplace();
      std::stringstream items(argv[7]);
      for (std::string item; std::getline(items, item, ',');) config.weights->push_back(std::stod(item));
    }
    predicted = name == "voting_classifier"
                    ? or_fail(or_fail(e::fit_voting_classifier(config, x.matrix(), y.vector()))
                                  .predict(q.matrix()))
                    : or_fail(or_fail(e::fit_voting_regressor(config, x.matrix(), y.vector()))
                                  .predict(q.matrix()));
  } else if (name == "stacking_classifier" || name == "stacking_regressor") {
    need(4);
    // The final tree is the first field and the base trees the second, the reverse of the command
    // line. FINAL_DEPTH goes through the list parser so that it may be "none" as well; it must not
    // be empty, since `front` needs one entry. Passthrough is switched on by the word "true", not
    // by "1".
    const e::StackingConfig config{tree_specs(argv[7]).front(), tree_specs(argv[6]),
                                   std::stoll(argv[8]), std::string(argv[9]) == "true"};
    predicted = name == "stacking_classifier"
                    ? or_fail(or_fail(e::fit_stacking_classifier(config, x.matrix(), y.vector()))
                                  .predict(q.matrix()))
                    : or_fail(or_fail(e::fit_stacking_regressor(config, x.matrix(), y.vector()))
                                  .predict(q.matrix()));
  } else {
    fail("unknown meta-ensemble " + name);
  }
  for (double v : predicted) print(v);
  return 0;
}

}  // namespace

// Picks the run function by the first argument and returns its status. The handlers get the full
// `argc` and `argv`, which is why their own arguments start at index 2. The checks are independent
// string comparisons, so their order does not matter, and a new command needs one line here and a
// run function above.
int main(int argc, char** argv) {
  if (argc < 2) fail("usage: ml_compare ols|metric|confusion ...");
  const std::string command = argv[1];
  if (command == "ols") return run_ols(argc, argv);
  if (command == "metric") return run_metric(argc, argv);
  if (command == "confusion") return run_confusion(argc, argv);
  if (command == "tree") return run_tree(argc, argv);
  if (command == "neighbors") return run_neighbors(argc, argv);
  if (command == "ridge") return run_ridge(argc, argv);
  if (command == "ridge_classifier") return run_ridge_classifier(argc, argv);
  if (command == "ridge_cv") return run_ridge_cv(argc, argv);
  if (command == "elastic_net") return run_elastic_net(argc, argv);
  if (command == "kernel") return run_kernel(argc, argv);
  if (command == "softmax") return run_softmax(argc, argv);
  if (command == "rsvd") return run_rsvd(argc, argv);
  if (command == "svd_flip") return run_svd_flip(argc, argv);
  if (command == "logistic") return run_logistic(argc, argv);
  if (command == "sgd_classifier") return run_sgd_classifier(argc, argv);
  if (command == "huber") return run_huber(argc, argv);
  if (command == "bayesian_ridge") return run_bayesian_ridge(argc, argv);
  if (command == "glm") return run_glm(argc, argv);
  if (command == "curve") return run_curve(argc, argv);
  if (command == "ranking") return run_ranking(argc, argv);
  if (command == "scorer") return run_scorer(argc, argv);
  if (command == "folds") return run_folds(argc, argv);
  if (command == "cross_val") return run_cross_val(argc, argv);
  if (command == "grid_search") return run_grid_search(argc, argv);
  if (command == "pca") return run_pca(argc, argv);
  if (command == "incremental_pca") return run_incremental_pca(argc, argv);
  if (command == "truncated_svd") return run_truncated_svd(argc, argv);
  if (command == "kernel_pca") return run_kernel_pca(argc, argv);
  if (command == "select_k_best") return run_select_k_best(argc, argv);
  if (command == "nmf") return run_nmf(argc, argv);
  if (command == "nystroem") return run_nystroem(argc, argv);
  if (command == "factor_analysis") return run_factor_analysis(argc, argv);
  if (command == "fastica") return run_fastica(argc, argv);
  if (command == "dictionary_learning") return run_dictionary_learning(argc, argv);
  if (command == "special") return run_special(argc, argv);
  if (command == "preprocess") return run_preprocess(argc, argv);
  if (command == "ridge_cv_scores") return run_ridge_cv_scores(argc, argv);
  if (command == "ransac") return run_ransac(argc, argv);
  if (command == "theil_sen") return run_theil_sen(argc, argv);
  if (command == "ard") return run_ard(argc, argv);
  if (command == "sgd_regressor") return run_sgd_regressor(argc, argv);
  if (command == "ensemble") return run_ensemble(argc, argv);
  if (command == "boost") return run_boost(argc, argv);
  if (command == "cluster") return run_cluster(argc, argv);
  if (command == "naive_bayes") return run_naive_bayes(argc, argv);
  if (command == "discriminant") return run_discriminant(argc, argv);
  if (command == "mlp") return run_mlp(argc, argv);
  if (command == "gmm") return run_gmm(argc, argv);
  if (command == "text") return run_text(argc, argv);
  if (command == "misc_isotonic") return run_misc_isotonic(argc, argv);
  if (command == "misc_covariance") return run_misc_covariance(argc, argv);
  if (command == "misc_label_propagation") return run_misc_label_propagation(argc, argv);
  if (command == "misc_gp") return run_misc_gp(argc, argv);
  if (command == "misc_pls") return run_misc_pls(argc, argv);
  if (command == "misc_sigmoid") return run_misc_sigmoid(argc, argv);
  if (command == "misc_multiclass") return run_misc_multiclass(argc, argv);
  // One function serves both commands; the flag decides how much of the fitted machine is printed.
  if (command == "svm") return run_svm(argc, argv, false);
  if (command == "svm_detail") return run_svm(argc, argv, true);
  if (command == "meta_ensemble") return run_meta_ensemble(argc, argv);
  fail("unknown command " + command);
}

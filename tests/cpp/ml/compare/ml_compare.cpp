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
//
// Numbers are printed one per line in their shortest round-trip form. Arrays must be
// little-endian f64 ('<f8'), 1-D or 2-D, C or Fortran order (the latter read in place
// through a column-major view). Exit status 1 and a message on stderr for any failure.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ml/linear/estimators.hpp"
#include "ml/linear/ordinary_least_squares.hpp"
#include "ml/metrics/classification.hpp"
#include "ml/metrics/regression.hpp"
#include "ml/neighbors/knn.hpp"
#include "ml/neighbors/nearest_centroid.hpp"
#include "ml/tree/decision_tree.hpp"

namespace {

using verided::ml::core::MatrixView;
using verided::ml::core::MlError;
using verided::ml::core::VectorView;

struct NpyArray {
  std::vector<double> values;
  std::vector<std::size_t> shape;
  bool fortran_order = false;

  VectorView vector() const { return VectorView(values); }
  MatrixView matrix() const {
    const std::size_t rows = shape.at(0), cols = shape.size() > 1 ? shape[1] : 1;
    if (fortran_order) return {values.data(), rows, cols, 1, static_cast<std::ptrdiff_t>(rows)};
    return MatrixView::row_major(values.data(), rows, cols);
  }
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ml_compare: %s\n", message.c_str());
  std::exit(1);
}

std::vector<std::size_t> parse_shape(const std::string& header) {
  const auto open = header.find('(', header.find("'shape'"));
  const auto close = header.find(')', open);
  if (open == std::string::npos || close == std::string::npos) fail("no shape in header");
  std::vector<std::size_t> shape;
  std::stringstream items(header.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.find_first_not_of(' ') != std::string::npos) shape.push_back(std::stoul(item));
  }
  return shape;
}

NpyArray read_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  if (magic.compare(0, 6, "\x93NUMPY") != 0) fail(path + " is not an .npy file");
  std::size_t header_len = 0;
  const int header_bytes = magic[6] == 1 ? 2 : 4;
  for (int i = 0; i < header_bytes; ++i) {
    header_len |= static_cast<std::size_t>(static_cast<unsigned char>(in.get())) << (8 * i);
  }
  std::string header(header_len, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header_len));
  if (header.find("'<f8'") == std::string::npos) fail(path + " does not hold little-endian f64");
  NpyArray array;
  array.fortran_order = header.find("'fortran_order': True") != std::string::npos;
  array.shape = parse_shape(header);
  std::size_t count = 1;
  for (auto d : array.shape) count *= d;
  array.values.resize(count);
  in.read(reinterpret_cast<char*>(array.values.data()),
          static_cast<std::streamsize>(count * sizeof(double)));
  if (!in) fail(path + " is shorter than its shape");
  return array;
}

void print(double v) { fmt::print("{}\n", v); }

template <class T>
T or_fail(verided::Result<T, MlError> r) {
  if (!r) fail(r.error().message());
  return std::move(*r);
}

int run_ols(int argc, char** argv) {
  if (argc < 5) fail("ols X.npy y.npy FIT_INTERCEPT [W.npy]");
  const NpyArray x = read_npy(argv[2]), y = read_npy(argv[3]);
  verided::ml::linear::LinearRegressionConfig config{std::string(argv[4]) == "1"};
  verided::ml::core::FitOptions options;
  if (argc > 5) options.sample_weight = read_npy(argv[5]).values;
  const auto fitted = or_fail(
      verided::ml::linear::fit_ordinary_least_squares(config, x.matrix(), y.vector(), options));
  for (double c : fitted.coef) print(c);
  print(fitted.intercept);
  fmt::print("{}\n", fitted.rank);
  return 0;
}

int run_metric(int argc, char** argv) {
  namespace m = verided::ml::metrics;
  using Metric = std::function<verided::Result<double, MlError>(VectorView, VectorView)>;
  const std::map<std::string, Metric> metrics = {
      {"mean_squared_error", m::mean_squared_error},
      {"root_mean_squared_error", m::root_mean_squared_error},
      {"mean_absolute_error", m::mean_absolute_error},
      {"median_absolute_error", m::median_absolute_error},
      {"max_error", m::max_error},
      {"mean_squared_log_error", m::mean_squared_log_error},
      {"mean_absolute_percentage_error", m::mean_absolute_percentage_error},
      {"r2_score", m::r2_score},
      {"explained_variance_score", m::explained_variance_score},
      {"accuracy_score", m::accuracy_score},
      {"zero_one_loss", m::zero_one_loss},
      {"hamming_loss", m::hamming_loss},
      {"precision_score", [](VectorView t, VectorView p) { return verided::Result<double, MlError>(m::precision_score(t, p)); }},
      {"recall_score", [](VectorView t, VectorView p) { return verided::Result<double, MlError>(m::recall_score(t, p)); }},
      {"f1_score", [](VectorView t, VectorView p) { return verided::Result<double, MlError>(m::f1_score(t, p)); }},
      {"jaccard_binary", [](VectorView t, VectorView p) { return m::jaccard_score(t, p, m::JaccardAverage::Binary); }},
      {"jaccard_micro", [](VectorView t, VectorView p) { return m::jaccard_score(t, p, m::JaccardAverage::Micro); }},
      {"jaccard_macro", [](VectorView t, VectorView p) { return m::jaccard_score(t, p, m::JaccardAverage::Macro); }},
      {"jaccard_weighted", [](VectorView t, VectorView p) { return m::jaccard_score(t, p, m::JaccardAverage::Weighted); }},
      {"balanced_accuracy_score", [](VectorView t, VectorView p) { return m::balanced_accuracy_score(t, p, false); }},
      {"balanced_accuracy_adjusted", [](VectorView t, VectorView p) { return m::balanced_accuracy_score(t, p, true); }},
      {"cohen_kappa_score", [](VectorView t, VectorView p) { return m::cohen_kappa_score(t, p); }},
      {"matthews_corrcoef", m::matthews_corrcoef},
      {"log_loss", m::log_loss},
      {"brier_score_loss", m::brier_score_loss},
      {"hinge_loss", m::hinge_loss},
  };
  if (argc < 5) fail("metric NAME Y_TRUE.npy Y_PRED.npy");
  const auto it = metrics.find(argv[2]);
  if (it == metrics.end()) fail(fmt::format("no metric {}", argv[2]));
  const NpyArray t = read_npy(argv[3]), p = read_npy(argv[4]);
  print(or_fail(it->second(t.vector(), p.vector())));
  return 0;
}

int run_confusion(int argc, char** argv) {
  if (argc < 4) fail("confusion Y_TRUE.npy Y_PRED.npy");
  const NpyArray t = read_npy(argv[2]), p = read_npy(argv[3]);
  const auto m = or_fail(verided::ml::metrics::confusion_matrix(t.vector(), p.vector()));
  for (double label : m.labels) print(label);
  for (auto count : m.counts) fmt::print("{}\n", count);
  return 0;
}

int run_tree(int argc, char** argv) {
  namespace t = verided::ml::tree;
  if (argc < 8) fail("tree regressor|classifier X.npy y.npy Q.npy MAX_DEPTH|none MIN_SAMPLES_SPLIT");
  const std::string kind = argv[2];
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]), q = read_npy(argv[5]);
  t::TreeConfig config;
  if (std::string(argv[6]) != "none") config.max_depth = std::stoll(argv[6]);
  config.min_samples_split = std::stoll(argv[7]);
  std::optional<t::FittedRegressionTree> regression;
  std::optional<t::FittedClassificationTree> classification;
  const t::FittedTree* tree = nullptr;
  if (kind == "regressor") {
    tree = &regression.emplace(or_fail(t::fit_regression_tree(config, x.matrix(), y.vector())));
  } else if (kind == "classifier") {
    tree = &classification.emplace(
        or_fail(t::fit_classification_tree(config, x.matrix(), y.vector())));
  } else {
    fail("tree kind is regressor or classifier");
  }
  for (double v : or_fail(tree->predict(q.matrix()))) print(v);
  std::size_t leaves = 0;
  for (const auto& node : tree->nodes()) leaves += std::holds_alternative<t::TreeNode::Leaf>(node.kind);
  fmt::print("{}\n", leaves);
  return 0;
}

int run_neighbors(int argc, char** argv) {
  namespace nb = verided::ml::neighbors;
  if (argc < 10) fail("neighbors ESTIMATOR X.npy y.npy Q.npy YQ.npy K_OR_RADIUS WEIGHTS ALGORITHM");
  const std::string estimator = argv[2], weights = argv[8], algorithm = argv[9];
  const NpyArray x = read_npy(argv[3]), y = read_npy(argv[4]), q = read_npy(argv[5]),
                 yq = read_npy(argv[6]);
  const auto w = weights == "distance" ? nb::NeighborWeights::Distance : nb::NeighborWeights::Uniform;
  const auto a = algorithm == "brute"  ? nb::NeighborAlgorithm::BruteForce
                 : algorithm == "tree" ? nb::NeighborAlgorithm::Tree
                                       : nb::NeighborAlgorithm::Auto;
  const nb::KNeighborsConfig k{std::atoll(argv[7]), 30, a, w};
  const nb::RadiusNeighborsConfig r{std::atof(argv[7]), 30, a, w};
  auto report = [&](const auto& fitted) {
    for (double v : or_fail(fitted.predict(q.matrix()))) print(v);
    print(or_fail(fitted.score(q.matrix(), yq.vector())));
    return 0;
  };
  if (estimator == "knn_regressor") return report(or_fail(nb::fit_k_neighbors_regressor(k, x.matrix(), y.vector())));
  if (estimator == "knn_classifier") return report(or_fail(nb::fit_k_neighbors_classifier(k, x.matrix(), y.vector())));
  if (estimator == "radius_regressor") return report(or_fail(nb::fit_radius_neighbors_regressor(r, x.matrix(), y.vector())));
  if (estimator == "radius_classifier") return report(or_fail(nb::fit_radius_neighbors_classifier(r, x.matrix(), y.vector())));
  if (estimator == "nearest_centroid") return report(or_fail(nb::fit_nearest_centroid({}, x.matrix(), y.vector())));
  fail("unknown neighbour estimator " + estimator);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: ml_compare ols|metric|confusion ...");
  const std::string command = argv[1];
  if (command == "ols") return run_ols(argc, argv);
  if (command == "metric") return run_metric(argc, argv);
  if (command == "confusion") return run_confusion(argc, argv);
  if (command == "tree") return run_tree(argc, argv);
  if (command == "neighbors") return run_neighbors(argc, argv);
  fail("unknown command " + command);
}

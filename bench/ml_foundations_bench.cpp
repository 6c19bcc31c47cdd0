// The ML foundations' fits and predictions, timed on the arrays bench_ml_foundations.py
// wrote, so that it can set them beside scikit-learn on the same bytes:
//
//   bench_ml_foundations DIR NAME THREADS
//
// DIR holds x.npy (training rows), q.npy (query rows) and the targets y_reg.npy, y_cls.npy,
// y_bin.npy, y_count.npy and y_pos.npy (all little-endian f64, C order). NAME is one entry
// of the table below. Prints one JSON object {"fit": s, "predict": s, "rows": n} and writes
// the predictions for q (or, for the selection entries, their fold or candidate scores) to
// DIR/ours_NAME.f64 as raw f64.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ml/core/estimator.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/neighbors/knn.hpp"
#include "ml/neighbors/nearest_centroid.hpp"
#include "ml/selection/cross_validation.hpp"
#include "ml/selection/search.hpp"
#include "ml/selection/splitters.hpp"
#include "ml/tree/decision_tree.hpp"

namespace {

namespace core = verided::ml::core;
namespace lin = verided::ml::linear;
namespace nb = verided::ml::neighbors;
namespace sel = verided::ml::selection;

// Holds one file's numbers row after row. The matrix view is built from a pointer into values, so
// the Array has to outlive its use and must not be resized meanwhile. A target file has one
// column, which makes vector() exactly rows long.
struct Array {
  std::vector<double> values;
  std::size_t rows = 0, cols = 1;
  core::MatrixView matrix() const { return core::MatrixView::row_major(values.data(), rows, cols); }
  core::VectorView vector() const { return core::VectorView(values); }
};

// Ends the process with status 1 and a message on stderr. Callers rely on it not returning: they
// go on to use the stream, result or iterator they have just tested.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_ml_foundations: %s\n", message.c_str());
  std::exit(1);
}

// Reads the C-order f64 .npy files numpy.save writes (format 1.0 or 2.0).
Array read_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  // The signature takes six bytes and the format version two. Zero filling makes a truncated
  // signature fail the comparison.
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  if (magic.compare(0, 6, "\x93NUMPY") != 0) fail(path + " is not an .npy file");
  std::size_t header_len = 0;
  // The width of the length field depends on the major version in magic[6]: two bytes for 1, four
  // otherwise.
  const int header_bytes = magic[6] == 1 ? 2 : 4;
  for (int i = 0; i < header_bytes; ++i) {
    // Builds the little-endian length from its lowest byte up: 0x76 then 0x01 gives 118 + 256 =
    // 374.
    header_len |= static_cast<std::size_t>(static_cast<unsigned char>(in.get())) << (8 * i);
  }
  std::string header(header_len, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header_len));
  // These two text checks protect the raw read below, which converts neither element type nor axis
  // order. A float32 or Fortran-order file would otherwise load as wrong numbers.
  if (header.find("'<f8'") == std::string::npos) fail(path + " does not hold little-endian f64");
  if (header.find("'fortran_order': True") != std::string::npos) fail(path + " is not C order");
  // Finds the shape tuple by its key, then cuts out what lies between the parentheses.
  const auto open = header.find('(', header.find("'shape'"));
  const auto close = header.find(')', open);
  std::vector<std::size_t> shape;
  std::stringstream items(header.substr(open + 1, close - open - 1));
  for (std::string item; std::getline(items, item, ',');) {
    // Blank pieces are skipped, so "(500,)" yields the single dimension 500, while "(500, 50)"
    // yields both.
    if (item.find_first_not_of(' ') != std::string::npos) shape.push_back(std::stoul(item));
  }
  if (shape.empty()) fail(path + " has no shape");
  Array a;
  a.rows = shape[0];
  a.cols = shape.size() > 1 ? shape[1] : 1;
  a.values.resize(a.rows * a.cols);
  // Fills the doubles in place from the bytes after the header. If fewer bytes remain than the
  // shape asks for, the stream fails and the next check reports it.
  in.read(reinterpret_cast<char*>(a.values.data()),
          static_cast<std::streamsize>(a.values.size() * sizeof(double)));
  if (!in) fail(path + " is shorter than its shape");
  return a;
}

// Unwraps a result by moving its value out, or ends the run with the error's message. Timed code
// can thus use the value directly.
template <class T, class E>
T or_fail(verided::Result<T, E> r) {
  if (!r) fail(std::string(r.error().message()));
  return std::move(*r);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One benchmarked estimator: how to build it and which target it fits.
struct Entry {
  // Called once in main, before the clock starts, so construction is not part of the fit time.
  std::function<std::unique_ptr<core::Estimator>()> make;
  const char* target;
};

// Captures the config by value, since the configs made inside entries() no longer exist when the
// factory is called.
template <class E, class C>
std::function<std::unique_ptr<core::Estimator>()> with(C config) {
  return [config] { return std::make_unique<E>(config); };
}

// The table pairs solver 0 with its SVD entry, 1 with Cholesky and 2 with conjugate gradient. The
// other settings keep their defaults.
lin::RidgeConfig ridge(std::uint8_t solver) {
  lin::RidgeConfig c;
  c.solver = solver;
  return c;
}

// In the table, solver 0 stands for L-BFGS and 1 for SAGA; multi_class 1 is one-vs-rest, and 0
// serves both the multinomial and the binary entries.
lin::LogisticRegressionConfig logistic(std::uint8_t solver, std::uint8_t multi_class) {
  lin::LogisticRegressionConfig c;
  c.solver = solver;
  c.multi_class = multi_class;
  return c;
}

// alpha is passed on unscaled, so the caller multiplies by kRows first.
lin::ElasticNetConfig elastic_net(double alpha, double l1_ratio) {
  lin::ElasticNetConfig c;
  c.alpha = alpha;
  c.l1_ratio = l1_ratio;
  return c;
}

nb::KNeighborsConfig knn(nb::NeighborAlgorithm algorithm) {
  nb::KNeighborsConfig c;
  c.algorithm = algorithm;
  return c;
}

// The elastic-net objective here carries no 1/n factor: alpha is scikit-learn's times the
// training row count, which the script's settings assume to be 100,000.
constexpr double kRows = 100000.0;

// Built on the first call and kept for the rest of the run, so the iterator main takes from it
// stays valid. The key is the NAME argument and also forms the output file's name.
const std::map<std::string, Entry>& entries() {
  static const std::map<std::string, Entry> table = [] {
    std::map<std::string, Entry> t;
    t["linear_regression"] = {with<lin::LinearRegression>(lin::LinearRegressionConfig{}), "y_reg"};
    t["ridge_svd"] = {with<lin::Ridge>(ridge(0)), "y_reg"};
    t["ridge_cholesky"] = {with<lin::Ridge>(ridge(1)), "y_reg"};
    t["ridge_cg"] = {with<lin::Ridge>(ridge(2)), "y_reg"};
    t["ridge_classifier"] = {with<lin::RidgeClassifier>(lin::RidgeClassifierConfig{}), "y_cls"};
    t["ridge_cv"] = {with<lin::RidgeCV>(lin::RidgeCVConfig{}), "y_reg"};
    // 0.01 * 100,000 gives an alpha of 1000. With a different training row count the penalty would
    // no longer match scikit-learn's 0.01.
    t["elastic_net"] = {with<lin::ElasticNet>(elastic_net(0.01 * kRows, 0.5)), "y_reg"};
    // An l1_ratio of 1.0 leaves only the L1 penalty, so the lasso needs no class of its own.
    t["lasso"] = {with<lin::ElasticNet>(elastic_net(0.01 * kRows, 1.0)), "y_reg"};
    // Has the same config as the multinomial entry below; only the target file differs.
    t["logistic_lbfgs_binary"] = {with<lin::LogisticRegression>(logistic(0, 0)), "y_bin"};
    t["logistic_lbfgs_multinomial"] = {with<lin::LogisticRegression>(logistic(0, 0)), "y_cls"};
    t["logistic_lbfgs_ovr"] = {with<lin::LogisticRegression>(logistic(0, 1)), "y_cls"};
    t["logistic_saga_binary"] = {with<lin::LogisticRegression>(logistic(1, 0)), "y_bin"};
    t["logistic_saga_multinomial"] = {with<lin::LogisticRegression>(logistic(1, 0)), "y_cls"};
    t["logistic_saga_ovr"] = {with<lin::LogisticRegression>(logistic(1, 1)), "y_cls"};
    t["sgd_classifier"] = {with<lin::SGDClassifier>(lin::SGDClassifierConfig{}), "y_cls"};
    t["perceptron"] = {with<lin::Perceptron>(lin::PerceptronConfig{}), "y_cls"};
    t["huber"] = {with<lin::HuberRegressor>(lin::HuberRegressorConfig{}), "y_reg"};
    t["bayesian_ridge"] = {with<lin::BayesianRidge>(lin::BayesianRidgeConfig{}), "y_reg"};
    t["poisson"] = {with<lin::PoissonRegressor>(lin::PoissonRegressorConfig{}), "y_count"};
    t["gamma"] = {with<lin::GammaRegressor>(lin::GammaRegressorConfig{}), "y_pos"};
    lin::TweedieRegressorConfig tweedie;
    // A power between 1 (Poisson) and 2 (gamma) allows zeros in the target, which fits the count
    // data used here.
    tweedie.power = 1.5;
    t["tweedie"] = {with<lin::TweedieRegressor>(tweedie), "y_count"};
    verided::ml::tree::TreeConfig tree;
    tree.max_depth = 10;
    t["tree_regressor"] = {with<verided::ml::tree::DecisionTreeRegressor>(tree), "y_reg"};
    t["tree_classifier"] = {with<verided::ml::tree::DecisionTreeClassifier>(tree), "y_cls"};
    t["knn_regressor"] = {with<nb::KNeighborsRegressor>(knn(nb::NeighborAlgorithm::BruteForce)), "y_reg"};
    t["knn_classifier"] = {with<nb::KNeighborsClassifier>(knn(nb::NeighborAlgorithm::BruteForce)), "y_cls"};
    // Same model and target as knn_regressor but with the tree search. main shortens the query set
    // for this exact name, so renaming the entry means changing that test too.
    t["knn_regressor_kd_tree"] = {with<nb::KNeighborsRegressor>(knn(nb::NeighborAlgorithm::Tree)), "y_reg"};
    nb::RadiusNeighborsConfig radius;
    radius.radius = 8.5;
    radius.algorithm = nb::NeighborAlgorithm::BruteForce;
    t["radius_regressor"] = {with<nb::RadiusNeighborsRegressor>(radius), "y_reg"};
    t["nearest_centroid"] = {with<nb::NearestCentroid>(nb::NearestCentroidConfig{}), "y_cls"};
    return t;
  }();
  return table;
}

// Writes the raw doubles with no header, so the reader has to know the count, which the JSON gives
// as "rows". A failed open is caught by the same check as a failed write.
void write_f64(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
  if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: bench_ml_foundations DIR NAME THREADS");
  const std::string dir = argv[1], name = argv[2];
  core::set_parallel_thread_count(std::stoul(argv[3]));
  const Array x = read_npy(dir + "/x.npy"), q = read_npy(dir + "/q.npy");
  double fit_s = 0.0, predict_s = 0.0;
  std::vector<double> out;

  // The two selection entries are handled apart from the table because they write scores instead
  // of predictions. Both use the ridge with solver 0 and the y_reg target.
  if (name == "cross_val_score" || name == "grid_search") {
    const Array y = read_npy(dir + "/y_reg.npy");
    const lin::Ridge estimator(ridge(0));
    if (name == "cross_val_score") {
      const auto start = std::chrono::steady_clock::now();
      // Fitting and scoring over the five folds are timed together as fit; predict stays 0.
      out = or_fail(sel::cross_val_score(estimator, x.matrix(), y.vector(), sel::KFold(5), "r2"));
      fit_s = seconds_since(start);
    } else {
      std::vector<core::ParamValue> alphas;
      // Ten alphas evenly spaced in the exponent from 0.001 to 1000: i = 0 gives 10^-3, i = 3
      // gives 10^-1 and i = 9 gives 10^3. The floating constants keep the division from
      // truncating.
      for (int i = 0; i < 10; ++i) alphas.emplace_back(std::pow(10.0, -3.0 + 6.0 * i / 9.0));
      // The search is given a clone, and is built before the clock starts.
      const sel::GridSearchCV search(estimator.clone_box(), {{"alpha", alphas}}, "r2", 5);
      const auto start = std::chrono::steady_clock::now();
      const auto result = or_fail(search.fit(x.matrix(), y.vector()));
      fit_s = seconds_since(start);
      // The output holds the mean score of each candidate, followed by the winner's index as the
      // last value.
      for (const auto& c : result.cv_results) out.push_back(c.mean_test_score);
      out.push_back(static_cast<double>(result.best_index));
      const auto predict_start = std::chrono::steady_clock::now();
      // Timed on all query rows, but the predictions are dropped because out already holds the
      // scores.
      const auto predicted = or_fail(result.best_estimator->predict(q.matrix()));
      predict_s = seconds_since(predict_start);
      (void)predicted;
    }
  } else {
    const auto it = entries().find(name);
    // Tested before the iterator is used to name the target file or build the estimator.
    if (it == entries().end()) fail("no entry " + name);
    const Array y = read_npy(dir + "/" + it->second.target + ".npy");
    const auto estimator = it->second.make();
    auto start = std::chrono::steady_clock::now();
    const auto fitted = or_fail(estimator->fit(x.matrix(), y.vector(), {}));
    fit_s = seconds_since(start);
    // The k-d tree at 50 features visits nearly every leaf: it predicts the first tenth.
    const std::size_t rows = name == "knn_regressor_kd_tree" ? q.rows / 10 : q.rows;
    start = std::chrono::steady_clock::now();
    // Since rows are stored one after another, a smaller row count over the same pointer selects
    // the leading rows: 20,000 queries become the first 2,000 for the k-d tree entry.
    out = or_fail(fitted->predict(core::MatrixView::row_major(q.values.data(), rows, q.cols)));
    predict_s = seconds_since(start);
  }
  write_f64(dir + "/ours_" + name + ".f64", out);
  // Doubled braces print as single ones in fmt. "rows" is the number of values written, so divide
  // the k-d tree's predict time by this and not by the size of q.npy.
  fmt::print("{{\"fit\": {}, \"predict\": {}, \"rows\": {}}}\n", fit_s, predict_s, out.size());
  return 0;
}

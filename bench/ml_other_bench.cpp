// The other estimators (naive Bayes, discriminant analysis, perceptrons, mixtures, the RBM,
// label propagation, multiclass wrappers, isotonic regression, calibration, covariance, GP,
// PLS/CCA) and AdaBoost, voting and stacking, timed on the arrays bench_ml_other.py wrote:
//
//   bench_ml_other DIR NAME THREADS
//
// DIR holds per data group GROUP_x.npy, GROUP_q.npy and the targets GROUP_y_cls.npy,
// GROUP_y_reg.npy (little-endian f64, C order). Prints one JSON object {"fit": s,
// "predict": s, "rows": n} and writes DIR/ours_NAME.f64: the predictions for the query rows;
// for the mixtures the query components followed by the training mean log-likelihood; for
// the covariance estimators the covariance matrix; for the RBM the query rows' mean hidden
// activation.
#include <fmt/format.h>

#include <chrono>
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
#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/misc/covariance.hpp"
#include "ml/misc/gmm.hpp"
#include "ml/misc/multiclass.hpp"
#include "ml/misc/rbm.hpp"
#include "ml/registry/catalogue.hpp"

namespace {

namespace core = verided::ml::core;
namespace ens = verided::ml::ensemble;
namespace misc = verided::ml::misc;

// Holds an array read from disk together with the buffer its views are built on. An Array
// therefore has to stay alive, with values not resized, for as long as a matrix() or vector()
// result is in use. A one-dimensional file keeps cols at 1.
struct Array {
  std::vector<double> values;
  std::size_t rows = 0, cols = 1;
  core::MatrixView matrix() const { return core::MatrixView::row_major(values.data(), rows, cols); }
  core::VectorView vector() const { return core::VectorView(values); }
};

// Exits with status 1 without unwinding the callers. Because it is [[noreturn]], value-returning
// functions such as run_unsupervised may end in it without a return statement.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_ml_other: %s\n", message.c_str());
  std::exit(1);
}

// Reads the C-order f64 .npy files numpy.save writes (format 1.0 or 2.0).
Array read_npy(const std::string& path) {
  // Binary mode matters: a text-mode stream could translate bytes on some platforms and corrupt
  // both the header length and the doubles.
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  if (magic.compare(0, 6, "\x93NUMPY") != 0) fail(path + " is not an .npy file");
  std::size_t header_len = 0;
  // Byte 6 of the magic is the major format version. Version 1 stores the header length in 2
  // bytes, anything else is taken to use 4.
  const int header_bytes = magic[6] == 1 ? 2 : 4;
  for (int i = 0; i < header_bytes; ++i) {
    // The length is little-endian, so byte i is shifted by 8*i bits: bytes 0x76, 0x00 give 118.
    // The cast to unsigned char keeps a byte of 0x80 or above from being sign-extended over the
    // higher bits.
    header_len |= static_cast<std::size_t>(static_cast<unsigned char>(in.get())) << (8 * i);
  }
  std::string header(header_len, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header_len));
  // The values are later read straight into doubles without byte swapping, so another dtype has to
  // be refused here; the host must be little-endian too.
  if (header.find("'<f8'") == std::string::npos) fail(path + " does not hold little-endian f64");
  if (header.find("'fortran_order': True") != std::string::npos) fail(path + " is not C order");
  const auto open = header.find('(', header.find("'shape'"));
  const auto close = header.find(')', open);
  std::vector<std::size_t> shape;
  std::stringstream items(header.substr(open + 1, close - open - 1));
  for (std::string item; std::getline(items, item, ',');) {
    // The blank check drops the empty piece that a trailing comma and space would leave. "(3, 4)"
    // yields 3 and 4, since stoul skips the leading space, and "(3,)" yields just 3, which becomes
    // a 3 by 1 array.
    if (item.find_first_not_of(' ') != std::string::npos) shape.push_back(std::stoul(item));
  }
  if (shape.empty()) fail(path + " has no shape");
  Array a;
  a.rows = shape[0];
  a.cols = shape.size() > 1 ? shape[1] : 1;
  a.values.resize(a.rows * a.cols);
  in.read(reinterpret_cast<char*>(a.values.data()),
          static_cast<std::streamsize>(a.values.size() * sizeof(double)));
  // A read that hits the end of the file sets the fail bit, so a truncated data section is caught
  // here instead of leaving zeros at the tail.
  if (!in) fail(path + " is shorter than its shape");
  return a;
}

template <class T, class E>
T or_fail(verided::Result<T, E> r) {
  // Unwraps a Result or ends the program with its error message, so the code after a call can use
  // the value without checking it again.
  if (!r) fail(std::string(r.error().message()));
  return std::move(*r);
}

using Clock = std::chrono::steady_clock;
// Uses the steady clock, so an adjustment of the system time during a run can't distort or reverse
// a duration.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The result common to the run functions. A runner without a prediction step leaves predict at
// 0.0, and out is what main writes to the output file.
struct Timing {
  double fit = 0.0, predict = 0.0;
  std::vector<double> out;
};

// Fits and predicts through the estimator contract; the model's `fit` alone is timed as fit.
Timing through_contract(const core::Estimator& estimator, const Array& x, const Array& y,
                        const Array& q) {
  Timing t;
  // The views are created inside the timed call, but the arrays are already loaded and the
  // estimator already constructed by the time the clock starts.
  auto start = Clock::now();
  const auto fitted = or_fail(estimator.fit(x.matrix(), y.vector(), {}));
  t.fit = seconds_since(start);
  start = Clock::now();
  t.out = or_fail(fitted->predict(q.matrix()));
  t.predict = seconds_since(start);
  return t;
}

std::unique_ptr<core::Estimator> registered(const std::string& name, const core::ParamMap& params = {}) {
  // Creates an estimator by its registry name. An unknown name is reported here, before the null
  // entry could be dereferenced.
  const auto* entry = verided::ml::registry::estimator_registry().find(name);
  if (entry == nullptr) fail("no registered estimator " + name);
  return or_fail(entry->factory(params));
}

// name -> (estimator, data group, target); the estimators reached through the contract.
struct Supervised {
  std::function<std::unique_ptr<core::Estimator>()> make;
  const char* group;
  const char* target;
};

const std::map<std::string, Supervised>& supervised(std::int64_t epochs) {
  // The table is built on the first call and kept, so the epochs of that first call are the ones
  // captured; main passes the same value both times.
  static const std::map<std::string, Supervised> table = [epochs] {
    std::map<std::string, Supervised> t;
    auto reg = [](std::string name, core::ParamMap params = {}) {
      // Name and parameters are captured by value because the returned function outlives this
      // call. The registry lookup is also deferred, so a name missing there fails when its entry
      // is run, not while the table is built.
      return [name, params] { return registered(name, params); };
    };
    t["gaussian_nb"] = {reg("GaussianNB"), "dense", "y_cls"};
    t["multinomial_nb"] = {reg("MultinomialNB"), "counts", "y_cls"};
    t["bernoulli_nb"] = {reg("BernoulliNB"), "counts", "y_cls"};
    t["lda"] = {reg("LinearDiscriminantAnalysis"), "dense", "y_cls"};
    t["qda"] = {reg("QuadraticDiscriminantAnalysis"), "dense", "y_cls"};
    // The perceptrons take their epoch count from the command line. With a zero tolerance, that
    // count is meant to bound the work instead of a convergence threshold.
    const core::ParamMap fixed = {{"max_iter", epochs}, {"tol", 0.0}};
    t["mlp_classifier"] = {reg("MLPClassifier", fixed), "dense", "y_cls"};
    t["mlp_regressor"] = {reg("MLPRegressor", fixed), "dense", "y_reg"};
    t["label_propagation"] = {reg("LabelPropagation"), "lp", "y_cls"};
    t["label_spreading"] = {reg("LabelSpreading"), "lp", "y_cls"};
    t["isotonic"] = {reg("IsotonicRegression"), "iso", "y_reg"};
    t["calibration"] = {reg("CalibratedClassifierCV"), "cal", "y_cls"};
    t["gaussian_process"] = {reg("GaussianProcessRegressor"), "gp", "y_reg"};
    t["pls_regression"] = {reg("PLSRegression"), "dense", "y_reg"};
    // One target allows one canonical component.
    const core::ParamMap one = {{"n_components", std::int64_t{1}}};
    t["pls_canonical"] = {reg("PLSCanonical", one), "dense", "y_reg"};
    t["cca"] = {reg("CCA", one), "dense", "y_reg"};
    ens::AdaBoostConfig boost;
    boost.random_state = 0;
    t["adaboost_classifier"] = {[boost] { return std::make_unique<ens::AdaBoostClassifier>(boost); },
                                "dense", "y_cls"};
    // The regressor starts from its own set of defaults, unlike the classifier above, which uses
    // the default-constructed configuration. Both get a fixed seed so that runs are repeatable.
    ens::AdaBoostConfig boost_r = ens::kAdaBoostRegressorDefaults;
    boost_r.random_state = 0;
    t["adaboost_regressor"] = {[boost_r] { return std::make_unique<ens::AdaBoostRegressor>(boost_r); },
                               "dense", "y_reg"};
    t["voting_classifier"] = {reg("VotingClassifier"), "dense", "y_cls"};
    t["voting_regressor"] = {reg("VotingRegressor"), "dense", "y_reg"};
    t["stacking_classifier"] = {reg("StackingClassifier"), "dense", "y_cls"};
    t["stacking_regressor"] = {reg("StackingRegressor"), "dense", "y_reg"};
    return t;
  }();
  return table;
}

Timing run_mixture(const Array& x, const Array& q, misc::CovarianceType type) {
  misc::GaussianMixtureConfig config;
  config.random_state = 0;
  config.covariance_type = type;
  Timing t;
  auto start = Clock::now();
  const auto fitted = or_fail(misc::fit_gaussian_mixture(config, x.matrix()));
  t.fit = seconds_since(start);
  start = Clock::now();
  t.out = or_fail(fitted.predict(q.matrix()));
  t.predict = seconds_since(start);
  // Appended after both timings are taken. The output is thus one longer than the query: 1000
  // query rows give 1001 values, the last being the bound.
  t.out.push_back(fitted.lower_bound);
  return t;
}

// Takes the fit as a callable because the covariance estimators return different types; it needs
// just a covariance member from the result. The callable unwraps its own Result, and predict stays
// 0.0.
template <class Fit>
Timing run_covariance(Fit fit) {
  Timing t;
  const auto start = Clock::now();
  const auto fitted = fit();
  t.fit = seconds_since(start);
  const auto values = fitted.covariance.values();
  t.out.assign(values.begin(), values.end());
  return t;
}

template <class Fitted>
Timing run_multiclass(const Array& x, const Array& y, const Array& q,
                      verided::Result<Fitted, core::MlError> (*fit)(const core::Estimator&,
                                                                    core::MatrixView, core::VectorView),
                      verided::Result<std::vector<double>, core::MlError> (*predict)(const Fitted&,
                                                                                     core::MatrixView)) {
  // Both multiclass wrappers get the same default logistic regression as base, so their timings
  // differ by the wrapping scheme and not by the base model. It is constructed before the clock
  // starts.
  const verided::ml::linear::LogisticRegression base;
  Timing t;
  auto start = Clock::now();
  const auto fitted = or_fail(fit(base, x.matrix(), y.vector()));
  t.fit = seconds_since(start);
  start = Clock::now();
  t.out = or_fail(predict(fitted, q.matrix()));
  t.predict = seconds_since(start);
  return t;
}

Timing run_rbm(const Array& x, const Array& q) {
  misc::BernoulliRbmConfig config;
  config.random_state = 0;
  Timing t;
  auto start = Clock::now();
  const auto fitted = or_fail(misc::fit_bernoulli_rbm(config, x.matrix()));
  t.fit = seconds_since(start);
  start = Clock::now();
  // The transform to hidden activations stands in the predict slot, since this model has no
  // predictions.
  const auto hidden = or_fail(fitted.transform(q.matrix()));
  t.predict = seconds_since(start);
  double sum = 0.0;
  for (double v : hidden.values()) sum += v;
  // One number is written: the mean over rows and hidden units together. Activations 0.2, 0.4, 0.6
  // and 0.8 sum to 2.0 and give 0.5.
  t.out = {sum / static_cast<double>(hidden.values().size())};
  return t;
}

Timing run_unsupervised(const std::string& dir, const std::string& name) {
  // These two files are read before the name is looked at, so they must exist even for entries
  // that work on other arrays, such as rbm and min_cov_det.
  const Array x = read_npy(dir + "/dense_x.npy"), q = read_npy(dir + "/dense_q.npy");
  const std::map<std::string, misc::CovarianceType> mixtures = {
      {"gmm_full", misc::CovarianceType::Full},
      {"gmm_tied", misc::CovarianceType::Tied},
      {"gmm_diag", misc::CovarianceType::Diag},
      {"gmm_spherical", misc::CovarianceType::Spherical}};
  if (const auto it = mixtures.find(name); it != mixtures.end()) return run_mixture(x, q, it->second);
  if (name == "empirical_covariance") {
    return run_covariance([&] { return or_fail(misc::fit_empirical_covariance({}, x.matrix())); });
  }
  if (name == "ledoit_wolf") {
    return run_covariance([&] { return or_fail(misc::fit_ledoit_wolf({}, x.matrix())); });
  }
  if (name == "graphical_lasso") {
    return run_covariance([&] { return or_fail(misc::fit_graphical_lasso({}, x.matrix())); });
  }
  if (name == "min_cov_det") {
    const Array m = read_npy(dir + "/mcd_x.npy");
    misc::MinCovDetConfig config;
    config.random_state = 0;
    return run_covariance([&] { return or_fail(misc::fit_min_cov_det(config, m.matrix())); });
  }
  // Read after the mixture and covariance branches have returned, so those entries don't need the
  // labels.
  const Array y = read_npy(dir + "/dense_y_cls.npy");
  if (name == "one_vs_rest") {
    return run_multiclass<misc::FittedOneVsRestClassifier>(x, y, q, &misc::fit_one_vs_rest,
                                                           &misc::predict_one_vs_rest);
  }
  if (name == "one_vs_one") {
    return run_multiclass<misc::FittedOneVsOneClassifier>(x, y, q, &misc::fit_one_vs_one,
                                                          &misc::predict_one_vs_one);
  }
  if (name == "rbm") {
    return run_rbm(read_npy(dir + "/unit_x.npy"), read_npy(dir + "/unit_q.npy"));
  }
  fail("no entry " + name);
}

void write_f64(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
  // A failed open leaves the stream in a failed state, so this single check after the write covers
  // that case as well.
  if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: bench_ml_other DIR NAME THREADS [EPOCHS]");
  const std::string dir = argv[1], name = argv[2];
  // Set before an estimator runs, so that the thread count is in place for the timed work.
  core::set_parallel_thread_count(std::stoul(argv[3]));
  const std::int64_t epochs = argc > 4 ? std::stoll(argv[4]) : 10;
  Timing t;
  // The iterator and end() come from two separate calls, which is valid because supervised returns
  // a reference to the same static map.
  if (const auto it = supervised(epochs).find(name); it != supervised(epochs).end()) {
    const std::string g = dir + "/" + it->second.group;
    // The arrays and the estimator are temporaries that live until the end of this full
    // expression, so the views taken inside through_contract stay valid.
    t = through_contract(*it->second.make(), read_npy(g + "_x.npy"),
                         read_npy(g + "_" + it->second.target + ".npy"), read_npy(g + "_q.npy"));
  } else {
    t = run_unsupervised(dir, name);
  }
  write_f64(dir + "/ours_" + name + ".f64", t.out);
  // Doubled braces print as single ones. "rows" is the length of the output, not necessarily the
  // query row count: it is 1 for the RBM.
  fmt::print("{{\"fit\": {}, \"predict\": {}, \"rows\": {}}}\n", t.fit, t.predict, t.out.size());
  return 0;
}

// The preprocessing, decomposition and robust linear fits, timed on the arrays
// bench_ml_preprocessing.py wrote, so that it can set them beside scikit-learn on the same
// bytes:
//
//   bench_ml_preprocessing DIR NAME THREADS
//
// DIR holds the .npy files the script writes (little-endian f64, C order). NAME is one entry
// of the table below. Prints one JSON object {"fit": s, "transform": s, "score": v} and
// writes the predictions or the transformed rows to DIR/ours_NAME.f64 as raw f64. The score
// is computed here only where it needs the fitted state (reconstruction errors, noise
// variances, KL divergence, F scores); the script scores predictions and outputs itself.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ml/core/estimator.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/decomposition/factor_analysis.hpp"
#include "ml/decomposition/fastica.hpp"
#include "ml/decomposition/feature_selection.hpp"
#include "ml/decomposition/incremental_pca.hpp"
#include "ml/decomposition/kernel_approx.hpp"
#include "ml/decomposition/kernel_pca.hpp"
#include "ml/decomposition/lda.hpp"
#include "ml/decomposition/nmf.hpp"
#include "ml/decomposition/pca.hpp"
#include "ml/decomposition/sparse_pca.hpp"
#include "ml/decomposition/truncated_svd.hpp"
#include "ml/decomposition/tsne.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/preprocessing/encoders.hpp"
#include "ml/preprocessing/imputers.hpp"
#include "ml/preprocessing/iterative_imputer.hpp"
#include "ml/preprocessing/scalers.hpp"
#include "ml/preprocessing/transforms.hpp"

namespace {

namespace core = verided::ml::core;
namespace dec = verided::ml::decomposition;
namespace lin = verided::ml::linear;
namespace pre = verided::ml::preprocessing;
using core::Matrix;
using core::MatrixView;

// Owns the numbers of one loaded file. The views are built on its buffer, so the Array must
// outlive them; in this program the cache in Data keeps it alive.
struct Array {
  std::vector<double> values;
  std::size_t rows = 0, cols = 1;
  MatrixView matrix() const { return MatrixView::row_major(values.data(), rows, cols); }
  core::VectorView vector() const { return core::VectorView(values); }
};

// Ends the process with status 1. Being [[noreturn]], it lets or_fail go on to dereference its
// Result after the check.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_ml_preprocessing: %s\n", message.c_str());
  std::exit(1);
}

// Reads the C-order f64 .npy files numpy.save writes (format 1.0 or 2.0).
Array read_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  if (magic.compare(0, 6, "\x93NUMPY") != 0) fail(path + " is not an .npy file");
  std::size_t header_len = 0;
  // The major version in byte 6 decides the width of the length field: 2 bytes for version 1,
  // otherwise 4.
  const int header_bytes = magic[6] == 1 ? 2 : 4;
  for (int i = 0; i < header_bytes; ++i) {
    // Assembles the little-endian length, low byte first: 0x76 then 0x01 gives 118 + 256 = 374.
    // Without the unsigned cast, a byte of 0x80 or more would be sign-extended.
    header_len |= static_cast<std::size_t>(static_cast<unsigned char>(in.get())) << (8 * i);
  }
  std::string header(header_len, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header_len));
  // The payload is copied into doubles as it stands, so the file's type must match what the host
  // uses; no conversion follows.
  if (header.find("'<f8'") == std::string::npos) fail(path + " does not hold little-endian f64");
  // Column-major data would pass the size check below but come out with its elements in the wrong
  // places, because matrix() reads the buffer row by row.
  if (header.find("'fortran_order': True") != std::string::npos) fail(path + " is not C order");
  const auto open = header.find('(', header.find("'shape'"));
  const auto close = header.find(')', open);
  std::vector<std::size_t> shape;
  std::stringstream items(header.substr(open + 1, close - open - 1));
  for (std::string item; std::getline(items, item, ',');) {
    // Blank pieces are skipped, so the one-element tuple "(500,)" gives a single dimension and
    // "()" gives none, which the next check rejects.
    if (item.find_first_not_of(' ') != std::string::npos) shape.push_back(std::stoul(item));
  }
  if (shape.empty()) fail(path + " has no shape");
  Array a;
  a.rows = shape[0];
  a.cols = shape.size() > 1 ? shape[1] : 1;
  a.values.resize(a.rows * a.cols);
  in.read(reinterpret_cast<char*>(a.values.data()),
          static_cast<std::streamsize>(a.values.size() * sizeof(double)));
  // Catches a payload with fewer bytes than rows times cols doubles need, since a short read puts
  // the stream in a failed state.
  if (!in) fail(path + " is shorter than its shape");
  return a;
}

template <class T, class E>
T or_fail(verided::Result<T, E> r) {
  // Stops on the first error, so no output file or JSON line is produced from a failed step.
  if (!r) fail(std::string(r.error().message()));
  return std::move(*r);
}

using Clock = std::chrono::steady_clock;
// Measures on the steady clock, which does not move when the system time is changed.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The score starts as NaN, meaning that the entry computes none here; main prints that as null.
// Entries without a separate transform leave its time at 0.0.
struct Outcome {
  double fit = 0.0, transform = 0.0, score = std::nan("");
  std::vector<double> out;
};

std::vector<double> flat(const Matrix& m) { return {m.values().begin(), m.values().end()}; }

// ‖X − mean − codes · atoms‖_F: how much of the rows a code and dictionary keep.
double reconstruction_error(MatrixView x, const std::vector<double>& mean, const Matrix& codes,
                            const Matrix& atoms) {
  // Sums the squared residuals element by element and takes the root at the end. codes needs one
  // row per row of x, and its columns must match the rows of atoms. With x = 5, mean 1, one code 2
  // and atom 1.5, the residual is 5 - 1 - 3 = 1.
  double total = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      // An empty mean stands for no centring, so models that code the raw rows can pass {}.
      double v = x(i, j) - (mean.empty() ? 0.0 : mean[j]);
      for (std::size_t t = 0; t < codes.cols(); ++t) v -= codes(i, t) * atoms(t, j);
      total += v * v;
    }
  }
  return std::sqrt(total);
}

// A transformer with a member fit and a member transform, fitted and applied to the same rows.
template <class Config>
Outcome fit_then_transform(const Config& config, MatrixView x) {
  // For types whose fit returns a Result with a member transform. The view is already built by the
  // caller, so loading the file is not part of the time.
  auto start = Clock::now();
  const auto fitted = or_fail(config.fit(x));
  Outcome o;
  o.fit = seconds_since(start);
  start = Clock::now();
  const Matrix t = or_fail(fitted.transform(x));
  o.transform = seconds_since(start);
  // Flattening comes after the transform time has been taken, so the copy is not counted.
  o.out = flat(t);
  return o;
}

// A model whose transform is a static member of its configuration type.
template <class Config>
std::pair<Outcome, Matrix> fit_then_static_transform(const Config& config, MatrixView x) {
  // The transform is called on the configuration type with the fitted state as an argument. The
  // fitted state is dropped on return, so entries that need it for a score either refit or do the
  // steps themselves.
  auto start = Clock::now();
  auto fitted = or_fail(config.fit(x));
  Outcome o;
  o.fit = seconds_since(start);
  start = Clock::now();
  Matrix t = or_fail(Config::transform(fitted, x));
  o.transform = seconds_since(start);
  o.out = flat(t);
  // The matrix is returned next to the outcome for callers that compute a reconstruction error
  // from it. It may be moved here because flat(t) has already copied its values.
  return {std::move(o), std::move(t)};
}

// Loads arrays on first use and keeps them, so an entry reads just the files it names and a
// repeated name costs no second read.
struct Data {
  std::string dir;
  std::map<std::string, Array> cache;
  const Array& operator[](const std::string& name) {
    auto it = cache.find(name);
    // emplace returns an iterator and a flag; the iterator points at the new element. A missing or
    // malformed file ends the program inside read_npy, before anything is inserted.
    if (it == cache.end()) it = cache.emplace(name, read_npy(dir + "/" + name + ".npy")).first;
    return it->second;
  }
};

Outcome linear_fit(const core::Estimator& estimator, Data& d, const std::string& x_name,
                   const std::string& y_name, const std::string& q_name) {
  // Holding three references at once is sound because inserting into a std::map does not move its
  // existing elements. The lookups also come before the clock starts, so file reading stays out of
  // the fit time.
  const Array &x = d[x_name], &y = d[y_name], &q = d[q_name];
  auto start = Clock::now();
  const auto fitted = or_fail(estimator.fit(x.matrix(), y.vector(), {}));
  Outcome o;
  o.fit = seconds_since(start);
  start = Clock::now();
  // The prediction time is stored in the transform slot, as Outcome has no separate field for it.
  o.out = or_fail(fitted->predict(q.matrix()));
  o.transform = seconds_since(start);
  return o;
}

using Run = std::function<Outcome(Data&)>;

const std::map<std::string, Run>& entries() {
  // Built once, on the first call. The entries are functions, so nothing is loaded or fitted until
  // main calls the chosen one.
  static const std::map<std::string, Run> table = [] {
    std::map<std::string, Run> t;
    // The six linear fits (predictions on the query rows).
    t["ridge_cv"] = [](Data& d) {
      return linear_fit(lin::RidgeCV(lin::RidgeCVConfig{}), d, "x", "y_reg", "q");
    };
    t["ridge_classifier"] = [](Data& d) {
      return linear_fit(lin::RidgeClassifier(lin::RidgeClassifierConfig{}), d, "x", "y_cls", "q");
    };
    t["ransac"] = [](Data& d) {
      return linear_fit(lin::RANSACRegressor(lin::RANSACRegressorConfig{}), d, "x", "y_out", "q");
    };
    t["theil_sen"] = [](Data& d) {
      // Trains on its own pair of arrays but predicts on the same q as the other linear fits, so
      // xs and q must have the same number of columns.
      return linear_fit(lin::TheilSenRegressor(lin::TheilSenRegressorConfig{}), d, "xs", "ys_out",
                        "q");
    };
    t["ard"] = [](Data& d) {
      return linear_fit(lin::ARDRegression(lin::ARDRegressionConfig{}), d, "x", "y_reg", "q");
    };
    t["sgd_regressor"] = [](Data& d) {
      lin::SGDRegressorConfig c;
      c.max_iter = 20;  // the script's matched epoch count
      return linear_fit(lin::SGDRegressor(c), d, "x", "y_reg", "q");
    };
    // Scalers and transforms (fitted on and applied to the training rows).
    t["standard_scaler"] = [](Data& d) { return fit_then_transform(pre::StandardScaler{}, d["x"].matrix()); };
    t["minmax_scaler"] = [](Data& d) { return fit_then_transform(pre::MinMaxScaler{}, d["x"].matrix()); };
    t["robust_scaler"] = [](Data& d) { return fit_then_transform(pre::RobustScaler{}, d["x"].matrix()); };
    t["maxabs_scaler"] = [](Data& d) { return fit_then_transform(pre::MaxAbsScaler{}, d["x"].matrix()); };
    t["quantile_transformer"] = [](Data& d) {
      return fit_then_transform(pre::QuantileTransformer{}, d["x"].matrix());
    };
    t["power_transformer"] = [](Data& d) {
      return fit_then_transform(pre::PowerTransformer{}, d["x"].matrix());
    };
    t["polynomial_features"] = [](Data& d) {
      return fit_then_transform(pre::PolynomialFeatures{}, d["x10"].matrix());
    };
    t["simple_imputer"] = [](Data& d) { return fit_then_transform(pre::SimpleImputer{}, d["x_nan"].matrix()); };
    t["knn_imputer"] = [](Data& d) { return fit_then_transform(pre::KNNImputer{}, d["xs_nan"].matrix()); };
    t["iterative_imputer"] = [](Data& d) {
      return fit_then_transform(pre::IterativeImputer{}, d["x_nan"].matrix());
    };
    t["one_hot_encoder"] = [](Data& d) { return fit_then_transform(pre::OneHotEncoder{}, d["x_cat"].matrix()); };
    t["ordinal_encoder"] = [](Data& d) {
      const MatrixView x = d["x_cat"].matrix();
      auto start = Clock::now();
      // Written out because this fit returns the encoder's state directly, without a Result, and
      // the helper would try to unwrap it.
      const auto fitted = pre::OrdinalEncoder{}.fit(x);
      Outcome o;
      o.fit = seconds_since(start);
      start = Clock::now();
      // The time taken below covers the copy into out as well as the transform.
      o.out = flat(or_fail(fitted.transform(x)));
      o.transform = seconds_since(start);
      return o;
    };
    // Decompositions.
    t["pca_full"] = [](Data& d) {
      dec::PCA c;
      c.n_components = 10;
      // The solver is named explicitly in both PCA entries, so that each one times a particular
      // algorithm on the same x_low rows. The randomized one also needs a seed to be repeatable.
      c.svd_solver = dec::PcaSvdSolver::Full;
      return fit_then_static_transform(c, d["x_low"].matrix()).first;
    };
    t["pca_randomized"] = [](Data& d) {
      dec::PCA c;
      c.n_components = 10;
      c.svd_solver = dec::PcaSvdSolver::Randomized;
      c.random_state = 0;
      return fit_then_static_transform(c, d["x_low"].matrix()).first;
    };
    t["incremental_pca"] = [](Data& d) {
      dec::IncrementalPCA c;
      c.n_components = 10;
      c.batch_size = 5000;
      return fit_then_static_transform(c, d["x_low"].matrix()).first;
    };
    t["truncated_svd"] = [](Data& d) {
      dec::TruncatedSVD c;
      c.n_components = 10;
      c.random_state = 0;
      return fit_then_static_transform(c, d["x_low"].matrix()).first;
    };
    t["kernel_pca"] = [](Data& d) {
      dec::KernelPCA c;
      c.n_components = 10;
      return fit_then_static_transform(c, d["xk"].matrix()).first;
    };
    t["nmf"] = [](Data& d) {
      dec::NMF c;
      c.n_components = 10;
      c.random_state = 0;
      const MatrixView x = d["x_count"].matrix();
      auto start = Clock::now();
      // Not done through the helper, because the score comes from the fitted state, which the
      // helper discards.
      const auto fitted = or_fail(c.fit(x));
      Outcome o;
      o.fit = seconds_since(start);
      start = Clock::now();
      o.out = flat(or_fail(dec::NMF::transform(fitted, x)));
      o.transform = seconds_since(start);
      o.score = fitted.reconstruction_err;
      return o;
    };
    t["lda"] = [](Data& d) {
      dec::LatentDirichletAllocation c;
      c.n_components = 10;
      c.random_state = 0;
      const MatrixView x = d["xs_count"].matrix();
      auto start = Clock::now();
      const auto fitted = or_fail(c.fit(x));
      Outcome o;
      o.fit = seconds_since(start);
      start = Clock::now();
      const Matrix topics = or_fail(dec::LatentDirichletAllocation::transform(fitted, x));
      o.transform = seconds_since(start);
      // Each document's term shares against its topic mixture of the topics' term shares.
      Matrix shares(x.rows, x.cols);
      for (std::size_t i = 0; i < x.rows; ++i) {
        // The row total turns counts into shares: (2, 1, 1) sums to 4 and becomes (0.5, 0.25,
        // 0.25). A row with no terms becomes zeros, which avoids dividing by zero.
        double sum = 0.0;
        for (std::size_t j = 0; j < x.cols; ++j) sum += x(i, j);
        for (std::size_t j = 0; j < x.cols; ++j) shares(i, j) = sum > 0.0 ? x(i, j) / sum : 0.0;
      }
      // The shares are compared as they are, hence the empty mean. The topic mixture plays the
      // part of the codes and the components that of the atoms.
      o.score = reconstruction_error(shares, {}, topics, fitted.components);
      o.out = flat(topics);
      return o;
    };
    t["sparse_pca"] = [](Data& d) {
      dec::SparsePCA c;
      c.n_components = 10;
      c.max_iter = 10;
      c.random_state = 0;
      const MatrixView x = d["xs"].matrix();
      auto [o, codes] = fit_then_static_transform(c, x);
      // A second fit, outside the timings, recovers the mean and components that the helper
      // dropped. The codes belong to the first fit, so the score relies on both fits giving the
      // same model, which is why the seed matters.
      const auto fitted = or_fail(c.fit(x));
      // This model codes centred rows, so its mean is handed over for subtraction.
      o.score = reconstruction_error(x, fitted.mean, codes, fitted.components);
      return o;
    };
    t["dictionary_learning"] = [](Data& d) {
      dec::DictionaryLearning c;
      c.n_components = 10;
      c.max_iter = 10;
      c.random_state = 0;
      const MatrixView x = d["xs"].matrix();
      auto [o, codes] = fit_then_static_transform(c, x);
      // Refitted with the same configuration and seed as in the timed run, to get at the
      // components.
      const auto fitted = or_fail(c.fit(x));
      // No mean is passed: the codes and atoms are measured against the raw rows.
      o.score = reconstruction_error(x, {}, codes, fitted.components);
      return o;
    };
    t["fastica"] = [](Data& d) {
      dec::FastICA c;
      c.n_components = 10;
      c.random_state = 0;
      const MatrixView x = d["x_mix"].matrix();
      auto start = Clock::now();
      const auto fitted = or_fail(c.fit(x));
      Outcome o;
      o.fit = seconds_since(start);
      start = Clock::now();
      const Matrix sources = or_fail(dec::FastICA::transform(fitted, x));
      o.transform = seconds_since(start);
      // reconstruction_error expects atoms as components by features, while mixing is features by
      // components. A 50 by 10 mixing matrix becomes 10 by 50 here; untransposed, its indices
      // would not line up with the sources.
      Matrix mixing_t(fitted.mixing.cols(), fitted.mixing.rows());
      for (std::size_t i = 0; i < fitted.mixing.rows(); ++i)
        for (std::size_t j = 0; j < fitted.mixing.cols(); ++j) mixing_t(j, i) = fitted.mixing(i, j);
      // The mean is subtracted from x first, since the sources times the mixing matrix rebuild the
      // centred rows.
      o.score = reconstruction_error(x, fitted.mean, sources, mixing_t);
      o.out = flat(sources);
      return o;
    };
    t["rbf_sampler"] = [](Data& d) {
      dec::RBFSampler c;
      // The same gamma and component count as in the nystroem entry, so the two kernel
      // approximations run on equal settings.
      c.gamma = 0.01;
      c.n_components = 100;
      c.random_state = 0;
      return fit_then_static_transform(c, d["x"].matrix()).first;
    };
    t["nystroem"] = [](Data& d) {
      dec::Nystroem c;
      c.gamma = 0.01;
      c.n_components = 100;
      c.random_state = 0;
      return fit_then_static_transform(c, d["x"].matrix()).first;
    };
    t["factor_analysis"] = [](Data& d) {
      dec::FactorAnalysis c;
      c.n_components = 10;
      const MatrixView x = d["x_low"].matrix();
      auto start = Clock::now();
      const auto fitted = or_fail(c.fit(x));
      Outcome o;
      o.fit = seconds_since(start);
      start = Clock::now();
      o.out = flat(or_fail(dec::FactorAnalysis::transform(fitted, x)));
      o.transform = seconds_since(start);
      // The score has to be reset first: it starts as NaN, and adding to NaN would keep it NaN.
      o.score = 0.0;
      for (const double v : fitted.noise_variance) o.score += v;
      return o;
    };
    // Makes one entry per score function and array. The inner lambda captures both by value
    // because it outlives this call; the pointer stays valid since the callers pass string
    // literals.
    const auto select = [](dec::ScoreFunc func, const char* x_name) {
      return [func, x_name](Data& d) {
        dec::SelectKBest c;
        c.score_func = func;
        const MatrixView x = d[x_name].matrix();
        auto start = Clock::now();
        const auto fitted = or_fail(c.fit(x, d["y_cls"].vector()));
        Outcome o;
        o.fit = seconds_since(start);
        start = Clock::now();
        o.out = flat(or_fail(dec::SelectKBest::transform(fitted, x)));
        o.transform = seconds_since(start);
        o.score = 0.0;
        // Adds the scores of the chosen columns alone, using the selected indices into the full
        // score list. With scores (3, 1, 5) and columns 0 and 2 selected, the result is 8.
        for (const std::size_t j : fitted.selected) o.score += fitted.scores[j];
        return o;
      };
    };
    t["select_k_best_f_classif"] = select(dec::ScoreFunc::FClassif, "x");
    // Chi-squared scores need non-negative features, so this entry uses the count array instead of
    // x.
    t["select_k_best_chi2"] = select(dec::ScoreFunc::Chi2, "x_count");
    t["tsne"] = [](Data& d) {
      dec::TSNE c;
      c.random_state = 0;
      const MatrixView x = d["xs"].matrix();
      auto start = Clock::now();
      const auto fitted = or_fail(c.fit(x));
      Outcome o;
      o.fit = seconds_since(start);
      o.score = fitted.kl_divergence;
      // The embedding is produced by the fit itself, so there is no transform step and its time
      // stays 0.0.
      o.out = flat(fitted.embedding);
      return o;
    };
    return t;
  }();
  return table;
}

void write_f64(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
  // Checked once after the write; a stream that failed to open is still in a failed state at this
  // point.
  if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: bench_ml_preprocessing DIR NAME THREADS");
  const std::string name = argv[2];
  core::set_parallel_thread_count(std::stoul(argv[3]));
  const auto it = entries().find(name);
  // An unknown name is rejected before any array is read.
  if (it == entries().end()) fail("no entry " + name);
  // Starts with an empty cache. Data must live through the call below, because the entries work on
  // references and views into it.
  Data data{argv[1], {}};
  const Outcome o = it->second(data);
  write_f64(data.dir + "/ours_" + name + ".f64", o.out);
  // JSON has no NaN, so an absent score is printed as null. The braces are doubled because fmt
  // treats single ones as placeholders.
  fmt::print("{{\"fit\": {}, \"transform\": {}, \"score\": {}}}\n", o.fit, o.transform,
             std::isnan(o.score) ? std::string("null") : fmt::format("{}", o.score));
  return 0;
}

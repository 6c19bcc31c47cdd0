// The tree ensembles, boosting, clusterers and text vectorizers, timed on the arrays
// bench_ml_ensemble.py wrote, so that it can set them beside scikit-learn on the same bytes:
//
//   bench_ml_ensemble DIR NAME THREADS
//
// DIR holds, per group, the training rows and targets the script wrote (little-endian f64,
// C order): forest_x/forest_q with forest_y_reg/forest_y_cls, boost_*, km_x, and for every
// smaller clusterer clu_NAME.npy; docs.txt holds one generated document per line. Prints
// one JSON object {"fit": s, "predict": s, "rows": n} and writes to DIR/ours_NAME.f64 as raw
// f64: the predictions for the query rows (supervised entries), the training labels
// (clusterers, the inertia appended for the k-means entries; the iterations of an
// iterative clusterer go to stderr) or rows, columns, stored
// entries and the sum of the values' magnitudes (vectorizers).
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

#include "ml/boost/estimators.hpp"
#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/agglomerative.hpp"
#include "ml/cluster/birch.hpp"
#include "ml/cluster/dbscan.hpp"
#include "ml/cluster/hdbscan.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/cluster/meanshift.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/spectral.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/isolation.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/text/count.hpp"
#include "ml/text/hashing.hpp"
#include "ml/text/tfidf.hpp"

namespace {

namespace core = verided::ml::core;
namespace ens = verided::ml::ensemble;
namespace bst = verided::ml::boost;
namespace clu = verided::ml::cluster;
namespace txt = verided::ml::text;

// Owns the numbers of one .npy file in row-major order. matrix() passes on a raw pointer into
// values, so keep the Array alive and its vector unresized while a view is in use. vector() covers
// all rows * cols numbers; for a one-dimensional file cols is 1, so its length equals rows.
struct Array {
  std::vector<double> values;
  std::size_t rows = 0, cols = 1;
  core::MatrixView matrix() const { return core::MatrixView::row_major(values.data(), rows, cols); }
  core::VectorView vector() const { return core::VectorView(values); }
};

// Every failure in the program's own checks ends here with status 1. Because it never returns,
// run_cluster_entry can end on a call to it without a return value. The JSON is printed last in
// main, so a failed run leaves stdout empty.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_ml_ensemble: %s\n", message.c_str());
  std::exit(1);
}

// Reads the C-order f64 .npy files numpy.save writes (format 1.0 or 2.0).
Array read_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  // Six signature bytes are followed by the major and minor format version, so magic[6] below is
  // the major version. The string starts zeroed, so a file too short for the signature fails the
  // comparison.
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  if (magic.compare(0, 6, "\x93NUMPY") != 0) fail(path + " is not an .npy file");
  std::size_t header_len = 0;
  // Format 1.0 stores the header length in two bytes, 2.0 in four.
  const int header_bytes = magic[6] == 1 ? 2 : 4;
  for (int i = 0; i < header_bytes; ++i) {
    // The length is little-endian, so byte i lands 8 * i bits up: the bytes 0x76 0x00 give 118.
    header_len |= static_cast<std::size_t>(static_cast<unsigned char>(in.get())) << (8 * i);
  }
  std::string header(header_len, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header_len));
  // The header is a Python dict literal searched as text. The payload is later read straight into
  // doubles, so any other element type has to be stopped here or its bytes would be misread as
  // numbers.
  if (header.find("'<f8'") == std::string::npos) fail(path + " does not hold little-endian f64");
  if (header.find("'fortran_order': True") != std::string::npos) fail(path + " is not C order");
  // Starting at the 'shape' key skips any earlier parenthesis. For (1000, 20) the text between
  // open and close is "1000, 20".
  const auto open = header.find('(', header.find("'shape'"));
  const auto close = header.find(')', open);
  std::vector<std::size_t> shape;
  std::stringstream items(header.substr(open + 1, close - open - 1));
  for (std::string item; std::getline(items, item, ',');) {
    // stoul skips the space after a comma, so "1000, 20" gives 1000 and 20. The one-dimensional
    // form "1000," gives just 1000, and an empty tuple leaves shape empty for the check below.
    if (item.find_first_not_of(' ') != std::string::npos) shape.push_back(std::stoul(item));
  }
  if (shape.empty()) fail(path + " has no shape");
  Array a;
  a.rows = shape[0];
  // A one-dimensional file, such as a target, becomes a single column.
  a.cols = shape.size() > 1 ? shape[1] : 1;
  a.values.resize(a.rows * a.cols);
  // A short read sets the stream's fail state, so the one check after it is enough to catch a
  // truncated file. The bytes are not swapped, which relies on a little-endian host.
  in.read(reinterpret_cast<char*>(a.values.data()),
          static_cast<std::streamsize>(a.values.size() * sizeof(double)));
  if (!in) fail(path + " is shorter than its shape");
  return a;
}

// Takes the result by value and moves the success value out, so the caller owns it. An error
// prints its message and ends the process, which is why callers handle only success.
template <class T, class E>
T or_fail(verided::Result<T, E> r) {
  if (!r) fail(std::string(r.error().message()));
  return std::move(*r);
}

using Clock = std::chrono::steady_clock;
// A steady clock is not moved by system time changes, so the difference cannot go negative.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times are in seconds. predict stays 0 for clusterers, which only fit. The size of out becomes
// "rows" in the JSON, so it counts written values: a vectorizer reports 4, and a k-means entry one
// more than its labels.
struct Timing {
  double fit = 0.0, predict = 0.0;
  std::vector<double> out;
};

// A supervised entry: its estimator, its data group ("forest" or "boost") and target.
struct Supervised {
  // A factory rather than an instance, so building the table constructs no estimators.
  std::function<std::unique_ptr<core::Estimator>()> make;
  // Prefix of the data files; the table also uses "bagging" and "hist". Group "forest" with target
  // "y_cls" reads forest_x.npy, forest_q.npy and forest_y_cls.npy.
  const char* group;
  const char* target;
};

// The lambda keeps its own copy of the config, so the factory stays valid after the local config
// in supervised() is gone. Each call builds a fresh estimator.
template <class E, class C>
std::function<std::unique_ptr<core::Estimator>()> with(C config) {
  return [config] { return std::make_unique<E>(config); };
}

constexpr std::uint64_t kSeed = 0;
constexpr std::int64_t kTrees = 100;

// The table is built on the first call and shared afterwards. main compares iterators from
// separate calls, which is valid only because they all refer to this one map.
const std::map<std::string, Supervised>& supervised() {
  static const std::map<std::string, Supervised> table = [] {
    std::map<std::string, Supervised> t;
    ens::ForestConfig forest;
    forest.n_estimators = kTrees;
    forest.random_state = kSeed;
    t["random_forest_classifier"] = {with<ens::RandomForestClassifier>(forest), "forest", "y_cls"};
    t["random_forest_regressor"] = {with<ens::RandomForestRegressor>(forest), "forest", "y_reg"};
    ens::ExtraTreesConfig extra;
    extra.n_estimators = kTrees;
    extra.random_state = kSeed;
    t["extra_trees_classifier"] = {with<ens::ExtraTreesClassifier>(extra), "forest", "y_cls"};
    t["extra_trees_regressor"] = {with<ens::ExtraTreesRegressor>(extra), "forest", "y_reg"};
    ens::BaggingConfig bagging;
    bagging.n_estimators = kTrees;
    bagging.random_state = kSeed;
    t["bagging_classifier"] = {with<ens::BaggingClassifier>(bagging), "bagging", "y_cls"};
    t["bagging_regressor"] = {with<ens::BaggingRegressor>(bagging), "bagging", "y_reg"};
    ens::IsolationForestConfig isolation;
    isolation.random_state = kSeed;
    // Every supervised entry goes through the same fit call with a target, so this one names y_reg
    // too.
    t["isolation_forest"] = {with<ens::IsolationForest>(isolation), "forest", "y_reg"};
    bst::GradientBoostingRegressorConfig gbr;
    gbr.random_state = kSeed;
    t["gradient_boosting_regressor"] = {with<bst::GradientBoostingRegressor>(gbr), "boost", "y_reg"};
    bst::DartRegressorConfig dart;
    // Copies the whole boosting config, seed included, so it has to come after gbr.random_state is
    // set.
    dart.base = gbr;
    t["dart_regressor"] = {with<bst::DartRegressor>(dart), "boost", "y_reg"};
    bst::GradientBoostingClassifierConfig gbc;
    gbc.random_state = kSeed;
    t["gradient_boosting_classifier"] = {with<bst::GradientBoostingClassifier>(gbc), "boost", "y_cls"};
    t["hist_gradient_boosting_regressor"] = {
        with<bst::HistGradientBoostingRegressor>(bst::HistGradientBoostingRegressorConfig{}), "hist",
        "y_reg"};
    t["hist_gradient_boosting_classifier"] = {
        with<bst::HistGradientBoostingClassifier>(bst::HistGradientBoostingClassifierConfig{}),
        "hist", "y_cls"};
    return t;
  }();
  return table;
}

// Files are read and the estimator is built before the clock starts, so the figures cover only fit
// and predict. The name of the group and target select the three files.
Timing run_supervised(const std::string& dir, const Supervised& entry) {
  const std::string g = dir + "/" + entry.group;
  const Array x = read_npy(g + "_x.npy"), q = read_npy(g + "_q.npy");
  const Array y = read_npy(g + "_" + entry.target + ".npy");
  const auto estimator = entry.make();
  Timing t;
  auto start = Clock::now();
  const auto fitted = or_fail(estimator->fit(x.matrix(), y.vector(), {}));
  t.fit = seconds_since(start);
  start = Clock::now();
  t.out = or_fail(fitted->predict(q.matrix()));
  t.predict = seconds_since(start);
  return t;
}

// Widens labels of any numeric type so that every entry can be written in one format. Negative
// labels keep their sign.
template <class Label>
std::vector<double> as_f64(const std::vector<Label>& labels) {
  return {labels.begin(), labels.end()};
}

// Clusterers: fit on the rows, the training labels out; only fit is timed.
template <class Model>
Timing run_clusterer(const Array& x, const Model& model, bool with_inertia = false) {
  Timing t;
  const auto start = Clock::now();
  const auto fitted = or_fail(model.fit(x.matrix()));
  t.fit = seconds_since(start);
  t.out = as_f64(fitted.labels);
  // Compiled only for fitted models that have an inertia member, so one template serves all
  // clusterers. For the others with_inertia has no effect.
  if constexpr (requires { fitted.inertia; }) {
    if (with_inertia) t.out.push_back(fitted.inertia);
  }
  // Goes to stderr so that stdout carries nothing but the JSON object.
  if constexpr (requires { fitted.n_iter; }) fmt::print(stderr, "iterations: {}\n", fitted.n_iter);
  return t;
}

Timing run_cluster_entry(const std::string& dir, const std::string& name) {
  if (name == "kmeans" || name == "minibatch_kmeans") {
    const Array x = read_npy(dir + "/km_x.npy");
    if (name == "kmeans") {
      clu::KMeans km;
      km.n_clusters = 8;
      km.n_init = 10;
      km.random_state = kSeed;
      // The flag appends the inertia after the labels, so a reader must split off the last value.
      return run_clusterer(x, km, true);
    }
    clu::MiniBatchKMeans mb;
    mb.n_clusters = 8;
    mb.batch_size = 1024;
    mb.random_state = kSeed;
    return run_clusterer(x, mb, true);
  }
  // Every other clusterer reads its own rows: clu_NAME.npy (the spectral entries carry
  // their row count in the name to show the growth).
  const Array x = read_npy(dir + "/clu_" + name + ".npy");
  if (name == "dbscan") {
    clu::DBSCAN m;
    m.eps = 3.0;
    m.min_samples = 5;
    return run_clusterer(x, m);
  }
  if (name == "agglomerative_ward") {
    clu::AgglomerativeClustering m;
    m.n_clusters = 5;
    return run_clusterer(x, m);
  }
  if (name == "hdbscan") return run_clusterer(x, clu::HDBSCAN{});
  if (name == "optics") return run_clusterer(x, clu::OPTICS{});
  if (name == "affinity_propagation") return run_clusterer(x, clu::AffinityPropagation{});
  if (name == "birch") {
    clu::Birch m;
    m.n_clusters = 5;
    return run_clusterer(x, m);
  }
  if (name == "mean_shift") {
    clu::MeanShift m;
    m.bandwidth = 2.0;
    return run_clusterer(x, m);
  }
  // A prefix test, so any name starting with "spectral" shares these settings while its full name
  // has already picked the data file.
  if (name.rfind("spectral", 0) == 0) {
    clu::SpectralClustering m;
    m.n_clusters = 5;
    m.gamma = 0.1;
    m.random_state = kSeed;
    return run_clusterer(x, m);
  }
  // Reached only when a clu_NAME.npy exists for an unknown name; otherwise read_npy has already
  // stopped the run.
  fail("no entry " + name);
}

// One document per line without its newline. Blank lines stay as empty documents, and a final
// newline adds none.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot open " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// Condenses a sparse matrix to four numbers that can be compared without matching column order.
// Magnitudes are summed so that signs cannot cancel: 1 and -1 give 2, not 0.
std::vector<double> summary(const core::SparseMatrix& m) {
  double sum = 0.0;
  for (const double v : m.data) sum += std::abs(v);
  return {static_cast<double>(m.rows), static_cast<double>(m.cols),
          static_cast<double>(m.data.size()), sum};
}

// Vectorizers: fit_transform on the corpus, then transform on it again.
Timing run_text(const std::string& dir, const std::string& name) {
  const auto docs = read_lines(dir + "/docs.txt");
  Timing t;
  // A generic lambda, because the three vectorizers are passed as different types. It fills t by
  // reference.
  auto run = [&](const auto& vectorizer) {
    auto start = Clock::now();
    // Yields both the fitted vectorizer and the matrix, so the fit figure includes transforming
    // the corpus once.
    auto [fitted, matrix] = or_fail(vectorizer.fit_transform(docs));
    t.fit = seconds_since(start);
    start = Clock::now();
    // Run for its time only; the summary below describes the matrix from fit_transform.
    const auto again = or_fail(fitted.transform(docs));
    t.predict = seconds_since(start);
    (void)again;
    t.out = summary(matrix);
  };
  if (name == "count_vectorizer") {
    run(txt::CountVectorizer{});
  } else if (name == "tfidf_vectorizer") {
    run(txt::TfidfVectorizer{});
  } else if (name == "hashing_vectorizer") {
    run(txt::HashingVectorizer{});
  } else {
    fail("no entry " + name);
  }
  return t;
}

// A failed open needs no check of its own, since writing to a failed stream leaves it failed for
// the test below.
void write_f64(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
  if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: bench_ml_ensemble DIR NAME THREADS");
  const std::string dir = argv[1], name = argv[2];
  // Set before any entry runs, so the requested count is in place for both fit and predict.
  core::set_parallel_thread_count(std::stoul(argv[3]));
  Timing t;
  // Exact table names come first, then names containing "vectorizer"; everything else is tried as
  // a clusterer. A new vectorizer entry therefore needs that word in its name.
  if (const auto it = supervised().find(name); it != supervised().end()) {
    t = run_supervised(dir, it->second);
  } else if (name.find("vectorizer") != std::string::npos) {
    t = run_text(dir, name);
  } else {
    t = run_cluster_entry(dir, name);
  }
  // Written before the JSON is printed, so the script sees figures only after this step has passed
  // its check.
  write_f64(dir + "/ours_" + name + ".f64", t.out);
  fmt::print("{{\"fit\": {}, \"predict\": {}, \"rows\": {}}}\n", t.fit, t.predict, t.out.size());
  return 0;
}

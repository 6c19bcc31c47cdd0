// The support vector machines and the engine's serving and storage paths, timed on the
// arrays bench_ml_svm_engine.py wrote, so that it can set them beside scikit-learn and numpy
// on the same bytes:
//
//   bench_ml_svm_engine DIR NAME THREADS
//
// DIR holds kernel_x/kernel_q with kernel_y_cls/kernel_y_reg (the kernel machines' rows)
// and linear_* (the linear machines'), and feat_x (the feature-store matrix), all C-order
// little-endian f64 .npy files. A machine prints {"fit": s, "predict": s} and writes its
// query predictions to DIR/ours_NAME.f64. "inference" prints the direct predict, the
// server's first (miss) and repeated (hit) predict of the query rows; "feature_store" the
// save and load of feat_x in a directory store under DIR.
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
#include "ml/engine/feature_store.hpp"
#include "ml/engine/inference.hpp"
#include "ml/svm/linear_svm.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/one_class.hpp"
#include "ml/svm/svc.hpp"
#include "ml/svm/svr.hpp"

namespace {

namespace core = verided::ml::core;
namespace svm = verided::ml::svm;
namespace eng = verided::ml::engine;

// Couples a buffer with its shape. Both views are built on values, so the functions below keep
// their Arrays as locals until the last use of a view.
struct Array {
  std::vector<double> values;
  std::size_t rows = 0, cols = 1;
  core::MatrixView matrix() const { return core::MatrixView::row_major(values.data(), rows, cols); }
  core::VectorView vector() const { return core::VectorView(values); }
};

// Reports on stderr, which keeps stdout free for the JSON line, and exits with status 1.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_ml_svm_engine: %s\n", message.c_str());
  std::exit(1);
}

// The C-order f64 .npy files numpy.save writes (format 1.0 or 2.0).
Array read_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  if (magic.compare(0, 6, "\x93NUMPY") != 0) fail(path + " is not an .npy file");
  std::size_t header_len = 0;
  // The length field is 2 bytes wide in version 1 files and is read as 4 bytes for any other major
  // version.
  const int header_bytes = magic[6] == 1 ? 2 : 4;
  for (int i = 0; i < header_bytes; ++i) {
    // Builds the length from its low byte upwards. Going through unsigned char stops bytes of 0x80
    // and above from turning negative and setting the upper bits.
    header_len |= static_cast<std::size_t>(static_cast<unsigned char>(in.get())) << (8 * i);
  }
  std::string header(header_len, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header_len));
  if (header.find("'<f8'") == std::string::npos) fail(path + " does not hold little-endian f64");
  const auto open = header.find('(', header.find("'shape'"));
  const auto close = header.find(')', open);
  std::vector<std::size_t> shape;
  std::stringstream items(header.substr(open + 1, close - open - 1));
  for (std::string item; std::getline(items, item, ',');) {
    // The shape "(2000, 8)" gives 2000 and 8. In "(2000,)" nothing follows the comma, so one
    // dimension remains and cols becomes 1.
    if (item.find_first_not_of(' ') != std::string::npos) shape.push_back(std::stoul(item));
  }
  Array a;
  // at() throws std::out_of_range if the shape list is empty, as it is for a zero-dimensional
  // array.
  a.rows = shape.at(0);
  a.cols = shape.size() > 1 ? shape[1] : 1;
  a.values.resize(a.rows * a.cols);
  in.read(reinterpret_cast<char*>(a.values.data()), static_cast<std::streamsize>(a.values.size() * sizeof(double)));
  if (!in) fail(path + " is shorter than its shape");
  return a;
}

template <class T, class E>
T or_fail(verided::Result<T, E> r) {
  if (!r) fail(std::string(r.error().message()));
  // Results without a value, such as the one from load_model, have nothing to move out. The
  // constexpr test drops the return for them, so the template compiles for void too.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// make is a factory, so building the table constructs no machine. group and target select the
// files run_machine reads.
struct Machine {
  std::function<std::unique_ptr<core::Estimator>()> make;
  const char* group;
  const char* target;
};

const std::map<std::string, Machine>& machines() {
  // The one-class machine is listed with a target as well, because the shared estimator call takes
  // one.
  static const std::map<std::string, Machine> table = {
      {"svc", {[] { return std::make_unique<svm::SVC>(); }, "kernel", "y_cls"}},
      {"svr", {[] { return std::make_unique<svm::SVR>(); }, "kernel", "y_reg"}},
      {"nu_svc", {[] { return std::make_unique<svm::NuSVC>(); }, "kernel", "y_cls"}},
      {"nu_svr", {[] { return std::make_unique<svm::NuSVR>(); }, "kernel", "y_reg"}},
      {"one_class_svm", {[] { return std::make_unique<svm::OneClassSVM>(); }, "kernel", "y_reg"}},
      {"linear_svc", {[] { return std::make_unique<svm::LinearSVC>(); }, "linear", "y_cls"}},
      {"linear_svr", {[] { return std::make_unique<svm::LinearSVR>(); }, "linear", "y_reg"}},
  };
  return table;
}

void write_f64(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
}

int run_machine(const std::string& dir, const std::string& name) {
  // at() would throw for a name not in the table; main checks for it beforehand.
  const Machine& m = machines().at(name);
  const std::string base = dir + "/" + m.group + "_";
  const Array x = read_npy(base + "x.npy"), q = read_npy(base + "q.npy"), y = read_npy(base + m.target + ".npy");
  auto start = Clock::now();
  // The estimator is a temporary that is gone after this statement, and the fitted model is used
  // on its own from here on. Building the estimator falls within the fit time.
  auto model = or_fail(m.make()->fit(x.matrix(), y.vector(), {}));
  const double fit = seconds_since(start);
  start = Clock::now();
  const auto predictions = or_fail(model->predict(q.matrix()));
  const double predict = seconds_since(start);
  write_f64(dir + "/ours_" + name + ".f64", predictions);
  std::printf("{\"fit\": %.6f, \"predict\": %.6f}\n", fit, predict);
  return 0;
}

// The fitted SVC called directly, then through the server: a miss, then hits.
int run_inference(const std::string& dir) {
  const Array x = read_npy(dir + "/kernel_x.npy"), q = read_npy(dir + "/kernel_q.npy"),
              y = read_npy(dir + "/kernel_y_cls.npy");
  // Caps training at the first 2000 rows: a file of 5000 rows is cut to 2000, one of 1500 is used
  // whole. The same count is applied to the labels so that rows and targets stay paired.
  const std::size_t rows = std::min<std::size_t>(x.rows, 2000);
  // Since the buffer is row-major, the leading rows are simply its first rows * cols values and no
  // copy is needed.
  auto model = or_fail(svm::SVC().fit(core::MatrixView::row_major(x.values.data(), rows, x.cols),
                                      core::VectorView(y.values.data(), rows), {}));
  const auto query = q.matrix();
  // The direct call has to come before load_model, which takes the model by move and leaves
  // nothing to call here.
  auto start = Clock::now();
  (void)or_fail(model->predict(query));
  const double direct = seconds_since(start);
  eng::InferenceServer server(eng::InferenceConfig{0, 300, 10});
  or_fail(server.load_model("svc", 1, std::move(model)));
  // The first request for this query on a new server, so no earlier answer can exist for it. The
  // hits below depend on this call having been made.
  start = Clock::now();
  (void)or_fail(server.predict("svc", query));
  const double miss = seconds_since(start);
  constexpr int kHits = 20;
  start = Clock::now();
  // Repeats the identical query and averages, as one hit may be too short to time well: 0.002 s
  // for 20 calls is reported as 0.0001 s.
  for (int i = 0; i < kHits; ++i) (void)or_fail(server.predict("svc", query));
  const double hit = seconds_since(start) / kHits;
  std::printf("{\"direct\": %.6f, \"miss\": %.6f, \"hit\": %.6f, \"rows\": %zu}\n", direct, miss, hit, q.rows);
  return 0;
}

int run_feature_store(const std::string& dir) {
  const Array x = read_npy(dir + "/feat_x.npy");
  auto store = or_fail(eng::FeatureStore::open(dir + "/features"));
  eng::FeatureMetadata meta;
  // One generated name per column, f0, f1 and so on, so that the names agree with col_count.
  for (std::size_t j = 0; j < x.cols; ++j) meta.feature_names.push_back(fmt::format("f{}", j));
  meta.created_at = std::chrono::system_clock::now();
  meta.row_count = x.rows;
  meta.col_count = x.cols;
  auto start = Clock::now();
  // No version is requested; the one the store returns is used for the load, so the data read back
  // is what was just saved, even if the directory holds earlier runs.
  const auto version = or_fail(store.save("bench", std::nullopt, x.matrix(), meta));
  const double save = seconds_since(start);
  start = Clock::now();
  const auto loaded = or_fail(store.load("bench", version));
  const double load = seconds_since(start);
  // Compares the number of values, after both timings are taken.
  if (loaded.first.values().size() != x.values.size()) fail("feature store load lost values");
  // Bytes counts the raw doubles at 8 each, so 1000 rows of 10 columns are 80000; metadata is not
  // included.
  std::printf("{\"save\": %.6f, \"load\": %.6f, \"bytes\": %zu}\n", save, load, x.values.size() * 8);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: bench_ml_svm_engine DIR NAME THREADS");
  const std::string dir = argv[1], name = argv[2];
  core::set_parallel_thread_count(std::stoul(argv[3]));
  // These two names are not in the machine table, so they must be dispatched before the lookup
  // below. They print timings and write no prediction file.
  if (name == "inference") return run_inference(dir);
  if (name == "feature_store") return run_feature_store(dir);
  if (!machines().contains(name)) fail("unknown entry " + name);
  return run_machine(dir, name);
}

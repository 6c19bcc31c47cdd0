#include "bindings/python/ml/cv_splitter_classes.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/class_labels.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/selection/splitters.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace cv_splitter_ops {

namespace selection = ::verided::ml::selection;
using IndexList = std::vector<std::uint64_t>;
using IndexSplit = std::pair<IndexList, IndexList>;

// A precondition the splitter cannot honour is the caller's mistake: ValueError with the
// splitter's text.
PyResult<std::vector<IndexSplit>> to_index_splits(selection::SplitResult folds) {
  if (!folds) return std::unexpected(value_error(folds.error().message));
  std::vector<IndexSplit> out;
  out.reserve(folds->size());
  for (auto& fold : *folds)
    out.emplace_back(IndexList(fold.train.begin(), fold.train.end()), IndexList(fold.test.begin(), fold.test.end()));
  return out;
}

// What one handed-out index costs: its slot in the library's list and in the Python list,
// and the int object; and what each fold costs beside its indices.
constexpr unsigned __int128 kBytesPerIndex = sizeof(std::size_t) + sizeof(PyObject*) + 32;
constexpr unsigned __int128 kBytesPerFold = 256;

unsigned __int128 physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return static_cast<unsigned __int128>(1) << 40;
  return static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(page_size);
}

// The folds of a split hold (folds × samples) indices at worst; a result the machine could
// not hold is refused before anything is allocated, instead of ending the process.
bool result_fits(unsigned __int128 folds, unsigned __int128 indices) {
  return folds * kBytesPerFold + indices * kBytesPerIndex <= physical_memory_bytes();
}

ErrorValue split_memory_error(std::uint64_t n_splits, std::uint64_t n_samples) {
  return ErrorValue{ErrorType{&PyExc_MemoryError},
                    fmt::format("cannot hold {} splits over {} samples", n_splits, n_samples)};
}

PyKFold make_k_fold(CountArg<std::uint64_t> n_splits, BoolArg shuffle, std::optional<CountArg<std::uint64_t>> random_state) {
  return PyKFold{n_splits, shuffle, random_state};
}

// Below 2 folds, or more folds than samples, the splitter refuses by itself before it
// allocates; otherwise the folds list every sample n_splits times in all.
PyResult<std::vector<IndexSplit>> k_fold_split(const PyKFold& self, std::uint64_t n_samples) {
  const bool splits = self.n_splits >= 2 && self.n_splits <= n_samples;
  if (splits && !result_fits(self.n_splits, static_cast<unsigned __int128>(self.n_splits) * n_samples))
    return std::unexpected(split_memory_error(self.n_splits, n_samples));
  const selection::KFold splitter(static_cast<std::size_t>(self.n_splits), self.shuffle, self.random_state);
  return to_index_splits(splitter.split(static_cast<std::size_t>(n_samples)));
}

std::string k_fold_repr(const PyKFold& self) {
  return fmt::format("KFold(n_splits={}, shuffle={})", self.n_splits, self.shuffle ? "true" : "false");
}

PyRFE make_rfe(CountArg<std::uint64_t> n_features_to_select, CountArg<std::uint64_t> step) {
  PyRFE made;
  made.n_features_to_select = n_features_to_select;
  made.step = step == 0 ? 1 : step.value;
  return made;
}

PyResult<std::string> rfe_repr(const PyRFE& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("RFE(n_features_to_select={}, step={}, {})", self.n_features_to_select, self.step,
                     *fitted ? "fitted" : "unfitted");
}

PyStratifiedKFold make_stratified_k_fold(CountArg<std::uint64_t> n_splits, BoolArg shuffle,
                                         std::optional<CountArg<std::uint64_t>> random_state) {
  return PyStratifiedKFold{n_splits, shuffle, random_state};
}

// The classes are told apart by their keys (class_labels.hpp), so labels past 2^53 stay apart.
PyResult<std::vector<IndexSplit>> stratified_split(const PyStratifiedKFold& self, const ClassLabels& y) {
  // Strided arrays are read element by element into one contiguous list of labels.
  std::vector<double> labels(y.shape(0));
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = y.data()[static_cast<std::ptrdiff_t>(i) * y.stride(0)];
  // Below 2 folds, or more folds than a non-empty y holds, the splitter refuses by itself
  // before it allocates; otherwise every fold lists every sample once.
  const std::uint64_t n = labels.size();
  const bool splits = self.n_splits >= 2 && (n == 0 || self.n_splits <= n);
  if (splits && !result_fits(self.n_splits, static_cast<unsigned __int128>(self.n_splits) * n))
    return std::unexpected(split_memory_error(self.n_splits, n));
  const selection::StratifiedKFold splitter{static_cast<std::size_t>(self.n_splits), self.shuffle, self.random_state};
  auto folds = to_index_splits(splitter.split(labels));
  if (!folds) return folds;
  if (auto warned = warn_small_classes(static_cast<std::size_t>(self.n_splits), y); !warned)
    return std::unexpected(warned.error());
  return folds;
}

std::string stratified_repr(const PyStratifiedKFold& self) {
  return fmt::format("StratifiedKFold(n_splits={}, shuffle={})", self.n_splits, self.shuffle ? "true" : "false");
}

PyTimeSeriesSplit make_time_series_split(CountArg<std::uint64_t> n_splits, std::optional<CountArg<std::uint64_t>> max_train_size,
                                         std::optional<CountArg<std::uint64_t>> test_size, CountArg<std::uint64_t> gap) {
  return PyTimeSeriesSplit{n_splits, max_train_size, test_size, gap};
}

// The indices the pairs would hold, counted pair by pair as the splitter lays them out, and
// refused as soon as they could not be held. Settings the splitter refuses are left to it.
PyResult<void> time_series_fits(const PyTimeSeriesSplit& self, std::uint64_t n) {
  const std::uint64_t k = self.n_splits;
  if (k == 0 || (self.max_train_size && *self.max_train_size == 0)) return {};
  const std::uint64_t t = self.test_size ? *self.test_size : n / (k + 1);
  if (t == 0) return {};
  const std::uint64_t fitting = n / t;
  unsigned __int128 folds = 0, indices = 0;
  for (std::uint64_t i = k > fitting ? k - fitting : 0; i < k; ++i) {
    const unsigned __int128 used = static_cast<unsigned __int128>(k - i) * t;
    if (used > n) continue;
    const std::uint64_t start = n - static_cast<std::uint64_t>(used);
    const std::uint64_t end = start > self.gap ? start - self.gap : start;
    const std::uint64_t begin = self.max_train_size && end >= *self.max_train_size ? end - *self.max_train_size : 0;
    if (begin >= end) continue;
    folds += 1;
    indices += static_cast<unsigned __int128>(end - begin) + t;
    if (!result_fits(folds, indices)) return std::unexpected(split_memory_error(k, n));
  }
  return {};
}

PyResult<std::vector<IndexSplit>> time_series_split(const PyTimeSeriesSplit& self, std::uint64_t n_samples) {
  // n_splits + 1 blocks are laid out over the samples; a count whose successor does not fit
  // 64 bits names no layout at all.
  if (self.n_splits == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(value_error(fmt::format("n_splits must be < {}, got {}", self.n_splits, self.n_splits)));
  if (auto fits = time_series_fits(self, n_samples); !fits) return std::unexpected(fits.error());
  // A training window of 0 samples leaves every pair out (once the splitter accepts the
  // settings), however many pairs are asked for.
  const bool accepted = self.n_splits >= 1 && (self.test_size ? *self.test_size : n_samples / (self.n_splits + 1)) >= 1;
  if (accepted && self.max_train_size && *self.max_train_size == 0) return std::vector<IndexSplit>{};
  selection::TimeSeriesSplit splitter;
  splitter.n_splits = static_cast<std::size_t>(self.n_splits);
  splitter.max_train_size = self.max_train_size;
  splitter.test_size = self.test_size;
  splitter.gap = static_cast<std::size_t>(self.gap);
  return to_index_splits(splitter.split(static_cast<std::size_t>(n_samples)));
}

std::string time_series_repr(const PyTimeSeriesSplit& self) {
  return fmt::format("TimeSeriesSplit(n_splits={})", self.n_splits);
}

constexpr const char kKFoldDoc[] =
    "K-Fold cross-validation splitter.\n"
    "\n"
    "Args:\n"
    "    n_splits: Number of folds (default 5).\n"
    "    shuffle: Whether to shuffle (default False).\n"
    "    random_state: Random seed (None = non-deterministic).";
constexpr const char kRfeDoc[] =
    "Recursive Feature Elimination.\n"
    "\n"
    "Note: RFE requires an importance function which cannot be passed from Python.\n"
    "This binding gives access to the fitted results when RFE runs inside the library's native pipelines.\n"
    "For Python usage, SelectKBest is the recommended alternative.\n"
    "\n"
    "Args:\n"
    "    n_features_to_select: Number of features to keep.\n"
    "    step: Features removed per iteration (default 1).";
constexpr const char kStratifiedDoc[] =
    "Stratified K-Fold: preserves class proportions.\n"
    "\n"
    "Args:\n"
    "    n_splits: Number of folds (default 5).\n"
    "    shuffle: Whether to shuffle (default False).\n"
    "    random_state: Random seed (None = non-deterministic).\n"
    "\n"
    "Each distinct label value is a class. Each class's rows are cut into n_splits\n"
    "consecutive chunks and chunk j joins fold j, sized as scikit-learn sizes them, so the\n"
    "unshuffled folds are scikit-learn's. With shuffle the rows of each class are shuffled\n"
    "first, with this library's own generator.";
constexpr const char kTimeSeriesDoc[] =
    "Time-series cross-validation with expanding training window.\n"
    "\n"
    "Args:\n"
    "    n_splits: Number of splits (default 5).\n"
    "    max_train_size: Maximum training set size (None = unlimited).\n"
    "    test_size: Test set size (None = auto).\n"
    "    gap: Gap between train and test (default 0).";

}  // namespace cv_splitter_ops
}  // namespace ml

ClassDef<ml::PyKFold> PyClass<ml::PyKFold>::define() {
  using namespace ml::cv_splitter_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyKFold>("verided.ml.KFold", kKFoldDoc)
      .constructor<&make_k_fold>({arg("n_splits", 5), arg("shuffle", false), arg("random_state", none)})
      .text_signature("KFold(n_splits=5, shuffle=False, random_state=None)")
      .method<&k_fold_split>("split", "Generate (train, test) index splits.", {"n_samples"})
      .repr<&k_fold_repr>();
}
ClassDef<ml::PyRFE> PyClass<ml::PyRFE>::define() {
  using namespace ml::cv_splitter_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyRFE>("verided.ml.RFE", kRfeDoc)
      .constructor<&make_rfe>({"n_features_to_select", arg("step", 1)})
      .text_signature("RFE(n_features_to_select, step=1)")
      .repr<&rfe_repr>();
}
ClassDef<ml::PyStratifiedKFold> PyClass<ml::PyStratifiedKFold>::define() {
  using namespace ml::cv_splitter_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyStratifiedKFold>("verided.ml.StratifiedKFold", kStratifiedDoc)
      .constructor<&make_stratified_k_fold>({arg("n_splits", 5), arg("shuffle", false), arg("random_state", none)})
      .text_signature("StratifiedKFold(n_splits=5, shuffle=False, random_state=None)")
      .method<&stratified_split>("split", "Generate (train, test) index splits preserving class proportions.", {"y"})
      .repr<&stratified_repr>();
}
ClassDef<ml::PyTimeSeriesSplit> PyClass<ml::PyTimeSeriesSplit>::define() {
  using namespace ml::cv_splitter_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyTimeSeriesSplit>("verided.ml.TimeSeriesSplit", kTimeSeriesDoc)
      .constructor<&make_time_series_split>(
          {arg("n_splits", 5), arg("max_train_size", none), arg("test_size", none), arg("gap", 0)})
      .text_signature("TimeSeriesSplit(n_splits=5, max_train_size=None, test_size=None, gap=0)")
      .method<&time_series_split>("split", "Generate (train, test) splits preserving temporal order.", {"n_samples"})
      .repr<&time_series_repr>();
}

}  // namespace verided::py

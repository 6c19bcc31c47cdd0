#include "bindings/python/ml/cv_splitter_classes.hpp"

#include <fmt/format.h>

#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/selection/splitters.hpp"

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

PyStratifiedKFold make_stratified_k_fold(std::uint64_t n_splits, BoolArg shuffle,
                                         std::optional<std::uint64_t> random_state) {
  return PyStratifiedKFold{n_splits, shuffle, random_state};
}

PyResult<std::vector<IndexSplit>> stratified_split(const PyStratifiedKFold& self, const F64Array<1>& y) {
  // Strided arrays are read element by element into one contiguous list of labels.
  std::vector<double> labels(y.shape(0));
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = y.data()[static_cast<std::ptrdiff_t>(i) * y.stride(0)];
  const selection::StratifiedKFold splitter{static_cast<std::size_t>(self.n_splits), self.shuffle, self.random_state};
  return to_index_splits(splitter.split(labels));
}

std::string stratified_repr(const PyStratifiedKFold& self) {
  return fmt::format("StratifiedKFold(n_splits={}, shuffle={})", self.n_splits, self.shuffle ? "true" : "false");
}

PyTimeSeriesSplit make_time_series_split(std::uint64_t n_splits, std::optional<std::uint64_t> max_train_size,
                                         std::optional<std::uint64_t> test_size, std::uint64_t gap) {
  return PyTimeSeriesSplit{n_splits, max_train_size, test_size, gap};
}

PyResult<std::vector<IndexSplit>> time_series_split(const PyTimeSeriesSplit& self, std::uint64_t n_samples) {
  // n_splits + 1 blocks are laid out over the samples; a count whose successor does not fit
  // 64 bits names no layout at all.
  if (self.n_splits == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(value_error(fmt::format("n_splits must be < {}, got {}", self.n_splits, self.n_splits)));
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

constexpr const char kStratifiedDoc[] =
    "Stratified K-Fold: preserves class proportions.\n"
    "\n"
    "Args:\n"
    "    n_splits: Number of folds (default 5).\n"
    "    shuffle: Whether to shuffle (default False).\n"
    "    random_state: Random seed (None = non-deterministic).";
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

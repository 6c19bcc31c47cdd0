/*
 * Spreads known class labels to unlabelled samples along a neighbour graph, then classifies new
 * rows by a weighted vote of the nearest training rows. Both fits run prepare, which checks the
 * input and builds the edge weights and starting scores, then normalise the weights in their own
 * way and iterate until the scores settle or max_iter is reached. assemble turns the final scores
 * into the model, which owns what prediction needs. Prediction and graph building share
 * squared_distance and nearest_first, so both rank neighbours by the same rule. The estimator
 * functions and misc_fit overloads wrap these fits for generic callers.
 */
#include "ml/misc/label_propagation.hpp"

#include <fmt/format.h>
#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ml/core/checks.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// The graph has at most 2k edges per sample, so it is held sparse: each iteration costs
// O(n k C) instead of O(n² C), and no n × n array is allocated.
using Sparse = Eigen::SparseMatrix<double, Eigen::RowMajor>;

// The label value that means "no label"; it is compared exactly, so a real class cannot be
// numbered -1.
constexpr double kUnlabelled = -1.0;

// What both fits start from. The position of a label in classes is also its number in class_of and
// its column in y0, so the three must keep the same order.
struct Prepared {
  std::vector<double> classes;
  std::vector<std::ptrdiff_t> class_of;  // per sample; -1 unlabelled
  Sparse w;                              // symmetric RBF weights of the k-NN graph
  // Starting scores, one row per sample and one column per class. With classes {0, 1}, the labels
  // 0, -1, 1 give the rows {1, 0}, {0.5, 0.5}, {0, 1}.
  RowMajor y0;
};

// No square root is taken: the RBF weight needs the squared distance, and the neighbour order is
// the same either way. The loop runs over a.cols, so b must have at least as many columns;
// predict_proba checks this before calling.
double squared_distance(core::MatrixView a, std::size_t i, core::MatrixView b, std::size_t j) {
  double d = 0.0;
  for (std::size_t k = 0; k < a.cols; ++k) {
    const double diff = a(i, k) - b(j, k);
    d += diff * diff;
  }
  return d;
}

// The first k indices of `order` by (distance, index): a stable sort's prefix. Inputs are
// not checked for NaN, so a NaN distance sorts after every number to keep the order strict.
void nearest_first(std::vector<std::size_t>& order, const std::vector<double>& distance,
                   std::size_t k) {
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      // A number comes before a NaN, and two NaNs fall through to the index
                      // comparison. Without this, every comparison with NaN would be false and the
                      // order would no longer be a strict weak one, which std::partial_sort
                      // requires.
                      const bool nan_a = std::isnan(distance[a]), nan_b = std::isnan(distance[b]);
                      if (nan_a != nan_b) return nan_b;
                      if (!nan_a && distance[a] != distance[b]) return distance[a] < distance[b];
                      return a < b;
                    });
}

// Validates the arguments and builds the graph and starting scores. alpha is a pointer because
// propagation has no such parameter: it passes null and the range check is skipped.
Result<Prepared, MlError> prepare(core::MatrixView x, core::VectorView y, std::int64_t n_neighbors,
                                  std::int64_t max_iter, double gamma, const double* alpha) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  // Negative counts from a parameter map would otherwise wrap to caps that never end.
  if (auto ok = core::check_count("n_neighbors", n_neighbors); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("max_iter", max_iter); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows;
  if (n_neighbors == 0) {
    return unexpected(MlError::invalid_parameter("n_neighbors", "must be >= 1"));
  }
  const auto k = static_cast<std::size_t>(n_neighbors);
  // A sample is never its own neighbour, so it has n - 1 candidates. This check keeps k within the
  // n - 1 entries of order that nearest_first sorts.
  if (k >= n) {
    return unexpected(MlError::invalid_parameter(
        "n_neighbors", fmt::format("must be < n_samples ({}), got {}", n, k)));
  }
  // Written as a negated range test so that a NaN alpha is rejected too.
  if (alpha != nullptr && !(*alpha >= 0.0 && *alpha <= 1.0)) {
    return unexpected(MlError::invalid_parameter("alpha", "must be in [0, 1]"));
  }
  Prepared out;
  // -1 marks an unlabelled sample; every other distinct value is a class.
  std::vector<double> labelled;
  for (std::size_t i = 0; i < n; ++i)
    if (y[i] != kUnlabelled) labelled.push_back(y[i]);
  const core::ClassIndex index(std::move(labelled));
  out.classes = index.labels();
  if (out.classes.empty()) {
    return unexpected(MlError::invalid_input("no labeled samples found (all y == -1)"));
  }
  const auto c = static_cast<Eigen::Index>(out.classes.size());
  out.class_of.assign(n, -1);
  // Every row starts as the uniform distribution, and the loop below replaces the labelled rows by
  // a 1 in their class column. Each row therefore sums to one before the first iteration.
  out.y0 = RowMajor::Constant(static_cast<Eigen::Index>(n), c, 1.0 / static_cast<double>(c));
  for (std::size_t i = 0; i < n; ++i) {
    if (y[i] == kUnlabelled) continue;
    const auto at = static_cast<std::ptrdiff_t>(*index.find(y[i]));
    out.class_of[i] = at;
    out.y0.row(static_cast<Eigen::Index>(i)).setZero();
    out.y0(static_cast<Eigen::Index>(i), at) = 1.0;
  }

  std::vector<Eigen::Triplet<double>> edges;
  edges.reserve(2 * n * k);
  std::vector<double> distance(n);
  std::vector<std::size_t> order(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    // The graph takes every pair of rows: large rows spend long here before any iteration.
    if (i % 256 == 0 && core::interrupt_requested()) return unexpected(core::interrupted_error(0));
    for (std::size_t j = 0; j < n; ++j) distance[j] = squared_distance(x, i, x, j);
    // order is refilled for each sample, leaving out i itself. Otherwise i, at distance 0, would
    // normally take one of its own k places.
    for (std::size_t j = 0, m = 0; j < n; ++j) {
      if (j != i) order[m++] = j;
    }
    nearest_first(order, distance, k);
    for (std::size_t r = 0; r < k; ++r) {
      const std::size_t j = order[r];
      const double weight = std::exp(-gamma * distance[j]);
      const auto a = static_cast<Eigen::Index>(i), b = static_cast<Eigen::Index>(j);
      // Both directions are stored even if i is not among the nearest k of j, which makes the
      // graph symmetric. A sample that many others pick can thus have more than k edges.
      edges.emplace_back(a, b, weight);
      edges.emplace_back(b, a, weight);
    }
  }
  // An edge found from both ends carries the same weight (the distances are symmetric):
  // it is set once, not added twice.
  out.w.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  out.w.setFromTriplets(edges.begin(), edges.end(), [](double, double latest) { return latest; });
  return out;
}

// Arg-max scanned in class order, the first of equal columns winning ties (the smaller
// label), as the ensembles and the trees break theirs, so that predict is the arg-max of
// predict_proba.
std::size_t argmax_first(const double* row, std::size_t c) {
  // The strict comparison below keeps the earlier column on a tie: {0.4, 0.4, 0.2} gives 0.
  std::size_t best = 0;
  for (std::size_t k = 1; k < c; ++k) {
    if (row[k] > row[best]) best = k;
  }
  return best;
}

// Builds the model from the final scores y. The training rows are copied because predict_proba
// measures distances to them long after the fit.
LabelPropagationModel assemble(Prepared prepared, const RowMajor& y, std::uint64_t n_iter,
                               core::MatrixView x, double gamma, std::int64_t n_neighbors) {
  const std::size_t n = static_cast<std::size_t>(y.rows()), c = prepared.classes.size();
  core::Matrix distributions(n, c);
  // A flat copy works because y is row-major and core::Matrix is read the same way, with the c
  // scores of a row side by side from &distributions(i, 0).
  std::copy(y.data(), y.data() + y.size(), distributions.values().begin());
  std::vector<double> transduction(n);
  for (std::size_t i = 0; i < n; ++i) {
    transduction[i] = prepared.classes[argmax_first(&distributions(i, 0), c)];
  }
  return LabelPropagationModel(std::move(prepared.classes), std::move(transduction),
                               std::move(distributions), core::Matrix::copy_of(x), n_iter, gamma,
                               static_cast<std::uint64_t>(n_neighbors));
}

}  // namespace

// Each step replaces a sample's scores by the weighted mean of its neighbours' scores, then
// restores the labelled rows. Given labels therefore never change, whereas fit_label_spreading
// lets them drift.
Result<LabelPropagationModel, MlError> fit_label_propagation(const LabelPropagationConfig& config,
                                                             core::MatrixView x,
                                                             core::VectorView y) {
  auto prepared = prepare(x, y, config.n_neighbors, config.max_iter, config.gamma, nullptr);
  if (!prepared) return unexpected(prepared.error());
  Sparse t = std::move(prepared->w);
  // Divides each row by its sum, so weights 0.2 and 0.6 become 0.25 and 0.75. A row whose weights
  // all underflowed to 0 is skipped, as 0 / 0 would fill it with NaN.
  for (Eigen::Index i = 0; i < t.outerSize(); ++i) {
    double sum = 0.0;
    for (Sparse::InnerIterator it(t, i); it; ++it) sum += it.value();
    if (!(sum > 0)) continue;
    for (Sparse::InnerIterator it(t, i); it; ++it) it.valueRef() /= sum;
  }
  RowMajor current = prepared->y0, next;
  std::uint64_t iterations = 0;
  // prepare has already turned away negative counts, so the cast does not wrap. With a cap of 0
  // the loop is skipped and the starting scores become the result.
  const auto cap = static_cast<std::uint64_t>(config.max_iter);
  while (iterations < cap) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(iterations));
    next.noalias() = t * current;
    const double change = (next - current).cwiseAbs().sum();
    // Swapping exchanges the buffers without copying. The old scores are overwritten by the next
    // product, which may use noalias because next and current are separate matrices.
    current.swap(next);
    for (std::size_t i = 0; i < prepared->class_of.size(); ++i) {
      if (prepared->class_of[i] >= 0) {
        current.row(static_cast<Eigen::Index>(i)) = prepared->y0.row(static_cast<Eigen::Index>(i));
      }
    }
    ++iterations;
    // The comparison is strict, so a tol of 0 never stops early, and neither does a NaN change;
    // max_iter then ends the loop.
    if (config.tol > change) break;
  }
  return assemble(std::move(*prepared), current, iterations, x, config.gamma, config.n_neighbors);
}

// Mixes the neighbours' scores with the starting scores at every step. Labelled rows are not
// reset, so a sample's transduction may differ from the label it was given.
Result<LabelPropagationModel, MlError> fit_label_spreading(const LabelSpreadingConfig& config,
                                                           core::MatrixView x, core::VectorView y) {
  auto prepared = prepare(x, y, config.n_neighbors, config.max_iter, config.gamma, &config.alpha);
  if (!prepared) return unexpected(prepared.error());
  Sparse s = std::move(prepared->w);
  std::vector<double> scale(static_cast<std::size_t>(s.rows()));
  // The degrees are all computed before any weight is changed, because scaling an edge needs the
  // degree at both of its ends.
  for (Eigen::Index i = 0; i < s.outerSize(); ++i) {
    double degree = 0.0;
    for (Sparse::InnerIterator it(s, i); it; ++it) degree += it.value();
    scale[static_cast<std::size_t>(i)] = degree > 0 ? 1.0 / std::sqrt(degree) : 0.0;
  }
  for (Eigen::Index i = 0; i < s.outerSize(); ++i) {
    for (Sparse::InnerIterator it(s, i); it; ++it) {
      // Divides by the square root of both degrees: an edge between samples of degree 4 and 1 is
      // multiplied by 0.5 and 1. Unlike row normalisation, this keeps the matrix symmetric.
      it.valueRef() = scale[static_cast<std::size_t>(i)] * it.value() *
                      scale[static_cast<std::size_t>(it.col())];
    }
  }
  // The constant share of the starting scores added in every step. With alpha 0.2, a step takes
  // 0.2 of the neighbours' scores and 0.8 of the starting row.
  const RowMajor pull = (1.0 - config.alpha) * prepared->y0;
  RowMajor current = prepared->y0, next;
  std::uint64_t iterations = 0;
  const auto cap = static_cast<std::uint64_t>(config.max_iter);
  while (iterations < cap) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(iterations));
    next.noalias() = config.alpha * (s * current);
    next += pull;
    const double change = (next - current).cwiseAbs().sum();
    current.swap(next);
    ++iterations;
    if (config.tol > change) break;
  }
  // The symmetric scaling does not keep row sums at one, so rows are normalised once at the end.
  // Rows that sum to 0 stay as they are.
  for (Eigen::Index i = 0; i < current.rows(); ++i) {
    const double sum = current.row(i).sum();
    if (sum > 0) current.row(i) /= sum;
  }
  return assemble(std::move(*prepared), current, iterations, x, config.gamma, config.n_neighbors);
}

// A training row passed in here finds itself at distance 0 and counts as its own neighbour, so its
// result need not equal the stored transduction.
Result<core::Matrix, MlError> LabelPropagationModel::predict_proba(core::MatrixView x) const {
  if (x.cols != n_features()) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features()),
                                              fmt::format("{} features", x.cols)));
  }
  const std::size_t n_train = x_train_.rows(), c = classes_.size();
  // Keeps the sorted prefix inside order even if the model was constructed with more neighbours
  // than training rows.
  const std::size_t k = std::min<std::uint64_t>(n_train, n_neighbors_);
  core::Matrix out(x.rows, c);
  std::vector<double> distance(n_train);
  std::vector<std::size_t> order(n_train);
  const core::MatrixView train = x_train_.view();
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < n_train; ++j) distance[j] = squared_distance(x, i, train, j);
    std::iota(order.begin(), order.end(), std::size_t{0});
    nearest_first(order, distance, k);
    // The weights exp(-gamma d) are taken relative to the nearest neighbour's: the
    // normalised vote is the same, and it stays defined where every exp(-gamma d) underflows
    // (rows further than a few 1/sqrt(gamma) from the training set).
    const double nearest = k > 0 ? distance[order[0]] : 0.0;
    double total = 0.0;
    for (std::size_t r = 0; r < k; ++r) {
      const std::size_t j = order[r];
      // With gamma 20 and squared distances 50 and 50.1, exp(-1000) is 0 in a double, but the
      // relative weights are 1 and about 0.135.
      const double weight = std::exp(-gamma_ * (distance[j] - nearest));
      for (std::size_t col = 0; col < c; ++col) {
        out(i, col) += weight * label_distributions_(j, col);
        total += weight * label_distributions_(j, col);
      }
    }
    if (total > 0.0)
      for (std::size_t col = 0; col < c; ++col) out(i, col) /= total;
  }
  return out;
}

Result<std::vector<double>, MlError> LabelPropagationModel::predict(core::MatrixView x) const {
  auto probabilities = predict_proba(x);
  if (!probabilities) return unexpected(probabilities.error());
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i)
    out[i] = classes_[argmax_first(&(*probabilities)(i, 0), classes_.size())];
  return out;
}

// Returns nothing unless there are exactly two classes, since a single score per row cannot
// describe more.
std::optional<Result<std::vector<double>, MlError>> LabelPropagationModel::binary_scores(
    core::MatrixView x) const {
  if (classes_.size() != 2) return std::nullopt;
  return core::greater_class_column(predict_proba(x));
}

Result<std::unique_ptr<core::FittedModel>, MlError> fit_label_propagation_estimator(
    const LabelPropagationConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions&) {
  auto fitted = fit_label_propagation(config, x, y);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<LabelPropagationModel>(std::move(*fitted));
}

Result<std::unique_ptr<core::FittedModel>, MlError> fit_label_spreading_estimator(
    const LabelSpreadingConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions&) {
  auto fitted = fit_label_spreading(config, x, y);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<LabelPropagationModel>(std::move(*fitted));
}

// The unnamed first parameter is a tag whose type alone selects the overload.
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(
    LabelPropagationType, const LabelPropagationType::Config& config, core::MatrixView x,
    core::VectorView y, const core::FitOptions& options) {
  return fit_label_propagation_estimator(config, x, y, options);
}

Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(
    LabelSpreadingType, const LabelSpreadingType::Config& config, core::MatrixView x,
    core::VectorView y, const core::FitOptions& options) {
  return fit_label_spreading_estimator(config, x, y, options);
}

}  // namespace verided::ml::misc

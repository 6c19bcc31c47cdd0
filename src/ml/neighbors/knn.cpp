#include "ml/neighbors/knn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include <cblas.h>

#include "core/text_forms.hpp"
#include "ml/core/blas_threads.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/neighbors/nearest_centroid.hpp"

namespace verided::ml::neighbors {

namespace {

using core::MatrixView;
using core::VectorView;
using verided::core::text_forms::float_display;

// (training row, distance)
using Neighbor = std::pair<std::size_t, double>;

// Below this many features a tree pays for itself under Auto.
constexpr std::size_t kAutoTreeBelow = 16;
// The weight of a neighbour at distance 0 under Distance weighting.
constexpr double kZeroDistanceWeight = 1e15;

bool wants_tree(NeighborAlgorithm algorithm, std::size_t cols) {
  return algorithm == NeighborAlgorithm::Tree ||
         (algorithm == NeighborAlgorithm::Auto && cols < kAutoTreeBelow);
}

TrainingSet training_set(MatrixView x, VectorView y, NeighborAlgorithm algorithm,
                         std::uint64_t leaf_size, NeighborWeights weights) {
  TrainingSet set{Matrix::copy_of(x), y.to_vector(), std::nullopt, weights};
  if (wants_tree(algorithm, x.cols)) set.tree.emplace(x, static_cast<std::size_t>(leaf_size));
  return set;
}

Result<void, MlError> check_data(MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  return core::check_finite(x);
}

Result<void, MlError> check_radius(double radius) {
  if (radius <= 0.0) {
    return unexpected(MlError::invalid_parameter(
        "radius", fmt::format("must be positive, got {}", float_display(radius))));
  }
  return {};
}

double weight_of(NeighborWeights weights, double distance) {
  if (weights == NeighborWeights::Uniform) return 1.0;
  return distance > 0.0 ? 1.0 / distance : kZeroDistanceWeight;
}

// A query row holding NaN is at NaN distance from every row; such distances sort last, so
// the order stays a valid one.
bool nearer(const Neighbor& a, const Neighbor& b) {
  if (std::isnan(a.second) || std::isnan(b.second)) {
    if (std::isnan(a.second) != std::isnan(b.second)) return !std::isnan(a.second);
    return a.first < b.first;
  }
  return a.second < b.second || (a.second == b.second && a.first < b.first);
}

// Brute force. The squared distances of a block of query rows to a tile of training rows
// come from one matrix product, |q|² + |x|² − 2·q·x; that is a few ulps off the direct sum
// of squared differences, so it only picks candidates: every row that could be among the
// answers by the direct distance lies within `slack` of the cut-off, and only those
// candidates are measured directly. Answers are therefore the direct distances' own, ties
// included.
//
// Each tile's products are consumed while they are in cache: a query keeps the k smallest
// approximate values seen so far (a max-heap) and the rows within slack of the largest of
// them, which only falls as tiles go by, so what it keeps always includes the final
// candidates. A block of many query rows shares every tile, so the training rows are read
// from memory once per block rather than once per few queries.
class QueryDistances {
 public:
  // Either the k nearest (k < training rows) or the rows within `radius`.
  struct Selection {
    std::size_t k = 0;
    double radius = 0.0;
    bool by_radius = false;
  };
  struct Candidate {
    std::size_t row;
    double approx;  // approximate squared distance
  };

  QueryDistances(const TrainingSet& set, MatrixView x, Selection selection)
      : set_(set), x_(x), selection_(selection) {
    // Each product is a small tile (kBlock × kTile × features), consumed at once: split over
    // BLAS threads it costs far more in hand-offs than it computes.
    if (!set.tree) serial_blas_.emplace();
    if (set.tree) return;  // the tree measures its own distances
    const std::size_t n = set.x.rows();
    norms_.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
      double sum = 0.0;
      for (double v : set.x.row(r)) sum += v * v;
      norms_[r] = sum;
      largest_norm_ = std::max(largest_norm_, sum);
    }
  }

  // Query row i's candidates in ascending row order (after which slack(i) is known); rows
  // are asked for in ascending order.
  std::span<const Candidate> candidates(std::size_t i) {
    if (i < begin_ || i >= begin_ + count_) fill(i);
    return kept_[i - begin_];
  }

  // The most any approximate squared distance of query row i (after candidates(i)) can be
  // off the directly computed one, with room to spare; infinite or NaN when the
  // approximation cannot be trusted (a non-finite query value, or squares beyond the f64
  // range), and then the candidates are not meaningful.
  double slack(std::size_t i) const {
    const double eps = std::numeric_limits<double>::epsilon();
    const double terms = static_cast<double>(x_.cols + 4);
    return 4.0 * terms * eps * (query_norms_[i - begin_] + largest_norm_);
  }

  // The cut-off of approximate squared distances under `radius`.
  static double radius_limit(double radius, double slack) {
    const double eps = std::numeric_limits<double>::epsilon();
    return radius * radius * (1.0 + 4.0 * eps) + slack;
  }

 private:
  static constexpr std::size_t kBlock = 256, kTile = 1024;

  void fill(std::size_t first) {
    begin_ = first;
    count_ = std::min(kBlock, x_.rows - first);
    const std::size_t n = set_.x.rows(), cols = x_.cols;
    queries_.resize(count_ * cols);
    query_norms_.assign(count_, 0.0);
    for (std::size_t b = 0; b < count_; ++b) {
      for (std::size_t j = 0; j < cols; ++j) {
        const double v = x_(first + b, j);
        queries_[b * cols + j] = v;
        query_norms_[b] += v * v;
      }
    }
    kept_.resize(count_);
    heaps_.resize(count_);
    for (std::size_t b = 0; b < count_; ++b) {
      kept_[b].clear();
      heaps_[b].clear();
    }
    tile_.resize(count_ * std::min(kTile, n));
    for (std::size_t tile = 0; tile < n; tile += kTile) {
      const std::size_t len = std::min(kTile, n - tile);
      // tile_ = −2·Q·X_tileᵀ (count_ × len), straight into the buffer.
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count_),
                  static_cast<int>(len), static_cast<int>(cols), -2.0, queries_.data(),
                  static_cast<int>(cols), set_.x.values().data() + tile * cols,
                  static_cast<int>(cols), 0.0, tile_.data(), static_cast<int>(len));
      for (std::size_t b = 0; b < count_; ++b) {
        const double query_slack = slack(first + b);
        if (!std::isfinite(query_slack)) continue;
        keep(b, tile, std::span<const double>(tile_.data() + b * len, len), query_slack);
      }
    }
    if (!selection_.by_radius) {
      for (std::size_t b = 0; b < count_; ++b) prune(b);
    }
  }

  // `products` holds −2·q·x of query b and the tile's rows; the approximate squared distance
  // adds the two norms to it.
  void keep(std::size_t b, std::size_t tile, std::span<const double> products, double slack) {
    auto& kept = kept_[b];
    const double query_norm = query_norms_[b];
    const double* norms = norms_.data() + tile;
    auto approx = [&](std::size_t r) { return products[r] + (query_norm + norms[r]); };
    if (selection_.by_radius) {
      const double limit = radius_limit(selection_.radius, slack);
      for (std::size_t r = 0; r < products.size(); ++r) {
        const double v = approx(r);
        if (v <= limit) kept.push_back({tile + r, v});
      }
      return;
    }
    auto& heap = heaps_[b];
    const std::size_t k = selection_.k;
    if (k >= set_.x.rows()) return;  // every row is measured
    // Once the heap is full, a value above its largest plus slack changes nothing: neither
    // the heap nor what is kept. Most values are, and are passed over on that one test.
    double limit = heap.size() < k ? std::numeric_limits<double>::infinity() : heap.front() + slack;
    for (std::size_t r = 0; r < products.size(); ++r) {
      const double v = approx(r);
      if (heap.size() == k && !(v <= limit)) continue;
      if (heap.size() < k) {
        heap.push_back(v);
        std::push_heap(heap.begin(), heap.end());
      } else if (v < heap.front()) {
        std::pop_heap(heap.begin(), heap.end());
        heap.back() = v;
        std::push_heap(heap.begin(), heap.end());
      }
      if (heap.size() == k) limit = heap.front() + slack;
      if (heap.size() < k || v <= limit) kept.push_back({tile + r, v});
    }
    prune(b);
  }

  // Drops what lies beyond the current cut-off: the k-th smallest value so far plus slack.
  void prune(std::size_t b) {
    const auto& heap = heaps_[b];
    if (heap.size() < selection_.k || heap.empty()) return;
    const double limit = heap.front() + slack(begin_ + b);
    std::erase_if(kept_[b], [&](const Candidate& c) { return !(c.approx <= limit); });
  }

  std::optional<core::SerialBlasScope> serial_blas_;
  const TrainingSet& set_;
  MatrixView x_;
  Selection selection_;
  std::size_t begin_ = 0, count_ = 0;
  double largest_norm_ = 0.0;
  std::vector<double> norms_, query_norms_, queries_, tile_;
  std::vector<std::vector<double>> heaps_;
  std::vector<std::vector<Candidate>> kept_;
};

// Every training row at its direct distance from query row i, for the cases the
// approximation cannot serve.
void all_rows(const TrainingSet& set, VectorView q, std::vector<Neighbor>& out) {
  for (std::size_t r = 0; r < set.x.rows(); ++r) {
    out.emplace_back(r, euclidean_distance(q, VectorView(set.x.row(r))));
  }
}

QueryDistances::Selection nearest(const TrainingSet& set, std::uint64_t n_neighbors) {
  const std::size_t rows = set.x.rows();
  return {static_cast<std::size_t>(std::min<std::uint64_t>(n_neighbors, rows)), 0.0, false};
}

QueryDistances::Selection within(double radius) { return {0, radius, true}; }

void k_nearest(const TrainingSet& set, MatrixView x, std::size_t i, QueryDistances& scan,
               std::uint64_t n_neighbors, std::vector<Neighbor>& out) {
  out.clear();
  const std::size_t rows = set.x.rows();
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n_neighbors, rows));
  const VectorView q = x.row(i);
  if (set.tree) {
    for (const auto& [distance, row] : set.tree->query(q, k)) out.emplace_back(row, distance);
    return;
  }
  if (k == 0) return;
  const auto kept = scan.candidates(i);
  if (k < rows && std::isfinite(scan.slack(i))) {
    for (const auto& c : kept) out.emplace_back(c.row, euclidean_distance(q, VectorView(set.x.row(c.row))));
  } else {
    all_rows(set, q, out);
  }
  // Equal distances keep ascending row order: the order of a stable sort by distance.
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k), out.end(), nearer);
  out.resize(k);
}

Result<void, MlError> within_radius(const TrainingSet& set, MatrixView x, std::size_t i,
                                    QueryDistances& scan, double radius,
                                    std::vector<std::size_t>& found, std::vector<Neighbor>& out) {
  out.clear();
  const VectorView q = x.row(i);
  auto measure = [&](std::size_t r) {
    const double distance = euclidean_distance(q, VectorView(set.x.row(r)));
    if (distance <= radius) out.emplace_back(r, distance);
  };
  if (set.tree) {
    found.clear();
    set.tree->query_radius(q, radius, found);
    for (std::size_t r : found) out.emplace_back(r, euclidean_distance(q, VectorView(set.x.row(r))));
  } else {
    const auto kept = scan.candidates(i);
    const double slack = scan.slack(i);
    const double eps = std::numeric_limits<double>::epsilon();
    if (std::isfinite(slack) && radius >= 0.0) {
      // Uniform weights read no distance: a row surely inside the radius (beyond the
      // approximation's slack) is taken without measuring it, at its approximate distance.
      const double inside = set.weights == NeighborWeights::Uniform
                                ? radius * radius * (1.0 - 4.0 * eps) - slack
                                : -std::numeric_limits<double>::infinity();
      for (const auto& c : kept) {
        if (c.approx < inside) {
          out.emplace_back(c.row, std::sqrt(std::max(c.approx, 0.0)));
        } else {
          measure(c.row);
        }
      }
    } else {
      for (std::size_t r = 0; r < set.x.rows(); ++r) measure(r);
    }
  }
  if (out.empty()) {
    return unexpected(MlError::invalid_input(fmt::format(
        "no neighbors found within radius {} for sample {}", float_display(radius), i)));
  }
  return {};
}

double regress(const TrainingSet& set, const std::vector<Neighbor>& neighbors) {
  if (set.weights == NeighborWeights::Uniform) {
    double sum = -0.0;
    for (const auto& [row, distance] : neighbors) sum += set.y[row];
    return sum / static_cast<double>(neighbors.size());  // no neighbours: NaN
  }
  double total = 0.0, weighted = 0.0;
  for (const auto& [row, distance] : neighbors) {
    const double w = weight_of(set.weights, distance);
    total += w;
    weighted += w * set.y[row];
  }
  return total > 0.0 ? weighted / total : 0.0;
}

// Each distinct label of the neighbours (core/class_labels.hpp) with its total weight.
using ClassTotals = std::map<double, double, core::ClassOrder>;

// The label with the greatest total weight; equal totals go to the smallest label, so the
// answer does not depend on any iteration order. No neighbours: 0.
double vote(const TrainingSet& set, const std::vector<Neighbor>& neighbors,
            ClassTotals& totals) {
  totals.clear();
  for (const auto& [row, distance] : neighbors) {
    totals[core::class_label(set.y[row])] += weight_of(set.weights, distance);
  }
  if (totals.empty()) return 0.0;
  auto best = totals.begin();
  for (auto it = std::next(totals.begin()); it != totals.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return best->first;
}

// The greater label of a model fitted on two classes; none for another class count.
std::optional<double> greater_of_two(const TrainingSet& set) {
  const std::vector<double> labels =
      core::ClassIndex(core::VectorView(set.y.data(), set.y.size())).labels();
  if (labels.size() != 2) return std::nullopt;
  return core::class_label(labels.back());
}

// The greater label's share of the neighbours' weight: the reference's probability of it.
double greater_share(const TrainingSet& set, const std::vector<Neighbor>& neighbors,
                     double greater) {
  double total = 0.0, share = 0.0;
  for (const auto& [row, distance] : neighbors) {
    const double w = weight_of(set.weights, distance);
    total += w;
    if (core::class_label(set.y[row]) == greater) share += w;
  }
  return total > 0.0 ? share / total : 0.0;
}

// Every class's share of the neighbours' weight, in the order of `classes`: the
// reference's probabilities. A row without weight gets 0 throughout.
void class_shares(const TrainingSet& set, const std::vector<Neighbor>& neighbors,
                  const core::ClassIndex& classes, double* out) {
  double total = 0.0;
  std::fill(out, out + classes.size(), 0.0);
  for (const auto& [row, distance] : neighbors) {
    const double w = weight_of(set.weights, distance);
    total += w;
    if (const auto code = classes.find(set.y[row])) out[*code] += w;
  }
  if (total > 0.0)
    for (std::size_t c = 0; c < classes.size(); ++c) out[c] /= total;
}

core::ClassIndex training_classes(const TrainingSet& set) {
  return core::ClassIndex(core::VectorView(set.y.data(), set.y.size()));
}

template <class Fitted>
Result<double, MlError> score_with(const Fitted& model, MatrixView x, VectorView y,
                                   double (*measure)(std::span<const double>, VectorView)) {
  auto predicted = model.predict(x);
  if (!predicted) return unexpected(predicted.error());
  return measure(*predicted, y);
}

}  // namespace

ParamMap KNeighborsConfig::params() const { return {{"n_neighbors", n_neighbors}}; }
Result<void, MlError> KNeighborsConfig::apply(const ParamMap& map) {
  return core::read_param(map, "n_neighbors", n_neighbors);
}

ParamMap RadiusNeighborsConfig::params() const { return {{"radius", radius}}; }
Result<void, MlError> RadiusNeighborsConfig::apply(const ParamMap& map) {
  return core::read_param(map, "radius", radius);
}

Result<void, MlError> FittedNeighbors::check_features(MatrixView x) const {
  if (x.cols == set_.x.cols()) return {};
  return unexpected(MlError::shape_mismatch(fmt::format("{} features", set_.x.cols()),
                                            fmt::format("{} features", x.cols)));
}

double r2_of(std::span<const double> predicted, VectorView y) {
  const std::size_t pairs = std::min(predicted.size(), y.size);
  double ss_res = 0.0;
  for (std::size_t i = 0; i < pairs; ++i) ss_res += (y[i] - predicted[i]) * (y[i] - predicted[i]);
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size; ++i) sum += y[i];
  const double mean = sum / static_cast<double>(y.size);
  double ss_tot = 0.0;
  for (std::size_t i = 0; i < y.size; ++i) ss_tot += (y[i] - mean) * (y[i] - mean);
  if (ss_tot == 0.0) return 0.0;
  return 1.0 - ss_res / ss_tot;
}

double accuracy_of(std::span<const double> predicted, VectorView y) {
  const std::size_t pairs = std::min(predicted.size(), y.size);
  std::size_t hits = 0;
  for (std::size_t i = 0; i < pairs; ++i) hits += std::abs(predicted[i] - y[i]) < 1e-10;
  return static_cast<double>(hits) / static_cast<double>(y.size);
}

Result<std::vector<double>, MlError> FittedKNeighborsRegressor::predict(MatrixView x) const {
  if (auto ok = check_features(x); !ok) return unexpected(ok.error());
  std::vector<double> out(x.rows);
  std::vector<Neighbor> neighbors;
  QueryDistances scan(set_, x, nearest(set_, n_neighbors_));
  for (std::size_t i = 0; i < x.rows; ++i) {
    k_nearest(set_, x, i, scan, n_neighbors_, neighbors);
    out[i] = regress(set_, neighbors);
  }
  return out;
}

Result<double, MlError> FittedKNeighborsRegressor::score(MatrixView x, VectorView y) const {
  return score_with(*this, x, y, &r2_of);
}

Result<std::vector<double>, MlError> FittedKNeighborsClassifier::predict(MatrixView x) const {
  if (auto ok = check_features(x); !ok) return unexpected(ok.error());
  std::vector<double> out(x.rows);
  std::vector<Neighbor> neighbors;
  ClassTotals totals;
  QueryDistances scan(set_, x, nearest(set_, n_neighbors_));
  for (std::size_t i = 0; i < x.rows; ++i) {
    k_nearest(set_, x, i, scan, n_neighbors_, neighbors);
    out[i] = vote(set_, neighbors, totals);
  }
  return out;
}

std::optional<Result<std::vector<double>, MlError>> FittedKNeighborsClassifier::binary_scores(
    MatrixView x) const {
  const auto greater = greater_of_two(set_);
  if (!greater) return std::nullopt;
  if (auto ok = check_features(x); !ok) return unexpected(ok.error());
  std::vector<double> out(x.rows);
  std::vector<Neighbor> neighbors;
  QueryDistances scan(set_, x, nearest(set_, n_neighbors_));
  for (std::size_t i = 0; i < x.rows; ++i) {
    k_nearest(set_, x, i, scan, n_neighbors_, neighbors);
    out[i] = greater_share(set_, neighbors, *greater);
  }
  return out;
}

std::optional<Result<Matrix, MlError>> FittedKNeighborsClassifier::class_probabilities(MatrixView x) const {
  if (auto ok = check_features(x); !ok) return unexpected(ok.error());
  const core::ClassIndex classes = training_classes(set_);
  Matrix out(x.rows, classes.size());
  std::vector<Neighbor> neighbors;
  QueryDistances scan(set_, x, nearest(set_, n_neighbors_));
  for (std::size_t i = 0; i < x.rows; ++i) {
    k_nearest(set_, x, i, scan, n_neighbors_, neighbors);
    class_shares(set_, neighbors, classes, &out(i, 0));
  }
  return out;
}

Result<double, MlError> FittedKNeighborsClassifier::score(MatrixView x, VectorView y) const {
  return score_with(*this, x, y, &accuracy_of);
}

Result<std::vector<double>, MlError> FittedRadiusNeighborsRegressor::predict(MatrixView x) const {
  if (auto ok = check_features(x); !ok) return unexpected(ok.error());
  std::vector<double> out(x.rows);
  std::vector<std::size_t> found;
  std::vector<Neighbor> neighbors;
  QueryDistances scan(set_, x, within(radius_));
  for (std::size_t i = 0; i < x.rows; ++i) {
    if (auto ok = within_radius(set_, x, i, scan, radius_, found, neighbors); !ok) {
      return unexpected(ok.error());
    }
    out[i] = regress(set_, neighbors);
  }
  return out;
}

Result<double, MlError> FittedRadiusNeighborsRegressor::score(MatrixView x, VectorView y) const {
  return score_with(*this, x, y, &r2_of);
}

Result<std::vector<double>, MlError> FittedRadiusNeighborsClassifier::predict(
    MatrixView x) const {
  if (auto ok = check_features(x); !ok) return unexpected(ok.error());
  std::vector<double> out(x.rows);
  std::vector<std::size_t> found;
  std::vector<Neighbor> neighbors;
  ClassTotals totals;
  QueryDistances scan(set_, x, within(radius_));
  for (std::size_t i = 0; i < x.rows; ++i) {
    if (auto ok = within_radius(set_, x, i, scan, radius_, found, neighbors); !ok) {
      return unexpected(ok.error());
    }
    out[i] = vote(set_, neighbors, totals);
  }
  return out;
}

std::optional<Result<std::vector<double>, MlError>> FittedRadiusNeighborsClassifier::binary_scores(
    MatrixView x) const {
  const auto greater = greater_of_two(set_);
  if (!greater) return std::nullopt;
  if (auto ok = check_features(x); !ok) return unexpected(ok.error());
  std::vector<double> out(x.rows);
  std::vector<std::size_t> found;
  std::vector<Neighbor> neighbors;
  QueryDistances scan(set_, x, within(radius_));
  for (std::size_t i = 0; i < x.rows; ++i) {
    if (auto ok = within_radius(set_, x, i, scan, radius_, found, neighbors); !ok)
      return unexpected(ok.error());
    out[i] = greater_share(set_, neighbors, *greater);
  }
  return out;
}

std::optional<Result<Matrix, MlError>> FittedRadiusNeighborsClassifier::class_probabilities(MatrixView x) const {
  if (auto ok = check_features(x); !ok) return unexpected(ok.error());
  const core::ClassIndex classes = training_classes(set_);
  Matrix out(x.rows, classes.size());
  std::vector<std::size_t> found;
  std::vector<Neighbor> neighbors;
  QueryDistances scan(set_, x, within(radius_));
  for (std::size_t i = 0; i < x.rows; ++i) {
    if (auto ok = within_radius(set_, x, i, scan, radius_, found, neighbors); !ok)
      return unexpected(ok.error());
    class_shares(set_, neighbors, classes, &out(i, 0));
  }
  return out;
}

Result<double, MlError> FittedRadiusNeighborsClassifier::score(MatrixView x, VectorView y) const {
  return score_with(*this, x, y, &accuracy_of);
}

Result<FittedKNeighborsRegressor, MlError> fit_k_neighbors_regressor(const KNeighborsConfig& config,
                                                                    MatrixView x, VectorView y) {
  if (auto ok = check_data(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("n_neighbors", config.n_neighbors); !ok) {
    return unexpected(ok.error());
  }
  if (static_cast<std::uint64_t>(config.n_neighbors) > x.rows) {
    return unexpected(MlError::invalid_parameter(
        "n_neighbors",
        fmt::format("must be <= n_samples ({}), got {}", x.rows, config.n_neighbors)));
  }
  return FittedKNeighborsRegressor(
      training_set(x, y, config.algorithm, config.leaf_size, config.weights),
      static_cast<std::uint64_t>(config.n_neighbors));
}

// Asked for more neighbours than there are rows, the classifier lets every row vote.
Result<FittedKNeighborsClassifier, MlError> fit_k_neighbors_classifier(
    const KNeighborsConfig& config, MatrixView x, VectorView y) {
  if (auto ok = check_data(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("n_neighbors", config.n_neighbors); !ok) {
    return unexpected(ok.error());
  }
  return FittedKNeighborsClassifier(
      training_set(x, y, config.algorithm, config.leaf_size, config.weights),
      static_cast<std::uint64_t>(config.n_neighbors));
}

// A NaN radius passes; every prediction then finds no neighbour.
Result<FittedRadiusNeighborsRegressor, MlError> fit_radius_neighbors_regressor(
    const RadiusNeighborsConfig& config, MatrixView x, VectorView y) {
  if (auto ok = check_data(x, y); !ok) return unexpected(ok.error());
  if (auto ok = check_radius(config.radius); !ok) return unexpected(ok.error());
  return FittedRadiusNeighborsRegressor(
      training_set(x, y, config.algorithm, config.leaf_size, config.weights), config.radius);
}

Result<FittedRadiusNeighborsClassifier, MlError> fit_radius_neighbors_classifier(
    const RadiusNeighborsConfig& config, MatrixView x, VectorView y) {
  if (auto ok = check_data(x, y); !ok) return unexpected(ok.error());
  if (auto ok = check_radius(config.radius); !ok) return unexpected(ok.error());
  return FittedRadiusNeighborsClassifier(
      training_set(x, y, config.algorithm, config.leaf_size, config.weights), config.radius);
}

std::span<const core::EstimatorRegistration> registrations() {
  static constexpr std::array<core::EstimatorRegistration, 5> kRegistrations = {
      core::registration_of<KNeighborsClassifier>(),
      core::registration_of<RadiusNeighborsClassifier>(),
      core::registration_of<RadiusNeighborsRegressor>(),
      core::registration_of<NearestCentroid>(),
      core::registration_of<KNeighborsRegressor>(),
  };
  return kRegistrations;
}

}  // namespace verided::ml::neighbors

namespace verided::ml::core {
template class ConfiguredEstimator<neighbors::KNeighborsRegressorTraits>;
template class ConfiguredEstimator<neighbors::KNeighborsClassifierTraits>;
template class ConfiguredEstimator<neighbors::RadiusNeighborsRegressorTraits>;
template class ConfiguredEstimator<neighbors::RadiusNeighborsClassifierTraits>;
}  // namespace verided::ml::core

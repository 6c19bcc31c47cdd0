// Centroid clustering: KMeans (k-means++ seeding, Lloyd iterations, n_init seeded runs on
// the data-parallel pool, the best inertia kept) and MiniBatchKMeans (the same seeding, then
// sample-by-sample centre moves over random mini-batches, runs one after the other). Both
// produce FittedKMeans and predict by nearest centre. Configurations are plain values; a fit
// only reads them, and any thread may use them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

struct FittedKMeans {
  Matrix cluster_centers;            // k × n_features; row j is cluster j's centre
  std::vector<std::size_t> labels;   // one per training row
  double inertia = 0.0;              // Σ squared distance to the centre of the row's label
  // The same sum in extended range, which ranks runs whose inertia overflowed to inf, and the
  // largest single squared distance in the units the fit compared rows in (over a power of
  // two near their largest entry): finite there, the labels are an answer.
  long double inertia_extended = 0.0L;
  double largest_distance = 0.0;
  std::size_t n_iter = 0;            // iterations of the winning run

  // The nearest centre of every row of x. Only the leading features a row and the centres
  // share are compared (no column check); a row without features gets 0.
  std::vector<std::size_t> predict(MatrixView x) const;
  // The same numbers as f64, for the estimator contract.
  // ShapeMismatch "{} features" (the centres') / "{} features" (x's) unless x has the width
  // the centres were fitted on: rows of another width would be clustered on the columns they
  // happen to share.
  Result<void, MlError> check_width(MatrixView x) const;
  Result<std::vector<double>, MlError> predict_labels(MatrixView x) const;
};

struct KMeans {
  std::size_t n_clusters = 8;
  std::size_t max_iter = 300;
  // On the squared Frobenius norm of the centre shift, relative to the mean column variance.
  double tol = 1e-4;
  std::size_t n_init = 10;
  std::optional<std::uint64_t> random_state;

  // check_finite, n_clusters in [1, n] ("must be in [1, {n}], got {k}"), then n_init runs;
  // among equal inertias the earliest run wins, whatever the thread count. n_init 0 fails
  // with InvalidInput "KMeans failed to produce any result".
  // A kept run whose centres or a row's squared distance overflowed fails with the Numerical
  // error of check_fitted_finite (fitted_finite.hpp); an inertia of inf from finite distances
  // (only their sum overflows) is kept, and such runs are ranked by their extended sums.
  Result<FittedKMeans, MlError> fit(MatrixView x) const;
  ParamMap params() const;  // {"max_iter": Int, "n_clusters": Int}
};

// Counts are signed so that fit can refuse a negative one taken from a parameter map.
struct MiniBatchKMeans {
  std::int64_t n_clusters = 8;
  std::int64_t batch_size = 100;
  std::int64_t max_iter = 100;
  double tol = 1e-4;
  std::size_t n_init = 3;
  std::optional<std::uint64_t> random_state;

  static constexpr std::string_view kName = "MiniBatchKMeans";  // the Python class name
  using Fitted = FittedKMeans;
  // check_finite, n_clusters in [1, n], batch_size and max_iter not negative, then the runs
  // in seed order; a kept run with non-finite centres or inertia fails as KMeans's does.
  Result<FittedKMeans, MlError> fit(MatrixView x) const;
  ParamMap params() const;  // {"batch_size", "max_iter", "n_clusters"}: Int
  // "n_clusters", "batch_size", "max_iter" as Int; tol, n_init, random_state carried over.
  Result<MiniBatchKMeans, MlError> with_params(const ParamMap& map) const;
  bool operator==(const MiniBatchKMeans&) const = default;
};

}  // namespace verided::ml::cluster

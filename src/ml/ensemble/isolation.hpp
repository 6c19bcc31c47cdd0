// The isolation forest: random isolation trees, each grown on a sub-sample of the rows drawn
// without replacement, splitting a random column at a random point of its range; rows that
// few splits isolate score low and are labelled outliers (-1.0), the others inliers (1.0).
// The threshold is fixed at fit from the training scores and `contamination`. Seeds come
// from random_state before the trees are grown on the data-parallel pool, so the forest is
// the same at every thread count. The fitted forest is immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ml/ensemble/random_forest.hpp"

namespace verided::ml::ensemble {

struct IsolationForestConfig {
  std::optional<std::int64_t> max_samples;  // ψ; none: min(256, rows); taken as given above rows
  std::optional<std::uint64_t> random_state;
  std::int64_t n_estimators = 100;
  double contamination = 0.1;
  bool operator==(const IsolationForestConfig&) const = default;
};

// One node of a tree stored in one array, root first: a leaf counts the sub-sample rows that
// reached it; a split sends a row left when its value of `feature` is at most `threshold`.
struct IsolationNode {
  bool leaf = true;
  std::uint64_t size = 0;
  std::size_t feature = 0;
  double threshold = 0.0;
  std::size_t left = 0, right = 0;
  bool operator==(const IsolationNode&) const = default;
};

// The expected path length of an unsuccessful search among m rows: 0 below 2, 1 at 2, else
// 2(ln(m − 1) + 0.5772156649) − 2(m − 1)/m.
double average_path_length(std::uint64_t m);

class FittedIsolationForest final : public FittedModel {
 public:
  std::vector<std::vector<IsolationNode>> trees;
  double normaliser = 0.0;  // average_path_length(ψ)
  double threshold = 0.0;   // the training score at the contamination index
  std::size_t n_features = 0;

  // −2^(−mean path length / normaliser) per row, in [−1, 0); lower is more anomalous. NaN
  // for every row without trees or with a normaliser of 0. Another column count is refused
  // as predict refuses it: the walk would read columns x does not have.
  Result<std::vector<double>, MlError> score_samples(MatrixView x) const;
  // −1.0 where the score is at most the threshold, else 1.0 (a NaN score gives 1.0);
  // ShapeMismatch "{} features" for another column count.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

// The checks, in order: finite values, rows ("X has 0 samples"), columns ("X has 0
// features"), the counts n_estimators and max_samples.
Result<FittedIsolationForest, MlError> fit_isolation_forest(const IsolationForestConfig& config,
                                                            MatrixView x);

// params: "n_estimators" (Int), "contamination" (Float); with_params applies both. fit
// ignores y.
struct IsolationForestTraits
    : core::EstimatorTraits<IsolationForestConfig, EstimatorKind::OutlierDetector> {
  static constexpr std::string_view kName = "IsolationForest";
  static constexpr auto fit = &fit_isolation_forest;
  static ParamMap params(const IsolationForestConfig& config);
  static Result<void, MlError> apply(IsolationForestConfig& config, const ParamMap& map);
};
using IsolationForest = core::ConfiguredEstimator<IsolationForestTraits>;

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
extern template class ConfiguredEstimator<ensemble::IsolationForestTraits>;
}  // namespace verided::ml::core

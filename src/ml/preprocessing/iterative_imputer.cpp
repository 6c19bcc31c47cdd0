/*
 * Learns an initial value per column and then a chain of regressions that refine the filled cells,
 * and applies both to new matrices. Fitting collects column facts, fills the gaps, then repeatedly
 * refits each incomplete column on the current state of the others, recording each model in the
 * order it was used. Transforming starts from the same fill and replays that record without
 * fitting anything. Past the fill, column numbers are positions among the kept columns, not
 * columns of the input; `kept` maps one to the other.
 */
#include "ml/preprocessing/iterative_imputer.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "ml/core/interrupt.hpp"
#include "ml/linear/bayesian.hpp"
#include "ml/preprocessing/internal/common.hpp"

namespace verided::ml::preprocessing {
namespace {

using internal::is_missing;

// The vectors run in parallel by position in `kept`. If column 1 of three has no observed value,
// kept is {0, 2} and statistics[1] belongs to input column 2.
struct ColumnFacts {
  std::vector<std::size_t> kept;
  std::vector<double> statistics, lower, upper;
  std::vector<std::size_t> missing;  // per kept column
  double largest_magnitude = 0.0;    // over every observed value
};

// The kept columns (those with an observed value), their initial fill, observed range and
// missing count.
ColumnFacts column_facts(MatrixView x, double marker, InitialStrategy strategy) {
  ColumnFacts facts;
  for (std::size_t j = 0; j < x.cols; ++j) {
    std::vector<double> present;
    for (std::size_t i = 0; i < x.rows; ++i)
      if (!is_missing(x(i, j), marker)) present.push_back(x(i, j));
    // The range and the mean below need at least one value: an empty list would mean dereferencing
    // its end and dividing by zero.
    if (present.empty()) continue;
    facts.kept.push_back(j);
    facts.missing.push_back(x.rows - present.size());
    const auto [low, high] = std::minmax_element(present.begin(), present.end());
    facts.lower.push_back(*low);
    facts.upper.push_back(*high);
    facts.largest_magnitude = std::max({facts.largest_magnitude, std::fabs(*low), std::fabs(*high)});
    // The median branch gives `present` away, so this stays after the count and the range have
    // been read from it.
    facts.statistics.push_back(strategy == InitialStrategy::Mean
                                   ? std::accumulate(present.begin(), present.end(), 0.0) /
                                         static_cast<double>(present.size())
                                   : internal::median_of(std::move(present)));
  }
  return facts;
}

// The kept columns of x with each missing cell at its column's statistic.
Matrix initial_fill(MatrixView x, const std::vector<std::size_t>& kept, const std::vector<double>& statistics,
                    double marker) {
  Matrix f(x.rows, kept.size());
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const double v = x(i, kept[k]);
      f(i, k) = is_missing(v, marker) ? statistics[k] : v;
    }
  return f;
}

Matrix rows_of(const Matrix& f, const std::vector<std::size_t>& rows, const std::vector<std::size_t>& columns) {
  Matrix out(rows.size(), columns.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < columns.size(); ++c) out(r, c) = f(rows[r], columns[c]);
  return out;
}

// The Bayesian ridge of column `target` on the others over the rows that observe it.
Result<ColumnModel, MlError> fit_column(const Matrix& f, std::size_t target, const std::vector<std::size_t>& rows) {
  ColumnModel model;
  model.target = target;
  // Ascending order fixes the pairing of coef[k] with feature_indices[k] that predicted_cell
  // relies on. With three columns and target 1 the list is {0, 2}.
  for (std::size_t k = 0; k < f.cols(); ++k)
    if (k != target) model.feature_indices.push_back(k);
  const Matrix features = rows_of(f, rows, model.feature_indices);
  // The targets are observed values only, while the features may hold filled estimates from the
  // current state of f.
  std::vector<double> y(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) y[r] = f(rows[r], target);
  auto fitted = linear::bayesian::fit_bayesian_ridge(linear::BayesianRidgeConfig{}, features.view(),
                                                     core::VectorView(y.data(), y.size(), 1));
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  model.coef = std::move(fitted->coef);
  model.intercept = fitted->intercept;
  return model;
}

// The model's value for row r, clipped to [lower, upper].
double predicted_cell(const ColumnModel& model, const Matrix& f, std::size_t r, double lower, double upper) {
  double value = model.intercept;
  for (std::size_t k = 0; k < model.coef.size(); ++k) value += model.coef[k] * f(r, model.feature_indices[k]);
  return std::clamp(value, lower, upper);
}

double largest_change(const Matrix& a, const Matrix& b) {
  double change = 0.0;
  for (std::size_t k = 0; k < a.values().size(); ++k) change = std::max(change, std::fabs(a.values()[k] - b.values()[k]));
  return change;
}

// The missing rows of each kept column of x.
std::vector<std::vector<std::size_t>> missing_rows(MatrixView x, const std::vector<std::size_t>& kept, double marker) {
  // Each list is ascending, which the single forward walk in fit depends on.
  std::vector<std::vector<std::size_t>> rows(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k)
    for (std::size_t i = 0; i < x.rows; ++i)
      if (is_missing(x(i, kept[k]), marker)) rows[k].push_back(i);
  return rows;
}

}  // namespace

Result<FittedIterativeImputer, MlError> IterativeImputer::fit(MatrixView x) const {
  if (x.rows == 0) return std::unexpected(MlError::invalid_input("X has 0 samples"));
  ColumnFacts facts = column_facts(x, missing_value, initial_strategy);
  FittedIterativeImputer fitted;
  fitted.missing_value = missing_value;
  fitted.n_features = x.cols;
  Matrix f = initial_fill(x, facts.kept, facts.statistics, missing_value);
  // Fewest missing cells first, ties in column order; a complete column has nothing to fill.
  std::vector<std::size_t> order(facts.kept.size());
  std::iota(order.begin(), order.end(), 0);
  // Missing counts {2, 0, 1} sort to the order {1, 2, 0}, and erasing the complete column leaves
  // {2, 0}.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return facts.missing[a] < facts.missing[b]; });
  std::erase_if(order, [&](std::size_t k) { return facts.missing[k] == 0; });
  const auto missing = missing_rows(x, facts.kept, missing_value);
  // With tol 0.001 and a largest magnitude of 200, rounds end once the biggest change is under
  // 0.2.
  const double stop_below = tol * facts.largest_magnitude;
  // A single kept column has no others to regress on, so it keeps its initial fill and the
  // sequence stays empty.
  for (std::size_t round = 0; round < max_iter && !order.empty() && facts.kept.size() > 1; ++round) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(round));
    const Matrix previous = f;
    for (std::size_t k : order) {
      std::vector<std::size_t> observed;
      // Walks the rows and the missing list together: missing {1, 3} of five rows leaves observed
      // {0, 2, 4}.
      for (std::size_t i = 0, next = 0; i < x.rows; ++i) {
        if (next < missing[k].size() && missing[k][next] == i) {
          ++next;
          continue;
        }
        observed.push_back(i);
      }
      auto model = fit_column(f, k, observed);
      if (!model) return std::unexpected(std::move(model.error()));
      // Written in place, so columns later in the round already regress on these new values.
      // transform repeats the same update order.
      for (std::size_t r : missing[k]) f(r, k) = predicted_cell(*model, f, r, facts.lower[k], facts.upper[k]);
      fitted.sequence.push_back(std::move(*model));
    }
    // Set before the convergence test so that the round that converges is counted too.
    fitted.n_iter = round + 1;
    if (largest_change(f, previous) < stop_below) break;
  }
  // The facts are moved out only now because the rounds read the range and the kept count.
  fitted.kept = std::move(facts.kept);
  fitted.statistics = std::move(facts.statistics);
  fitted.lower = std::move(facts.lower);
  fitted.upper = std::move(facts.upper);
  return fitted;
}

Result<Matrix, MlError> FittedIterativeImputer::transform(MatrixView x) const {
  if (auto ok = internal::check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  Matrix f = initial_fill(x, kept, statistics, missing_value);
  const auto missing = missing_rows(x, kept, missing_value);
  // Only columns incomplete during fit have steps; a gap in a column that was complete then keeps
  // its initial statistic.
  for (const ColumnModel& step : sequence)
    for (std::size_t r : missing[step.target])
      f(r, step.target) = predicted_cell(step, f, r, lower[step.target], upper[step.target]);
  return f;
}

}  // namespace verided::ml::preprocessing

#include "ml/linear/theil_sen.hpp"

#include <algorithm>
#include <numeric>

#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/record_model.hpp"
#include "ml/linear/ordinary_least_squares.hpp"
#include "ml/linear/records.hpp"
#include "ml/linear/robust.hpp"
#include "ml/linear/sgd_classifier.hpp"

namespace verided::ml::linear {

Result<std::vector<double>, MlError> predict(const FittedTheilSenRegressor& model,
                                             MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

namespace robust {

namespace {

// The estimates, one list per feature (and the intercepts), each appended in step.
struct Estimates {
  std::vector<std::vector<double>> slopes;
  std::vector<double> intercepts;
  std::size_t count = 0;
};

void pair_estimates(MatrixView x, VectorView y, bool fit_intercept, Estimates& out) {
  const std::size_t n = x.rows, p = x.cols;
  std::vector<double> delta(p), w(p);
  for (std::size_t a = 0; a + 1 < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      double q = 0.0;
      for (std::size_t j = 0; j < p; ++j) {
        delta[j] = x(b, j) - x(a, j);
        q += delta[j] * delta[j];
      }
      if (!(q > 0.0)) continue;  // coincident points
      const double factor = (y[b] - y[a]) / q;
      double fitted_a = 0.0;
      for (std::size_t j = 0; j < p; ++j) {
        w[j] = delta[j] * factor;
        fitted_a += x(a, j) * w[j];
        out.slopes[j].push_back(w[j]);
      }
      if (fit_intercept) out.intercepts.push_back(y[a] - fitted_a);
      ++out.count;
    }
  }
}

void subset_estimates(const TheilSenRegressorConfig& config, MatrixView x, VectorView y,
                      std::size_t subset, Estimates& out) {
  const std::size_t n = x.rows, p = x.cols;
  auto rng = core::make_rng(config.random_state);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const LinearRegressionConfig least_squares{config.fit_intercept};
  Matrix rows(subset, p);
  std::vector<double> targets(subset);
  const auto draws = static_cast<std::uint64_t>(config.max_subpopulation);
  for (std::uint64_t t = 0; t < draws; ++t) {
    sgd::shuffle(rng, order);
    for (std::size_t r = 0; r < subset; ++r) {
      for (std::size_t j = 0; j < p; ++j) rows(r, j) = x(order[r], j);
      targets[r] = y[order[r]];
    }
    auto fitted = fit_ordinary_least_squares(least_squares, rows, targets, {});
    if (!fitted) continue;
    for (std::size_t j = 0; j < p; ++j) out.slopes[j].push_back(fitted->coef[j]);
    if (config.fit_intercept) out.intercepts.push_back(fitted->intercept);
    ++out.count;
  }
}

double median_of(std::vector<double>& values) {
  sort_ascending(values);
  return median_sorted(values);
}

}  // namespace

Result<FittedTheilSenRegressor, MlError> fit_theil_sen(const TheilSenRegressorConfig& config,
                                                       MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (x.rows < 2) {
    return unexpected(MlError::invalid_input("TheilSen requires at least 2 samples"));
  }
  if (auto ok = core::check_count("max_subpopulation", config.max_subpopulation); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows, p = x.cols;
  const std::size_t subset = std::min(n, p + 1);
  // The estimates are taken on rows less their column centres: a subset's slopes do not move
  // with a translation, but its intercept does, by centre·slopes. On rows shifted by 1e8 the
  // raw intercepts spread by 1e8 times the slopes' spread, and their median no longer belongs
  // with the median slopes; about the centres both medians are of the data's own size.
  const std::vector<double> centres =
      config.fit_intercept ? core::column_centres(x) : std::vector<double>(p, 0.0);
  const Matrix centred = core::centred_rows(x, centres);
  Estimates estimates;
  estimates.slopes.resize(p);
  if (n <= 50 && subset == 2) {
    pair_estimates(centred, y, config.fit_intercept, estimates);
  } else {
    subset_estimates(config, centred, y, subset, estimates);
  }
  if (estimates.count == 0) {
    return unexpected(MlError::convergence_failed(0, "TheilSen could not compute any slopes"));
  }
  FittedTheilSenRegressor fitted;
  fitted.n_features = p;
  fitted.coef.resize(p);
  for (std::size_t j = 0; j < p; ++j) fitted.coef[j] = median_of(estimates.slopes[j]);
  if (config.fit_intercept) {
    double shift = 0.0;
    for (std::size_t j = 0; j < p; ++j) shift += centres[j] * fitted.coef[j];
    fitted.intercept = median_of(estimates.intercepts) - shift;
  }
  return fitted;
}

}  // namespace robust

// This fit takes no sample weights: the options are dropped.
FitResult fit_model(const TheilSenRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions&) {
  return internal::boxed(robust::fit_theil_sen(config, x, y));
}

}  // namespace verided::ml::linear

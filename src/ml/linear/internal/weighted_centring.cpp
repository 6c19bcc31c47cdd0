#include "ml/linear/internal/weighted_centring.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/text_forms.hpp"

namespace verided::ml::linear::internal {

Result<void, MlError> check_sample_weight(const std::vector<double>& w, std::size_t rows,
                                          bool fit_intercept) {
  if (w.size() != rows) {
    return unexpected(MlError::shape_mismatch(fmt::format("X has {} samples", rows),
                                              fmt::format("sample_weight has {} samples", w.size())));
  }
  double sum = 0.0;
  for (double v : w) {
    if (!(v >= 0.0) || std::isinf(v)) {
      return unexpected(MlError::invalid_parameter(
          "sample_weight",
          fmt::format("must be finite and >= 0, got {}", verided::core::text_forms::float_display(v))));
    }
    sum += v;
  }
  if (fit_intercept && sum == 0.0) {
    return unexpected(MlError::invalid_parameter("sample_weight", "must not all be 0"));
  }
  return {};
}

CentredProblem centre(MatrixView x, VectorView y, const std::vector<double>* weights,
                      bool fit_intercept) {
  const std::size_t n = x.rows, p = x.cols;
  CentredProblem out{Matrix(n, p), Matrix(n, 1), std::vector<double>(p, 0.0), 0.0};
  // The means are taken from x itself and the centred copy written in one more pass, rather
  // than copying x first and then reading and rewriting the copy. Each is the first row's
  // value plus the mean offset from it (centring.hpp): a constant column of 1e35 centres to
  // exact zeros, where a plain sum's rounding leaves residues of 1e19 that the solver fits
  // and the intercept then multiplies by the column's 1e35.
  if (fit_intercept && n > 0) {
    double total = 0.0;
    std::vector<double> offsets(p, 0.0);
    const double y_first = y[0];
    for (std::size_t i = 0; i < n; ++i) {
      const double w = weights ? (*weights)[i] : 1.0;
      total += w;
      out.y_mean += w * (y[i] - y_first);
      for (std::size_t j = 0; j < p; ++j) offsets[j] += w * (x(i, j) - x(0, j));
    }
    out.y_mean = y_first + out.y_mean / total;
    for (std::size_t j = 0; j < p; ++j) out.x_mean[j] = x(0, j) + offsets[j] / total;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double s = weights ? std::sqrt((*weights)[i]) : 1.0;
    out.y(i, 0) = (y[i] - out.y_mean) * s;
    auto row = out.x.values().subspan(i * p, p);
    for (std::size_t j = 0; j < p; ++j) row[j] = (x(i, j) - out.x_mean[j]) * s;
  }
  return out;
}

double intercept_of(const CentredProblem& problem, const std::vector<double>& coef,
                    bool fit_intercept) {
  if (!fit_intercept) return 0.0;
  double dot = 0.0;
  for (std::size_t j = 0; j < coef.size(); ++j) dot += problem.x_mean[j] * coef[j];
  return problem.y_mean - dot;
}

Means means_of(MatrixView x, VectorView y, bool fit_intercept) {
  const std::size_t n = x.rows, p = x.cols;
  Means means{std::vector<double>(p, 0.0), 0.0};
  if (!fit_intercept || n == 0) return means;
  // Anchored on the first row, as centre() takes them.
  for (std::size_t i = 0; i < n; ++i) {
    means.y_mean += y[i] - y[0];
    for (std::size_t j = 0; j < p; ++j) means.x_mean[j] += x(i, j) - x(0, j);
  }
  means.y_mean = y[0] + means.y_mean / static_cast<double>(n);
  for (std::size_t j = 0; j < p; ++j) means.x_mean[j] = x(0, j) + means.x_mean[j] / static_cast<double>(n);
  return means;
}

}  // namespace verided::ml::linear::internal

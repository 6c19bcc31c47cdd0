#include "ml/linalg/solvers.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

#include "ml/core/interrupt.hpp"

namespace verided::ml::linalg {

namespace {

using ConstColumn = Eigen::Map<const Eigen::VectorXd>;

// a·b over n contiguous values. Eigen's packets keep several partial sums in flight, where
// a plain loop waits on each addition in turn; the descent is made of these.
double dot(const double* a, const double* b, std::size_t n) {
  const auto size = static_cast<Eigen::Index>(n);
  return ConstColumn(a, size).dot(ConstColumn(b, size));
}

// r −= delta·column, over n contiguous values.
void subtract_scaled(double* r, const double* column, double delta, std::size_t n) {
  const auto size = static_cast<Eigen::Index>(n);
  Eigen::Map<Eigen::VectorXd>(r, size) -= delta * ConstColumn(column, size);
}

// The columns of X, each contiguous: read in place when the view already stores them so
// (a column-major matrix), else copied once.
class Columns {
 public:
  explicit Columns(MatrixView x) {
    if (x.row_stride == 1 && x.col_stride >= static_cast<std::ptrdiff_t>(x.rows)) {
      first_ = x.data;
      stride_ = static_cast<std::size_t>(x.col_stride);
      return;
    }
    copy_.resize(x.rows * x.cols);
    for (std::size_t j = 0; j < x.cols; ++j) {
      for (std::size_t i = 0; i < x.rows; ++i) copy_[j * x.rows + i] = x(i, j);
    }
    first_ = copy_.data();
    stride_ = x.rows;
  }
  const double* operator[](std::size_t j) const { return first_ + j * stride_; }

 private:
  std::vector<double> copy_;
  const double* first_ = nullptr;
  std::size_t stride_ = 0;
};

// X·w subtracted from y.
void residual(const Columns& columns, std::size_t n, VectorView y, const std::vector<double>& w,
              std::vector<double>& r) {
  for (std::size_t i = 0; i < n; ++i) r[i] = y[i];
  for (std::size_t j = 0; j < w.size(); ++j) {
    if (w[j] != 0.0) subtract_scaled(r.data(), columns[j], w[j], n);
  }
}

double objective(const std::vector<double>& r, const std::vector<double>& w, double l1,
                 double l2) {
  const double rr = dot(r.data(), r.data(), r.size());
  double abs_sum = 0.0, ww = 0.0;
  for (double v : w) {
    abs_sum += std::abs(v);
    ww += v * v;
  }
  return 0.5 * rr + l1 * abs_sum + 0.5 * l2 * ww;
}

// The coordinate's next value from its correlation term: the soft threshold of rho at l1,
// over the squared column norm plus l2. A column that is all zeros carries no information
// without an L2 term: 0, not 0/0.
double soft_threshold_step(double rho, double norm, double l1, double l2) {
  double t = 0.0;
  if (rho > l1) {
    t = rho - l1;
  } else if (rho < -l1) {
    t = rho + l1;
  }
  const double denominator = norm + l2;
  return denominator == 0.0 ? 0.0 : t / denominator;
}

}  // namespace

Result<CoordinateDescentResult, MlError> coordinate_descent(
    MatrixView x, VectorView y, double alpha, double l1_ratio, std::uint64_t max_iter,
    double tol, std::optional<std::span<const double>> initial) {
  if (alpha < 0.0) return unexpected(MlError::invalid_parameter("alpha", "must be >= 0"));
  const std::size_t n = x.rows, p = x.cols;
  const double l1 = alpha * l1_ratio;
  const double l2 = (1.0 - l1_ratio) * alpha;

  CoordinateDescentResult out;
  out.coef = initial ? std::vector<double>(initial->begin(), initial->end())
                     : std::vector<double>(p, 0.0);
  const std::uint64_t sweeps = std::min(max_iter, kMaxCoordinateSweeps);
  if (sweeps == 0) return out;

  // Each coordinate update reads one column: contiguous columns keep the sweep streaming.
  const Columns columns(x);
  std::vector<double> norms(p, 0.0);
  for (std::size_t j = 0; j < p; ++j) norms[j] = dot(columns[j], columns[j], n);

  // The residual y − X·w is formed once and then kept up to date by each coordinate's
  // change (a coordinate that does not move leaves it as it is), so a sweep reads every
  // column once for its correlation and the moved ones once more; the objective of a sweep
  // is taken from that same residual.
  std::vector<double> r(n);
  residual(columns, n, y, out.coef, r);
  std::vector<double>& w = out.coef;
  out.loss_history.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sweeps, 1024)));
  for (std::uint64_t sweep = 0; sweep < sweeps; ++sweep) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(sweep));
    double largest_change = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const double old = w[j];
      const double* col = columns[j];
      const double rho = old * norms[j] + dot(col, r.data(), n);
      const double next = soft_threshold_step(rho, norms[j], l1, l2);
      w[j] = next;
      const double change = std::abs(next - old);
      if (change > largest_change) largest_change = change;
      const double delta = next - old;
      if (delta != 0.0) subtract_scaled(r.data(), col, delta, n);
    }
    out.loss_history.push_back(objective(r, w, l1, l2));
    out.n_iter = sweep + 1;
    if (tol > largest_change) {
      out.converged = true;
      break;
    }
  }
  return out;
}

Result<CoordinateDescentResult, MlError> coordinate_descent_gram(
    MatrixView gram, VectorView xty, double yty, double alpha, double l1_ratio,
    std::uint64_t max_iter, double tol) {
  if (alpha < 0.0) return unexpected(MlError::invalid_parameter("alpha", "must be >= 0"));
  const std::size_t p = xty.size;
  const double l1 = alpha * l1_ratio;
  const double l2 = (1.0 - l1_ratio) * alpha;

  CoordinateDescentResult out;
  out.coef.assign(p, 0.0);
  const std::uint64_t sweeps = std::min(max_iter, kMaxCoordinateSweeps);
  if (sweeps == 0) return out;

  const core::Matrix products = core::Matrix::copy_of(gram);  // symmetric: row j is column j
  std::vector<double>& w = out.coef;
  std::vector<double> moved(p, 0.0);  // gram·w
  out.loss_history.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sweeps, 1024)));
  for (std::uint64_t sweep = 0; sweep < sweeps; ++sweep) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(sweep));
    double largest_change = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const double old = w[j];
      const double norm = products(j, j);
      const double rho = old * norm + (xty[j] - moved[j]);
      const double next = soft_threshold_step(rho, norm, l1, l2);
      w[j] = next;
      const double change = std::abs(next - old);
      if (change > largest_change) largest_change = change;
      const double delta = next - old;
      if (delta != 0.0) {
        const double* column = products.values().data() + j * p;
        for (std::size_t k = 0; k < p; ++k) moved[k] += delta * column[k];
      }
    }
    // 0.5·‖y − X·w‖² = 0.5·(yᵀy − 2·wᵀXᵀy + wᵀ·XᵀX·w).
    double fit = yty, abs_sum = 0.0, ww = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      fit += w[j] * (moved[j] - 2.0 * xty[j]);
      abs_sum += std::abs(w[j]);
      ww += w[j] * w[j];
    }
    out.loss_history.push_back(0.5 * fit + l1 * abs_sum + 0.5 * l2 * ww);
    out.n_iter = sweep + 1;
    if (tol > largest_change) {
      out.converged = true;
      break;
    }
  }
  return out;
}

}  // namespace verided::ml::linalg

#include "ml/linalg/symmetric_eigen.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Spectra/SymEigsShiftSolver.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "ml/core/blas_threads.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/internal/row_major.hpp"

namespace verided::ml::linalg {

namespace {

// Below this size the decomposition runs its products on the calling thread: they are too
// small to share out, and waking OpenBLAS's pool for each of them costs more than they do.
constexpr std::size_t kSharedProductRows = 256;

}  // namespace

Result<SymmetricEigen, core::MlError> symmetric_eigen(core::MatrixView a) {
  std::optional<core::SerialBlasScope> on_this_thread;
  if (a.rows < kSharedProductRows) {
    on_this_thread.emplace();
  } else {
    core::start_blas_threads();
  }
  if (a.rows != a.cols) {
    return unexpected(core::MlError::invalid_input("eigendecomposition requires a square matrix"));
  }
  const Eigen::Index n = static_cast<Eigen::Index>(a.rows);
  SymmetricEigen out;
  out.vectors = core::Matrix(a.rows, a.rows);
  if (n == 0) return out;
  Eigen::MatrixXd m(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j <= i; ++j) {
      m(i, j) = a(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    }
  }
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(m, Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) {
    return unexpected(core::MlError::linalg("symmetric eigensolver did not converge"));
  }
  // Eigen returns increasing values; walk them from the top.
  std::vector<Eigen::Index> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), Eigen::Index{0});
  const auto& values = solver.eigenvalues();
  std::stable_sort(order.begin(), order.end(), [&](Eigen::Index l, Eigen::Index r) {
    if (std::isnan(values(l))) return false;
    if (std::isnan(values(r))) return true;
    return values(l) > values(r);
  });
  out.values.resize(static_cast<std::size_t>(n));
  for (Eigen::Index t = 0; t < n; ++t) {
    const Eigen::Index src = order[static_cast<std::size_t>(t)];
    out.values[static_cast<std::size_t>(t)] = values(src);
    for (Eigen::Index i = 0; i < n; ++i) {
      out.vectors(static_cast<std::size_t>(i), static_cast<std::size_t>(t)) =
          solver.eigenvectors()(i, src);
    }
  }
  return out;
}

namespace {

// Below this size, or when the Lanczos basis would not be much smaller than the matrix, the
// full decomposition costs little and is exact whatever the spectrum.
constexpr std::size_t kPartialMinRows = 256;
// The shift sits this far above the bound: (σ − A) stays well conditioned (condition number
// about 2 / margin for a spectrum in [−1, 1]) while the top eigenvalues, mapped to
// 1 / (σ − λ), stand orders of magnitude above the rest.
constexpr double kShiftMargin = 1e-3;

// Rows per block column of the factorisation: a block's update is one large product, and an
// interrupt request is seen between two blocks (the factor of a matrix of 10,000 rows takes
// seconds even on an idle machine).
constexpr Eigen::Index kFactorBlock = 256;

// Thrown out of Spectra's iteration when an interrupt is requested (interrupt.hpp): Spectra
// has no other way to stop early. Caught in lanczos_leading.
struct InterruptedIteration {};

enum class Factored : unsigned char { Done, NotPositive, Interrupted };

// The lower Cholesky factor of the symmetric positive definite m, in place, block column by
// block column (the right-looking form: factor the diagonal block, solve the panel below
// it, update the trailing matrix), so that the factorisation can stop on request.
Factored blocked_cholesky(Eigen::MatrixXd& m) {
  const Eigen::Index n = m.rows();
  for (Eigen::Index k = 0; k < n; k += kFactorBlock) {
    if (core::interrupt_requested()) return Factored::Interrupted;
    const Eigen::Index b = std::min(kFactorBlock, n - k), rest = n - k - b;
    Eigen::LLT<Eigen::MatrixXd> diagonal(m.block(k, k, b, b));
    if (diagonal.info() != Eigen::Success) return Factored::NotPositive;
    m.block(k, k, b, b).triangularView<Eigen::Lower>() = diagonal.matrixL();
    if (rest == 0) continue;
    auto panel = m.block(k + b, k, rest, b);
    m.block(k, k, b, b).triangularView<Eigen::Lower>().adjoint().solveInPlace<Eigen::OnTheRight>(panel);
    m.block(k + b, k + b, rest, rest).selfadjointView<Eigen::Lower>().rankUpdate(panel, -1.0);
  }
  return Factored::Done;
}

// Spectra's shift-and-invert operator, y = (A − σ)⁻¹ x, with A − σ negative definite: the
// Cholesky factor L of σ − A solves it, negated. Each product looks for an interrupt request.
class ShiftedCholesky {
 public:
  using Scalar = double;

  explicit ShiftedCholesky(Eigen::MatrixXd shifted) : factor_(std::move(shifted)) {}
  Factored factor() { return blocked_cholesky(factor_); }
  Eigen::Index rows() const { return factor_.rows(); }
  Eigen::Index cols() const { return factor_.cols(); }
  // The shift is built into the factor; Spectra's call only restates it.
  void set_shift(double) {}
  void perform_op(const double* x_in, double* y_out) const {
    if (core::interrupt_requested()) throw InterruptedIteration{};
    const Eigen::Index n = rows();
    Eigen::Map<Eigen::VectorXd> y(y_out, n);
    y = Eigen::Map<const Eigen::VectorXd>(x_in, n);
    factor_.triangularView<Eigen::Lower>().solveInPlace(y);
    factor_.triangularView<Eigen::Lower>().adjoint().solveInPlace(y);
    y = -y;
  }

 private:
  Eigen::MatrixXd factor_;
};

SymmetricEigen leading_columns(SymmetricEigen full, std::size_t k) {
  const std::size_t n = full.vectors.rows();
  SymmetricEigen out;
  out.values.assign(full.values.begin(), full.values.begin() + static_cast<std::ptrdiff_t>(k));
  out.vectors = core::Matrix(n, k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) out.vectors(i, j) = full.vectors(i, j);
  }
  return out;
}

Result<SymmetricEigen, core::MlError> full_leading(core::MatrixView a, std::size_t k) {
  auto full = symmetric_eigen(a);
  if (!full) return unexpected(full.error());
  return leading_columns(std::move(*full), k);
}

// The Lanczos iteration on the shifted inverse; nullopt when it does not converge (the caller
// then decomposes fully), the interruption when one is requested during the factorisation or
// the iteration.
Result<std::optional<SymmetricEigen>, core::MlError> lanczos_leading(core::MatrixView a, std::size_t k,
                                                                     double sigma) {
  const auto n = static_cast<Eigen::Index>(a.rows);
  // A is symmetric: column j of the (column-major) copy is row j of A, read in its order.
  Eigen::MatrixXd shifted(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) {
      shifted(i, j) = -a(static_cast<std::size_t>(j), static_cast<std::size_t>(i));
    }
    shifted(j, j) += sigma;
  }
  ShiftedCholesky op(std::move(shifted));
  switch (op.factor()) {
    case Factored::Interrupted: return unexpected(core::interrupted_error(0));
    case Factored::NotPositive: return std::optional<SymmetricEigen>{};
    case Factored::Done: break;
  }
  const auto nev = static_cast<Eigen::Index>(k);
  const Eigen::Index ncv = std::min<Eigen::Index>(n, std::max<Eigen::Index>(2 * nev + 1, 20));
  Eigen::VectorXd values;
  Eigen::MatrixXd vectors;
  try {  // Spectra reports bad sizes and failed restarts by exceptions
    Spectra::SymEigsShiftSolver<ShiftedCholesky> solver(op, nev, ncv, sigma);
    solver.init();
    solver.compute(Spectra::SortRule::LargestMagn, 1000, 1e-12, Spectra::SortRule::LargestAlge);
    if (solver.info() != Spectra::CompInfo::Successful) return std::optional<SymmetricEigen>{};
    values = solver.eigenvalues();
    vectors = solver.eigenvectors();
  } catch (const InterruptedIteration&) {
    return unexpected(core::interrupted_error(0));
  } catch (const std::exception&) {
    return std::optional<SymmetricEigen>{};
  }
  if (values.size() != nev || !values.allFinite() || !vectors.allFinite()) return std::optional<SymmetricEigen>{};
  std::vector<Eigen::Index> order(static_cast<std::size_t>(nev));
  std::iota(order.begin(), order.end(), Eigen::Index{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](Eigen::Index l, Eigen::Index r) { return values(l) > values(r); });
  SymmetricEigen out;
  out.values.resize(k);
  out.vectors = core::Matrix(a.rows, k);
  for (std::size_t t = 0; t < k; ++t) {
    const Eigen::Index src = order[t];
    out.values[t] = values(src);
    for (Eigen::Index i = 0; i < n; ++i) out.vectors(static_cast<std::size_t>(i), t) = vectors(i, src);
  }
  return std::optional<SymmetricEigen>(std::move(out));
}

}  // namespace

Result<SymmetricEigen, core::MlError> symmetric_eigen_largest(core::MatrixView a, std::size_t k,
                                                              double bound) {
  if (a.rows != a.cols) {
    return unexpected(core::MlError::invalid_input("eigendecomposition requires a square matrix"));
  }
  const std::size_t n = a.rows;
  if (k > n) return unexpected(core::MlError::invalid_input("more eigenpairs requested than rows"));
  if (k == 0) return SymmetricEigen{{}, core::Matrix(n, 0)};
  if (n < kPartialMinRows || 4 * k + 20 > n) return full_leading(a, k);
  auto partial = lanczos_leading(a, k, bound + kShiftMargin);
  if (!partial) return unexpected(std::move(partial.error()));
  if (*partial) return std::move(**partial);
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  return full_leading(a, k);
}

}  // namespace verided::ml::linalg

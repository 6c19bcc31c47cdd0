#include "ml/linalg/symmetric_eigen.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ml/core/blas_threads.hpp"
#include "ml/linalg/internal/row_major.hpp"

namespace verided::ml::linalg {

Result<SymmetricEigen, core::MlError> symmetric_eigen(core::MatrixView a) {
  core::start_blas_threads();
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

}  // namespace verided::ml::linalg

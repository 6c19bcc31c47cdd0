// Eigen maps over the library's owned arrays for the dense products of the misc estimators.
// Private: Eigen must not reach a header the bindings include.
#pragma once

#include <Eigen/Dense>

#include <memory>

#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"

namespace verided::ml::misc::internal {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

inline Eigen::Map<RowMajor> map_of(core::Matrix& m) {
  return {m.values().data(), static_cast<Eigen::Index>(m.rows()),
          static_cast<Eigen::Index>(m.cols())};
}
inline Eigen::Map<const RowMajor> map_of(const core::Matrix& m) {
  return {m.values().data(), static_cast<Eigen::Index>(m.rows()),
          static_cast<Eigen::Index>(m.cols())};
}
// A row-major copy of selected rows of a view (all rows when `rows` is null).
template <class Rows>
RowMajor gather_rows(core::MatrixView x, const Rows& rows) {
  RowMajor out(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(x.cols));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t j = 0; j < x.cols; ++j) out(r, j) = x(rows[r], j);
  }
  return out;
}
inline RowMajor copy_of(core::MatrixView x) {
  RowMajor out(static_cast<Eigen::Index>(x.rows), static_cast<Eigen::Index>(x.cols));
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) out(i, j) = x(i, j);
  }
  return out;
}
inline core::Matrix to_matrix(const RowMajor& a) {
  core::Matrix out(static_cast<std::size_t>(a.rows()), static_cast<std::size_t>(a.cols()));
  std::copy(a.data(), a.data() + a.size(), out.values().begin());
  return out;
}

template <class Fitted, class E>
Result<std::unique_ptr<core::FittedModel>, E> boxed(Result<Fitted, E> fitted) {
  if (!fitted) return unexpected(fitted.error());
  return std::unique_ptr<core::FittedModel>(std::make_unique<Fitted>(std::move(*fitted)));
}

}  // namespace verided::ml::misc::internal

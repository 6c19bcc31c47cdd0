// Row-major Eigen copies and maps of the library's arrays, and the small steps every model
// of this component repeats (column means, the fitted column-count check). Private: Eigen
// must not reach a public header.
#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::decomposition::internal {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MapConst = Eigen::Map<const RowMajor>;

inline RowMajor to_row_major(core::MatrixView a) {
  RowMajor out(static_cast<Eigen::Index>(a.rows), static_cast<Eigen::Index>(a.cols));
  for (std::size_t i = 0; i < a.rows; ++i) {
    for (std::size_t j = 0; j < a.cols; ++j) {
      out(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = a(i, j);
    }
  }
  return out;
}

inline core::Matrix to_matrix(const RowMajor& a) {
  core::Matrix out(static_cast<std::size_t>(a.rows()), static_cast<std::size_t>(a.cols()));
  std::copy(a.data(), a.data() + a.size(), out.values().begin());
  return out;
}

inline core::MatrixView view_of(const RowMajor& a) {
  return core::MatrixView::row_major(a.data(), static_cast<std::size_t>(a.rows()),
                                     static_cast<std::size_t>(a.cols()));
}

inline MapConst map_of(const core::Matrix& m) {
  return MapConst(m.values().data(), static_cast<Eigen::Index>(m.rows()),
                  static_cast<Eigen::Index>(m.cols()));
}

inline Eigen::Map<const Eigen::RowVectorXd> map_of(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::RowVectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// The largest |value| of a, or 1 when a holds only zeros (or no finite largest value): the
// unit the fits divide their rows by, so that absolute floors and guards act at unit scale
// and squares of rows of 1e154 stay finite.
inline double unit_of(const RowMajor& a) {
  const double top = a.size() == 0 ? 0.0 : a.cwiseAbs().maxCoeff();
  return top > 0.0 && std::isfinite(top) ? top : 1.0;
}

// The mean of each column; zeros for a matrix without rows.
inline std::vector<double> column_means(const RowMajor& a) {
  std::vector<double> means(static_cast<std::size_t>(a.cols()), 0.0);
  if (a.rows() == 0) return means;
  Eigen::RowVectorXd m = a.colwise().sum() / static_cast<double>(a.rows());
  std::copy(m.data(), m.data() + m.size(), means.begin());
  return means;
}

// The transforms' first step: "{} features" texts, the fitted count first.
inline Result<void, core::MlError> check_features(std::size_t fitted, std::size_t given) {
  if (fitted == given) return {};
  return unexpected(core::MlError::shape_mismatch(fmt::format("{} features", fitted),
                                                  fmt::format("{} features", given)));
}

}  // namespace verided::ml::decomposition::internal

#include "ml/core/dataset.hpp"

namespace verided::ml::decomposition::internal {

// The dense check of the data-set operations: the matrix of a dense data set, or the
// InvalidInput of DataSet::expect_dense for a sparse one. Nothing else is looked at.
inline Result<const core::Matrix*, core::MlError> dense_matrix(const core::DataSet& data) {
  if (const core::Matrix* values = data.dense_values()) return values;
  return unexpected(core::expected_dense_error());
}

}  // namespace verided::ml::decomposition::internal

namespace verided::ml::decomposition::internal {

// The data-set form of a model's fit and transform: the dense check, fit on the matrix,
// transform of the same matrix; errors unchanged, and nothing kept of a failed transform.
template <class Model>
auto fit_transform_dataset(const Model& config, const core::DataSet& data) -> Result<
    std::pair<std::remove_cvref_t<decltype(*config.fit(core::MatrixView{}))>, core::DataSet>,
    core::MlError> {
  auto matrix = dense_matrix(data);
  if (!matrix) return unexpected(matrix.error());
  auto fitted = config.fit(**matrix);
  if (!fitted) return unexpected(fitted.error());
  auto out = Model::transform(*fitted, **matrix);
  if (!out) return unexpected(out.error());
  return std::pair{std::move(*fitted), core::DataSet::dense(std::move(*out))};
}

}  // namespace verided::ml::decomposition::internal

// Univariate feature selection: SelectKBest keeps the k columns that score best under one
// test — the ANOVA F statistic against class labels (f_classif), the F statistic of a
// univariate regression (f_regression), or the chi-square statistic of non-negative
// features against class labels (chi2: per class sums of the feature values as observed
// counts, the feature total shared out by class size as expected counts). P-values come from the library's special functions.
// Each distinct label is a class (core/class_labels.hpp). Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::decomposition {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::VectorView;

enum class ScoreFunc : std::uint8_t { FClassif, FRegression, Chi2 };

struct UnivariateScores {
  std::vector<double> scores, pvalues;  // one per feature
};

// Both F statistics are taken on each column (and f_regression's target) centred and
// divided by its own spread, which they do not move with: columns of 1e308, of 1e-300 and
// timestamps of 1e9 score as unit columns. A column holding NaN or an infinity scores NaN.
//
// check_x_y; at least 2 classes ("f_classif requires at least 2 classes"). A feature with
// no spread within the classes scores +inf (p 0) when the class means differ, else 0 (p 1).
Result<UnivariateScores, MlError> f_classif(MatrixView x, VectorView y);
// check_x_y; at least 3 rows ("f_regression requires at least 3 samples"); F with 1 and
// n − 2 degrees of freedom; a constant target or feature scores 0 with p 1.
Result<UnivariateScores, MlError> f_regression(MatrixView x, VectorView y);
// check_x_y; non-negative x ("chi2 input"); observed O[c, j] = Σ over the rows of class c of
// x_ij, expected E[c, j] = (n_c / n) · Σ_i x_ij; score Σ_c (O − E)² / E over the classes
// with E > 0 (a column of zeros scores 0, p 1); p from C − 1 degrees of freedom. The score
// grows with a column's scale: it is taken on the column over a power of two and scaled
// back, and a finite column whose score is beyond the largest double is refused with the
// non-finite rule's error.
Result<UnivariateScores, MlError> chi2(MatrixView x, VectorView y);

struct FittedSelectKBest {
  std::vector<std::size_t> selected;  // k column indices, ascending
  std::vector<double> scores, pvalues;
};

struct SelectKBest {
  std::size_t k = 10;
  ScoreFunc score_func = ScoreFunc::FClassif;

  // 1 <= k <= n_features (checked before the data), then the test; the k best scores win,
  // ties to the lower index, NaN scores last.
  Result<FittedSelectKBest, MlError> fit(MatrixView x, VectorView y) const;
  // The selected columns of x in ascending order, after a check that x has the fitted
  // column count ("{} features").
  static Result<Matrix, MlError> transform(const FittedSelectKBest& fitted, MatrixView x);
};

namespace feature_selection {
// The score function of a Python name ("f_classif", "f_regression", "chi2"), else nothing;
// kUnknownScoreFunc is the refusal's text with the name in the braces.
std::optional<ScoreFunc> score_func_from_name(std::string_view name);
inline constexpr std::string_view kUnknownScoreFunc =
    "Unknown score_func: '{}'. Use 'f_classif', 'f_regression', or 'chi2'.";
}  // namespace feature_selection

}  // namespace verided::ml::decomposition

// SparsePCA and DictionaryLearning: a dictionary of unit-norm atoms such that each centred
// sample is a sparse combination of them. Both centre x and alternate lasso coding of all
// samples with an update of every atom until the penalised objective stops changing; they
// differ in how transform codes new data (SparsePCA: lasso with penalty 1.0;
// DictionaryLearning: lasso with the fitted alpha, or orthogonal matching pursuit). Both
// serve as pipeline steps (transformer_boxes). Plain values; pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::decomposition {

using core::DataSet;
using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

// The settings SparsePCA and DictionaryLearning share.
struct DecompositionModel {
  std::size_t n_components = 2;
  double alpha = 1.0;  // not validated
  std::size_t max_iter = 1000;
  double tol = 1e-8;
  std::optional<std::uint64_t> random_state;

  // {"alpha": Float, "max_iter": Int, "n_components": Int, "tol": Float}.
  ParamMap params() const;
  // The same four keys applied by the library's key rule.
  Result<void, MlError> apply_params(const ParamMap& map);
};

enum class DictionaryTransformAlgorithm : std::uint8_t { LassoCd, Omp };

struct FittedSparsePCA {
  Matrix components;  // k × n_features atoms, unit norm or all zero
  std::vector<double> mean;
  std::size_t n_iter = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
};

struct FittedDictionaryLearning : FittedSparsePCA {
  double alpha = 1.0;
  DictionaryTransformAlgorithm transform_algorithm = DictionaryTransformAlgorithm::LassoCd;
};

struct SparsePCA : DecompositionModel {
  // check_finite; 1 <= n_components <= n_features; at least one row (InvalidInput "X has 0
  // samples": the centring needs a mean). Then learn_dictionary on the centred x.
  Result<FittedSparsePCA, MlError> fit(MatrixView x) const;
  // Lasso codes of x − mean with penalty 1.0, after the "{} features" check.
  static Result<Matrix, MlError> transform(const FittedSparsePCA& fitted, MatrixView x);
  static Result<std::pair<FittedSparsePCA, DataSet>, MlError> fit_transform_dataset(
      const SparsePCA& config, const DataSet& data);
  Result<SparsePCA, MlError> with_params(const ParamMap& map) const;
};

struct DictionaryLearning : DecompositionModel {
  DictionaryTransformAlgorithm transform_algorithm = DictionaryTransformAlgorithm::LassoCd;

  // As SparsePCA::fit, keeping alpha and the transform algorithm.
  Result<FittedDictionaryLearning, MlError> fit(MatrixView x) const;
  // Codes of x − mean: lasso with the fitted alpha, or orthogonal matching pursuit with at
  // most n_components atoms per sample.
  static Result<Matrix, MlError> transform(const FittedDictionaryLearning& fitted, MatrixView x);
  static Result<std::pair<FittedDictionaryLearning, DataSet>, MlError> fit_transform_dataset(
      const DictionaryLearning& config, const DataSet& data);
  Result<DictionaryLearning, MlError> with_params(const ParamMap& map) const;
};

namespace sparse_pca {

struct Dictionary {
  Matrix atoms;  // k × m
  std::size_t n_iter = 0;
};

// From a seeded normal start (normalised), alternate sparse_encode with penalty alpha and
// the atom update D_a = (CᵀX)_a / max((CᵀC)_aa, 1e-15), normalised; stop at max_iter or
// once the objective ‖X − C·D‖²/(2n) + alpha·Σ|C|/n changes by less than tol.
Dictionary learn_dictionary(MatrixView centred, std::size_t k, double alpha, std::size_t max_iter,
                            double tol, std::optional<std::uint64_t> random_state);

// Per sample, min ½‖x − Dᵀc‖² + λ‖c‖₁ by cyclic coordinate descent on D·Dᵀ and D·xᵀ, up to
// 100 sweeps or a largest change below 1e-6. A NaN row codes to zeros.
Matrix sparse_encode(MatrixView centred, const Matrix& dictionary, double penalty);

// Each row with Euclidean norm above 1e-15 divided by that norm; others unchanged.
void normalize_atoms(Matrix& atoms);

// Orthogonal matching pursuit per sample with at most `max_atoms` atoms.
Matrix omp_encode(MatrixView centred, const Matrix& dictionary, std::size_t max_atoms);

}  // namespace sparse_pca

}  // namespace verided::ml::decomposition

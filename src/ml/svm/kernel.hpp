// Kernel functions of the support vector machines: the four kinds, their pairwise function
// objects, the rows of a training kernel matrix, gamma resolution and the support-vector
// expansion that turns a fitted set of support vectors into decision values. Kernel objects
// are immutable once built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/blas_threads.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::svm {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::VectorView;

enum class SvmKernel : std::uint8_t { Linear = 0, Rbf = 1, Poly = 2, Sigmoid = 3 };

// "linear", "rbf", "poly" or "sigmoid".
std::string_view kernel_name(SvmKernel kind);
// Exact, case-sensitive match of the four names; anything else is none.
std::optional<SvmKernel> parse_kernel_name(std::string_view text);

class KernelFunction {
 public:
  virtual ~KernelFunction() = default;
  // Both rows must have the same length.
  virtual double operator()(VectorView a, VectorView b) const = 0;
  // Turns the dot products a·b_j of one row a with rows b_j into the kernel values, in
  // place; `a_norm` is ‖a‖² and `b_norms` the ‖b_j‖² (read by Rbf only, which takes
  // ‖a − b‖² as ‖a‖² + ‖b‖² − 2·a·b, clamped at 0 against cancellation).
  virtual void from_products(std::span<double> products, double a_norm,
                             std::span<const double> b_norms) const = 0;
  // True when the kernel depends on a − b only (Rbf): its products are then taken on rows
  // less a common centre, where ‖a‖² + ‖b‖² − 2·a·b keeps the digits that rows shifted by
  // 1e9 (timestamps) cancel away.
  virtual bool translation_invariant() const { return false; }
};

// The rows of the kernel matrix of one training matrix, for a solver. Row i comes from one
// matrix-vector product of x with x_i and one pass of the kernel over those products, with
// the squared row norms computed once here; its own entry is the diagonal value
// kernel(x_i, x_i), so that an Rbf row holds exactly 1 there. x is read in place when its
// rows are contiguous and the kernel is not translation-invariant (else copied once, less
// its column centres for an Rbf kernel) and must outlive this object. While it lives,
// OpenBLAS runs on the calling thread: one row is too little work to share out, and waking
// the pool for each of thousands of rows made a fit ten times slower.
class KernelRows {
 public:
  KernelRows(MatrixView x, const KernelFunction& kernel);

  std::size_t size() const { return view_.rows; }
  const std::vector<double>& diagonal() const { return diagonal_; }
  // Row i into out (size() values).
  void fill(std::size_t i, std::span<double> out) const;

 private:
  core::SerialBlasScope serial_;
  const KernelFunction& kernel_;
  Matrix owned_;  // a contiguous copy of x (centred for an Rbf kernel) when one is needed
  MatrixView view_;
  std::vector<double> norms_, diagonal_;
};

// Rbf is exp(−gamma·Σ(a_k − b_k)²) from the differences, so a row against itself is exactly
// 1; Poly raises by the real power function, a degree from 2^31 up stays a large positive
// exponent (the setting is unsigned).
std::unique_ptr<KernelFunction> build_kernel(SvmKernel kind, double gamma, double coef0,
                                             std::uint32_t degree);

// The configured gamma, or 1 / n_features when unset.
double resolve_gamma(std::optional<double> gamma, std::size_t n_features);

// The kernel settings a fitted model keeps (gamma resolved).
struct KernelSettings {
  SvmKernel kernel = SvmKernel::Rbf;
  double gamma = 0.0;
  double coef0 = 0.0;
  std::uint32_t degree = 3;
};

// The support vectors of a fitted kernel model with one coefficient each.
struct SupportExpansion {
  Matrix support_vectors;  // n_sv × n_features, rows in ascending training index
  std::vector<double> coefficients;
  std::size_t n_features = 0;
  KernelSettings kernel;
};

// ShapeMismatch "{} features" unless x has n_features columns.
Result<void, MlError> check_features(std::size_t n_features, MatrixView x);
// intercept + Σ kernel(sv_k, x_r)·coef_k for each row r. The kernel values come a block of
// rows at a time from one product of the block with the support vectors; each row's sum
// runs over the support vectors in stored order. OpenBLAS runs on the calling thread, as
// for the training rows.
Result<std::vector<double>, MlError> expand_plus(const SupportExpansion& model, double intercept,
                                                 MatrixView x);
// Σ kernel(sv_k, x_r)·coef_k − rho for each row r.
Result<std::vector<double>, MlError> expand_minus(const SupportExpansion& model, double rho,
                                                  MatrixView x);

}  // namespace verided::ml::svm

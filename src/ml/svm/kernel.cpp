/*
 * Evaluates the four kernels in two ways: directly on a pair of rows, or in bulk by turning a
 * matrix product into kernel values in place. KernelRows uses the bulk way to fill one training
 * row at a time for a solver, and expand uses it on blocks of new rows to sum a fitted model's
 * decision values. For a translation-invariant kernel both subtract column centres first, and the
 * squared norms must come from those same shifted rows. Mismatched lengths or indices inside the
 * kernels abort, while a wrong feature count in the caller's data comes back as an error.
 */
#include "ml/svm/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "ml/core/centring.hpp"

namespace verided::ml::svm {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMajor>;

// The map carries only the row and column counts and ignores the view's strides, so the values
// must lie row after row without gaps.
ConstRowMap map_rows(MatrixView contiguous) {
  return {contiguous.data, static_cast<Eigen::Index>(contiguous.rows),
          static_cast<Eigen::Index>(contiguous.cols)};
}

bool rows_contiguous(MatrixView x) {
  return x.rows <= 1 || (x.col_stride == 1 && x.row_stride == static_cast<std::ptrdiff_t>(x.cols));
}

std::vector<double> squared_norms(MatrixView contiguous) {
  const Eigen::VectorXd norms = map_rows(contiguous).rowwise().squaredNorm();
  return {norms.data(), norms.data() + norms.size()};
}

double dot(VectorView a, VectorView b) {
  if (a.size != b.size) {
    std::fputs("kernel rows differ in length\n", stderr);
    std::abort();
  }
  double s = 0.0;
  for (std::size_t k = 0; k < a.size; ++k) s += a[k] * b[k];
  return s;
}

class LinearKernel final : public KernelFunction {
 public:
  double operator()(VectorView a, VectorView b) const override { return dot(a, b); }
  // The dot products already are the linear kernel's values, so there is nothing to change.
  void from_products(std::span<double>, double, std::span<const double>) const override {}
};

class RbfKernel final : public KernelFunction {
 public:
  explicit RbfKernel(double gamma) : gamma_(gamma) {}
  double operator()(VectorView a, VectorView b) const override {
    if (a.size != b.size) {
      std::fputs("kernel rows differ in length\n", stderr);
      std::abort();
    }
    double s = 0.0;
    for (std::size_t k = 0; k < a.size; ++k) {
      const double d = a[k] - b[k];
      s += d * d;
    }
    return std::exp(-gamma_ * s);
  }
  void from_products(std::span<double> products, double a_norm,
                     std::span<const double> b_norms) const override {
    for (std::size_t j = 0; j < products.size(); ++j) {
      // For the one-column rows 1 and 3 this gives 1 + 9 − 2·3 = 4, the square of their
      // difference. A slightly negative result from rounding would otherwise give a kernel value
      // above 1 for a positive gamma.
      const double squared = std::max(a_norm + b_norms[j] - 2.0 * products[j], 0.0);
      products[j] = std::exp(-gamma_ * squared);
    }
  }
  bool translation_invariant() const override { return true; }

 private:
  double gamma_;
};

// The degree is held as a double but is always a whole number, so a negative base still has a real
// power: −2 to degree 3 gives −8, not NaN.
class PolyKernel final : public KernelFunction {
 public:
  PolyKernel(double gamma, double coef0, std::uint32_t degree)
      : gamma_(gamma), coef0_(coef0), degree_(static_cast<double>(degree)) {}
  double operator()(VectorView a, VectorView b) const override {
    return std::pow(gamma_ * dot(a, b) + coef0_, degree_);
  }
  void from_products(std::span<double> products, double, std::span<const double>) const override {
    for (double& p : products) p = std::pow(gamma_ * p + coef0_, degree_);
  }

 private:
  double gamma_, coef0_, degree_;
};

class SigmoidKernel final : public KernelFunction {
 public:
  SigmoidKernel(double gamma, double coef0) : gamma_(gamma), coef0_(coef0) {}
  double operator()(VectorView a, VectorView b) const override {
    return std::tanh(gamma_ * dot(a, b) + coef0_);
  }
  void from_products(std::span<double> products, double, std::span<const double>) const override {
    for (double& p : products) p = std::tanh(gamma_ * p + coef0_);
  }

 private:
  double gamma_, coef0_;
};

// Test rows per block: the block's kernel values against every support vector (block ×
// n_sv) stay within about 2 MiB.
std::size_t expansion_block_rows(std::size_t n_sv) {
  // 2^18 doubles are 2 MiB. 1000 support vectors give blocks of 262 rows and 100 give the cap of
  // 1024; above 8192 support vectors the floor of 32 rows holds and a block grows past that size.
  constexpr std::size_t kValues = std::size_t{1} << 18;
  return std::clamp<std::size_t>(kValues / std::max<std::size_t>(n_sv, 1), 32, 1024);
}

// Each result is start plus the weighted kernel values, less shift at the very end. The two public
// forms differ only in which of the two is zero, and so in whether the constant enters the
// rounding first or last.
Result<std::vector<double>, MlError> expand(const SupportExpansion& model, double start,
                                            double shift, MatrixView x) {
  if (auto ok = check_features(model.n_features, x); !ok) return std::unexpected(ok.error());
  // This prefilled value is already the full answer when there are no support vectors.
  std::vector<double> out(x.rows, start - shift);
  const MatrixView sv = model.support_vectors.view();
  if (sv.rows == 0 || x.rows == 0) return out;
  const auto kernel =
      build_kernel(model.kernel.kernel, model.kernel.gamma, model.kernel.coef0, model.kernel.degree);
  const core::SerialBlasScope serial;
  // A translation-invariant kernel is expanded about the support vectors' centres, which
  // both sides give up alike (see KernelFunction::translation_invariant).
  const bool centre = kernel->translation_invariant();
  // Other kernels get zero centres, so the copying loop below can subtract without a branch.
  const std::vector<double> centres =
      centre ? core::column_centres(sv) : std::vector<double>(sv.cols, 0.0);
  const Matrix centred = centre ? core::centred_rows(sv, centres) : Matrix();
  // This view may point into centred, which therefore has to live until the last block is done.
  const MatrixView support_rows = centre ? centred.view() : sv;
  const std::vector<double> sv_norms = squared_norms(support_rows);
  const ConstRowMap support = map_rows(support_rows);
  const std::size_t block = expansion_block_rows(sv.rows);
  RowMajor rows, values;
  for (std::size_t first = 0; first < x.rows; first += block) {
    const std::size_t count = std::min(block, x.rows - first);
    rows.resize(static_cast<Eigen::Index>(count), static_cast<Eigen::Index>(x.cols));
    // Copying element by element accepts any stride in x and leaves the block contiguous for the
    // product.
    for (std::size_t r = 0; r < count; ++r)
      for (std::size_t c = 0; c < x.cols; ++c) rows(r, c) = x(first + r, c) - centres[c];
    const Eigen::VectorXd norms = rows.rowwise().squaredNorm();
    values.noalias() = rows * support.transpose();
    for (std::size_t r = 0; r < count; ++r) {
      // The span covers one row of values, which is contiguous because the matrix is row-major;
      // from_products then overwrites the dot products there with kernel values.
      const std::span<double> row(values.row(static_cast<Eigen::Index>(r)).data(), sv.rows);
      kernel->from_products(row, norms[static_cast<Eigen::Index>(r)], sv_norms);
      double s = start;
      for (std::size_t k = 0; k < sv.rows; ++k) s += row[k] * model.coefficients[k];
      out[first + r] = s - shift;
    }
  }
  return out;
}

}  // namespace

std::string_view kernel_name(SvmKernel kind) {
  switch (kind) {
    case SvmKernel::Linear: return "linear";
    case SvmKernel::Rbf: return "rbf";
    case SvmKernel::Poly: return "poly";
    case SvmKernel::Sigmoid: return "sigmoid";
  }
  return "rbf";
}

std::optional<SvmKernel> parse_kernel_name(std::string_view text) {
  if (text == "linear") return SvmKernel::Linear;
  if (text == "rbf") return SvmKernel::Rbf;
  if (text == "poly") return SvmKernel::Poly;
  if (text == "sigmoid") return SvmKernel::Sigmoid;
  return std::nullopt;
}

// Rbf ignores coef0 and degree, and Linear ignores all three settings.
std::unique_ptr<KernelFunction> build_kernel(SvmKernel kind, double gamma, double coef0,
                                             std::uint32_t degree) {
  switch (kind) {
    case SvmKernel::Linear: return std::make_unique<LinearKernel>();
    case SvmKernel::Rbf: return std::make_unique<RbfKernel>(gamma);
    case SvmKernel::Poly: return std::make_unique<PolyKernel>(gamma, coef0, degree);
    case SvmKernel::Sigmoid: return std::make_unique<SigmoidKernel>(gamma, coef0);
  }
  return std::make_unique<LinearKernel>();
}

// A configured gamma is passed through unchecked, even 0; unset with 4 features it becomes 0.25.
double resolve_gamma(std::optional<double> gamma, std::size_t n_features) {
  return gamma ? *gamma : 1.0 / static_cast<double>(n_features);
}

// Only a reference to the kernel is kept, so the kernel must outlive this object as well.
KernelRows::KernelRows(MatrixView x, const KernelFunction& kernel)
    : kernel_(kernel), view_(x), diagonal_(x.rows) {
  if (kernel.translation_invariant()) {
    owned_ = core::centred_rows(x, core::column_centres(x));
    view_ = owned_.view();
  } else if (!rows_contiguous(x)) {
    owned_ = Matrix::copy_of(x);
    view_ = owned_.view();
  }
  // The norms are taken after view_ has settled on its final rows, since fill combines them with
  // products of those same rows.
  norms_ = squared_norms(view_);
  for (std::size_t i = 0; i < view_.rows; ++i) diagonal_[i] = kernel(view_.row(i), view_.row(i));
}

void KernelRows::fill(std::size_t i, std::span<double> out) const {
  if (i >= view_.rows || out.size() != view_.rows) {
    std::fputs("kernel row index beyond the training matrix\n", stderr);
    std::abort();
  }
  const ConstRowMap x = map_rows(view_);
  Eigen::Map<Eigen::VectorXd> products(out.data(), static_cast<Eigen::Index>(out.size()));
  products.noalias() = x * x.row(static_cast<Eigen::Index>(i)).transpose();
  kernel_.from_products(out, norms_[i], norms_);
  // The product route can miss the diagonal by rounding, so the directly computed value replaces
  // it and the row agrees exactly with diagonal().
  out[i] = diagonal_[i];
}

// Only the column count is compared, so a matrix with no rows passes if its width is right.
Result<void, MlError> check_features(std::size_t n_features, MatrixView x) {
  if (x.cols != n_features)
    return std::unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features),
                                                   fmt::format("{} features", x.cols)));
  return {};
}

Result<std::vector<double>, MlError> expand_plus(const SupportExpansion& model, double intercept,
                                                 MatrixView x) {
  return expand(model, intercept, 0.0, x);
}

Result<std::vector<double>, MlError> expand_minus(const SupportExpansion& model, double rho,
                                                  MatrixView x) {
  return expand(model, 0.0, rho, x);
}

}  // namespace verided::ml::svm

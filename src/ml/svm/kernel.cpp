#include "ml/svm/kernel.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace verided::ml::svm {
namespace {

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

 private:
  double gamma_;
};

class PolyKernel final : public KernelFunction {
 public:
  PolyKernel(double gamma, double coef0, std::uint32_t degree)
      : gamma_(gamma), coef0_(coef0), degree_(static_cast<double>(degree)) {}
  double operator()(VectorView a, VectorView b) const override {
    return std::pow(gamma_ * dot(a, b) + coef0_, degree_);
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

 private:
  double gamma_, coef0_;
};

Result<std::vector<double>, MlError> expand(const SupportExpansion& model, double start,
                                            double shift, MatrixView x) {
  if (auto ok = check_features(model.n_features, x); !ok) return std::unexpected(ok.error());
  const auto kernel =
      build_kernel(model.kernel.kernel, model.kernel.gamma, model.kernel.coef0, model.kernel.degree);
  const MatrixView sv = model.support_vectors.view();
  std::vector<double> out(x.rows);
  for (std::size_t r = 0; r < x.rows; ++r) {
    double s = start;
    const VectorView row = x.row(r);
    for (std::size_t k = 0; k < sv.rows; ++k) s += (*kernel)(sv.row(k), row) * model.coefficients[k];
    out[r] = s - shift;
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

double resolve_gamma(std::optional<double> gamma, std::size_t n_features) {
  return gamma ? *gamma : 1.0 / static_cast<double>(n_features);
}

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

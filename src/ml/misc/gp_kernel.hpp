// The covariance functions of Gaussian process regression: four leaf kernels with one
// positive hyper-parameter each (Matern also has a fixed smoothness) and the sum and
// product of two kernels. A kernel is a small tree owned by value; copies are deep. Its
// hyper-parameters are exchanged as a vector of natural logarithms (θ), the space in which
// the regressor searches them.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ml/core/array.hpp"

namespace verided::ml::misc {

struct RbfKernel {
  double length_scale = 1.0;
  bool operator==(const RbfKernel&) const = default;
};
struct MaternKernel {
  double length_scale = 1.0;
  double nu = 1.5;  // fixed: +inf, 0.5 and 1.5 have closed forms, anything else is 2.5
  bool operator==(const MaternKernel&) const = default;
};
struct WhiteKernel {
  double noise_level = 1.0;
  bool operator==(const WhiteKernel&) const = default;
};
struct ConstantKernel {
  double constant_value = 1.0;
  bool operator==(const ConstantKernel&) const = default;
};

class GpKernel {
 public:
  // Two exclusively owned children, copied deeply.
  struct Pair {
    std::unique_ptr<GpKernel> left, right;
    Pair(GpKernel l, GpKernel r);
    Pair(const Pair& other);
    Pair& operator=(const Pair& other);
    Pair(Pair&&) noexcept = default;
    Pair& operator=(Pair&&) noexcept = default;
    bool operator==(const Pair& other) const;
  };
  struct Sum : Pair {
    using Pair::Pair;
  };
  struct Product : Pair {
    using Pair::Pair;
  };
  using Node = std::variant<RbfKernel, MaternKernel, WhiteKernel, ConstantKernel, Sum, Product>;

  GpKernel() : node_(RbfKernel{}) {}
  GpKernel(RbfKernel k) : node_(k) {}
  GpKernel(MaternKernel k) : node_(k) {}
  GpKernel(WhiteKernel k) : node_(k) {}
  GpKernel(ConstantKernel k) : node_(k) {}
  static GpKernel sum(GpKernel left, GpKernel right);
  static GpKernel product(GpKernel left, GpKernel right);

  const Node& node() const { return node_; }

  // n_a × n_b entries k(a_i, b_j). White recognises K(X, X) only when a and b are the same
  // stored array (same data pointer and row count, at least one row).
  core::Matrix compute(core::MatrixView a, core::MatrixView b) const;
  std::size_t n_params() const;
  std::vector<double> theta() const;
  // Same shape with parameters e^θ in theta()'s order. REQUIRES: θ.size() == n_params().
  GpKernel with_theta(const std::vector<double>& theta) const;
  // One line, e.g. Sum(Rbf(RbfKernel { length_scale: 2.0 }), White(WhiteKernel { noise_level: 1e-5
  // })).
  std::string describe() const;

  bool operator==(const GpKernel&) const = default;

 private:
  explicit GpKernel(Node node) : node_(std::move(node)) {}
  void append_theta(std::vector<double>& out) const;
  GpKernel rebuild(const std::vector<double>& theta, std::size_t& at) const;
  Node node_;
};

}  // namespace verided::ml::misc

/*
 * Evaluates covariance matrices between two sets of rows and converts a kernel tree to and from
 * its vector of log parameters. Evaluation recurses through sums and products down to the leaves;
 * the Rbf and Matern leaves reduce each pair of rows to a squared distance and map that to an
 * entry, and composites combine their children's matrices entry by entry. theta() and with_theta()
 * both walk the left child before the right, and that shared order is what matches each vector
 * element to its parameter.
 */
#include "ml/misc/gp_kernel.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/text_forms.hpp"

namespace verided::ml::misc {

namespace {

using verided::core::text_forms::float_debug;

// The loop bound comes from a alone, so b must have at least as many columns as a.
double squared_distance(core::MatrixView a, std::size_t i, core::MatrixView b, std::size_t j) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.cols; ++k) {
    const double d = a(i, k) - b(j, k);
    s += d * d;
  }
  return s;
}

// Entry receives the squared distance, so Rbf needs no square root and the Matern forms take their
// own.
template <class Entry>
core::Matrix by_distance(core::MatrixView a, core::MatrixView b, Entry entry) {
  core::Matrix out(a.rows, b.rows);
  for (std::size_t i = 0; i < a.rows; ++i) {
    for (std::size_t j = 0; j < b.rows; ++j) out(i, j) = entry(squared_distance(a, i, b, j));
  }
  return out;
}

// With s = 4 and length_scale 2, r is 1: nu = 1.5 gives exp(-1.732) * 2.732, about 0.483, and the
// final 2.5 form gives about 0.524.
core::Matrix matern(const MaternKernel& k, core::MatrixView a, core::MatrixView b) {
  const double l = k.length_scale, nu = k.nu;
  // Infinity needs its own test: its distance from 0.5 and 1.5 is infinite, so it would otherwise
  // fall through to the 2.5 form. The limit equals the Rbf kernel, exp(-r²/2).
  if (nu == std::numeric_limits<double>::infinity()) {
    return by_distance(a, b, [&](double s) {
      const double r = std::sqrt(s) / l;
      return std::exp((r * -0.5) * r);
    });
  }
  if (std::abs(nu - 0.5) < 1e-10) {
    return by_distance(a, b, [&](double s) { return std::exp(-std::sqrt(s) / l); });
  }
  if (std::abs(nu - 1.5) < 1e-10) {
    return by_distance(a, b, [&](double s) {
      const double p = std::sqrt(s) / l * 1.7320508075688772;
      return std::exp(-p) * (p + 1.0);
    });
  }
  return by_distance(a, b, [&](double s) {
    const double r = std::sqrt(s) / l;
    const double q = r * 2.23606797749979;
    return std::exp(-q) * (r * 1.6666666666666667 * r + (q + 1.0));
  });
}

}  // namespace

GpKernel::Pair::Pair(GpKernel l, GpKernel r)
    : left(std::make_unique<GpKernel>(std::move(l))),
      right(std::make_unique<GpKernel>(std::move(r))) {}
// Dereferences both children of other, so a moved-from pair, whose pointers are null, must not be
// copied.
GpKernel::Pair::Pair(const Pair& other)
    : left(std::make_unique<GpKernel>(*other.left)),
      right(std::make_unique<GpKernel>(*other.right)) {}
GpKernel::Pair& GpKernel::Pair::operator=(const Pair& other) {
  // The full copy is built before the move assignment releases the old children, so an exception
  // while copying leaves this pair unchanged, and other may even lie inside this pair's own tree.
  if (this != &other) *this = Pair(other);
  return *this;
}
bool GpKernel::Pair::operator==(const Pair& other) const {
  return *left == *other.left && *right == *other.right;
}

GpKernel GpKernel::sum(GpKernel left, GpKernel right) {
  return GpKernel(Node(Sum(std::move(left), std::move(right))));
}
GpKernel GpKernel::product(GpKernel left, GpKernel right) {
  return GpKernel(Node(Product(std::move(left), std::move(right))));
}

core::Matrix GpKernel::compute(core::MatrixView a, core::MatrixView b) const {
  if (const auto* k = std::get_if<RbfKernel>(&node_)) {
    // Twice the squared length scale: length_scale 2 gives 8, so s = 4 yields exp(-0.5), about
    // 0.607.
    const double g = k->length_scale * k->length_scale * 2.0;
    return by_distance(a, b, [&](double s) { return std::exp(-s / g); });
  }
  if (const auto* k = std::get_if<MaternKernel>(&node_)) return matern(*k, a, b);
  if (const auto* k = std::get_if<WhiteKernel>(&node_)) {
    core::Matrix out(a.rows, b.rows, 0.0);
    // Identity is judged by storage, not by values: an equal copy of the rows gets an all-zero
    // matrix, as noise is not shared between separate sets.
    const bool same = a.data == b.data && a.rows == b.rows && a.rows > 0 &&
                      a.row_stride == b.row_stride && a.col_stride == b.col_stride;
    if (same) {
      for (std::size_t i = 0; i < a.rows; ++i) out(i, i) = k->noise_level;
    }
    return out;
  }
  if (const auto* k = std::get_if<ConstantKernel>(&node_)) {
    return core::Matrix(a.rows, b.rows, k->constant_value);
  }
  const bool is_sum = std::holds_alternative<Sum>(node_);
  // Sum and Product are unrelated variant alternatives, so the casts give both branches one type
  // and bind to the stored pair without a deep copy.
  const Pair& pair = is_sum ? static_cast<const Pair&>(std::get<Sum>(node_))
                            : static_cast<const Pair&>(std::get<Product>(node_));
  // The left matrix doubles as the result. For K(X, X), Constant 2 and White 0.5 sum to 2.5 on the
  // diagonal and 2 elsewhere; their product is 1 and 0.
  core::Matrix out = pair.left->compute(a, b);
  const core::Matrix right = pair.right->compute(a, b);
  auto values = out.values();
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = is_sum ? values[i] + right.values()[i] : values[i] * right.values()[i];
  }
  return out;
}

std::size_t GpKernel::n_params() const {
  if (const auto* s = std::get_if<Sum>(&node_)) return s->left->n_params() + s->right->n_params();
  if (const auto* p = std::get_if<Product>(&node_)) {
    return p->left->n_params() + p->right->n_params();
  }
  // Each leaf counts once; Matern's nu is left out because it is not part of theta.
  return 1;
}

// Appends in depth-first order, left before right. A parameter of 0 becomes -inf, which rebuild()
// turns back into 0.
void GpKernel::append_theta(std::vector<double>& out) const {
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, RbfKernel> || std::is_same_v<K, MaternKernel>) {
          out.push_back(std::log(k.length_scale));
        } else if constexpr (std::is_same_v<K, WhiteKernel>) {
          out.push_back(std::log(k.noise_level));
        } else if constexpr (std::is_same_v<K, ConstantKernel>) {
          out.push_back(std::log(k.constant_value));
        } else {
          k.left->append_theta(out);
          k.right->append_theta(out);
        }
      },
      node_);
}

std::vector<double> GpKernel::theta() const {
  std::vector<double> out;
  out.reserve(n_params());
  append_theta(out);
  return out;
}

// The cursor at is shared by reference across the recursion, so each leaf consumes exactly one
// element and the next leaf continues after it.
GpKernel GpKernel::rebuild(const std::vector<double>& theta, std::size_t& at) const {
  return std::visit(
      [&](const auto& k) -> GpKernel {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, RbfKernel>) {
          return RbfKernel{std::exp(theta[at++])};
        } else if constexpr (std::is_same_v<K, MaternKernel>) {
          // nu is carried over from the existing leaf, since theta holds no entry for it.
          return MaternKernel{std::exp(theta[at++]), k.nu};
        } else if constexpr (std::is_same_v<K, WhiteKernel>) {
          return WhiteKernel{std::exp(theta[at++])};
        } else if constexpr (std::is_same_v<K, ConstantKernel>) {
          return ConstantKernel{std::exp(theta[at++])};
        } else {
          // Separate statements fix the order; as arguments of one call the two rebuilds could run
          // in either order and swap the children's parameters.
          GpKernel left = k.left->rebuild(theta, at);
          GpKernel right = k.right->rebuild(theta, at);
          return GpKernel(Node(K(std::move(left), std::move(right))));
        }
      },
      node_);
}

GpKernel GpKernel::with_theta(const std::vector<double>& theta) const {
  std::size_t at = 0;
  return rebuild(theta, at);
}

std::string GpKernel::describe() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, RbfKernel>) {
          return fmt::format("Rbf(RbfKernel {{ length_scale: {} }})", float_debug(k.length_scale));
        } else if constexpr (std::is_same_v<K, MaternKernel>) {
          return fmt::format("Matern(MaternKernel {{ length_scale: {}, nu: {} }})",
                             float_debug(k.length_scale), float_debug(k.nu));
        } else if constexpr (std::is_same_v<K, WhiteKernel>) {
          return fmt::format("White(WhiteKernel {{ noise_level: {} }})",
                             float_debug(k.noise_level));
        } else if constexpr (std::is_same_v<K, ConstantKernel>) {
          return fmt::format("Constant(ConstantKernel {{ constant_value: {} }})",
                             float_debug(k.constant_value));
        } else {
          // Only Sum and Product reach this branch, so anything that is not Sum is Product.
          const char* name = std::is_same_v<K, Sum> ? "Sum" : "Product";
          return fmt::format("{}({}, {})", name, k.left->describe(), k.right->describe());
        }
      },
      node_);
}

}  // namespace verided::ml::misc

/*
 * Trains the weights and biases of a two-layer network and maps rows to hidden-unit probabilities.
 * Rows of w are hidden units and columns are features, so multiplying by the transpose goes up and
 * multiplying by w goes down. Each batch goes up, down and up again before the parameters move.
 * The order of random draws is part of the result: adding or moving one changes what later draws
 * yield for the same seed. The fitted transform repeats just the upward step.
 */
#include "ml/misc/rbm.hpp"

#include <cmath>
#include <numeric>

#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/misc/internal/eigen_views.hpp"
#include "ml/misc/naive_bayes.hpp"

namespace verided::ml::misc {

namespace {

using core::Matrix;
using core::MatrixView;
using internal::map_of;
using internal::RowMajor;

// Returns an evaluated matrix, not a lazy Eigen expression, so the result does not refer to
// temporaries of the argument. For a very negative v exp overflows to inf and the result is 0.
template <class Expression>
RowMajor sigmoid(const Expression& z) {
  return z.unaryExpr([](double v) { return 1.0 / (std::exp(-v) + 1.0); });
}

}  // namespace

Result<FittedBernoulliRBM, MlError> fit_bernoulli_rbm(const BernoulliRbmConfig& config,
                                                      MatrixView x) {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  // Counts from a parameter map are signed: a negative one is refused like 0 rather than
  // read as a huge unsigned size.
  if (config.n_components < 1) {
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  }
  if (config.batch_size < 1) {
    return unexpected(MlError::invalid_parameter("batch_size", "must be >= 1"));
  }
  if (auto ok = core::check_count("n_iter", config.n_iter); !ok) return unexpected(ok.error());

  const std::size_t n = x.rows, dims = x.cols;
  const auto k_count = static_cast<std::size_t>(config.n_components);
  const auto batch = static_cast<std::size_t>(config.batch_size);
  const double rate = config.learning_rate;
  auto rng = core::make_rng(config.random_state);

  RowMajor w(static_cast<Eigen::Index>(k_count), static_cast<Eigen::Index>(dims));
  for (Eigen::Index k = 0; k < w.rows(); ++k) {
    for (Eigen::Index j = 0; j < w.cols(); ++j) {
      const double u1 = core::draws::uniform_f64(rng);
      const double u2 = core::draws::uniform_f64(rng);
      // Box-Muller: two uniforms make one normal draw, scaled to a standard deviation of 0.01. The
      // floor keeps a u1 of 0 from reaching log as -inf.
      w(k, j) = (std::sqrt(std::log(std::max(u1, 1e-15)) * -2.0) * 0.01) *
                std::cos(u2 * 6.283185307179586);
    }
  }
  Eigen::RowVectorXd hidden_bias = Eigen::RowVectorXd::Zero(w.rows());
  Eigen::RowVectorXd visible_bias = Eigen::RowVectorXd::Zero(w.cols());

  const RowMajor rows = internal::copy_of(x);
  std::vector<std::size_t> order(n);
  // Capped at n, so a huge batch_size does not cause a huge allocation.
  RowMajor xb(static_cast<Eigen::Index>(std::min(batch, n)), w.cols());
  for (std::int64_t epoch = 0; epoch < config.n_iter; ++epoch) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(static_cast<std::uint64_t>(epoch)));
    // Refilled each epoch, so the permutation depends on the generator alone and not on the
    // previous order.
    std::iota(order.begin(), order.end(), std::size_t{0});
    core::draws::shuffle(rng, order);
    for (std::size_t start = 0; start < n; start += batch) {
      // With 10 rows and a batch size of 4 the batches hold 4, 4 and 2 rows.
      const std::size_t m = std::min(start + batch, n) - start;
      const auto mm = static_cast<Eigen::Index>(m);
      auto block = xb.topRows(mm);
      for (std::size_t r = 0; r < m; ++r) {
        block.row(static_cast<Eigen::Index>(r)) =
            rows.row(static_cast<Eigen::Index>(order[start + r]));
      }
      const RowMajor h_pos = sigmoid((block * w.transpose()).rowwise() + hidden_bias);
      RowMajor h_sample(h_pos.rows(), h_pos.cols());
      for (Eigen::Index i = 0; i < h_pos.rows(); ++i) {
        for (Eigen::Index k = 0; k < h_pos.cols(); ++k) {
          // The downward step uses these sampled states, while the updates below use the
          // probabilities.
          h_sample(i, k) = core::draws::uniform_f64(rng) < h_pos(i, k) ? 1.0 : 0.0;
        }
      }
      const RowMajor v_neg = sigmoid((h_sample * w).rowwise() + visible_bias);
      const RowMajor h_neg = sigmoid((v_neg * w.transpose()).rowwise() + hidden_bias);
      const double md = static_cast<double>(m);
      // Both phases are already evaluated from the old parameters, so changing w first does not
      // affect the bias steps. Dividing by the actual row count averages a short last batch
      // correctly.
      w += (h_pos.transpose() * block - h_neg.transpose() * v_neg) * (rate / md);
      visible_bias += rate * (block.colwise().sum() / md - v_neg.colwise().sum() / md);
      hidden_bias += rate * (h_pos.colwise().sum() / md - h_neg.colwise().sum() / md);
    }
  }

  FittedBernoulliRBM model;
  model.components = internal::to_matrix(w);
  model.hidden_bias.assign(hidden_bias.data(), hidden_bias.data() + hidden_bias.size());
  model.visible_bias.assign(visible_bias.data(), visible_bias.data() + visible_bias.size());
  model.n_iter = static_cast<std::uint64_t>(config.n_iter);
  model.n_features = dims;
  model.n_components = k_count;
  return model;
}

Result<Matrix, MlError> FittedBernoulliRBM::transform(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  const Eigen::Map<const Eigen::RowVectorXd> bias(hidden_bias.data(),
                                                  static_cast<Eigen::Index>(hidden_bias.size()));
  return internal::to_matrix(
      sigmoid((internal::copy_of(x) * map_of(components).transpose()).rowwise() + bias));
}

}  // namespace verided::ml::misc

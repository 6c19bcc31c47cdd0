// TSNE: t-distributed stochastic neighbour embedding. Distances between rows become
// symmetric affinities P (a per-row bandwidth searched for the target perplexity); a
// seeded small start is moved by gradient descent with momentum and per-coordinate gains
// for exactly n_iter iterations so the Student-t affinities of the embedding match P.
// Two-dimensional embeddings use the Barnes-Hut approximation of the repulsion (QuadTree,
// one query per point on the ordered parallel map, so results do not depend on the thread
// count); others the exact gradient. Fit only. Plain values; pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::decomposition {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

struct FittedTSNE {
  Matrix embedding;            // n_samples × n_components, centred
  double kl_divergence = 0.0;  // of the last iteration's gradient (exaggerated if then)
  std::size_t n_iter = 0;
};

struct TSNE {
  std::size_t n_components = 2;
  double perplexity = 30.0;
  double learning_rate = 200.0;
  std::size_t n_iter = 1000;
  std::optional<std::uint64_t> random_state;
  double theta = 0.5;  // Barnes-Hut when n_components is 2 and theta > 0
  double early_exaggeration = 12.0;
  std::size_t early_exaggeration_iter = 250;

  // check_finite; at least 2 rows ("t-SNE requires at least 2 samples"); n_components >= 1;
  // perplexity > 0 ("must be positive") and < n_samples ("perplexity ({}) must be less
  // than n_samples ({})"; a NaN passes both).
  Result<FittedTSNE, MlError> fit(MatrixView x) const;
  // {"learning_rate": Float, "n_components": Int, "n_iter": Int, "perplexity": Float,
  //  "theta": Float}.
  ParamMap params() const;
};

namespace tsne {

struct Gradient {
  Matrix grad;
  double kl = 0.0;
};

// P from the n × n distance matrix: per row a search of the Gaussian's precision over the
// row's squared distances relative to its largest (so at any scale of the data), doubled or
// halved until the entropy ln(perplexity) is bracketed and then bisected to within 1e-5 of
// it; then (C + Cᵀ)/(2n) floored at 1e-12 off the diagonal.
Matrix joint_probabilities(const Matrix& distances, double perplexity);
// The exact gradient and KL divergence of embedding y against P·exaggeration.
Gradient exact_gradient(const Matrix& y, const Matrix& p, double exaggeration);
// The same with the repulsion from a QuadTree over the two-dimensional y; the normalisation
// sum leaves out each point's pairing with itself, so as theta goes to 0 this tends to the
// exact gradient.
Gradient barnes_hut_gradient(const Matrix& y, const Matrix& p, double theta, double exaggeration);

}  // namespace tsne

}  // namespace verided::ml::decomposition

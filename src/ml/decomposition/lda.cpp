/*
 * Fits a topic-word matrix to non-negative counts and turns rows into topic shares, with every
 * matrix product passing through one row normaliser. The fit validates its input, draws a random
 * topic matrix, then alternates: document shares come from the current topics, and new topics come
 * from those shares. Transform repeats the document half alone, using the topics and the α stored
 * in the fitted state, so it needs no configuration object.
 */
#include "ml/decomposition/lda.hpp"

#include <cmath>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/internal/dense.hpp"

namespace verided::ml::decomposition {

namespace {

using internal::RowMajor;

Matrix normalized(const RowMajor& m) {
  Matrix out = internal::to_matrix(m);
  lda::normalize_rows(out);
  return out;
}

core::ParamValue optional_float(const std::optional<double>& v) {
  if (v) return *v;
  return core::ParamNone{};
}

}  // namespace

namespace lda {
void normalize_rows(Matrix& m) {
  for (std::size_t i = 0; i < m.rows(); ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < m.cols(); ++j) sum += m(i, j);
    // Written as a negation so that a NaN sum skips the row too; a row {1, 3} becomes {0.25,
    // 0.75}.
    if (!(sum > 0.0)) continue;
    for (std::size_t j = 0; j < m.cols(); ++j) m(i, j) /= sum;
  }
}
}  // namespace lda

Result<FittedLatentDirichletAllocation, MlError> LatentDirichletAllocation::fit(
    MatrixView x_view) const {
  if (auto finite = core::check_finite(x_view); !finite) return unexpected(finite.error());
  if (auto sign = core::check_non_negative(x_view, "LDA input (document-term matrix)"); !sign) {
    return unexpected(sign.error());
  }
  // Must precede the 1 / k defaults below, which would otherwise divide by zero.
  if (n_components == 0)
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  if (x_view.rows == 0) return unexpected(MlError::invalid_input("X has 0 samples"));
  const double k = static_cast<double>(n_components);
  const double alpha = doc_topic_prior.value_or(1.0 / k), eta = topic_word_prior.value_or(1.0 / k);
  auto rng = core::make_rng(random_state);
  Matrix topics(n_components, x_view.cols);
  // The small offset keeps each entry above zero even for a draw of 0, so every row has a positive
  // sum to divide by.
  for (double& v : topics.values()) v = core::draws::uniform_f64(rng) + 1e-10;
  lda::normalize_rows(topics);

  const RowMajor x = internal::to_row_major(x_view);
  Matrix docs(x_view.rows, n_components);
  for (std::size_t t = 0; t < max_iter; ++t) {
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(t));
    docs = normalized((x * internal::map_of(topics).transpose()).array() + alpha);
    // Uses the shares just computed, not those of the previous iteration.
    Matrix estimate = normalized((internal::map_of(docs).transpose() * x).array() + eta);
    if (learning_method == LdaLearningMethod::Batch) {
      topics = std::move(estimate);
    } else {
      // The first step has rho = 1 and drops the random start entirely; with a decay of 0.7 the
      // second has 2^-0.7, about 0.62.
      const double rho = std::pow(static_cast<double>(t + 1), -learning_decay);
      topics =
          normalized(internal::map_of(topics) * (1.0 - rho) + internal::map_of(estimate) * rho);
    }
  }
  FittedLatentDirichletAllocation fitted;
  fitted.components = std::move(topics);
  fitted.n_iter = max_iter;
  fitted.n_features = x_view.cols;
  fitted.doc_topic_prior = alpha;
  // These shares predate the last topic update, so transforming the training rows generally gives
  // slightly different values.
  fitted.doc_topic = std::move(docs);
  return fitted;
}

Result<Matrix, MlError> LatentDirichletAllocation::transform(
    const FittedLatentDirichletAllocation& fitted, MatrixView x) {
  if (auto sign = core::check_non_negative(x, "LDA transform input"); !sign) {
    return unexpected(sign.error());
  }
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  // An all-zero row leaves just the prior in each cell: with four topics and α = 0.25, every share
  // is 0.25.
  return normalized(
      (internal::to_row_major(x) * internal::map_of(fitted.components).transpose()).array() +
      fitted.doc_topic_prior);
}

ParamMap LatentDirichletAllocation::params() const {
  using verided::core::saturating_narrow;
  // An unset prior is reported as None, not as the 1 / k that fit derives.
  return {{"doc_topic_prior", optional_float(doc_topic_prior)},
          {"learning_decay", learning_decay},
          {"max_iter", saturating_narrow<std::int64_t>(max_iter)},
          {"n_components", saturating_narrow<std::int64_t>(n_components)},
          {"topic_word_prior", optional_float(topic_word_prior)}};
}

}  // namespace verided::ml::decomposition

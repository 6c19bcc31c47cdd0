// LatentDirichletAllocation, the library's topic model, in its deterministic alternating
// form: from a seeded random topic-word start, every iteration takes the doc-topic step
// D = rows-normalised(X·Tᵀ + α) and the topic-word step T = rows-normalised(Dᵀ·X + η)
// (blended by a decaying step in the online method). This is a fixed-point heuristic, not
// variational Bayes: it runs max_iter iterations with no convergence test. Transform is one
// doc-topic step against the fitted T. Plain values; pure functions.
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

enum class LdaLearningMethod : std::uint8_t { Batch, Online };

struct FittedLatentDirichletAllocation {
  Matrix components;  // T, k × n_features, rows summing to 1
  std::size_t n_iter = 0;
  std::size_t n_features = 0;
  double doc_topic_prior = 0.0;  // the α used
  Matrix doc_topic;              // D of the last iteration (zeros when none ran)
};

struct LatentDirichletAllocation {
  std::size_t n_components = 10;
  std::size_t max_iter = 10;
  std::optional<double> doc_topic_prior;   // α; absent: 1 / k
  std::optional<double> topic_word_prior;  // η; absent: 1 / k
  double learning_decay = 0.7;
  LdaLearningMethod learning_method = LdaLearningMethod::Batch;
  std::optional<std::uint64_t> random_state;

  // check_finite; non-negative ("LDA input (document-term matrix)"); k >= 1; at least one
  // row ("X has 0 samples").
  Result<FittedLatentDirichletAllocation, MlError> fit(MatrixView x) const;
  // Non-negative ("LDA transform input", NaN refused), the "{} features" check, then
  // rows-normalised(X·Tᵀ + α).
  static Result<Matrix, MlError> transform(const FittedLatentDirichletAllocation& fitted,
                                           MatrixView x);
  // {"doc_topic_prior": Float or None, "learning_decay": Float, "max_iter": Int,
  //  "n_components": Int, "topic_word_prior": Float or None}.
  ParamMap params() const;
};

namespace lda {
// Each row whose left-to-right sum is > 0 divided by it; others (sum <= 0 or NaN) unchanged.
void normalize_rows(Matrix& m);
}  // namespace lda

}  // namespace verided::ml::decomposition

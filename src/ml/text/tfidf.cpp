/*
 * Learns a weight per column from a count matrix and applies it to count matrices of the same
 * width. Fitting turns document frequencies into weights; transforming rebuilds the matrix row by
 * row from its positive entries, weights them and normalizes the rows last. The vectorizer
 * versions run the count vectorizer first and hand its matrix to the transformer.
 */
#include "ml/text/tfidf.hpp"

#include <cmath>

#include <fmt/format.h>

namespace verided::ml::text {

// A row holding 3 and 4 becomes 0.6 and 0.8 under L2, or 3/7 and 4/7 under L1.
void normalize_rows(SparseMatrix& matrix, Norm norm) {
  if (norm == Norm::None) return;
  for (std::size_t r = 0; r + 1 < matrix.indptr.size(); ++r) {
    const std::size_t begin = matrix.indptr[r], end = matrix.indptr[r + 1];
    double sum = 0.0;
    for (std::size_t k = begin; k < end; ++k) {
      const double v = matrix.data[k];
      sum += norm == Norm::L1 ? std::fabs(v) : v * v;
    }
    if (!(sum > 0.0)) continue;
    const double scale = norm == Norm::L1 ? sum : std::sqrt(sum);
    for (std::size_t k = begin; k < end; ++k) matrix.data[k] /= scale;
  }
}

Result<FittedTfidfTransformer, MlError> TfidfTransformer::fit(const SparseMatrix& counts) const {
  if (counts.rows == 0 || counts.cols == 0) {
    return unexpected(MlError::invalid_input("count matrix must have at least 1 row and 1 column"));
  }
  std::vector<double> df(counts.cols, 0.0);
  for (std::size_t k = 0; k < counts.data.size(); ++k) {
    // Each stored positive entry adds one document, which relies on a row storing a column at most
    // once, as the count vectorizer's rows do.
    if (counts.data[k] > 0.0 && counts.indices[k] < counts.cols) df[counts.indices[k]] += 1.0;
  }
  const auto n = static_cast<double>(counts.rows);
  std::vector<double> idf(counts.cols, 1.0);
  if (use_idf) {
    for (std::size_t j = 0; j < counts.cols; ++j) {
      if (smooth_idf) {
        // Smoothing acts like one extra document containing every term, so an unseen column cannot
        // divide by zero. With n = 3, a df of 1 gives ln(4/2) + 1, about 1.69.
        idf[j] = std::log((n + 1.0) / (df[j] + 1.0)) + 1.0;
      } else if (df[j] > 0.0) {
        // Without smoothing, a column with df 0 keeps its initial weight of 1.
        idf[j] = std::log(n / df[j]) + 1.0;
      }
    }
  }
  return FittedTfidfTransformer{std::move(idf), norm, use_idf, sublinear_tf};
}

Result<SparseMatrix, MlError> FittedTfidfTransformer::transform(const SparseMatrix& counts) const {
  if (counts.cols != idf.size()) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", idf.size()),
                                              fmt::format("{} columns", counts.cols)));
  }
  SparseMatrix out;
  out.rows = counts.rows;
  out.cols = counts.cols;
  out.indptr.reserve(counts.rows + 1);
  out.indptr.push_back(0);
  out.indices.reserve(counts.data.size());
  out.data.reserve(counts.data.size());
  for (std::size_t r = 0; r < counts.rows; ++r) {
    const std::size_t begin = r < counts.indptr.size() ? counts.indptr[r] : 0;
    // Rows beyond the end of indptr are treated as empty.
    const std::size_t end = r + 1 < counts.indptr.size() ? counts.indptr[r + 1] : begin;
    for (std::size_t k = begin; k < end; ++k) {
      double v = counts.data[k];
      if (!(v > 0.0)) continue;
      // A count of 1 stays 1 and a count of 4 becomes about 2.39; the test above keeps zero and
      // negatives away from the logarithm.
      if (sublinear_tf) v = std::log(v) + 1.0;
      if (use_idf) v *= idf[counts.indices[k]];
      out.indices.push_back(counts.indices[k]);
      out.data.push_back(v);
    }
    out.indptr.push_back(out.indices.size());
  }
  // Normalizing has to follow the weighting, or the weights would undo the unit length.
  normalize_rows(out, norm);
  return out;
}

Result<SparseMatrix, MlError> FittedTfidfVectorizer::transform(
    std::span<const std::string> documents) const {
  auto raw = counts.transform(documents);
  if (!raw) return unexpected(raw.error());
  return weights.transform(*raw);
}

Result<FittedTfidfVectorizer, MlError> TfidfVectorizer::fit(
    std::span<const std::string> corpus) const {
  // The training counts are needed only to learn the weights.
  auto counted = counting().fit_transform(corpus);
  if (!counted) return unexpected(counted.error());
  auto weights = weighting().fit(counted->second);
  if (!weights) return unexpected(weights.error());
  return FittedTfidfVectorizer{std::move(counted->first), std::move(*weights)};
}

Result<std::pair<FittedTfidfVectorizer, SparseMatrix>, MlError> TfidfVectorizer::fit_transform(
    std::span<const std::string> corpus) const {
  // Repeats the steps of fit rather than calling it, because fit discards the counts and the
  // corpus would have to be analyzed once more.
  auto counted = counting().fit_transform(corpus);
  if (!counted) return unexpected(counted.error());
  auto weights = weighting().fit(counted->second);
  if (!weights) return unexpected(weights.error());
  auto weighted = weights->transform(counted->second);
  if (!weighted) return unexpected(weighted.error());
  return std::pair{FittedTfidfVectorizer{std::move(counted->first), std::move(*weights)},
                   std::move(*weighted)};
}

}  // namespace verided::ml::text

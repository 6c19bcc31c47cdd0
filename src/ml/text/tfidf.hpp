// TF-IDF: TfidfTransformer learns one inverse-document-frequency weight per column of a
// count matrix and re-weights count matrices with it (optional sublinear counts, the
// weight, a row norm); TfidfVectorizer chains the count vectorizer and the transformer from
// raw documents to weighted rows. Plain values; fitted records are read-only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/text/count.hpp"

namespace verided::ml::text {

enum class Norm : std::uint8_t { L1 = 0, L2 = 1, None = 2 };

// Scales the values of every row in place so that their absolute sum (L1) or their sum of
// squares (L2) is 1; a row whose sum is 0 is left as it is.
void normalize_rows(SparseMatrix& matrix, Norm norm);

struct FittedTfidfTransformer {
  std::vector<double> idf;  // one weight per column
  Norm norm = Norm::L2;
  bool use_idf = true;
  bool sublinear_tf = false;

  // ShapeMismatch "{} features" / "{} columns" when the column count is not idf's length.
  // Entries that are not above 0 (zero, negative, NaN) are dropped.
  Result<SparseMatrix, MlError> transform(const SparseMatrix& counts) const;
};

struct TfidfTransformer {
  bool use_idf = true;
  bool smooth_idf = true;
  bool sublinear_tf = false;
  Norm norm = Norm::L2;

  // InvalidInput "count matrix must have at least 1 row and 1 column" for an empty shape.
  // Only entries above 0 count towards a column's document frequency.
  Result<FittedTfidfTransformer, MlError> fit(const SparseMatrix& counts) const;
};

struct FittedTfidfVectorizer {
  FittedCountVectorizer counts;
  FittedTfidfTransformer weights;

  const std::vector<std::string>& feature_names() const { return counts.feature_names; }
  Result<SparseMatrix, MlError> transform(std::span<const std::string> documents) const;
};

// Every setting of the count vectorizer plus those of the transformer.
struct TfidfVectorizer : CountVectorizer {
  bool use_idf = true;
  bool smooth_idf = true;
  bool sublinear_tf = false;
  Norm norm = Norm::L2;

  const CountVectorizer& counting() const { return *this; }
  TfidfTransformer weighting() const { return {use_idf, smooth_idf, sublinear_tf, norm}; }

  Result<FittedTfidfVectorizer, MlError> fit(std::span<const std::string> corpus) const;
  Result<std::pair<FittedTfidfVectorizer, SparseMatrix>, MlError> fit_transform(
      std::span<const std::string> corpus) const;
};

}  // namespace verided::ml::text

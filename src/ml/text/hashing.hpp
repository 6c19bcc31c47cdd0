// HashingVectorizer: documents to a fixed number of columns without a vocabulary. Every
// term is hashed with 64-bit FNV-1a (no seed, so every process agrees): the hash modulo
// n_features picks the column, its top bit the sign of the contribution. Building only
// checks the settings and compiles the analyzer; the built form is read-only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"
#include "ml/text/analyzer.hpp"
#include "ml/text/count.hpp"
#include "ml/text/tfidf.hpp"

namespace verided::ml::text {

struct FittedHashingVectorizer {
  std::size_t n_features = 0;
  Analyzer analyzer;
  Norm norm = Norm::L2;
  bool alternate_sign = true;

  // InvalidInput "corpus must not be empty" for no documents. Colliding terms add up; a
  // value within 1e-15 of 0 after the row norm is not stored.
  Result<SparseMatrix, MlError> transform(std::span<const std::string> documents) const;
};

struct HashingVectorizer {
  // Signed so that a negative width from a parameter map is refused rather than wrapped.
  std::int64_t n_features = 1 << 20;
  bool lowercase = true;
  bool alternate_sign = true;
  StopWords stop_words;
  std::string token_pattern = kDefaultTokenPattern;
  std::int64_t min_n = 1;
  std::int64_t max_n = 1;
  AnalyzerKind analyzer = AnalyzerKind::Word;
  Norm norm = Norm::L2;

  // n_features first ("n_features", "must be >= 1, got {}"), then the analyzer's checks.
  Result<FittedHashingVectorizer, MlError> build() const;
  Result<std::pair<FittedHashingVectorizer, SparseMatrix>, MlError> fit_transform(
      std::span<const std::string> documents) const;
};

}  // namespace verided::ml::text

// CountVectorizer: learns a vocabulary from a corpus and turns documents into a sparse
// matrix of term counts, one row per document and one column per term, the columns in
// ascending byte order of the terms. Document-frequency limits and a size cap shape the
// vocabulary; a fixed vocabulary skips learning. Configurations and fitted records are
// plain values; a fitted record may be used by several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/text/analyzer.hpp"

namespace verided::ml::text {

using core::SparseMatrix;
using Vocabulary = std::unordered_map<std::string, std::size_t>;

// A document-frequency limit: a fraction of the corpus in [0, 1] or an absolute count.
struct DfLimit {
  enum class Tag : std::uint8_t { Fraction = 0, Count = 1 };
  Tag tag = Tag::Fraction;
  double fraction = 1.0;
  std::size_t count = 0;

  static DfLimit of_fraction(double value) { return {Tag::Fraction, value, 0}; }
  static DfLimit of_count(std::size_t value) { return {Tag::Count, 0.0, value}; }
  // For a corpus of n documents: floor(n * fraction) raised to at least 1, or the count.
  std::size_t effective(std::size_t n_documents) const;
};

struct FittedCountVectorizer {
  std::vector<std::string> feature_names;  // the terms in column order
  Analyzer analyzer;
  Vocabulary vocabulary;                       // term -> column; its size is the column count
  std::unordered_set<std::string> stop_words;  // empty when no stop words are set
  bool binary = false;

  std::size_t n_features() const { return vocabulary.size(); }
  // InvalidInput "corpus must not be empty" for no documents; terms outside the vocabulary
  // are ignored, so a row may be empty.
  Result<SparseMatrix, MlError> transform(std::span<const std::string> documents) const;
};

struct CountVectorizer {
  DfLimit max_df = DfLimit::of_fraction(1.0);
  DfLimit min_df = DfLimit::of_count(1);
  // Signed so that a negative cap from a parameter map is refused rather than wrapped.
  std::optional<std::int64_t> max_features;
  StopWords stop_words;
  std::string token_pattern = kDefaultTokenPattern;
  std::int64_t min_n = 1;
  std::int64_t max_n = 1;
  std::optional<Vocabulary> vocabulary;
  bool lowercase = true;
  bool binary = false;
  AnalyzerKind analyzer = AnalyzerKind::Word;

  // Checks in order: the n-gram range, max_df, min_df, max_features, an empty corpus, the
  // pattern; a fixed vocabulary must map its terms below its size. A learned vocabulary
  // that ends up empty is InvalidInput "after applying min_df/max_df/max_features,
  // vocabulary is empty — all terms were filtered out".
  Result<FittedCountVectorizer, MlError> fit(std::span<const std::string> corpus) const;
  // fit, then transform of the same corpus.
  Result<std::pair<FittedCountVectorizer, SparseMatrix>, MlError> fit_transform(
      std::span<const std::string> corpus) const;

  AnalyzerConfig analyzer_config() const;
};

}  // namespace verided::ml::text

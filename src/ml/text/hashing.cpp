/*
 * Maps documents to sparse rows of fixed width by hashing terms instead of learning a vocabulary.
 * Building validates the settings and compiles the analyzer; no corpus is involved, so
 * fit_transform is just a build followed by a transform. Each document becomes a list of signed
 * column hits, which are sorted, summed per column, scaled by the row norm and appended to the
 * matrix.
 */
#include "ml/text/hashing.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/fnv1a.hpp"

namespace verided::ml::text {

Result<FittedHashingVectorizer, MlError> HashingVectorizer::build() const {
  if (n_features < 1) {
    return unexpected(
        MlError::invalid_parameter("n_features", fmt::format("must be >= 1, got {}", n_features)));
  }
  AnalyzerConfig config;
  config.token_pattern = token_pattern;
  config.min_n = min_n;
  config.max_n = max_n;
  config.stop_words = stop_words.resolve();
  config.lowercase = lowercase;
  config.kind = analyzer;
  // The analyzer reports its own errors for the n-gram range and the pattern, so nothing here
  // checks them.
  auto built = Analyzer::build(std::move(config));
  if (!built) return unexpected(built.error());
  return FittedHashingVectorizer{static_cast<std::size_t>(n_features), std::move(*built), norm,
                                 alternate_sign};
}

Result<std::pair<FittedHashingVectorizer, SparseMatrix>, MlError> HashingVectorizer::fit_transform(
    std::span<const std::string> documents) const {
  auto built = build();
  if (!built) return unexpected(built.error());
  auto matrix = built->transform(documents);
  if (!matrix) return unexpected(matrix.error());
  return std::pair{std::move(*built), std::move(*matrix)};
}

Result<SparseMatrix, MlError> FittedHashingVectorizer::transform(
    std::span<const std::string> documents) const {
  if (documents.empty()) return unexpected(MlError::invalid_input("corpus must not be empty"));
  SparseMatrix out;
  out.rows = documents.size();
  out.cols = n_features;
  out.indptr.reserve(documents.size() + 1);
  out.indptr.push_back(0);
  std::vector<std::pair<std::size_t, double>> hits;
  std::vector<std::pair<std::size_t, double>> row;
  for (const std::string& document : documents) {
    auto terms = analyzer.analyze(document);
    if (!terms) return unexpected(terms.error());
    hits.clear();
    for (const std::string& term : *terms) {
      const std::uint64_t h = verided::core::fnv1a64(term);
      const double sign = alternate_sign && (h >> 63) != 0 ? -1.0 : 1.0;
      // The modulo needs a nonzero width, which build guarantees by refusing anything below 1.
      hits.emplace_back(static_cast<std::size_t>(h % n_features), sign);
    }
    // Sums per column in term order, so the result does not depend on the sort.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    row.clear();
    // Hits (3, +1), (7, -1), (3, +1) become (3, 2), (7, -1). Under L2 the sum is then 4 + 1 = 5
    // and both values are divided by sqrt(5).
    for (const auto& [column, value] : hits) {
      if (!row.empty() && row.back().first == column) {
        row.back().second += value;
      } else {
        row.emplace_back(column, value);
      }
    }
    // The norm counts every column hit, cancelled ones included.
    double sum = 0.0;
    for (const auto& entry : row) {
      sum += norm == Norm::L1 ? std::fabs(entry.second) : entry.second * entry.second;
    }
    // A row with no terms, or one whose hits all cancelled, has sum 0; a scale of 1 avoids
    // dividing by it.
    const double scale = norm == Norm::None || !(sum > 0.0) ? 1.0
                         : norm == Norm::L1                 ? sum
                                                            : std::sqrt(sum);
    for (const auto& [column, value] : row) {
      const double v = value / scale;
      // Drops columns where opposite signs cancelled. The negated comparison would drop a NaN as
      // well.
      if (!(std::fabs(v) > 1e-15)) continue;
      out.indices.push_back(column);
      out.data.push_back(v);
    }
    out.indptr.push_back(out.indices.size());
  }
  return out;
}

}  // namespace verided::ml::text

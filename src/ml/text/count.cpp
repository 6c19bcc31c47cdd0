/*
 * Turns raw documents into sparse rows of term counts. Fitting checks the settings, builds an
 * analyzer, then either adopts a supplied vocabulary or counts how many documents hold each term,
 * filters by those counts and numbers the surviving terms in sorted order. Transforming runs the
 * fitted analyzer over each document, looks its terms up in the vocabulary and appends one row at
 * a time. The fitted record carries analyzer and vocabulary together, so a column keeps the
 * meaning it got at fit.
 */
#include "ml/text/count.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"

namespace verided::ml::text {

namespace {

using verided::core::text_forms::float_display;

// Absolute counts pass unchecked: 0 or a count above the corpus size is accepted and simply
// compared in fit.
Result<void, MlError> check_df(std::string_view name, const DfLimit& limit) {
  if (limit.tag != DfLimit::Tag::Fraction) return {};
  const double v = limit.fraction;
  if (v >= 0.0 && v <= 1.0) return {};  // NaN fails both comparisons
  return unexpected(MlError::invalid_parameter(
      std::string(name), fmt::format("fraction must be in [0.0, 1.0], got {}", float_display(v))));
}

MlError empty_corpus() { return MlError::invalid_input("corpus must not be empty"); }

// Columns of a fixed vocabulary must exist in a matrix of its size.
Result<void, MlError> check_fixed_vocabulary(const Vocabulary& vocabulary) {
  // Three terms numbered 0, 1 and 3 are refused, since column 3 lies outside a matrix of width 3.
  std::size_t largest = 0;
  for (const auto& [term, index] : vocabulary) largest = std::max(largest, index);
  // An empty map needs its own test, because its largest index stays 0 and 0 is not below a size
  // of 0.
  if (vocabulary.empty() || largest < vocabulary.size()) return {};
  return unexpected(MlError::invalid_parameter(
      "vocabulary", fmt::format("indices must be below the number of terms ({}), got {}",
                                vocabulary.size(), largest)));
}

}  // namespace

// With 10 documents a fraction of 0.25 gives floor(2.5) = 2, and 0.05 gives 0, raised to 1. A
// negative or NaN fraction would make the cast undefined, so check_df has to run first, as fit
// does.
std::size_t DfLimit::effective(std::size_t n_documents) const {
  if (tag == Tag::Count) return count;
  const double scaled = std::floor(static_cast<double>(n_documents) * fraction);
  const auto value = static_cast<std::size_t>(scaled);
  return value == 0 ? 1 : value;
}

AnalyzerConfig CountVectorizer::analyzer_config() const {
  AnalyzerConfig config;
  config.token_pattern = token_pattern;
  config.min_n = min_n;
  config.max_n = max_n;
  config.stop_words = stop_words.resolve();
  config.lowercase = lowercase;
  config.kind = analyzer;
  return config;
}

Result<FittedCountVectorizer, MlError> CountVectorizer::fit(
    std::span<const std::string> corpus) const {
  if (auto ok = check_ngram_range(min_n, max_n); !ok) return unexpected(ok.error());
  if (auto ok = check_df("max_df", max_df); !ok) return unexpected(ok.error());
  if (auto ok = check_df("min_df", min_df); !ok) return unexpected(ok.error());
  if (max_features) {
    if (auto ok = core::check_count("max_features", *max_features); !ok) {
      return unexpected(ok.error());
    }
  }
  if (corpus.empty()) return unexpected(empty_corpus());

  auto built = Analyzer::build(analyzer_config());
  if (!built) return unexpected(built.error());
  // Analyzer has a private default constructor, so the record can only be created once one has
  // been built. The initializers are positional and follow the field order of the struct.
  FittedCountVectorizer fitted{{}, std::move(*built), {}, {}, binary};
  if (auto words = stop_words.resolve()) fitted.stop_words = std::move(*words);

  // With a fixed vocabulary the documents are not analyzed, and the frequency limits and the size
  // cap have no effect on the result.
  if (vocabulary) {
    if (auto ok = check_fixed_vocabulary(*vocabulary); !ok) return unexpected(ok.error());
    fitted.vocabulary = *vocabulary;
    std::vector<std::pair<std::string, std::size_t>> entries(vocabulary->begin(),
                                                             vocabulary->end());
    // The map iterates in no useful order; sorting by column lines the names up with the columns.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    fitted.feature_names.reserve(entries.size());
    for (auto& entry : entries) fitted.feature_names.push_back(std::move(entry.first));
    return fitted;
  }

  std::unordered_map<std::string, std::size_t> document_frequency;
  std::unordered_set<std::string_view> seen;
  for (const std::string& document : corpus) {
    auto terms = fitted.analyzer.analyze(document);
    if (!terms) return unexpected(terms.error());
    // The views in seen point into the previous document's terms, which are gone by now, so they
    // must be cleared before an insert could compare against them.
    seen.clear();
    for (const std::string& term : *terms) {
      // Counts documents, not occurrences: a document with terms a, b, a adds 1 to a and 1 to b.
      if (!seen.insert(term).second) continue;
      ++document_frequency[term];
    }
  }

  const std::size_t upper = max_df.effective(corpus.size());
  const std::size_t lower = min_df.effective(corpus.size());
  std::vector<std::pair<std::string, std::size_t>> kept;
  kept.reserve(document_frequency.size());
  for (auto& [term, df] : document_frequency) {
    // Both bounds are inclusive. If lower exceeds upper nothing is kept, and the empty-vocabulary
    // error below is returned.
    if (lower <= df && df <= upper) kept.emplace_back(term, df);
  }
  auto by_term = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::sort(kept.begin(), kept.end(), by_term);
  if (max_features && static_cast<std::uint64_t>(*max_features) < kept.size()) {
    // Highest frequency first, ties by term; the sort is total on distinct terms.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      // With a cap of 2 and frequencies a:1, b:3, c:3, d:3, the terms b and c stay.
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    kept.resize(static_cast<std::size_t>(*max_features));
    // The cut left the terms in frequency order; columns are numbered by term, so they are sorted
    // again.
    std::sort(kept.begin(), kept.end(), by_term);
  }
  if (kept.empty()) {
    return unexpected(MlError::invalid_input(
        "after applying min_df/max_df/max_features, vocabulary is empty \u2014 all terms were "
        "filtered out"));
  }
  fitted.feature_names.reserve(kept.size());
  fitted.vocabulary.reserve(kept.size());
  for (auto& [term, df] : kept) {
    // The map copies the term before the next line moves it away, and the current length of
    // feature_names is the column that term is about to take.
    fitted.vocabulary.emplace(term, fitted.feature_names.size());
    fitted.feature_names.push_back(std::move(term));
  }
  return fitted;
}

Result<std::pair<FittedCountVectorizer, SparseMatrix>, MlError> CountVectorizer::fit_transform(
    std::span<const std::string> corpus) const {
  auto fitted = fit(corpus);
  if (!fitted) return unexpected(fitted.error());
  auto counts = fitted->transform(corpus);
  if (!counts) return unexpected(counts.error());
  return std::pair{std::move(*fitted), std::move(*counts)};
}

Result<SparseMatrix, MlError> FittedCountVectorizer::transform(
    std::span<const std::string> documents) const {
  if (documents.empty()) return unexpected(empty_corpus());
  SparseMatrix out;
  out.rows = documents.size();
  out.cols = vocabulary.size();
  out.indptr.reserve(documents.size() + 1);
  // Row r occupies indptr[r] up to indptr[r + 1], hence the leading 0 and one more entry than
  // there are rows.
  out.indptr.push_back(0);
  std::vector<std::size_t> columns;
  for (const std::string& document : documents) {
    auto terms = analyzer.analyze(document);
    if (!terms) return unexpected(terms.error());
    columns.clear();
    for (const std::string& term : *terms) {
      if (auto it = vocabulary.find(term); it != vocabulary.end()) columns.push_back(it->second);
    }
    std::sort(columns.begin(), columns.end());
    // Equal columns are adjacent after the sort, so each run becomes one entry: columns 4, 1, 4
    // sort to 1, 4, 4 and store 1 at column 1 and 2 at column 4, or 1 at both when binary.
    for (std::size_t i = 0; i < columns.size();) {
      std::size_t j = i;
      while (j < columns.size() && columns[j] == columns[i]) ++j;
      out.indices.push_back(columns[i]);
      out.data.push_back(binary ? 1.0 : static_cast<double>(j - i));
      i = j;
    }
    out.indptr.push_back(out.indices.size());
  }
  return out;
}

}  // namespace verided::ml::text

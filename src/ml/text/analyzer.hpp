// The analyzer of the text vectorizers: one document (UTF-8) in, the ordered list of terms
// they count or hash out. Word n-grams over the tokens of a pattern, character n-grams over
// the whole text, or character n-grams inside each token padded with a space either side.
// An Analyzer is built once per fit (validating its settings, compiling the pattern) and is
// immutable afterwards; any number of threads may analyze with it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"
#include "regex/regex.hpp"

namespace verided::ml::text {

using core::MlError;

enum class AnalyzerKind : std::uint8_t { Word = 0, Char = 1, CharWb = 2 };

// The stop-word setting of a vectorizer configuration.
struct StopWords {
  enum class Tag : std::uint8_t { None = 0, English = 1, Custom = 2 };
  Tag tag = Tag::None;
  std::unordered_set<std::string> custom;  // read only for Custom

  static StopWords none() { return {}; }
  static StopWords english() { return {Tag::English, {}}; }
  static StopWords of(std::unordered_set<std::string> words) {
    return {Tag::Custom, std::move(words)};
  }
  // The resolved set: none, a new copy of the English list, or a copy of the custom set.
  std::optional<std::unordered_set<std::string>> resolve() const;
};

inline constexpr const char* kDefaultTokenPattern = "(?u)\\b\\w\\w+\\b";

struct AnalyzerConfig {
  std::string token_pattern = kDefaultTokenPattern;
  // Signed so that a negative bound from a parameter map is refused rather than wrapped.
  std::int64_t min_n = 1;
  std::int64_t max_n = 1;
  std::optional<std::unordered_set<std::string>> stop_words;
  bool lowercase = true;
  AnalyzerKind kind = AnalyzerKind::Word;
};

// InvalidParameter "ngram_range" for min_n < 1 ("min_n must be >= 1, got {}") or
// max_n < min_n ("min_n ({}) must be <= max_n ({})").
Result<void, MlError> check_ngram_range(std::int64_t min_n, std::int64_t max_n);

class Analyzer {
 public:
  // The n-gram range first, then the pattern ("token_pattern", "invalid regex: {}"): the
  // pattern is compiled whatever the kind, so a bad one fails even for Char.
  static Result<void, MlError> validate(const AnalyzerConfig& config);
  static Result<Analyzer, MlError> build(AnalyzerConfig config);

  // The terms of one document in order, duplicates kept. Only a caller's own pattern can
  // fail here, when the backtracking engine gives up on a document (InvalidInput); the
  // default pattern never does.
  Result<std::vector<std::string>, MlError> analyze(std::string_view document) const;

  AnalyzerKind kind() const { return kind_; }
  std::size_t min_n() const { return min_n_; }
  std::size_t max_n() const { return max_n_; }
  bool lowercase() const { return lowercase_; }
  const std::optional<std::unordered_set<std::string>>& stop_words() const { return stop_words_; }

 private:
  Analyzer() = default;
  Result<std::vector<std::string>, MlError> tokens(std::string_view text) const;

  // Absent for the default pattern, which a dedicated scanner matches directly.
  std::optional<regex::Regex> pattern_;
  std::size_t min_n_ = 1, max_n_ = 1;
  std::optional<std::unordered_set<std::string>> stop_words_;
  AnalyzerKind kind_ = AnalyzerKind::Word;
  bool lowercase_ = true;
};

}  // namespace verided::ml::text

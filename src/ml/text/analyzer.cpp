/*
 * Turns a document into the terms a text vectoriser counts. build checks the settings and compiles
 * the token pattern once; analyze then lowercases if asked, cuts the text into characters or
 * tokens, and joins these into n-grams. The default pattern is left uncompiled, and the empty
 * pattern_ sends tokens to a hand-written scanner. Lengths are counted in Unicode scalars, not
 * bytes, so multi-byte characters stay whole.
 */
#include "ml/text/analyzer.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "ml/text/stop_words.hpp"

namespace verided::ml::text {

namespace {

namespace utf8 = verided::core::utf8;

// Letters, marks, decimal digits and connector punctuation: the word characters of the
// default pattern's Unicode mode.
bool is_word_char(char32_t c) {
  // ASCII is answered directly, without a Unicode property lookup.
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // The mask has a single bit set, that of the character's general category, so one AND tests it
  // against all the accepted categories.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// Maximal runs of two or more word characters: what "\b\w\w+\b" finds, without a regex
// engine. Ill-formed bytes count as non-word characters.
std::vector<std::string> default_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto seq = utf8::next(text, i);
    if (!seq.valid || !is_word_char(seq.scalar)) {
      i += seq.length;
      continue;
    }
    const std::size_t start = i;
    // Counts scalars, since the two-character minimum is not one of bytes: a lone "é" takes two
    // bytes in UTF-8 but is one character and is dropped. "a bc d_1" gives "bc" and "d_1".
    std::size_t chars = 0;
    while (i < text.size()) {
      const auto s = utf8::next(text, i);
      if (!s.valid || !is_word_char(s.scalar)) break;
      i += s.length;
      ++chars;
    }
    if (chars >= 2) tokens.emplace_back(text.substr(start, i - start));
  }
  return tokens;
}

// The pattern the regex facility compiles: Unicode semantics are its only mode, so the
// inline flag that asks for them is dropped.
std::string engine_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    // Near the end substr returns fewer than four characters, which cannot equal the flag, so the
    // tail is copied as it is.
    if (pattern.substr(i, 4) == "(?u)") {
      i += 4;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

// The scalar values of a text as their UTF-8 slices; an ill-formed byte run is one slice.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> chars;
  // A slice covers at least one byte, so the byte count is an upper bound on the slices. They
  // point into text, which must outlive them.
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = utf8::next(text, i);
    chars.push_back(text.substr(i, seq.length));
    i += seq.length;
  }
  return chars;
}

// Appends to out, shorter n-grams first and each length from left to right: "abc" with 1 to 2
// gives a, b, c, ab, bc. A text with fewer than min_n characters adds nothing.
void char_ngrams(const std::vector<std::string_view>& chars, std::size_t min_n, std::size_t max_n,
                 std::vector<std::string>& out) {
  for (std::size_t n = min_n; n <= max_n && n <= chars.size(); ++n) {
    for (std::size_t i = 0; i + n <= chars.size(); ++i) {
      std::string term;
      for (std::size_t k = i; k < i + n; ++k) term += chars[k];
      out.push_back(std::move(term));
    }
  }
}

}  // namespace

// An empty optional means that no filtering is wanted.
std::optional<std::unordered_set<std::string>> StopWords::resolve() const {
  switch (tag) {
    case Tag::None: return std::nullopt;
    case Tag::English: return english_stop_words();
    case Tag::Custom: return custom;
  }
  return std::nullopt;
}

// Passing both tests means 1 <= min_n <= max_n, which build relies on when it casts the two to
// unsigned.
Result<void, MlError> check_ngram_range(std::int64_t min_n, std::int64_t max_n) {
  if (min_n < 1) {
    return unexpected(MlError::invalid_parameter("ngram_range",
                                                 fmt::format("min_n must be >= 1, got {}", min_n)));
  }
  if (max_n < min_n) {
    return unexpected(MlError::invalid_parameter(
        "ngram_range", fmt::format("min_n ({}) must be <= max_n ({})", min_n, max_n)));
  }
  return {};
}

namespace {

// Success with an empty optional stands for the default pattern, which needs no regex; an error
// means that the pattern did not compile.
Result<std::optional<regex::Regex>, MlError> compile_pattern(const std::string& pattern) {
  if (pattern == kDefaultTokenPattern) return std::optional<regex::Regex>{};
  auto compiled = regex::Regex::compile(engine_pattern(pattern));
  if (!compiled) {
    return unexpected(MlError::invalid_parameter(
        "token_pattern", fmt::format("invalid regex: {}", compiled.error().reason)));
  }
  return std::optional<regex::Regex>{std::move(*compiled)};
}

}  // namespace

// Runs the checks of build in the same order and discards the compiled pattern, so a configuration
// can be tested without making an analyzer.
Result<void, MlError> Analyzer::validate(const AnalyzerConfig& config) {
  if (auto ok = check_ngram_range(config.min_n, config.max_n); !ok) return ok;
  if (auto compiled = compile_pattern(config.token_pattern); !compiled) {
    return unexpected(compiled.error());
  }
  return {};
}

Result<Analyzer, MlError> Analyzer::build(AnalyzerConfig config) {
  if (auto ok = check_ngram_range(config.min_n, config.max_n); !ok) return unexpected(ok.error());
  auto compiled = compile_pattern(config.token_pattern);
  if (!compiled) return unexpected(compiled.error());
  Analyzer analyzer;
  analyzer.pattern_ = std::move(*compiled);
  analyzer.min_n_ = static_cast<std::size_t>(config.min_n);
  analyzer.max_n_ = static_cast<std::size_t>(config.max_n);
  analyzer.stop_words_ = std::move(config.stop_words);
  analyzer.kind_ = config.kind;
  analyzer.lowercase_ = config.lowercase;
  return analyzer;
}

Result<std::vector<std::string>, MlError> Analyzer::tokens(std::string_view text) const {
  if (!pattern_) return default_tokens(text);
  std::vector<std::string> tokens;
  std::size_t from = 0;
  // from may equal the text's length, so that a pattern able to match nothing is also tried at the
  // end. With "a*" on "ba" the tokens are "", "a" and "": the first empty match moves from to 1,
  // the "a" moves it to 2, and the empty match there ends the loop.
  while (from <= text.size()) {
    auto found = pattern_->find(text, from);
    if (!found) {
      return unexpected(MlError::invalid_input(
          fmt::format("token_pattern could not be matched: {}", regex::message(found.error()))));
    }
    // The outer result tells whether matching failed, the inner optional whether there was a
    // match.
    if (!*found) break;
    const regex::Span span = (*found)->span();
    tokens.emplace_back(text.substr(span.start, span.size()));
    if (span.size() > 0) {
      from = span.end;
    } else if (span.end >= text.size()) {
      break;
    } else {
      // An empty match moves on by one character, never into the middle of one.
      from = span.end + utf8::next(text, span.end).length;
    }
  }
  return tokens;
}

Result<std::vector<std::string>, MlError> Analyzer::analyze(std::string_view document) const {
  // Declared outside the branch because text views it for the rest of the call.
  std::string lowered;
  std::string_view text = document;
  if (lowercase_) {
    lowered = utf8::lower_case(document);
    text = lowered;
  }
  std::vector<std::string> terms;
  if (kind_ == AnalyzerKind::Char) {
    // The whole text is one sequence here, so n-grams run across spaces and punctuation.
    char_ngrams(characters(text), min_n_, max_n_, terms);
    return terms;
  }
  auto found = tokens(text);
  if (!found) return unexpected(found.error());
  std::vector<std::string> toks = std::move(*found);
  if (kind_ == AnalyzerKind::CharWb) {
    for (const std::string& token : toks) {
      // The spaces mark the word's edges and keep n-grams inside one token: "ab" with n = 3 gives
      // " ab" and "ab ".
      const std::string padded = " " + token + " ";
      char_ngrams(characters(padded), min_n_, max_n_, terms);
    }
    return terms;
  }
  // Words are removed before the n-grams are joined, so neighbours close up: "cat and dog" without
  // "and" yields the bigram "cat dog". Tokens are compared after any lowercasing, and the two
  // character modes return before this step.
  if (stop_words_ && !stop_words_->empty()) {
    std::erase_if(toks, [&](const std::string& t) { return stop_words_->contains(t); });
  }
  // Unigrams alone are the tokens themselves, so they are returned without being rebuilt.
  if (min_n_ == 1 && max_n_ == 1) return toks;
  for (std::size_t n = min_n_; n <= max_n_ && n <= toks.size(); ++n) {
    for (std::size_t i = 0; i + n <= toks.size(); ++i) {
      std::string term = toks[i];
      for (std::size_t k = i + 1; k < i + n; ++k) {
        term += ' ';
        term += toks[k];
      }
      terms.push_back(std::move(term));
    }
  }
  return terms;
}

}  // namespace verided::ml::text

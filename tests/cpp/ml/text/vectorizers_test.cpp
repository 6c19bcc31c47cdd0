/*
 * Checks the numbers that the count, tf-idf and hashing vectorizers produce, down to the sparse
 * entries. A configuration is fitted on a corpus, giving a fitted object that turns documents into
 * a matrix with one row per document; hashing learns nothing and only needs a build. Tf-idf chains
 * two stages, counting and then weighting, so errors of the second stage surface through the first
 * one's caller. Small helpers translate between sparse matrices and lists of column and value
 * pairs, which keeps the expected results readable. The failure tables also pin which of several
 * bad settings is reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/fnv1a.hpp"
#include "ml/text/count.hpp"
#include "ml/text/hashing.hpp"
#include "ml/text/tfidf.hpp"

namespace verided::ml::text {
namespace {

using Docs = std::vector<std::string>;
// One row as (column, value) pairs.
using Row = std::vector<std::pair<std::size_t, double>>;

// Reads the matrix as sparse by rows: row r owns the entries from indptr[r] up to, but not
// including, indptr[r + 1]. Entries keep their stored order and zeros are not filtered, so a
// comparison also catches unsorted columns and explicitly stored zeros.
std::vector<Row> rows_of(const SparseMatrix& m) {
  EXPECT_EQ(m.indptr.size(), m.rows + 1);
  std::vector<Row> rows(m.rows);
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t k = m.indptr[r]; k < m.indptr[r + 1]; ++k) {
      rows[r].emplace_back(m.indices[k], m.data[k]);
    }
  }
  return rows;
}

// Inverse of rows_of. Entries are stored just as listed, including zeros and negatives, which some
// tests need as input. A row {{0, 3.0}, {1, 4.0}, {2, 0.0}} gives row pointers 0, 3. An empty row
// repeats the last pointer.
SparseMatrix csr(std::size_t cols, const std::vector<Row>& rows) {
  SparseMatrix m;
  m.rows = rows.size();
  m.cols = cols;
  m.indptr.push_back(0);
  for (const Row& row : rows) {
    for (auto [c, v] : row) {
      m.indices.push_back(c);
      m.data.push_back(v);
    }
    m.indptr.push_back(m.indices.size());
  }
  return m;
}

TEST(CountVectorizer, VocabularyAndCounts) {
  struct Case {
    const char* name;
    CountVectorizer config;
    Docs corpus;
    std::vector<std::string> features;
  };
  CountVectorizer max_half;
  max_half.max_df = DfLimit::of_fraction(0.5);
  CountVectorizer min_zero;
  min_zero.min_df = DfLimit::of_fraction(0.0);
  CountVectorizer capped;
  capped.max_features = 2;
  CountVectorizer cased;
  cased.lowercase = false;
  CountVectorizer min_two;
  min_two.min_df = DfLimit::of_count(2);
  // With two documents, a max_df fraction of 0.5 allows at most one, so "the", found in both, is
  // dropped. A min_df fraction of 0.0 still keeps terms found in one document. Features come out
  // in byte order, which puts the capital in "Zebra" before the lower-case words.
  const std::vector<Case> cases = {
      {"defaults", {}, {"the cat", "the dog"}, {"cat", "dog", "the"}},
      {"max_df fraction", max_half, {"the cat", "the dog"}, {"cat", "dog"}},
      {"min_df 0.0 is one", min_zero, {"the cat", "the dog"}, {"cat", "dog", "the"}},
      // Frequencies bb:3, aa:2, cc:2, dd:1; aa wins the tie with cc by byte order.
      {"max_features", capped, {"aa bb cc dd", "aa bb cc", "bb"}, {"aa", "bb"}},
      {"byte order", cased, {"apple app Zebra"}, {"Zebra", "app", "apple"}},
      {"min_df count", min_two, {"aa bb", "aa cc", "dd"}, {"aa"}},
  };
  for (const Case& c : cases) {
    auto fitted = c.config.fit(c.corpus);
    ASSERT_TRUE(fitted.has_value()) << c.name << ": " << fitted.error().message();
    EXPECT_EQ(fitted->feature_names, c.features) << c.name;
    // The vocabulary must map each feature name back to its own position, since that position is
    // the term's column.
    for (std::size_t i = 0; i < c.features.size(); ++i) {
      EXPECT_EQ(fitted->vocabulary.at(c.features[i]), i) << c.name;
    }
  }

  auto [fitted, counts] = *CountVectorizer{}.fit_transform(Docs{"the cat", "the dog"});
  EXPECT_EQ(rows_of(counts), (std::vector<Row>{{{0, 1.0}, {2, 1.0}}, {{1, 1.0}, {2, 1.0}}}));
  // Terms unknown since the fit are dropped, so "zebra" leaves an empty row but the row itself
  // stays. "Cat" is lower-cased by the fitted object just as during the fit.
  auto repeated = fitted.transform(Docs{"dog dog dog dog dog the", "zebra", "Cat"});
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(rows_of(*repeated), (std::vector<Row>{{{1, 5.0}, {2, 1.0}}, {}, {{0, 1.0}}}));
  EXPECT_EQ(repeated->cols, 3u);
  // The flag is read when transforming, so it can be changed after the fit: two "dog" now count as
  // 1.
  fitted.binary = true;
  EXPECT_EQ(rows_of(*fitted.transform(Docs{"dog dog the"})),
            (std::vector<Row>{{{1, 1.0}, {2, 1.0}}}));
  EXPECT_EQ(fitted.transform(Docs{}).error().message(), "invalid input: corpus must not be empty");
}

TEST(CountVectorizer, FitFailures) {
  struct Case {
    const char* name;
    CountVectorizer config;
    Docs corpus;
    const char* expected;
  };
  // Builds a default configuration and lets the row change it, so each row shows only the settings
  // that cause its error.
  auto with = [](auto edit) {
    CountVectorizer c;
    edit(c);
    return c;
  };
  const char* kEmptyVocabulary =
      "invalid input: after applying min_df/max_df/max_features, vocabulary is empty \u2014 all "
      "terms were filtered out";
  // The order of checks is n-gram range, then max_df, then min_df. NaN compares false with both
  // bounds, so testing for "below 0 or above 1" alone would let it through. A max_df count of 0 or
  // a max_features of 0 is a legal setting and fails only later, once no term is left.
  const std::vector<Case> cases = {
      {"max_df 1.5",
       with([](auto& c) { c.max_df = DfLimit::of_fraction(1.5); }),
       {"aa"},
       "invalid parameter `max_df`: fraction must be in [0.0, 1.0], got 1.5"},
      {"max_df 2",
       with([](auto& c) { c.max_df = DfLimit::of_fraction(2.0); }),
       {"aa"},
       "invalid parameter `max_df`: fraction must be in [0.0, 1.0], got 2"},
      {"max_df NaN",
       with([](auto& c) { c.max_df = DfLimit::of_fraction(std::nan("")); }),
       {"aa"},
       "invalid parameter `max_df`: fraction must be in [0.0, 1.0], got NaN"},
      {"both wrong: max_df first",
       with([](auto& c) {
         c.max_df = DfLimit::of_fraction(-1.0);
         c.min_df = DfLimit::of_fraction(-0.25);
       }),
       {"aa"},
       "invalid parameter `max_df`: fraction must be in [0.0, 1.0], got -1"},
      {"min_df",
       with([](auto& c) { c.min_df = DfLimit::of_fraction(-0.25); }),
       {"aa"},
       "invalid parameter `min_df`: fraction must be in [0.0, 1.0], got -0.25"},
      {"ngram before df",
       with([](auto& c) {
         c.min_n = 0;
         c.max_df = DfLimit::of_fraction(2.0);
       }),
       {"aa"},
       "invalid parameter `ngram_range`: min_n must be >= 1, got 0"},
      {"negative max_features",
       with([](auto& c) { c.max_features = -1; }),
       {"aa"},
       "invalid parameter `max_features`: must be >= 0, got -1"},
      {"empty corpus", {}, {}, "invalid input: corpus must not be empty"},
      {"max_df count 0",
       with([](auto& c) { c.max_df = DfLimit::of_count(0); }),
       {"aa"},
       kEmptyVocabulary},
      {"max_features 0", with([](auto& c) { c.max_features = 0; }), {"aa"}, kEmptyVocabulary},
      {"no tokens", {}, {"a b c"}, kEmptyVocabulary},
      {"fixed vocabulary out of range",
       with([](auto& c) {
         // Two terms allow the indices 0 and 1; an index of 2 would point past the last column.
         c.vocabulary = Vocabulary{{"aa", 0}, {"bb", 2}};
       }),
       {"aa"},
       "invalid parameter `vocabulary`: indices must be below the number of terms (2), got 2"},
  };
  for (const Case& c : cases) {
    auto fitted = c.config.fit(c.corpus);
    ASSERT_FALSE(fitted.has_value()) << c.name;
    EXPECT_EQ(fitted.error().message(), c.expected) << c.name;
  }
}

TEST(CountVectorizer, FixedVocabulary) {
  CountVectorizer config;
  // A given vocabulary keeps its own column order, "zz" before "aa", instead of being sorted. The
  // word "qq" is not in it and is not counted.
  config.vocabulary = Vocabulary{{"zz", 0}, {"aa", 1}};
  auto [fitted, counts] = *config.fit_transform(Docs{"aa zz zz qq"});
  EXPECT_EQ(fitted.feature_names, (std::vector<std::string>{"zz", "aa"}));
  EXPECT_EQ(rows_of(counts), (std::vector<Row>{{{0, 2.0}, {1, 1.0}}}));
  // An empty vocabulary given on purpose is accepted, unlike a learned one that ends up empty
  // after filtering.
  config.vocabulary = Vocabulary{};
  auto empty = config.fit(Docs{"aa"});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->n_features(), 0u);
}

TEST(TfidfTransformer, Weights) {
  // Column 0 in both rows, column 1 in one, column 2 in none (only a negative entry).
  const SparseMatrix counts = csr(3, {{{0, 1.0}, {1, 1.0}}, {{0, 2.0}, {2, -2.0}}});
  struct Case {
    bool smooth;
    std::vector<double> idf;
  };
  // With 2 rows and column counts 2, 1 and 0, the smoothed idf is ln(3 / (1 + count)) + 1, giving
  // ln(3 / 3) + 1 = 1 for the first. Without smoothing it is ln(2 / count) + 1, and the column
  // with count 0 gets 1.0, as the division is not possible.
  for (const Case& c : {Case{true, {1.0, std::log(1.5) + 1.0, std::log(3.0) + 1.0}},
                        Case{false, {1.0, std::log(2.0) + 1.0, 1.0}}}) {
    TfidfTransformer config;
    config.smooth_idf = c.smooth;
    auto fitted = config.fit(counts);
    ASSERT_TRUE(fitted.has_value());
    ASSERT_EQ(fitted->idf.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(fitted->idf[j], c.idf[j]) << j;
  }

  // The length is 5 under L2 (the root of 9 + 16) and 7 under L1, hence 3/5 and 4/5 or 3/7 and
  // 4/7. The stored zero must disappear from the output, so two entries are expected.
  const SparseMatrix row = csr(3, {{{0, 3.0}, {1, 4.0}, {2, 0.0}}});
  struct NormCase {
    Norm norm;
    bool sublinear;
    Row expected;
  };
  const double e2 = std::exp(2.0);
  const std::vector<NormCase> norms = {
      {Norm::L2, false, {{0, 0.6}, {1, 0.8}}},
      {Norm::L1, false, {{0, 3.0 / 7}, {1, 4.0 / 7}}},
      {Norm::None, false, {{0, 3.0}, {1, 4.0}}},
      {Norm::None, true, {{0, std::log(3.0) + 1}, {1, std::log(4.0) + 1}}},
  };
  for (const NormCase& c : norms) {
    // An idf of 1 in each column leaves the values alone, so only the norm and the sublinear
    // scaling, 1 + ln(count), show up.
    FittedTfidfTransformer fitted{{1.0, 1.0, 1.0}, c.norm, false, c.sublinear};
    auto out = fitted.transform(row);
    ASSERT_TRUE(out.has_value());
    const auto got = rows_of(*out)[0];
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, c.expected[k].first);
      EXPECT_NEAR(got[k].second, c.expected[k].second, 1e-12);
    }
  }
  // ln(e²) + 1 = 3, compared with a tolerance because exp and log both round.
  FittedTfidfTransformer sublinear{{1.0}, Norm::None, false, true};
  EXPECT_NEAR(rows_of(*sublinear.transform(csr(1, {{{0, e2}}, {{0, 1.0}}})))[0][0].second, 3.0,
              1e-12);

  EXPECT_EQ(TfidfTransformer{}.fit(csr(3, {})).error().message(),
            "invalid input: count matrix must have at least 1 row and 1 column");
  // The idf length fixes the number of columns a later matrix must have.
  FittedTfidfTransformer five{std::vector<double>(5, 1.0), Norm::L2, true, false};
  EXPECT_EQ(five.transform(csr(4, {{}})).error().message(),
            "dimension mismatch: expected 5 features, got 4 columns");
}

TEST(TfidfVectorizer, ChainsCountsAndWeights) {
  TfidfVectorizer config;
  config.norm = Norm::None;
  auto [fitted, weighted] = *config.fit_transform(Docs{"the cat", "the dog"});
  EXPECT_EQ(fitted.feature_names(), (std::vector<std::string>{"cat", "dog", "the"}));
  // "cat" and "dog" are each in one of two documents: ln(3 / 2) + 1. "the" is in both and gets
  // weight 1.
  const double w = std::log(1.5) + 1.0;
  EXPECT_EQ(rows_of(weighted), (std::vector<Row>{{{0, w}, {2, 1.0}}, {{1, w}, {2, 1.0}}}));
  auto again = fitted.transform(Docs{"the cat", "the dog"});
  EXPECT_EQ(rows_of(*again), rows_of(weighted));

  // The counting stage accepts the empty vocabulary, but its matrix then has no columns, and the
  // weighting stage refuses that.
  config.vocabulary = Vocabulary{};
  EXPECT_EQ(config.fit(Docs{"aa"}).error().message(),
            "invalid input: count matrix must have at least 1 row and 1 column");
}

TEST(HashingVectorizer, ColumnsSignsAndNorms) {
  // Column and sign follow from the FNV-1a hash of the term.
  HashingVectorizer config;
  config.n_features = 16;
  config.norm = Norm::None;
  auto built = config.build();
  ASSERT_TRUE(built.has_value());
  auto out = built->transform(Docs{"apple apple pear", "", "a"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->cols, 16u);
  // An ordered map yields ascending columns, the order the output rows are expected in.
  std::map<std::size_t, double> expected;
  for (const char* term : {"apple", "apple", "pear"}) {
    const std::uint64_t h = verided::core::fnv1a64(term);
    // The remainder picks the column and the top bit of the hash picks the sign. "apple" occurs
    // twice, so its contributions add up to 2 or -2.
    expected[h % 16] += (h >> 63) ? -1.0 : 1.0;
  }
  Row row;
  for (auto [c, v] : expected) {
    // Terms of opposite sign can share a column and cancel; such an entry is not stored. The empty
    // document and the one-letter word yield no terms, hence the two empty rows below.
    if (v != 0.0) row.emplace_back(c, v);
  }
  EXPECT_EQ(rows_of(*out), (std::vector<Row>{row, {}, {}}));

  // One column: the signed sum, which cancels to an empty row when the signs balance.
  std::string positive, negative;
  // Picks one word of each sign by hashing them here, so the test does not hard-code which word
  // has which. Without the two checks below, a missing sign would leave an empty word and an
  // unclear failure.
  for (const char* term : {"apple", "pear", "world", "quick"}) {
    ((verided::core::fnv1a64(term) >> 63) ? negative : positive) = term;
  }
  ASSERT_FALSE(positive.empty());
  ASSERT_FALSE(negative.empty());
  HashingVectorizer one;
  // The norm stays at its default here: a row with a single entry is scaled to 1 or -1, and the
  // cancelled row stays empty instead of being divided by zero.
  one.n_features = 1;
  const auto one_built = *one.build();
  EXPECT_EQ(rows_of(*one_built.transform(Docs{positive + " " + negative, positive, negative})),
            (std::vector<Row>{{}, {{0, 1.0}}, {{0, -1.0}}}));
  // Without signs the three words simply add up in the one column: 1 + 2 = 3.
  one.alternate_sign = false;
  one.norm = Norm::None;
  EXPECT_EQ(rows_of(*one.build()->transform(Docs{positive + " " + negative + " " + negative})),
            (std::vector<Row>{{{0, 3.0}}}));
  EXPECT_EQ(built->transform(Docs{}).error().message(), "invalid input: corpus must not be empty");
}

TEST(HashingVectorizer, BuildFailures) {
  struct Case {
    std::int64_t n_features, min_n, max_n;
    const char* expected;
  };
  // The first row has a bad feature count and a bad range; the feature count is reported, so it is
  // checked first.
  const std::vector<Case> cases = {
      {0, 0, 1, "invalid parameter `n_features`: must be >= 1, got 0"},
      {-4, 1, 1, "invalid parameter `n_features`: must be >= 1, got -4"},
      {8, 0, 1, "invalid parameter `ngram_range`: min_n must be >= 1, got 0"},
      {8, 2, 1, "invalid parameter `ngram_range`: min_n (2) must be <= max_n (1)"},
  };
  for (const Case& c : cases) {
    HashingVectorizer config;
    config.n_features = c.n_features;
    config.min_n = c.min_n;
    config.max_n = c.max_n;
    auto built = config.build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace verided::ml::text

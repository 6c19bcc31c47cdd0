/*
 * Checks how text transformers take their settings from key-value maps, how the registry builds
 * them as boxed objects, and how the boxed tf-idf transformer handles numeric data. Settings are
 * applied to a copy of a starting configuration, where a wrong kind of value fails at once and a
 * bad feature count only fails at the build. A box must be fitted before it transforms: fitting
 * returns a new fitted transformer together with the transformed data, and the original box can be
 * fitted again on other input.
 */
#include "ml/text/transformers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ml/registry/catalogue.hpp"

namespace verided::ml::text {
namespace {

using core::DataSet;
using core::ParamMap;
using core::ParamNone;

TEST(TextWithParams, KeysKindsAndDefaults) {
  // A key the vectorizer does not know, here "unknown", is skipped without an error, while the
  // known keys beside it still take effect.
  auto count = with_params(CountVectorizer{}, ParamMap{{"max_features", std::int64_t{10}},
                                                       {"ngram_range_min", std::int64_t{2}},
                                                       {"ngram_range_max", std::int64_t{3}},
                                                       {"binary", true},
                                                       {"unknown", 1.5}});
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->max_features, 10);
  EXPECT_EQ(count->min_n, 2);
  EXPECT_EQ(count->max_n, 3);
  EXPECT_TRUE(count->binary);
  // Starting from the configuration that already holds 10 proves that a None value clears the
  // limit, and not merely that it was unset from the beginning.
  EXPECT_FALSE(with_params(*count, ParamMap{{"max_features", ParamNone{}}})->max_features);

  auto tfidf =
      with_params(TfidfVectorizer{},
                  ParamMap{{"use_idf", false}, {"sublinear_tf", true}, {"lowercase", false}});
  ASSERT_TRUE(tfidf.has_value());
  EXPECT_FALSE(tfidf->use_idf);
  EXPECT_TRUE(tfidf->sublinear_tf);
  EXPECT_FALSE(tfidf->lowercase);
  // This key was not in the map, so the field keeps the value it had before.
  EXPECT_TRUE(tfidf->smooth_idf);

  auto hashing = with_params(HashingVectorizer{},
                             ParamMap{{"n_features", std::int64_t{0}}, {"alternate_sign", false}});
  ASSERT_TRUE(hashing.has_value());
  // Applying parameters only checks the kind of the value, so 0 is stored as given. The range
  // check belongs to the build, which refuses it.
  EXPECT_EQ(hashing->n_features, 0);
  EXPECT_FALSE(hashing->alternate_sign);
  EXPECT_EQ(hashing->build().error().message(),
            "invalid parameter `n_features`: must be >= 1, got 0");

  struct NormCase {
    core::ParamValue value;
    std::optional<Norm> norm;
    const char* error;
  };
  // Names are matched with their case, so "L2" is refused although "l2" is accepted. A value that
  // is not a string fails earlier, on its kind.
  const std::vector<NormCase> norms = {
      {std::string("l1"), Norm::L1, nullptr},
      {std::string("none"), Norm::None, nullptr},
      {std::string("l2"), Norm::L2, nullptr},
      {std::string("L2"), std::nullopt,
       "invalid parameter `norm`: expected 'l1', 'l2', or 'none', got 'L2'"},
      {std::int64_t{2}, std::nullopt, "invalid parameter `norm`: expected Str, got Int"},
  };
  for (const NormCase& c : norms) {
    TfidfTransformer start;
    // Starting from None means the "l1" and "l2" rows can pass only if the key is really written.
    start.norm = Norm::None;
    auto applied = with_params(start, ParamMap{{"norm", c.value}});
    if (c.norm) {
      ASSERT_TRUE(applied.has_value());
      EXPECT_EQ(applied->norm, *c.norm);
    } else {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().message(), c.error);
    }
  }

  // A known key of another kind is refused, by the library's one key rule.
  EXPECT_EQ(
      with_params(CountVectorizer{}, ParamMap{{"lowercase", std::int64_t{1}}}).error().message(),
      "invalid parameter `lowercase`: expected Bool, got Int");
}

TEST(TextRegistrations, RegisteredAndBoxed) {
  const auto& registry = registry::transformer_registry();
  // A numeric data set with no rows is enough here: the vectorizers refuse it for not being text,
  // before its size matters.
  const DataSet empty = DataSet::dense(core::Matrix(0, 0));
  struct Case {
    const char* name;
    const char* fit_error;
    const char* transform_error;
  };
  const std::vector<Case> cases = {
      {"CountVectorizer",
       "invalid input: CountVectorizer requires text input \u2014 pass a list of strings, not a "
       "numeric array",
       "CountVectorizer has not been fitted \u2014 call fit or fit_transform first"},
      {"TfidfVectorizer",
       "invalid input: TfidfVectorizer requires text input \u2014 pass a list of strings, not a "
       "numeric array",
       "TfidfVectorizer has not been fitted \u2014 call fit or fit_transform first"},
      {"HashingVectorizer",
       "invalid input: HashingVectorizer requires text input \u2014 pass a list of strings, not a "
       "numeric array",
       "HashingVectorizer has not been fitted \u2014 call fit or fit_transform first"},
  };
  for (const Case& c : cases) {
    const auto* registration = registry.find(c.name);
    ASSERT_NE(registration, nullptr) << c.name;
    EXPECT_TRUE(registration->default_params().empty());
    // Both an empty map and one with a known key must build, so the registered builder is tried
    // with defaults and with an override.
    for (const ParamMap& map : {ParamMap{}, ParamMap{{"lowercase", false}}}) {
      auto box = registration->build(map);
      ASSERT_TRUE(box.has_value()) << c.name;
      EXPECT_EQ((*box)->dyn_fit_transform(empty, std::nullopt).error().message(), c.fit_error);
      // The failed fit leaves the box unfitted, and so is its clone. The input is numeric here
      // too, yet the error is about fitting, so that check comes first.
      const core::MlError not_fitted = (*box)->clone_box()->dyn_transform(empty).error();
      ASSERT_TRUE(not_fitted.is<core::MlError::NotFitted>());
      // For these boxes type_name carries the whole sentence shown to the user, not just the name
      // of a type.
      EXPECT_EQ(std::get<core::MlError::NotFitted>(not_fitted.detail).type_name, c.transform_error);
    }
  }
  const auto* tfidf = registry.find("TfidfTransformer");
  ASSERT_NE(tfidf, nullptr);
  EXPECT_EQ(tfidf->build(ParamMap{{"norm", std::string("L2")}}).error().message(),
            "invalid parameter `norm`: expected 'l1', 'l2', or 'none', got 'L2'");
}

TEST(TfidfTransformerBox, DenseAndSparseData) {
  auto box = *registry::transformer_registry()
                  .find("TfidfTransformer")
                  ->build(ParamMap{{"norm", std::string("none")}});
  EXPECT_TRUE(box->dyn_transform(DataSet::dense(core::Matrix(1, 1)))
                  .error()
                  .is<core::MlError::NotFitted>());
  EXPECT_EQ(
      box->dyn_fit_transform(DataSet::dense(core::Matrix(0, 3)), std::nullopt).error().message(),
      "invalid input: count matrix must have at least 1 row and 1 column");

  // The same counts dense, sparse by rows and sparse by columns (names kept for sparse).
  core::Matrix dense(2, 3);
  dense(0, 0) = 1.0, dense(0, 2) = 2.0, dense(1, 2) = 1.0;
  // Row 0 owns entries 0 and 1 (columns 0 and 2), row 1 owns entry 2 (column 2).
  core::SparseMatrix by_rows{2,         3,         core::SparseMatrix::Order::RowMajor,
                             {0, 2, 3}, {0, 2, 2}, {1.0, 2.0, 1.0}};
  // Here the pointers run over columns: column 0 has one entry, column 1 none (1 to 1), and column
  // 2 has two, in rows 0 and 1.
  core::SparseMatrix by_cols{
      2, 3, core::SparseMatrix::Order::ColMajor, {0, 1, 1, 3}, {0, 0, 1}, {1.0, 2.0, 1.0}};
  const std::vector<std::string> names{"a", "b", "c"};
  // Smoothed idf of column 0, present in 1 of 2 rows: ln((1 + 2) / (1 + 1)) + 1 = ln(1.5) + 1.
  // Column 2 is in both rows, so its idf is ln(3 / 3) + 1 = 1 and the count 2.0 comes out
  // unchanged.
  const double w0 = std::log(1.5) + 1.0;
  for (const DataSet& input : {DataSet::dense(dense), DataSet(DataSet::Sparse{by_rows, names}),
                               DataSet(DataSet::Sparse{by_cols, names})}) {
    auto fitted = box->dyn_fit_transform(input, std::nullopt);
    ASSERT_TRUE(fitted.has_value()) << fitted.error().message();
    const auto* out = fitted->second.sparse_values();
    ASSERT_NE(out, nullptr);
    // Whatever the input layout, the output is sparse by rows, so one set of expected arrays
    // serves the three inputs.
    EXPECT_EQ(out->indptr, (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(out->indices, (std::vector<std::size_t>{0, 2, 2}));
    ASSERT_EQ(out->data.size(), 3u);
    EXPECT_DOUBLE_EQ(out->data[0], w0);
    EXPECT_DOUBLE_EQ(out->data[1], 2.0);
    EXPECT_EQ(fitted->second.feature_names().has_value(), !input.is_dense());

    const auto& transformer = *fitted->first;
    // A clone of a fitted transformer stays fitted. Zeros are not stored, so the result has the
    // full 2 by 3 shape but no values.
    auto zeros = transformer.clone_box()->dyn_transform(DataSet::dense(core::Matrix(2, 3)));
    ASSERT_TRUE(zeros.has_value());
    EXPECT_EQ(zeros->sparse_values()->rows, 2u);
    EXPECT_EQ(zeros->sparse_values()->cols, 3u);
    EXPECT_TRUE(zeros->sparse_values()->data.empty());
    // Fitting goes through the unfitted box; the fitted object it returns answers a fit request
    // with a NotFitted error.
    EXPECT_TRUE(
        transformer.dyn_fit_transform(input, std::nullopt).error().is<core::MlError::NotFitted>());
  }

  // A malformed sparse matrix is refused instead of read out of range.
  core::SparseMatrix broken{1, 2, core::SparseMatrix::Order::RowMajor, {0, 1}, {5}, {1.0}};
  EXPECT_EQ(box->dyn_fit_transform(DataSet(DataSet::Sparse{broken, std::nullopt}), std::nullopt)
                .error()
                .message(),
            "invalid input: sparse matrix index 5 out of range (2 inner positions)");
}

}  // namespace
}  // namespace verided::ml::text

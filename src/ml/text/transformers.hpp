// The text types as generic transformers: parameter-map updates and factories for the
// transformer registry, and their DynTransformer boxes. Only TfidfTransformer works on a
// DataSet; the three vectorizers need documents and refuse a DataSet with a message that
// points to text_fit_transform. Every with_params follows the library's key rule (an
// unknown key is ignored, a known key of another kind is InvalidParameter); values are
// range-checked by the fit or build.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "ml/core/param.hpp"
#include "ml/pipeline/dyn_transformer.hpp"
#include "ml/pipeline/transformer_registry.hpp"
#include "ml/text/count.hpp"
#include "ml/text/hashing.hpp"
#include "ml/text/tfidf.hpp"

namespace verided::ml::text {

// "lowercase", "binary" (Bool); "ngram_range_min", "ngram_range_max" (Int);
// "max_features" (Int, or None to clear it).
Result<CountVectorizer, MlError> with_params(const CountVectorizer& config,
                                             const core::ParamMap& map);
// The count keys plus "use_idf", "smooth_idf", "sublinear_tf" (Bool).
Result<TfidfVectorizer, MlError> with_params(const TfidfVectorizer& config,
                                             const core::ParamMap& map);
// "use_idf", "smooth_idf", "sublinear_tf" (Bool); "norm" (Str "l1", "l2" or "none", exactly).
Result<TfidfTransformer, MlError> with_params(const TfidfTransformer& config,
                                              const core::ParamMap& map);
// "lowercase", "alternate_sign" (Bool); "n_features", "ngram_range_min", "ngram_range_max"
// (Int).
Result<HashingVectorizer, MlError> with_params(const HashingVectorizer& config,
                                               const core::ParamMap& map);

// The text interface the refusals point to: fit (or build) and transform of one corpus.
Result<std::pair<FittedCountVectorizer, SparseMatrix>, MlError> text_fit_transform(
    const CountVectorizer& config, std::span<const std::string> documents);
Result<std::pair<FittedTfidfVectorizer, SparseMatrix>, MlError> text_fit_transform(
    const TfidfVectorizer& config, std::span<const std::string> documents);
Result<std::pair<FittedHashingVectorizer, SparseMatrix>, MlError> text_fit_transform(
    const HashingVectorizer& config, std::span<const std::string> documents);

std::unique_ptr<pipeline::DynTransformer> transformer_box(const CountVectorizer& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const TfidfVectorizer& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const HashingVectorizer& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const TfidfTransformer& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedTfidfTransformer& fitted);

// A DataSet as a row-major count matrix: a sparse one as it stands (column-major input is
// reordered by rows; a malformed one is InvalidInput), a dense one with every element that
// is not 0.0 (NaN included) stored.
Result<SparseMatrix, MlError> count_matrix_of(const core::DataSet& data);

// CountVectorizer, TfidfVectorizer, TfidfTransformer, HashingVectorizer: the default
// configuration, with a non-empty map applied through with_params.
std::span<const pipeline::TransformerRegistration> transformer_registrations();

}  // namespace verided::ml::text

/*
 * Exposes three text-to-TF-IDF and hashing classes to Python. The make functions turn constructor
 * keywords into a library configuration, fit leaves a learned model in the object's slot, and
 * transform and the feature names read it back from there, so fit has to come first for the two
 * TF-IDF classes. The hashing class has no slot and builds its vectorizer anew from the
 * configuration on each transform. Count matrices arrive dense and are compressed before the
 * library sees them, and results go back dense. The define functions at the end bind all this to
 * Python names and defaults.
 */
#include "bindings/python/ml/tfidf_hashing_classes.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/ml/dense_result.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace tfidf_hashing_ops {

namespace text = ::verided::ml::text;

// Clamps before the cast, so a huge count stays positive: 5 stays 5, while 2^63 becomes 2^63 - 1
// where a bare cast would give a negative number.
std::int64_t signed_count(std::uint64_t n) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// The flag comes in as a result, so a slot that can't be read makes repr fail with that error and
// is not shown as "unfitted".
PyResult<std::string> fitted_flag_repr(PyResult<bool> fitted, std::string_view name) {
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}({})", name, *fitted ? "fitted" : "unfitted");
}

// A dense count matrix in row-compressed form: row by row, every entry that is not 0.0 (NaN
// included) with its column.
lib::SparseMatrix sparse_of_dense(const F64Array<2>& x) {
  const lib::MatrixView view = matrix_view(x);
  lib::SparseMatrix out;
  out.rows = x.shape(0);
  out.cols = x.shape(1);
  // One offset per row plus the leading 0: the entries of row i lie from indptr[i] up to, but not
  // including, indptr[i + 1].
  out.indptr.reserve(out.rows + 1);
  out.indptr.push_back(0);
  for (std::size_t i = 0; i < out.rows; ++i) {
    for (std::size_t j = 0; j < out.cols; ++j) {
      const double v = view(i, j);
      // Negative zero compares equal to 0.0 and is dropped too; NaN compares unequal to
      // everything, so it reaches the library.
      if (v != 0.0) {
        out.indices.push_back(j);
        out.data.push_back(v);
      }
    }
    // Runs for empty rows as well, which repeat the offset before them. The rows (0, 2), (0, 0),
    // (3, 0) give indptr 0, 1, 1, 2, indices 1, 0 and data 2, 3.
    out.indptr.push_back(out.data.size());
  }
  return out;
}

// TfidfTransformer

PyTfidfTransformer make_tfidf_transformer(BoolArg use_idf, BoolArg smooth_idf, BoolArg sublinear_tf) {
  PyTfidfTransformer made;
  made.config.use_idf = use_idf;
  made.config.smooth_idf = smooth_idf;
  made.config.sublinear_tf = sublinear_tf;
  // Fixed here because the constructor has no keyword for the norm.
  made.config.norm = text::Norm::L2;
  return made;
}
// The slot can be written through a const self. The fit finishes before the slot is touched, so
// input the library refuses leaves an earlier model in place.
PyResult<void> tfidf_transformer_fit(const PyTfidfTransformer& self, const F64Array<2>& x) {
  auto learned = self.config.fit(sparse_of_dense(x));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  return self.fitted.store(std::move(*learned));
}
PyResult<F64Matrix> tfidf_transformer_transform(const PyTfidfTransformer& self, const F64Array<2>& x) {
  // The slot passes its model to the callback; not_fitted and the class name are there for the
  // case where it holds none. The input is compressed inside the callback.
  return self.fitted.apply(
      [&](const text::FittedTfidfTransformer& fitted) -> PyResult<F64Matrix> {
        return dense_or_error(fitted.transform(sparse_of_dense(x)));
      },
      &not_fitted, "TfidfTransformer");
}
PyResult<std::string> tfidf_transformer_repr(const PyTfidfTransformer& self) {
  return fitted_flag_repr(self.fitted.is_fitted(), "TfidfTransformer");
}

// TfidfVectorizer

PyTfidfVectorizer make_tfidf_vectorizer(std::optional<CountArg<std::uint64_t>> max_features, CountArg<std::uint64_t> ngram_range_min,
                                        CountArg<std::uint64_t> ngram_range_max, BoolArg lowercase, BoolArg use_idf,
                                        BoolArg smooth_idf, BoolArg sublinear_tf) {
  PyTfidfVectorizer made;
  // The widest limits, so document frequency removes no term: none can occur in more than all
  // documents, and a term that was seen occurs in at least one.
  made.config.max_df = text::DfLimit::of_fraction(1.0);
  made.config.min_df = text::DfLimit::of_count(1);
  // With None the field keeps the configuration's own default; a given number is clamped to the
  // signed range.
  if (max_features) made.config.max_features = signed_count(*max_features);
  made.config.stop_words = text::StopWords::none();
  made.config.token_pattern = text::kDefaultTokenPattern;
  made.config.min_n = signed_count(ngram_range_min);
  made.config.max_n = signed_count(ngram_range_max);
  made.config.lowercase = lowercase;
  // The binary flag, analyzer, norm, stop words, token pattern and frequency limits have no
  // keyword. Offering one means extending this parameter list, the kept settings, the argument
  // list and the signature text together.
  made.config.binary = false;
  made.config.analyzer = text::AnalyzerKind::Word;
  made.config.use_idf = use_idf;
  made.config.smooth_idf = smooth_idf;
  made.config.sublinear_tf = sublinear_tf;
  made.config.norm = text::Norm::L2;
  return made;
}
PyResult<void> tfidf_vectorizer_fit(const PyTfidfVectorizer& self, std::vector<std::string> corpus) {
  // The library's result goes to the slot whole, error included, so there is no separate error
  // branch here.
  return self.fitted.store_result(self.config.fit(corpus));
}
PyResult<F64Matrix> tfidf_vectorizer_fit_transform(const PyTfidfVectorizer& self, std::vector<std::string> corpus) {
  // The shared helper gets the whole object because it needs both the configuration to fit with
  // and the slot to fill.
  return fit_transform_dense(self, corpus);
}
PyResult<F64Matrix> tfidf_vectorizer_transform(const PyTfidfVectorizer& self, std::vector<std::string> corpus) {
  return self.fitted.apply(
      [&](const text::FittedTfidfVectorizer& fitted) -> PyResult<F64Matrix> {
        return dense_or_error(fitted.transform(corpus));
      },
      &not_fitted, "TfidfVectorizer");
}
// Returns its own vector of names, so the caller's list does not depend on the slot afterwards. An
// unfitted object is reported through not_fitted_yet here, where transform uses not_fitted.
PyResult<std::vector<std::string>> tfidf_vectorizer_feature_names(const PyTfidfVectorizer& self) {
  return self.fitted.apply(
      [](const text::FittedTfidfVectorizer& fitted) -> PyResult<std::vector<std::string>> {
        return fitted.feature_names();
      },
      &not_fitted_yet, "TfidfVectorizer");
}
PyResult<std::string> tfidf_vectorizer_repr(const PyTfidfVectorizer& self) {
  return fitted_flag_repr(self.fitted.is_fitted(), "TfidfVectorizer");
}

// HashingVectorizer

PyHashingVectorizer make_hashing_vectorizer(CountArg<std::uint64_t> n_features, BoolArg lowercase, BoolArg alternate_sign) {
  PyHashingVectorizer made;
  // A width beyond the signed field could never be held densely either: the result's size
  // check refuses it.
  made.config.n_features = signed_count(n_features);
  made.config.lowercase = lowercase;
  made.config.alternate_sign = alternate_sign;
  made.config.stop_words = text::StopWords::none();
  made.config.token_pattern = text::kDefaultTokenPattern;
  // Single words only: this class has no n-gram keywords.
  made.config.min_n = 1;
  made.config.max_n = 1;
  made.config.analyzer = text::AnalyzerKind::Word;
  made.config.norm = text::Norm::L2;
  // Kept unclamped beside the configuration's signed copy. For 2^63 the configuration holds 2^63 -
  // 1 while this field still holds 2^63, which the size check, the kept settings and repr use.
  made.n_features = n_features;
  return made;
}
// The settings are checked first, then the corpus; the dense size is checked before the
// rows are spread out.
PyResult<F64Matrix> hashing_transform(const PyHashingVectorizer& self, std::vector<std::string> corpus) {
  // Built on each call, so settings the library refuses are reported here and not by the
  // constructor, even when the corpus is empty.
  auto built = self.config.build();
  if (!built) return std::unexpected(ml_error_to_pyerr(built.error()));
  // With no rows there is no dense size to check, so the library's own answer for an empty corpus
  // is passed on.
  if (corpus.empty()) return dense_or_error(built->transform(corpus));
  // Three documents at the default width of 1048576 need 3145728 doubles, about 25 MB, however few
  // words they hold. Checking first avoids hashing a corpus whose result would be refused.
  if (auto fits = check_dense_size(corpus.size(), static_cast<std::size_t>(self.n_features)); !fits)
    return std::unexpected(fits.error());
  return dense_or_error(built->transform(corpus));
}
// Succeeds without looking at the object or the corpus, so settings the library would refuse first
// show up in transform.
PyResult<void> hashing_fit(const PyHashingVectorizer&, std::vector<std::string>) { return {}; }
std::string hashing_repr(const PyHashingVectorizer& self) {
  return fmt::format("HashingVectorizer(n_features={})", self.n_features);
}

// Defaults are written three times for each class: in this text, in the signature text and in the
// argument list of define. The argument list holds the values that take effect, so change all
// three together.
constexpr const char kTfidfTransformerDoc[] =
    "TfidfTransformer: applies TF-IDF weighting to a count matrix.\n"
    "\n"
    "Args:\n"
    "    use_idf: Whether to apply IDF weighting (default True).\n"
    "    smooth_idf: Smooth IDF by adding 1 to document frequencies (default True).\n"
    "    sublinear_tf: Apply sublinear TF scaling (1+log(tf)) (default False).";
constexpr const char kTfidfVectorizerDoc[] =
    "TfidfVectorizer: combines CountVectorizer + TfidfTransformer.\n"
    "\n"
    "Args:\n"
    "    max_features: Maximum vocabulary size (None = unlimited).\n"
    "    ngram_range_min: Minimum n-gram length (default 1).\n"
    "    ngram_range_max: Maximum n-gram length (default 1).\n"
    "    lowercase: Whether to lowercase text (default True).\n"
    "    use_idf: Whether to apply IDF (default True).\n"
    "    smooth_idf: Smooth IDF (default True).\n"
    "    sublinear_tf: Apply sublinear TF scaling (default False).";
constexpr const char kHashingVectorizerDoc[] =
    "HashingVectorizer: stateless text vectorizer using feature hashing.\n"
    "\n"
    "Args:\n"
    "    n_features: Number of hash buckets (default 2^20).\n"
    "    lowercase: Whether to lowercase text (default True).\n"
    "    alternate_sign: Use alternate sign to reduce collision impact (default True).";

}  // namespace tfidf_hashing_ops
}  // namespace ml

ClassDef<ml::PyTfidfTransformer> PyClass<ml::PyTfidfTransformer>::define() {
  using namespace ml::tfidf_hashing_ops;  // NOLINT: scoped to this definition
  ClassDef<ml::PyTfidfTransformer> def("verided.ml.TfidfTransformer", kTfidfTransformerDoc);
  // The parameters of the make function, the configuration fields and the argument names run in
  // the same order; a new setting must take the same position in each list.
  return ml::form::with_kept_settings<&make_tfidf_transformer, &text::TfidfTransformer::use_idf,
                                      &text::TfidfTransformer::smooth_idf, &text::TfidfTransformer::sublinear_tf>(
             def, {arg("use_idf", true), arg("smooth_idf", true), arg("sublinear_tf", false)})
      .text_signature("TfidfTransformer(use_idf=True, smooth_idf=True, sublinear_tf=False)")
      .method<&tfidf_transformer_fit>("fit", "Fit on a dense count matrix (learns IDF weights).", {"x"})
      .method<&tfidf_transformer_transform>("transform", "Transform a dense count matrix to TF-IDF matrix.", {"x"})
      .repr<&tfidf_transformer_repr>();
}
ClassDef<ml::PyTfidfVectorizer> PyClass<ml::PyTfidfVectorizer>::define() {
  using namespace ml::tfidf_hashing_ops;  // NOLINT: scoped to this definition
  using Vectorizer = text::TfidfVectorizer;
  ClassDef<ml::PyTfidfVectorizer> def("verided.ml.TfidfVectorizer", kTfidfVectorizerDoc);
  // The Python names ngram_range_min and ngram_range_max correspond to the fields min_n and max_n,
  // matched by position alone.
  return ml::form::with_kept_settings<&make_tfidf_vectorizer, &Vectorizer::max_features, &Vectorizer::min_n,
                                      &Vectorizer::max_n, &Vectorizer::lowercase, &Vectorizer::use_idf,
                                      &Vectorizer::smooth_idf, &Vectorizer::sublinear_tf>(
             def, {arg("max_features", none), arg("ngram_range_min", 1), arg("ngram_range_max", 1),
                   arg("lowercase", true), arg("use_idf", true), arg("smooth_idf", true), arg("sublinear_tf", false)})
      .text_signature(
          "TfidfVectorizer(max_features=None, ngram_range_min=1, ngram_range_max=1, lowercase=True, use_idf=True, "
          "smooth_idf=True, sublinear_tf=False)")
      .method<&tfidf_vectorizer_fit>("fit", "", {"corpus"})
      .method<&tfidf_vectorizer_transform>("transform", "", {"corpus"})
      .method<&tfidf_vectorizer_fit_transform>("fit_transform", "", {"corpus"})
      .method<&tfidf_vectorizer_feature_names>("get_feature_names_out", "", {})
      .repr<&tfidf_vectorizer_repr>();
}
ClassDef<ml::PyHashingVectorizer> PyClass<ml::PyHashingVectorizer>::define() {
  using namespace ml::tfidf_hashing_ops;  // NOLINT: scoped to this definition
  ClassDef<ml::PyHashingVectorizer> def("verided.ml.HashingVectorizer", kHashingVectorizerDoc);
  // The width is kept from the wrapper's own field, not from the clamped one in the configuration,
  // so it is the number the caller gave. Both transform and fit_transform bind the same function,
  // since there is nothing to learn in between.
  return ml::form::with_kept_settings<&make_hashing_vectorizer, &ml::PyHashingVectorizer::n_features,
                                      &text::HashingVectorizer::lowercase, &text::HashingVectorizer::alternate_sign>(
             def, {arg("n_features", 1048576), arg("lowercase", true), arg("alternate_sign", true)})
      .text_signature("HashingVectorizer(n_features=1048576, lowercase=True, alternate_sign=True)")
      .method<&hashing_transform>("transform",
                                  "Transform text documents to a dense feature matrix.\n"
                                  "HashingVectorizer is stateless -- no separate fit needed.",
                                  {"corpus"})
      .method<&hashing_transform>("fit_transform", "", {"corpus"})
      .method<&hashing_fit>("fit", "Fit is a no-op for HashingVectorizer (stateless).", {"_corpus"})
      .repr<&hashing_repr>();
}

}  // namespace verided::py

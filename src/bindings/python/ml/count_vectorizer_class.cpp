/*
 * Exposes the library's count vectorizer to Python. make_count_vectorizer turns the constructor
 * arguments into a library configuration, fitting runs that configuration over the corpus, and the
 * learned result goes into the object's fitted slot. Transforming and the vocabulary getters read
 * that slot, so they need an earlier fit, while repr answers either way. PyClass::define at the
 * end ties these free functions to the Python names.
 */
#include "bindings/python/ml/count_vectorizer_class.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/ml/dense_result.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace count_vectorizer_class {

namespace text = ::verided::ml::text;

constexpr std::string_view kCountVectorizerName = "CountVectorizer";

// The error transform reports for an empty slot; the two getters pass not_fitted_yet instead.
ErrorValue vectorizer_not_fitted(std::string_view name) { return not_fitted(name); }
// The library's result goes to the slot unopened, so a failed fit is handled by store_result and
// not here.
PyResult<void> vectorizer_fit(const PyCountVectorizer& self, std::vector<std::string> corpus) {
  return self.fitted.store_result(self.config.fit(corpus));
}

PyResult<F64Matrix> vectorizer_fit_transform(const PyCountVectorizer& self, std::vector<std::string> corpus) {
  return fit_transform_dense(self, corpus);
}

PyResult<F64Matrix> vectorizer_transform(const PyCountVectorizer& self, std::vector<std::string> corpus) {
  return self.fitted.apply(
      [&](const text::FittedCountVectorizer& fitted) -> PyResult<F64Matrix> {
        return dense_or_error(fitted.transform(corpus));
      },
      &vectorizer_not_fitted, kCountVectorizerName);
}

// Terms in ascending byte order, which is also column order.
PyResult<PyRef> vectorizer_get_vocabulary(const PyCountVectorizer& self) {
  // Only plain C++ copies leave the slot; the Python objects are made after apply has returned.
  auto pairs = self.fitted.apply(
      [](const text::FittedCountVectorizer& fitted) -> PyResult<std::vector<std::pair<std::string, std::size_t>>> {
        std::vector<std::pair<std::string, std::size_t>> sorted(fitted.vocabulary.begin(), fitted.vocabulary.end());
        // A dict keeps insertion order, so this sort decides what Python sees when iterating:
        // {"b": 1, "a": 0} comes out as {"a": 0, "b": 1}.
        std::sort(sorted.begin(), sorted.end());
        return sorted;
      },
      &not_fitted_yet, kCountVectorizerName);
  if (!pairs) return std::unexpected(pairs.error());
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  for (const auto& [term, column] : *pairs) {
    PyRef key = PyRef::steal(PyUnicode_FromStringAndSize(term.data(), static_cast<Py_ssize_t>(term.size())));
    PyRef value = PyRef::steal(PyLong_FromSize_t(column));
    // One test covers three failures, and its order matters: a null key or value stops it before
    // PyDict_SetItem. The key is null, for instance, when a term's bytes are not valid UTF-8. The
    // dict takes its own references, so both PyRefs still release theirs.
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
      return std::unexpected(pending_error());
  }
  return dict;
}

PyResult<std::vector<std::string>> vectorizer_feature_names(const PyCountVectorizer& self) {
  // Returns a copy of the names, so the list stays valid if the object is fitted again.
  return self.fitted.apply(
      [](const text::FittedCountVectorizer& fitted) -> PyResult<std::vector<std::string>> {
        return fitted.feature_names;
      },
      &not_fitted_yet, kCountVectorizerName);
}

PyResult<std::string> vectorizer_repr(const PyCountVectorizer& self) {
  // Two answers in one: whether the slot could be asked at all, then whether it holds a fit.
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return std::string(*fitted ? "CountVectorizer(fitted)" : "CountVectorizer(unfitted)");
}

// Clamps instead of casting straight away, since a count of 2^63 or more would turn negative: 2^64
// - 1 becomes 2^63 - 1, and 5 stays 5.
std::int64_t vectorizer_count(std::uint64_t n) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

PyCountVectorizer make_count_vectorizer(std::optional<CountArg<std::uint64_t>> max_features, CountArg<std::uint64_t> ngram_range_min,
                                        CountArg<std::uint64_t> ngram_range_max, BoolArg lowercase, BoolArg binary) {
  PyCountVectorizer made;
  // The two document limits differ in kind: over 10 documents, a fraction of 1.0 means all 10,
  // while a count of 1 means a single document. Python cannot change either one.
  made.config.max_df = text::DfLimit::of_fraction(1.0);
  made.config.min_df = text::DfLimit::of_count(1);
  // None leaves the configuration's own default in place; 0 is passed on as 0.
  if (max_features) made.config.max_features = vectorizer_count(*max_features);
  made.config.stop_words = text::StopWords::none();
  made.config.token_pattern = text::kDefaultTokenPattern;
  made.config.min_n = vectorizer_count(ngram_range_min);
  made.config.max_n = vectorizer_count(ngram_range_max);
  made.config.lowercase = lowercase;
  made.config.binary = binary;
  made.config.analyzer = text::AnalyzerKind::Word;
  return made;
}

constexpr const char kCountVectorizerDoc[] =
    "CountVectorizer: converts text to a matrix of token counts.\n"
    "\n"
    "Args:\n"
    "    max_features: Maximum vocabulary size (None = unlimited).\n"
    "    ngram_range_min: Minimum n-gram length (default 1).\n"
    "    ngram_range_max: Maximum n-gram length (default 1).\n"
    "    lowercase: Whether to lowercase text (default True).\n"
    "    binary: If True, set non-zero counts to 1 (default False).";

}  // namespace count_vectorizer_class
}  // namespace ml

ClassDef<ml::PyCountVectorizer> PyClass<ml::PyCountVectorizer>::define() {
  using namespace ml::count_vectorizer_class;  // NOLINT: scoped to this definition
  using Vectorizer = ::verided::ml::text::CountVectorizer;
  ClassDef<ml::PyCountVectorizer> def("verided.ml.CountVectorizer", kCountVectorizerDoc);
  // The member pointers, the arg list and make_count_vectorizer's parameters name the same five
  // settings in the same order, with ngram_range_min standing for min_n and ngram_range_max for
  // max_n. Change them together, along with the text signature, which repeats the defaults by
  // hand.
  return ml::form::with_kept_settings<&make_count_vectorizer, &Vectorizer::max_features, &Vectorizer::min_n,
                                      &Vectorizer::max_n, &Vectorizer::lowercase, &Vectorizer::binary>(
             def, {arg("max_features", none), arg("ngram_range_min", 1), arg("ngram_range_max", 1),
                   arg("lowercase", true), arg("binary", false)})
      .text_signature(
          "CountVectorizer(max_features=None, ngram_range_min=1, ngram_range_max=1, lowercase=True, binary=False)")
      .method<&vectorizer_fit>("fit", "Fit on a list of text documents.", {"corpus"})
      .method<&vectorizer_transform>("transform", "Transform text documents to a dense count matrix.", {"corpus"})
      .method<&vectorizer_fit_transform>("fit_transform", "Fit and transform in one step.", {"corpus"})
      .method<&vectorizer_get_vocabulary>("get_vocabulary",
                                          "Get the learned vocabulary as a dict mapping terms to column indices.", {})
      .method<&vectorizer_feature_names>("get_feature_names_out", "Get the feature names (sorted vocabulary).", {})
      .repr<&vectorizer_repr>();
}

}  // namespace verided::py

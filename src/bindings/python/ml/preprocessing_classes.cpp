/*
 * Binds five small transformers to Python: sample normalising, thresholding, nearest-neighbour
 * imputation, label encoding and feature selection. Construction checks and fixes the settings,
 * fit writes a fitted value into the object's slot, and the later calls work from that slot, so
 * they fail until a fit has succeeded. Normalizer and Binarizer learn no numbers from the data and
 * store only their setting and the column count. LabelEncoder also keeps the labels as given
 * beside the fitted value, because the library works on numeric keys. The define functions at the
 * end attach all this to the Python class names.
 */
#include "bindings/python/ml/preprocessing_classes.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace preprocessing_classes {

namespace dec = ::verided::ml::decomposition;

// Takes the result by value so that the matrix can be moved out of it; a library error becomes the
// matching Python error.
PyResult<F64Matrix> library_result(Result<lib::Matrix, lib::MlError> out) {
  if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
  return matrix_result(std::move(*out));
}
PyResult<F64Vector> library_result(Result<std::vector<double>, lib::MlError> out) {
  if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
  return F64Vector{std::move(*out)};
}

// Takes the slot's answer together with its possible error, so that each repr can pass a failed
// read on before it formats anything.
PyResult<std::string> fitted_word(PyResult<bool> fitted) {
  if (!fitted) return std::unexpected(fitted.error());
  return std::string(*fitted ? "fitted" : "unfitted");
}

// Normalizer

constexpr form::NamedValue<pre::NormKind> kNorms[]{
    {"l1", pre::NormKind::L1}, {"l2", pre::NormKind::L2}, {"max", pre::NormKind::Max}};

// An unknown name such as 'l3' is a ValueError at construction, so fit and transform can rely on a
// valid enum. The message lists the names by hand and has to follow kNorms.
PyResult<PyNormalizer> make_normalizer(std::string norm) {
  const auto kind = form::value_named(kNorms, norm);
  if (!kind) return std::unexpected(value_error(fmt::format("Unknown norm: '{}'. Use 'l1', 'l2', or 'max'.", norm)));
  PyNormalizer made;
  made.norm = *kind;
  return made;
}
// The reverse lookup in the same table, so Python gets back the string form of the stored enum.
std::string normalizer_norm(const PyNormalizer& self) { return std::string(option_name(kNorms, self.norm)); }
// The values of x are not looked at: a fit on three columns with "l2" stores just {L2, 3}, which
// transform later uses as its setting and its width check.
PyResult<void> normalizer_fit(const PyNormalizer& self, const F64Array<2>& x) {
  return self.fitted.store({self.norm, static_cast<std::size_t>(x.shape(1))});
}
PyResult<F64Matrix> normalizer_transform(const PyNormalizer& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const pre::FittedSampleTransform<pre::NormKind>& f) -> PyResult<F64Matrix> {
        // The library's transform is given only the norm and the data and cannot know the width
        // seen in fit, so it is compared here: fitted on 3 columns, an input with 4 is an error.
        if (auto ok = lib::check_n_features(f.n_features, matrix_view(x)); !ok)
          return std::unexpected(ml_error_to_pyerr(ok.error()));
        // The norm comes from the fitted value, not from self, so the result matches the fit in
        // the slot.
        return matrix_result(pre::Normalizer::transform(f.setting, matrix_view(x)));
      },
      not_fitted, "Normalizer");
}
// Transforms with the object's own norm without reading the slot. No width check is needed, since
// the same x supplies the width that is stored.
PyResult<F64Matrix> normalizer_fit_transform(const PyNormalizer& self, const F64Array<2>& x) {
  F64Matrix out = matrix_result(pre::Normalizer::transform(self.norm, matrix_view(x)));
  // Stored only after the transform has produced its result. If the store fails, the error is
  // returned and the finished matrix is dropped.
  if (auto stored = self.fitted.store({self.norm, static_cast<std::size_t>(x.shape(1))}); !stored)
    return std::unexpected(stored.error());
  return out;
}
// Gives the state only, as in "Normalizer(fitted)"; the norm is not shown.
PyResult<std::string> normalizer_repr(const PyNormalizer& self) {
  auto word = fitted_word(self.fitted.is_fitted());
  if (!word) return word;
  return fmt::format("Normalizer({})", *word);
}

// Binarizer

PyBinarizer make_binarizer(double threshold) {
  // No threshold is refused here; the value is kept exactly as given.
  PyBinarizer made;
  made.threshold = threshold;
  return made;
}
// As with Normalizer, nothing is learnt from the values: the threshold and the number of columns
// are all that is stored.
PyResult<void> binarizer_fit(const PyBinarizer& self, const F64Array<2>& x) {
  return self.fitted.store({self.threshold, static_cast<std::size_t>(x.shape(1))});
}
PyResult<F64Matrix> binarizer_transform(const PyBinarizer& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const pre::FittedSampleTransform<double>& f) -> PyResult<F64Matrix> {
        // Guards the width for the same reason as in normalizer_transform: the call below sees
        // only the threshold and the data.
        if (auto ok = lib::check_n_features(f.n_features, matrix_view(x)); !ok)
          return std::unexpected(ml_error_to_pyerr(ok.error()));
        return matrix_result(pre::Binarizer::transform(f.setting, matrix_view(x)));
      },
      not_fitted, "Binarizer");
}
PyResult<std::string> binarizer_repr(const PyBinarizer& self) {
  auto word = fitted_word(self.fitted.is_fitted());
  if (!word) return word;
  // The threshold goes through float_display and not through fmt's own number format, which can
  // write 0.0 without its fraction.
  return fmt::format("Binarizer(threshold={}, {})", ::verided::core::text_forms::float_display(self.threshold),
                     *word);
}

// KNNImputer

PyKNNImputer make_knn_imputer(CountArg<std::uint64_t> n_neighbors) {
  // The count is stored without a range check here; whether it suits the data is left to the
  // library's fit.
  PyKNNImputer made;
  made.config.n_neighbors = static_cast<std::size_t>(n_neighbors);
  return made;
}
// The input may hold NaN, which stands for the missing cells. A failed fit returns before the slot
// is touched, so an earlier fitted value stays in use.
PyResult<void> knn_fit(const PyKNNImputer& self, const F64ArrayWithNan<2>& x) {
  auto learned = self.config.fit(matrix_view(x));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  // A copy, not a reference: the next line moves the learnt value into the slot, and the list is
  // still needed for the warning.
  const std::vector<std::size_t> skipped = learned->empty_features;
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return stored;
  // Warns after storing, so if Python is set to raise warnings as exceptions the imputer is fitted
  // all the same.
  return warn_skipped_features(skipped);
}
// Also accepts NaN, the cells it is there to fill. The library's result, matrix or error, is
// converted while the slot still lends out the fitted value.
PyResult<F64Matrix> knn_transform(const PyKNNImputer& self, const F64ArrayWithNan<2>& x) {
  return self.fitted.apply(
      [&](const pre::FittedKNNImputer& fitted) { return library_result(fitted.transform(matrix_view(x))); },
      not_fitted, "KNNImputer");
}
// Shows the setting and the state, as in "KNNImputer(n_neighbors=5, unfitted)".
PyResult<std::string> knn_repr(const PyKNNImputer& self) {
  auto word = fitted_word(self.fitted.is_fitted());
  if (!word) return word;
  return fmt::format("KNNImputer(n_neighbors={}, {})", self.config.n_neighbors, *word);
}

// LabelEncoder

PyLabelEncoder make_label_encoder() { return PyLabelEncoder{}; }
// The encoder learns the keys of the labels (class_labels.hpp) and keeps the labels as
// given: transform looks each label up exactly, inverse_transform gives them back in their
// dtype.
PyResult<void> label_fit(const PyLabelEncoder& self, const ClassLabels& y) {
  // The view of y gives the numeric keys, not the labels themselves; the library sees nothing
  // else.
  auto learned = pre::LabelEncoder::fit(vector_view(y));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  // The given labels go into the slot in the same call as the fitted encoder, since its codes mean
  // nothing without the labels they refer to.
  return self.fitted.store(std::move(*learned), y.classes().clone());
}
// Works in two steps: the new labels are first turned into keys against the labels kept by fit,
// then the fitted encoder turns those keys into codes.
PyResult<F64Vector> label_transform(const PyLabelEncoder& self, const GivenLabels& y) {
  // There are three outcomes to tell apart: the slot could not be read, it holds no labels because
  // there was no fit, or the labels are there. The second needs its own test, as it is not an
  // error of the read.
  auto classes = self.fitted.classes();
  if (!classes) return std::unexpected(classes.error());
  if (!*classes) return std::unexpected(not_fitted("LabelEncoder"));
  // Fresh keys made from y alone would not line up with those learnt in fit, so they have to be
  // worked out against the stored labels.
  auto keys = codes_against(*classes, y);
  if (!keys) return std::unexpected(keys.error());
  return self.fitted.apply(
      [&](const pre::FittedLabelEncoder& fitted) -> PyResult<F64Vector> {
        auto codes = fitted.transform(vector_view(*keys));
        if (codes) return F64Vector{std::move(*codes)};
        // The library knows only keys, so its error cannot name the label as the user wrote it.
        // unseen_label has the given labels and is asked first; if it finds nothing to report, the
        // library's own error is returned.
        if (auto unseen = unseen_label(y, *keys)) return std::unexpected(std::move(*unseen));
        return std::unexpected(ml_error_to_pyerr(codes.error()));
      },
      not_fitted, "LabelEncoder");
}
// The reverse direction: takes codes as a 1D float array and returns a Python object, because the
// labels need not be numbers. predicted_labels joins the library's answer to the labels kept in
// the slot.
PyResult<PyRef> label_inverse_transform(const PyLabelEncoder& self, const F64Array<1>& y) {
  return predicted_labels(
      self.fitted, [&](const pre::FittedLabelEncoder& fitted) { return fitted.inverse_transform(vector_view(y)); },
      not_fitted, "LabelEncoder");
}
// Reads the labels from the slot, so classes_ shows what the last successful fit was given.
PyResult<PyRef> label_classes(const PyLabelEncoder& self) { return slot_classes(self.fitted, "LabelEncoder"); }
PyResult<std::string> label_repr(const PyLabelEncoder& self) {
  auto word = fitted_word(self.fitted.is_fitted());
  if (!word) return word;
  return fmt::format("LabelEncoder({})", *word);
}

// SelectKBest

constexpr form::NamedValue<dec::ScoreFunc> kScoreFuncs[]{{"f_classif", dec::ScoreFunc::FClassif},
                                                          {"f_regression", dec::ScoreFunc::FRegression},
                                                          {"chi2", dec::ScoreFunc::Chi2}};
// This table serves only the way back from enum to name; the constructor parses with the library's
// own function. A new score function has to be known to both.
std::string select_score_func(const PySelectKBest& self) { return std::string(option_name(kScoreFuncs, self.config.score_func)); }

PyResult<PySelectKBest> make_select_k_best(std::string score_func, CountArg<std::uint64_t> k) {
  // Parsed at construction, so an unknown name fails there and select_fit can choose how to read y
  // from a valid enum.
  const auto func = dec::feature_selection::score_func_from_name(score_func);
  // fmt::runtime is needed because the message pattern is a library constant used as a format
  // string at run time; score_func fills its placeholder.
  if (!func) return std::unexpected(value_error(fmt::format(fmt::runtime(dec::feature_selection::kUnknownScoreFunc), score_func)));
  PySelectKBest made;
  // k is not compared with the number of columns, which is unknown until fit.
  made.config.k = static_cast<std::size_t>(k);
  made.config.score_func = *func;
  return made;
}
// f_classif and chi2 group the rows by class: the labels are keyed (class_labels.hpp), so
// integers past 2^53 stay apart; f_regression reads y as values.
PyResult<void> select_fit(const PySelectKBest& self, const F64Array<2>& x, Target y) {
  // The flag asks for class keys: true for f_classif and chi2, false for f_regression. The read
  // has to come first, because y.y() below hands over what it produced.
  if (auto read = y.read(self.config.score_func != dec::ScoreFunc::FRegression); !read) return read;
  return self.fitted.store_result(self.config.fit(matrix_view(x), vector_view(y.y())));
}
PyResult<F64Matrix> select_transform(const PySelectKBest& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const dec::FittedSelectKBest& fitted) {
        // The library's transform is static and is handed the fitted value, so the columns chosen
        // are those of the fit, not a new choice made from this x.
        return library_result(dec::SelectKBest::transform(fitted, matrix_view(x)));
      },
      not_fitted, "SelectKBest");
}
// The fitted value is lent as const, so its scores are copied into the result and the slot keeps
// its own. This getter and the next report a missing fit through not_fitted_yet, where the methods
// use not_fitted.
PyResult<F64Vector> select_scores(const PySelectKBest& self) {
  return self.fitted.apply([](const dec::FittedSelectKBest& fitted) -> PyResult<F64Vector> { return F64Vector{fitted.scores}; },
                           not_fitted_yet, "SelectKBest");
}
// Works as select_scores does, on the p-values of the same fit.
PyResult<F64Vector> select_pvalues(const PySelectKBest& self) {
  return self.fitted.apply([](const dec::FittedSelectKBest& fitted) -> PyResult<F64Vector> { return F64Vector{fitted.pvalues}; },
                           not_fitted_yet, "SelectKBest");
}
// Gives k and the state, as in "SelectKBest(k=10, fitted)"; the score function is left out and can
// be read as a setting.
PyResult<std::string> select_repr(const PySelectKBest& self) {
  auto word = fitted_word(self.fitted.is_fitted());
  if (!word) return word;
  return fmt::format("SelectKBest(k={}, {})", self.config.k, *word);
}

// Defaults named in these texts are repeated in the define functions below, in the arg list and
// the text signature, and have to be kept equal by hand.
constexpr const char kNormalizerDoc[] =
    "Normalizer: normalizes samples individually to unit norm.\n"
    "\n"
    "Args:\n"
    "    norm: Norm to use (\"l1\", \"l2\", \"max\"). Default \"l2\".";
constexpr const char kBinarizerDoc[] =
    "Binarizer: thresholds features to 0/1.\n"
    "\n"
    "Args:\n"
    "    threshold: Values above this become 1, below become 0 (default 0.0).";
// The warning described here is raised by knn_fit, not by transform.
constexpr const char kKnnImputerDoc[] =
    "KNNImputer: imputes missing values using K nearest neighbors.\n"
    "\n"
    "Args:\n"
    "    n_neighbors: Number of neighbors (default 5).\n"
    "\n"
    "A column with no observed value in fit is left out of transform's output (a\n"
    "UserWarning names it), as scikit-learn's keep_empty_features=False does.";
constexpr const char kLabelEncoderDoc[] = "LabelEncoder: encodes target labels as integers.";
// Unlike the texts above, this one names no defaults; they appear only in the define function.
constexpr const char kSelectKBestDoc[] =
    "Select K features with the highest scores.\n"
    "\n"
    "Args:\n"
    "    score_func: Scoring function (\"f_classif\", \"f_regression\", \"chi2\").\n"
    "    k: Number of top features to select.";

}  // namespace preprocessing_classes
}  // namespace ml

// The norm is read through a function because the object holds an enum. This is the one class here
// that registers its own fit_transform.
ClassDef<ml::PyNormalizer> PyClass<ml::PyNormalizer>::define() {
  using namespace ml::preprocessing_classes;  // NOLINT: scoped to this definition
  ClassDef<ml::PyNormalizer> def("verided.ml.Normalizer", kNormalizerDoc);
  return ml::form::with_kept_settings<&make_normalizer, &normalizer_norm>(def, {arg("norm", "l2")})
      .text_signature("Normalizer(norm=\"l2\")")
      .method<&normalizer_fit>("fit", "", {"x"})
      .method<&normalizer_transform>("transform", "", {"x"})
      .method<&normalizer_fit_transform>("fit_transform", "", {"x"})
      .repr<&normalizer_repr>();
}
// The threshold is a plain double on the wrapper itself, so a pointer to the field is enough to
// read it back.
ClassDef<ml::PyBinarizer> PyClass<ml::PyBinarizer>::define() {
  using namespace ml::preprocessing_classes;  // NOLINT: scoped to this definition
  ClassDef<ml::PyBinarizer> def("verided.ml.Binarizer", kBinarizerDoc);
  return ml::form::with_kept_settings<&make_binarizer, &ml::PyBinarizer::threshold>(def, {arg("threshold", 0.0)})
      .text_signature("Binarizer(threshold=0.0)")
      .method<&binarizer_fit>("fit", "", {"x"})
      .method<&binarizer_transform>("transform", "", {"x"})
      .repr<&binarizer_repr>();
}
// The setting's reader points into the library configuration held by the wrapper, not at a wrapper
// field.
ClassDef<ml::PyKNNImputer> PyClass<ml::PyKNNImputer>::define() {
  using namespace ml::preprocessing_classes;  // NOLINT: scoped to this definition
  ClassDef<ml::PyKNNImputer> def("verided.ml.KNNImputer", kKnnImputerDoc);
  return ml::form::with_kept_settings<&make_knn_imputer, &ml::pre::KNNImputer::n_neighbors>(def,
                                                                                           {arg("n_neighbors", 5)})
      .text_signature("KNNImputer(n_neighbors=5)")
      .method<&knn_fit>("fit", "", {"x"})
      .method<&knn_transform>("transform", "", {"x"})
      .repr<&knn_repr>();
}
// There are no settings, so the arg list is empty and the make function stands alone without
// readers. The methods take only y, since labels are encoded without any features.
ClassDef<ml::PyLabelEncoder> PyClass<ml::PyLabelEncoder>::define() {
  using namespace ml::preprocessing_classes;  // NOLINT: scoped to this definition
  ClassDef<ml::PyLabelEncoder> def("verided.ml.LabelEncoder", kLabelEncoderDoc);
  return ml::form::with_kept_settings<&make_label_encoder>(def, {})
      .text_signature("LabelEncoder()")
      .method<&label_fit>("fit", "Fit on 1D label array.", {"y"})
      .method<&label_transform>("transform", "Transform labels to integers.", {"y"})
      .method<&label_inverse_transform>("inverse_transform", "Inverse transform integers back to labels.", {"y"})
      .getter<&label_classes>("classes_")
      .repr<&label_repr>();
}
// The one class here whose fit needs both x and y; transform takes x alone. scores_ and pvalues_
// are getters that read the slot on access, so they follow a refit and raise before the first one.
ClassDef<ml::PySelectKBest> PyClass<ml::PySelectKBest>::define() {
  using namespace ml::preprocessing_classes;  // NOLINT: scoped to this definition
  ClassDef<ml::PySelectKBest> def("verided.ml.SelectKBest", kSelectKBestDoc);
  return ml::form::with_kept_settings<&make_select_k_best, &select_score_func, &dec::SelectKBest::k>(
             def, {arg("score_func", "f_classif"), arg("k", 10)})
      .text_signature("SelectKBest(score_func=\"f_classif\", k=10)")
      .method<&select_fit>("fit", "Fit on training data (requires target y).", {"x", "y"})
      .method<&select_transform>("transform", "Select top-k features from X.", {"x"})
      .getter<&select_scores>("scores_", "Per-feature scores.")
      .getter<&select_pvalues>("pvalues_", "Per-feature p-values.")
      .repr<&select_repr>();
}

}  // namespace verided::py

/*
 * Binds an imputer, two column encoders and a label binariser to Python. The first three share one
 * path: encoder_fit picks the encoder_learn overload for the configuration and stores the record,
 * and encoder_transform takes that record through encoder_result_fits and encoder_apply to a new
 * matrix. The binariser has its own pair of functions, because it must keep the labels as given
 * next to the codes the library learns. A fit must have stored a record before a transform can
 * work; until then the transform raises a not-fitted error. The define functions choose the array
 * type and attach the methods.
 */
#include "bindings/python/ml/encoder_classes.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/ml/dense_result.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"

namespace verided::py {

namespace ml {
namespace encoder_classes {

// The primary template is declared but not defined, so using encoder_transform or encoder_repr
// with a class that has no name here fails at compile time.
template <class Object>
struct EncoderName;
template <>
struct EncoderName<PySimpleImputer> {
  static constexpr std::string_view kName = "SimpleImputer";
};
template <>
struct EncoderName<PyOrdinalEncoder> {
  static constexpr std::string_view kName = "OrdinalEncoder";
};
template <>
struct EncoderName<PyOneHotEncoder> {
  static constexpr std::string_view kName = "OneHotEncoder";
};
template <>
struct EncoderName<PyLabelBinarizer> {
  static constexpr std::string_view kName = "LabelBinarizer";
};

// A plain function with a fixed signature, so its address can be handed to apply, while
// binarizer_transform can also call it directly and raise the same error.
ErrorValue encoder_not_fitted(std::string_view name) { return not_fitted(name); }

// The library fits, one overload per class; the ordinal encoder's fit cannot fail.
Result<encoding::FittedSimpleImputer, lib::MlError> encoder_learn(const encoding::SimpleImputer& c,
                                                                  const F64Array<2>& x) {
  return c.fit(matrix_view(x));
}
// The Result type is kept even though this fit has no error to report, so that encoder_fit can
// test the outcome of each overload in the same way.
Result<encoding::FittedOrdinalEncoder, lib::MlError> encoder_learn(const encoding::OrdinalEncoder& c,
                                                                   const F64Array<2>& x) {
  return c.fit(matrix_view(x));
}
Result<encoding::FittedOneHotEncoder, lib::MlError> encoder_learn(const encoding::OneHotEncoder& c,
                                                                  const F64Array<2>& x) {
  return c.fit(matrix_view(x));
}

// These overloads return whatever type the library's transform gives. encoder_transform relies
// only on a success test, an error() and a value it can move out.
auto encoder_apply(const encoding::FittedSimpleImputer& f, const F64Array<2>& x) { return f.transform(matrix_view(x)); }
auto encoder_apply(const encoding::FittedOrdinalEncoder& f, const F64Array<2>& x) {
  return f.transform(matrix_view(x));
}
auto encoder_apply(const encoding::FittedOneHotEncoder& f, const F64Array<2>& x) { return f.transform(matrix_view(x)); }

// A result too wide to hold is a MemoryError before the library allocates it (one column per
// category: a million categories on a million rows is 8 TB).
template <class Fitted, class Array>
PyResult<void> encoder_result_fits(const Fitted&, const Array&) {
  // The fallback for records without a size check. For a one-hot record with an F64Array both
  // functions match equally well, and the language then prefers the non-template overload below.
  return {};
}
PyResult<void> encoder_result_fits(const encoding::FittedOneHotEncoder& f, const F64Array<2>& x) {
  // An input with the wrong number of columns passes this check on purpose: encoder_apply then
  // refuses it, and the caller reads about the mismatch and not about memory.
  if (x.shape(1) != f.n_features) return {};  // the library's mismatch text
  // The width is the sum of the category counts over the columns. Columns with 4, 2 and 5
  // categories give 11 output columns, so 1000 rows need 1000 * 11 * 8 = 88,000 bytes.
  return check_dense_size(x.shape(0), f.output_width());
}

// The library fit runs without the lock; the new record replaces the stored one on success.
template <class Object, class Array>
PyResult<void> encoder_fit(const Object& self, const Array& data) {
  auto learned = encoder_learn(self.config, data);
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  // The branch is chosen at compile time by whether the record has an empty_features field, so
  // this one template serves records with and without skipped columns.
  if constexpr (requires { learned->empty_features; }) {
    // This must be a copy, because the next line moves the record, and the list inside it, into
    // the slot.
    const std::vector<std::size_t> skipped = learned->empty_features;
    // The record is stored before the warning is given. If Python's warning filter turns the
    // warning into an exception, fit raises but the object is already fitted.
    if (auto stored = self.fitted.store(std::move(*learned)); !stored) return stored;
    return warn_skipped_features(skipped);
  } else {
    return self.fitted.store(std::move(*learned));
  }
}

template <class Object, class Array>
PyResult<F64Matrix> encoder_transform(const Object& self, const Array& data) {
  return self.fitted.apply(
      [&](const auto& fitted) -> PyResult<F64Matrix> {
        // The order matters: the size check has to run before encoder_apply, which is where the
        // library allocates the output.
        if (auto fits = encoder_result_fits(fitted, data); !fits) return std::unexpected(fits.error());
        auto out = encoder_apply(fitted, data);
        if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
        return matrix_result(std::move(*out));
      },
      &encoder_not_fitted, EncoderName<Object>::kName);
}

// The label binariser learns the keys of the labels and keeps the labels as given.
PyResult<void> binarizer_fit(const PyLabelBinarizer& self, const ClassLabels& y) {
  // The library encoder sees only the numeric keys of y, not the labels themselves. The fit is a
  // static call, as this class has no configuration.
  auto learned = encoding::LabelEncoder::fit(vector_view(y));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  // Record and labels go into the slot in one call so that they belong to the same fit. The clone
  // lets the slot keep the labels after y is gone.
  return self.fitted.store(std::move(*learned), y.classes().clone());
}

PyResult<F64Matrix> binarizer_transform(const PyLabelBinarizer& self, const GivenLabels& y) {
  auto classes = self.fitted.classes();
  if (!classes) return std::unexpected(classes.error());
  // Two different cases are told apart here: the outer result fails when the slot cannot be read,
  // while an empty value inside a good result means that no fit has stored labels yet.
  if (!*classes) return std::unexpected(encoder_not_fitted(EncoderName<PyLabelBinarizer>::kName));
  // The new labels are keyed against the labels learnt in fit. Keying them on their own could give
  // the same label another code than it had there.
  auto keys = codes_against(*classes, y);
  if (!keys) return std::unexpected(keys.error());
  return self.fitted.apply(
      [&](const encoding::FittedLabelEncoder& fitted) -> PyResult<F64Matrix> {
        auto out = fitted.binarize(vector_view(*keys));
        if (out) return matrix_result(std::move(*out));
        // The library knows only keys, so its own message could not name the label the caller
        // passed. unseen_label looks for that label in y first, and the library error is used only
        // when it finds none.
        if (auto unseen = unseen_label(y, *keys)) return std::unexpected(std::move(*unseen));
        return std::unexpected(ml_error_to_pyerr(out.error()));
      },
      &encoder_not_fitted, EncoderName<PyLabelBinarizer>::kName);
}

PyResult<PyRef> binarizer_classes(const PyLabelBinarizer& self) {
  return slot_classes(self.fitted, "LabelBinarizer");
}

// The repr shows the state but no settings: an imputer made with strategy="median" prints as
// SimpleImputer(unfitted) before its fit.
template <class Object>
PyResult<std::string> encoder_repr(const Object& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}({})", EncoderName<Object>::kName, *fitted ? "fitted" : "unfitted");
}

constexpr form::NamedValue<encoding::ImputeStrategy> kStrategies[]{
    {"mean", encoding::ImputeStrategy::Mean},
    {"median", encoding::ImputeStrategy::Median},
    {"most_frequent", encoding::ImputeStrategy::MostFrequent},
    {"constant", encoding::ImputeStrategy::Constant},
};

// The strategy is checked here, so a misspelt name raises a ValueError before an object exists.
// fill_value is kept whatever the strategy is.
PyResult<PySimpleImputer> make_simple_imputer(std::string strategy, double fill_value) {
  const auto value = form::value_named(kStrategies, strategy);
  if (!value)
    return std::unexpected(value_error(fmt::format(
        "Unknown strategy: '{}'. Use 'mean', 'median', 'most_frequent', or 'constant'.", strategy)));
  PySimpleImputer made;
  made.config.strategy = *value;
  made.config.fill_value = fill_value;
  // Fixed here because the constructor has no argument for it; the kept settings are strategy and
  // fill_value alone.
  made.config.add_indicator = false;
  return made;
}
std::string imputer_strategy(const PySimpleImputer& self) { return std::string(option_name(kStrategies, self.config.strategy)); }
// These three take no settings, yet each needs a factory, because with_kept_settings takes the
// constructor function as a template argument.
PyOrdinalEncoder make_ordinal_encoder() { return PyOrdinalEncoder{}; }
PyOneHotEncoder make_one_hot_encoder() { return PyOneHotEncoder{}; }
PyLabelBinarizer make_label_binarizer() { return PyLabelBinarizer{}; }

// For example, if the second of three columns holds only NaN in fit, transform returns two
// columns, so later column positions shift by one.
constexpr const char kSimpleImputerDoc[] =
    "SimpleImputer: replaces missing values using a strategy.\n"
    "\n"
    "Args:\n"
    "    strategy: \"mean\", \"median\", \"most_frequent\", or \"constant\".\n"
    "    fill_value: Constant fill value (only used with strategy=\"constant\", default 0.0).\n"
    "\n"
    "A column with no observed value in fit is left out of transform's output, under every\n"
    "strategy, with a UserWarning naming it, as scikit-learn's keep_empty_features=False does.";
constexpr const char kOrdinalEncoderDoc[] = "OrdinalEncoder: encodes categorical features as ordinal integers.";
constexpr const char kOneHotEncoderDoc[] = "OneHotEncoder: encodes categorical features as one-hot arrays.";
constexpr const char kLabelBinarizerDoc[] = "LabelBinarizer: binarizes labels in a one-vs-all fashion.";

// One Array type is used for both fit and transform, so the two accept the same kind of input. The
// definition passed in must already have its constructor.
template <class Object, class Array>
ClassDef<Object> encoder_class(ClassDef<Object> def, const char* argument) {
  return def.template method<&encoder_fit<Object, Array>>("fit", "", {argument})
      .template method<&encoder_transform<Object, Array>>("transform", "", {argument})
      .template repr<&encoder_repr<Object>>();
}

}  // namespace encoder_classes
}  // namespace ml

ClassDef<ml::PySimpleImputer> PyClass<ml::PySimpleImputer>::define() {
  using namespace ml::encoder_classes;  // NOLINT: scoped to this definition
  using Object = ml::PySimpleImputer;
  ClassDef<Object> def("verided.ml.SimpleImputer", kSimpleImputerDoc);
  // Missing values reach the imputer as NaN, so it takes F64ArrayWithNan where the two encoders
  // take F64Array.
  return encoder_class<Object, F64ArrayWithNan<2>>(
      ml::form::with_kept_settings<&make_simple_imputer, &imputer_strategy, &ml::encoding::SimpleImputer::fill_value>(
          def, {arg("strategy", "mean"), arg("fill_value", 0.0)})
          .text_signature("SimpleImputer(strategy=\"mean\", fill_value=0.0)"),
      "x");
}
ClassDef<ml::PyOrdinalEncoder> PyClass<ml::PyOrdinalEncoder>::define() {
  using namespace ml::encoder_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyOrdinalEncoder;
  ClassDef<Object> def("verided.ml.OrdinalEncoder", kOrdinalEncoderDoc);
  return encoder_class<Object, F64Array<2>>(ml::form::with_kept_settings<&make_ordinal_encoder>(def, {}).text_signature("OrdinalEncoder()"), "x");
}
ClassDef<ml::PyOneHotEncoder> PyClass<ml::PyOneHotEncoder>::define() {
  using namespace ml::encoder_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyOneHotEncoder;
  ClassDef<Object> def("verided.ml.OneHotEncoder", kOneHotEncoderDoc);
  return encoder_class<Object, F64Array<2>>(ml::form::with_kept_settings<&make_one_hot_encoder>(def, {}).text_signature("OneHotEncoder()"), "x");
}
ClassDef<ml::PyLabelBinarizer> PyClass<ml::PyLabelBinarizer>::define() {
  using namespace ml::encoder_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyLabelBinarizer;
  ClassDef<Object> def("verided.ml.LabelBinarizer", kLabelBinarizerDoc);
  // encoder_class does not fit here: fit and transform take different label types, the argument is
  // y, and there is a classes_ getter to add.
  return ml::form::with_kept_settings<&make_label_binarizer>(def, {})
      .text_signature("LabelBinarizer()")
      .method<&binarizer_fit>("fit", "", {"y"})
      .method<&binarizer_transform>("transform", "", {"y"})
      .getter<&binarizer_classes>("classes_")
      .repr<&encoder_repr<Object>>();
}

}  // namespace verided::py

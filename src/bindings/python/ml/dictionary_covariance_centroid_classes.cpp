/*
 * Binds a dictionary learner, a covariance estimator and a nearest-centroid classifier to Python.
 * A constructor fills a library configuration that no later method here changes; a fit runs the
 * library on a view of the caller's array and puts the whole result in the object's slot.
 * Transforms, predictions and fitted attributes then read that record through the slot, so they
 * need a successful fit first and otherwise raise the not-fitted error handed to the slot. Library
 * failures become Python exceptions on the way out. Reported parameters and clones both come from
 * one parameter function per class.
 */
#include "bindings/python/ml/dictionary_covariance_centroid_classes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace dictionary_covariance_centroid_ops {

namespace decomposition = ::verided::ml::decomposition;
namespace misc = ::verided::ml::misc;
namespace neighbors = ::verided::ml::neighbors;

// `head` brings the class name, the opening parenthesis and any settings with their trailing
// comma; this adds the state and the closing parenthesis. "EmpiricalCovariance(" becomes
// "EmpiricalCovariance(unfitted)" before a fit. Asking the slot can itself fail, so a repr may
// raise.
template <class Slot>
PyResult<std::string> flag_repr(const Slot& slot, std::string_view head) {
  auto fitted = slot.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}{})", head, *fitted ? "fitted" : "unfitted");
}

// DictionaryLearning

PyDictionaryLearning make_dictionary_learning(CountArg<std::uint64_t> n_components, double alpha, CountArg<std::uint64_t> max_iter,
                                              std::optional<CountArg<std::uint64_t>> random_state) {
  PyDictionaryLearning made;
  made.config.n_components = static_cast<std::size_t>(n_components);
  made.config.alpha = alpha;
  made.config.max_iter = static_cast<std::size_t>(max_iter);
  // Set for every object: the tolerance is neither a constructor argument nor a key of get_params,
  // so Python code can neither change nor see it.
  made.config.tol = 1e-8;
  // None stays an empty optional, which leaves the choice of seed to the library.
  made.config.random_state = random_state;
  // Fixed like the tolerance. Offering it to Python would need a constructor argument, a key in
  // dictionary_params and an entry in the text signature together.
  made.config.transform_algorithm = decomposition::DictionaryTransformAlgorithm::LassoCd;
  return made;
}
PyResult<void> dictionary_fit(const PyDictionaryLearning& self, const F64Array<2>& x) {
  // The error of interruptible_fit is already a Python error, so it is passed on unconverted,
  // unlike the library results below. Returning before the store leaves the model of an earlier
  // fit in place.
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}
// The new model is stored only when its codes of x could be computed too.
PyResult<F64Matrix> dictionary_fit_transform(const PyDictionaryLearning& self, const F64Array<2>& x) {
  // The fit yields a local model that the slot does not know yet; until the store below, other
  // calls on this object go on seeing the previous one.
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  // transform is a static function that takes the model as an argument, which lets it run on the
  // local model without going through the slot.
  auto codes = decomposition::DictionaryLearning::transform(*learned, matrix_view(x));
  if (!codes) return std::unexpected(ml_error_to_pyerr(codes.error()));
  // The model may be moved away only now, after the codes have been computed from it. If the store
  // fails, the codes are dropped and the caller gets the error.
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return matrix_result(std::move(*codes));
}
PyResult<F64Matrix> dictionary_transform(const PyDictionaryLearning& self, const F64Array<2>& x) {
  // The fitted model is reachable only inside this callback, so the whole transform runs there and
  // hands back a finished matrix, not a reference into the slot.
  return self.fitted.apply(
      [&](const decomposition::FittedDictionaryLearning& fitted) -> PyResult<F64Matrix> {
        auto codes = decomposition::DictionaryLearning::transform(fitted, matrix_view(x));
        if (!codes) return std::unexpected(ml_error_to_pyerr(codes.error()));
        return matrix_result(std::move(*codes));
      },
      &not_fitted, "DictionaryLearning");
}
PyResult<F64Matrix> dictionary_components(const PyDictionaryLearning& self) {
  // The array is a copy because a later fit may replace the stored record while Python still holds
  // the result.
  return self.fitted.apply(
      [](const decomposition::FittedDictionaryLearning& fitted) -> PyResult<F64Matrix> {
        return matrix_copy(fitted.components);
      },
      &not_fitted_yet, "DictionaryLearning");
}
PyResult<PyRef> dictionary_params(const PyDictionaryLearning& self) {
  const auto& c = self.config;
  // The keys are exactly the constructor's keywords, so the dict can be passed straight back to
  // it. A new constructor argument needs a key here as well, or get_params would leave it out.
  return keyword_dict(keyword("n_components", c.n_components), keyword("alpha", c.alpha),
                      keyword("max_iter", c.max_iter), keyword("random_state", c.random_state));
}
PyResult<std::string> dictionary_repr(const PyDictionaryLearning& self) {
  // With the default settings and no fit this gives "DictionaryLearning(n_components=2,
  // unfitted)".
  return flag_repr(self.fitted, fmt::format("DictionaryLearning(n_components={}, ", self.config.n_components));
}

// EmpiricalCovariance

PyEmpiricalCovariance make_empirical_covariance(BoolArg assume_centered) {
  PyEmpiricalCovariance made;
  made.config.assume_centered = assume_centered;
  return made;
}
PyResult<void> covariance_fit(const PyEmpiricalCovariance& self, const F64Array<2>& x) {
  // store_result takes the library's result whole, success or failure, so no separate error branch
  // is needed here. This fit is called directly and not through interruptible_fit.
  return self.fitted.store_result(misc::fit_empirical_covariance(self.config, matrix_view(x)));
}
// Copied out for the same reason as the dictionary's components: the record can be replaced by the
// next fit.
PyResult<F64Matrix> covariance_matrix(const PyEmpiricalCovariance& self) {
  return self.fitted.apply(
      [](const misc::FittedEmpiricalCovariance& f) -> PyResult<F64Matrix> { return matrix_copy(f.covariance); },
      &not_fitted_yet, "EmpiricalCovariance");
}
PyResult<F64Matrix> covariance_precision(const PyEmpiricalCovariance& self) {
  // The precision matrix was computed by the fit and is only copied here; reading the attribute
  // inverts nothing.
  return self.fitted.apply(
      [](const misc::FittedEmpiricalCovariance& f) -> PyResult<F64Matrix> { return matrix_copy(f.precision); },
      &not_fitted_yet, "EmpiricalCovariance");
}
PyResult<F64Vector> covariance_location(const PyEmpiricalCovariance& self) {
  return self.fitted.apply(
      [](const misc::FittedEmpiricalCovariance& f) -> PyResult<F64Vector> { return F64Vector{f.location}; },
      &not_fitted_yet, "EmpiricalCovariance");
}
// The keys and values come from the configuration's own parameter list, so this class keeps no
// second list in step.
PyResult<PyRef> covariance_params(const PyEmpiricalCovariance& self) { return params_dict(self.config.params()); }
PyResult<std::string> covariance_repr(const PyEmpiricalCovariance& self) {
  return flag_repr(self.fitted, "EmpiricalCovariance(");
}

// NearestCentroid

// "uniform", "empirical", or a sequence of one weight per class.
PyResult<PyNearestCentroid> make_nearest_centroid(std::optional<double> shrink_threshold, PyRef priors) {
  PyNearestCentroid made;
  made.config.shrink_threshold = shrink_threshold;
  // A Python str is itself a sequence, so it is tested for first and never reaches the loader of
  // weights.
  if (PyUnicode_Check(priors.get())) {
    Loader<std::string> text;
    // A failed load leaves its exception pending, and that exception is what the caller sees.
    if (!text.load(priors.get())) return std::unexpected(pending_error());
    const std::string name = text.get();
    // Nothing is assigned for "uniform": this branch counts on the configuration starting out with
    // uniform priors, and a different default there would change what the name means here.
    if (name == "uniform") return made;
    // The comparison is exact, so "Uniform" or an empty string raises ValueError with the name
    // quoted.
    if (name != "empirical")
      return std::unexpected(value_error(
          fmt::format("priors must be 'uniform', 'empirical' or an array of one weight per class, got '{}'", name)));
    made.config.priors = neighbors::CentroidPriors::Empirical;
    return made;
  }
  // Anything that is not a str must load as a sequence of floats. None has no special meaning
  // here, unlike for shrink_threshold.
  Loader<std::vector<double>> weights;
  if (!weights.load(priors.get())) return std::unexpected(pending_error());
  // The number of weights cannot be compared with the number of classes yet, because the classes
  // are known only once fit sees y. The weights are kept as given.
  made.config.priors = neighbors::CentroidPriors::Given;
  made.config.given_priors = weights.get();
  return made;
}
PyResult<void> centroid_fit(const PyNearestCentroid& self, const F64Array<2>& x, const ClassLabels& y) {
  // The library is fitted on the numeric view of y; the caller's own labels stay in y.classes().
  auto learned = neighbors::fit_nearest_centroid(self.config, matrix_view(x), vector_view(y));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  // Model and labels go into the slot in one call, so that predictions of one fit are not named
  // with the labels of another. The labels are cloned because y is const and belongs to the call.
  return self.fitted.store(std::move(*learned), y.classes().clone());
}
// `read(model)` under the lock, a library failure as its Python error.
template <class Read>
auto centroid_apply(const PyNearestCentroid& self, Read read) {
  using Value = typename std::invoke_result_t<Read&, const neighbors::FittedNearestCentroid&>::value_type;
  // Value is what `read` returns on success, so one helper serves readers of matrices and of
  // vectors. `read` must return a Result whose error is the library's; the conversion to a Python
  // error happens here once.
  return self.fitted.apply(
      [&](const neighbors::FittedNearestCentroid& model) -> PyResult<Value> {
        auto got = read(model);
        if (!got) return std::unexpected(ml_error_to_pyerr(got.error()));
        // Moved out, since `got` is a local that ends with the callback.
        return std::move(*got);
      },
      &not_fitted, "NearestCentroid");
}
// The fitted model refuses another column count before measuring any distance.
PyResult<PyRef> centroid_predict(const PyNearestCentroid& self, const F64Array<2>& x) {
  // The lambda gives the model's raw answer; predicted_labels, which also has the slot with the
  // stored labels, turns it into the Python result.
  return predicted_labels(
      self.fitted, [&](const neighbors::FittedNearestCentroid& model) { return model.predict(matrix_view(x)); },
      &not_fitted, "NearestCentroid");
}
PyResult<PyRef> centroid_classes(const PyNearestCentroid& self) { return slot_classes(self.fitted, "NearestCentroid"); }
// Per row, one column per class; for two classes a 1-D array of the greater class's score
// less the smaller's, as the reference shapes it.
PyResult<PyRef> centroid_decision_function(const PyNearestCentroid& self, const F64Array<2>& x) {
  // This goes to the slot directly and not through centroid_apply, because its two branches build
  // arrays of different rank and can also fail with a Python error while allocating.
  return self.fitted.apply(
      [&](const neighbors::FittedNearestCentroid& model) -> PyResult<PyRef> {
        // Either branch sets this, and one null test after them covers a failed allocation in
        // both.
        PyObject* array = nullptr;
        // Five rows give shape (5,) with two classes and (5, 3) with three.
        if (model.classes().size() == 2) {
          auto scores = model.binary_scores(matrix_view(x));
          // binary_scores wraps its result in an outer layer that is dereferenced untested, on the
          // strength of the two-class condition above. Keep that condition if this branch is
          // changed. The test here looks at the inner result, the one that carries a library
          // error.
          if (!*scores) return std::unexpected(ml_error_to_pyerr(scores->error()));
          // Read before the call, because the scores are moved in the same argument list and their
          // size could not be relied on there.
          const std::size_t rows = (*scores)->size();
          array = f64_array_from(std::move(**scores), rows);
        } else {
          auto scores = model.decision_function(matrix_view(x));
          if (!scores) return std::unexpected(ml_error_to_pyerr(scores.error()));
          // Both dimensions are read first for the same reason: take_values consumes the matrix.
          const std::size_t rows = scores->rows(), cols = scores->cols();
          array = f64_array_from(std::move(*scores).take_values(), rows, cols);
        }
        if (array == nullptr) return std::unexpected(pending_error());
        // The new array arrives as an owned reference, so PyRef takes it over without adding one.
        return PyRef::steal(array);
      },
      &not_fitted, "NearestCentroid");
}
PyResult<F64Matrix> centroid_predict_proba(const PyNearestCentroid& self, const F64Array<2>& x) {
  // The probabilities are wrapped for Python inside the reader, while the error stays a library
  // error for centroid_apply to convert.
  return centroid_apply(self, [&](const neighbors::FittedNearestCentroid& model) -> Result<F64Matrix, lib::MlError> {
    auto p = model.predict_proba(matrix_view(x));
    if (!p) return std::unexpected(p.error());
    return matrix_result(std::move(*p));
  });
}
// The accessor is a template argument, so one body serves each attribute that is a plain vector of
// the model. A further one needs only another getter line in define().
template <const std::vector<double>& (neighbors::FittedNearestCentroid::*Field)() const>
PyResult<F64Vector> centroid_vector(const PyNearestCentroid& self) {
  return centroid_apply(self, [](const neighbors::FittedNearestCentroid& model) -> Result<F64Vector, lib::MlError> {
    return F64Vector{(model.*Field)()};
  });
}
PyResult<F64Matrix> centroid_centroids(const PyNearestCentroid& self) {
  // This read cannot fail; the Result type is there only because centroid_apply expects one. The
  // matrix is copied so that it outlives a refit.
  return centroid_apply(self, [](const neighbors::FittedNearestCentroid& model) -> Result<F64Matrix, lib::MlError> {
    return matrix_copy(model.centroids());
  });
}
// y is not numbered on its own as in fit: scored_labels gets the slot along with it and supplies
// the codes. If a fit saw the classes a, b, c and y held only b and c, numbering y alone from 0
// would give b the code that belongs to a.
PyResult<double> centroid_score(const PyNearestCentroid& self, const F64Array<2>& x, const GivenLabels& y) {
  return scored_labels(
      self.fitted, y,
      [&](const neighbors::FittedNearestCentroid& model, lib::VectorView codes) {
        return model.score(matrix_view(x), codes);
      },
      &not_fitted, "NearestCentroid");
}
// The priors as the constructor takes them and the library's settings, in key order.
PyResult<PyRef> centroid_params(const PyNearestCentroid& self) {
  // This dict lacks the priors in constructor form; they are added below.
  auto library = params_dict(self.config.params());
  if (!library) return library;
  PyRef priors;
  // Turns the stored choice back into what the constructor accepts. Given weights come back as
  // they were passed, so [2, 6] is reported as [2.0, 6.0] and not as shares of one.
  switch (self.config.priors) {
    case neighbors::CentroidPriors::Uniform: priors = PyRef::steal(PyUnicode_FromString("uniform")); break;
    case neighbors::CentroidPriors::Empirical: priors = PyRef::steal(PyUnicode_FromString("empirical")); break;
    case neighbors::CentroidPriors::Given:
      priors = PyRef::steal(ToPython<std::vector<double>>::convert(self.config.given_priors));
      break;
  }
  PyRef dict = PyRef::steal(PyDict_New());
  // A failed conversion of the priors or a failed PyDict_New shows up here as a null. The priors
  // go in first because a dict keeps insertion order; PyDict_Update then appends the library's
  // keys and would overwrite the priors if the library ever reported that key too.
  if (!priors || !dict || PyDict_SetItemString(dict.get(), "priors", priors.get()) < 0 ||
      PyDict_Update(dict.get(), library->get()) < 0)
    return std::unexpected(pending_error());
  return dict;
}
PyResult<std::string> centroid_repr(const PyNearestCentroid& self) { return flag_repr(self.fitted, "NearestCentroid("); }

constexpr const char kDictionaryLearningDoc[] =
    "Dictionary Learning \u2014 learns a sparse dictionary of atoms.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of dictionary atoms (default 2).\n"
    "    alpha: Sparsity penalty (default 1.0).\n"
    "    max_iter: Maximum iterations (default 1000).\n"
    "    random_state: Random seed.";
constexpr const char kEmpiricalCovarianceDoc[] =
    "Empirical covariance estimator.\n"
    "\n"
    "Args:\n"
    "    assume_centered: If True, data is not centered (default False).\n"
    "\n"
    "The covariance divides by n - 1 (the unbiased estimate); scikit-learn divides by n, so\n"
    "its covariance_ is ours times (n - 1) / n.";
constexpr const char kNearestCentroidDoc[] =
    "Nearest Centroid classifier.\n"
    "\n"
    "Args:\n"
    "    shrink_threshold: Optional centroid shrinkage threshold (None = no shrinkage), in\n"
    "        the units of the data: each centroid's offset from the overall mean shrinks by\n"
    "        this much in every column (not by this many within-class deviations).\n"
    "    priors: \"uniform\" (default), \"empirical\" (the class frequencies) or one weight per\n"
    "        class, normalised to sum to one.\n"
    "\n"
    "decision_function scores each class by 2 log prior minus the squared distance to its\n"
    "centroid with each feature scaled by its pooled within-class standard deviation;\n"
    "predict_proba is its softmax. predict takes the nearest centroid under uniform priors,\n"
    "else the highest score.";

}  // namespace dictionary_covariance_centroid_ops
}  // namespace ml

ClassDef<ml::PyDictionaryLearning> PyClass<ml::PyDictionaryLearning>::define() {
  using namespace ml::dictionary_covariance_centroid_ops;  // NOLINT: scoped to this definition
  // The argument list follows the parameter order of make_dictionary_learning. The defaults appear
  // again in the text signature and the docstring, which do not follow a change here by
  // themselves.
  return ClassDef<ml::PyDictionaryLearning>("verided.ml.DictionaryLearning", kDictionaryLearningDoc)
      .constructor<&make_dictionary_learning>(
          {arg("n_components", 2), arg("alpha", 1.0), arg("max_iter", 1000), arg("random_state", none)})
      .text_signature("DictionaryLearning(n_components=2, alpha=1.0, max_iter=1000, random_state=None)")
      .method<&dictionary_fit>("fit", "", {"x"})
      .method<&dictionary_transform>("transform", "", {"x"})
      .method<&dictionary_fit_transform>("fit_transform", "", {"x"})
      .getter<&dictionary_components>("components_")
      .method<&ml::form::reported_params<&dictionary_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&dictionary_params>>("__sklearn_clone__", "", {})
      .repr<&dictionary_repr>();
}
ClassDef<ml::PyEmpiricalCovariance> PyClass<ml::PyEmpiricalCovariance>::define() {
  using namespace ml::dictionary_covariance_centroid_ops;  // NOLINT: scoped to this definition
  // The names with a trailing underscore are results of a fit, by scikit-learn's convention, and
  // reading one earlier raises the not-fitted error.
  return ClassDef<ml::PyEmpiricalCovariance>("verided.ml.EmpiricalCovariance", kEmpiricalCovarianceDoc)
      .constructor<&make_empirical_covariance>({arg("assume_centered", false)})
      .text_signature("EmpiricalCovariance(assume_centered=False)")
      .method<&covariance_fit>("fit", "", {"x"})
      .getter<&covariance_matrix>("covariance_")
      .getter<&covariance_precision>("precision_")
      .getter<&covariance_location>("location_")
      .method<&ml::form::reported_params<&covariance_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&covariance_params>>("__sklearn_clone__", "", {})
      .repr<&covariance_repr>();
}
ClassDef<ml::PyNearestCentroid> PyClass<ml::PyNearestCentroid>::define() {
  using namespace ml::dictionary_covariance_centroid_ops;  // NOLINT: scoped to this definition
  // The default priors value is the string itself, so leaving it out runs the same branch as
  // passing "uniform". The two centroid_vector getters differ only in the accessor they name.
  return ClassDef<ml::PyNearestCentroid>("verided.ml.NearestCentroid", kNearestCentroidDoc)
      .constructor<&make_nearest_centroid>({arg("shrink_threshold", none), arg("priors", "uniform")})
      .text_signature("NearestCentroid(shrink_threshold=None, priors=\"uniform\")")
      .method<&centroid_fit>("fit", "", {"x", "y"})
      .method<&centroid_predict>("predict", "", {"x"})
      .method<&centroid_decision_function>("decision_function", "", {"x"})
      .method<&centroid_predict_proba>("predict_proba", "", {"x"})
      .getter<&centroid_classes>("classes_")
      .getter<&centroid_centroids>("centroids_")
      .getter<&centroid_vector<&neighbors::FittedNearestCentroid::within_class_std_dev>>("within_class_std_dev_")
      .getter<&centroid_vector<&neighbors::FittedNearestCentroid::class_prior>>("class_prior_")
      .method<&centroid_score>("score", "", {"x", "y"})
      .method<&ml::form::reported_params<&centroid_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&centroid_params>>("__sklearn_clone__", "", {})
      .repr<&centroid_repr>();
}

}  // namespace verided::py

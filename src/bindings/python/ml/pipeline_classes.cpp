/*
 * Builds Pipeline and FeatureUnion for Python out of lists of (name, object) tuples, and runs them
 * on the library's own pipeline types. Construction converts each step and stores the unfitted
 * configuration in lock-guarded slots. Fitting takes the configuration out, runs it on a copy of
 * the input, and either stores the fitted value or puts the configuration back, so a failed fit
 * can be tried again while a successful one cannot be repeated on the same object. Transform and
 * predict read the fitted slot and report an error while it is empty.
 */
#include "bindings/python/ml/pipeline_classes.hpp"

#include <fmt/format.h>

#include <utility>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/ml/class_labels.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/module_objects.hpp"
#include "bindings/python/ml/py_estimator.hpp"
#include "bindings/python/ml/py_transformer.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "core/text_forms.hpp"
#include "ml/core/parallel_map.hpp"

namespace verided::py {

namespace ml {
namespace pipeline_classes {

using ::verided::ml::core::DataSet;
using ::verided::ml::core::Matrix;

// The mutex sits behind a pointer, so the object holding it can still be moved, as set_params does
// when it puts a rebuilt value in place of the old one.
template <class T>
Guarded<T> guarded(T value) {
  return std::make_unique<core::PoisonMutex<T>>(std::move(value));
}

// The data set owns its numbers, so it does not depend on the NumPy array once this returns.
DataSet dense_copy(const F64Array<2>& x) { return DataSet::dense(Matrix::copy_of(matrix_view(x))); }

// Takes the outcome of a transform as it is, error included, so callers need not test it first. A
// result that cannot be given as a dense matrix is a second way to fail.
PyResult<F64Matrix> dense_result(Result<DataSet, lib::MlError> out) {
  if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
  auto dense = std::move(*out).expect_dense();
  if (!dense) return std::unexpected(ml_error_to_pyerr(dense.error()));
  return matrix_result(std::move(*dense));
}

// One (name, object) element of a step list, with the texts of the composite.
struct StepTexts {
  // Raised as a TypeError when the element is not a tuple; a list of two is refused as well.
  const char* not_tuple;
  // Raised as a TypeError when the tuple does not hold exactly two items.
  const char* not_pair;
};

// Splits one element into its name and its object. The object pointer is borrowed from the tuple,
// so it is valid only while the caller keeps the element alive; both constructors do so through
// their argument list.
PyResult<std::pair<std::string, PyObject*>> named_step(PyObject* element, const StepTexts& texts) {
  if (!PyTuple_Check(element)) return std::unexpected(type_error(texts.not_tuple));
  if (PyTuple_Size(element) != 2) return std::unexpected(type_error(texts.not_pair));
  Loader<std::string> name;
  if (!name.load(PyTuple_GetItem(element, 0))) return std::unexpected(pending_error());
  return std::pair<std::string, PyObject*>{name.get(), PyTuple_GetItem(element, 1)};
}

template <class T>
PyResult<bool> has_value(const Guarded<std::optional<T>>& field) {
  // There are two layers here: the outer result says whether the lock could be used, the inner one
  // whether the slot is filled.
  auto present = field->with([](std::optional<T>& slot) { return slot.has_value(); });
  if (!present) return std::unexpected(runtime_error(kPoisoned));
  return *present;
}

// Shows the step names only, never the step objects, so printing a composite runs no code of its
// members.
std::string names_repr(const char* class_name, const std::vector<std::string>& names, bool fitted) {
  return fmt::format("{}(steps={}, {})", class_name, ::verided::core::text_forms::string_list_debug(names),
                     fitted ? "fitted" : "unfitted");
}

// Pipeline

constexpr StepTexts kPipelineTexts{"Pipeline steps must be a list of (name, estimator) tuples",
                                   "Each pipeline step must be a (name, estimator) tuple"};
// Raised when fit finds a slot already emptied, which is the state a successful fit leaves behind.
constexpr const char kPipelineFitted[] = "Pipeline has already been fitted -- create a new Pipeline to refit";

// NaN in the input reaches a leading imputer of the module, which fills it in, and a leading
// composite (ColumnTransformer, FeatureUnion, a Pipeline that takes it), whose entries take
// it or refuse it; any other first step has it refused at the boundary, as every estimator
// does. What reaches the final estimator is checked again (Pipeline::fit, predict).
bool first_step_takes_nan(PyObject* object) {
  // Must come before the name comparison below: a user's own class called SimpleImputer would
  // otherwise be taken for the module's.
  if (!is_module_object(object)) return false;
  if (takes_missing_values(object)) return true;
  const std::string name = class_name_of(object, "");
  return name == "SimpleImputer" || name == "KNNImputer" || name == "IterativeImputer" ||
         name == "ColumnTransformer" || name == "FeatureUnion";
}

// A step that stands for no step, as the reference lets one: None or "passthrough".
bool passes_through(PyObject* object) {
  if (object == Py_None) return true;
  if (!PyUnicode_Check(object)) return false;
  auto text = pycall::text_of(object);
  // A string that cannot be read as text may leave a Python error pending. It simply does not
  // match, so the error has to be cleared before the constructor carries on.
  PyErr_Clear();
  return text && *text == "passthrough";
}

// Sorts the given list into transformers and an optional final estimator. Names and step_list
// record every element, but None and "passthrough" produce no step: for [("a", None), ("s",
// scaler), ("m", model)] there are three names, one transformer "s" and the final estimator "m".
// If the last element passes through, the pipeline has no final estimator, and the real step
// before it stays a transformer.
PyResult<PyPipeline> make_pipeline(ExactList<PyRef> steps) {
  PyPipeline made;
  made.step_list = PyRef::steal(PyList_New(0));
  if (!made.step_list) return std::unexpected(pending_error());
  std::vector<mlpipe::Pipeline::Step> transformers;
  std::optional<mlpipe::Pipeline::Final> final_estimator;
  bool first = true;
  for (std::size_t i = 0; i < steps.items.size(); ++i) {
    auto step = named_step(steps.items[i].get(), kPipelineTexts);
    if (!step) return std::unexpected(step.error());
    auto& [name, object] = *step;
    // Copied here because the name itself is moved into the step further down.
    made.names.push_back(name);
    if (PyList_Append(made.step_list.get(), steps.items[i].get()) < 0) return std::unexpected(pending_error());
    if (passes_through(object)) continue;
    // The exchange makes this apply to the first real step, so an imputer after a leading None
    // still counts. A step that is last in the list leaves takes_nan unchanged.
    if (std::exchange(first, false) && i + 1 < steps.items.size()) made.takes_nan = first_step_takes_nan(object);
    if (i + 1 == steps.items.size()) {
      // The last element is the final estimator when the adapter takes it; otherwise it is
      // one more transformer step and the adapter's refusal is dropped.
      if (auto adapted = py_to_dyn_estimator(object)) {
        // One step that calls Python is enough to mark the whole pipeline, and the mark is never
        // cleared; run_fit uses it to choose sequential execution.
        made.calls_python = made.calls_python || adapted->calls_python;
        final_estimator = mlpipe::Pipeline::Final{std::move(name), std::move(adapted->estimator)};
        continue;
      }
    }
    auto extracted = extract_step(object);
    if (!extracted) return std::unexpected(extracted.error());
    made.calls_python = made.calls_python || extracted->calls_python;
    transformers.push_back(
        mlpipe::Pipeline::Step{std::move(name), mlpipe::TransformerStep{std::move(extracted->transformer)}});
  }
  made.fitted = guarded(std::optional<mlpipe::FittedPipeline>{});
  made.classes = guarded(PyRef());
  made.steps = guarded(std::optional<std::vector<mlpipe::Pipeline::Step>>(std::move(transformers)));
  // The flag starts as false, meaning not yet taken; the estimator beside it may be empty from the
  // start in a transform-only pipeline.
  made.final_step = guarded(PyPipeline::FinalSlot{false, std::move(final_estimator)});
  return made;
}

// Takes the unfitted configuration out of its two fields; gives back what it took on failure.
struct TakenPipeline {
  std::vector<mlpipe::Pipeline::Step> steps;
  std::optional<mlpipe::Pipeline::Final> final_estimator;
};

// Empties the steps slot first and the final slot second, each under its own lock. If the second
// cannot be taken, the first is refilled, so the caller gets either the whole configuration or an
// error.
PyResult<TakenPipeline> take_configuration(const PyPipeline& self) {
  auto steps = self.steps->with([](std::optional<std::vector<mlpipe::Pipeline::Step>>& slot) {
    auto taken = std::move(slot);
    // A moved-from optional still reports a value, so without the reset a later fit would find a
    // seemingly present but hollow configuration.
    slot.reset();
    return taken;
  });
  // The outer test is for a lock that could not be used, the inner one for steps that an earlier
  // fit has taken.
  if (!steps) return std::unexpected(runtime_error(kPoisoned));
  if (!*steps) return std::unexpected(runtime_error(kPipelineFitted));
  auto final_estimator = self.final_step->with([](PyPipeline::FinalSlot& slot) -> std::optional<PyPipeline::FinalSlot> {
    // The flag is needed because an empty estimator is ambiguous: it may have been taken, or the
    // pipeline may never have had one.
    if (slot.consumed) return std::nullopt;
    PyPipeline::FinalSlot taken{false, std::move(slot.final_estimator)};
    slot.final_estimator.reset();
    slot.consumed = true;
    return taken;
  });
  auto restore_steps = [&] {
    (void)self.steps->with([&](std::optional<std::vector<mlpipe::Pipeline::Step>>& slot) { slot = std::move(*steps); });
  };
  if (!final_estimator) {
    restore_steps();
    return std::unexpected(runtime_error(kPoisoned));
  }
  if (!*final_estimator) {
    restore_steps();
    return std::unexpected(runtime_error(kPipelineFitted));
  }
  return TakenPipeline{std::move(**steps), std::move((*final_estimator)->final_estimator)};
}

// The reverse of take_configuration, used on the failure paths of fit. The lock results are
// ignored, since the caller already has an error to report.
void give_back(const PyPipeline& self, TakenPipeline taken) {
  (void)self.steps->with([&](std::optional<std::vector<mlpipe::Pipeline::Step>>& slot) { slot = std::move(taken.steps); });
  (void)self.final_step->with([&](PyPipeline::FinalSlot& slot) {
    // Has to be cleared together with the refill, otherwise the next fit would report the pipeline
    // as already fitted.
    slot.consumed = false;
    slot.final_estimator = std::move(taken.final_estimator);
  });
}

// The sequential scope lasts until the fit has returned and then ends, so it does not affect later
// work on this thread.
Result<mlpipe::FittedPipeline, lib::MlError> run_fit(const mlpipe::Pipeline& pipeline, const DataSet& data,
                                                     std::optional<lib::VectorView> target, bool calls_python) {
  if (!calls_python) return pipeline.fit(data, target);
  // A registered class's steps call Python, which only this thread may enter.
  ::verided::ml::core::SequentialScope sequential;
  return pipeline.fit(data, target);
}

// A classifier as the final step learns the positions of the labels (class_labels.hpp).
bool ends_in_classifier(const TakenPipeline& taken) {
  // The first test guards pipelines without a final estimator, for which the target is read
  // without label handling.
  return taken.final_estimator && taken.final_estimator->estimator->kind() == lib::EstimatorKind::Classifier;
}

// Fits in a fixed order: check NaN, take the configuration, read the target, run, store. The NaN
// check comes first so that a refusal leaves the configuration untouched; from the take onwards,
// each error return gives it back.
PyResult<void> pipeline_fit(const PyPipeline& self, const F64ArrayWithNan<2>& x, std::optional<Target> y) {
  if (auto ok = refuse_nan_unless(self.takes_nan, x); !ok) return std::unexpected(ok.error());
  auto taken = take_configuration(self);
  if (!taken) return std::unexpected(taken.error());
  if (y) {
    // How the target is read depends on the final estimator, so this can only happen once the
    // configuration is taken and before it is moved into the pipeline.
    if (auto read = y->read(ends_in_classifier(*taken)); !read) {
      give_back(self, std::move(*taken));
      return read;
    }
  }
  const DataSet data = dense_copy(x);
  std::optional<std::vector<double>> target_values;
  // The view made below points into this vector with a stride of 1, so the vector must outlive the
  // fit.
  if (y) target_values = vector_view(y->y()).to_vector();
  std::optional<lib::VectorView> target;
  if (target_values) target = lib::VectorView(target_values->data(), target_values->size(), 1);

  const mlpipe::Pipeline pipeline(std::move(taken->steps), std::move(taken->final_estimator));
  auto fitted = interruptible_fit([&] { return run_fit(pipeline, data, target, self.calls_python); });
  // The configuration goes back into its fields unless the fitted value is stored.
  auto give_back_pipeline = [&] {
    // The pipeline is const and owns the steps, so they are cloned, not moved out. Reading each
    // step as a TransformerStep relies on make_pipeline creating no other kind.
    TakenPipeline back;
    for (const auto& step : pipeline.steps()) {
      const auto& transformer = std::get<mlpipe::TransformerStep>(step.step).transformer;
      back.steps.push_back(mlpipe::Pipeline::Step{step.name, mlpipe::TransformerStep{transformer->clone_box()}});
    }
    if (const auto& f = pipeline.final_estimator()) back.final_estimator = mlpipe::Pipeline::Final{f->name, f->estimator->clone_box()};
    give_back(self, std::move(back));
  };
  if (!fitted) {
    give_back_pipeline();
    return std::unexpected(fitted.error());
  }
  // Null when no target was given, in which case predict returns plain numbers.
  PyRef classes = y ? y->classes() : PyRef();
  // Swapping instead of assigning leaves the previous reference in the local variable, so it is
  // released after the lock is let go and not while it is held.
  const bool labelled = static_cast<bool>(self.classes->with([&](PyRef& slot) { std::swap(slot, classes); }));
  // The labels go in before the fitted value, so a predict that finds a fitted pipeline also finds
  // its labels. If storing them fails, the fitted value is not stored at all.
  const bool stored =
      labelled &&
      static_cast<bool>(self.fitted->with([&](std::optional<mlpipe::FittedPipeline>& slot) { slot = std::move(*fitted); }));
  if (!stored) {
    give_back_pipeline();
    return std::unexpected(runtime_error(kPoisoned));
  }
  return {};
}

template <class Out, class F>
PyResult<Out> with_fitted_pipeline(const PyPipeline& self, F&& f) {
  // The function runs while the lock is held, so it must not use the fitted slot again. Its own
  // error travels in the inner result, a lock failure in the outer one.
  auto done = self.fitted->with([&](std::optional<mlpipe::FittedPipeline>& slot) -> PyResult<Out> {
    if (!slot) return std::unexpected(not_fitted("Pipeline"));
    return f(*slot);
  });
  if (!done) return std::unexpected(runtime_error(kPoisoned));
  return std::move(*done);
}

PyResult<F64Matrix> pipeline_transform(const PyPipeline& self, const F64ArrayWithNan<2>& x) {
  if (auto ok = refuse_nan_unless(self.takes_nan, x); !ok) return std::unexpected(ok.error());
  return with_fitted_pipeline<F64Matrix>(self, [&](const mlpipe::FittedPipeline& fitted) {
    // Starts as a success holding the input and is replaced by each step's output. The loop stops
    // at the first failure and keeps that error for dense_result; with no steps to run, a copy of
    // the input comes back.
    Result<DataSet, lib::MlError> current = dense_copy(x);
    for (const auto& step : fitted.steps()) {
      if (!current) break;
      current = step.transformer->dyn_transform(*current);
    }
    return dense_result(std::move(current));
  });
}

// A classifier's predictions as the labels given to fit.
PyResult<PyRef> pipeline_predict(const PyPipeline& self, const F64ArrayWithNan<2>& x) {
  if (auto ok = refuse_nan_unless(self.takes_nan, x); !ok) return std::unexpected(ok.error());
  auto predicted = with_fitted_pipeline<std::vector<double>>(
      self, [&](const mlpipe::FittedPipeline& fitted) -> PyResult<std::vector<double>> {
        auto predicted = fitted.predict(dense_copy(x));
        if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
        return std::move(*predicted);
      });
  if (!predicted) return std::unexpected(predicted.error());
  // Takes a reference of its own under the lock, so the labels stay alive while they are used
  // after it is released.
  auto classes = self.classes->with([](PyRef& slot) { return slot.clone(); });
  if (!classes) return std::unexpected(runtime_error(kPoisoned));
  // Predictions are positions in the label list here: with labels "cat" and "dog", a prediction of
  // 1 comes back as "dog".
  if (*classes) return labels_at(*classes, std::move(*predicted));
  // Read before the vector is moved in the next call, where the order of evaluating the arguments
  // would not be certain.
  const std::size_t n = predicted->size();
  PyRef values = PyRef::steal(f64_array_from(std::move(*predicted), n));
  if (!values) return std::unexpected(pending_error());
  return values;
}

std::vector<std::string> pipeline_steps(const PyPipeline& self) { return self.names; }

// Asks the fitted slot for its state, so a poisoned lock makes repr raise instead of printing a
// guess.
PyResult<std::string> pipeline_repr(const PyPipeline& self) {
  auto fitted = has_value(self.fitted);
  if (!fitted) return std::unexpected(fitted.error());
  return names_repr("Pipeline", self.names, *fitted);
}

// FeatureUnion

constexpr StepTexts kUnionTexts{"transformers must be list of (name, transformer) tuples",
                                "Each entry must be (name, transformer)"};

// Converts every entry up front, so an unsuitable object fails in the constructor and not at the
// first fit. The entries as given are kept in transformer_list, which the class definition binds
// as the transformers setting.
PyResult<PyFeatureUnion> make_feature_union(ExactList<PyRef> transformers) {
  PyFeatureUnion made;
  made.transformer_list = given_entries(transformers.items);
  if (!made.transformer_list) return std::unexpected(pending_error());
  std::vector<mlpipe::FeatureUnion::Entry> entries;
  for (const PyRef& element : transformers.items) {
    auto step = named_step(element.get(), kUnionTexts);
    if (!step) return std::unexpected(step.error());
    made.names.push_back(step->first);
    auto extracted = extract_entry_step(step->second);
    if (!extracted) return std::unexpected(extracted.error());
    made.calls_python = made.calls_python || extracted->calls_python;
    entries.push_back(mlpipe::FeatureUnion::Entry{std::move(step->first), std::move(extracted->transformer)});
  }
  made.fitted = guarded(std::optional<mlpipe::FittedFeatureUnion>{});
  made.config = guarded(std::optional<mlpipe::FeatureUnion>(mlpipe::FeatureUnion(std::move(entries), -1)));
  return made;
}

// NaN and the target, when given, reach every entry, which takes them or refuses them.
PyResult<F64Matrix> union_fit_transform(const PyFeatureUnion& self, const F64ArrayWithNan<2>& x,
                                        std::optional<F64Array<1>> y) {
  // Checked before the configuration is taken, so a mismatch such as 10 rows against 9 targets
  // leaves nothing to restore.
  if (y && y->shape(0) != x.shape(0))
    return std::unexpected(ml_error_to_pyerr(lib::MlError::shape_mismatch(
        fmt::format("X has {} samples", x.shape(0)), fmt::format("y has {} samples", y->shape(0)))));
  const DataSet data = dense_copy(x);
  std::optional<lib::VectorView> target;
  if (y) target = vector_view(*y);
  auto taken = self.config->with([](std::optional<mlpipe::FeatureUnion>& slot) {
    auto out = std::move(slot);
    // Empties the slot for real, as in take_configuration; an empty slot is what marks the union
    // as used.
    slot.reset();
    return out;
  });
  if (!taken) return std::unexpected(runtime_error(kPoisoned));
  if (!*taken) return std::unexpected(runtime_error("FeatureUnion already fitted -- create a new one"));
  // The union was fitted in place and not moved into another object, so the original can go back
  // without cloning.
  auto give_back_union = [&] {
    (void)self.config->with([&](std::optional<mlpipe::FeatureUnion>& slot) { slot = std::move(*taken); });
  };
  // Called on the spot, so that the sequential scope covers the fit alone and ends before the
  // results are handled.
  auto joined = [&] {
    if (!self.calls_python) return (*taken)->fit_transform(data, target);
    // Members of a registered class call Python, which only this thread may enter.
    ::verided::ml::core::SequentialScope sequential;
    return (*taken)->fit_transform(data, target);
  }();
  if (!joined) {
    give_back_union();
    return std::unexpected(ml_error_to_pyerr(joined.error()));
  }
  // Done before the fitted value is stored: if the joined output cannot be given as a dense
  // matrix, the union stays unfitted and its configuration returns.
  auto dense = std::move(joined->second).expect_dense();
  if (!dense) {
    give_back_union();
    return std::unexpected(ml_error_to_pyerr(dense.error()));
  }
  auto stored = self.fitted->with(
      [&](std::optional<mlpipe::FittedFeatureUnion>& slot) { slot = std::move(joined->first); });
  if (!stored) {
    give_back_union();
    return std::unexpected(runtime_error(kPoisoned));
  }
  return matrix_result(std::move(*dense));
}

// Needs an earlier fit_transform, the only method that fills the fitted slot. The transform runs
// under the lock on a copy of the input.
PyResult<F64Matrix> union_transform(const PyFeatureUnion& self, const F64ArrayWithNan<2>& x) {
  auto done = self.fitted->with([&](std::optional<mlpipe::FittedFeatureUnion>& slot) -> PyResult<F64Matrix> {
    if (!slot) return std::unexpected(runtime_error("FeatureUnion is not fitted yet"));
    return dense_result(slot->transform(dense_copy(x)));
  });
  if (!done) return std::unexpected(runtime_error(kPoisoned));
  return std::move(*done);
}

PyResult<std::string> union_repr(const PyFeatureUnion& self) {
  auto fitted = has_value(self.fitted);
  if (!fitted) return std::unexpected(fitted.error());
  return names_repr("FeatureUnion", self.names, *fitted);
}

constexpr const char kPipelineDoc[] =
    "ML Pipeline: chain transformers with a final estimator.\n"
    "\n"
    "Args:\n"
    "    steps: List of (name, estimator) tuples. The last element, if it has a\n"
    "        predict method, is the final estimator; all others must be transformers.\n"
    "\n"
    "Example:\n"
    "    >>> pipe = Pipeline([(\"scaler\", StandardScaler()), (\"model\", LinearRegression())])\n"
    "    >>> pipe.fit(X_train, y_train)\n"
    "    >>> predictions = pipe.predict(X_test)";
constexpr const char kPipelineFitDoc[] =
    "Fit the pipeline.\n"
    "\n"
    "Args:\n"
    "    X: Training features of shape (n_samples, n_features).\n"
    "    y: Target values of shape (n_samples,). Optional for transform-only pipelines.";
constexpr const char kFeatureUnionDoc[] =
    "Concatenate outputs of multiple transformers.\n"
    "\n"
    "Args:\n"
    "    transformers: List of (name, transformer) tuples.";

}  // namespace pipeline_classes
}  // namespace ml

// The constructor keyword "steps" is tied to step_list, the list of original tuples, whereas the
// "steps" getter returns only the names. set_params builds a new object and moves its value in, so
// the pipeline is unfitted afterwards.
ClassDef<ml::PyPipeline> PyClass<ml::PyPipeline>::define() {
  using namespace ml::pipeline_classes;  // NOLINT: scoped to this definition
  ClassDef<ml::PyPipeline> def("verided.ml.Pipeline", kPipelineDoc);
  ml::form::with_kept_settings<&make_pipeline, &ml::PyPipeline::step_list>(def, {"steps"})
      .text_signature("Pipeline(steps)")
      .method<&pipeline_fit>("fit", kPipelineFitDoc, {"x", arg("y", none)})
      .method<&pipeline_transform>("transform", "Transform data through the pipeline (no final estimator prediction).",
                                   {"x"})
      .method<&pipeline_predict>("predict", "Predict using the fitted pipeline.", {"x"})
      .getter<&pipeline_steps>("steps", "Return step names.")
      .repr<&pipeline_repr>();
  return ml::form::set_params_method(def);
}
// There is no separate fit binding: fit_transform is the way to fit a union. Both composites add
// set_params last, on the finished definition.
ClassDef<ml::PyFeatureUnion> PyClass<ml::PyFeatureUnion>::define() {
  using namespace ml::pipeline_classes;  // NOLINT: scoped to this definition
  ClassDef<ml::PyFeatureUnion> def("verided.ml.FeatureUnion", kFeatureUnionDoc);
  ml::form::with_kept_settings<&make_feature_union, &ml::PyFeatureUnion::transformer_list>(def, {"transformers"})
      .text_signature("FeatureUnion(transformers)")
      .method<&union_fit_transform>("fit_transform", "", {"x", arg("y", none)})
      .method<&union_transform>("transform", "", {"x"})
      .repr<&union_repr>();
  return ml::form::set_params_method(def);
}

}  // namespace verided::py

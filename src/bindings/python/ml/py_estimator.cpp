/*
 * Lets Python objects stand in for library estimators and fitted models, and keeps the
 * process-wide table of registered Python classes. PyEstimator copies the training data into numpy
 * arrays, calls the object's fit and wraps the outcome in a PyFittedModel, which turns
 * predictions, scores and probabilities back into C++ values. Objects of the module are fitted
 * through fresh copies, while other objects are called directly or deep-copied first when
 * copy_per_fit_ is set. The estimator and model methods take the interpreter lock before they
 * touch Python and report a failed fit or predict as an MlError carrying the exception's text.
 */
#include "bindings/python/ml/py_estimator.hpp"

#include <fmt/format.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/member_scores.hpp"
#include "bindings/python/ml/module_objects.hpp"
#include "core/poison_mutex.hpp"
#include "ml/registry/catalogue.hpp"

namespace verided::py::ml {

namespace {

using lib::MlError;

// Class object (a strong reference, so that its identity stays unique) -> kind.
struct RegistryEntry {
  PyRef cls;
  RegisteredKind kind;
};
using RegistryMap = std::unordered_map<PyObject*, RegistryEntry>;

core::PoisonMutex<RegistryMap>& registry() {
  // Allocated with new and not deleted, because a destructor at process exit would drop the class
  // references when the interpreter may already be gone.
  static auto* map = new core::PoisonMutex<RegistryMap>();  // lives for the process
  return *map;
}

// Looks for this exact class; base classes are the business of registered_kind_of().
std::optional<RegisteredKind> kind_of_class(PyObject* cls) {
  auto found = registry().with([&](RegistryMap& map) -> std::optional<RegisteredKind> {
    auto it = map.find(cls);
    if (it == map.end()) return std::nullopt;
    return it->second.kind;
  });
  // A poisoned lock gives the same answer as an unregistered class, so callers of this lookup see
  // no error.
  return found ? *found : std::nullopt;
}

// The attribute or none; AttributeError clears, any other failure is left pending.
bool lookup_attr(PyObject* cls, const char* name, bool& present) {
  PyRef value = pycall::attr(cls, name);
  if (value) {
    present = true;
    return true;
  }
  // On this path present is not written, so a caller must test the return value before reading it.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
  PyErr_Clear();
  present = false;
  return true;
}

// One ParamValue from a get_params value; none to leave the value out.
std::optional<lib::ParamValue> registered_param_from_py(PyObject* value) {
  // Booleans come first because Python's bool is a subclass of int: True would pass the index test
  // below and be stored as the integer 1.
  if (PyBool_Check(value) || is_numpy_bool(value)) return lib::ParamValue(PyObject_IsTrue(value) == 1);
  if (PyIndex_Check(value)) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (index) {
      int overflow = 0;
      // An integer beyond 64 bits sets overflow and goes on to the float attempt, so 2**70 is
      // stored as a double of about 1.18e21. A result of -1 is a real value unless an exception is
      // pending.
      long long i = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (overflow == 0 && !(i == -1 && PyErr_Occurred())) return lib::ParamValue(static_cast<std::int64_t>(i));
    }
    PyErr_Clear();
  }
  if (!PyUnicode_Check(value)) {
    double d = PyFloat_AsDouble(value);
    // PyFloat_AsDouble returns -1.0 both for that value and for a failure; only the pending
    // exception tells them apart.
    if (!(d == -1.0 && PyErr_Occurred())) return lib::ParamValue(d);
    PyErr_Clear();
  }
  if (auto text = pycall::text_of(value)) return lib::ParamValue(std::move(*text));
  if (value == Py_None) return lib::ParamValue(lib::ParamNone{});
  return std::nullopt;
}

PyRef owned_vector_to_numpy(std::vector<double> values) {
  // The length is read before the vector is moved away, since a moved-from vector no longer tells
  // it.
  const std::size_t n = values.size();
  return PyRef::steal(f64_array_from(std::move(values), n));
}

// A 1-D float64 ndarray's values, or none.
std::optional<std::vector<double>> float64_vector_values(PyObject* object) {
  F64Array<1> array;
  // NaN and infinity are let through here, so an object's non-finite predictions reach the caller
  // as they are.
  if (!array.load(object, NonFinite::accept)) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::vector<double> values(array.shape(0));
  // Steps by the array's stride, so a column cut from a wider array is read correctly although its
  // values are not adjacent.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = array.data()[static_cast<std::ptrdiff_t>(i) * array.stride(0)];
  return values;
}

// numpy.asarray(value).astype("float64") as a 1-D array: the values, or the reason.
std::expected<std::vector<double>, std::string> coerce_predictions(PyObject* value) {
  // An array that is already 1-D float64 is copied straight out, without importing numpy or
  // converting.
  if (auto direct = float64_vector_values(value)) return std::move(*direct);
  // Each step runs only if the one before gave an object. The first failure therefore stops the
  // chain with its exception still pending, and that is the one reported below.
  PyRef numpy = pycall::import_module("numpy");
  PyRef asarray = numpy ? pycall::attr(numpy.get(), "asarray") : PyRef{};
  PyRef array = asarray ? pycall::call1(asarray.get(), value) : PyRef{};
  PyRef astype = array ? pycall::attr(array.get(), "astype") : PyRef{};
  PyRef dtype = astype ? PyRef::steal(PyUnicode_FromString("float64")) : PyRef{};
  PyRef coerced = dtype ? pycall::call1(astype.get(), dtype.get()) : PyRef{};
  if (!coerced) return std::unexpected(pending_type_and_text());
  if (auto values = float64_vector_values(coerced.get())) return std::move(*values);
  // Integer labels of shape (5,) have become float64 by now and pass, but an array of shape (5, 1)
  // ends here: nothing flattens it.
  return std::unexpected(std::string("expected 1-D array"));
}

}  // namespace

// Takes the pending exception and gives text such as "ValueError: bad input". It can be called
// with nothing pending, which yields a fixed sentence. A class name that cannot be read becomes
// "?" and a failing str() leaves the message empty, with the errors of those attempts cleared.
std::string pending_type_and_text() {
  PyRef exc = take_pending_exception();
  if (!exc) return "attempted to fetch exception but none was set";
  std::string name = "?";
  if (PyRef n = PyRef::steal(PyType_GetName(Py_TYPE(exc.get())))) {
    if (auto text = pycall::text_of(n.get())) name = *text;
  }
  PyErr_Clear();
  std::string message;
  if (PyRef s = PyRef::steal(PyObject_Str(exc.get()))) {
    if (auto text = pycall::text_of(s.get())) message = *text;
  }
  PyErr_Clear();
  return name + ": " + message;
}

// Tries the object's own class and then its bases in method resolution order, so an instance of an
// unregistered subclass gets the kind of its nearest registered base. Each lookup takes the
// registry lock separately.
std::optional<RegisteredKind> registered_kind_of(PyObject* object) {
  PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(object));
  if (auto kind = kind_of_class(cls)) return kind;
  PyRef mro = pycall::attr(cls, "__mro__");
  if (!mro || !PyTuple_Check(mro.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Starts with the class itself, which heads its own __mro__ and has just been looked up.
  std::vector<PyObject*> seen{cls};
  for (Py_ssize_t i = 0; i < PyTuple_Size(mro.get()); ++i) {
    PyObject* base = PyTuple_GetItem(mro.get(), i);
    if (std::find(seen.begin(), seen.end(), base) != seen.end()) continue;
    seen.push_back(base);
    if (auto kind = kind_of_class(base)) return kind;
  }
  return std::nullopt;
}

// Reads the name of the object's type, not of the object: given a class, it returns the name of
// the metaclass, such as "type". Any failure is cleared and gives the fallback.
std::string class_name_of(PyObject* object, const char* fallback) {
  PyRef name = pycall::attr(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__");
  if (!name) {
    PyErr_Clear();
    return fallback;
  }
  PyRef text = PyRef::steal(PyObject_Str(name.get()));
  if (auto s = text ? pycall::text_of(text.get()) : std::nullopt) return *s;
  PyErr_Clear();
  return fallback;
}

// The array gets its own copy of the values, so Python code may keep or change it without touching
// the view's memory.
PyRef matrix_to_numpy(lib::MatrixView x) {
  const std::size_t n = x.rows * x.cols;
  std::vector<double> values;
  // The rows must follow each other without gaps. A 3x2 matrix with row stride 2 is one block,
  // while two columns viewed inside a five-column matrix have row stride 5 and are gathered one by
  // one. With a single row the row stride does not matter.
  if (x.col_stride == 1 && (x.rows <= 1 || x.row_stride == static_cast<std::ptrdiff_t>(x.cols))) {
    values.assign(x.data, x.data + n);  // one block, as every library matrix is laid out
  } else {
    values.reserve(n);
    for (std::size_t i = 0; i < x.rows; ++i)
      for (std::size_t j = 0; j < x.cols; ++j) values.push_back(x(i, j));
  }
  return PyRef::steal(f64_array_from(std::move(values), x.rows, x.cols));
}

PyRef vector_to_numpy(lib::VectorView y) { return owned_vector_to_numpy(y.to_vector()); }

// The result still refers to the same Python object; the copying happens later, in fit(). It
// matters because a fit() that returns self gives a model sharing the estimator's object, so a
// second fit on that object would change the first model too.
std::unique_ptr<PyEstimator> PyEstimator::copying_per_fit() const {
  GilAcquire gil;
  auto copy = std::make_unique<PyEstimator>(name_, object_.clone());
  // An object of the module already fits a fresh copy of itself each time (and cannot be
  // deep-copied).
  copy->module_object_ = module_object_;
  copy->kind_ = kind_;
  copy->copy_per_fit_ = !module_object_;
  copy->objects_ = objects_;
  return copy;
}

namespace {

// Bounds the recursion through nested pipelines and searches. Depths 0 to 16 are examined;
// anything deeper counts as a regressor.
constexpr int kNestingLimit = 16;

// The reference returned is borrowed from the dict, so the dict must outlive its use.
PyObject* item_or_null(PyObject* settings, const char* key) {
  return settings != nullptr && PyDict_Check(settings) ? PyDict_GetItemString(settings, key) : nullptr;
}

// Whether an object of the module classifies, as the reference's is_classifier tells it: a
// class of the estimator catalogue by its kind, the multiclass wrappers always, a pipeline by
// its last step and a search by the estimator it tunes. Anything else is taken as a regressor.
bool module_object_classifies(PyObject* object, int depth) {
  // A null object arrives here when the settings could not be read or lack the expected key, and
  // it counts as a regressor.
  if (object == nullptr || depth > kNestingLimit) return false;
  const std::string name = class_name_of(object, "");
  if (const auto* registered = ::verided::ml::registry::estimator_registry().find(name))
    return registered->kind == lib::EstimatorKind::Classifier;
  if (name == "OneVsRestClassifier" || name == "OneVsOneClassifier") return true;
  if (name != "Pipeline" && name != "GridSearchCV" && name != "RandomizedSearchCV") return false;
  PyRef method = pycall::attr(object, "get_params");
  // This reference has to live through the recursion below, because a search's inner estimator is
  // only borrowed from the dict.
  PyRef settings = method ? pycall::call0(method.get()) : PyRef{};
  PyObject* inner = nullptr;
  // Declared outside the branch so that the step taken from the sequence, a new reference, is
  // still alive when inner is examined.
  PyRef last_step;
  if (name != "Pipeline") {
    inner = item_or_null(settings.get(), "estimator");
  } else if (PyObject* steps = item_or_null(settings.get(), "steps"); steps != nullptr && PySequence_Check(steps)) {
    const Py_ssize_t count = PySequence_Size(steps);
    // A step is a (name, object) pair. For [("scale", s), ("clf", m)] the last pair is taken and
    // its second item, m, decides the kind. An empty list leaves inner null.
    PyRef pair = count > 0 ? PyRef::steal(PySequence_GetItem(steps, count - 1)) : PyRef{};
    if (pair && PySequence_Check(pair.get()) && PySequence_Size(pair.get()) == 2)
      last_step = PyRef::steal(PySequence_GetItem(pair.get(), 1));
    inner = last_step.get();
  }
  const bool classifies = module_object_classifies(inner, depth + 1);
  // Errors met while reading the settings are dropped here: the question gets a yes or no and no
  // exception stays pending.
  PyErr_Clear();
  return classifies;
}

}  // namespace

std::unique_ptr<PyEstimator> PyEstimator::over_module_object(std::string name, PyRef object) {
  // Has to come before the next line, which moves the object away.
  const bool classifies = module_object_classifies(object.get(), 0);
  auto made = std::make_unique<PyEstimator>(std::move(name), std::move(object));
  made->module_object_ = true;
  made->kind_ = classifies ? lib::EstimatorKind::Classifier : lib::EstimatorKind::Regressor;
  return made;
}

namespace {

// A fresh copy of a module object fitted on x and y: the copy itself is the fitted model.
Result<std::unique_ptr<lib::FittedModel>, MlError> fit_module_object(const std::string& name, PyObject* object,
                                                                     lib::MatrixView x, lib::VectorView y) {
  // Fitting a copy leaves the given object as it was, so one estimator can be fitted many times
  // and each model stands alone.
  PyRef copy = fresh_copy_of(object);
  if (!copy)
    return std::unexpected(MlError::invalid_input(
        fmt::format("{}: cannot make a fresh copy from get_params(): {}", name, take_pending_exception_str())));
  PyRef xs = matrix_to_numpy(x);
  PyRef ys = xs ? vector_to_numpy(y) : PyRef{};
  // The result only tells success from failure; the model is built on the copy.
  PyRef fitted = ys ? call_fit(copy.get(), xs.get(), ys.get()) : PyRef{};
  if (!fitted)
    return std::unexpected(MlError::invalid_input(fmt::format("{}.fit() raised: {}", name, take_pending_exception_str())));
  return std::make_unique<PyFittedModel>(name, std::move(copy));
}

}  // namespace

// Takes one of three routes: an object of the module is fitted through a fresh copy, copy_per_fit_
// deep-copies the object first, and otherwise the object's own fit is called. All Python work runs
// under the lock taken on entry.
Result<std::unique_ptr<lib::FittedModel>, MlError> PyEstimator::fit(lib::MatrixView x, lib::VectorView y,
                                                                  const lib::FitOptions& options) const {
  GilAcquire gil;
  if (module_object_) return fit_module_object(name_, object_.get(), x, y);
  if (copy_per_fit_) {
    PyRef copy_module = pycall::import_module("copy");
    PyRef deepcopy = copy_module ? pycall::attr(copy_module.get(), "deepcopy") : PyRef{};
    PyRef copied = deepcopy ? pycall::call1(deepcopy.get(), object_.get()) : PyRef{};
    if (!copied)
      return std::unexpected(
          MlError::invalid_input(fmt::format("{}: copy.deepcopy failed: {}", name_, take_pending_exception_str())));
    // The temporary wrapper may go once this returns, because the fitted model keeps its own
    // reference to what fit() gave back.
    return PyEstimator(name_, std::move(copied)).fit(x, y, options);
  }
  PyRef xs = matrix_to_numpy(x);
  PyRef ys = xs ? vector_to_numpy(y) : PyRef{};
  PyRef method = ys ? pycall::attr(object_.get(), "fit") : PyRef{};
  PyRef fitted = method ? PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), xs.get(), ys.get(), nullptr)) : PyRef{};
  if (!fitted)
    return std::unexpected(MlError::invalid_input(fmt::format("{}.fit() raised: {}", name_, take_pending_exception_str())));
  // Asked of the object that fit() returned, since that one becomes the model. A fit() that
  // returns None is thus reported here and not at the first prediction.
  PyRef predict = pycall::attr(fitted.get(), "predict");
  if (!predict) {
    PyErr_Clear();
    return std::unexpected(MlError::invalid_input(
        fmt::format("{}.fit() must return an object with a predict() method (sklearn returns self)", name_)));
  }
  return std::make_unique<PyFittedModel>(name_, std::move(fitted));
}

// A failed call or a result that is not a dict gives an empty map, not an error.
lib::ParamMap PyEstimator::params() const {
  GilAcquire gil;
  lib::ParamMap map;
  PyRef dict;
  if (module_object_) {
    dict = deep_settings_of(object_.get());
  } else {
    PyRef method = pycall::attr(object_.get(), "get_params");
    dict = method ? pycall::call0(method.get()) : PyRef{};
  }
  if (!dict || !PyDict_Check(dict.get())) {
    PyErr_Clear();
    return map;
  }
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next lends its keys and values, which stay valid through the reference held in dict.
  while (PyDict_Next(dict.get(), &pos, &key, &value)) {
    auto name = pycall::text_of(key);
    // One key that is not text empties the whole answer, whereas a value with no ParamValue form
    // is merely left out.
    if (!name) return lib::ParamMap{};
    if (auto converted = registered_param_from_py(value)) map.insert_or_assign(std::move(*name), std::move(*converted));
  }
  return map;
}

// Lists names without converting the values, so a setting that params() has to leave out, because
// its value has no ParamValue form, still appears here. None is returned for objects from outside
// the module and when the settings cannot be read.
std::optional<lib::ParamKeys> PyEstimator::param_keys() const {
  if (!module_object_) return std::nullopt;
  GilAcquire gil;
  // Every key the reference's get_params(deep=True) reports is one a search may tune.
  PyRef dict = deep_settings_of(object_.get());
  if (!dict) {
    PyErr_Clear();
    return std::nullopt;
  }
  lib::ParamKeys keys;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict.get(), &pos, &key, &value))
    if (auto name = pycall::text_of(key)) keys.insert(std::move(*name));
  PyErr_Clear();
  return keys;
}

// Takes one of three routes: a changed copy for an object of the module, set_params where the
// object has it, and otherwise a shallow copy with the attributes set one by one. objects_ is
// handed on in each, because the new estimator needs it when it is given parameters in turn.
Result<std::unique_ptr<lib::Estimator>, MlError> PyEstimator::with_params(const lib::ParamMap& map) const {
  GilAcquire gil;
  if (module_object_) {
    PyRef updates = PyRef::steal(params_with_objects(map, objects_.get()));
    PyRef changed = updates ? copy_with_settings(object_.get(), updates.get()) : PyRef{};
    if (!changed)
      return std::unexpected(MlError::invalid_input(fmt::format("{}: {}", name_, take_pending_exception_str())));
    // Goes through over_module_object() so that the kind is worked out again: the new settings may
    // have replaced the inner estimator that decides it.
    auto made = over_module_object(name_, std::move(changed));
    made->objects_ = objects_;
    return made;
  }
  bool has_set_params = false;
  // A lookup that fails with something other than AttributeError is treated as if the object had
  // no set_params.
  if (!lookup_attr(object_.get(), "set_params", has_set_params)) {
    PyErr_Clear();
    has_set_params = false;
  }
  PyRef kwargs = PyRef::steal(params_with_objects(map, objects_.get()));
  if (!kwargs) return std::unexpected(MlError::invalid_input(fmt::format("set_params: {}", pending_type_and_text())));
  if (has_set_params) {
    PyRef method = pycall::attr(object_.get(), "set_params");
    PyRef result = method ? pycall::call_kw(method.get(), kwargs.get()) : PyRef{};
    if (!result)
      return std::unexpected(MlError::invalid_input(fmt::format("set_params raised: {}", take_pending_exception_str())));
    // The new estimator wraps the object that set_params returned.
    auto made = std::make_unique<PyEstimator>(name_, std::move(result));
    made->objects_ = objects_;
    return made;
  }
  PyRef copy_module = pycall::import_module("copy");
  if (!copy_module)
    return std::unexpected(MlError::invalid_input(fmt::format("copy import failed: {}", take_pending_exception_str())));
  PyRef copy_fn = pycall::attr(copy_module.get(), "copy");
  // The copy is shallow: setting attributes on it leaves the original's attributes alone, but
  // values that are not replaced are shared by both.
  PyRef copied = copy_fn ? pycall::call1(copy_fn.get(), object_.get()) : PyRef{};
  if (!copied)
    return std::unexpected(MlError::invalid_input(fmt::format("copy.copy failed: {}", take_pending_exception_str())));
  for (const auto& [name, value] : map) {
    PyObject* item = PyDict_GetItemString(kwargs.get(), name.c_str());  // borrowed
    // A name missing from kwargs leaves no exception pending; pending_type_and_text() allows for
    // that and supplies its fixed sentence.
    if (item == nullptr || PyObject_SetAttrString(copied.get(), name.c_str(), item) < 0)
      return std::unexpected(MlError::invalid_input(fmt::format("setattr {}: {}", name, pending_type_and_text())));
  }
  auto made = std::make_unique<PyEstimator>(name_, std::move(copied));
  made->objects_ = objects_;
  return made;
}

// The clone shares the Python object and only adds a reference, which is why the lock is needed.
// It carries copy_per_fit_ over as it is, where copying_per_fit() sets it anew.
std::unique_ptr<lib::Estimator> PyEstimator::clone_box() const {
  GilAcquire gil;
  auto copy = std::make_unique<PyEstimator>(name_, object_.clone());
  copy->copy_per_fit_ = copy_per_fit_;
  copy->module_object_ = module_object_;
  copy->kind_ = kind_;
  copy->objects_ = objects_;
  return copy;
}

Result<std::vector<double>, MlError> PyFittedModel::predict(lib::MatrixView x) const {
  GilAcquire gil;
  PyRef xs = matrix_to_numpy(x);
  PyRef method = xs ? pycall::attr(object_.get(), "predict") : PyRef{};
  PyRef out = method ? pycall::call1(method.get(), xs.get()) : PyRef{};
  if (!out)
    return std::unexpected(MlError::invalid_input(fmt::format("{}.predict() raised: {}", name_, take_pending_exception_str())));
  // The object may return anything numpy can turn into a 1-D float64 array, such as a list or
  // integer labels.
  auto values = coerce_predictions(out.get());
  if (!values)
    return std::unexpected(MlError::invalid_input(fmt::format(
        "{}.predict() must return a 1-D numpy.ndarray (n_samples,) of float64: {}", name_, values.error())));
  return std::move(*values);
}

namespace {

// The greater label's column of a two-column probability array, or null (no error set).
PyRef greater_label_column(PyObject* probabilities) {
  PyRef shape = pycall::attr(probabilities, "shape");
  // Only a shape of (n, 2) goes on: a three-class result or a 1-D array gives null with the error
  // cleared.
  if (!shape || !PyTuple_Check(shape.get()) || PyTuple_Size(shape.get()) != 2 ||
      PyLong_AsLongLong(PyTuple_GetItem(shape.get(), 1)) != 2) {
    PyErr_Clear();
    return {};
  }
  // Builds the key of probabilities[:, 1]. The N format passes the new slice's reference to the
  // tuple; O would add another one and leak the slice.
  PyRef key = PyRef::steal(Py_BuildValue("(Ni)", PySlice_New(nullptr, nullptr, nullptr), 1));
  PyRef column = key ? PyRef::steal(PyObject_GetItem(probabilities, key.get())) : PyRef{};
  if (!column) PyErr_Clear();
  return column;
}

// The method the reference reads a binary member's score from: decision_function where the
// object has one, else predict_proba; null for neither.
const char* scoring_method(PyObject* object) {
  // binary_scores() and binary_scores_are_shares() both choose through this function, which keeps
  // the scores and the statement about their meaning in step.
  for (const char* name : {"decision_function", "predict_proba"})
    if (defines(object, name)) return name;
  return nullptr;
}

}  // namespace

// The reference's order for a binary member: its decision function, else the greater
// label's probability; neither (or the one it has failing) leaves the wrapper to the
// predictions. An object of the module answers with its library model's score, which
// Python does not show.
std::optional<Result<std::vector<double>, MlError>> PyFittedModel::binary_scores(lib::MatrixView x) const {
  GilAcquire gil;
  if (auto native = native_binary_scores(object_.get(), x)) return native;
  const char* name = scoring_method(object_.get());
  if (name == nullptr) return std::nullopt;
  PyRef xs = matrix_to_numpy(x);
  PyRef method = xs ? pycall::attr(object_.get(), name) : PyRef{};
  PyRef out = method ? pycall::call1(method.get(), xs.get()) : PyRef{};
  // Only probabilities need cutting down to one column; a decision function's result goes on as it
  // is.
  if (out && std::string_view(name) == "predict_proba") out = greater_label_column(out.get());
  if (!out) {
    PyErr_Clear();
    return std::nullopt;
  }
  // A decision function that returns one column per class, say (n, 3), fails the 1-D test here and
  // so gives none, not an error.
  auto values = coerce_predictions(out.get());
  if (!values) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::move(*values);
}

namespace {

// The 2-D float64 array a method of the object returns for x, copied; the method's error or
// a wrong shape named with the method.
Result<lib::Matrix, MlError> method_columns(PyObject* object, const std::string& name, const char* method_name,
                                            lib::MatrixView x) {
  PyRef xs = matrix_to_numpy(x);
  PyRef method = xs ? pycall::attr(object, method_name) : PyRef{};
  PyRef out = method ? pycall::call1(method.get(), xs.get()) : PyRef{};
  if (!out)
    return std::unexpected(
        MlError::invalid_input(fmt::format("{}.{}() raised: {}", name, method_name, take_pending_exception_str())));
  // Unlike coerce_predictions() this makes no attempt at conversion: the result must load as a 2-D
  // float64 array as it stands.
  F64Array<2> array;
  if (!array.load(out.get(), NonFinite::accept)) {
    PyErr_Clear();
    return std::unexpected(MlError::invalid_input(
        fmt::format("{}.{}() must return a 2-D numpy.ndarray (n_samples, n_classes) of float64", name, method_name)));
  }
  // Copied because out holds the array's memory and is released on return.
  lib::Matrix columns(array.shape(0), array.shape(1));
  for (std::size_t i = 0; i < columns.rows(); ++i)
    for (std::size_t j = 0; j < columns.cols(); ++j)
      columns(i, j) = array.data()[static_cast<std::ptrdiff_t>(i) * array.stride(0) +
                                   static_cast<std::ptrdiff_t>(j) * array.stride(1)];
  return columns;
}

}  // namespace

// None means that the object has no predict_proba. A method that exists but raises or returns a
// wrong shape gives an error, where binary_scores() would give none.
std::optional<Result<lib::Matrix, MlError>> PyFittedModel::class_probabilities(lib::MatrixView x) const {
  GilAcquire gil;
  if (auto native = native_class_probabilities(object_.get(), x)) return std::move(*native);
  if (!defines(object_.get(), "predict_proba")) return std::nullopt;
  return method_columns(object_.get(), name_, "predict_proba", x);
}

// An object without decision_function gives none, while a call that raises gives an error naming
// the method. A native answer is returned before the column count below is applied.
std::optional<Result<lib::Matrix, MlError>> PyFittedModel::class_decisions(lib::MatrixView x) const {
  GilAcquire gil;
  if (auto native = native_class_decisions(object_.get(), x)) return std::move(*native);
  if (!defines(object_.get(), "decision_function")) return std::nullopt;
  auto columns = method_columns(object_.get(), name_, "decision_function", x);
  // A one-column (or 1-D) decision belongs to a two-class model: not per class.
  if (columns && columns->cols() < 3) return std::nullopt;
  return columns;
}

// Answers from the method's presence alone, without calling it, and is false for an object with
// neither method.
bool PyFittedModel::binary_scores_are_shares() const {
  GilAcquire gil;
  if (auto native = native_binary_scores_are_shares(object_.get())) return *native;
  const char* name = scoring_method(object_.get());
  return name != nullptr && std::string_view(name) == "predict_proba";
}

namespace {

bool is_py_class(PyObject* object) { return PyType_Check(object); }

PyResult<PyRef> register_py_estimator(PyRef cls) {
  // Instances are turned away because the registry is keyed by class, the pointer that
  // registered_kind_of() gets from Py_TYPE.
  if (!is_py_class(cls.get())) return std::unexpected(type_error("register_estimator: argument must be a class"));
  bool fit = false, predict = false, transform = false;
  // Inherited methods count, since this is an ordinary attribute lookup. An attribute that raises
  // anything but AttributeError stops the registration with that exception.
  if (!lookup_attr(cls.get(), "fit", fit) || !lookup_attr(cls.get(), "predict", predict) ||
      !lookup_attr(cls.get(), "transform", transform))
    return std::unexpected(pending_error());
  if (!fit) return std::unexpected(type_error("register_estimator: class must define a fit(self, X, y=None) method"));
  if (!predict && !transform)
    return std::unexpected(type_error("register_estimator: class must define predict(self, X) and/or transform(self, X)"));
  const RegisteredKind kind = predict && transform ? RegisteredKind::PredictAndTransform
                              : predict            ? RegisteredKind::PredictOnly
                                                   : RegisteredKind::TransformOnly;
  PyObject* key = cls.get();
  auto stored = registry().with([&](RegistryMap& map) {
    auto it = map.find(key);
    if (it != map.end()) {
      // Registering a class again only refreshes its kind, so methods added since then are taken
      // into account; the entry keeps the reference it has.
      it->second.kind = kind;
      return;
    }
    // The map gets a reference of its own, because cls itself is returned to the caller.
    map.emplace(key, RegistryEntry{cls.clone(), kind});
  });
  if (!stored) return std::unexpected(runtime_error("register_estimator: registry lock poisoned"));
  return cls;
}

PyResult<bool> unregister_py_estimator(PyRef cls) {
  if (!is_py_class(cls.get())) return std::unexpected(type_error("unregister_estimator: argument must be a class"));
  PyRef dropped;  // released after the registry lock
  auto removed = registry().with([&](RegistryMap& map) {
    auto it = map.find(cls.get());
    // An unregistered class gives False and no exception. A base class registered separately is
    // not touched.
    if (it == map.end()) return false;
    // Dropping a reference can run Python code, which might come back to the registry while its
    // lock is held; moving it out puts that off until the lock is free.
    dropped = std::move(it->second.cls);
    map.erase(it);
    return true;
  });
  if (!removed) return std::unexpected(runtime_error("unregister_estimator: registry lock poisoned"));
  return *removed;
}

PyResult<PyRef> registered_estimator_ids() {
  auto ids = registry().with([](RegistryMap& map) {
    // The ids are gathered as plain integers under the lock and the Python list is built
    // afterwards, so no Python allocation happens while the lock is held. Their order is that of
    // the hash map and means nothing.
    std::vector<std::uintptr_t> out;
    out.reserve(map.size());
    for (const auto& [key, entry] : map) out.push_back(reinterpret_cast<std::uintptr_t>(key));
    return out;
  });
  if (!ids) return std::unexpected(runtime_error("registered_estimator_ids: registry lock poisoned"));
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (std::uintptr_t id : *ids) {
    // In CPython id() is the object's address, so this number equals id(cls).
    PyRef item = PyRef::steal(PyLong_FromVoidPtr(reinterpret_cast<void*>(id)));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

constexpr const char kRegisterEstimatorDoc[] =
    "Register a user-defined Python estimator or transformer class.\n"
    "\n"
    "The class must define fit(self, X, y=None) and at least one of predict(self, X) and\n"
    "transform(self, X). Instances of the class can then be passed as pipeline steps to\n"
    "Pipeline, FeatureUnion and ColumnTransformer, and as the estimator of the composites.\n"
    "\n"
    "The class is returned, so the function can be used as a decorator:\n"
    "\n"
    "    @verided.ml.register_py_estimator\n"
    "    class MyModel:\n"
    "        def fit(self, X, y=None):\n"
    "            return self\n"
    "        def predict(self, X):\n"
    "            return X[:, 0]";

}  // namespace

PyMethodDef* register_py_estimator_def() {
  return function_def<&register_py_estimator>("register_py_estimator", kRegisterEstimatorDoc, {"cls"});
}
PyMethodDef* unregister_py_estimator_def() {
  return function_def<&unregister_py_estimator>("unregister_py_estimator",
                                                "Unregister a previously registered class. Primarily for test isolation.",
                                                {"cls"});
}
PyMethodDef* registered_estimator_ids_def() {
  return function_def<&registered_estimator_ids>("registered_estimator_ids",
                                                 "The id() of every registered class.", {});
}

}  // namespace verided::py::ml

#include "bindings/python/ml/module_objects.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/ml/pipeline_classes.hpp"

namespace verided::py::ml {

namespace {

constexpr std::string_view kModuleName = "verided.ml";

PyPipeline* as_pipeline(PyObject* object) {
  PyTypeObject* type = type_object<PyPipeline>();
  if (type == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, type)) return nullptr;
  return &Instance<PyPipeline>::of(object)->value();
}

// A step's copy: fresh when it tells its settings, else the step itself (fitted in place).
PyRef step_copy(PyObject* step) {
  if (!is_module_object(step) || !defines(step, "get_params")) return PyRef::borrow(step);
  return fresh_copy_of(step);
}

// Pipeline(steps) over (name, step) pairs made by `make(name, step)`.
template <class Make>
PyRef rebuilt_pipeline(const PyPipeline& pipeline, Make&& make) {
  PyObject* steps = pipeline.step_list.get();
  const Py_ssize_t n = PyList_Size(steps);
  PyRef list = PyRef::steal(PyList_New(n));
  if (!list) return {};
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GetItem(steps, i);  // checked (name, step) tuples
    PyObject* name = PyTuple_GetItem(pair, 0);
    PyRef copy = make(name, PyTuple_GetItem(pair, 1));
    if (!copy) return {};
    PyRef rebuilt = PyRef::steal(PyTuple_Pack(2, name, copy.get()));
    if (!rebuilt) return {};
    PyList_SetItem(list.get(), i, rebuilt.release());
  }
  return pycall::call1(reinterpret_cast<PyObject*>(type_object<PyPipeline>()), list.get());
}

// {"<name>__<key>": value} of every step that tells its settings.
PyRef pipeline_settings(const PyPipeline& pipeline) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  PyObject* steps = pipeline.step_list.get();
  for (Py_ssize_t i = 0; i < PyList_Size(steps); ++i) {
    PyObject* pair = PyList_GetItem(steps, i);
    PyObject* step = PyTuple_GetItem(pair, 1);
    if (!defines(step, "get_params")) continue;
    auto name = pycall::text_of(PyTuple_GetItem(pair, 0));
    PyRef settings = settings_of(step);
    if (!name || !settings) return {};
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(settings.get(), &pos, &key, &value)) {
      auto text = pycall::text_of(key);
      if (!text) return {};
      if (PyDict_SetItemString(out.get(), fmt::format("{}__{}", *name, *text).c_str(), value) < 0) return {};
    }
  }
  return out;
}

// The updates of one step: the entries "<name>__<key>" as {key: value}.
PyRef step_updates(PyObject* updates, std::string_view name) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(updates, &pos, &key, &value)) {
    auto text = pycall::text_of(key);
    if (!text) return {};
    if (text->size() > name.size() + 2 && text->starts_with(name) && text->compare(name.size(), 2, "__") == 0 &&
        PyDict_SetItemString(out.get(), text->c_str() + name.size() + 2, value) < 0)
      return {};
  }
  return out;
}

// Every update names a step of the pipeline.
bool updates_name_steps(const PyPipeline& pipeline, PyObject* updates) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(updates, &pos, &key, &value)) {
    auto text = pycall::text_of(key);
    if (!text) return false;
    const auto split = text->find("__");
    bool found = false;
    for (const std::string& name : pipeline.names) found = found || (split != std::string::npos && text->substr(0, split) == name);
    if (!found) {
      PyErr_Format(PyExc_ValueError, "Invalid parameter '%s' for Pipeline: expected '<step>__<parameter>' of a step",
                   text->c_str());
      return false;
    }
  }
  return true;
}

// The constructor's keyword names, from its signature; null with the error pending.
PyRef constructor_keywords(PyObject* cls) {
  PyRef inspect = pycall::import_module("inspect");
  PyRef signature = inspect ? pycall::attr(inspect.get(), "signature") : PyRef{};
  PyRef bound = signature ? pycall::call1(signature.get(), cls) : PyRef{};
  PyRef parameters = bound ? pycall::attr(bound.get(), "parameters") : PyRef{};
  return parameters ? PyRef::steal(PySequence_List(parameters.get())) : PyRef{};
}

// A copy made from `settings` keeps every setting only when they name each keyword of the
// constructor: a setting left out would silently take its default in the copy.
bool covers_constructor(PyObject* object, PyObject* settings) {
  PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(object));
  PyRef keywords = constructor_keywords(cls);
  if (!keywords) return false;
  std::string missing;
  for (Py_ssize_t i = 0; i < PyList_Size(keywords.get()); ++i) {
    PyObject* keyword = PyList_GetItem(keywords.get(), i);
    const int present = PyDict_Contains(settings, keyword);
    if (present < 0) return false;
    if (present == 0) {
      auto text = pycall::text_of(keyword);
      missing += (missing.empty() ? "" : ", ") + text.value_or("?");
    }
  }
  if (missing.empty()) return true;
  PyErr_Format(PyExc_TypeError, "%s cannot be copied: get_params() does not report %s",
               pycall::text_attr(cls, "__name__").value_or("?").c_str(), missing.c_str());
  return false;
}

// type(o)(**settings), once the settings cover the constructor.
PyRef construct_like(PyObject* object, PyObject* settings) {
  if (!covers_constructor(object, settings)) return {};
  return pycall::call_kw(reinterpret_cast<PyObject*>(Py_TYPE(object)), settings);
}

}  // namespace

bool is_module_object(PyObject* object) {
  auto module = pycall::text_attr(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__module__");
  PyErr_Clear();
  return module && *module == kModuleName;
}

bool defines(PyObject* object, const char* name) {
  const int has = PyObject_HasAttrString(object, name);
  return has == 1;
}

bool fit_takes_target(PyObject* object) {
  auto signature = [&]() -> std::optional<std::string> {
    PyRef fit = pycall::attr(object, "fit");
    if (!fit) return std::nullopt;
    return pycall::text_attr(fit.get(), "__text_signature__");
  }();
  PyErr_Clear();
  return signature && signature->find(", y") != std::string::npos;
}

bool tells_settings(PyObject* object) { return as_pipeline(object) != nullptr || defines(object, "get_params"); }

PyRef settings_of(PyObject* object) {
  if (const PyPipeline* pipeline = as_pipeline(object)) return pipeline_settings(*pipeline);
  PyRef method = pycall::attr(object, "get_params");
  PyRef settings = method ? pycall::call0(method.get()) : PyRef{};
  if (settings && !PyDict_Check(settings.get())) {
    PyErr_SetString(PyExc_TypeError, "get_params() must return a dict");
    return {};
  }
  return settings;
}

PyRef fresh_copy_of(PyObject* object) {
  if (const PyPipeline* pipeline = as_pipeline(object))
    return rebuilt_pipeline(*pipeline, [](PyObject*, PyObject* step) { return step_copy(step); });
  PyRef settings = settings_of(object);
  if (!settings) return {};
  return construct_like(object, settings.get());
}

PyRef copy_with_settings(PyObject* object, PyObject* updates) {
  if (const PyPipeline* pipeline = as_pipeline(object)) {
    if (!updates_name_steps(*pipeline, updates)) return {};
    return rebuilt_pipeline(*pipeline, [&](PyObject* name, PyObject* step) -> PyRef {
      auto text = pycall::text_of(name);
      PyRef own = text ? step_updates(updates, *text) : PyRef{};
      if (!own) return {};
      if (PyDict_Size(own.get()) == 0) return step_copy(step);
      return copy_with_settings(step, own.get());
    });
  }
  PyRef settings = settings_of(object);
  if (!settings || PyDict_Update(settings.get(), updates) < 0) return {};
  return construct_like(object, settings.get());
}

PyRef call_fit(PyObject* object, PyObject* x, PyObject* y) {
  PyRef method = pycall::attr(object, "fit");
  if (!method) return {};
  if (y != nullptr && fit_takes_target(object))
    return PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), x, y, nullptr));
  return pycall::call1(method.get(), x);
}

bool takes_missing_values(PyObject* estimator) {
  const PyPipeline* pipeline = as_pipeline(estimator);
  return pipeline != nullptr && pipeline->takes_nan;
}

PyResult<void> refuse_nan_unless(bool allowed, const F64Array<2>& x) {
  if (allowed) return {};
  F64Array<2> strict;
  if (!strict.load(x.object())) return std::unexpected(pending_error());
  return {};
}

}  // namespace verided::py::ml

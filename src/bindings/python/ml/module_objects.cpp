#include "bindings/python/ml/module_objects.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

bool fit_takes_target(PyObject* object) { return method_takes_target(object, "fit"); }

bool method_takes_target(PyObject* object, const char* method) {
  auto signature = [&]() -> std::optional<std::string> {
    PyRef fit = pycall::attr(object, method);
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

namespace {

// A setting's value for a copy: a member object of the module (a wrapped estimator, a
// composite's entry) copied afresh, a list or tuple of entries rebuilt around copies of the
// members it holds, anything else as it is. A copy then never shares a member with the
// object it was made from, so a one-shot composite inside it fits again.
PyRef copied_value(PyObject* value) {
  if (is_module_object(value) && tells_settings(value)) return fresh_copy_of(value);
  const bool list = PyList_Check(value), tuple = PyTuple_Check(value);
  if (!list && !tuple) return PyRef::borrow(value);
  const Py_ssize_t n = list ? PyList_Size(value) : PyTuple_Size(value);
  PyRef out = PyRef::steal(list ? PyList_New(n) : PyTuple_New(n));
  if (!out) return {};
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = copied_value(list ? PyList_GetItem(value, i) : PyTuple_GetItem(value, i));
    if (!item) return {};
    if (list)
      PyList_SetItem(out.get(), i, item.release());  // steals the reference
    else
      PyTuple_SetItem(out.get(), i, item.release());
  }
  return out;
}

// The object's settings with every member object copied (copied_value).
PyRef copied_settings(PyObject* object) {
  PyRef settings = settings_of(object);
  if (!settings) return {};
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(settings.get(), &pos, &key, &value)) {
    PyRef copy = copied_value(value);
    if (!copy || PyDict_SetItem(out.get(), key, copy.get()) < 0) return {};
  }
  return out;
}

}  // namespace

PyRef fresh_copy_of(PyObject* object) {
  if (const PyPipeline* pipeline = as_pipeline(object))
    return rebuilt_pipeline(*pipeline, [](PyObject*, PyObject* step) { return step_copy(step); });
  PyRef settings = copied_settings(object);
  if (!settings) return {};
  return construct_like(object, settings.get());
}

namespace {

// The tuple (name, object, ...) named `name` in a list setting of such entries (a
// ColumnTransformer's or a FeatureUnion's transformers): the list and the position, or none.
std::optional<std::pair<PyObject*, Py_ssize_t>> named_entry(PyObject* settings,
                                                            std::string_view name) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(settings, &pos, &key, &value)) {
    if (!PyList_Check(value)) continue;
    for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
      PyObject* entry = PyList_GetItem(value, i);
      if (!PyTuple_Check(entry) || PyTuple_Size(entry) < 2) continue;
      auto text = pycall::text_of(PyTuple_GetItem(entry, 0));
      if (!text) {
        PyErr_Clear();
        continue;
      }
      if (*text == name && tells_settings(PyTuple_GetItem(entry, 1))) return std::pair{value, i};
    }
  }
  return std::nullopt;
}

// The entry's tuple again with `object` in place of its member.
bool replace_entry_member(PyObject* list, Py_ssize_t index, PyObject* object) {
  PyObject* entry = PyList_GetItem(list, index);
  const Py_ssize_t n = PyTuple_Size(entry);
  PyRef rebuilt = PyRef::steal(PyTuple_New(n));
  if (!rebuilt) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = i == 1 ? object : PyTuple_GetItem(entry, i);
    Py_INCREF(item);
    PyTuple_SetItem(rebuilt.get(), i, item);
  }
  return PyList_SetItem(list, index, rebuilt.release()) == 0;
}

// The member of the named entry copied with its own updates ("<entry>__<key>"), or replaced
// by the object given under the entry's bare name.
bool update_entry(PyObject* settings, PyObject* updates, const std::string& name) {
  auto found = named_entry(settings, name);
  if (!found) return true;
  auto [list, index] = *found;
  PyObject* member = PyTuple_GetItem(PyList_GetItem(list, index), 1);
  if (PyObject* given = PyDict_GetItemString(updates, name.c_str())) member = given;
  PyRef own = step_updates(updates, name);
  if (!own) return false;
  PyRef copy =
      PyDict_Size(own.get()) == 0 ? PyRef::borrow(member) : copy_with_settings(member, own.get());
  return copy && replace_entry_member(list, index, copy.get());
}

// The setting a nested update "<setting>__<key>" names, when `settings` holds it as an object
// that tells its own settings (a wrapped estimator); none for a plain key.
std::optional<std::string> nested_setting(PyObject* settings, const std::string& key) {
  const auto split = key.find("__");
  if (split == std::string::npos) return std::nullopt;
  std::string name = key.substr(0, split);
  PyObject* value = PyDict_GetItemString(settings, name.c_str());
  if (value == nullptr || !tells_settings(value)) return std::nullopt;
  return name;
}

}  // namespace

bool apply_updates(PyObject* settings, PyObject* updates) {
  std::vector<std::string> nested, entries;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(updates, &pos, &key, &value)) {
    auto text = pycall::text_of(key);
    if (!text) return false;
    const std::string head = text->substr(0, text->find("__"));
    if (auto name = nested_setting(settings, *text)) {
      if (std::find(nested.begin(), nested.end(), *name) == nested.end()) nested.push_back(std::move(*name));
    } else if (PyDict_Contains(settings, key) != 1 && named_entry(settings, head)) {
      // A composite's entry by its name, as the reference's nested keys reach it.
      if (std::find(entries.begin(), entries.end(), head) == entries.end()) entries.push_back(head);
    } else if (PyDict_SetItem(settings, key, value) < 0) {
      return false;
    }
  }
  for (const std::string& name : entries)
    if (!update_entry(settings, updates, name)) return false;
  // Each named member is copied with its own updates, the object given stays as it was.
  for (const std::string& name : nested) {
    PyRef own = step_updates(updates, name);
    PyRef copy = own ? copy_with_settings(PyDict_GetItemString(settings, name.c_str()), own.get()) : PyRef{};
    if (!copy || PyDict_SetItemString(settings, name.c_str(), copy.get()) < 0) return false;
  }
  return true;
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
  PyRef settings = copied_settings(object);
  if (!settings || !apply_updates(settings.get(), updates)) return {};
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

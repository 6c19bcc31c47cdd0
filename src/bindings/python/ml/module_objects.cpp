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

bool tells_settings(PyObject* object) {
  return !PyType_Check(object) && defines(object, "get_params");
}

PyRef settings_of(PyObject* object) {
  PyRef method = pycall::attr(object, "get_params");
  if (!method) return {};
  // A composite reports its members' settings too unless asked not to; a class of another
  // library whose get_params takes no `deep` reports its own.
  PyRef own = PyRef::steal(Py_BuildValue("{s:O}", "deep", Py_False));
  PyRef settings = own ? pycall::call_kw(method.get(), own.get()) : PyRef{};
  if (!settings && !is_module_object(object) && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    settings = pycall::call0(method.get());
  }
  if (settings && !PyDict_Check(settings.get())) {
    PyErr_SetString(PyExc_TypeError, "get_params() must return a dict");
    return {};
  }
  return settings;
}

namespace {

// A cycle of objects holding each other ends at a bound depth.
constexpr int kMemberDepthLimit = 16;

// The (name, member, ...) entries of a list setting (a Pipeline's steps, a ColumnTransformer's
// or a FeatureUnion's transformers): f(name, member) for each; false when f is.
template <class F>
bool for_each_entry(PyObject* value, F&& f) {
  if (!PyList_Check(value)) return true;
  for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
    PyObject* entry = PyList_GetItem(value, i);
    if (!PyTuple_Check(entry) || PyTuple_Size(entry) < 2 || !PyUnicode_Check(PyTuple_GetItem(entry, 0))) continue;
    auto name = pycall::text_of(PyTuple_GetItem(entry, 0));
    if (!name || !f(*name, PyTuple_GetItem(entry, 1))) return false;
  }
  return true;
}

bool put(PyObject* dict, const std::string& key, PyObject* value) {
  return PyDict_SetItemString(dict, key.c_str(), value) == 0;
}

PyRef deep_settings_at(PyObject* object, int depth);

// "<prefix>__<key>" of each of the member's settings, at any depth.
bool put_member_settings(PyObject* out, const std::string& prefix, PyObject* member, int depth) {
  if (!tells_settings(member) || depth >= kMemberDepthLimit) return true;
  PyRef inner = deep_settings_at(member, depth + 1);
  if (!inner) return false;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(inner.get(), &pos, &key, &value)) {
    auto text = pycall::text_of(key);
    if (!text || !put(out, prefix + "__" + *text, value)) return false;
  }
  return true;
}

// The own settings with every member's under its name, as the reference's nested keys name
// them: a setting that holds an estimator as "<setting>__<key>", each named entry of a list
// setting as "<entry>" and "<entry>__<key>".
PyRef with_members_at(PyObject* own, int depth) {
  PyRef out = PyRef::steal(PyDict_Copy(own));
  if (!out) return {};
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(own, &pos, &key, &value)) {
    auto text = pycall::text_of(key);
    if (!text) return {};
    const bool entries_put = for_each_entry(value, [&](const std::string& name, PyObject* member) {
      return put(out.get(), name, member) && put_member_settings(out.get(), name, member, depth);
    });
    if (!entries_put || !put_member_settings(out.get(), *text, value, depth)) return {};
  }
  return out;
}

PyRef deep_settings_at(PyObject* object, int depth) {
  if (!is_module_object(object)) {
    // Another library's get_params goes deep itself.
    PyRef method = pycall::attr(object, "get_params");
    PyRef settings = method ? pycall::call0(method.get()) : PyRef{};
    if (settings && !PyDict_Check(settings.get())) {
      PyErr_SetString(PyExc_TypeError, "get_params() must return a dict");
      return {};
    }
    return settings;
  }
  PyRef own = settings_of(object);
  if (!own) return {};
  return with_members_at(own.get(), depth);
}

// The settings one key's first part may name: the own settings and the named entries.
PyRef named_settings(PyObject* object) {
  PyRef own = settings_of(object);
  if (!own) return {};
  PyRef out = PyRef::steal(PyDict_Copy(own.get()));
  if (!out) return {};
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(own.get(), &pos, &key, &value))
    if (!for_each_entry(value, [&](const std::string& name, PyObject* member) { return put(out.get(), name, member); }))
      return {};
  return out;
}

// ValueError naming the key, the object and the keys it takes, as the reference words it.
void refuse_key(const std::string& key, PyObject* object, PyObject* valid) {
  PyRef names = PyRef::steal(PyDict_Keys(valid));
  if (!names || PyList_Sort(names.get()) < 0) return;
  PyRef shown = PyRef::steal(PyObject_Repr(object));
  PyRef listed = shown ? PyRef::steal(PyObject_Repr(names.get())) : PyRef{};
  if (!listed) return;
  PyErr_Format(PyExc_ValueError, "Invalid parameter '%s' for estimator %U. Valid parameters are: %U.", key.c_str(),
               shown.get(), listed.get());
}

// The key names a setting of the object: each "__"-separated part one of the settings of the
// member the part before it names (the member given in the same updates, when one is).
bool check_key(PyObject* object, const std::string& key, PyObject* updates) {
  PyRef current = PyRef::borrow(object);
  std::string::size_type start = 0;
  for (int depth = 0; depth < kMemberDepthLimit; ++depth) {
    const auto split = key.find("__", start);
    const std::string part = key.substr(start, split == std::string::npos ? std::string::npos : split - start);
    PyRef valid = tells_settings(current.get()) ? named_settings(current.get()) : PyRef::steal(PyDict_New());
    if (!valid) return false;
    PyObject* member = PyDict_GetItemString(valid.get(), part.c_str());
    if (member == nullptr) {
      refuse_key(part, current.get(), valid.get());
      return false;
    }
    if (split == std::string::npos) return true;
    PyObject* given = PyDict_GetItemString(updates, key.substr(0, split).c_str());
    current = PyRef::borrow(given != nullptr ? given : member);
    start = split + 2;
  }
  return true;
}

bool check_keys(PyObject* object, PyObject* updates) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(updates, &pos, &key, &value)) {
    auto text = pycall::text_of(key);
    if (!text || !check_key(object, *text, updates)) return false;
  }
  return true;
}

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

// The object's settings, with every member object copied (copied_value) or shared.
PyRef own_settings(PyObject* object, bool copy_members) {
  PyRef settings = settings_of(object);
  if (!settings) return {};
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(settings.get(), &pos, &key, &value)) {
    // A list setting is a list of its own, which the updates may change.
    PyRef kept = copy_members          ? copied_value(value)
                 : PyList_Check(value) ? PyRef::steal(PySequence_List(value))
                                       : PyRef::borrow(value);
    if (!kept || PyDict_SetItem(out.get(), key, kept.get()) < 0) return {};
  }
  return out;
}

// The list and the position of the entry named `name` in a list setting, or none.
std::optional<std::pair<PyObject*, Py_ssize_t>> named_entry(PyObject* settings, std::string_view name) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(settings, &pos, &key, &value)) {
    if (!PyList_Check(value)) continue;
    for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
      PyObject* entry = PyList_GetItem(value, i);
      if (!PyTuple_Check(entry) || PyTuple_Size(entry) < 2 || !PyUnicode_Check(PyTuple_GetItem(entry, 0))) continue;
      auto text = pycall::text_of(PyTuple_GetItem(entry, 0));
      if (!text) {
        PyErr_Clear();
        continue;
      }
      if (*text == name) return std::pair{value, i};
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

// The updates of one member: the entries "<name>__<key>" as {key: value}.
PyRef member_updates(PyObject* updates, std::string_view name) {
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

PyRef rebuilt_with(PyObject* object, PyObject* updates, bool copy_members);

// `member` (the object given under its bare name, when one is) with its own updates.
PyRef updated_member(PyObject* member, PyObject* updates, const std::string& name, bool copy_members) {
  if (PyObject* given = PyDict_GetItemString(updates, name.c_str())) member = given;
  PyRef own = member_updates(updates, name);
  if (!own) return {};
  if (PyDict_Size(own.get()) == 0) return PyRef::borrow(member);
  return rebuilt_with(member, own.get(), copy_members);
}

// `updates` written into a settings dict: a plain key as given, "<setting>__<key>" into the
// member object that setting holds, "<entry>" and "<entry>__<key>" into the named entry of
// a list setting.
bool apply_updates(PyObject* settings, PyObject* updates, bool copy_members) {
  std::vector<std::string> members, entries;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  auto note = [](std::vector<std::string>& names, std::string name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  while (PyDict_Next(updates, &pos, &key, &value)) {
    auto text = pycall::text_of(key);
    if (!text) return false;
    const auto split = text->find("__");
    const std::string head = text->substr(0, split);
    PyObject* held = PyDict_GetItemString(settings, head.c_str());
    if (held == nullptr && named_entry(settings, head)) {
      note(entries, head);
    } else if (split != std::string::npos) {
      if (held == nullptr || !tells_settings(held)) {
        PyErr_Format(PyExc_ValueError, "Invalid parameter '%s': '%s' holds no estimator", text->c_str(), head.c_str());
        return false;
      }
      note(members, head);
    } else if (PyDict_SetItem(settings, key, value) < 0) {
      return false;
    }
  }
  for (const std::string& name : entries) {
    auto [list, index] = *named_entry(settings, name);
    PyRef member = updated_member(PyTuple_GetItem(PyList_GetItem(list, index), 1), updates, name, copy_members);
    if (!member || !replace_entry_member(list, index, member.get())) return false;
  }
  for (const std::string& name : members) {
    PyRef member = updated_member(PyDict_GetItemString(settings, name.c_str()), updates, name, copy_members);
    if (!member || PyDict_SetItemString(settings, name.c_str(), member.get()) < 0) return false;
  }
  return true;
}

PyRef rebuilt_with(PyObject* object, PyObject* updates, bool copy_members) {
  if (!check_keys(object, updates)) return {};
  PyRef settings = own_settings(object, copy_members);
  if (!settings || !apply_updates(settings.get(), updates, copy_members)) return {};
  return construct_like(object, settings.get());
}

}  // namespace

PyRef deep_settings_of(PyObject* object) { return deep_settings_at(object, 0); }

PyRef with_member_settings(PyObject* own) { return with_members_at(own, 0); }

PyRef fresh_copy_of(PyObject* object) {
  PyRef settings = own_settings(object, true);
  if (!settings) return {};
  return construct_like(object, settings.get());
}

PyRef copy_with_settings(PyObject* object, PyObject* updates) { return rebuilt_with(object, updates, true); }

PyRef updated_copy(PyObject* object, PyObject* updates) { return rebuilt_with(object, updates, false); }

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

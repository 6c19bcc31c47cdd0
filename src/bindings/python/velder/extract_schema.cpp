// The JSON Schema of a typed handler's JSON body, from the plan that reads it (declared in
// typed_handlers.hpp): the input schema of the handler's MCP tool.
#include <string>
#include <vector>

#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/velder/typed_handlers.hpp"

namespace verided::py::velder {

namespace {

using namespace pycall;
using core::json::Json;
using core::json::JsonObject;

PyRef typing_function(const char* name) {
  static GilOnceCell cell;
  PyRef typing = cached_module(cell, "typing");
  return typing ? attr(typing.get(), name) : PyRef{};
}

bool is_builtin(PyObject* annotation, PyTypeObject* type) { return annotation == reinterpret_cast<PyObject*>(type); }

// The JSON type name a builtin class or generic alias names; empty when it names none.
std::string json_type_name(PyObject* annotation) {
  if (is_builtin(annotation, &PyBool_Type)) return "boolean";
  if (is_builtin(annotation, &PyLong_Type)) return "integer";
  if (is_builtin(annotation, &PyFloat_Type)) return "number";
  if (is_builtin(annotation, &PyUnicode_Type)) return "string";
  if (is_builtin(annotation, &PyList_Type) || is_builtin(annotation, &PyTuple_Type) ||
      is_builtin(annotation, &PySet_Type) || is_builtin(annotation, &PyFrozenSet_Type))
    return "array";
  if (is_builtin(annotation, &PyDict_Type)) return "object";
  PyRef get_origin = typing_function("get_origin");
  PyRef origin = get_origin ? call1(get_origin.get(), annotation) : PyRef{};
  if (!origin) {
    PyErr_Clear();
    return {};
  }
  if (origin.get() == Py_None || origin.get() == annotation) return {};
  return json_type_name(origin.get());
}

// One field: {"type": ...} when its annotation names a JSON type, else {} (any value). An
// optional names its inner type and null ({"type": ["string", "null"]}), since the arguments
// are checked against this schema and an optional field may be given as null.
Json field_schema(PyObject* annotation) {
  // The plan's unwrapping: Annotated, then one optional.
  PyRef get_args = typing_function("get_args");
  PyRef inner = PyRef::borrow(annotation);
  bool optional = false;
  if (get_args) {
    PyRef args = call1(get_args.get(), annotation);
    if (args && PyTuple_Check(args.get()) && PyTuple_Size(args.get()) == 2) {
      auto* none_type = reinterpret_cast<PyObject*>(Py_TYPE(Py_None));
      if (PyTuple_GetItem(args.get(), 1) == none_type) inner = PyRef::borrow(PyTuple_GetItem(args.get(), 0));
      if (PyTuple_GetItem(args.get(), 0) == none_type) inner = PyRef::borrow(PyTuple_GetItem(args.get(), 1));
      optional = inner.get() != annotation;
    }
  }
  PyErr_Clear();
  std::string name = json_type_name(inner.get());
  if (name.empty()) return Json(JsonObject{});
  if (!optional) return Json(JsonObject{{"type", Json(name)}});
  return Json(JsonObject{{"type", Json(Json::Array{Json(name), Json("null")})}});
}

// A dataclass field whose default and default factory are both missing.
bool dataclass_field_required(PyObject* field, PyObject* missing) {
  PyRef value = attr(field, "default");
  PyRef factory = attr(field, "default_factory");
  PyErr_Clear();
  return value && factory && value.get() == missing && factory.get() == missing;
}

// The names a dataclass requires; none when `cls` is no dataclass.
std::optional<std::vector<std::string>> dataclass_required(PyObject* cls) {
  if (PyObject_HasAttrString(cls, "__dataclass_fields__") != 1) return std::nullopt;
  PyRef dataclasses = import_module("dataclasses");
  PyRef fields = dataclasses ? attr(dataclasses.get(), "fields") : PyRef{};
  PyRef missing = dataclasses ? attr(dataclasses.get(), "MISSING") : PyRef{};
  PyRef listed = fields && missing ? call1(fields.get(), cls) : PyRef{};
  PyRef items = listed ? PyRef::steal(PySequence_List(listed.get())) : PyRef{};
  if (!items) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    PyObject* field = PyList_GetItem(items.get(), i);
    auto name = text_attr(field, "name");
    if (name && dataclass_field_required(field, missing.get())) out.push_back(std::move(*name));
  }
  return out;
}

// A pydantic model's answer for one field (its `model_fields` entry's `is_required()`);
// none when `cls` is no pydantic model or does not list the field.
std::optional<bool> model_field_required(PyObject* cls, PyObject* name) {
  PyRef fields = attr(cls, "model_fields");
  PyObject* field = fields && PyDict_Check(fields.get()) ? PyDict_GetItemWithError(fields.get(), name) : nullptr;
  PyRef answer = field != nullptr ? PyRef::steal(PyObject_CallMethod(field, "is_required", nullptr)) : PyRef{};
  const int truth = answer ? PyObject_IsTrue(answer.get()) : -1;
  PyErr_Clear();
  if (truth < 0) return std::nullopt;
  return truth == 1;
}

// Whether `name` is required: a TypedDict says so itself, a pydantic model by its fields, a
// dataclass by its defaults, and any other class unless it gives the field a default (a
// class attribute of that name).
bool field_required(PyObject* cls, PyObject* name, const std::optional<std::vector<std::string>>& dataclass) {
  PyRef keys = attr(cls, "__required_keys__");
  if (keys) {
    const int contained = PySequence_Contains(keys.get(), name);
    PyErr_Clear();
    return contained == 1;
  }
  PyErr_Clear();
  if (auto model = model_field_required(cls, name)) return *model;
  if (!dataclass) {
    const int has_default = PyObject_HasAttr(cls, name);
    PyErr_Clear();
    return has_default != 1;
  }
  auto text = text_of(name);
  for (const auto& required : *dataclass)
    if (text && required == *text) return true;
  return false;
}

// The annotated fields of a body class into `properties` and `required`.
void add_class_fields(PyObject* cls, JsonObject& properties, std::vector<std::string>& required) {
  if (!PyType_Check(cls) || is_builtin(cls, &PyDict_Type)) return;
  PyRef get_type_hints = typing_function("get_type_hints");
  PyRef hints = get_type_hints ? call1(get_type_hints.get(), cls) : PyRef{};
  PyRef items = hints && PyDict_Check(hints.get()) ? PyRef::steal(PyDict_Items(hints.get())) : PyRef{};
  if (!items) {
    PyErr_Clear();
    return;
  }
  const auto dataclass = dataclass_required(cls);
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    PyObject* name = PyTuple_GetItem(item, 0);
    auto text = text_of(name);
    if (!text || text->starts_with('_')) continue;
    properties.insert(*text, field_schema(PyTuple_GetItem(item, 1)));
    if (field_required(cls, name, dataclass)) required.push_back(*text);
  }
  PyErr_Clear();
}

}  // namespace

Json extract_input_schema(const ExtractPlan& plan) {
  JsonObject properties;
  std::vector<std::string> required;
  for (const ExtractParam& param : plan.params)
    if (param.source == ExtractSource::Body && param.body_type) add_class_fields(param.body_type.get(), properties, required);
  JsonObject schema{{"properties", Json(std::move(properties))}, {"type", Json("object")}};
  if (!required.empty()) {
    Json::Array names;
    for (auto& name : required) names.emplace_back(std::move(name));
    schema.insert("required", Json(std::move(names)));
  }
  return Json(std::move(schema));
}

}  // namespace verided::py::velder

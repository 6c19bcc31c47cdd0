// Reading a typed handler's signature into its plan (declared in typed_handlers.hpp).
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/velder/typed_handlers.hpp"

namespace verided::py::velder {

namespace {

using namespace pycall;


// The marker names in the order the text rule tries them.
constexpr std::pair<std::string_view, ExtractSource> kMarkers[]{
    {"Headers", ExtractSource::Headers}, {"Bytes", ExtractSource::Bytes},
    {"State", ExtractSource::State},     {"Request", ExtractSource::Request},
    {"Multipart", ExtractSource::Multipart}, {"Path", ExtractSource::Path},
    {"Query", ExtractSource::Query},     {"TypedHeader", ExtractSource::TypedHeader},
};

std::optional<ExtractSource> marker_named(std::string_view name) {
  for (const auto& [marker, source] : kMarkers)
    if (marker == name) return source;
  return std::nullopt;
}

// The typing module, imported once for the process.
PyRef typing_module() {
  static GilOnceCell cell;
  return cached_module(cell, "typing");
}

// Strips one Annotated and then one optional (X | None in either order); an exception
// leaves the annotation as it is.
PyRef unwrap_annotation(PyObject* annotation) {
  PyRef a = PyRef::borrow(annotation);
  PyRef typing = typing_module();
  PyRef get_origin = typing ? attr(typing.get(), "get_origin") : PyRef{};
  PyRef get_args = typing ? attr(typing.get(), "get_args") : PyRef{};
  PyRef annotated = typing ? attr(typing.get(), "Annotated") : PyRef{};
  if (!get_origin || !get_args || !annotated) {
    PyErr_Clear();
    return a;
  }
  PyRef origin = call1(get_origin.get(), a.get());
  if (origin && origin.get() == annotated.get()) {
    PyRef args = call1(get_args.get(), a.get());
    if (args && PyTuple_Check(args.get()) && PyTuple_Size(args.get()) >= 1) {
      a = PyRef::borrow(PyTuple_GetItem(args.get(), 0));
      origin = call1(get_origin.get(), a.get());
    }
  }
  if (origin && origin.get() != Py_None) {
    PyRef args = call1(get_args.get(), a.get());
    if (args && PyTuple_Check(args.get()) && PyTuple_Size(args.get()) == 2) {
      PyObject* first = PyTuple_GetItem(args.get(), 0);
      PyObject* second = PyTuple_GetItem(args.get(), 1);
      auto* none_type = reinterpret_cast<PyObject*>(Py_TYPE(Py_None));
      if (first == none_type)
        a = PyRef::borrow(second);
      else if (second == none_type)
        a = PyRef::borrow(first);
    }
  }
  PyErr_Clear();
  return a;
}

PyRef extractor_type_arg(PyObject* annotation) {
  if (PyUnicode_Check(annotation)) return {};
  PyRef a = unwrap_annotation(annotation);
  PyRef type_arg = attr(a.get(), "__type_arg__");
  if (!type_arg) {
    PyErr_Clear();
    return {};
  }
  if (type_arg.get() == Py_None) return {};
  return type_arg;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Splits at `separator` where it stands outside square brackets.
std::vector<std::string_view> split_outside_brackets(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    if (text[i] == ']') --depth;
    if (text[i] == separator && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<std::string_view> inside(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size() + 1 || !text.starts_with(prefix) || !text.ends_with(']')) return std::nullopt;
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

std::optional<ExtractSource> classify_text(std::string_view raw);

// "X, None" / "None | X": the classification of X.
std::optional<ExtractSource> classify_optional_pair(const std::vector<std::string_view>& parts) {
  if (parts.size() != 2) return std::nullopt;
  if (trim(parts[0]) == "None") return classify_text(trim(parts[1]));
  if (trim(parts[1]) == "None") return classify_text(trim(parts[0]));
  return std::nullopt;
}

std::optional<ExtractSource> classify_text(std::string_view raw) {
  std::string_view text = trim(raw);
  std::optional<std::string_view> inner;
  if ((inner = inside(text, "Optional[")) || (inner = inside(text, "typing.Optional["))) {
    if (auto found = classify_text(*inner)) return found;
  } else if ((inner = inside(text, "Union[")) || (inner = inside(text, "typing.Union["))) {
    if (auto found = classify_optional_pair(split_outside_brackets(*inner, ','))) return found;
  } else if (auto found = classify_optional_pair(split_outside_brackets(text, '|'))) {
    return found;
  }
  std::size_t dot = text.rfind('.');
  std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
  for (const auto& [marker, source] : kMarkers)
    if (last == marker || (last.starts_with(marker) && last.substr(marker.size()).starts_with('['))) return source;
  return std::nullopt;
}

// Warns once per (handler, parameter, annotation) that a written type argument was lost.
void warn_dropped_coercion(std::string_view handler, std::string_view parameter, PyObject* annotation,
                           std::string_view raw) {
  auto text = text_of(annotation);
  if (!text || text->find('[') == std::string::npos) return;
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    std::lock_guard lock(mutex);
    if (!warned.insert(fmt::format("{}::{}::{}", handler, parameter, *text)).second) return;
  }
  std::string message = fmt::format(
      "velder.endpoint_extract: handler '{}' parameter '{}' annotated '{}' \xE2\x80\x94 the declared type coercion was "
      "DROPPED because the type argument could not be resolved (PEP 563 stringized annotation referencing a "
      "locally-defined type); the handler will receive the {}. Define the annotated type at module scope (or avoid "
      "`from __future__ import annotations`) to enable coercion.",
      handler, parameter, *text, raw);
  if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) < 0) PyErr_Clear();
}

std::string_view raw_description(ExtractSource source) {
  switch (source) {
    case ExtractSource::Path: return "raw path string";
    case ExtractSource::Query: return "raw query dict";
    default: return "raw header string";
  }
}

bool has_attr(PyObject* object, const char* name) {
  int found = PyObject_HasAttrString(object, name);  // an exception counts as absent
  return found == 1;
}

// The dependency marker's fields; false with the error pending when they cannot be read.
bool read_dependency(PyObject* marker, ExtractParam& param) {
  param.dependable = attr(marker, "dependable");
  if (!param.dependable) return false;
  PyRef use_cache = attr(marker, "use_cache");
  if (!use_cache) return false;
  Loader<bool> flag;
  if (!flag.load(use_cache.get())) return false;
  param.use_cache = flag.get();
  param.source = ExtractSource::Dependency;
  param.dep_key = reinterpret_cast<std::uintptr_t>(param.dependable.get());
  if (auto qualname = text_attr(param.dependable.get(), "__qualname__"))
    param.dep_name = std::move(*qualname);
  else if (auto name = text_attr(param.dependable.get(), "__name__"))
    param.dep_name = std::move(*name);
  return true;
}

// One parameter from its (name, inspect.Parameter) item; false with the error pending.
bool read_parameter(const std::string& handler, PyObject* item, PyObject* hints, PyObject* empty,
                    std::vector<ExtractParam>& params) {
  if (!PyTuple_Check(item) || PyTuple_Size(item) != 2) {
    raise_type_mismatch(item, "tuple");
    return false;
  }
  PyObject* name_object = PyTuple_GetItem(item, 0);
  PyObject* parameter = PyTuple_GetItem(item, 1);
  auto name = text_of(name_object);
  if (!name) {
    raise_type_mismatch(name_object, "str");
    return false;
  }
  ExtractParam param;
  param.name = *name;
  PyRef annotation;
  if (hints != nullptr) {
    annotation = PyRef::steal(PyObject_GetItem(hints, name_object));
    if (!annotation) PyErr_Clear();
  }
  if (!annotation) annotation = attr(parameter, "annotation");
  PyRef default_value = attr(parameter, "default");
  if (!annotation || !default_value) return false;
  if (default_value.get() != empty && has_attr(default_value.get(), "dependable") &&
      has_attr(default_value.get(), "use_cache")) {
    if (!read_dependency(default_value.get(), param)) return false;
    params.push_back(std::move(param));
    return true;
  }
  param.source = classify_annotation(annotation.get());
  if (param.source == ExtractSource::Body && annotation.get() != empty && !PyUnicode_Check(annotation.get()))
    param.body_type = unwrap_annotation(annotation.get());
  if (param.source == ExtractSource::Path || param.source == ExtractSource::Query ||
      param.source == ExtractSource::TypedHeader) {
    param.type_arg = extractor_type_arg(annotation.get());
    if (!param.type_arg) warn_dropped_coercion(handler, param.name, annotation.get(), raw_description(param.source));
  }
  params.push_back(std::move(param));
  return true;
}

// typing.get_type_hints(func), or null (no error pending) when it cannot be had.
PyRef type_hints(PyObject* func) {
  PyRef typing = typing_module();
  PyRef get_type_hints = typing ? attr(typing.get(), "get_type_hints") : PyRef{};
  PyRef hints = get_type_hints ? call1(get_type_hints.get(), func) : PyRef{};
  if (!hints) PyErr_Clear();
  return hints;
}

}  // namespace

ExtractSource classify_annotation(PyObject* annotation) {
  PyRef a = unwrap_annotation(annotation);
  if (auto name = text_attr(a.get(), "__name__"))
    if (auto source = marker_named(*name)) return *source;
  if (PyUnicode_Check(a.get())) {
    if (auto text = text_of(a.get())) return classify_annotation_text(*text);
  }
  return ExtractSource::Body;
}

ExtractSource classify_annotation_text(std::string_view text) {
  return classify_text(text).value_or(ExtractSource::Body);
}

std::expected<std::shared_ptr<const ExtractPlan>, ErrorValue> build_extract_plan(std::string handler_name,
                                                                                  PyObject* func, PyRef state,
                                                                                  OverrideSource overrides) {
  static GilOnceCell inspect_module;
  PyRef inspect = cached_module(inspect_module, "inspect");
  PyRef signature_fn = inspect ? attr(inspect.get(), "signature") : PyRef{};
  PyRef signature = signature_fn ? call1(signature_fn.get(), func) : PyRef{};
  PyRef parameters = signature ? attr(signature.get(), "parameters") : PyRef{};
  if (!parameters) return std::unexpected(pending_error());
  PyRef hints = type_hints(func);
  PyRef parameter_class = attr(inspect.get(), "Parameter");
  PyRef empty = parameter_class ? attr(parameter_class.get(), "empty") : PyRef{};
  PyRef items = empty ? PyRef::steal(PyObject_CallMethod(parameters.get(), "items", nullptr)) : PyRef{};
  PyRef iterator = items ? PyRef::steal(PyObject_GetIter(items.get())) : PyRef{};
  if (!iterator) return std::unexpected(pending_error());
  auto plan = std::make_shared<ExtractPlan>();
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!read_parameter(handler_name, item.get(), hints.get(), empty.get(), plan->params))
      return std::unexpected(pending_error());
  }
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  plan->handler_name = std::move(handler_name);
  plan->handler = PyRef::borrow(func);
  plan->state = std::move(state);
  plan->overrides = std::move(overrides);
  return plan;
}

}  // namespace verided::py::velder

#include "bindings/python/rag_diagnostics/diagnostics_args.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::py::rag_diagnostics {

namespace {

// The item type's __name__, "?" when it cannot be read.
std::string diag_type_name(PyObject* item) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(item)));
  Py_ssize_t size = 0;
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// An iterator over `object`, or the TypeError "{name} must be an iterable of {what}: {error}".
Converted<PyRef> iterate_named(PyObject* object, std::string_view name, std::string_view what) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return std::unexpected(type_error(fmt::format("{} must be an iterable of {}: {}", name, what,
                                                               take_pending_error_text())));
  return iterator;
}

// Converts every item with `convert(item, index)`; the iterator's own error stays pending.
template <class T, class Convert>
Converted<std::vector<T>> collect_items(PyObject* object, std::string_view name, std::string_view what, Convert convert) {
  auto iterator = iterate_named(object, name, what);
  if (!iterator) return std::unexpected(std::move(iterator.error()));
  std::vector<T> out;
  std::size_t index = 0;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator->get()))) {
    Converted<T> value = convert(item.get(), index++);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  return out;
}

PyRef metric_object(double value) { return PyRef::steal(ToPython<MetricValue>::convert(MetricValue{value})); }

bool put_entry(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

}  // namespace

Converted<std::vector<std::string>> extract_str_list(PyObject* object, std::string_view name) {
  return collect_items<std::string>(object, name, "str", [name](PyObject* item, std::size_t i) -> Converted<std::string> {
    if (!PyUnicode_Check(item))
      return std::unexpected(type_error(fmt::format("{}[{}] must be a str (got {})", name, i, diag_type_name(item))));
    Loader<std::string> text;
    if (!text.load(item)) return std::unexpected(pending_error());
    return text.get();
  });
}

Converted<std::vector<std::vector<std::string>>> extract_str_lists(PyObject* object, std::string_view name) {
  return collect_items<std::vector<std::string>>(
      object, name, "iterable[str]",
      [name](PyObject* item, std::size_t i) { return extract_str_list(item, fmt::format("{}[{}]", name, i)); });
}

Converted<std::vector<double>> extract_float_list(PyObject* object, std::string_view name) {
  return collect_items<double>(object, name, "float", [name](PyObject* item, std::size_t i) -> Converted<double> {
    const double value = PyFloat_AsDouble(item);
    if (value == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::unexpected(type_error(fmt::format("{}[{}] must be a float", name, i)));
    }
    return value;
  });
}

Converted<std::uint64_t> extract_count(PyObject* object, const char* name) {
  Loader<std::uint64_t> count;
  if (!count.load(object)) {
    add_note_to_pending(fmt::format("while processing '{}'", name));
    return std::unexpected(pending_error());
  }
  return count.get();
}

Converted<std::optional<std::uint64_t>> extract_optional_count(PyObject* object, const char* name) {
  if (object == Py_None) return std::nullopt;
  auto count = extract_count(object, name);
  if (!count) return std::unexpected(std::move(count.error()));
  return *count;
}

Converted<double> extract_float_or_nan(PyObject* object, std::string_view name) {
  const double value = PyFloat_AsDouble(object);
  if (!(value == -1.0 && PyErr_Occurred())) return value;
  PyErr_Clear();
  if (!PyUnicode_Check(object))
    return std::unexpected(type_error(fmt::format("{}: expected float or string \"NaN\"", name)));
  Loader<std::string_view> text;
  if (!text.load(object)) return std::unexpected(pending_error());
  if (text.get() == "NaN") return std::nan("");
  return std::unexpected(value_error(fmt::format("{}: expected float or string \"NaN\", got {}", name,
                                                 core::text_forms::string_debug(text.get()))));
}

ErrorValue metric_error(const rp::MetricError& error) { return value_error(error.message()); }

PyRef report_to_dict(const rp::RAGReport& report) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  const bool filled = put_entry(dict.get(), "recall_at_k_mean", metric_object(report.recall_at_k_mean)) &&
                      put_entry(dict.get(), "precision_at_k_mean", metric_object(report.precision_at_k_mean)) &&
                      put_entry(dict.get(), "mrr", metric_object(report.mrr)) &&
                      put_entry(dict.get(), "ndcg_at_k_mean", metric_object(report.ndcg_at_k_mean)) &&
                      put_entry(dict.get(), "utilization_mean", metric_object(report.utilization_mean)) &&
                      put_entry(dict.get(), "k", PyRef::steal(PyLong_FromUnsignedLongLong(report.k))) &&
                      put_entry(dict.get(), "query_count", PyRef::steal(PyLong_FromUnsignedLongLong(report.query_count)));
  return filled ? std::move(dict) : PyRef();
}

PyRef rows_to_list(const std::vector<rp::LeaderboardRow>& rows) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const rp::LeaderboardRow& row : rows) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict || !put_entry(dict.get(), "retriever", PyRef::steal(ToPython<std::string>::convert(row.retriever))) ||
        !put_entry(dict.get(), "report", report_to_dict(row.report)) || PyList_Append(list.get(), dict.get()) != 0)
      return {};
  }
  return list;
}

}  // namespace verided::py::rag_diagnostics

namespace verided::py {

PyObject* ToPython<rag_diagnostics::MetricValue>::convert(rag_diagnostics::MetricValue v) {
  if (std::isnan(v.value)) return PyUnicode_FromString("NaN");
  return PyFloat_FromDouble(v.value);
}

}  // namespace verided::py

#include "bindings/python/rag_diagnostics/diagnostics_args.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"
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

// The name an error gives an argument: the parameter, or item n of it ("retrieved_batches[2]").
struct ArgName {
  std::string_view parameter;
  std::optional<std::size_t> item;
};

}  // namespace

}  // namespace verided::py::rag_diagnostics

template <>
struct fmt::formatter<verided::py::rag_diagnostics::ArgName> : fmt::formatter<std::string_view> {
  auto format(const verided::py::rag_diagnostics::ArgName& name, fmt::format_context& ctx) const {
    if (name.item) return fmt::format_to(ctx.out(), "{}[{}]", name.parameter, *name.item);
    return fmt::format_to(ctx.out(), "{}", name.parameter);
  }
};

namespace verided::py::rag_diagnostics {

namespace {

// The length of an exact list or tuple (asking it runs no Python code), else 0: only a
// hint for sizing buffers.
std::size_t known_length(PyObject* object) {
  if (!PyList_CheckExact(object) && !PyTuple_CheckExact(object)) return 0;
  const Py_ssize_t n = PyObject_Size(object);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Calls `convert(item, index)` with a new reference to each item, in order; the first
// failure ends the walk, and an error of the iterator itself stays pending. TypeError
// "{name} must be an iterable of {what}: {error}" when iteration cannot start.
template <class Convert>
Converted<void> for_each_item(PyObject* object, const ArgName& name, std::string_view what, Convert convert) {
  if (PyList_CheckExact(object)) {
    // What iterating the list does, without an iterator object: the length is read again at
    // every step, as a conversion may run code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_Size(object); ++i) {
      PyObject* item = PyList_GetItem(object, i);
      Py_INCREF(item);
      Converted<void> done = convert(item, static_cast<std::size_t>(i));
      if (!done) return done;
    }
    return {};
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator)
    return std::unexpected(
        type_error(fmt::format("{} must be an iterable of {}: {}", name, what, take_pending_error_text())));
  std::size_t index = 0;
  while (PyObject* item = PyIter_Next(iterator.get())) {
    Converted<void> done = convert(item, index++);
    if (!done) return done;
  }
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  return {};
}

Converted<void> read_views(PyObject* object, const ArgName& name, std::vector<std::string_view>& out,
                           HeldObjects& held) {
  const std::size_t hint = known_length(object);
  held.reserve_more(hint);
  if (out.empty()) out.reserve(hint);  // growing a shared buffer by exact steps would copy it each time
  return for_each_item(object, name, "str", [&](PyObject* item, std::size_t i) -> Converted<void> {
    held.adopt(item);
    if (!PyUnicode_Check(item))
      return std::unexpected(type_error(fmt::format("{}[{}] must be a str (got {})", name, i, diag_type_name(item))));
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);  // kept with the object
    if (text == nullptr) return std::unexpected(pending_error());
    out.emplace_back(text, static_cast<std::size_t>(size));
    return {};
  });
}

}  // namespace

HeldObjects::~HeldObjects() {
  for (PyObject* object : refs_) Py_DECREF(object);
}

Converted<void> read_str_views(PyObject* object, std::string_view name, std::vector<std::string_view>& out,
                               HeldObjects& held) {
  return read_views(object, ArgName{name, std::nullopt}, out, held);
}

Converted<std::vector<std::string>> extract_str_list(PyObject* object, std::string_view name) {
  HeldObjects held;
  std::vector<std::string_view> views;
  if (auto read = read_str_views(object, name, views, held); !read) return std::unexpected(std::move(read.error()));
  return std::vector<std::string>(views.begin(), views.end());
}

Converted<void> read_str_lists(PyObject* object, std::string_view name, rp::IdLists& out, HeldObjects& held) {
  return for_each_item(object, ArgName{name, std::nullopt}, "iterable[str]", [&](PyObject* item, std::size_t i) -> Converted<void> {
    held.adopt(item);
    auto read = read_views(item, ArgName{name, i}, out.ids, held);
    if (read) out.close_list();
    return read;
  });
}

bool read_plain_str_views(PyObject* sequence, std::vector<std::string_view>& out) {
  return for_each_plain_str(sequence, [&](std::string_view text) {
    if (out.empty()) out.reserve(plain_items::plain_length(sequence));
    out.push_back(text);
  });
}

std::optional<std::size_t> count_plain_strs(PyObject* sequence) {
  if (!for_each_plain_str(sequence, [](std::string_view) {})) return std::nullopt;
  return plain_items::plain_length(sequence);
}

std::optional<std::size_t> plain_size(PyObject* sequence) {
  if (!PyList_CheckExact(sequence) && !PyTuple_CheckExact(sequence)) return std::nullopt;
  return plain_items::plain_length(sequence);
}

bool read_plain_floats(PyObject* sequence, std::span<double> out) {
  std::size_t filled = 0;
  const bool plain = plain_items::for_each_plain_item(sequence, [&](PyObject* item) {
    if (!PyFloat_CheckExact(item) || filled == out.size()) return false;
    out[filled++] = PyFloat_AsDouble(item);
    return true;
  });
  return plain && filled == out.size();
}

Converted<std::vector<double>> extract_float_list(PyObject* object, std::string_view name) {
  std::vector<double> out;
  out.reserve(known_length(object));
  auto read = for_each_item(object, ArgName{name, std::nullopt}, "float", [&](PyObject* item, std::size_t i) -> Converted<void> {
    const double value = PyFloat_AsDouble(item);
    Py_DECREF(item);
    if (value == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::unexpected(type_error(fmt::format("{}[{}] must be a float", name, i)));
    }
    out.push_back(value);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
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
  return DictBuilder()
      .add("recall_at_k_mean", MetricValue{report.recall_at_k_mean})
      .add("precision_at_k_mean", MetricValue{report.precision_at_k_mean})
      .add("mrr", MetricValue{report.mrr})
      .add("ndcg_at_k_mean", MetricValue{report.ndcg_at_k_mean})
      .add("utilization_mean", MetricValue{report.utilization_mean})
      .add("k", report.k)
      .add("query_count", report.query_count)
      .finish();
}

PyRef rows_to_list(const std::vector<rp::LeaderboardRow>& rows) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const rp::LeaderboardRow& row : rows) {
    PyRef dict = DictBuilder().add("retriever", row.retriever).add("report", report_to_dict(row.report)).finish();
    if (!dict || PyList_Append(list.get(), dict.get()) != 0) return {};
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

// The conversions of the retrieval diagnostics area, shared by its classes and functions:
// Python iterables into id and score lists (with errors naming the parameter and the
// offending index), unsigned counts, the float-or-"NaN" reading of a report mean, and back:
// metric values (NaN as the str "NaN"), report dicts, row lists and metric errors.
// Each failure is an ErrorValue whose Python error may already be pending (pending_error).
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "vantor/rag_provenance/leaderboard.hpp"
#include "vantor/rag_provenance/retrieval_metrics.hpp"

namespace verided::py::rag_diagnostics {

namespace rp = verided::vantor::rag_provenance;

template <class T>
using Converted = std::expected<T, ErrorValue>;

// References that keep Python objects alive while native views into them are in use. The
// lock must be held where it is destroyed.
class HeldObjects {
 public:
  HeldObjects() = default;
  HeldObjects(const HeldObjects&) = delete;
  HeldObjects& operator=(const HeldObjects&) = delete;
  ~HeldObjects();
  // Takes over a new reference.
  void adopt(PyObject* object) { refs_.push_back(object); }
  void reserve_more(std::size_t n) { refs_.reserve(refs_.size() + n); }

 private:
  std::vector<PyObject*> refs_;
};

// Any iterable of str (a str gives its characters), appended to `out` as views into the str
// objects, which `held` keeps: TypeError "{name} must be an iterable of str: {error}" when it
// cannot be iterated, "{name}[{i}] must be a str (got {type})" for the first other item; an
// error of the iterator itself is passed on.
Converted<void> read_str_views(PyObject* object, std::string_view name, std::vector<std::string_view>& out,
                               HeldObjects& held);
// The same into owned texts.
Converted<std::vector<std::string>> extract_str_list(PyObject* object, std::string_view name);
// An iterable of such iterables, one list of `out` each; item n is read under the name
// "{name}[n]" ("{name} must be an iterable of iterable[str]: {error}" when the outer one
// cannot be iterated).
Converted<void> read_str_lists(PyObject* object, std::string_view name, rp::IdLists& out, HeldObjects& held);
// The fast reading of the common argument shapes, for calls that read their arguments and use
// them without running Python code in between: an exact list or tuple whose items are all str
// (with UTF-8 text), or all exact floats. Views are borrowed (no references are taken): they
// stay valid as long as no Python code runs. False for any other shape or item, with no error
// pending: the caller then reads the argument the general way, which reports what is wrong.
bool read_plain_str_views(PyObject* sequence, std::vector<std::string_view>& out);
// The same walk handing each item's text to `each` as it is read, for a caller that uses an
// item at once; false after the items before the first one refused.
template <class Each>
bool for_each_plain_str(PyObject* sequence, Each each);
std::optional<std::size_t> count_plain_strs(PyObject* sequence);
// The length of an exact list or tuple, nullopt for any other object.
std::optional<std::size_t> plain_size(PyObject* sequence);
// Fills `out` with the items of an exact list or tuple of exact floats; false when the
// sequence is of another shape, holds another item, or has not exactly out.size() items.
bool read_plain_floats(PyObject* sequence, std::span<double> out);
// An iterable of anything float() accepts: "{name} must be an iterable of float: {error}",
// "{name}[{i}] must be a float".
Converted<std::vector<double>> extract_float_list(PyObject* object, std::string_view name);
// An unsigned 64-bit int, the interpreter's own TypeError or OverflowError carrying the note
// "while processing '{name}'".
Converted<std::uint64_t> extract_count(PyObject* object, const char* name);
// The same where None stands for absent.
Converted<std::optional<std::uint64_t>> extract_optional_count(PyObject* object, const char* name);
// float() of the value; else NaN for the str "NaN"; ValueError "{name}: expected float or
// string \"NaN\", got \"...\"" for another str, TypeError "{name}: expected float or string
// \"NaN\"" for anything else.
Converted<double> extract_float_or_nan(PyObject* object, std::string_view name);

namespace plain_items {

// Calls `read` with each item (borrowed) of an exact list or tuple; false for any other
// object and at the first item `read` refuses.
template <class Read>
bool for_each_plain_item(PyObject* sequence, Read read) {
  const bool list = PyList_CheckExact(sequence);
  if (!list && !PyTuple_CheckExact(sequence)) return false;
  const Py_ssize_t n = list ? PyList_Size(sequence) : PyTuple_Size(sequence);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!read(list ? PyList_GetItem(sequence, i) : PyTuple_GetItem(sequence, i))) return false;
  return true;
}

// The length of an exact list or tuple.
inline std::size_t plain_length(PyObject* sequence) {
  const Py_ssize_t n = PyList_CheckExact(sequence) ? PyList_Size(sequence) : PyTuple_Size(sequence);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The UTF-8 text of a str item, or null (no error pending) for anything else.
inline const char* plain_text(PyObject* item, Py_ssize_t& size) {
  if (!Py_IS_TYPE(item, &PyUnicode_Type) && !PyUnicode_Check(item)) return nullptr;
  const char* text = PyUnicode_AsUTF8AndSize(item, &size);  // kept with the object
  if (text == nullptr) PyErr_Clear();  // the general reading raises it again
  return text;
}

}  // namespace plain_items

template <class Each>
bool for_each_plain_str(PyObject* sequence, Each each) {
  return plain_items::for_each_plain_item(sequence, [&](PyObject* item) {
    Py_ssize_t size = 0;
    const char* text = plain_items::plain_text(item, size);
    if (text == nullptr) return false;
    each(std::string_view(text, static_cast<std::size_t>(size)));
    return true;
  });
}

// A metric's value for Python: a float, or the str "NaN".
struct MetricValue {
  double value;
};

// ValueError carrying the error's message.
ErrorValue metric_error(const rp::MetricError& error);

// {"recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean",
// "k", "query_count"}, in that order.
PyRef report_to_dict(const rp::RAGReport& report);
// A new list of {"retriever": ..., "report": ...} dicts in the given order.
PyRef rows_to_list(const std::vector<rp::LeaderboardRow>& rows);

}  // namespace verided::py::rag_diagnostics

namespace verided::py {

template <>
struct ToPython<rag_diagnostics::MetricValue> {
  static PyObject* convert(rag_diagnostics::MetricValue v);
};

}  // namespace verided::py

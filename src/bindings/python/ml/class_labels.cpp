/*
 * Turns Python label arrays into float64 keys that an engine can work with, and turns keys back
 * into labels. ClassLabels builds a table, a tuple of the sorted distinct classes and their keys
 * at matching positions, which codes_against, labels_at and classes_copy read later. A key equals
 * its label while float64 holds every class exactly; otherwise keys come from positions, so that
 * large integers do not round into each other. KeyedLabels applies one such table to several
 * arrays. Numpy does the array work through Python calls, so the interpreter lock is required.
 */
#include "bindings/python/ml/class_labels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/once_cell.hpp"
#include "core/text_forms.hpp"

namespace verided::py::ml {

namespace {

// The integers float64 holds exactly, and every one of them: |v| at most 2^53.
constexpr long long kExactInteger = 1LL << 53;

// Imported on first use and kept by the cell, so callers treat the pointer as borrowed and do not
// release it.
PyObject* numpy_module() {
  static GilOnceCell cell;
  return cell.get_or_init([]() -> PyObject* { return PyImport_ImportModule("numpy"); });
}

// numpy.<name>(*args), or null with the error pending.
template <class... Args>
PyRef numpy_call(const char* name, Args... args) {
  PyObject* numpy = numpy_module();
  if (numpy == nullptr) return PyRef();
  PyRef function = PyRef::steal(PyObject_GetAttrString(numpy, name));
  // The closing nullptr ends the argument list. A null among args would end it early and call the
  // function with too few arguments, so callers check each argument first.
  return function ? PyRef::steal(PyObject_CallFunctionObjArgs(function.get(), args..., nullptr)) : PyRef();
}

// With numpy's default for astype the result is a new array even when the dtype already matches,
// so load_marking can write into it without changing the caller's labels.
PyRef as_dtype(PyObject* array, const char* dtype) {
  return PyRef::steal(PyObject_CallMethod(array, "astype", "s", dtype));
}

PyRef take(PyObject* array, PyObject* positions) {
  return PyRef::steal(PyObject_CallMethod(array, "take", "O", positions));
}

// Whether every value of a boolean array is true; none with the error pending.
std::optional<bool> all_of(PyObject* flags) {
  // Accepts null, so a comparison that failed passes straight through with its error pending. An
  // empty array counts as all true.
  PyRef all = flags ? PyRef::steal(PyObject_CallMethod(flags, "all", nullptr)) : PyRef();
  const int truth = all ? PyObject_IsTrue(all.get()) : -1;
  if (truth < 0) return std::nullopt;
  return truth == 1;
}

// The labels as given, with the checks of every y: a real numeric array of one dimension
// without NaN or infinity (the F64Array's own errors).
PyRef checked_labels(PyObject* o) {
  // The float64 load serves only for its checks and is then dropped. The array is returned in its
  // own dtype, because large integers would already be rounded in the float64 copy.
  PyRef given = real_numeric_array(o);
  if (!given) return PyRef();
  F64Array<1> checked;
  if (!checked.load(given.get())) return PyRef();
  return given;
}

// Numpy's one-letter kind, such as "i" for signed and "u" for unsigned integers or "f" for floats.
// Empty with the error pending when the lookup fails.
std::string dtype_kind(PyObject* array) {
  PyRef dtype = PyRef::steal(PyObject_GetAttrString(array, "dtype"));
  PyRef kind = dtype ? PyRef::steal(PyObject_GetAttrString(dtype.get(), "kind")) : PyRef();
  const char* text = kind ? PyUnicode_AsUTF8AndSize(kind.get(), nullptr) : nullptr;
  return text != nullptr ? text : "";
}

// Whether float64 holds every class exactly: floats and booleans, integers within 2^53.
std::optional<bool> float_exact(PyObject* classes) {
  const std::string kind = dtype_kind(classes);
  if (PyErr_Occurred()) return std::nullopt;
  if (kind != "i" && kind != "u") return true;
  // Beyond this bound neighbours merge: 2^53 + 1 would become 2^53 as a float64.
  PyRef high = PyRef::steal(PyLong_FromLongLong(kExactInteger));
  PyRef below = high ? PyRef::steal(PyObject_RichCompare(classes, high.get(), Py_LE)) : PyRef();
  auto small = all_of(below.get());
  // Returns early on an error, on a class that is too large, and for unsigned labels, which have
  // no lower bound to check.
  if (!small || !*small || kind == "u") return small;
  PyRef low = PyRef::steal(PyLong_FromLongLong(-kExactInteger));
  PyRef above = low ? PyRef::steal(PyObject_RichCompare(classes, low.get(), Py_GE)) : PyRef();
  return all_of(above.get());
}

// The keys of classes float64 does not hold: positions, shifted so that a class 1 keeps the
// key 1 and without one no key is 1; plain positions where -1 marks an unlabelled row.
PyRef position_keys(PyObject* classes, Py_ssize_t k, bool unlabelled) {
  // With a shift of 2 the keys are 2, 3, 4 and so on, so none is 1. With unlabelled rows the keys
  // start at 0 and cannot meet the -1 that marks such a row.
  long long shift = unlabelled ? 0 : 2;
  if (!unlabelled) {
    PyRef one = PyRef::steal(PyLong_FromLong(1));
    PyRef at = one ? numpy_call("searchsorted", classes, one.get()) : PyRef();
    // A position found by numpy is not negative, so a negative value here means that a call
    // failed.
    const Py_ssize_t place = at ? PyNumber_AsSsize_t(at.get(), nullptr) : -1;
    if (place < 0) return PyRef();
    // A place equal to k means that every class is below 1, so there is no element to compare and
    // the shift stays 2.
    if (place < k) {
      PyRef there = PyRef::steal(PySequence_GetItem(classes, place));
      const int is_one = there ? PyObject_RichCompareBool(there.get(), one.get(), Py_EQ) : -1;
      if (is_one < 0) return PyRef();
      // Moves the key at this place to exactly 1. For the classes -3, -2, 1 and 2^53 + 1 the place
      // is 2 and the shift -1, which gives the keys -1, 0, 1 and 2.
      if (is_one == 1) shift = 1 - static_cast<long long>(place);
    }
  }
  PyRef count = PyRef::steal(PyLong_FromSsize_t(k));
  PyRef positions = count ? numpy_call("arange", count.get()) : PyRef();
  PyRef floats = positions ? as_dtype(positions.get(), "float64") : PyRef();
  PyRef offset = floats ? PyRef::steal(PyFloat_FromDouble(static_cast<double>(shift))) : PyRef();
  // Adding one constant keeps the keys ascending in step with the classes; labels_at relies on
  // that when it searches the keys.
  return offset ? PyRef::steal(PyNumber_Add(floats.get(), offset.get())) : PyRef();
}

// The parts of a label table.
struct Table {
  PyObject* classes;  // borrowed from the tuple
  PyObject* keys;
};
// Both pointers are valid only while the caller keeps the table tuple alive.
Table table_parts(const PyRef& table) {
  return Table{PyTuple_GetItem(table.get(), 0), PyTuple_GetItem(table.get(), 1)};
}

// min(at, k - 1): a place searchsorted found, kept inside the table.
PyRef inside(PyObject* at, Py_ssize_t k) {
  // A label above every class is placed at k, one past the end, where take would fail. With k = 3
  // it becomes 2, and the equality test that follows in the callers tells a miss from a hit.
  PyRef last = PyRef::steal(PyLong_FromSsize_t(k == 0 ? 0 : k - 1));
  return last ? numpy_call("minimum", at, last.get()) : PyRef();
}

// str(o), or empty with nothing pending.
std::string shown(PyObject* o) {
  // Meant for error messages: a failing str() must not replace the error being reported, so it is
  // cleared.
  PyRef text = o ? PyRef::steal(PyObject_Str(o)) : PyRef();
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return {};
  }
  return utf8;
}

}  // namespace

// Checks the labels, finds the distinct classes, gives them keys and loads the keyed rows into the
// F64Array base. With unlabelled set, rows of -1 are left out of the classes but keep their place
// in the values.
bool ClassLabels::load_marking(PyObject* o, bool unlabelled) {
  PyRef given = checked_labels(o);
  if (!given) return false;
  PyRef labelled = given.clone(), mask;
  if (unlabelled) {
    PyRef marker = PyRef::steal(PyLong_FromLong(-1));
    // True for the labelled rows. The same mask later puts their keys back in place.
    mask = marker ? PyRef::steal(PyObject_RichCompare(given.get(), marker.get(), Py_NE)) : PyRef();
    labelled = mask ? PyRef::steal(PyObject_GetItem(given.get(), mask.get())) : PyRef();
    if (!labelled) return false;
  }
  // The result is sorted and free of duplicates, as the searchsorted lookups in this code need.
  PyRef classes = numpy_call("unique", labelled.get());
  if (!classes) return false;
  const std::optional<bool> exact = float_exact(classes.get());
  if (!exact) return false;
  const Py_ssize_t k = PyObject_Length(classes.get());
  if (k < 0) return false;
  PyRef keys, values;
  // Labels serve as their own keys here. The values come from given, not labelled, so unlabelled
  // rows stay in as -1.0.
  if (*exact) {
    keys = as_dtype(classes.get(), "float64");
    values = as_dtype(given.get(), "float64");
  } else {
    keys = position_keys(classes.get(), k, unlabelled);
    // Every labelled row is among the classes, so each position is an exact hit. The labels 2^53 +
    // 1, 5, 2^53 + 1 give the classes 5 and 2^53 + 1 with the keys 2 and 3, and so the values 3,
    // 2, 3.
    PyRef at = keys ? numpy_call("searchsorted", classes.get(), labelled.get()) : PyRef();
    PyRef labelled_keys = at ? take(keys.get(), at.get()) : PyRef();
    if (labelled_keys && unlabelled) {
      // The unlabelled rows keep their -1, the others take their class's key.
      values = as_dtype(given.get(), "float64");
      // The mask picked the labelled rows in row order, and the assignment fills them in the same
      // order, so each key returns to its own row.
      if (values && PyObject_SetItem(values.get(), mask.get(), labelled_keys.get()) < 0) return false;
    } else {
      values = std::move(labelled_keys);
    }
  }
  if (!keys || !values) return false;
  // PyTuple_Pack takes its own references, so the table outlives the local classes and keys.
  classes_ = PyRef::steal(PyTuple_Pack(2, classes.get(), keys.get()));
  if (!classes_) return false;
  return F64Array<1>::load(values.get());
}

bool GivenLabels::load(PyObject* o) {
  array_ = checked_labels(o);
  return static_cast<bool>(array_);
}

// The flag decides which member is filled: a classifier's y becomes labels_, with a table of
// classes, and any other y becomes values_, as plain numbers.
PyResult<void> Target::read(bool classifier) {
  const bool read = classifier ? labels_.emplace().load(given_.array()) : values_.emplace().load(given_.array());
  if (!read) return std::unexpected(pending_error());
  return {};
}

// For callers that keep labels as float64 without a table: succeeds when no integer label exceeds
// 2^53 in size, and otherwise names the first one that does.
PyResult<void> refuse_inexact_labels(PyObject* labels, std::string_view what) {
  PyRef given = real_numeric_array(labels);
  if (!given) return std::unexpected(pending_error());
  const std::string kind = dtype_kind(given.get());
  if (kind != "i" && kind != "u") return {};
  PyRef limit = PyRef::steal(PyLong_FromLongLong(kExactInteger));
  // Converted to Python integers before taking the size, because the smallest int64 has no
  // positive counterpart in its own type and would stay negative.
  PyRef size = limit ? PyRef::steal(PyNumber_Absolute(as_dtype(given.get(), "object").get())) : PyRef();
  PyRef past = size ? PyRef::steal(PyObject_RichCompare(size.get(), limit.get(), Py_GT)) : PyRef();
  PyRef where = past ? numpy_call("flatnonzero", past.get()) : PyRef();
  const Py_ssize_t count = where ? PyObject_Length(where.get()) : -1;
  if (count < 0) return std::unexpected(pending_error());
  if (count == 0) return {};
  PyRef first = PyRef::steal(PySequence_GetItem(where.get(), 0));
  PyRef label = first ? PyRef::steal(PyObject_GetItem(given.get(), first.get())) : PyRef();
  if (!label) return std::unexpected(pending_error());
  return std::unexpected(value_error(fmt::format(
      "{} holds the label {}, which this road keeps as a float64 and float64 cannot hold exactly "
      "(integers up to 2**53 are)",
      what, shown(label.get()))));
}

// Keeps both forms: the array in its own dtype, for KeyedLabels to inspect, and the float64
// values.
bool MeasuredLabels::load(PyObject* o) {
  given_ = real_numeric_array(o);
  return given_ && values_.load(given_.get());
}

// Leaves table_ unset when float64 already holds the labels; label and binary_refusal take that as
// the sign to work with plain values. The object keeps bare pointers to the arrays, so these must
// live as long as they are used through it.
PyResult<void> KeyedLabels::read(std::initializer_list<const MeasuredLabels*> arrays) {
  arrays_.assign(arrays.begin(), arrays.end());
  // numpy joins integers with floats as floats: only integer labels can be past what
  // float64 holds, and only then are they keyed.
  for (const MeasuredLabels* array : arrays_) {
    const std::string kind = dtype_kind(array->array());
    if (kind != "i" && kind != "u") return {};
  }
  PyRef parts = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(arrays_.size())));
  if (!parts) return std::unexpected(pending_error());
  // PyTuple_SetItem takes over a reference, so each array gets a new one first.
  for (std::size_t i = 0; i < arrays_.size(); ++i)
    PyTuple_SetItem(parts.get(), static_cast<Py_ssize_t>(i), Py_NewRef(arrays_[i]->array()));
  PyRef all = numpy_call("concatenate", parts.get());
  if (!all) return std::unexpected(pending_error());
  const std::string kind = dtype_kind(all.get());
  // Tested again after joining, since numpy joins int64 with uint64 as float64 although each array
  // alone holds integers.
  if (kind != "i" && kind != "u") return {};
  PyRef classes = numpy_call("unique", all.get());
  const std::optional<bool> exact = classes ? float_exact(classes.get()) : std::nullopt;
  if (!exact) return std::unexpected(pending_error());
  if (*exact) return {};
  // One table over all arrays gives the same label the same key in each of them, so keys can be
  // compared across arrays.
  ClassLabels labels;
  if (!labels.load(all.get())) return std::unexpected(pending_error());
  table_ = labels.classes().clone();
  Py_ssize_t first = 0;
  for (const MeasuredLabels* array : arrays_) {
    const Py_ssize_t n = PyObject_Length(array->array());
    // Cuts the joined keys back into the original arrays: lengths 3 and 2 give the slices 0 to 3
    // and 3 to 5. keyed_ ends up in the same order as arrays_.
    PyRef slice = n >= 0 ? PyRef::steal(PySlice_New(PyRef::steal(PyLong_FromSsize_t(first)).get(),
                                                    PyRef::steal(PyLong_FromSsize_t(first + n)).get(), nullptr))
                         : PyRef();
    PyRef part = slice ? PyRef::steal(PyObject_GetItem(labels.object(), slice.get())) : PyRef();
    if (!part || !keyed_.emplace_back().load(part.get(), NonFinite::accept)) return std::unexpected(pending_error());
    first += n;
  }
  return {};
}

// Gives a single label in the form the arrays use: a plain double without a table, otherwise its
// key, or NaN when it is no class.
PyResult<double> KeyedLabels::label(PyObject* given) const {
  if (!table_) {
    Loader<double> value;
    if (!value.load(given)) return std::unexpected(pending_error());
    return value.get();
  }
  // Wrapped in a tuple of one, so that asarray gives the one-dimensional array GivenLabels asks
  // for.
  PyRef one = PyRef::steal(PyTuple_Pack(1, given));
  PyRef array = one ? numpy_call("asarray", one.get()) : PyRef();
  GivenLabels labels;
  if (!array || !labels.load(array.get())) return std::unexpected(pending_error());
  auto key = codes_against(table_, labels);
  if (!key) return std::unexpected(key.error());
  return key->data()[0];
}

namespace {

// A label as the library shows one: a float as float_display (4.0 as 4), an integer exactly.
std::string label_text(PyObject* label) {
  PyRef value = label ? PyRef::steal(PyNumber_Float(label)) : PyRef();
  const bool is_float = label != nullptr && (PyFloat_Check(label) || dtype_kind(label) == "f");
  // A plain Python integer has no dtype, and the float conversion can fail too; neither error
  // matters for a message text.
  PyErr_Clear();
  if (is_float && value) return ::verided::core::text_forms::float_display(PyFloat_AsDouble(value.get()));
  return shown(label);
}

// At most this many labels are named, as the library names them.
constexpr Py_ssize_t kListedLabels = 10;

}  // namespace

// Returns nothing when there is no objection, which includes the case without a table. More than
// two classes are refused whatever pos_label is; with exactly two, pos_label has to be one of
// them.
std::optional<ErrorValue> KeyedLabels::binary_refusal(std::string_view measure, PyObject* pos_label) const {
  if (!table_) return std::nullopt;
  PyObject* classes = table_parts(table_).classes;
  const Py_ssize_t k = PyObject_Length(classes);
  if (k < 0) return pending_error();
  const auto label_at = [&](Py_ssize_t i) { return label_text(PyRef::steal(PySequence_GetItem(classes, i)).get()); };
  if (k > 2) {
    std::string listed;
    for (Py_ssize_t i = 0; i < std::min(k, kListedLabels); ++i) listed += (i == 0 ? "" : ", ") + label_at(i);
    // Twelve classes are shown as the first ten followed by an ellipsis.
    if (k > kListedLabels) listed += ", ...";
    return value_error(fmt::format("{} needs binary labels; found labels {}", measure, listed));
  }
  auto key = label(pos_label);
  if (!key) return key.error();
  // NaN means that the label is not in the table. With the classes 5 and 2^53 + 1, pos_label=1 is
  // refused, while a single class passes without this test.
  if (k < 2 || !std::isnan(*key)) return std::nullopt;
  return value_error(fmt::format("pos_label={} is not a valid label. It should be one of [{}, {}]",
                                 label_text(pos_label), label_at(0), label_at(1)));
}

// Expects the keys that codes_against made from the same labels, row for row: the first NaN marks
// the label to report, which is then read from the original array.
std::optional<ErrorValue> unseen_label(const GivenLabels& given, const F64Array<1>& keys) {
  for (std::size_t i = 0; i < keys.shape(0); ++i) {
    // The stride counts elements, not bytes, and the index is signed so that it can also be
    // negative.
    if (!std::isnan(keys.data()[static_cast<std::ptrdiff_t>(i) * keys.stride(0)])) continue;
    PyRef label = PyRef::steal(PySequence_GetItem(given.array(), static_cast<Py_ssize_t>(i)));
    if (!label) return pending_error();
    return ml_error_to_pyerr(::verided::ml::core::MlError::invalid_input(
        fmt::format("unknown label {} \u2014 was not seen during fit", label_text(label.get()))));
  }
  return std::nullopt;
}

// Each label is looked up among the classes as numpy compares them (exactly, for integers);
// a label that is no class gets NaN, which no prediction equals.
PyResult<F64Array<1>> codes_against(const PyRef& table, const GivenLabels& given) {
  const Table parts = table_parts(table);
  const Py_ssize_t k = PyObject_Length(parts.classes);
  if (k < 0) return std::unexpected(pending_error());
  // With the classes 5 and 2^53 + 1 and the keys 2 and 3, the labels 5 and 7 find the positions 0
  // and 1. Only the first equals the class found there, so the codes are 2 and NaN.
  PyRef at = numpy_call("searchsorted", parts.classes, given.array());
  PyRef place = at ? inside(at.get(), k) : PyRef();
  PyRef there = place ? take(parts.classes, place.get()) : PyRef();
  PyRef hit = there ? PyRef::steal(PyObject_RichCompare(there.get(), given.array(), Py_EQ)) : PyRef();
  PyRef keyed = hit ? take(parts.keys, place.get()) : PyRef();
  PyRef none = keyed ? PyRef::steal(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN())) : PyRef();
  PyRef chosen = none ? numpy_call("where", hit.get(), keyed.get(), none.get()) : PyRef();
  PyRef codes = chosen ? as_dtype(chosen.get(), "float64") : PyRef();
  if (!codes) return std::unexpected(pending_error());
  F64Array<1> out;
  // The default load refuses NaN, which is the mark for an unknown label here.
  if (!out.load(codes.get(), NonFinite::accept)) return std::unexpected(pending_error());
  return out;
}

// The reverse of codes_against, but all or nothing: the labels come back only if every code is a
// key, otherwise the codes are returned unchanged. With the keys 2 and 3, the codes 3 and 2 are
// translated, while 2 and 2.5 come back as they are.
PyResult<PyRef> labels_at(const PyRef& table, PyObject* codes) {
  const Table parts = table_parts(table);
  const Py_ssize_t k = PyObject_Length(parts.keys);
  if (k < 0) return std::unexpected(pending_error());
  // An empty table has nothing to take from, so the codes are returned before the lookup.
  if (k == 0) return PyRef::borrow(codes);
  PyRef at = numpy_call("searchsorted", parts.keys, codes);
  PyRef place = at ? inside(at.get(), k) : PyRef();
  PyRef there = place ? take(parts.keys, place.get()) : PyRef();
  PyRef hit = there ? PyRef::steal(PyObject_RichCompare(there.get(), codes, Py_EQ)) : PyRef();
  const std::optional<bool> all_keys = all_of(hit.get());
  if (!all_keys) return std::unexpected(pending_error());
  if (!*all_keys) return PyRef::borrow(codes);
  PyRef labels = take(parts.classes, place.get());
  if (!labels) return std::unexpected(pending_error());
  return labels;
}

PyResult<PyRef> labels_at(const PyRef& table, std::vector<double> codes) {
  // Read before codes is moved from in the next call.
  const std::size_t n = codes.size();
  PyRef array = PyRef::steal(f64_array_from(std::move(codes), n));
  if (!array) return std::unexpected(pending_error());
  return labels_at(table, array.get());
}

// Hands out a copy, so that a change made in Python cannot reach the table used for later lookups.
// A null table means that the estimator has not been fitted.
PyResult<PyRef> classes_copy(const PyRef& table, const char* class_name) {
  if (!table) return std::unexpected(not_fitted_yet(class_name));
  PyRef copy = PyRef::steal(PyObject_CallMethod(table_parts(table).classes, "copy", nullptr));
  if (!copy) return std::unexpected(pending_error());
  return copy;
}

}  // namespace verided::py::ml

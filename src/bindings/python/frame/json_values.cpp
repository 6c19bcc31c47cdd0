/*
 * Converts Python values to JSON documents and JSON back to Python, through one recursive walker
 * and a few thin entry points. Each conversion to JSON builds its own `ToJson`, whose `value`
 * picks a branch by type and comes back to itself for list elements, dict members and plain forms.
 * The walker's one piece of state is the path text, which grows on the way down and is cut back on
 * the way up, so a refusal can name the field. An empty optional or null reference means failure,
 * with the Python exception left pending for the caller. In the other direction text is parsed
 * with its number texts kept, then handed to `json_to_py`.
 */
#include "bindings/python/frame/json_values.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/everyday_values.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace verided::py {

namespace {

using core::json::Json;
using core::json::JsonObject;

// Takes a str. The buffer belongs to the str object, so it is copied out; the explicit size keeps
// embedded NUL characters. A str holding a lone surrogate has no UTF-8 form and yields nullopt
// with the encoding error pending.
std::optional<std::string> utf8(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

// What to pass instead of a value JSON has no form for.
std::string_view carry_hint(std::string_view type) {
  if (type == "bytes" || type == "bytearray" || type == "memoryview")
    return "pass text (x.decode()), x.hex() or base64 text, and decode it where it is read";
  if (type == "set" || type == "frozenset") return "pass a list (sorted(x))";
  // The prefix also takes in sized type names such as `complex128`.
  if (type == "complex" || type.starts_with("complex"))
    return "pass its parts as numbers ([x.real, x.imag])";
  return "pass a dict, list, str, number, bool or None (dataclasses.asdict(x) for a dataclass)";
}

// A walk over one value, the path of the member being converted kept for the messages.
class ToJson {
 public:
  explicit ToJson(std::string_view root) : path_(root) {}

  // The order of the tests matters: bool is a subclass of int, so testing int first would write
  // True as 1. The exact built-in kinds come before the costlier lookups, and the general value
  // converter is the last resort.
  std::optional<Json> value(PyObject* o) {
    if (o == Py_None) return Json(nullptr);
    if (Py_IS_TYPE(o, &PyBool_Type)) return Json(o == Py_True);
    if (PyLong_Check(o)) return integer(o);
    if (PyFloat_Check(o)) return number(PyFloat_AsDouble(o));
    if (PyUnicode_Check(o)) return text(o);
    if (PyList_Check(o)) return list(o);
    if (PyDict_Check(o)) return dict_value(o);
    if (PyTuple_Check(o)) {
      // Copied to a list so that tuples share the indexed walk in `list`; the copy lives until
      // that walk returns.
      PyRef items = PyRef::steal(PySequence_List(o));
      return items ? list(items.get()) : std::nullopt;
    }
    if (is_pandas_nat(o)) return Json(nullptr);
    // Refused here, ahead of the general converters, so the message carries the path and a hint
    // for the type.
    if (PyBytes_Check(o) || PyByteArray_Check(o) || PyAnySet_Check(o) || PyComplex_Check(o)) return refuse(o);
    PlainForm plain = plain_form(o);
    if (plain.refused && PyIndex_Check(o) && PyErr_ExceptionMatches(PyExc_OverflowError)) {
      // A numpy integer past 64 bits (a uint64): JSON writes it exactly, as it does an int.
      PyErr_Clear();
      PyRef exact = PyRef::steal(PyNumber_Index(o));
      return exact ? integer(exact.get()) : std::nullopt;
    }
    if (plain.refused) return placed_failure();
    if (plain.object) {
      ValueNestingGuard nesting;  // a 0-d object array may hold itself
      if (!nesting.ok()) return std::nullopt;
      // The plain form goes through the whole dispatch again under the same path, so a list made
      // from an array gets its elements checked and named like any other list.
      return value(plain.object.get());
    }
    return text_form(o);
  }

  std::optional<JsonObject> dict(PyObject* dict) {
    // Without a nesting limit, a dict that contains itself would recurse until the C++ stack ran
    // out.
    ValueNestingGuard nesting;
    if (!nesting.ok()) return std::nullopt;
    // A snapshot of the items, so a value's own code (isoformat) cannot pull entries from
    // under the walk; a change of size meanwhile is reported rather than half-converted.
    const Py_ssize_t size = PyDict_Size(dict);
    PyRef items = PyRef::steal(PyDict_Items(dict));
    if (!items) return std::nullopt;
    std::vector<JsonObject::Member> members;
    members.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
      PyObject* pair = PyList_GetItem(items.get(), i);  // borrowed
      PyObject* key = PyTuple_GetItem(pair, 0);
      if (!PyUnicode_Check(key)) {
        type_error(place_text() + ": dict keys must be strings, not '" + type_name_of(key) + "'").raise();
        return std::nullopt;
      }
      auto name = utf8(key);
      if (!name) return std::nullopt;
      // With the path at "stats" and the key "rate", the mark is 5 and the path becomes
      // "stats.rate"; the resize to 5 after the conversion restores "stats" for the next key.
      const std::size_t mark = enter_member(*name);
      auto converted = value(PyTuple_GetItem(pair, 1));
      path_.resize(mark);
      if (!converted) return std::nullopt;
      // Checked after every value, because converting it may have run Python code that added or
      // removed keys.
      if (PyDict_Size(dict) != size) {
        runtime_error("dictionary changed size during iteration").raise();
        return std::nullopt;
      }
      members.emplace_back(std::move(*name), std::move(*converted));
    }
    return JsonObject::from_members(std::move(members));
  }

 private:
  static std::string type_name_of(PyObject* o) { return pycall::type_name(o).value_or("object"); }

  std::string place_text() const { return path_.empty() ? std::string("the value") : "field '" + path_ + "'"; }

  std::size_t enter_member(std::string_view name) {
    const std::size_t mark = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += name;
    return mark;
  }
  // Adds no dot before the bracket: "items" becomes "items[2]", and an element of an unnamed root
  // is just "[2]".
  std::size_t enter_element(Py_ssize_t index) {
    const std::size_t mark = path_.size();
    path_ += fmt::format("[{}]", index);
    return mark;
  }

  std::optional<Json> refuse(PyObject* o) {
    const std::string type = type_name_of(o);
    type_error(fmt::format("{} is of Python type '{}', which JSON cannot carry: {}", place_text(), type,
                           carry_hint(type)))
        .raise();
    return std::nullopt;
  }

  // The everyday converter's own refusal (an integer past 64 bits in a numpy scalar, a
  // Decimal no double holds), with the field it stands in put first.
  std::optional<Json> placed_failure() {
    // With no path there is nothing to put in front, so the converter's exception stays pending
    // untouched.
    if (path_.empty()) return std::nullopt;
    TakenException taken = take_normalised_exception();
    if (!taken.value) return std::nullopt;
    PyRef text = PyRef::steal(PyObject_Str(taken.value.get()));
    auto message = text ? utf8(text.get()) : std::nullopt;
    if (!message) {
      // The message could not be read: the secondary error is dropped and the original exception
      // put back. `PyErr_Restore` takes over the three references, hence the releases.
      PyErr_Clear();
      PyErr_Restore(taken.type.release(), taken.value.release(), taken.trace.release());
      return std::nullopt;
    }
    // Raises the same exception type with the path in front, for example "field 'stats.rate':
    // ...".
    PyErr_SetString(taken.type.get(), (place_text() + ": " + *message).c_str());
    return std::nullopt;
  }

  // Tries int64, then uint64, then the digits as text. 2**63 overflows the first and fits the
  // second; 2**64 fails both and is kept as text. A negative overflow skips the unsigned attempt,
  // which could not hold it.
  std::optional<Json> integer(PyObject* o) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // -1 is also a legitimate value, so only a pending exception marks failure; an overflow sets
    // the flag and raises nothing.
    if (v == -1 && PyErr_Occurred()) return std::nullopt;
    if (overflow == 0) return Json(static_cast<std::int64_t>(v));
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return Json(static_cast<std::uint64_t>(u));
      PyErr_Clear();
    }
    // Beyond 64 bits: the digits themselves, written as they are and read back exactly.
    PyRef exact = PyRef::steal(PyNumber_Index(o));
    // Going through the exact int keeps an int subclass with its own `__str__` from changing the
    // digits.
    PyRef digits = exact ? PyRef::steal(PyObject_Str(exact.get())) : PyRef{};
    auto written = digits ? utf8(digits.get()) : std::nullopt;
    if (!written) return std::nullopt;
    double nearest = PyLong_AsDouble(exact.get());
    if (nearest == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();  // past the doubles: the text is the number
      // An int such as 10**400 has no finite double, so an infinity of the matching sign
      // accompanies its text.
      nearest = overflow > 0 ? HUGE_VAL : -HUGE_VAL;
    }
    return Json::float_with_text(nearest, *written);
  }

  std::optional<Json> number(double v) {
    // Must come first: `PyFloat_AsDouble` reports its failure as -1.0 with an exception pending,
    // and -1.0 alone is a valid number.
    if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
    if (!std::isfinite(v)) {
      value_error(core::json::non_finite_refusal(path_)).raise();
      return std::nullopt;
    }
    return Json(v);
  }

  std::optional<Json> text(PyObject* o) {
    auto t = utf8(o);
    if (!t) return std::nullopt;
    return Json(std::move(*t));
  }

  std::optional<Json> list(PyObject* o) {
    ValueNestingGuard nesting;
    if (!nesting.ok()) return std::nullopt;
    Json::Array out;
    // Indexing each time, within the starting length: an element's own code may change the list.
    const Py_ssize_t start = PyList_Size(o);
    out.reserve(static_cast<std::size_t>(start));
    // A list that shrinks from 5 to 3 elements during the walk gives 3; elements appended
    // meanwhile are not visited.
    for (Py_ssize_t i = 0; i < start && i < PyList_Size(o); ++i) {
      // An owned reference keeps the element alive even if its own code removes it from the list.
      PyRef item = PyRef::steal(PySequence_GetItem(o, i));
      if (!item) return std::nullopt;
      const std::size_t mark = enter_element(i);
      auto converted = value(item.get());
      path_.resize(mark);
      if (!converted) return std::nullopt;
      out.push_back(std::move(*converted));
    }
    return Json(std::move(out));
  }

  std::optional<Json> dict_value(PyObject* o) {
    auto object = dict(o);
    if (!object) return std::nullopt;
    return Json(std::move(*object));
  }

  // A time as its isoformat() text and a UUID as its str, as the value converter takes them;
  // anything else is refused.
  std::optional<Json> text_form(PyObject* o) {
    auto converted = py_to_value(o);
    if (!converted) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return std::nullopt;  // isoformat's own failure
      PyErr_Clear();
      return refuse(o);
    }
    // The converter may accept an object as something other than text; that has no place here and
    // is refused as well.
    if (!converted->is_string()) return refuse(o);
    return Json(std::string(converted->as_string().view()));
  }

  std::string path_;
};

bool text_attr_is(PyObject* type, const char* name, std::string_view expected, bool prefix) {
  auto text = pycall::text_attr(type, name);
  if (!text) return false;
  return prefix ? std::string_view(*text).starts_with(expected) : *text == expected;
}

}  // namespace

// Recognised by the names on its type, so pandas need not be imported. The module is matched by
// prefix because the type may be defined in a submodule.
bool is_pandas_nat(PyObject* object) {
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  return text_attr_is(type, "__name__", "NaTType", false) && text_attr_is(type, "__module__", "pandas", true);
}

std::optional<Json> py_to_json(PyObject* object, std::string_view root) { return ToJson(root).value(object); }

std::optional<JsonObject> py_dict_to_json(PyObject* dict, std::string_view root) { return ToJson(root).dict(dict); }

std::optional<std::string> py_to_json_text(PyObject* object, std::string_view root) {
  auto doc = py_to_json(object, root);
  if (!doc) return std::nullopt;
  std::string out;
  // Only a starting capacity; longer text grows the string.
  out.reserve(128);
  core::json::write(out, *doc);
  return out;
}

PyRef json_to_python(const Json& value) { return json_to_py(value); }

std::optional<Json> py_to_json_value(PyObject* object) { return py_to_json(object); }
std::optional<JsonObject> py_dict_to_json_object(PyObject* dict) { return py_dict_to_json(dict); }
PyRef json_value_to_py(const Json& value) { return json_to_py(value); }

// The reader reports errors as values, so the ValueError is raised here, with the caller's prefix
// directly before the reader's message.
std::optional<Json> read_json_text(std::string_view text, std::string_view prefix) {
  auto parsed = core::json::parse_keeping_number_text(text);
  if (!parsed) {
    value_error(std::string(prefix) + parsed.error().to_string()).raise();
    return std::nullopt;
  }
  return std::move(*parsed);
}

PyRef json_text_to_py(std::string_view text, std::string_view prefix) {
  auto doc = read_json_text(text, prefix);
  if (!doc) return {};
  return json_to_py(*doc);
}

}  // namespace verided::py

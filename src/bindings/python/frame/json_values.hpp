// The one conversion between Python values and JSON documents, for every road that writes a
// Python value as JSON text or reads one from it (tool results and arguments, event and
// message payloads, agent state, bodies, records). It takes what the value converter
// (py_to_value) takes, as that converter takes it, and refuses the rest naming the field:
//
// - None, an exact bool, a str: as themselves;
// - an int: exactly, at any size (an integer past 64 bits is written with all its digits,
//   as Python's `json` writes it, and reads back as the same int);
// - a float: when finite; NaN and the infinities are refused (ValueError), never null;
// - a list or tuple: an array; a dict with str keys: an object;
// - a datetime, date or time: its `isoformat()` text (an aware datetime with its offset);
//   pandas' NaT, its missing time: null, as pandas writes it;
// - a UUID: its str; the everyday values of `plain_form` (numpy scalars and arrays by
//   kind, paths, decimals, fractions) as the plain value they stand for;
// - anything else (bytes, a set, a complex number, a dataclass, an object) is refused with
//   TypeError "field '{path}' is of Python type '{type}', which JSON cannot carry: {hint}"
//   ("the value" for the root): JSON has no form for it that reads back as what was given.
//
// Paths name members with "." and elements as "[i]" ("stats.rate", "items[2]"), as the
// non-finite refusal of the JSON writer does. Every function requires the interpreter lock
// and keeps no reference to its input; a failure leaves the Python exception pending.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"

namespace verided::py {

// Python to JSON; `root` names the value itself in messages (a member path prefix such as
// "payload", or empty).
std::optional<core::json::Json> py_to_json(PyObject* object, std::string_view root = {});
// A dict (checked by the caller) as a JSON object, its members named from the top.
std::optional<core::json::JsonObject> py_dict_to_json(PyObject* dict, std::string_view root = {});
// The compact JSON text of a Python value.
std::optional<std::string> py_to_json_text(PyObject* object, std::string_view root = {});

// JSON to Python: integers of any size exactly (from a document read keeping its number
// texts), objects as dicts with their keys in ascending order.
PyRef json_to_python(const core::json::Json& value);
// A JSON text read into Python: every integer exact whatever its size. ValueError
// "{prefix}{reader's error}" when the text is no JSON document.
PyRef json_text_to_py(std::string_view text, std::string_view prefix = "invalid JSON: ");
// The text read as a document keeping its number texts, so that integers past 64 bits stay
// exact; ValueError as above.
std::optional<core::json::Json> read_json_text(std::string_view text, std::string_view prefix = "invalid JSON: ");

// Whether the object is pandas' NaT (its missing time), which is no time at all.
bool is_pandas_nat(PyObject* object);

}  // namespace verided::py

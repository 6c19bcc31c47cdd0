// PathArg: a file-system path argument. It loads a str, or an os.PathLike whose __fspath__
// gives a str (a pathlib.Path), as the text it stands for; any other object is refused with
// the type-mismatch TypeError naming str. A path holding a control character (a NUL above
// all, or another C0 or C1 control, or a line separator) is refused with a ValueError
// before the callee sees it: no file name holds one, and the system call would take the
// path cut at a NUL, so that the file read, the file written or the directory made would be
// another than the one named and checked. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/control_chars.hpp"

namespace verided::py {

struct PathArg {
  std::string value;
  operator const std::string&() const& { return value; }  // NOLINT: implicit by design
  operator std::string() && { return std::move(value); }  // NOLINT: implicit by design
  operator std::string_view() const& { return value; }      // NOLINT: implicit by design
  operator std::filesystem::path() const { return value; }  // NOLINT: implicit by design
};

template <>
struct Loader<PathArg> {
  bool load(PyObject* o) {
    PyRef spelled;
    if (!PyUnicode_Check(o)) {
      PyObject* fspath = PyObject_GetAttrString(o, "__fspath__");
      if (fspath == nullptr) {
        PyErr_Clear();
        raise_type_mismatch(o, "str");
        return false;
      }
      Py_DECREF(fspath);
      spelled = PyRef::steal(PyOS_FSPath(o));
      if (!spelled) return false;
      if (!PyUnicode_Check(spelled.get())) {
        raise_type_mismatch(spelled.get(), "str");
        return false;
      }
      o = spelled.get();
    }
    Loader<std::string> text;
    if (!text.load(o)) return false;
    if (core::utf8::has_control_or_break(text.value)) {
      PyErr_SetString(PyExc_ValueError, "path holds a control character (a NUL or another control), which no file name here may hold");
      return false;
    }
    value.value = std::move(text.value);
    return true;
  }
  PathArg&& get() { return std::move(value); }
  PathArg value;
};

// The texts of optional and listed path arguments, for callees that take plain strings.
inline std::optional<std::string> path_texts(std::optional<PathArg> path) {
  if (!path) return std::nullopt;
  return std::move(path->value);
}
inline std::vector<std::string> path_texts(std::vector<PathArg> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (PathArg& path : paths) out.push_back(std::move(path.value));
  return out;
}
inline std::optional<std::vector<std::string>> path_texts(std::optional<std::vector<PathArg>> paths) {
  if (!paths) return std::nullopt;
  return path_texts(std::move(*paths));
}

}  // namespace verided::py

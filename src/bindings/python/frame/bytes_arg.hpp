// BytesArg: a byte-string argument that accepts bytes, bytearray or any other sequence of
// integers 0 to 255 (a str is refused, as for every sequence argument). bytes and bytearray
// are copied in one step; other sequences are read item by item as unsigned bytes, so an
// item outside 0 to 255 raises the interpreter's OverflowError. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "bindings/python/frame/convert.hpp"

namespace verided::py {

struct BytesArg {
  std::string bytes;

  std::string_view view() const { return bytes; }
  std::size_t size() const { return bytes.size(); }
};

template <>
struct Loader<BytesArg> {
  bool load(PyObject* o) {
    if (PyBytes_Check(o)) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(o, &data, &size) < 0) return false;
      value.bytes.assign(data, static_cast<std::size_t>(size));
      return true;
    }
    if (PyByteArray_Check(o)) {
      value.bytes.assign(PyByteArray_AsString(o), static_cast<std::size_t>(PyByteArray_Size(o)));
      return true;
    }
    Loader<std::vector<std::uint8_t>> items;
    if (!items.load(o)) return false;
    const auto& loaded = items.value;
    value.bytes.assign(loaded.begin(), loaded.end());
    return true;
  }
  BytesArg&& get() { return std::move(value); }
  BytesArg value;
};

}  // namespace verided::py

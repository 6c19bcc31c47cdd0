// OrderedDict: a new dict filled key by key in the order the entries are added, each value
// converted by its C++ type (convert.hpp). For results whose documented key order is not
// the sorted order that a ValueMap gives.
//
//   return OrderedDict().set("applied_count", n).set("last_applied_version", version).done();
//
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

class OrderedDict {
 public:
  OrderedDict() : dict_(PyRef::steal(PyDict_New())) {}

  // Adds `key`; after a failure (the conversion or the insertion) every later entry is
  // skipped and the failure stays pending.
  template <class V>
  OrderedDict& set(const char* key, V&& value) {
    if (!dict_) return *this;
    PyRef item = PyRef::steal(ToPython<std::remove_cvref_t<V>>::convert(std::forward<V>(value)));
    if (!item || PyDict_SetItemString(dict_.get(), key, item.get()) < 0) dict_.reset();
    return *this;
  }

  // The dict, or null with the first failure pending.
  PyRef done() { return std::move(dict_); }

 private:
  PyRef dict_;
};

}  // namespace verided::py

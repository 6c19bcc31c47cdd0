// Setting values that are Python objects (a list of estimators, a tuple of layer sizes, an
// estimator object), which a library ParamMap cannot hold. A map holds each as its position
// in this table (an Int) under its key, so that a search draws and ranks them as any other
// value; the estimators driven through Python and the search results turn the position back
// into the object. Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/py_ref.hpp"
#include "ml/core/param.hpp"

namespace verided::py::ml {

class ObjectValues {
 public:
  // The position of `value` among the values of `key`, which it joins.
  std::int64_t add(const std::string& key, PyRef value);
  bool empty() const { return values_.empty(); }
  // `params` as a new dict in ascending key order, each key of the table holding its object
  // in place of its position; null with the error pending.
  PyObject* to_dict(const ::verided::ml::core::ParamMap& params) const;

 private:
  std::map<std::string, std::vector<PyRef>, std::less<>> values_;
};

// `params` as a new dict through `objects` when there is a table, else as they are; null
// with the error pending.
PyObject* params_with_objects(const ::verided::ml::core::ParamMap& params, const ObjectValues* objects);

}  // namespace verided::py::ml

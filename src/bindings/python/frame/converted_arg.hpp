// An argument that is converted or checked on its way in: the argument is loaded as `From`,
// then `Convert(From) -> std::expected<To, ErrorValue>` makes its value. A conversion error
// is raised as the argument's own (the caller's note "while processing '...'" follows it);
// a conversion whose Python error is already set returns `pending_error()`.
//
//   std::expected<double, ErrorValue> ratio(double v);   // ValueError outside [0, 1]
//   void set_ratio(Config& self, Converted<double, &ratio> v) { self.ratio = v.value; }
//
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"

namespace verided::py {

template <class From, auto Convert>
struct Converted {
  using To = typename std::invoke_result_t<decltype(Convert), From&&>::value_type;
  To value;
};

template <class From, auto Convert>
struct Loader<Converted<From, Convert>> {
  bool load(PyObject* o) {
    Loader<From> from;
    if (!from.load(o)) return false;
    auto converted = std::invoke(Convert, From(from.get()));
    if (!converted) {
      converted.error().raise();
      return false;
    }
    value.value = std::move(*converted);
    return true;
  }
  Converted<From, Convert>&& get() { return std::move(value); }
  Converted<From, Convert> value;
};

}  // namespace verided::py

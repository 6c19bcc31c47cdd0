// Signature: the declared parameters of one Python-callable entry (method, static or
// class method, constructor, module function) and the binding of a call's positional
// and keyword arguments to them, with the interpreter's familiar TypeError texts
// ("Counter.add() missing 1 required positional argument: 'amount'").
//
// A Signature is built once, under the interpreter lock, when its class or function is
// created, and is immutable afterwards; `bind` may then run on any thread holding the lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

struct NoneDefault {};
inline constexpr NoneDefault none{};
// The default of an argument whose omission differs from None (an `Omittable<T>`): the
// Ellipsis object, written "..." in the text signature.
struct OmittedDefault {};
inline constexpr OmittedDefault omitted{};

using DefaultValue = std::variant<NoneDefault, OmittedDefault, bool, std::int64_t, double, std::string>;

// One declared parameter. A plain string converts to a required positional parameter.
struct Param {
  Param(const char* param_name) : name(param_name) {}  // NOLINT: implicit by design
  const char* name;
  bool keyword_only = false;
  std::optional<DefaultValue> default_value;
};

// A positional-or-keyword parameter with a default: None (`py::none`), a bool, an
// integer, a float or a text.
template <class V>
Param arg(const char* name, V value) {
  Param p(name);
  if constexpr (std::is_same_v<V, NoneDefault> || std::is_same_v<V, OmittedDefault> || std::is_same_v<V, bool>)
    p.default_value = DefaultValue(value);
  else if constexpr (std::is_integral_v<V>)
    p.default_value = DefaultValue(static_cast<std::int64_t>(value));
  else if constexpr (std::is_floating_point_v<V>)
    p.default_value = DefaultValue(static_cast<double>(value));
  else
    p.default_value = DefaultValue(std::string(value));
  return p;
}

// A keyword-only parameter, required or with a default.
inline Param kwarg(const char* name) {
  Param p(name);
  p.keyword_only = true;
  return p;
}
template <class V>
Param kwarg(const char* name, V value) {
  Param p = arg(name, value);
  p.keyword_only = true;
  return p;
}

// The common kinds of default are built once (signature.cpp), not again in every binding
// file that declares a parameter.
extern template Param arg(const char*, NoneDefault);
extern template Param arg(const char*, bool);
extern template Param arg(const char*, int);
extern template Param arg(const char*, double);
extern template Param arg(const char*, const char*);
extern template Param kwarg(const char*, NoneDefault);
extern template Param kwarg(const char*, bool);
extern template Param kwarg(const char*, int);
extern template Param kwarg(const char*, double);
extern template Param kwarg(const char*, const char*);

enum class CallKind { Method, StaticMethod, ClassMethod, Constructor, Function };

class Signature {
 public:
  // `full_name` is what error messages start with: "Class.method()", "Class.__new__()",
  // "name()". Keyword-only parameters must follow the positional ones.
  Signature(std::string full_name, CallKind kind, std::vector<Param> params);

  // Converts the defaults to Python objects. Requires the lock; false with an error set.
  bool prepare();

  // The text signature: "name($self, a, b=1, *, c=None)"; for a constructor "(a, b)" is
  // appended to the class name.
  std::string text_signature(std::string_view name) const;

  // Binds a vectorcall-style argument list (positional values, then the values of the
  // names in `kwnames`) to the parameters: out[i] receives a borrowed reference for
  // parameter i, the prepared default when it was not given. False with a TypeError set.
  bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) const;

  std::size_t size() const { return params_.size(); }
  const char* param_name(std::size_t i) const { return params_[i].name; }
  const std::string& full_name() const { return full_name_; }

 private:
  std::string full_name_;
  CallKind kind_;
  std::string spelling_hint(std::string_view key) const;

  std::vector<Param> params_;
  std::vector<PyRef> defaults_;  // parallel to params_; null where there is no default
  std::size_t positional_ = 0;
  std::size_t required_positional_ = 0;
};

}  // namespace verided::py

// How a module is filled: each binding topic provides what it can add (classes, exception
// types, module-level functions, each with its adder), and the module's registration list
// (kept as data) fixes the order. The walk adds the provided entries in the list's order
// and skips every listed name no topic provides yet, so `__all__` is always an ordered
// subsequence of the complete list. A topic writes its entries once, without names or
// order, which come from the class definitions and the list:
//
//   constexpr Provided kEntries[]{cls<PyLease>(), exc<kLeaseStale>(), fn<&configure_def>()};
//   std::span<const Provided> entries() { return kEntries; }
//
// Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <span>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/exception_type.hpp"
#include "bindings/python/frame/module_ops.hpp"

namespace verided::py {

enum class EntryKind { Class, Exception, Function };

// One thing a topic can add to a module.
struct Provided {
  EntryKind kind;
  // The name the entry is added under, or null with an error pending.
  const char* (*name)();
  // 0, or -1 with an error pending.
  int (*add)(PyObject* module);
};

// One line of a registration list: what the module adds at this place.
struct Listed {
  EntryKind kind;
  std::string_view name;
};

// Adds every provided entry in the order of `list`; a listed name that no topic provides is
// skipped. Before anything is added, a provided entry that the list does not name, names
// with another kind, or that two topics provide raises SystemError. 0, or -1 with the
// error pending (the first failing adder ends the walk).
int add_in_listed_order(PyObject* module, std::span<const Listed> list,
                        std::span<const std::span<const Provided>> topics);

namespace detail {

// The part of a qualified name after its last dot.
const char* short_name(const char* qualified);

template <BoundClass T>
const char* provided_class_name() {
  return short_name(class_definition<T>().spec().qualified_name.c_str());
}
template <BoundClass T>
int add_provided_class(PyObject* module) {
  return add_class<T>(module);
}

template <const ExceptionType& E>
const char* provided_exception_name() {
  return short_name(E.qualified_name);
}
template <const ExceptionType& E>
int add_provided_exception(PyObject* module) {
  return add_exception(module, provided_exception_name<E>(), E);
}

template <PyMethodDef* (*Record)()>
const char* provided_function_name() {
  PyMethodDef* def = Record();
  return def != nullptr ? def->ml_name : nullptr;
}
template <PyMethodDef* (*Record)()>
int add_provided_function(PyObject* module) {
  PyMethodDef* def = Record();
  return def != nullptr ? add_function(module, def) : -1;
}

}  // namespace detail

// A bound class, added under the name its definition gives.
template <BoundClass T>
constexpr Provided cls() {
  return {EntryKind::Class, &detail::provided_class_name<T>, &detail::add_provided_class<T>};
}
// An exception type, added under the last part of its qualified name.
template <const ExceptionType& E>
constexpr Provided exc() {
  return {EntryKind::Exception, &detail::provided_exception_name<E>, &detail::add_provided_exception<E>};
}
// A module-level function; `Record` returns its persistent method record (see
// function_def), or null with an error pending.
template <PyMethodDef* (*Record)()>
constexpr Provided fn() {
  return {EntryKind::Function, &detail::provided_function_name<Record>, &detail::add_provided_function<Record>};
}

}  // namespace verided::py

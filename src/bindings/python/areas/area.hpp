// One binding area's registration: an ordered table of entries (classes, exception types,
// module-level functions), each with its adder. An entry whose class is not built yet has
// no adder and is skipped, so the area adds an ordered subsequence of its final names.
// The first adder that fails ends the area with its error pending.
//
// An area file lists its table once:
//
//   constexpr AreaEntry kEntries[]{
//       cls<DomainEvent>("DomainEvent"),
//       exc<kSchedulerError>("SchedulerError"),
//       fn<&my_function_def>("my_function"),
//       later(EntryKind::Class, "EventBridge"),   // not built yet
//   };
//   int register_event_bus(PyObject* module) { return run_area(module, kEntries); }
//
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <span>

#include "bindings/python/frame/module_ops.hpp"

namespace verided::py::areas {

enum class EntryKind { Class, Exception, Function };

struct AreaEntry;
using EntryAdder = int (*)(PyObject* module, const AreaEntry& entry);

struct AreaEntry {
  EntryKind kind;
  const char* name;
  EntryAdder add;  // null while the entry is not built yet
};

// Runs the built entries in order; 0, or -1 with the failing entry's error pending.
int run_area(PyObject* module, std::span<const AreaEntry> entries);

namespace detail {
template <BoundClass T>
int add_class_entry(PyObject* module, const AreaEntry&) {
  return add_class<T>(module);
}
template <const ExceptionType& E>
int add_exception_entry(PyObject* module, const AreaEntry& entry) {
  return add_exception(module, entry.name, E);
}
template <PyMethodDef* (*Record)()>
int add_function_entry(PyObject* module, const AreaEntry&) {
  PyMethodDef* def = Record();
  return def != nullptr ? add_function(module, def) : -1;
}
}  // namespace detail

template <BoundClass T>
constexpr AreaEntry cls(const char* name) {
  return {EntryKind::Class, name, &detail::add_class_entry<T>};
}
template <const ExceptionType& E>
constexpr AreaEntry exc(const char* name) {
  return {EntryKind::Exception, name, &detail::add_exception_entry<E>};
}
// `Record` returns the function's persistent method record (see function_def), or null
// with an error pending.
template <PyMethodDef* (*Record)()>
constexpr AreaEntry fn(const char* name) {
  return {EntryKind::Function, name, &detail::add_function_entry<Record>};
}
constexpr AreaEntry later(EntryKind kind, const char* name) { return {kind, name, nullptr}; }

}  // namespace verided::py::areas

// The declarative class builder. A binding file specialises PyClass<T> for its native
// type and lists the Python face one line per item:
//
//   template <> struct py::PyClass<Counter> {
//     static py::ClassDef<Counter> define() {
//       return py::ClassDef<Counter>("Counter", "A counter.")
//           .constructor<&Counter::make>({"start", py::arg("step", 1)})
//           .method<&Counter::add>("add", "Adds to the counter.", {"amount"})
//           .property<&Counter::value, &Counter::set_value>("value", "The current value.")
//           .repr<&Counter::repr>()
//           .equality();
//     }
//   };
//
// Methods bind their arguments by position and keyword against the declared parameters
// and convert each by its C++ type (convert.hpp); a const member function borrows the
// object shared, a non-const one exclusively. A C++ exception escaping a binding becomes
// PanicException. The type object is built once per process, on first use, by
// `type_object<T>()`; `add_class` (module_ops.hpp) adds it to a module.
//
// Thread safety: everything here runs with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/accessors.hpp"
#include "bindings/python/frame/class_spec.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/instance.hpp"
#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/signature.hpp"

namespace verided::py {

template <class T>
class ClassDef;

// Specialise with `static ClassDef<T> define();` to bind T.
template <class T>
struct PyClass;

template <class T>
concept BoundClass = requires { PyClass<T>::define(); };

// The class's type object (borrowed; the process keeps it), built on first use; null
// with the build error pending when it cannot be built.
template <BoundClass T>
PyTypeObject* type_object();

// The class's definition, made from PyClass<T>::define() on first use and kept for the life
// of the type; reading it builds no type object.
template <BoundClass T>
ClassDef<T>& class_definition();

// The one object of variant `Code` of the enumeration class T (defined below).
template <BoundClass T, auto Code>
PyObject* variant_object_in(PyTypeObject* type);

// A new instance of `type` (T's class or a subclass) holding `value`.
template <class T>
PyObject* make_instance(PyTypeObject* type, T value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* object = alloc(type, 0);
  if (object == nullptr) return nullptr;
  auto* inst = Instance<T>::of(object);
  new (&inst->borrow) std::atomic<std::intptr_t>(0);
  new (inst->storage) T(std::move(value));
  return object;
}

// ---------------------------------------------------------------------------------------
// Arguments and results of bound-class type.

template <BoundClass C>
struct SharedRefLoader {
  bool load(PyObject* o) {
    PyTypeObject* type = type_object<C>();
    if (type == nullptr) return false;
    if (!PyObject_TypeCheck(o, type)) {
      raise_type_mismatch(o, type);
      return false;
    }
    inst = Instance<C>::of(o);
    borrow = SharedBorrow(inst->borrow);
    if (!borrow.ok()) {
      raise_already_mutably_borrowed();
      return false;
    }
    return true;
  }
  const C& get() { return inst->value(); }
  Instance<C>* inst = nullptr;
  SharedBorrow borrow;
};

template <BoundClass C>
struct ExclusiveRefLoader {
  bool load(PyObject* o) {
    PyTypeObject* type = type_object<C>();
    if (type == nullptr) return false;
    if (!PyObject_TypeCheck(o, type)) {
      raise_type_mismatch(o, type);
      return false;
    }
    inst = Instance<C>::of(o);
    borrow = ExclusiveBorrow(inst->borrow);
    if (!borrow.ok()) {
      if (inst->borrow.load() < 0)
        raise_already_mutably_borrowed();
      else
        raise_already_borrowed();
      return false;
    }
    return true;
  }
  C& get() { return inst->value(); }
  Instance<C>* inst = nullptr;
  ExclusiveBorrow borrow;
};

// By value: a copy taken under a shared borrow.
template <class C>
struct Loader<C, std::enable_if_t<BoundClass<C>>> {
  bool load(PyObject* o) {
    SharedRefLoader<C> ref;
    if (!ref.load(o)) return false;
    value.emplace(ref.get());
    return true;
  }
  C&& get() { return std::move(*value); }
  std::optional<C> value;
};

template <class C>
struct ToPython<C, std::enable_if_t<BoundClass<C>>> {
  static PyObject* convert(C value) {
    PyTypeObject* type = type_object<C>();
    return type != nullptr ? make_instance<C>(type, std::move(value)) : nullptr;
  }
};

namespace detail {

template <class... A>
struct TypeList {};

template <class A>
struct LoaderFor {
  using type = Loader<std::remove_cvref_t<A>>;
};
template <class C>
  requires BoundClass<C>
struct LoaderFor<const C&> {
  using type = SharedRefLoader<C>;
};
template <class C>
  requires BoundClass<C>
struct LoaderFor<C&> {
  using type = ExclusiveRefLoader<C>;
};

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Args = TypeList<A...>;
  static constexpr bool member = false;
  static constexpr bool const_member = false;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = TypeList<A...>;
  static constexpr bool member = true;
  static constexpr bool const_member = false;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> {
  using Result = R;
  using Args = TypeList<A...>;
  static constexpr bool member = true;
  static constexpr bool const_member = true;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...) const> {};

template <class L>
struct Tail;
template <>
struct Tail<TypeList<>> {  // only named, never used, for member functions without arguments
  using Head = void;
  using type = TypeList<>;
};
template <class H, class... A>
struct Tail<TypeList<H, A...>> {
  using Head = H;
  using type = TypeList<A...>;
};

template <class L>
struct Size;
template <class... A>
struct Size<TypeList<A...>> {
  static constexpr std::size_t value = sizeof...(A);
};

enum class SelfAccess { Shared, Exclusive };

// How a function bound as an instance method of T receives its object: a member function
// (const: shared), or a free function whose first parameter is `const T&` or `T&`.
template <class T, auto F>
struct MethodShape {
  using Traits = FnTraits<decltype(F)>;
  static constexpr bool member = Traits::member;
  static constexpr SelfAccess access_of() {
    if constexpr (member) {
      return Traits::const_member ? SelfAccess::Shared : SelfAccess::Exclusive;
    } else {
      using First = typename Tail<typename Traits::Args>::Head;
      static_assert(std::is_same_v<std::remove_cvref_t<First>, T>,
                    "a free function bound as a method takes the object first");
      return std::is_const_v<std::remove_reference_t<First>> ? SelfAccess::Shared : SelfAccess::Exclusive;
    }
  }
  static constexpr SelfAccess access = access_of();
  using Args = std::conditional_t<member, typename Traits::Args,
                                  typename Tail<typename Traits::Args>::type>;
  using Result = typename Traits::Result;
};

template <class Loader>
bool load_param(Loader& loader, PyObject* object, const char* name) {
  if (loader.load(object)) return true;
  add_note_to_pending(fmt::format("while processing '{}'", name));
  return false;
}

// Loads every parameter of `Args` from `slots`, then calls `call(loaded...)`.
template <class... A, std::size_t... I, class Call>
PyObject* load_and_call(const Signature& sig, PyObject** slots, TypeList<A...>, std::index_sequence<I...>,
                        Call&& call) {
  std::tuple<typename LoaderFor<A>::type...> loaders;
  if (!(load_param(std::get<I>(loaders), slots[I], sig.param_name(I)) && ...)) return nullptr;
  return call(std::get<I>(loaders).get()...);
}

template <class Args, class Call>
PyObject* bind_and_call(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        Call&& call) {
  constexpr std::size_t n = Size<Args>::value;
  PyObject* slots[n + 1];
  if (!sig.bind(args, nargs, kwnames, slots)) return nullptr;
  return load_and_call(sig, slots, Args{}, std::make_index_sequence<n>{}, std::forward<Call>(call));
}

// The entry points of one bound function. `signature` is set when the class or function
// is built.
// `Chains` makes a method that returns nothing give its object back (see `ClassDef::method`).
template <class T, auto F, CallKind K, bool Chains = false>
struct Entry {
  static inline const Signature* signature = nullptr;

  static PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BindingEntry entry;
    try {
      PyObject* result = dispatch(self, args, nargs, kwnames);
      if constexpr (K == CallKind::Method && (Chains || returns_self())) {
        if (result != nullptr) {
          Py_DECREF(result);
          result = Py_NewRef(self);
        }
      }
      return result;
    } catch (...) {
      raise_current_cpp_exception();
      return nullptr;
    }
  }

  static constexpr bool returns_self() {
    using R = typename FnTraits<decltype(F)>::Result;
    return std::is_same_v<R, ReturnsSelf> || std::is_same_v<R, std::expected<ReturnsSelf, ErrorValue>>;
  }

  static constexpr bool returns_nothing() {
    using R = typename FnTraits<decltype(F)>::Result;
    return std::is_void_v<R> || std::is_same_v<R, std::expected<void, ErrorValue>>;
  }

  static PyObject* dispatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if constexpr (K == CallKind::Method) {
      using Shape = MethodShape<T, F>;
      using R = typename Shape::Result;
      auto* inst = Instance<T>::of(self);
      // Arguments are matched first; the object is borrowed before any is converted.
      constexpr std::size_t n = Size<typename Shape::Args>::value;
      PyObject* slots[n + 1];
      if (!signature->bind(args, nargs, kwnames, slots)) return nullptr;
      if constexpr (Shape::access == SelfAccess::Shared) {
        SharedBorrow borrow(inst->borrow);
        if (!borrow.ok()) {
          raise_already_mutably_borrowed();
          return nullptr;
        }
        return load_and_call(*signature, slots, typename Shape::Args{}, std::make_index_sequence<n>{},
                             [&](auto&&... a) {
                               return convert_result<R>([&]() -> decltype(auto) {
                                 return std::invoke(F, std::as_const(inst->value()), std::forward<decltype(a)>(a)...);
                               });
                             });
      } else {
        ExclusiveBorrow borrow(inst->borrow);
        if (!borrow.ok()) {
          raise_already_borrowed();
          return nullptr;
        }
        return load_and_call(*signature, slots, typename Shape::Args{}, std::make_index_sequence<n>{},
                             [&](auto&&... a) {
                               return convert_result<R>([&]() -> decltype(auto) {
                                 return std::invoke(F, inst->value(), std::forward<decltype(a)>(a)...);
                               });
                             });
      }
    } else if constexpr (K == CallKind::ClassMethod) {
      using Traits = FnTraits<decltype(F)>;
      using R = typename Traits::Result;
      auto* cls = reinterpret_cast<PyTypeObject*>(self);
      return bind_and_call<typename Tail<typename Traits::Args>::type>(
          *signature, args, nargs, kwnames, [&](auto&&... a) {
            return convert_result<R>([&]() -> decltype(auto) { return F(cls, std::forward<decltype(a)>(a)...); });
          });
    } else {  // StaticMethod, Function
      using Traits = FnTraits<decltype(F)>;
      using R = typename Traits::Result;
      return bind_and_call<typename Traits::Args>(*signature, args, nargs, kwnames, [&](auto&&... a) {
        return convert_result<R>([&]() -> decltype(auto) { return F(std::forward<decltype(a)>(a)...); });
      });
    }
  }

  // tp_new of a class whose constructor is F (returning T or Result<T, ErrorValue>).
  static PyObject* tp_new(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
    BindingEntry entry;
    try {
      VectorArgs v;
      if (!vectorize(args, kwargs, v)) return nullptr;
      using Traits = FnTraits<decltype(F)>;
      return bind_and_call<typename Traits::Args>(
          *signature, v.values.data(), v.nargs, v.kwnames.get(), [&](auto&&... a) -> PyObject* {
            auto made = F(std::forward<decltype(a)>(a)...);
            if constexpr (std::is_same_v<decltype(made), T>) {
              return make_instance<T>(subtype, std::move(made));
            } else {
              if (!made) {
                made.error().raise();
                return nullptr;
              }
              return make_instance<T>(subtype, std::move(*made));
            }
          });
    } catch (...) {
      raise_current_cpp_exception();
      return nullptr;
    }
  }
};

template <class T>
void dealloc(PyObject* self) {
  BindingEntry entry;
  PyTypeObject* type = Py_TYPE(self);
  Instance<T>::of(self)->value().~T();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// What a slot returns with an error pending: null for an object, -1 for a number.
template <class R>
constexpr R slot_failure() {
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return R(-1);
}

// Reads T's value under a shared borrow, as binding code: the result of `read`, or
// `slot_failure<R>()` with an error pending when the object is held exclusively or `read`
// fails.
template <class T, class R, class Read>
R read_shared(PyObject* self, Read read) {
  BindingEntry entry;
  try {
    auto* inst = Instance<T>::of(self);
    SharedBorrow borrow(inst->borrow);
    if (!borrow.ok()) {
      raise_already_mutably_borrowed();
      return slot_failure<R>();
    }
    return read(std::as_const(inst->value()));
  } catch (...) {
    raise_current_cpp_exception();
    return slot_failure<R>();
  }
}

template <class T, auto G>
PyObject* get_attr(PyObject* self, void*) {
  return read_shared<T, PyObject*>(self, [](const T& value) {
    using R = std::invoke_result_t<decltype(G), const T&>;
    return convert_result<R>([&]() -> decltype(auto) { return std::invoke(G, value); });
  });
}

// The getter of a field of a record that never changes after construction: no borrow.
template <class T, auto G>
PyObject* get_frozen_attr(PyObject* self, void*) {
  BindingEntry entry;
  try {
    using R = std::invoke_result_t<decltype(G), const T&>;
    return convert_result<R>([&]() -> decltype(auto) { return std::invoke(G, std::as_const(Instance<T>::of(self)->value())); });
  } catch (...) {
    raise_current_cpp_exception();
    return nullptr;
  }
}

template <class P>
struct SetterTraits;
template <class C, class M>
  requires(!std::is_function_v<M>)
struct SetterTraits<M C::*> {
  using type = M;
};
template <class C, class V>
struct SetterTraits<void (C::*)(V)> {
  using type = V;
};
template <class C, class V>
struct SetterTraits<void (*)(C&, V)> {
  using type = V;
};
// A setter that can refuse the value: its error is raised and nothing is stored.
template <class C, class V>
struct SetterTraits<std::expected<void, ErrorValue> (*)(C&, V)> {
  using type = V;
};

// How deleting a read-write attribute is refused.
enum class Deletion {
  TypeErrorRefusal,  // TypeError "can't delete attribute"
  NoDeleter,         // AttributeError "property has no deleter", as Python's own properties
};

// `Name` names the value in the note of a conversion failure ("v" without one).
template <class T, auto S, const char* Name = nullptr, Deletion D = Deletion::TypeErrorRefusal>
int set_attr(PyObject* self, PyObject* value, void*) {
  BindingEntry entry;
  try {
    if (value == nullptr) {
      if constexpr (D == Deletion::NoDeleter)
        PyErr_SetString(PyExc_AttributeError, "property has no deleter");
      else
        type_error("can't delete attribute").raise();
      return -1;
    }
    // The value is converted first, then the object taken exclusively.
    using V = typename SetterTraits<decltype(S)>::type;
    typename LoaderFor<V>::type loader;
    if (!loader.load(value)) {
      add_note_to_pending(fmt::format("while processing '{}'", Name == nullptr ? "v" : Name));
      return -1;
    }
    auto* inst = Instance<T>::of(self);
    ExclusiveBorrow borrow(inst->borrow);
    if (!borrow.ok()) {
      raise_already_borrowed();
      return -1;
    }
    if constexpr (std::is_member_object_pointer_v<decltype(S)>) {
      inst->value().*S = loader.get();
    } else if constexpr (std::is_void_v<std::invoke_result_t<decltype(S), T&, V>>) {
      std::invoke(S, inst->value(), loader.get());
    } else {
      auto stored = std::invoke(S, inst->value(), loader.get());
      if (!stored) {
        stored.error().raise();
        return -1;
      }
    }
    return 0;
  } catch (...) {
    raise_current_cpp_exception();
    return -1;
  }
}

template <class T, auto F>
PyObject* repr_slot(PyObject* self) {
  return read_shared<T, PyObject*>(self, [](const T& value) {
    using R = std::invoke_result_t<decltype(F), const T&>;
    return convert_result<R>([&]() -> decltype(auto) { return std::invoke(F, value); });
  });
}

template <class T, auto Eq>
bool values_equal(const T& a, const T& b) {
  if constexpr (std::is_same_v<decltype(Eq), std::nullptr_t>)
    return a == b;
  else
    return std::invoke(Eq, a, b);
}

// The comparison protocol of classes with equality only: `==` is `eq`, `!=` is the
// negation of the interpreter's full `==` (reflected operand and identity fallback
// included), ordering is not supported.
template <class EqFn>
PyObject* eq_only_richcompare(PyObject* self, PyObject* other, int op, EqFn eq) {
  BindingEntry entry;
  try {
    switch (op) {
      case Py_EQ:
        return eq();
      case Py_NE: {
        PyRef equal = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
        if (!equal) return nullptr;
        int truth = PyObject_IsTrue(equal.get());
        if (truth < 0) return nullptr;
        return PyBool_FromLong(truth ? 0 : 1);
      }
      case Py_LT:
      case Py_LE:
      case Py_GT:
      case Py_GE:
        return Py_NewRef(Py_NotImplemented);
      default:
        raise_internal_fault("invalid compareop");
        return nullptr;
    }
  } catch (...) {
    raise_current_cpp_exception();
    return nullptr;
  }
}

// Value equality: `==` compares the native values of two instances of the class.
template <class T, auto Eq>
PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
  return eq_only_richcompare(self, other, op, [&]() -> PyObject* {
    auto* inst = Instance<T>::of(self);
    SharedBorrow mine(inst->borrow);
    if (!mine.ok()) {
      raise_already_mutably_borrowed();
      return nullptr;
    }
    PyTypeObject* type = type_object<T>();
    if (type == nullptr) return nullptr;
    if (!PyObject_TypeCheck(other, type)) return Py_NewRef(Py_NotImplemented);
    auto* theirs_inst = Instance<T>::of(other);
    SharedBorrow theirs(theirs_inst->borrow);
    if (!theirs.ok()) return Py_NewRef(Py_NotImplemented);
    return PyBool_FromLong(values_equal<T, Eq>(inst->value(), theirs_inst->value()) ? 1 : 0);
  });
}

// Equality of an immutable record: `==` and `!=` compare the native values of two instances
// directly, without re-entering the interpreter; any other operand or comparison gets
// NotImplemented.
template <class T, auto Eq>
PyObject* record_richcompare_slot(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) return Py_NewRef(Py_NotImplemented);
  PyTypeObject* type = type_object<T>();
  if (type == nullptr) return nullptr;
  if (!PyObject_TypeCheck(other, type)) return Py_NewRef(Py_NotImplemented);
  const bool equal = values_equal<T, Eq>(Instance<T>::of(self)->value(), Instance<T>::of(other)->value());
  return PyBool_FromLong(equal == (op == Py_EQ) ? 1 : 0);
}

// Equality against a text operand: `==` is true when the other operand is a str whose
// UTF-8 bytes equal the instance's text; anything else (another instance included) gets
// NotImplemented, so two distinct instances are equal only when identical.
template <class T, auto Text>
PyObject* text_richcompare_slot(PyObject* self, PyObject* other, int op) {
  return eq_only_richcompare(self, other, op, [&]() -> PyObject* {
    auto* inst = Instance<T>::of(self);
    SharedBorrow mine(inst->borrow);
    if (!mine.ok()) {
      raise_already_mutably_borrowed();
      return nullptr;
    }
    if (!PyUnicode_Check(other)) return Py_NewRef(Py_NotImplemented);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(other, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return Py_NewRef(Py_NotImplemented);
    }
    // `Text` may return a temporary string: keep it alive for the comparison.
    const auto& mine_text = std::invoke(Text, std::as_const(inst->value()));
    const bool equal = std::string_view(mine_text) == std::string_view(utf8, static_cast<std::size_t>(size));
    return PyBool_FromLong(equal ? 1 : 0);
  });
}

// `__hash__` from an integer-valued `(T::*)() const` or `f(const T&)`; -1, which the
// interpreter reserves for errors, becomes -2.
template <class T, auto F>
Py_hash_t hash_slot(PyObject* self) {
  return read_shared<T, Py_hash_t>(self, [](const T& value) -> Py_hash_t {
    const auto h = static_cast<Py_hash_t>(std::invoke(F, value));
    return h == -1 ? -2 : h;
  });
}

// `__bool__` from `bool (T::*)() const` or `bool f(const T&)`.
template <class T, auto F>
int truth_slot(PyObject* self) {
  return read_shared<T, int>(self, [](const T& value) { return std::invoke(F, value) ? 1 : 0; });
}

// `__int__` and `__index__` from an integer-valued `(T::*)() const` or `f(const T&)`.
template <class T, auto F>
PyObject* integer_slot(PyObject* self) {
  PyObject* result = nullptr;
  read_shared<T, int>(self, [&](const T& value) {
    result = PyLong_FromLongLong(static_cast<long long>(std::invoke(F, value)));
    return 0;
  });
  return result;
}

// `a + b` from `F(const T&, const T&)`, both operands instances of T (subclasses included);
// any other operand, on either side, gets NotImplemented so that the interpreter tries the
// other operand and finally raises its own TypeError.
template <class T, auto F>
PyObject* add_slot(PyObject* left, PyObject* right) {
  BindingEntry entry;
  try {
    PyTypeObject* type = type_object<T>();
    if (type == nullptr) return nullptr;
    if (!PyObject_TypeCheck(left, type) || !PyObject_TypeCheck(right, type)) return Py_NewRef(Py_NotImplemented);
    auto* a = Instance<T>::of(left);
    auto* b = Instance<T>::of(right);
    SharedBorrow borrow_a(a->borrow);
    SharedBorrow borrow_b(b->borrow);
    if (!borrow_a.ok() || !borrow_b.ok()) {
      raise_already_mutably_borrowed();
      return nullptr;
    }
    using R = std::invoke_result_t<decltype(F), const T&, const T&>;
    return convert_result<R>(
        [&]() -> decltype(auto) { return std::invoke(F, std::as_const(a->value()), std::as_const(b->value())); });
  } catch (...) {
    raise_current_cpp_exception();
    return nullptr;
  }
}

// `__len__` from `std::size_t (T::*)() const` or `std::size_t f(const T&)`, or a
// std::expected<count, ErrorValue> of either.
template <class T, auto F>
Py_ssize_t length_slot(PyObject* self) {
  return read_shared<T, Py_ssize_t>(self, [](const T& value) -> Py_ssize_t {
    auto n = std::invoke(F, value);
    if constexpr (std::is_integral_v<decltype(n)>) {
      return static_cast<Py_ssize_t>(n);
    } else {
      if (!n) {
        n.error().raise();
        return -1;
      }
      return static_cast<Py_ssize_t>(*n);
    }
  });
}

// `__contains__` from `std::expected<bool, ErrorValue> f(const T&, std::string_view)`: the
// item must be a str (else the type-mismatch TypeError); an error value is raised.
template <class T, auto F>
int contains_slot(PyObject* self, PyObject* item) {
  return read_shared<T, int>(self, [item](const T& value) -> int {
    Loader<std::string_view> text;
    if (!text.load(item)) return -1;
    auto found = std::invoke(F, value, text.get());
    if (!found) {
      found.error().raise();
      return -1;
    }
    return *found ? 1 : 0;
  });
}

// `__iter__` and `__enter__` of a stream: the object itself, after checking that it is
// not held exclusively.
template <class T>
PyObject* self_return(PyObject* self, PyObject* = nullptr) {
  BindingEntry entry;
  SharedBorrow borrow(Instance<T>::of(self)->borrow);
  if (!borrow.ok()) {
    raise_already_mutably_borrowed();
    return nullptr;
  }
  return Py_NewRef(self);
}

// `__next__` from `PyRef f(const T&)`: a null reference without a pending error ends the
// iteration.
template <class T, auto F>
PyObject* next_slot(PyObject* self) {
  return read_shared<T, PyObject*>(self, [](const T& value) { return std::invoke(F, value).release(); });
}

// The tp_iter slot takes one argument.
template <class T>
PyObject* self_iter(PyObject* self) {
  return self_return<T>(self);
}

// `__aenter__` of an object that has nothing to wait for on entry: a future of the running
// event loop already holding the object (any failure, such as no running loop, is raised).
template <class T>
PyObject* self_future(PyObject* self, PyObject* = nullptr) {
  BindingEntry entry;
  SharedBorrow borrow(Instance<T>::of(self)->borrow);
  if (!borrow.ok()) {
    raise_already_mutably_borrowed();
    return nullptr;
  }
  return completed_future(self);
}

// The entry of a keywords-only method (ClassDef::keywords_method): a positional argument is
// the interpreter's TypeError for a call that takes none.
template <PyObject* (*F)(PyObject*, PyObject*)>
PyObject* keywords_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  BindingEntry entry;
  try {
    if (args != nullptr && PyTuple_Size(args) > 0) {
      PyErr_Format(PyExc_TypeError, "the method takes keyword arguments only (%zd positional given)",
                   PyTuple_Size(args));
      return nullptr;
    }
    PyRef empty;
    if (kwargs == nullptr) {
      empty = PyRef::steal(PyDict_New());
      if (!empty) return nullptr;
      kwargs = empty.get();
    }
    return F(self, kwargs);
  } catch (...) {
    raise_current_cpp_exception();
    return nullptr;
  }
}
template <PyObject* (*F)(PyObject*, PyObject*)>
inline const Signature* keywords_signature = nullptr;

template <class T>
inline const Signature* self_return_signature = nullptr;
template <class T>
inline const Signature* self_future_signature = nullptr;

template <class T>
struct ClassCell {
  static inline GilOnceCell cell{};
  static inline ClassDef<T>* definition = nullptr;  // kept for the life of the type
};

}  // namespace detail

template <class T>
class ClassDef {
 public:
  ClassDef(const char* qualified_name, const char* doc) {
    begin_spec(spec_, qualified_name, doc, static_cast<Py_ssize_t>(sizeof(Instance<T>)), &detail::dealloc<T>);
  }

  // `__new__`: F(args...) returns T or Result<T, ErrorValue>.
  template <auto F>
  ClassDef& constructor(std::vector<Param> params = {}) {
    using Traits = detail::FnTraits<decltype(F)>;
    check_arity<detail::Size<typename Traits::Args>::value>("__new__", params);
    using E = detail::Entry<T, F, CallKind::Constructor>;
    set_constructor(spec_, &E::tp_new, std::move(params), &E::signature);
    return *this;
  }

  // The constructor's text signature written out, e.g. "Name(eps=1e-9)", where the derived
  // form would differ (repr of a float default). Call after `constructor`.
  ClassDef& text_signature(const char* text) {
    set_text_signature(spec_, text);
    return *this;
  }

  // An instance method: a member function of T, or a free function taking the object first.
  // A `fit` or `partial_fit` that returns nothing gives its object back, as Python's
  // estimator protocol has it, so that `Model().fit(x, y).predict(x)` works.
  template <auto F>
  ClassDef& method(const char* name, const char* doc, std::vector<Param> params = {}) {
    check_arity<detail::Size<typename detail::MethodShape<T, F>::Args>::value>(name, params);
    constexpr int flags = METH_FASTCALL | METH_KEYWORDS;
    if constexpr (detail::Entry<T, F, CallKind::Method>::returns_nothing()) {
      if (fits_the_model(name))
        return add_method<F, CallKind::Method, true>(name, doc, std::move(params), flags);
    }
    return add_method<F, CallKind::Method>(name, doc, std::move(params), flags);
  }

  template <auto F>
  ClassDef& static_method(const char* name, const char* doc, std::vector<Param> params = {}) {
    check_arity<detail::Size<typename detail::FnTraits<decltype(F)>::Args>::value>(name, params);
    return add_method<F, CallKind::StaticMethod>(name, doc, std::move(params),
                                                 METH_FASTCALL | METH_KEYWORDS | METH_STATIC);
  }

  // F(PyTypeObject* cls, args...).
  template <auto F>
  ClassDef& class_method(const char* name, const char* doc, std::vector<Param> params = {}) {
    check_arity<detail::Size<typename detail::FnTraits<decltype(F)>::Args>::value - 1>(name, params);
    return add_method<F, CallKind::ClassMethod>(name, doc, std::move(params),
                                                METH_FASTCALL | METH_KEYWORDS | METH_CLASS);
  }

  // A read-only attribute: a data member, a const member function or `R f(const T&)`.
  template <auto G>
  ClassDef& getter(const char* name, const char* doc = nullptr) {
    return add_getset(name, doc, &detail::get_attr<T, G>, nullptr);
  }

  // A read-only property of a record field of one of the kinds of accessors.hpp; the
  // read takes a shared borrow.
  template <auto G>
  ClassDef& field(const char* name, const char* doc = nullptr) {
    static_assert(RecordField<std::invoke_result_t<decltype(G), const T&>>,
                  "field() reads one of the record field kinds of accessors.hpp");
    return getter<G>(name, doc);
  }

  // The same for a class whose records never change after construction: no borrow.
  template <auto G>
  ClassDef& frozen_field(const char* name, const char* doc = nullptr) {
    static_assert(RecordField<std::invoke_result_t<decltype(G), const T&>>,
                  "frozen_field() reads one of the record field kinds of accessors.hpp");
    return add_getset(name, doc, &detail::get_frozen_attr<T, G>, nullptr);
  }

  // A read-write attribute; S is a data member, `void (T::*)(V)` or `void f(T&, V)`. A value
  // that cannot be converted is reported as `ValueName` ("v" without one).
  template <auto G, auto S, const char* ValueName = nullptr>
  ClassDef& property(const char* name, const char* doc = nullptr) {
    return add_getset(name, doc, &detail::get_attr<T, G>, &detail::set_attr<T, S, ValueName>);
  }

  // The same for the fields of a plain record class, whose deletion is refused as Python's
  // own properties refuse it: AttributeError "property has no deleter".
  template <auto G, auto S, const char* ValueName = nullptr>
  ClassDef& record_property(const char* name, const char* doc = nullptr) {
    return add_getset(name, doc, &detail::get_attr<T, G>,
                      &detail::set_attr<T, S, ValueName, detail::Deletion::NoDeleter>);
  }

  // A write-only attribute: S as for `property`; reading it raises the interpreter's
  // AttributeError, and a value that cannot be converted is reported as `ValueName`.
  template <auto S, const char* ValueName = nullptr>
  ClassDef& setter(const char* name, const char* doc = nullptr) {
    return add_getset(name, doc, nullptr, &detail::set_attr<T, S, ValueName>);
  }

  // `__repr__` from `std::string (T::*)() const` or `std::string f(const T&)` (or a
  // std::expected<std::string, ErrorValue> of either).
  template <auto F>
  ClassDef& repr() { return set_slot(&ClassSpec::repr, &detail::repr_slot<T, F>); }

  // `__str__` from `std::string (T::*)() const` or `std::string f(const T&)`.
  template <auto F>
  ClassDef& str() { return set_slot(&ClassSpec::str, &detail::repr_slot<T, F>); }

  // `__len__` from `std::size_t (T::*)() const` or `std::size_t f(const T&)`, or a
  // std::expected<count, ErrorValue> of either.
  template <auto F>
  ClassDef& len() { return set_slot(&ClassSpec::length, &detail::length_slot<T, F>); }

  // The `in` test from `std::expected<bool, ErrorValue> f(const T&, std::string_view)`.
  template <auto F>
  ClassDef& contains() { return set_slot(&ClassSpec::contains, &detail::contains_slot<T, F>); }

  // `__int__` and `__index__` from an integer-valued `(T::*)() const` or `f(const T&)`.
  template <auto F>
  ClassDef& integer() { return set_slot(&ClassSpec::integer, &detail::integer_slot<T, F>); }

  // `+` of two instances: `F(const T&, const T&)` gives the sum (T, or a result of T).
  template <auto F>
  ClassDef& addition() { return set_slot(&ClassSpec::add, &detail::add_slot<T, F>); }

  // `__bool__` from `bool (T::*)() const` or `bool f(const T&)`.
  template <auto F>
  ClassDef& truth() { return set_slot(&ClassSpec::truth, &detail::truth_slot<T, F>); }

  // `==`/`!=` by value, with T's operator== or `bool eq(const T&, const T&)`. Without a
  // hash the class is unhashable.
  template <auto Eq = nullptr>
  ClassDef& equality() { return set_slot(&ClassSpec::richcompare, &detail::richcompare_slot<T, Eq>); }

  // `__hash__` from an integer-valued `(T::*)() const` or `f(const T&)`; equal values must
  // hash equally.
  template <auto F>
  ClassDef& hash() { return set_slot(&ClassSpec::hash, &detail::hash_slot<T, F>); }

  // `==`/`!=` of an immutable record (no borrow is taken): both answer NotImplemented for
  // an operand of another class, so Python falls back to identity for `==` and its negation
  // for `!=`.
  template <auto Eq = nullptr>
  ClassDef& record_equality() { return set_slot(&ClassSpec::richcompare, &detail::record_richcompare_slot<T, Eq>); }

  // `==`/`!=` against a str operand, by the text `Text(const T&)` returns.
  template <auto Text>
  ClassDef& text_equality() { return set_slot(&ClassSpec::richcompare, &detail::text_richcompare_slot<T, Text>); }

  // Iterating over the object, or entering it in a `with` block, gives the object itself.
  ClassDef& self_iterable() {
    spec_.iter = &detail::self_iter<T>;
    return enterable();
  }

  // Entering the object in a `with` block gives the object itself.
  ClassDef& enterable() {
    ::verided::py::add_method(spec_, "__enter__", "Returns the object itself.", CallKind::Method, METH_NOARGS,
                              reinterpret_cast<PyCFunction>(&detail::self_return<T>), {},
                              &detail::self_return_signature<T>);
    return *this;
  }

  // Entering the object in an `async with` block gives it at once, as a completed future of
  // the running loop; `__aexit__` is the class's own method.
  ClassDef& async_enterable(const char* doc) {
    ::verided::py::add_method(spec_, "__aenter__", doc, CallKind::Method, METH_NOARGS,
                              reinterpret_cast<PyCFunction>(&detail::self_future<T>), {},
                              &detail::self_future_signature<T>);
    return *this;
  }

  // `__next__` from `PyRef f(const T&)` (a shared borrow): the next item, or a null
  // reference to end the iteration (with an error pending to raise it instead).
  template <auto F>
  ClassDef& next() { return set_slot(&ClassSpec::iternext, &detail::next_slot<T, F>); }

  // A class attribute holding the one object of the variant `Code`: the same object on
  // every read, in this and every later module object.
  // A method that takes keywords only, any of them (`set_params(**params)`):
  // `F(PyObject* self, PyObject* keywords)` gets the keywords as a dict (empty without any)
  // and returns a new reference, or null with the error pending. F borrows the object
  // itself, when it needs the value, as the other methods do.
  template <PyObject* (*F)(PyObject*, PyObject*)>
  ClassDef& keywords_method(const char* name, const char* doc, const char* text_signature) {
    ::verided::py::add_method(spec_, name, doc, CallKind::Method, METH_VARARGS | METH_KEYWORDS,
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::keywords_entry<F>)),
                              {}, &detail::keywords_signature<F>);
    for (MethodSpec& method : spec_.methods)
      if (method.name == name) method.text_signature = text_signature;
    return *this;
  }

  template <auto Code>
  ClassDef& variant(const char* name) {
    spec_.type_attrs.emplace_back(name, &variant_object_in<T, Code>);
    return *this;
  }

  // A class attribute set right after the type is made; `make` returns a new reference.
  ClassDef& class_attr(const char* name, PyObject* (*make)()) {
    spec_.class_attrs.emplace_back(name, make);
    return *this;
  }

  // Makes the bound class B the Python base of this class (B must be subclassable). The
  // instances keep this class's own native value; B's methods stay reachable only where
  // this class does not define its own.
  template <BoundClass B>
  ClassDef& extends() {
    spec_.base = [] { return type_object<B>(); };
    return *this;
  }

  // Allows Python subclasses.
  ClassDef& subclassable() {
    spec_.subclassable = true;
    return *this;
  }

  // A namespace class: no instances can be made, and calling the class raises the
  // interpreter's TypeError "cannot create '{name}' instances".
  ClassDef& not_instantiable() {
    spec_.not_instantiable = true;
    return *this;
  }

  ClassSpec& spec() { return spec_; }

 private:
  // Fills one slot of the spec with its trampoline.
  template <class Slot>
  ClassDef& set_slot(Slot ClassSpec::*slot, std::type_identity_t<Slot> function) {
    spec_.*slot = function;
    return *this;
  }

  ClassDef& add_getset(const char* name, const char* doc, ::getter get, ::setter set) {
    ::verided::py::add_getset(spec_, name, doc, get, set);
    return *this;
  }

  template <std::size_t Arity>
  void check_arity(const char* name, const std::vector<Param>& params) {
    ::verided::py::check_arity(spec_, name, params.size(), Arity);
  }

  static bool fits_the_model(std::string_view name) {
    return name == "fit" || name == "partial_fit";
  }

  template <auto F, CallKind K, bool Chains = false>
  ClassDef& add_method(const char* name, const char* doc, std::vector<Param> params, int flags) {
    using E = detail::Entry<T, F, K, Chains>;
    ::verided::py::add_method(spec_, name, doc, K, flags,
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&E::fastcall)),
                              std::move(params), &E::signature);
    return *this;
  }

  ClassSpec spec_;
};

template <BoundClass T>
ClassDef<T>& class_definition() {
  auto& def = detail::ClassCell<T>::definition;  // guarded by the interpreter lock
  if (def == nullptr) def = new ClassDef<T>(PyClass<T>::define());
  return *def;
}

template <BoundClass T>
PyTypeObject* type_object() {
  PyObject* type = detail::ClassCell<T>::cell.get_or_init(
      []() -> PyObject* { return build_type(class_definition<T>().spec()); });
  return reinterpret_cast<PyTypeObject*>(type);
}

// The process-wide object of variant `Code` of the enumeration class T (a new reference),
// made on first use in `type`, T's class. Waiting for another thread that is making it
// never holds the interpreter lock.
template <BoundClass T, auto Code>
PyObject* variant_object_in(PyTypeObject* type) {
  static GilOnceCell cell;
  PyObject* object = cell.get_or_init([type]() -> PyObject* { return make_instance<T>(type, T(Code)); });
  return object != nullptr ? Py_NewRef(object) : nullptr;
}

// The same for code that runs after the class is built (a `from_str`, say).
template <BoundClass T, auto Code>
PyObject* variant_object() {
  PyTypeObject* type = type_object<T>();
  return type != nullptr ? variant_object_in<T, Code>(type) : nullptr;
}

}  // namespace verided::py

// Declares the binding of the fully qualified type T, whose `PyClass<T>::define()` a .cpp
// file defines in namespace verided::py; for a header, at global scope:
//
//   VERIDED_PY_CLASS(verided::py::locks::PyLease);
#define VERIDED_PY_CLASS(...)                                 \
  template <>                                                 \
  struct verided::py::PyClass<__VA_ARGS__> {                  \
    static verided::py::ClassDef<__VA_ARGS__> define();       \
  }

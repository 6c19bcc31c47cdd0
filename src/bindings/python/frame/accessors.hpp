// Read-only properties of record classes: one accessor per field kind, shared by every
// class whose Python object owns a plain record.
//
//   template <> struct py::PyClass<RateLimitConfig> {
//     static py::ClassDef<RateLimitConfig> define() {
//       return py::ClassDef<RateLimitConfig>("RateLimitConfig", "...")
//           .field<&RateLimitConfig::window_secs>("window_secs", "Window duration in seconds.")
//           .field<&py::is_variant<&HealthStatus::state, State::Healthy>>("is_healthy", "...");
//     }
//   };
//
// Field kinds and what a read returns:
//   unsigned integer (up to 64 bits)  -> int, never negative
//   double / float                    -> float
//   bool                              -> bool
//   text (std::string, SharedText)    -> a new str copied from the text
//   optional text                     -> str, or None when absent
//   core::UtcTime                     -> RFC 3339 text with the offset "+00:00"
//   map of text to text               -> a new dict on every read
//   `is_variant<Member, Code>`        -> bool: whether the field holds that enumerator
//
// `field` takes a shared borrow of the record for the read ("Already mutably borrowed"
// while a method holds it exclusively); `frozen_field` is for classes whose records never
// change after construction and reads without a borrow. Neither has a setter, so
// assigning raises AttributeError.
#pragma once

#include <Python.h>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/time.hpp"
#include "core/value.hpp"

namespace verided::py {

template <>
struct ToPython<core::SharedText> {
  static PyObject* convert(const core::SharedText& v) { return ToPython<std::string_view>::convert(v.view()); }
};

namespace detail {
template <class Map>
PyObject* text_map_to_dict(const Map& map) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : map) {
    PyRef k = PyRef::steal(ToPython<std::string_view>::convert(key));
    if (!k) return nullptr;
    PyRef v = PyRef::steal(ToPython<std::string_view>::convert(value));
    if (!v) return nullptr;
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return nullptr;
  }
  return dict.release();
}
}  // namespace detail

template <class C>
struct ToPython<std::map<std::string, std::string, C>> {
  static PyObject* convert(const std::map<std::string, std::string, C>& m) { return detail::text_map_to_dict(m); }
};
template <class H, class E>
struct ToPython<std::unordered_map<std::string, std::string, H, E>> {
  static PyObject* convert(const std::unordered_map<std::string, std::string, H, E>& m) {
    return detail::text_map_to_dict(m);
  }
};

// Narrower unsigned fields read as Python int like 64-bit ones.
template <>
struct ToPython<std::uint32_t> {
  static PyObject* convert(std::uint32_t v) { return PyLong_FromUnsignedLongLong(v); }
};
template <>
struct ToPython<std::uint16_t> {
  static PyObject* convert(std::uint16_t v) { return PyLong_FromUnsignedLongLong(v); }
};
template <>
struct ToPython<float> {
  static PyObject* convert(float v) { return PyFloat_FromDouble(static_cast<double>(v)); }
};

namespace detail {

template <class M>
struct IsTextMap : std::false_type {};
template <class C>
struct IsTextMap<std::map<std::string, std::string, C>> : std::true_type {};
template <class H, class E>
struct IsTextMap<std::unordered_map<std::string, std::string, H, E>> : std::true_type {};

template <class M>
concept TextField = std::same_as<M, std::string> || std::same_as<M, core::SharedText>;

template <class M>
concept RecordFieldKind =
    (std::unsigned_integral<M> && !std::same_as<M, bool> && sizeof(M) <= 8) || std::same_as<M, double> ||
    std::same_as<M, float> || std::same_as<M, bool> || TextField<M> || std::same_as<M, std::optional<std::string>> ||
    std::same_as<M, std::optional<core::SharedText>> || std::same_as<M, core::UtcTime> || IsTextMap<M>::value;

template <class P>
struct MemberTraits;
template <class C, class M>
struct MemberTraits<M C::*> {
  using Class = C;
  using Field = M;
};

}  // namespace detail

// The value of a record field, as the getter of a property. `Accessor` is a data member
// pointer, or a function `R f(const T&)` / const member function returning a field kind.
template <class R>
concept RecordField = detail::RecordFieldKind<std::remove_cvref_t<R>>;

// Variant properties: true exactly when the enumeration field `Member` holds `Code`.
template <auto Member, auto Code>
bool is_variant(const typename detail::MemberTraits<decltype(Member)>::Class& record) {
  return record.*Member == Code;
}

}  // namespace verided::py

// Reading the record dicts of the enterprise area key by key: a key looked up in a dict (or
// a subclass), a value loaded by its C++ type with the binding layer's conversion errors,
// and the KeyError and "must be a dict" refusals the readers raise. Shared by the policy
// engine, the token manager and the Python-backed token store. Requires the interpreter
// lock.
#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <string>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/value.hpp"

namespace verided::py::enterprise_security {

ErrorValue key_error(std::string message);

// The value under `key` (a new reference, so a conversion that changes the dict cannot free
// it), or null when absent.
std::expected<PyRef, ErrorValue> dict_item(PyObject* dict, const char* key);

// `object` loaded as T, or the loader's pending error.
template <class T>
std::expected<T, ErrorValue> load_as(PyObject* object) {
  Loader<T> loader;
  if (!loader.load(object)) return std::unexpected(pending_error());
  return T(loader.get());
}

// The value under `key` loaded as T; absent is `missing` (a KeyError of that text).
template <class T>
std::expected<T, ErrorValue> required_item(PyObject* dict, const char* key, const char* missing) {
  auto item = dict_item(dict, key);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) return std::unexpected(key_error(missing));
  return load_as<T>(item->get());
}

// The value under `key` loaded as T, or none when the key is absent (None is not absent).
template <class T>
std::expected<std::optional<T>, ErrorValue> optional_item(PyObject* dict, const char* key) {
  auto item = dict_item(dict, key);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) return std::optional<T>{};
  auto loaded = load_as<T>(item->get());
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::optional<T>(std::move(*loaded));
}

// The same for a count, a lifetime or an instant: a bool is refused naming the key, since
// Python's True would otherwise stand for 1.
template <class T>
std::expected<std::optional<T>, ErrorValue> optional_count_item(PyObject* dict, const char* key) {
  auto item = dict_item(dict, key);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) return std::optional<T>{};
  if (auto refused = bool_count_refusal(item->get(), key)) return std::unexpected(std::move(*refused));
  auto loaded = load_as<T>(item->get());
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::optional<T>(std::move(*loaded));
}

// A dict with str keys whose values convert to Values, walked under the guard of changes
// during the walk; `not_dict` is the TypeError of anything else.
std::expected<core::ValueMap, ErrorValue> value_map_item(PyObject* object, const char* not_dict);

}  // namespace verided::py::enterprise_security

// The one mapping between Python objects and workflow values that every binding area
// uses: Python object to Value, Value to Python object, dict to ValueMap (text keys) and
// back, plus the JSON document conversion. Dictionaries made here list their keys in
// ascending order of the keys' UTF-8 bytes.
//
// Every function requires the interpreter lock, never releases it itself (though the
// Python code it may run, `isoformat` or `str`, can), and keeps no reference to its input.
// Failures leave a Python exception pending.
#pragma once

#include <Python.h>

#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/everyday_values.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "core/time.hpp"
#include "core/value.hpp"

namespace verided::py {

// Lists and dicts may nest at most this many levels inside a converted value.
inline constexpr int kMaxValueNesting = 128;

// One level of list or dict nesting for the duration of its conversion, counted per
// thread. Past the limit `ok()` is false and RecursionError "a value may nest at most 128
// levels of lists and dicts" is pending; every conversion of nested Python data uses it, so
// a self-containing or too deep value ends in that error instead of a native stack overflow.
class ValueNestingGuard {
 public:
  ValueNestingGuard();
  ~ValueNestingGuard();
  ValueNestingGuard(const ValueNestingGuard&) = delete;
  ValueNestingGuard& operator=(const ValueNestingGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// For an everyday object of `plain_form`: `convert(plain form)` (an optional result) under the
// nesting guard, or an empty result with the error pending when the object is refused or the
// guard's limit is reached. None when the object is of no everyday kind.
template <class Convert>
auto convert_plain_form(PyObject* object, Convert&& convert) -> std::optional<decltype(convert(object))> {
  using Converted = decltype(convert(object));
  PlainForm plain = plain_form(object);
  if (!plain.object && !plain.refused) return std::nullopt;
  if (plain.refused) return Converted{};
  ValueNestingGuard nesting;  // a 0-d object array may hold itself
  if (!nesting.ok()) return Converted{};
  return convert(plain.object.get());
}

// None, bool (exactly), int (64-bit, OverflowError beyond), float, str, bytes, list,
// dict, datetime/date/time instances (their isoformat text; pandas' NaT, its missing time,
// None as pandas writes it), UUIDs (their str) and the
// everyday values of `plain_form` (numpy scalars and arrays, tuples, paths, decimals and
// fractions) as the plain value they stand for; anything else is refused with TypeError
// "cannot convert Python type '{name}' to Verided Value".
std::optional<core::Value> py_to_value(PyObject* object);

// Keys must be str: TypeError "dict keys must be strings" otherwise.
std::optional<core::ValueMap> py_dict_to_value_map_checked(PyObject* dict);

// The dict argument of a database method (a dict or a subclass, checked by the caller):
// a key that is not a str raises "'{type}' object is not an instance of 'str'", a str key
// that cannot be encoded the interpreter's encoding error; a value's conversion error is
// raised unchanged. A dict that changes while it is read stops the conversion with
// "dictionary changed size during iteration" or "dictionary keys changed during iteration".
std::optional<core::ValueMap> py_dict_to_value_map(PyObject* dict);

// The same for a dict argument converted in a method's body; None (an absent dict) is
// the empty map.
std::optional<core::ValueMap> value_map_or_empty(const DictOrNone& dict);

// True for an object whose conversion to a Value and back gives an equal object of the same
// type: None, an exact bool, float or str (encodable as UTF-8), an exact int within 64 bits.
// A caller may keep such an object instead of making the round trip. Never raises.
bool converts_to_itself(PyObject* object);

// A text with its first eight bytes read as one big-endian number (zero-padded): two keys
// order as their texts' bytes do, most often decided by the one integer comparison.
struct TextSortKey {
  TextSortKey() = default;
  explicit TextSortKey(std::string_view t) : prefix(0), text(t) {
    if (t.size() >= 8) {
      std::memcpy(&prefix, t.data(), 8);
      if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
    } else {
      // Byte by byte: a short copy into the word would stall the load that follows it.
      for (std::size_t i = 0; i < t.size(); ++i)
        prefix |= std::uint64_t{static_cast<unsigned char>(t[i])} << (56 - 8 * i);
    }
  }
  std::uint64_t prefix;
  std::string_view text;

  friend std::strong_ordering operator<=>(const TextSortKey& a, const TextSortKey& b) {
    if (a.prefix != b.prefix) return a.prefix <=> b.prefix;
    return a.text.compare(b.text) <=> 0;
  }
  // Equal prefixes and sizes leave only the bytes past the eighth to compare.
  friend bool operator==(const TextSortKey& a, const TextSortKey& b) {
    const std::size_t n = a.text.size();
    return a.prefix == b.prefix && n == b.text.size() &&
           (n <= 8 || std::memcmp(a.text.data() + 8, b.text.data() + 8, n - 8) == 0);
  }
};

// A dict read as a record, as py_dict_to_value_map reads it (the same checks and errors):
// its entries in ascending UTF-8 order of the keys (of two keys with one text, the later),
// each value either kept (it converts to itself) or converted. What a record pass needs to
// build a new dict that equals the round trip, without a round trip for most values. A
// record of up to 32 entries is held without an allocation.
// Holds references to the keys and kept values: use and destroy under the lock.
class RecordEntries {
 public:
  struct Entry {
    TextSortKey key_text;     // valid while the entry's key lives
    PyObject* key;            // a str
    PyObject* kept;           // the value, or null when it was converted
    std::uint32_t converted;  // the index of the converted value
  };

  // Walks the entries in key order.
  class Iterator {
   public:
    Iterator(const Entry* entries, const std::uint32_t* at) : entries_(entries), at_(at) {}
    const Entry& operator*() const { return entries_[*at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const Entry* entries_;
    const std::uint32_t* at_;
  };

  RecordEntries() = default;
  RecordEntries(const RecordEntries&) = delete;
  RecordEntries& operator=(const RecordEntries&) = delete;
  ~RecordEntries();

  // Reads the dict; false with the error pending when a key or value is refused.
  bool read(PyObject* dict);

  Iterator begin() const { return {entries_, order_}; }
  Iterator end() const { return {entries_, order_ + ordered_}; }

  // The converted value of an entry that was not kept.
  const core::Value& converted(const Entry& entry) const { return converted_[entry.converted]; }
  // The entry's key for a new dict (a new reference): the key itself when it is an exact
  // str, else a new str of its text.
  static PyObject* new_key(const Entry& entry);

 private:
  static constexpr std::size_t kInline = 32;
  void order_keys();

  // The entries in the dict's order, and their indices in key order.
  Entry inline_entries_[kInline];
  std::uint32_t inline_order_[kInline];
  std::vector<Entry> spilled_entries_;
  std::vector<std::uint32_t> spilled_order_;
  Entry* entries_ = inline_entries_;
  std::uint32_t* order_ = inline_order_;
  std::size_t size_ = 0;
  std::size_t ordered_ = 0;
  std::vector<core::Value> converted_;
};

PyRef value_to_py(const core::Value& value);
PyRef value_map_to_py_dict(const core::ValueMap& map);

// Converts any number of values made in one go (a run's results, a nested document): a dict
// key met again is the str made for it the first time, so a key repeated across thousands
// of dicts is decoded and hashed once rather than once per dict. Keys are matched by their
// text, and the texts are read in place: the values converted must outlive the converter.
// Holds references: use and destroy under the lock.
class ValueToPy {
 public:
  ValueToPy() = default;
  ~ValueToPy();
  ValueToPy(const ValueToPy&) = delete;
  ValueToPy& operator=(const ValueToPy&) = delete;

  // A new reference, or null with the error pending.
  PyRef value(const core::Value& value);
  PyRef map(const core::ValueMap& map);
  // A value that is neither an array nor an object, which needs no converter.
  static PyRef scalar(const core::Value& value);

 private:
  // Keys up to this length are shared; longer ones rarely repeat.
  static constexpr std::size_t kSharedKeyBytes = 32;
  static constexpr std::size_t kSlots = 64;
  struct Slot {
    std::string_view text;
    PyObject* str;
  };

  // The key's str as a new reference, or null with the error pending.
  PyObject* key(std::string_view text);
  PyRef array(const core::Array& items);

  // A slot is read only once its bit in `used_` is set, so a converter of one small value
  // costs no clearing of the table.
  static_assert(kSlots <= 64, "one bit of used_ per slot");
  std::uint64_t used_ = 0;
  Slot slots_[kSlots];
};

// Dictionaries of result rows that share their column names: each name's str is made once
// and reused for every later row (rows of one result list their columns alike, so the
// lookup is by position first). Holds references: use and destroy under the lock.
//
// Rows laid out as a table take two steps: `key_objects` gives the strs of the table's keys
// once (borrowed: they live as long as the maker), and `make` builds each row's dict from
// them and the row's values, in key order.
class RowDictMaker {
 public:
  PyRef make(const core::ValueMap& row);
  // None with the error pending when a str cannot be made.
  std::optional<std::vector<PyObject*>> key_objects(std::span<const core::SharedText> keys);
  PyRef make(std::span<PyObject* const> keys, std::span<const core::Value> values);

 private:
  PyObject* key(std::size_t position, std::string_view name);
  std::vector<std::pair<std::string, PyRef>> keys_;
};

// The type is named "UUID" and comes from the module "uuid".
bool is_uuid(PyObject* object);

// A JSON document value as plain Python data; integers keep their exact value.
PyRef json_to_py(const core::json::Json& value);

// Python to JSON by the one conversion of json_values.hpp (the value converter's rules,
// a refusal naming the field), the root unnamed.
std::optional<core::json::Json> py_to_json_value(PyObject* object);
std::optional<core::json::JsonObject> py_dict_to_json_object(PyObject* dict);

// The JSON value of plain data, equal to what Python's `json.dumps` with its defaults and
// the native JSON reader make of it together: exact dicts with str keys, exact lists, str,
// bool, None, exact ints within the signed 64-bit range and finite exact floats (whose
// shortest text reads back as the same double), nested less deeply than the reader allows.
// Runs no Python code. Anything else (a tuple, a subclass, a key that is not a str, NaN,
// a str that cannot be encoded) gives none and leaves no error pending: the caller then goes
// through `json.dumps`, whose result or exception the data decides.
std::optional<core::json::Json> plain_json_value(PyObject* object);

// JSON to Python, as json_to_py: every integer exact.
PyRef json_value_to_py(const core::json::Json& value);

// Arguments and results typed as values.
template <>
struct Loader<core::Value> {
  bool load(PyObject* o) {
    value = py_to_value(o);
    return value.has_value();
  }
  core::Value&& get() { return std::move(*value); }
  std::optional<core::Value> value;
};

template <>
struct Loader<core::ValueMap> {
  bool load(PyObject* o) {
    if (!PyDict_Check(o)) {
      raise_type_mismatch(o, "dict");
      return false;
    }
    value = py_dict_to_value_map_checked(o);
    return value.has_value();
  }
  core::ValueMap&& get() { return std::move(*value); }
  std::optional<core::ValueMap> value;
};

template <>
struct ToPython<core::Value> {
  static PyObject* convert(const core::Value& v) { return value_to_py(v).release(); }
};
template <>
struct ToPython<core::ValueMap> {
  static PyObject* convert(const core::ValueMap& v) { return value_map_to_py_dict(v).release(); }
};
// A list of rows: one dict per row, the column names made once for the whole list.
template <>
struct ToPython<std::vector<core::ValueMap>> {
  static PyObject* convert(const std::vector<core::ValueMap>& rows) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return nullptr;
    RowDictMaker maker;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      PyRef row = maker.make(rows[i]);
      if (!row) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row.release());  // steals the row
    }
    return list.release();
  }
};
template <>
struct ToPython<core::json::Json> {
  static PyObject* convert(const core::json::Json& v) { return json_to_py(v).release(); }
};

// A UTC timestamp field reads as RFC 3339 text with the offset "+00:00".
template <>
struct ToPython<core::UtcTime> {
  static PyObject* convert(const core::UtcTime& t) { return ToPython<std::string>::convert(core::rfc3339_utc(t)); }
};

}  // namespace verided::py

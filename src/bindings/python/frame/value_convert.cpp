#include "bindings/python/frame/value_convert.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/once_cell.hpp"

namespace verided::py {

namespace {

thread_local int nesting_depth = 0;

// (datetime.datetime, datetime.date, datetime.time), looked up once per process.
GilOnceCell g_datetime_types;

PyObject* datetime_types() {
  return g_datetime_types.get_or_init([]() -> PyObject* {
    PyRef module = PyRef::steal(PyImport_ImportModule("datetime"));
    if (!module) return nullptr;
    PyRef dt = PyRef::steal(PyObject_GetAttrString(module.get(), "datetime"));
    PyRef date = dt ? PyRef::steal(PyObject_GetAttrString(module.get(), "date")) : PyRef{};
    PyRef time = date ? PyRef::steal(PyObject_GetAttrString(module.get(), "time")) : PyRef{};
    if (!time) return nullptr;
    return PyTuple_Pack(3, dt.get(), date.get(), time.get());
  });
}

PyRef text(std::string_view s) {
  return PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// The object's str() text as a String value; the interpreter's error otherwise.
std::optional<core::Value> str_text_value(PyObject* s) {
  if (!PyUnicode_Check(s)) {
    raise_type_mismatch(s, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s, &size);
  if (utf8 == nullptr) return std::nullopt;
  return core::Value::from_str(std::string_view(utf8, static_cast<std::size_t>(size)));
}

bool attr_text_is(PyObject* type, const char* attr, std::string_view expected) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(type, attr));
  PyRef s = value ? PyRef::steal(PyObject_Str(value.get())) : PyRef{};
  Py_ssize_t size = 0;
  const char* utf8 = s ? PyUnicode_AsUTF8AndSize(s.get(), &size) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(utf8, static_cast<std::size_t>(size)) == expected;
}

}  // namespace

ValueNestingGuard::ValueNestingGuard() : ok_(++nesting_depth <= kMaxValueNesting) {
  if (!ok_) PyErr_SetString(PyExc_RecursionError, "a value may nest at most 128 levels of lists and dicts");
}

ValueNestingGuard::~ValueNestingGuard() { --nesting_depth; }

bool is_uuid(PyObject* object) {
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  return attr_text_is(type, "__name__", "UUID") && attr_text_is(type, "__module__", "uuid");
}

std::optional<core::Value> py_to_value(PyObject* o) {
  if (o == Py_None) return core::Value();
  if (Py_TYPE(o) == &PyBool_Type) return core::Value(o == Py_True);
  if (PyLong_Check(o)) {
    long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) return std::nullopt;
    return core::Value(static_cast<std::int64_t>(v));
  }
  if (PyFloat_Check(o)) {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
    return core::Value(v);
  }
  if (PyUnicode_Check(o)) return str_text_value(o);
  if (PyBytes_Check(o)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(o, &data, &size) < 0) return std::nullopt;
    return core::Value::bytes(std::string_view(data, static_cast<std::size_t>(size)));
  }
  if (PyList_Check(o)) {
    // A list or dict may contain itself, and the interpreter's recursion limit can be set
    // high: values are refused past a fixed nesting depth, before they can exhaust a stack
    // here or in any later walk over them.
    ValueNestingGuard nesting;
    if (!nesting.ok()) return std::nullopt;
    const Py_ssize_t initial = PyList_Size(o);
    core::Array items;
    items.reserve(static_cast<std::size_t>(initial));
    // Converting an element may run Python code that shrinks or grows the list: the bound
    // is taken again before every element, never beyond the starting length.
    for (Py_ssize_t i = 0; i < std::min(initial, PyList_Size(o)); ++i) {
      PyRef item = PyRef::borrow(PyList_GetItem(o, i));
      if (!item) return std::nullopt;
      auto v = py_to_value(item.get());
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
    }
    return core::Value(std::move(items));
  }
  if (PyDict_Check(o)) {
    ValueNestingGuard nesting;
    if (!nesting.ok()) return std::nullopt;
    auto map = py_dict_to_value_map_checked(o);
    if (!map) return std::nullopt;
    return core::Value(std::move(*map));
  }
  if (auto plain = convert_plain_form(o, py_to_value)) return std::move(*plain);
  if (is_pandas_nat(o)) return core::Value();  // pandas' missing time, which pandas writes as null
  PyObject* dt_types = datetime_types();
  if (dt_types == nullptr) return std::nullopt;
  int is_dt = PyObject_IsInstance(o, dt_types);
  if (is_dt < 0) return std::nullopt;
  if (is_dt) {
    PyRef iso = PyRef::steal(PyObject_CallMethod(o, "isoformat", nullptr));
    if (!iso) return std::nullopt;
    return str_text_value(iso.get());
  }
  if (is_uuid(o)) {
    PyRef s = PyRef::steal(PyObject_Str(o));
    if (!s) return std::nullopt;
    return str_text_value(s.get());
  }
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
  if (!name) return std::nullopt;
  PyRef name_text = PyRef::steal(PyObject_Str(name.get()));
  const char* utf8 = name_text ? PyUnicode_AsUTF8AndSize(name_text.get(), nullptr) : nullptr;
  if (utf8 == nullptr) return std::nullopt;
  type_error(fmt::format("cannot convert Python type '{}' to Verided Value", utf8)).raise();
  return std::nullopt;
}

namespace {

// How a key that is not a str is refused.
enum class KeyRefusal { DictKeysMustBeStrings, NotAnInstanceOfStr };

// Walks the dict's entries in its own order, giving each str key's UTF-8 text and the value
// to `take(key, key_text, value)`, which returns false with an error pending to stop. A key
// that is not a str is refused as `refusal` says; a dict that changes size meanwhile stops
// the walk. False with the error pending when the walk stopped.
template <class Take>
bool walk_dict(PyObject* dict, KeyRefusal refusal, Take&& take) {
  // Plain reference counting below: the lock is held throughout, and this loop is hot.
  Py_INCREF(dict);
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t pos = 0, seen = 0;
  PyObject *key = nullptr, *value = nullptr;
  bool failed = false;
  while (!failed && PyDict_Next(dict, &pos, &key, &value)) {
    if (++seen > size) {
      raise_internal_fault("dictionary keys changed during iteration");
      failed = true;
      break;
    }
    Py_INCREF(key);  // the value's own code (isoformat, str) may mutate the dict
    Py_INCREF(value);
    Py_ssize_t key_size = 0;
    const bool is_str = Py_IS_TYPE(key, &PyUnicode_Type) || PyUnicode_Check(key);  // exact first: no call
    const char* key_text = is_str ? PyUnicode_AsUTF8AndSize(key, &key_size) : nullptr;
    if (key_text == nullptr) {
      // A str key that cannot be encoded keeps the interpreter's encoding error.
      if (!is_str || refusal == KeyRefusal::DictKeysMustBeStrings) {
        PyErr_Clear();
        if (refusal == KeyRefusal::DictKeysMustBeStrings)
          type_error("dict keys must be strings").raise();
        else
          raise_type_mismatch(key, "str");
      }
      failed = true;
    } else if (!take(key, std::string_view(key_text, static_cast<std::size_t>(key_size)), value)) {
      failed = true;
    } else if (PyDict_Size(dict) != size) {
      raise_internal_fault("dictionary changed size during iteration");
      failed = true;
    }
    Py_DECREF(value);
    Py_DECREF(key);
  }
  Py_DECREF(dict);
  return !failed;
}

std::optional<core::ValueMap> dict_to_value_map(PyObject* dict, KeyRefusal refusal) {
  core::ValueMap::Entries entries;
  entries.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  const bool walked = walk_dict(dict, refusal, [&](PyObject*, std::string_view key, PyObject* value) {
    auto converted = py_to_value(value);
    if (!converted) return false;
    entries.emplace_back(core::SharedText(key), std::move(*converted));
    return true;
  });
  if (!walked) return std::nullopt;
  return core::ValueMap::from_entries(std::move(entries));  // sorted; a repeated key keeps its last value
}

}  // namespace

std::optional<core::ValueMap> py_dict_to_value_map_checked(PyObject* dict) {
  return dict_to_value_map(dict, KeyRefusal::DictKeysMustBeStrings);
}

std::optional<core::ValueMap> py_dict_to_value_map(PyObject* dict) {
  return dict_to_value_map(dict, KeyRefusal::NotAnInstanceOfStr);
}

bool converts_to_itself(PyObject* o) {
  if (o == Py_None || Py_IS_TYPE(o, &PyBool_Type) || Py_IS_TYPE(o, &PyFloat_Type)) return true;
  if (Py_IS_TYPE(o, &PyUnicode_Type)) {
    if (PyUnicode_AsUTF8AndSize(o, nullptr) != nullptr) return true;
    PyErr_Clear();  // a lone surrogate: the conversion raises it
    return false;
  }
  if (Py_IS_TYPE(o, &PyLong_Type)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return overflow == 0;
  }
  return false;
}

namespace {

// Asks for every key and value of the dict to be brought into the cache at once, before a
// walk reads them one after another: a large batch of records lives far out of the cache,
// and the walk would otherwise wait on each object's first read in turn.
void prefetch_entries(PyObject* dict) {
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    __builtin_prefetch(key);
    __builtin_prefetch(value);
  }
}

}  // namespace

bool RecordEntries::read(PyObject* dict) {
  if (const auto size = static_cast<std::size_t>(PyDict_Size(dict)); size > kInline) {
    spilled_entries_.resize(size);
    spilled_order_.resize(size);
    entries_ = spilled_entries_.data();
    order_ = spilled_order_.data();
  }
  prefetch_entries(dict);
  const bool walked =
      walk_dict(dict, KeyRefusal::NotAnInstanceOfStr, [&](PyObject* key, std::string_view text, PyObject* value) {
        Entry& entry = entries_[size_];
        if (converts_to_itself(value)) {
          entry.kept = Py_NewRef(value);
        } else {
          auto converted = py_to_value(value);
          if (!converted) return false;
          entry.kept = nullptr;
          entry.converted = static_cast<std::uint32_t>(converted_.size());
          converted_.push_back(std::move(*converted));
        }
        entry.key = Py_NewRef(key);
        entry.key_text = TextSortKey(text);
        ++size_;
        return true;
      });
  if (!walked) return false;
  order_keys();
  return true;
}

namespace {

// The key order of the last record sorted, with that record's key texts in its dict's order:
// a record with the same texts in the same order (the next row of a batch of one shape)
// takes the order without sorting. Guarded by the interpreter lock.
class LastKeyOrder {
 public:
  using Entry = RecordEntries::Entry;

  bool matches(const Entry* entries, std::size_t size) const {
    if (size != keys_.size()) return false;
    for (std::size_t i = 0; i < size; ++i)
      if (!(entries[i].key_text == keys_[i])) return false;
    return true;
  }
  const std::vector<std::uint32_t>& order() const { return order_; }

  void keep(const Entry* entries, std::size_t size, const std::uint32_t* order, std::size_t ordered) {
    texts_.clear();
    for (std::size_t i = 0; i < size; ++i) texts_ += entries[i].key_text.text;
    keys_.clear();
    std::size_t at = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t n = entries[i].key_text.text.size();
      keys_.emplace_back(std::string_view(texts_).substr(at, n));
      at += n;
    }
    order_.assign(order, order + ordered);
  }

 private:
  std::string texts_;              // the texts, one after another
  std::vector<TextSortKey> keys_;  // views into texts_
  std::vector<std::uint32_t> order_;
};

LastKeyOrder& last_key_order() {
  static auto* last = new LastKeyOrder();  // never destroyed: records may be read at exit
  return *last;
}

}  // namespace

// Ascending UTF-8 order; of two equal keys the later one stays, as in a ValueMap.
void RecordEntries::order_keys() {
  LastKeyOrder& last = last_key_order();
  if (last.matches(entries_, size_)) {
    std::copy(last.order().begin(), last.order().end(), order_);
    ordered_ = last.order().size();
    return;
  }
  auto before = [this](std::uint32_t a, std::uint32_t b) {
    const auto order = entries_[a].key_text <=> entries_[b].key_text;
    return order < 0 || (order == 0 && a < b);
  };
  for (std::uint32_t i = 0; i < size_; ++i) order_[i] = i;
  if (size_ > kInline) {
    std::sort(order_, order_ + size_, before);
  } else {
    // Few entries, which an insertion sort orders fastest.
    for (std::size_t i = 1; i < size_; ++i) {
      const std::uint32_t moving = order_[i];
      std::size_t j = i;
      for (; j > 0 && before(moving, order_[j - 1]); --j) order_[j] = order_[j - 1];
      order_[j] = moving;
    }
  }
  ordered_ = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    const bool repeated = i + 1 < size_ && entries_[order_[i]].key_text == entries_[order_[i + 1]].key_text;
    if (!repeated) order_[ordered_++] = order_[i];
  }
  last.keep(entries_, size_, order_, ordered_);
}

RecordEntries::~RecordEntries() {
  for (std::size_t i = 0; i < size_; ++i) {
    Py_DECREF(entries_[i].key);
    Py_XDECREF(entries_[i].kept);
  }
}

PyObject* RecordEntries::new_key(const Entry& entry) {
  if (Py_IS_TYPE(entry.key, &PyUnicode_Type)) return Py_NewRef(entry.key);
  return text(entry.key_text.text).release();
}

std::optional<core::ValueMap> value_map_or_empty(const DictOrNone& dict) {
  if (!dict) return core::ValueMap();
  return py_dict_to_value_map_checked(dict->dict.get());
}

PyRef value_map_to_py_dict(const core::ValueMap& map) { return ValueToPy().map(map); }

PyObject* RowDictMaker::key(std::size_t position, std::string_view name) {
  if (position < keys_.size() && keys_[position].first == name) return keys_[position].second.get();
  for (const auto& [text, object] : keys_)
    if (text == name) return object.get();
  PyRef made = PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  if (!made) return nullptr;
  keys_.emplace_back(std::string(name), std::move(made));
  return keys_.back().second.get();
}

PyRef RowDictMaker::make(const core::ValueMap& row) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  std::size_t position = 0;
  for (const auto& [name, value] : row) {
    PyObject* k = key(position++, std::string_view(name.data(), name.size()));
    if (k == nullptr) return {};
    PyRef v = value_to_py(value);
    if (!v || PyDict_SetItem(dict.get(), k, v.get()) < 0) return {};
  }
  return dict;
}

std::optional<std::vector<PyObject*>> RowDictMaker::key_objects(std::span<const core::SharedText> keys) {
  std::vector<PyObject*> objects;
  objects.reserve(keys.size());
  for (std::size_t position = 0; position < keys.size(); ++position) {
    PyObject* k = key(position, keys[position].view());
    if (k == nullptr) return std::nullopt;
    objects.push_back(k);
  }
  return objects;
}

PyRef RowDictMaker::make(std::span<PyObject* const> keys, std::span<const core::Value> values) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (std::size_t k = 0; k < keys.size(); ++k) {
    PyRef v = value_to_py(values[k]);
    if (!v || PyDict_SetItem(dict.get(), keys[k], v.get()) < 0) return {};
  }
  return dict;
}

PyRef value_to_py(const core::Value& value) {
  using K = core::Value::Kind;
  switch (value.kind()) {
    case K::Array:
    case K::Object:
      return ValueToPy().value(value);
    default:
      return ValueToPy::scalar(value);
  }
}

ValueToPy::~ValueToPy() {
  for (std::uint64_t left = used_; left != 0; left &= left - 1) Py_DECREF(slots_[std::countr_zero(left)].str);
}

PyObject* ValueToPy::key(std::string_view text) {
  if (text.size() > kSharedKeyBytes)
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  std::uint32_t hash = 2166136261u;  // FNV-1a: keys are short
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  const std::size_t index = (hash ^ (hash >> 16)) % kSlots;
  const std::uint64_t bit = std::uint64_t{1} << index;
  Slot& slot = slots_[index];
  const bool held = (used_ & bit) != 0;
  if (held && slot.text == text) return Py_NewRef(slot.str);
  PyObject* made = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (made == nullptr) return nullptr;
  if (held) Py_DECREF(slot.str);
  slot = Slot{text, Py_NewRef(made)};
  used_ |= bit;
  return made;
}

PyRef ValueToPy::map(const core::ValueMap& map) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [key_text, value] : map) {
    PyObject* v = this->value(value).release();
    if (v == nullptr) return {};
    PyObject* k = key(key_text.view());
    int rc = k != nullptr ? PyDict_SetItem(dict.get(), k, v) : -1;
    Py_XDECREF(k);
    Py_DECREF(v);
    if (rc < 0) return {};
  }
  return dict;
}

PyRef ValueToPy::array(const core::Array& items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef item = value(items[i]);
    if (!item) return {};
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyRef ValueToPy::value(const core::Value& value) {
  using K = core::Value::Kind;
  const bool container = value.kind() == K::Array || value.kind() == K::Object;
  if (!container) return scalar(value);
  if (Py_EnterRecursiveCall(" while converting a Verided Value")) return {};
  PyRef made = value.kind() == K::Array ? array(value.as_array()) : map(value.as_object());
  Py_LeaveRecursiveCall();
  return made;
}

PyRef ValueToPy::scalar(const core::Value& value) {
  using K = core::Value::Kind;
  switch (value.kind()) {
    case K::Null:
      return PyRef::borrow(Py_None);
    case K::Bool:
      return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
    case K::Integer:
      return PyRef::steal(PyLong_FromLongLong(value.as_integer()));
    case K::Float:
      return PyRef::steal(PyFloat_FromDouble(value.as_float()));
    case K::String:
      return text(value.as_string().view());
    case K::Bytes: {
      auto b = value.as_bytes().view();
      return PyRef::steal(PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size())));
    }
    case K::Array:
    case K::Object:
      break;
  }
  return PyRef::borrow(Py_None);
}

PyRef json_to_py(const core::json::Json& value) {
  using K = core::json::Json::Kind;
  switch (value.kind()) {
    case K::Null:
      return PyRef::borrow(Py_None);
    case K::Bool:
      return PyRef::borrow(*value.if_bool() ? Py_True : Py_False);
    case K::Int:
      return PyRef::steal(PyLong_FromLongLong(value.as_int()));
    case K::UInt:
      return PyRef::steal(PyLong_FromUnsignedLongLong(value.as_uint()));
    case K::Float:
      // An integer written beyond 64 bits stays the exact int it was written as.
      if (const std::string* written = value.float_text();
          written != nullptr && written->find_first_of(".eE") == std::string::npos)
        return PyRef::steal(PyLong_FromString(written->c_str(), nullptr, 10));
      return PyRef::steal(PyFloat_FromDouble(value.as_float()));
    case K::String:
      return text(*value.if_string());
    case K::Array: {
      if (Py_EnterRecursiveCall(" while converting a JSON document")) return {};
      struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
      } leave;
      PyRef list = PyRef::steal(PyList_New(0));
      if (!list) return {};
      for (const auto& item : value.as_array()) {
        PyRef converted = json_to_py(item);
        if (!converted || PyList_Append(list.get(), converted.get()) < 0) return {};
      }
      return list;
    }
    case K::Object: {
      if (Py_EnterRecursiveCall(" while converting a JSON document")) return {};
      struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
      } leave;
      PyRef dict = PyRef::steal(PyDict_New());
      if (!dict) return {};
      for (const auto& [key, member] : value.as_object()) {
        PyRef v = json_to_py(member);
        PyRef k = v ? text(key) : PyRef{};
        if (!k || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return {};
      }
      return dict;
    }
  }
  return PyRef::borrow(Py_None);
}

namespace {

// Below the JSON reader's nesting limit, so that a value it would refuse goes the long way
// and meets the reader's own error there.
constexpr int kPlainJsonDepth = 100;

std::optional<core::json::Json> plain_json_at(PyObject* o, int depth) {
  using core::json::Json;
  if (o == Py_None) return Json(nullptr);
  if (PyBool_Check(o)) return Json(o == Py_True);
  if (PyUnicode_CheckExact(o)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (text == nullptr) {
      PyErr_Clear();  // a lone surrogate: json.dumps escapes it and the reader refuses it
      return std::nullopt;
    }
    return Json(std::string(text, static_cast<std::size_t>(size)));
  }
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return std::nullopt;
    }
    return Json(static_cast<std::int64_t>(v));
  }
  if (PyFloat_CheckExact(o)) {
    const double v = PyFloat_AsDouble(o);
    if (!std::isfinite(v)) return std::nullopt;
    return Json(v);
  }
  if (depth >= kPlainJsonDepth) return std::nullopt;
  if (PyList_CheckExact(o)) {
    const Py_ssize_t n = PyList_Size(o);
    Json::Array items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      auto item = plain_json_at(PyList_GetItem(o, i), depth + 1);  // borrowed
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    }
    return Json(std::move(items));
  }
  if (PyDict_CheckExact(o)) {
    std::vector<core::json::JsonObject::Member> members;
    members.reserve(static_cast<std::size_t>(PyDict_Size(o)));
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(o, &at, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) return std::nullopt;
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key, &size);
      if (text == nullptr) {
        PyErr_Clear();
        return std::nullopt;
      }
      auto member = plain_json_at(value, depth + 1);
      if (!member) return std::nullopt;
      members.emplace_back(std::string(text, static_cast<std::size_t>(size)), std::move(*member));
    }
    return Json(core::json::JsonObject::from_members(std::move(members)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<core::json::Json> plain_json_value(PyObject* object) { return plain_json_at(object, 0); }

}  // namespace verided::py

/*
 * Turns a Python dict into checked settings, or into an ErrorValue carrying the Python exception
 * type and text to raise. Data passes through three stages: the keys are compared with the
 * declared ones, the values are converted into a ValueMap, and the node settings' reader applies
 * the declaration to that map. A failure at any stage ends the read, and a reader's NodeError is
 * translated into a KeyError, TypeError or ValueError. The key check can also be called alone, and
 * it leaves the values untouched.
 */
#include "bindings/python/frame/config_dict.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/value_convert.hpp"
#include "core/nearest_name.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace {

namespace tf = core::text_forms;
using ::verided::workflow::NodeError;
using SettingDef = ConfigKey;
using SettingKind = ConfigKind;

// The key as text, or the TypeError of a key that is not a str.
std::expected<std::string, ErrorValue> key_text(PyObject* key, std::string_view owner) {
  if (!PyUnicode_Check(key))
    return std::unexpected(type_error(fmt::format("{} key: {}", owner, type_mismatch_message(key, "str"))));
  Py_ssize_t size = 0;
  // Fails with an exception pending when the str has no UTF-8 form, such as one holding a lone
  // surrogate. The buffer belongs to `key`, so the text is copied out, by size, which keeps
  // embedded NULs.
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (text == nullptr) return std::unexpected(pending_error());
  return std::string(text, static_cast<std::size_t>(size));
}

// `unknown` must not be empty, since its first entry is read for the suggestion.
std::string unknown_keys_message(std::string_view owner, const std::vector<std::string>& unknown,
                                 std::span<const std::string_view> known) {
  const std::vector<std::string> listed(known.begin(), known.end());
  std::string text =
      fmt::format("unknown key(s) for {}: {} (known: {})", owner, tf::string_list_debug(unknown), tf::string_list_debug(listed));
  if (auto near = core::nearest_names(unknown.front(), known, 1); !near.empty())
    text += fmt::format(" (did you mean {}?)", tf::string_debug(near.front()));
  return text;
}

// Whether the given value is of the declared kind at all (its bounds aside): what tells a
// TypeError from a ValueError.
bool of_kind(SettingKind kind, const core::Value& given) {
  switch (kind) {
    case SettingKind::Bool: return given.is_bool();
    case SettingKind::Count:
    case SettingKind::Integer: return given.is_integer();
    case SettingKind::Number: return given.is_number();
    case SettingKind::Text:
    case SettingKind::Word: return given.is_string();
    case SettingKind::Texts:
    case SettingKind::Words:
    case SettingKind::Array: return given.is_array();
    case SettingKind::Object: return given.is_object();
    case SettingKind::Any: return true;
  }
  return true;
}

// `given` must be the map the reader was run on: the refused value is looked up there again to
// choose the exception type.
ErrorValue refusal(const NodeError& error, std::string_view owner, const ConfigKeys& declared,
                   const core::ValueMap& given) {
  if (const auto* missing = error.get_if<::verided::workflow::node_errors::MissingInput>())
    return ErrorValue{ErrorType{&PyExc_KeyError}, fmt::format("{} missing {}", owner, tf::string_debug(missing->name))};
  if (const auto* invalid = error.get_if<::verided::workflow::node_errors::InvalidInput>()) {
    std::string text = fmt::format("{}: {} must be {}, got {}", owner, tf::string_debug(invalid->name),
                                   invalid->expected, invalid->got);
    const SettingDef* def = declared.find(invalid->name);
    const core::Value* value = given.find(invalid->name);
    // For a Count key, the text "3" is not an integer and gives a TypeError, while an integer
    // refused for its bounds passes `of_kind` and gives a ValueError. A name missing from either
    // lookup also falls to ValueError.
    if (def && value && !of_kind(def->kind, *value)) return type_error(std::move(text));
    return value_error(std::move(text));
  }
  return value_error(fmt::format("{}: {}", owner, error.message()));
}

// The dict's values as Values, key by key, so a value the converter refuses (an int past 64
// bits, a Decimal no double holds) carries a note naming its key.
std::expected<core::ValueMap, ErrorValue> config_values(PyObject* dict, std::string_view owner) {
  // The items as they are now: a conversion may run Python code that changes the dict.
  PyRef items = PyRef::steal(PyDict_Items(dict));
  if (!items) return std::unexpected(pending_error());
  core::ValueMap out;
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);  // borrowed from the list we hold
    auto text = key_text(PyTuple_GetItem(item, 0), owner);
    if (!text) return std::unexpected(std::move(text.error()));
    auto converted = py_to_value(PyTuple_GetItem(item, 1));
    if (!converted) {
      // The note attaches to the exception still pending from the converter, so it must come
      // before `pending_error` collects it.
      add_note_to_pending(fmt::format("while processing {} key '{}'", owner, *text));
      return std::unexpected(pending_error());
    }
    out.insert(core::SharedText(*text), std::move(*converted));
  }
  return out;
}

}  // namespace

std::expected<void, ErrorValue> refuse_unknown_keys(PyObject* dict, std::string_view owner,
                                                    std::span<const std::string_view> known) {
  std::vector<std::string> unknown;
  Py_ssize_t at = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // PyDict_Next lends its references and needs the dict unchanged while it walks; the body only
  // reads key text and compares it.
  while (PyDict_Next(dict, &at, &key, &value)) {
    auto text = key_text(key, owner);
    if (!text) return std::unexpected(std::move(text.error()));
    bool declared = false;
    for (std::string_view k : known) declared = declared || k == *text;
    // Unknown keys are gathered in dict order so that one message lists them all, whereas a key
    // that is not a str ends the walk at once.
    if (!declared) unknown.push_back(std::move(*text));
  }
  if (unknown.empty()) return {};
  return std::unexpected(value_error(unknown_keys_message(owner, unknown, known)));
}

std::expected<ConfigValues, ErrorValue> read_config_dict(PyObject* dict, std::string_view owner,
                                                         const ConfigKeys& declared) {
  core::ValueMap given;
  if (dict != nullptr && dict != Py_None) {
    std::vector<std::string_view> known;
    for (const SettingDef& s : declared.entries) known.push_back(s.key);
    // Runs before any value is converted, so an unknown key is reported even when its value could
    // not be converted.
    if (auto checked = refuse_unknown_keys(dict, owner, known); !checked) return std::unexpected(std::move(checked.error()));
    auto converted = config_values(dict, owner);
    if (!converted) return std::unexpected(std::move(converted.error()));
    given = std::move(*converted);
  }
  // Also runs on the empty map left by a null or None dict, so defaults and missing required keys
  // are handled the same way there.
  auto read = ::verided::nodes::settings::read_when_made(owner, declared, given);
  if (!read) return std::unexpected(refusal(read.error(), owner, declared, given));
  return std::move(*read);
}

}  // namespace verided::py

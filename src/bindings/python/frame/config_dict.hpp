// The one reader of a Python config dict (and of a call's `**options`): a class declares the
// keys it reads, each with its kind, default and bounds, in the same declaration a node type
// uses for its settings (workflow/node_settings.hpp), and the dict is read by the node
// settings' reader. So a key the class does not declare is refused with the nearest declared
// one ("did you mean"), never passed over; a value of another kind is refused (a bool is
// never a count or a number); a count or number outside its bounds (NaN and infinity
// included) is refused naming the key; an absent key, or None, takes the default.
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>
#include <span>
#include <string_view>

#include "bindings/python/frame/errors.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node_settings.hpp"

namespace verided::py {

using ConfigValues = ::verided::nodes::settings::Values;
// A class's declared keys: one entry per key, read when the object is made
// (`.read = ConfigRead::Construction`).
using ConfigKeys = ::verided::workflow::NodeSettings;
using ConfigKey = ::verided::workflow::SettingDef;
using ConfigKind = ::verided::workflow::SettingKind;
using ConfigRead = ::verided::workflow::SettingRead;

// Refuses a key of `dict` that is not among `known`: ValueError "unknown key(s) for {owner}:
// [...] (known: [...])" with " (did you mean \"...\"?)" when a known key is near the first
// one; a key that is not a str is a TypeError. For dicts whose values the caller reads itself.
std::expected<void, ErrorValue> refuse_unknown_keys(PyObject* dict, std::string_view owner,
                                                    std::span<const std::string_view> known);

// `dict` (a dict, or None for an empty one) read against `declared`, every entry of which is
// read when the object is made: the key check above, then each declared key by its kind. A
// value of the wrong kind is a TypeError, one outside its bounds a ValueError, a required key
// without a value a KeyError, each naming the key and `owner`.
std::expected<ConfigValues, ErrorValue> read_config_dict(PyObject* dict, std::string_view owner,
                                                         const ConfigKeys& declared);

}  // namespace verided::py

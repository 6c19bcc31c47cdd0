// The signed lineage records as Python classes: `VrixDelegationRecord`, `VrixAuditAnchor`
// and `VrixGenesisRecord`, each holding its own copy of one native record that never changes.
// They share one wire form with the other languages: a JSON object with a top-level `alg_id`.
// Reading a wire dict is strict (`read_wire_dict`: the dict is read as Python's `json` and
// the native reader would read it, the top-level `alg_id` must be an active token) and every record read
// is re-verified before an object is made; writing goes through native JSON text and
// `json.loads`, and `to_json` is `json.dumps` of that dict.
//
// Thread safety: requires the interpreter lock; the records are immutable.
#pragma once

#include <Python.h>

#include <expected>
#include <string>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/json/json.hpp"
#include "vrix/delegation.hpp"
#include "vrix/lineage.hpp"

namespace verided::py::vrix {

struct PyDelegationRecord {
  ::verided::vrix::delegation::DelegationRecord record;
};

struct PyAuditAnchor {
  ::verided::vrix::AuditAnchor anchor;
};

struct PyGenesisRecord {
  ::verided::vrix::GenesisRecord record;
};

// The texts one record class uses while reading its wire dict.
struct WireTexts {
  std::string_view invalid_prefix;      // "invalid record dict: "
  std::string_view not_object;          // "record dict must be a JSON object"
  std::string_view what;                // "record", in the missing-alg_id text
  std::string_view deserialize_prefix;  // "cannot deserialize genesis record: "
};

// Steps shared by every record class: the dict's JSON value (plain data read directly, the
// rest through `json.dumps`, its exception unchanged, and the native reader), an object with
// a top-level `alg_id` string naming an active token.
// The object is returned whole, `alg_id` included.
std::expected<core::json::Json, ErrorValue> read_wire_dict(const DictArg& data, const WireTexts& texts);

// `json.loads` of native JSON text.
PyRef dict_from_json_text(const std::string& text);
// `json.dumps` of a dict made by `to_dict`, with the module's default settings.
std::expected<std::string, ErrorValue> json_dumps(PyObject* dict);
// `to_json`: the `json.dumps` text of a dict made by `to_dict` as a str; null (the
// exception pending) when the dict is null or the dump fails.
PyRef json_text_of(PyRef dict);

// A record's dict through the native record writer's text and `json.loads`.
template <class Record>
PyRef written_dict(const Record& record) {
  std::string text;
  record.serialize(text);
  return dict_from_json_text(text);
}

// The prefix of the message when a record read from a wire dict fails its signature check.
inline constexpr std::string_view kReverifyPrefix = "signature re-verification failed: ";

// A record read from its wire dict with its own reader (`deserialize`) and verified whole
// (`verify`) before it is returned.
template <class Record>
std::expected<Record, ErrorValue> read_signed_record(const DictArg& data, const WireTexts& texts) {
  auto value = read_wire_dict(data, texts);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = Record::deserialize(*value);
  if (!record)
    return std::unexpected(value_error(std::string(texts.deserialize_prefix) + record.error().to_string()));
  if (auto verified = record->verify(); !verified)
    return std::unexpected(value_error(std::string(kReverifyPrefix) + verified.error().message()));
  return std::move(*record);
}

// The getter name of a capability kind ("llm_call") and the list of them.
PyRef capability_names(const std::vector<::verided::vrix::Capability>& capabilities);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyDelegationRecord);
VERIDED_PY_CLASS(verided::py::vrix::PyAuditAnchor);
VERIDED_PY_CLASS(verided::py::vrix::PyGenesisRecord);

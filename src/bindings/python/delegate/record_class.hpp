// The one face of the delegate record classes. A class is a tag naming its native record,
// its Python name and its docstring; `record_class<Tag>()` builds the rest: no constructor,
// `from_dict(obj)` (the object through the frame's one JSON conversion, whose refusals pass
// unchanged, then the record's strict reader, which passes over unknown members at any
// depth), `from_json(s)`, `to_dict()` (the canonical
// text through `json.loads`: members in its order, integers exact), `to_json()` and the repr "Class(<record text form>)". A
// reader fault is ValueError "invalid <Class> dict: ..." or "invalid <Class> json: ...".
//
// Requires the interpreter lock; the records never change once made.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "core/json/record.hpp"
#include "core/json/skip_depth.hpp"
#include "core/json/writer.hpp"
#include "core/result.hpp"
#include "delegate/runtime/envelope_records.hpp"
#include "delegate/runtime/governance_inputs.hpp"
#include "delegate/runtime/record_debug.hpp"

namespace verided::py::delegate {

// One Python object of a record class: the record it was made with.
template <class Tag>
struct RecordObject {
  typename Tag::Record record;
};

enum class RecordGroup { Spine, Governance };

namespace record_class_ops {

// The compact JSON text of `obj` by the frame's one conversion; its refusal is left pending.
Result<std::string, ErrorValue> dumps_text(PyObject* obj);

template <class R>
void write_canonical(std::string& out, const R& record) {
  if constexpr (std::is_enum_v<R>) {
    core::json::write_string(out, ::verided::delegate::runtime::name(record));
  } else if constexpr (requires { record.write_json(out); }) {
    record.write_json(out);
  } else {
    // Records of the governance model carry no writer of their own.
    ::verided::delegate::runtime::write_json(out, record);
  }
}

template <class R>
std::string canonical_text(const R& record) {
  std::string out;
  write_canonical(out, record);
  return out;
}

// A record read by a codec of its own names it in its tag as `read`; the rest go through
// their field lists.
template <class Tag>
auto read_record(std::string_view text) {
  if constexpr (requires { Tag::read(text); }) {
    return Tag::read(text);
  } else {
    return core::json::read<typename Tag::Record>(text);
  }
}

template <class Tag>
Result<RecordObject<Tag>, ErrorValue> read_text(std::string_view text, std::string_view form) {
  // Unknown members are passed over whatever they hold; only what is read counts toward
  // the depth limit.
  const core::json::SkipAnyDepth any_depth;
  auto record = read_record<Tag>(text);
  if (!record) {
    return unexpected(
        value_error("invalid " + std::string(Tag::kName) + " " + std::string(form) + ": " + record.error().to_string()));
  }
  return RecordObject<Tag>{std::move(*record)};
}

template <class Tag>
Result<RecordObject<Tag>, ErrorValue> from_dict(PyRef obj) {
  auto text = dumps_text(obj.get());
  if (!text) return unexpected(std::move(text.error()));
  return read_text<Tag>(*text, "dict");
}

template <class Tag>
Result<RecordObject<Tag>, ErrorValue> from_json(std::string s) {
  return read_text<Tag>(s, "json");
}

template <class Tag>
Result<PyRef, ErrorValue> to_dict(const RecordObject<Tag>& self) {
  PyRef value = pycall::json_loads(canonical_text(self.record));  // members in the text's order
  if (!value) return unexpected(pending_error());
  return value;
}

template <class Tag>
std::string to_json(const RecordObject<Tag>& self) {
  return canonical_text(self.record);
}

template <class Tag>
std::string repr(const RecordObject<Tag>& self) {
  return std::string(Tag::kName) + "(" + ::verided::delegate::runtime::debug_text(self.record) + ")";
}

inline constexpr const char* kSpineFromDictDoc =
    "Construct from a Python object (a dict or a JSON scalar) matching the type's canonical\n"
    "shape. Raises ``ValueError`` on a shape mismatch.";
inline constexpr const char* kGovernanceFromDictDoc =
    "Construct from a Python object matching the type's canonical shape. Raises\n"
    "``ValueError`` on a shape mismatch.";
inline constexpr const char* kFromJsonDoc =
    "Construct from the type's canonical JSON string. Raises\n"
    "``ValueError`` on a parse/shape mismatch.";
inline constexpr const char* kSpineToDictDoc =
    "Serialize to a Python object via the canonical form: a dict, or a scalar for\n"
    "single-value and enumeration types.";
inline constexpr const char* kGovernanceToDictDoc = "Serialize to a Python object via the canonical form.";
inline constexpr const char* kSpineToJsonDoc =
    "Serialize to the canonical JSON string: the byte form the Delegate runtime emits\n"
    "(the S3 byte-parity carrier).";
inline constexpr const char* kGovernanceToJsonDoc = "Serialize to the canonical JSON string.";

}  // namespace record_class_ops

template <class Tag>
ClassDef<RecordObject<Tag>> record_class() {
  using namespace record_class_ops;
  constexpr bool kSpine = Tag::kGroup == RecordGroup::Spine;
  return ClassDef<RecordObject<Tag>>(Tag::kName, Tag::kDoc)
      .not_instantiable()
      .template static_method<&from_dict<Tag>>("from_dict", kSpine ? kSpineFromDictDoc : kGovernanceFromDictDoc,
                                               {"obj"})
      .template static_method<&from_json<Tag>>("from_json", kFromJsonDoc, {"s"})
      .template method<&to_dict<Tag>>("to_dict", kSpine ? kSpineToDictDoc : kGovernanceToDictDoc)
      .template method<&to_json<Tag>>("to_json", kSpine ? kSpineToJsonDoc : kGovernanceToJsonDoc)
      .template repr<&repr<Tag>>();
}

}  // namespace verided::py::delegate

template <class Tag>
struct verided::py::PyClass<verided::py::delegate::RecordObject<Tag>> {
  static verided::py::ClassDef<verided::py::delegate::RecordObject<Tag>> define() {
    return verided::py::delegate::record_class<Tag>();
  }
};

// apply_read_classification, mask_value and apply_classification_to_record: argument
// checks, the clearance captured from the Python context, and the framework's masking.
#include "bindings/python/vantor_db/classification_functions.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor_db/caller_clearance.hpp"
#include "bindings/python/vantor_db/data_classification.hpp"
#include "bindings/python/vantor_db/masking_retention.hpp"
#include "bindings/python/vantor_db/model_definition.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/classification/field_rules.hpp"

namespace verided::py::vantor_db {

namespace {

namespace classification = vantor::classification;
using classification::MaskingStrategy;

// Implements three masking functions for Python, which turn their input into framework values,
// compare it with the caller's clearance and turn the result back into Python objects. One masks a
// row by its model, one a single value by a given classification, and one a dict by a per-field
// mapping. Clearance comes from the calling Python context and is captured anew on each call,
// after the record or value has been converted. Failures travel as an ErrorValue; where a Python
// exception is already set, `pending_error()` picks it up.
constexpr const char kApplyReadClassificationDoc[] =
    "Apply classification-based redaction to a read row.\n"
    "\n"
    "Routes the dict through the same redaction helper that the framework's read\n"
    "path calls before returning rows: fields whose classification sensitivity is\n"
    "strictly above the currently installed caller clearance (see\n"
    ":func:`with_caller_clearance`) are replaced with the field's configured masking\n"
    "output (``\"[REDACTED]\"`` for Redact, last-4 for LastFour, SHA-256 hex for Hash,\n"
    "and so on). A field's classification is resolved as the read path resolves it:\n"
    "the primary key, automatic timestamps and the soft-delete marker are Public\n"
    "unless declared otherwise, and a payload field that declares no classification\n"
    "is treated as HighlyConfidential (fail-closed).\n"
    "\n"
    "Args:\n"
    "    model: The :class:`ModelDefinition` whose fields carry classification\n"
    "        metadata.\n"
    "    record: A dict of column name to value. Keys that are not fields of the\n"
    "        model (synthetic columns, for example) are returned unchanged.\n"
    "\n"
    "Returns:\n"
    "    A new dict with classified columns masked per the caller clearance in\n"
    "    force; the input dict is not modified.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "model = ModelDefinition(\"User\", \"users\")\n"
    "model.field(\"id\", FieldType.integer(), primary_key=True)\n"
    "model.field(\"email\", FieldType.text(),\n"
    "            classification=DataClassification.pii(),\n"
    "            masking=MaskingStrategy.redact())\n"
    "row = {\"id\": 1, \"email\": \"alice@example.com\"}\n"
    "with with_caller_clearance(DataClassification.public()):\n"
    "    apply_read_classification(model, row)[\"email\"]  # \"[REDACTED]\"\n"
    "with with_caller_clearance(DataClassification.highly_confidential()):\n"
    "    apply_read_classification(model, row)[\"email\"]  # \"alice@example.com\"\n"
    "```";

constexpr const char kMaskValueDoc[] =
    "Mask a single value according to a classification, WITHOUT a\n"
    ":class:`ModelDefinition`.\n"
    "\n"
    "The record-agnostic counterpart of :func:`apply_read_classification`: it\n"
    "applies the same clearance-against-classification masking, so a caller without\n"
    "a model (a ``logging.Filter`` redacting a log record, say) produces the same\n"
    "masked output as the read path for a field with the same classification and\n"
    "strategy. The value is masked if and only if its classification sensitivity is\n"
    "strictly above the installed caller clearance, which defaults to ``Public``\n"
    "(fail-closed); otherwise it is returned unchanged.\n"
    "\n"
    "Args:\n"
    "    value: The raw value (str, int, and so on).\n"
    "    classification: The value's :class:`DataClassification`.\n"
    "    strategy: The :class:`MaskingStrategy`; defaults to\n"
    "        ``MaskingStrategy.redact()``, matching the read path's default for a\n"
    "        classified field with no explicit strategy.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "from verided.vantor import (DataClassification, MaskingStrategy, mask_value,\n"
    "                            with_caller_clearance)\n"
    "\n"
    "mask_value(\"alice@example.com\", DataClassification.pii())  # \"[REDACTED]\"\n"
    "with with_caller_clearance(DataClassification.highly_confidential()):\n"
    "    mask_value(\"alice@example.com\", DataClassification.pii())  # unchanged\n"
    "```";

constexpr const char kApplyToRecordDoc[] =
    "Apply classification-based masking to an arbitrary record, WITHOUT a\n"
    ":class:`ModelDefinition`.\n"
    "\n"
    "The record-agnostic counterpart of :func:`apply_read_classification` for whole\n"
    "dicts: the caller supplies ``field_classifications``, a mapping of field name\n"
    "to ``(DataClassification, MaskingStrategy)``. For each key and value of\n"
    "``record``, a key absent from ``field_classifications`` passes through\n"
    "unchanged; a present key gets :func:`mask_value` with the supplied\n"
    "classification and strategy. The clearance check uses the caller clearance in\n"
    "force, as :func:`apply_read_classification` does. The strategy element may be\n"
    "None, defaulting to ``MaskingStrategy.redact()``.\n"
    "\n"
    "Returns:\n"
    "    A new dict; the input is not modified.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "record = {\"user_id\": 42, \"email\": \"alice@example.com\"}\n"
    "masked = apply_classification_to_record(\n"
    "    record, {\"email\": (DataClassification.pii(), MaskingStrategy.redact())})\n"
    "# {\"email\": \"[REDACTED]\", \"user_id\": 42}\n"
    "```";

// The level the calling Python context's clearance allows, read as a blocking database
// call reads it: the context's clearance captured into the thread's slot, an installed
// verdict provider first.
std::uint8_t context_clearance_level() {
  // Must be a named local that outlives the read below: the level is looked up while the capture
  // is in place, and the return value is computed before the destructor runs.
  ContextClearanceScope captured;
  return classification::current_clearance_level();
}

// Shared first step of the two dict functions. A failed conversion leaves a Python exception set,
// which is moved into the returned error here, so callers only pass the error on. The result is a
// separate map, so later masking does not touch the caller's dict.
std::expected<core::ValueMap, ErrorValue> record_of(const DictArg& record) {
  auto map = py_dict_to_value_map(record.dict.get());
  if (!map) return std::unexpected(pending_error());
  return std::move(*map);
}

// Masks by the model's own field rules. The clearance is handed over as a plain number, so the
// capture is already over when `mask_record_fields` runs; `apply_classification_to_record` works
// the other way and keeps its capture alive during the masking.
std::expected<PyRef, ErrorValue> apply_read_classification(const PyModelDefinition& model, DictArg record) {
  auto map = record_of(record);
  if (!map) return std::unexpected(std::move(map.error()));
  PyRef out = value_map_to_py_dict(classification::mask_record_fields(model.model, *map, context_clearance_level()));
  // A null result means that building the dict failed with a Python exception set. It must be
  // collected here, or a null object would be returned as a success.
  if (!out) return std::unexpected(pending_error());
  return out;
}

// Masks one value without a model. An omitted strategy and an explicit None both arrive as an
// absent optional and select Redact.
std::expected<PyRef, ErrorValue> mask_value(PyRef value, PyDataClassification classification,
                                            std::optional<PyMaskingStrategy> strategy) {
  const MaskingStrategy chosen = strategy ? strategy->strategy : MaskingStrategy::Redact;
  auto converted = py_to_value(value.get());
  // Conversion comes before the clearance comparison, so a value that cannot be converted raises
  // an error even when the caller's clearance would have let it through unmasked.
  if (!converted) return std::unexpected(pending_error());
  // Strictly less, so equal levels disclose the value. With a classification numbered 2, a
  // clearance of 1 masks and a clearance of 2 does not. The comparison relies on the enum's
  // numeric order running from least to most sensitive.
  const bool masked = context_clearance_level() < static_cast<std::uint8_t>(classification.level);
  // Both outcomes pass through `value_to_py`, so an unmasked result is rebuilt from the converted
  // value and is not the caller's own object handed back.
  PyRef out = value_to_py(masked ? classification::mask_value(chosen, *converted) : *converted);
  if (!out) return std::unexpected(pending_error());
  return out;
}

// One entry of `field_classifications`: a (DataClassification, MaskingStrategy or None)
// 2-tuple.
std::expected<std::pair<vantor::DataClassification, MaskingStrategy>, ErrorValue> field_entry(std::string_view key,
                                                                                            PyObject* value) {
  // Tuple subclasses pass this check, but a list of two elements is refused. The key goes into the
  // message so that the caller can find the bad entry in a large mapping.
  if (!PyTuple_Check(value))
    return std::unexpected(
        type_error(fmt::format("field_classifications['{}'] must be a (DataClassification, MaskingStrategy) tuple", key)));
  // Has to come before the element reads below, which rely on indexes 0 and 1 existing. A 1-tuple
  // holding just a classification is refused with "got a 1-tuple": the strategy may be None but
  // may not be left out.
  if (const Py_ssize_t n = PyTuple_Size(value); n != 2)
    return std::unexpected(type_error(fmt::format(
        "field_classifications['{}'] must be a 2-tuple of (DataClassification, MaskingStrategy); got a {}-tuple", key, n)));
  SharedRefLoader<PyDataClassification> level;
  // `PyTuple_GetItem` returns a borrowed reference, so the element is not released here; the tuple
  // keeps it alive while it is loaded.
  if (!level.load(PyTuple_GetItem(value, 0))) return std::unexpected(pending_error());
  PyObject* second = PyTuple_GetItem(value, 1);
  // None is tested before the strategy loader runs, and gives the same default as an omitted
  // strategy in `mask_value`.
  if (second == Py_None) return std::pair{level.get().level, MaskingStrategy::Redact};
  SharedRefLoader<PyMaskingStrategy> strategy;
  if (!strategy.load(second)) return std::unexpected(pending_error());
  return std::pair{level.get().level, strategy.get().strategy};
}

// Turns the Python mapping into the framework's map, stopping at the first bad key or entry. An
// error drops the partly built map, so masking never runs with only some of the rules. An empty
// dict gives an empty map.
std::expected<classification::FieldClassificationMap, ErrorValue> field_map_of(const DictArg& fields) {
  classification::FieldClassificationMap map;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  // `PyDict_Next` needs `pos` to start at 0 and yields borrowed references, so neither key nor
  // value is released here. The dict must not gain or lose keys during the loop.
  while (PyDict_Next(fields.dict.get(), &pos, &key, &value)) {
    Loader<std::string> name;
    if (!name.load(key)) return std::unexpected(pending_error());
    auto entry = field_entry(name.value, value);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // If two keys load to the same text, the later entry wins.
    map.insert_or_assign(name.get(), *entry);
  }
  return map;
}

// Masks a dict by caller-supplied rules. The record is converted first, so when both arguments are
// bad the error reported is the record's. Both conversions finish before any masking starts.
std::expected<PyRef, ErrorValue> apply_classification_to_record(DictArg record, DictArg field_classifications) {
  auto map = record_of(record);
  if (!map) return std::unexpected(std::move(map.error()));
  auto fields = field_map_of(field_classifications);
  if (!fields) return std::unexpected(std::move(fields.error()));
  // No level is passed to `apply_field_classifications`, so the context's clearance has to be in
  // the thread's slot while it runs. Keep this object alive across the call; narrowing its scope
  // would take the capture away before the masking.
  ContextClearanceScope captured;
  PyRef out = value_map_to_py_dict(classification::apply_field_classifications(*map, *fields));
  if (!out) return std::unexpected(pending_error());
  return out;
}

}  // namespace

PyMethodDef* apply_read_classification_def() {
  return function_def<&apply_read_classification>("apply_read_classification", kApplyReadClassificationDoc,
                                                   {"model", "record"});
}

// `strategy` is the only argument of the three functions with a default. None reaches `mask_value`
// as an absent optional.
PyMethodDef* mask_value_def() {
  return function_def<&mask_value>("mask_value", kMaskValueDoc, {"value", "classification", arg("strategy", none)});
}

PyMethodDef* apply_classification_to_record_def() {
  return function_def<&apply_classification_to_record>("apply_classification_to_record", kApplyToRecordDoc,
                                                        {"record", "field_classifications"});
}

}  // namespace verided::py::vantor_db

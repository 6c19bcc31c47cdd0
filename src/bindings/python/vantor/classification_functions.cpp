// apply_read_classification, mask_value and apply_classification_to_record: argument
// checks, the clearance captured from the Python context, and the framework's masking;
// format_record_id_for_event, the framework's own text of a record id.
#include "bindings/python/vantor/classification_functions.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "bindings/python/vantor/data_classification.hpp"
#include "bindings/python/vantor/masking_retention.hpp"
#include "bindings/python/vantor/model_definition.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/classification/field_rules.hpp"
#include "vantor/classification/masking.hpp"
#include "vantor/event_payload.hpp"

namespace verided::py::vantor {

namespace {

namespace classification = verided::vantor::classification;
using classification::MaskingStrategy;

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

constexpr const char kFormatRecordIdDoc[] =
    "Format a record's primary-key value as the framework shows it.\n"
    "\n"
    "The text the framework writes for a record id on every diagnostic surface: the\n"
    "``record_id`` of its write events, its error messages and its cache keys. A\n"
    "subscriber that formats a raw key with this function gets the same text as the\n"
    "service that emitted the event, and a classified key is never shown in clear.\n"
    "\n"
    "Args:\n"
    "    model: The :class:`ModelDefinition` whose key column decides: its first\n"
    "        primary-key field, else its field named ``id``.\n"
    "    record_id: The key value, or None when the record has none.\n"
    "\n"
    "Returns:\n"
    "    ``\"<missing>\"`` for None; an int's decimal digits; a str as it is when the\n"
    "    key column is not classified (or the model has no such field); a str of a\n"
    "    classified key column as ``\"sha256:\"`` and the first 8 lower-case hex digits\n"
    "    of its SHA-256; any other value in its debug form (``\"Bool(true)\"``,\n"
    "    ``\"Float(1.5)\"``). Dates, times and UUIDs are formatted as their text.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "model = ModelDefinition(\"User\", \"users\")\n"
    "model.field(\"id\", FieldType.integer(), primary_key=True)\n"
    "format_record_id_for_event(model, 42)  # \"42\"\n"
    "```";

// The level the calling Python context's clearance allows, read as a blocking database
// call reads it: the context's clearance captured into the thread's slot, an installed
// verdict provider first.
std::uint8_t context_clearance_level() {
  ContextClearanceScope captured;
  return classification::current_clearance_level();
}

bool below(std::uint8_t clearance, verided::vantor::DataClassification level) {
  return clearance < static_cast<std::uint8_t>(level);
}

PyObject* new_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// The str of a strategy whose masked text is the same for every value, made once per
// strategy code; an unknown code shows Redact's text and shares its str.
PyObject* fixed_mask_str(MaskingStrategy strategy, std::string_view text) {
  static GilOnceCell by_code[5];
  const auto code = static_cast<std::size_t>(strategy);
  GilOnceCell& cell = by_code[code < std::size(by_code) ? code : static_cast<std::size_t>(MaskingStrategy::Redact)];
  PyObject* made = cell.get_or_init([text] { return new_str(text); });
  return made != nullptr ? Py_NewRef(made) : nullptr;
}

// The masked str of a value (a new reference): a str's own text masked, any other value's
// framework text form. `kept` is the value when it converts to itself, else `converted` is.
PyObject* masked_str(MaskingStrategy strategy, PyObject* kept, const core::Value* converted) {
  if (auto fixed = classification::fixed_mask_text(strategy)) return fixed_mask_str(strategy, *fixed);
  if (kept != nullptr && PyUnicode_CheckExact(kept)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(kept, &size);  // cached: checked when read
    return new_str(classification::mask_text(strategy, std::string_view(utf8, static_cast<std::size_t>(size))));
  }
  std::optional<core::Value> own;
  if (kept != nullptr) {
    if (!(own = py_to_value(kept))) return nullptr;
    converted = &*own;
  }
  return new_str(classification::mask_value_text(strategy, *converted));
}

// The value for the new dict (a new reference): masked by `strategy` (None: unchanged), the
// kept object itself, or the converted value back.
PyObject* output_value(MaskingStrategy strategy, PyObject* kept, const core::Value* converted) {
  if (strategy != MaskingStrategy::None) return masked_str(strategy, kept, converted);
  if (kept != nullptr) return Py_NewRef(kept);
  return value_to_py(*converted).release();
}

std::expected<PyRef, ErrorValue> apply_read_classification(const PyModelDefinition& model, DictArg record) {
  auto map = py_dict_to_value_map(record.dict.get());
  if (!map) return std::unexpected(pending_error());
  PyRef out = value_map_to_py_dict(classification::mask_record_fields(model.model, *map, context_clearance_level()));
  if (!out) return std::unexpected(pending_error());
  return out;
}

std::expected<PyRef, ErrorValue> mask_value(PyRef value, PyDataClassification classification,
                                            std::optional<PyMaskingStrategy> strategy) {
  const MaskingStrategy chosen = strategy ? strategy->strategy : MaskingStrategy::Redact;
  // Values that convert to themselves skip the round trip through a framework value.
  std::optional<core::Value> converted;
  PyObject* kept = converts_to_itself(value.get()) ? value.get() : nullptr;
  if (kept == nullptr && !(converted = py_to_value(value.get()))) return std::unexpected(pending_error());
  const bool mask = below(context_clearance_level(), classification.level);
  PyRef out = PyRef::steal(output_value(mask ? chosen : MaskingStrategy::None, kept, converted ? &*converted : nullptr));
  if (!out) return std::unexpected(pending_error());
  return out;
}

// One entry of `field_classifications`: its name, level and strategy (None: Redact), and
// its place in the dict, which decides between two names of one text.
struct FieldRule {
  TextSortKey name;
  verided::vantor::DataClassification level;
  MaskingStrategy strategy;
  std::size_t position;
};

std::expected<FieldRule, ErrorValue> field_rule(std::string_view key, PyObject* value, std::size_t position) {
  if (!Py_IS_TYPE(value, &PyTuple_Type) && !PyTuple_Check(value))
    return std::unexpected(type_error(
        fmt::format("field_classifications['{}'] must be a (DataClassification, MaskingStrategy) tuple", key)));
  if (const Py_ssize_t n = PyTuple_Size(value); n != 2)
    return std::unexpected(type_error(fmt::format(
        "field_classifications['{}'] must be a 2-tuple of (DataClassification, MaskingStrategy); got a {}-tuple", key,
        n)));
  SharedRefLoader<PyDataClassification> level;
  if (!level.load(PyTuple_GetItem(value, 0))) return std::unexpected(pending_error());
  PyObject* second = PyTuple_GetItem(value, 1);
  if (second == Py_None) return FieldRule{TextSortKey(key), level.get().level, MaskingStrategy::Redact, position};
  SharedRefLoader<PyMaskingStrategy> strategy;
  if (!strategy.load(second)) return std::unexpected(pending_error());
  return FieldRule{TextSortKey(key), level.get().level, strategy.get().strategy, position};
}

// A field map read into rules (in ascending order of their names, of two names with one
// text the later only), with references to the dict's keys and values in the dict's order;
// the keys hold the texts the rules' names view.
struct ReadFieldMap {
  std::vector<std::pair<PyRef, PyRef>> entries;
  std::vector<FieldRule> rules;

  // True when `dict` holds these very key and value objects, in this order.
  bool is_read_of(PyObject* dict) const {
    if (PyDict_Size(dict) != static_cast<Py_ssize_t>(entries.size())) return false;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    for (const auto& [k, v] : entries)
      if (!PyDict_Next(dict, &pos, &key, &value) || key != k.get() || value != v.get()) return false;
    return true;
  }
};
using SharedFieldMap = std::shared_ptr<const ReadFieldMap>;

std::expected<SharedFieldMap, ErrorValue> read_field_map(PyObject* dict) {
  auto read = std::make_shared<ReadFieldMap>();
  read->entries.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  read->rules.reserve(read->entries.capacity());
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    Loader<std::string_view> name;
    if (!name.load(key)) return std::unexpected(pending_error());
    auto rule = field_rule(name.get(), value, read->rules.size());
    if (!rule) return std::unexpected(std::move(rule.error()));
    read->rules.push_back(*rule);
    read->entries.emplace_back(PyRef::borrow(key), PyRef::borrow(value));
  }
  auto& rules = read->rules;
  std::sort(rules.begin(), rules.end(), [](const FieldRule& a, const FieldRule& b) {
    const auto order = a.name <=> b.name;
    return order < 0 || (order == 0 && a.position > b.position);
  });
  auto same_name = [](const FieldRule& a, const FieldRule& b) { return a.name == b.name; };
  rules.erase(std::unique(rules.begin(), rules.end(), same_name), rules.end());
  return read;
}

// The rules of `dict`, read again only when it holds other entries than the last map read.
// Entries that are the very same objects give the same rules (a str, a tuple, a
// DataClassification and a MaskingStrategy never change), so a pass over many records with
// one map reads it once. The last map is guarded by the lock; each call holds its own
// reference, so a nested call that replaces it (from a finaliser an allocation runs) leaves
// the outer call's rules whole.
std::expected<SharedFieldMap, ErrorValue> field_rules_of(const DictArg& fields) {
  static auto* last = new SharedFieldMap();  // never destroyed: it would drop references at exit
  if (*last && (*last)->is_read_of(fields.dict.get())) return *last;
  auto read = read_field_map(fields.dict.get());
  // The map replaced is dropped only once the new one is in place: dropping its keys and
  // values may run a finaliser that calls here again, and must find the cache whole.
  if (read) {
    SharedFieldMap replaced = std::exchange(*last, *read);
  }
  return read;
}

// The record is read whole before the rules; each value is masked when the clearance is
// below its field's level, as the framework masks by an explicit field map. Entries and
// rules are both in name order, so one walk pairs them.
std::expected<PyRef, ErrorValue> apply_classification_to_record(DictArg record, DictArg field_classifications) {
  RecordEntries entries;
  if (!entries.read(record.dict.get())) return std::unexpected(pending_error());
  auto field_map = field_rules_of(field_classifications);
  if (!field_map) return std::unexpected(std::move(field_map.error()));
  const std::vector<FieldRule>& rules = (*field_map)->rules;
  const std::uint8_t clearance = context_clearance_level();
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return std::unexpected(pending_error());
  auto rule = rules.begin();
  for (const RecordEntries::Entry& entry : entries) {
    while (rule != rules.end() && rule->name < entry.key_text) ++rule;
    const bool mask = rule != rules.end() && rule->name == entry.key_text && below(clearance, rule->level);
    PyObject* value = output_value(mask ? rule->strategy : MaskingStrategy::None, entry.kept,
                                   entry.kept != nullptr ? nullptr : &entries.converted(entry));
    PyObject* key = value != nullptr ? RecordEntries::new_key(entry) : nullptr;
    const int stored = key != nullptr ? PyDict_SetItem(out.get(), key, value) : -1;
    Py_XDECREF(key);
    Py_XDECREF(value);
    if (stored < 0) return std::unexpected(pending_error());
  }
  return out;
}

// The id converted as any value is (its error raised as the conversion gives it, not tied
// to the argument); None is a record without an id.
std::expected<PyRef, ErrorValue> format_record_id_for_event(const PyModelDefinition& model,
                                                            std::optional<PyRef> record_id) {
  std::optional<core::Value> id;
  if (record_id && !(id = py_to_value(record_id->get()))) return std::unexpected(pending_error());
  const core::Value* given = id ? &*id : nullptr;
  const std::string text = verided::vantor::event_payload::format_record_id_for_event(model.model, given);
  PyRef out = PyRef::steal(new_str(text));
  if (!out) return std::unexpected(pending_error());
  return out;
}

}  // namespace

PyMethodDef* apply_read_classification_def() {
  return function_def<&apply_read_classification>("apply_read_classification", kApplyReadClassificationDoc,
                                                   {"model", "record"});
}

PyMethodDef* mask_value_def() {
  return function_def<&mask_value>("mask_value", kMaskValueDoc, {"value", "classification", arg("strategy", none)});
}

PyMethodDef* apply_classification_to_record_def() {
  return function_def<&apply_classification_to_record>("apply_classification_to_record", kApplyToRecordDoc,
                                                        {"record", "field_classifications"});
}

PyMethodDef* format_record_id_for_event_def() {
  return function_def<&format_record_id_for_event>("format_record_id_for_event", kFormatRecordIdDoc,
                                                    {"model", arg("record_id", none)});
}

}  // namespace verided::py::vantor

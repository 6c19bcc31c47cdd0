// The module functions that mask data by classification outside a database read:
// `apply_read_classification` (a row by a model's fields), `mask_value` (one value) and
// `apply_classification_to_record` (a dict by an explicit field map). Each decides by the
// clearance of the calling Python context, captured for the call as a blocking database
// call captures it, so one asyncio task's clearance never unmasks another task's values.
// Beside them `format_record_id_for_event`, the record-id text of write events, which
// hides a classified key whatever the clearance.
//
// Thread safety: the records require the interpreter lock, which the functions hold
// throughout.
#pragma once

#include <Python.h>

namespace verided::py::vantor {

// The persistent method records, or null with an error pending.
PyMethodDef* apply_read_classification_def();
PyMethodDef* mask_value_def();
PyMethodDef* apply_classification_to_record_def();
PyMethodDef* format_record_id_for_event_def();

}  // namespace verided::py::vantor

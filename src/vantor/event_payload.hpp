// How write events and write errors show the identifier of a record: never a classified
// key in clear. Pure; any thread.
#pragma once

#include <string>

#include "core/value.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::event_payload {

// The record id of a write event: "<missing>" without a value, "<null>" for Null, an
// Integer's decimal digits, a String as it is unless the key column is classified (then
// "sha256:" and the first 8 lower-case hex digits of its SHA-256), any other value in its
// debug form ("Bool(true)", "Float(1.5)"). The key column is the first field flagged
// primary key, else the field named "id"; it is classified when that field's effective
// level is above Public (a model without such a field shows text keys as they are).
std::string format_record_id_for_event(const model::ModelDefinition& model, const core::Value* id);

}  // namespace verided::vantor::event_payload

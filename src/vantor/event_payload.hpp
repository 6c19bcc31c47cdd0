// How write events and write errors show the identifier of a record: never a classified
// key in clear. Pure; any thread.
#pragma once

#include <string>

#include "core/value.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::event_payload {

// An Integer in decimal; a String as it is when the model's primary-key field is Public
// (effective classification 0), else "sha256:" and the lower-case hex SHA-256 of the
// text; any other value in its JSON text, hashed the same way unless Public.
std::string format_record_id_for_event(const model::ModelDefinition& model, const core::Value& id);

}  // namespace verided::vantor::event_payload

// The dictionary forms in which constraint envelopes and delegation records cross to other
// languages: the record's value with one added top-level `alg_id` naming the algorithm,
// and the way back, which requires that member to name the active algorithm and takes it
// out before the record's reader runs. Pure; any thread.
#pragma once

#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "vrix/delegation.hpp"
#include "vrix/envelope.hpp"

namespace verided::vrix {

core::json::Json envelope_to_dict_value(const constraints::ConstraintEnvelope& envelope);
// "envelope dict must be a JSON object", the missing or non-string alg_id texts, the
// algorithm refusal, or "cannot deserialize constraint envelope: " + the reader's message.
Result<constraints::ConstraintEnvelope, std::string> envelope_from_dict_value(core::json::Json value);

core::json::Json delegation_to_dict_value(const delegation::DelegationRecord& record);
// As for envelopes, with "record dict must be a JSON object" and "cannot deserialize
// delegation record: ".
Result<delegation::DelegationRecord, std::string> delegation_from_dict_value(core::json::Json value);

}  // namespace verided::vrix

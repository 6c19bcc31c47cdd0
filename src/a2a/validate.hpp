// The checks of messages, artifacts and parts that arrive from outside, in their JSON form:
// every offending field is collected (path and fixed sentence) and a non-empty list becomes
// one INVALID_PARAMS error. The validating readers then move the legacy "media_type" member
// to "mediaType" and read the record. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "a2a/error.hpp"
#include "a2a/message.hpp"

namespace verided::a2a {

void check_part(const core::json::Json& value, const std::string& path, std::vector<FieldViolation>& out);
Result<void, A2AError> validate_part(const core::json::Json& value, const std::string& path);
Result<void, A2AError> validate_message(const core::json::Json& value);
Result<void, A2AError> validate_artifact(const core::json::Json& value);
void normalise_media_type(core::json::Json& part);
Result<A2AMessage, A2AError> validate_and_read_message(const core::json::Json& value);
Result<A2APart, A2AError> validate_and_read_part(const core::json::Json& value);

}  // namespace verided::a2a

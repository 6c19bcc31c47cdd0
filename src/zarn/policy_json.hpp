// The JSON form of a knowledge-sharing policy: read as one object (unknown keys skipped, a
// repeated key refused, only whitespace after it), written with the keys in declaration
// order and without whitespace: `expires_at` and `created_by` always (null when absent),
// the three lists only when not empty, the floors and conditions only when present.
// Addresses travel in their segment-list form, classifications in lower case, instants as
// RFC 3339 text ending in "Z". What is written reads back to the same policy.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "governance/records.hpp"

namespace verided::zarn {

Result<governance::KnowledgeSharePolicy, core::json::Error> read_share_policy(std::string_view json);

void write_share_policy(std::string& out, const governance::KnowledgeSharePolicy& policy);
// The policies as one JSON array, "[]" for none.
std::string share_policies_json(const std::vector<governance::KnowledgeSharePolicy>& policies);

}  // namespace verided::zarn

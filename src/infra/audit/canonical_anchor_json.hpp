// The JSON form of a canonical anchor entry, as every implementation of the anchor writes
// and reads it: {"input":{ten fields in declaration order},"hash":"..."}, no whitespace,
// absent metadata written as null. Reading accepts the object form (the entry's two keys
// only) or the array form, with the input's unknown keys ignored and its metadata null
// counted as absent. The claimed hash is kept as given: reading checks nothing of it.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "infra/audit/canonical_anchor.hpp"

namespace verided::infra {

Result<CanonicalAnchorEntry, core::json::Error> read_anchor_entry(std::string_view text);
std::string anchor_entry_json(const CanonicalAnchorEntry& entry);
// The metadata as compact JSON, or "null" when absent.
std::string anchor_metadata_json(const ConformanceVectorInput& input);

}  // namespace verided::infra

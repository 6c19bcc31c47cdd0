// Reading the planning engines' parsed replies into typed records with the record toolkit:
// a reply reaches its reader as a parsed JSON value, read with `core::json::read_document`
// (the document wording of refusals, no position) and `core::json::read_unit_enum` for
// unit enumerations. What the toolkit has no reader for lives here.
//
// Pure functions over values; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::pellix::agents {

// A list of word-size indices: each element a non-negative integer named "usize" in
// refusals.
bool read_usize_list(core::json::Reader& r, std::vector<std::size_t>& out);

}  // namespace verided::pellix::agents

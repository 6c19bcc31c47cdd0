// The Unicode default full case mappings (root locale) of UTF-8 text: "straße" upper-cases
// to "STRASSE", a final capital sigma lower-cases to "ς", and no language-specific rule
// applies (a capital I stays an i with no dot, as in English). Every component that changes
// the letter case of a text for matching or display goes through this pair, so that one
// text maps the same way everywhere. Bytes that are not well-formed UTF-8 are copied as
// they are. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::core::case_mapping {

std::string upper_case(std::string_view text);
std::string lower_case(std::string_view text);

}  // namespace verided::core::case_mapping

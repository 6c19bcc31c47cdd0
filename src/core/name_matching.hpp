// Names compared as people read them. Two spellings that a reader cannot tell apart, such as
// "delete", "DELETE", "delete" in fullwidth letters and "de\u200blete" (with a zero-width space),
// share one comparison form: the text in NFKC with full case folding and the default-ignorable
// code points removed (Unicode's NFKC_Casefold). What no normalisation unites is a name that
// borrows letters from a second script, like "delete" spelt with a Cyrillic "e": such a name mixes
// scripts, and a caller matching it against a list of names cannot trust the outcome.
//
// Ill-formed UTF-8 bytes are copied through unchanged. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::core::name_matching {

// The NFKC_Casefold form of the text.
std::string comparison_form(std::string_view text);

// Whether the text's letters come from scripts that a single name does not mix, by the
// "moderately restrictive" level of Unicode's identifier security profile: one script
// alone; Latin with Han and the Japanese kana, with Han and Bopomofo or with Han and Hangul;
// or Latin with one other script that is neither Cyrillic nor Greek nor Cherokee, the three
// whose letters pass for Latin ones. Characters common to every script (digits, punctuation,
// spaces) and combining marks take no part. Judge the comparison form, so that fullwidth
// Latin counts as Latin.
bool mixes_scripts(std::string_view text);

}  // namespace verided::core::name_matching

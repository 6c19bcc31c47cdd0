// Names compared as people read them. Two spellings that a reader cannot tell apart, such as
// "delete", "DELETE", "delete" in fullwidth letters and "de\u200blete" (with a zero-width space),
// share one comparison form: the text in NFKC with full case folding and the default-ignorable
// code points removed (Unicode's NFKC_Casefold). What no normalisation unites is a name that
// borrows letters from a second script, like "delete" spelt with a Cyrillic "e": such a name mixes
// scripts, and a caller matching it against a list of names cannot trust the outcome. A name
// written wholly in a script whose letters are drawn like Latin ones ("exec" in Cyrillic) mixes
// nothing; it is caught by its confusable skeleton, the form left when every character is replaced
// by the one it is drawn like (Unicode's UTS #39), which it shares with the Latin name.
//
// Ill-formed UTF-8 bytes are copied through unchanged. Pure functions; safe from any thread.
#pragma once

#include <span>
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

// The confusable skeleton of the comparison form, folded once more: "\u0435\u0445\u0435\u0441" (Cyrillic),
// "exec" and "EXEC" share "exec"; "emergency" and "emergen\u0441y" share "ernergency" ("m" is drawn
// as "rn"); "read" and "ready" stay apart. A key to compare, never a text to show.
std::string skeleton_form(std::string_view text);

// A name in the two forms under which it is compared, made once where it meets a list.
struct ReadingForms {
  std::string folded;    // comparison_form
  std::string skeleton;  // skeleton_form
};
ReadingForms reading_forms(std::string_view text);
// The forms of a text already in comparison form, perhaps settled further by its caller (the
// governance match key settles the path spelling too).
ReadingForms reading_forms_of_folded(std::string folded);

// Whether a reader can take one name for the other: the same comparison form or the same skeleton.
bool read_alike(const ReadingForms& a, const ReadingForms& b);
// Whether some name of the list reads alike with `name`: the comparison deny, approval and
// never-delegated lists use, so that no spelling a person takes for a listed name passes it.
bool listed_as_read(std::span<const std::string> list, std::string_view name);

}  // namespace verided::core::name_matching

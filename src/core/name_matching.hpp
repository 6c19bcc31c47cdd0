// Names compared as people read them. Two spellings that a reader cannot tell apart, such as
// "delete", "DELETE", "delete" in fullwidth letters and "de\u200blete" (with a zero-width space),
// share one comparison form: the text in NFKC with full case folding and the default-ignorable
// code points removed (Unicode's NFKC_Casefold). What no normalisation unites is a name that
// borrows letters from a second script, like "delete" spelt with a Cyrillic "e": such a name mixes
// scripts, and a caller matching it against a list of names cannot trust the outcome. A name
// written wholly in a script whose letters are drawn like Latin ones ("exec" in Cyrillic) mixes
// nothing; it is caught by its confusable skeleton, the form left when every character is replaced
// by the one it is drawn like (Unicode's UTS #39), which it shares with the Latin name. The
// skeleton is taken of the name as written too, before case folding can turn a capital I, drawn
// like a small l, into an i; in that reading the small Cyrillic palochka (U+04CF), a stroke like
// the capital, is an l as well. White space around a name and control characters in it are no
// part of it; callers that compare names to a list refuse a name holding a control character
// (core::utf8::has_control_or_break) before it meets the list, since an escape sequence leaves
// residue that no entry meets.
//
// Ill-formed UTF-8 bytes are copied through unchanged. Pure functions; safe from any thread.
#pragma once

#include <iterator>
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

// The name as it meets a list: in comparison form, without the control characters that are no
// white space (a NUL, an escape), without the white space around it and with each run of white
// space inside it one space (a tab, a newline, NBSP and ideographic space are white space), so that
// "delete\u00a0", " delete", "exec\n" and "DROP\tTABLE" are the names they pass for.
std::string name_form(std::string_view text);

// A name in the forms under which it is compared, made once where it meets a list. Folding comes
// before the skeleton in one of them and after it in the other: folding turns a capital I into an i
// before the skeleton can take it for the l it is drawn like ("deIete" for "delete").
struct ReadingForms {
  std::string folded;            // name_form
  std::string skeleton;          // skeleton_form of the folded form
  std::string written_skeleton;  // the skeleton of the name as written (case kept), then folded
};
ReadingForms reading_forms(std::string_view text);
// The forms with a caller's own settling of the folded form and of the written skeleton (the
// governance match key settles the path spelling too); `settle` must fold as comparison_form does.
ReadingForms reading_forms(std::string_view text, std::string (*settle)(std::string_view));

// Whether a reader can take one name for the other: the same folded form, or a skeleton of one
// (folded first or as written) that is a skeleton of the other.
bool read_alike(const ReadingForms& a, const ReadingForms& b);
// Whether some name of the list reads alike with `name`: the comparison deny, approval and
// never-delegated lists use, so that no spelling a person takes for a listed name passes it.
bool listed_as_read(std::span<const std::string> list, std::string_view name);
// The first entry of any range (a set, a map through `name_of`) whose name reads alike with
// `name`, or null.
template <class Names, class NameOf>
auto first_read_alike(const Names& names, std::string_view name, NameOf name_of) -> decltype(&*std::begin(names)) {
  const ReadingForms wanted = reading_forms(name);
  for (const auto& entry : names) {
    if (read_alike(reading_forms(name_of(entry)), wanted)) return &entry;
  }
  return nullptr;
}

}  // namespace verided::core::name_matching

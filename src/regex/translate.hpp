// Rewrites a pattern so that the engine that runs it gives \s, \w and \d their
// Unicode meaning (internal to the regex component; tests use it directly). Pure
// functions; the Unicode tables behind them are built once and then only read.
#pragma once

#include <string>
#include <string_view>

namespace verided::regex::detail {

enum class Dialect {
  // RE2: \s, \S, \w, \W, \d, \D become explicit code point classes.
  Re2,
  // ICU: \s and \S become White_Space property classes (ICU's own \w and \d are
  // already the Unicode ones), and "(?P<name>" becomes "(?<name>".
  Icu,
};

struct Translation {
  std::string pattern;
  // True when the pattern holds \b or \B outside a character class.
  bool uses_word_boundary = false;
};

Translation translate(std::string_view pattern, Dialect dialect);

// The code point ranges of the Unicode classes, written as RE2 class items
// ("\x{9}-\x{D}\x{20}..."), without brackets. `negated` gives the complement
// (surrogates excluded).
const std::string& space_class_items(bool negated);
const std::string& word_class_items(bool negated);
const std::string& digit_class_items(bool negated);

}  // namespace verided::regex::detail

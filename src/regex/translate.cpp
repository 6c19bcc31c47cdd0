/*
 * Copies a pattern from left to right while replacing the escapes whose meaning differs between
 * the engines. The scan tracks whether it is inside a bracketed class, since that decides how a
 * replacement is written and whether \b means a word boundary. For RE2 the replacements are code
 * point ranges taken from ICU's Unicode sets, which are built on first use and then shared by all
 * callers.
 */
#include "regex/translate.hpp"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace verided::regex::detail {
namespace {

// What each Perl class means here: White_Space for \s, the Unicode word set for
// \w (alphabetic, marks, decimal digits, connector punctuation, ZWNJ and ZWJ), and
// decimal digits for \d.
constexpr const char16_t* kSpaceSet = u"[\\p{White_Space}]";
constexpr const char16_t* kWordSet =
    u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";
constexpr const char16_t* kDigitSet = u"[\\p{Nd}]";

// Both forms are stored without brackets so that they can also be placed inside an existing class.
// There "^" cannot negate a single item, so "[\S,]" needs the complement spelled out as ranges.
struct ClassItems {
  std::string positive;
  std::string negative;
};

// In the format strings a doubled brace prints one brace, so the range 9 to 13 is written as
// "\x{9}-\x{D}".
std::string items_of(const icu::UnicodeSet& set) {
  std::string out;
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    UChar32 lo = set.getRangeStart(i);
    UChar32 hi = set.getRangeEnd(i);
    if (lo == hi) {
      fmt::format_to(std::back_inserter(out), "\\x{{{:X}}}", static_cast<uint32_t>(lo));
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{{{:X}}}-\\x{{{:X}}}",
                     static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
    }
  }
  return out;
}

// Callers get no error from here: if ICU cannot build the set, the process ends.
ClassItems build_items(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(pattern), status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "regex: the Unicode class tables cannot be built\n");
    std::abort();
  }
  // Surrogates cannot occur in valid UTF-8. They are removed again after the complement below,
  // which would otherwise bring them back.
  set.remove(0xD800, 0xDFFF);
  ClassItems items;
  items.positive = items_of(set);
  icu::UnicodeSet complement(set);
  complement.complement();
  complement.remove(0xD800, 0xDFFF);
  items.negative = items_of(complement);
  return items;
}

// A function-local static is initialized once, even when several threads make the first call
// together.
const ClassItems& space_items() {
  static const ClassItems items = build_items(kSpaceSet);
  return items;
}
const ClassItems& word_items() {
  static const ClassItems items = build_items(kWordSet);
  return items;
}
const ClassItems& digit_items() {
  static const ClassItems items = build_items(kDigitSet);
  return items;
}

// Upper and lower case give the same pair, and the caller picks the negated half. Null means that
// the escape is not a Perl class and is copied unchanged.
const ClassItems* perl_class(char c) {
  switch (c) {
    case 's':
    case 'S':
      return &space_items();
    case 'w':
    case 'W':
      return &word_items();
    case 'd':
    case 'D':
      return &digit_items();
    default:
      return nullptr;
  }
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

const std::string& space_class_items(bool negated) {
  return negated ? space_items().negative : space_items().positive;
}
const std::string& word_class_items(bool negated) {
  return negated ? word_items().negative : word_items().positive;
}
const std::string& digit_class_items(bool negated) {
  return negated ? digit_items().negative : digit_items().positive;
}

// For RE2, "\s" becomes a bracketed list of ranges. For ICU, "(?P<y>\d)\b" becomes "(?<y>\d)\b".
// Syntax is not checked here; malformed input is copied for the engine to refuse.
Translation translate(std::string_view p, Dialect dialect) {
  Translation t;
  std::string& out = t.pattern;
  out.reserve(p.size());
  bool in_class = false;
  std::size_t class_body = 0;  // index in p where the class body starts
  std::size_t i = 0;
  const std::size_t n = p.size();
  while (i < n) {
    char c = p[i];
    // A backslash and the character after it are consumed together, so "\[" does not open a class
    // and "\]" does not close one. A lone backslash at the end is copied as an ordinary character.
    if (c == '\\' && i + 1 < n) {
      char e = p[i + 1];
      if (!in_class && e == 'Q') {
        // \Q...\E quotes its text literally: nothing inside is an escape.
        std::size_t end = p.find("\\E", i + 2);
        // Without a closing \E the quote runs to the end of the pattern.
        std::size_t stop = end == std::string_view::npos ? n : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (!in_class && (e == 'b' || e == 'B')) t.uses_word_boundary = true;
      bool negated = is_upper(e);
      if (dialect == Dialect::Re2) {
        if (const ClassItems* items = perl_class(e)) {
          const std::string& body = negated ? items->negative : items->positive;
          // Inside a class the bare items join the others; outside they need brackets of their
          // own.
          if (in_class) {
            out += body;
          } else {
            out += '[';
            out += body;
            out += ']';
          }
          i += 2;
          continue;
        }
      } else if (e == 's' || e == 'S') {
        // A property escape is valid both inside and outside a class, so no brackets are needed in
        // either case.
        out += negated ? "\\P{White_Space}" : "\\p{White_Space}";
        i += 2;
        continue;
      }
      out += c;
      out += e;
      i += 2;
      continue;
    }
    if (!in_class) {
      if (dialect == Dialect::Icu && p.substr(i).starts_with("(?P<")) {
        // ICU spells a named group "(?<name>".
        out += "(?<";
        i += 4;
        continue;
      }
      if (c == '[') {
        in_class = true;
        out += c;
        ++i;
        if (i < n && p[i] == '^') {
          out += '^';
          ++i;
        }
        // Taken after an optional "^", so that a "]" in first place, as in "[]a]" or "[^]a]",
        // counts as a literal and does not close the class.
        class_body = i;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    // Inside a class.
    if (c == ']' && i != class_body) {
      in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[' && i + 1 < n && p[i + 1] == ':') {
      // A POSIX class such as [:alpha:] is copied whole.
      std::size_t end = p.find(":]", i + 2);
      // Copying "[:alpha:]" in one step keeps its "]" from ending the outer class. Without a ":]"
      // the "[" is an ordinary class character.
      if (end != std::string_view::npos) {
        out.append(p.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return t;
}

}  // namespace verided::regex::detail

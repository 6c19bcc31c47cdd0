#include "core/name_matching.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>

#include "core/utf8.hpp"

namespace verided::core::name_matching {

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ICU measures texts in int32; a longer text is normalised in pieces that end at a character
// boundary (no name comes near that length).
constexpr std::size_t kPieceLimit = INT32_MAX;

std::size_t piece_end(std::string_view text) {
  if (text.size() <= kPieceLimit) return text.size();
  std::size_t end = kPieceLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

const icu::Normalizer2* nfkc_casefold() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) throw std::bad_alloc();
  return n;
}

const icu::Normalizer2* nfkc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw std::bad_alloc();
  return n;
}

void append_normalized(std::string& out, std::string_view text, const icu::Normalizer2* normalizer) {
  UErrorCode status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out);
  normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr,
                            status);
  // With the built-in data loaded and a growing sink the only failure left is memory.
  if (U_FAILURE(status)) throw std::bad_alloc();
}

std::string normalized(std::string_view text, const icu::Normalizer2* normalizer) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t end = piece_end(text);
    append_normalized(out, text.substr(0, end), normalizer);
    text.remove_prefix(end);
  }
  return out;
}

// A control character that is no white space: a NUL, an escape, a delete.
bool is_unseen_control(char32_t c) { return (c < 0x20 || (c >= 0x7F && c <= 0x9F)) && !utf8::is_white_space(c); }

// The text without its control characters, and without its default-ignorable code points when
// `ignorables` (the comparison form drops those itself).
std::string without_unseen(std::string_view text, bool ignorables) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = utf8::next(text, i);
    const auto c = static_cast<UChar32>(seq.scalar);
    const bool dropped = seq.valid && (is_unseen_control(seq.scalar) ||
                                       (ignorables && u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)));
    if (!dropped) out.append(text.substr(i, seq.length));
    i += seq.length;
  }
  return out;
}

// The text without white space around it, and each run of white space inside it (a tab, a
// newline, an ideographic space) one space: "DROP\tTABLE" reads as "DROP TABLE".
std::string spaced(std::string_view text) {
  text = utf8::trim_white_space(text);
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = utf8::next(text, i);
    const bool space = seq.valid && utf8::is_white_space(seq.scalar);
    if (!space) out.append(text.substr(i, seq.length));
    else if (!in_space) out += ' ';
    in_space = space;
    i += seq.length;
  }
  return out;
}

// ---- skeletons ----

// Checking functions of one spoof checker are safe to call from many threads at once; it is
// opened once and never changed.
const USpoofChecker* spoof_checker() {
  static const USpoofChecker* const checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* opened = uspoof_open(&status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    return opened;
  }();
  return checker;
}

// The UTS #39 skeleton of well-formed UTF-8 text of at most kPieceLimit bytes, appended.
void append_piece_skeleton(std::string& out, std::string_view text) {
  if (text.empty()) return;
  const auto length = static_cast<std::int32_t>(text.size());
  std::string buffer(std::min<std::size_t>(text.size() * 2 + 16, INT32_MAX), '\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = uspoof_getSkeletonUTF8(spoof_checker(), 0, text.data(), length, buffer.data(),
                                          static_cast<std::int32_t>(buffer.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    buffer.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = uspoof_getSkeletonUTF8(spoof_checker(), 0, text.data(), length, buffer.data(), n, &status);
  }
  // Well-formed input leaves memory as the only failure.
  if (U_FAILURE(status)) throw std::bad_alloc();
  out.append(buffer.data(), static_cast<std::size_t>(n));
}

void append_skeleton(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = piece_end(text);
    append_piece_skeleton(out, text.substr(0, end));
    text.remove_prefix(end);
  }
}

// The skeleton of a text that may hold ill-formed bytes: each well-formed run is mapped and the
// ill-formed bytes are copied through, as the comparison form copies them.
std::string skeleton_of(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = utf8::next(text, i);
    if (!seq.valid) {
      append_skeleton(out, text.substr(run, i - run));
      out.append(text.substr(i, seq.length));
      run = i + seq.length;
    }
    i += seq.length;
  }
  append_skeleton(out, text.substr(run));
  return out;
}

// Every ASCII character's skeleton, folded first and as written. The skeleton maps code point by
// code point, so an ASCII name's form is the run of its characters' forms, as long as each of them
// is ASCII (no later normalisation can then join two of them).
struct AsciiSkeletons {
  std::array<std::string, 128> folded;
  std::array<std::string, 128> written;
  bool usable = true;
};

// The skeleton of the comparison form, folded once more, by the general road.
std::string folded_skeleton(std::string_view text) { return comparison_form(skeleton_of(comparison_form(text))); }

const AsciiSkeletons& ascii_skeletons() {
  static const AsciiSkeletons table = [] {
    AsciiSkeletons t;
    for (std::size_t c = 0; c < t.folded.size(); ++c) {
      const std::string character(1, static_cast<char>(c));
      t.folded[c] = folded_skeleton(character);
      t.written[c] = folded_skeleton(skeleton_of(character));
      t.usable = t.usable && is_ascii(t.folded[c]) && is_ascii(t.written[c]);
    }
    return t;
  }();
  return table;
}

using AsciiForms = std::array<std::string, 128> AsciiSkeletons::*;

std::optional<std::string> ascii_skeleton(std::string_view text, AsciiForms forms) {
  if (!is_ascii(text)) return std::nullopt;
  const AsciiSkeletons& table = ascii_skeletons();
  if (!table.usable) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += (table.*forms)[static_cast<unsigned char>(c)];
  return out;
}

// The small Cyrillic palochka is drawn as the capital one, a bare vertical stroke like l; the
// confusable data takes the capital for an l but the small letter for an i. As written, the small
// one stands for the capital, so that "de\u04cfete" reads as "delete"; the folded skeleton keeps
// the data's reading (an i), so that "\u04cfnsert" still reads as "insert".
std::string palochka_as_capital(std::string text) {
  static constexpr std::string_view kSmall = "\u04cf";
  static constexpr std::string_view kCapital = "\u04c0";
  for (std::size_t at = text.find(kSmall); at != std::string::npos; at = text.find(kSmall, at + kCapital.size()))
    text.replace(at, kSmall.size(), kCapital);
  return text;
}

// The skeleton of the text with its case kept: compatibility forms and invisible characters
// settled as the comparison form settles them, then the skeleton, then the folding, and the
// skeleton of what the folding gave ("M" becomes "m", drawn as "rn"), so that the key is one the
// folded skeleton can meet.
std::string written_skeleton_form(std::string_view text) {
  if (auto quick = ascii_skeleton(text, &AsciiSkeletons::written)) return std::move(*quick);
  return skeleton_form(
      comparison_form(skeleton_of(palochka_as_capital(normalized(without_unseen(text, true), nfkc())))));
}

// ---- scripts ----

// Room for every script code of the ICU versions we build against.
using ScriptSet = std::bitset<256>;

void add(ScriptSet& set, int code) {
  if (code >= 0 && static_cast<std::size_t>(code) < set.size()) set.set(static_cast<std::size_t>(code));
}

// The character's script extensions, with the writing systems that combine scripts added
// (Han belongs to Chinese, Japanese and Korean writing, the kana to Japanese, Hangul to
// Korean, Bopomofo to Chinese); none for a character every script shares.
std::optional<ScriptSet> scripts_of(char32_t c) {
  UScriptCode codes[64];
  UErrorCode status = U_ZERO_ERROR;
  const int n = uscript_getScriptExtensions(static_cast<UChar32>(c), codes, 64, &status);
  if (U_FAILURE(status) || n <= 0) return std::nullopt;
  ScriptSet set;
  for (int i = 0; i < n; ++i) {
    switch (codes[i]) {
      case USCRIPT_COMMON:
      case USCRIPT_INHERITED:
      case USCRIPT_UNKNOWN: return std::nullopt;
      case USCRIPT_HAN:
        add(set, USCRIPT_HAN_WITH_BOPOMOFO);
        add(set, USCRIPT_JAPANESE);
        add(set, USCRIPT_KOREAN);
        break;
      case USCRIPT_HIRAGANA:
      case USCRIPT_KATAKANA: add(set, USCRIPT_JAPANESE); break;
      case USCRIPT_HANGUL: add(set, USCRIPT_KOREAN); break;
      case USCRIPT_BOPOMOFO: add(set, USCRIPT_HAN_WITH_BOPOMOFO); break;
      default: break;
    }
    add(set, codes[i]);
  }
  return set;
}

// The scripts every character of the text belongs to, leaving out the characters Latin
// has when `without_latin`; all scripts when no character takes part.
ScriptSet resolved_scripts(std::string_view text, bool without_latin) {
  ScriptSet resolved;
  resolved.set();
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = utf8::next(text, i);
    i += seq.length;
    if (!seq.valid) continue;
    const std::optional<ScriptSet> scripts = scripts_of(seq.scalar);
    if (!scripts) continue;
    if (without_latin && scripts->test(USCRIPT_LATIN)) continue;
    resolved &= *scripts;
  }
  return resolved;
}

}  // namespace

std::string comparison_form(std::string_view text) {
  if (is_ascii(text)) {
    // ASCII folds letter by letter and holds no ignorable or compatibility character.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  return normalized(text, nfkc_casefold());
}

std::string skeleton_form(std::string_view text) {
  if (auto quick = ascii_skeleton(text, &AsciiSkeletons::folded)) return std::move(*quick);
  return folded_skeleton(text);
}

std::string name_form(std::string_view text) { return spaced(comparison_form(without_unseen(text, false))); }

ReadingForms reading_forms(std::string_view text) {
  return reading_forms(text, [](std::string_view folded) { return std::string(folded); });
}

ReadingForms reading_forms(std::string_view text, std::string (*settle)(std::string_view)) {
  std::string folded = settle(name_form(text));
  std::string skeleton = skeleton_form(folded);
  return ReadingForms{std::move(folded), std::move(skeleton),
                      settle(spaced(written_skeleton_form(without_unseen(text, false))))};
}

bool read_alike(const ReadingForms& a, const ReadingForms& b) {
  if (a.folded == b.folded) return true;
  for (const std::string* x : {&a.skeleton, &a.written_skeleton}) {
    if (*x == b.skeleton || *x == b.written_skeleton) return true;
  }
  return false;
}

bool listed_as_read(std::span<const std::string> list, std::string_view name) {
  return first_read_alike(list, name, [](const std::string& listed) -> std::string_view { return listed; }) != nullptr;
}

bool mixes_scripts(std::string_view text) {
  if (is_ascii(text)) return false;
  if (resolved_scripts(text, false).any()) return false;
  const ScriptSet others = resolved_scripts(text, true);
  if (others.test(USCRIPT_HAN_WITH_BOPOMOFO) || others.test(USCRIPT_JAPANESE) || others.test(USCRIPT_KOREAN)) {
    return false;
  }
  return others.none() || others.test(USCRIPT_CYRILLIC) || others.test(USCRIPT_GREEK) ||
         others.test(USCRIPT_CHEROKEE);
}

}  // namespace verided::core::name_matching

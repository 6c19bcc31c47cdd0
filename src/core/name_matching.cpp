#include "core/name_matching.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uscript.h>
#include <unicode/utypes.h>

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

void append_folded(std::string& out, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) throw std::bad_alloc();
  icu::StringByteSink<std::string> sink(&out);
  nfkc_cf->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr,
                         status);
  // With the built-in data loaded and a growing sink the only failure left is memory.
  if (U_FAILURE(status)) throw std::bad_alloc();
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
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    // ASCII folds letter by letter and holds no ignorable or compatibility character.
    for (const char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  while (!text.empty()) {
    const std::size_t end = piece_end(text);
    append_folded(out, text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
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

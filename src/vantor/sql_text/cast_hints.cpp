/*
 * Scans a PostgreSQL statement for numbered placeholders and records the type each is cast to.
 * apply_cast_hints walks the text span by span, so that only code is examined, and hands the text
 * after a `::` to read_type. That function tries ever longer runs of words against the name table,
 * through normalize_type_name and classify_type_name, and reports where scanning should resume.
 */
#include "vantor/sql_text/cast_hints.hpp"

#include <charconv>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "sql/text_spans.hpp"

namespace verided::vantor::sql_cast_hints {

namespace {

struct NamedKind {
  std::string_view name;
  CastKind kind;
};

// Names are compared byte for byte with normalized input, so an entry must be lower case with
// single blanks between its words, or it can never match.
constexpr NamedKind kTypeNames[] = {
    {"double precision", CastKind::Float8},
    {"float8", CastKind::Float8},
    {"float", CastKind::Float8},
    {"real", CastKind::Float4},
    {"float4", CastKind::Float4},
    {"int", CastKind::Int4},
    {"int4", CastKind::Int4},
    {"integer", CastKind::Int4},
    {"int8", CastKind::Int8},
    {"bigint", CastKind::Int8},
    {"int2", CastKind::Int2},
    {"smallint", CastKind::Int2},
    {"bool", CastKind::Bool},
    {"boolean", CastKind::Bool},
    {"text", CastKind::Text},
    {"char", CastKind::Text},
    {"varchar", CastKind::Text},
    {"character", CastKind::Text},
    {"character varying", CastKind::Text},
    {"blob", CastKind::Bytes},
    {"bytea", CastKind::Bytes},
    {"json", CastKind::Json},
    {"jsonb", CastKind::Json},
    {"uuid", CastKind::Uuid},
    {"timestamp", CastKind::Timestamp},
    {"timestamptz", CastKind::Timestamp},
    {"timestamp with time zone", CastKind::Timestamp},
    {"timestamp without time zone", CastKind::Timestamp},
    {"date", CastKind::Date},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// Reads the type after "::" at `i`: returns its hint and the position after it.
std::pair<std::uint8_t, std::size_t> read_type(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && is_word(s[end])) ++end;
  if (end == i) return {kNoHint, i};
  auto known = classify_type_name(normalize_type_name(s.substr(i, end - i)));
  // An unknown first word does not end the search: `double` has no entry of its own, but `double
  // precision` does.
  std::uint8_t hint = known ? hint_code(*known) : kNoHint;
  std::size_t after = end;
  std::size_t word_end = end;
  // Three further words are enough for the longest names in the table, such as `timestamp with
  // time zone`.
  for (int extra = 0; extra < 3; ++extra) {
    std::size_t start = skip_blanks(s, word_end);
    if (start == word_end || start >= s.size() || !is_letter(s[start])) break;
    std::size_t stop = start;
    while (stop < s.size() && is_letter(s[stop])) ++stop;
    word_end = stop;
    // The longest match wins. `timestamp with` matches nothing, but the loop goes on and the full
    // four words do. In `$1::int8 and x` no longer name matches, so `after` stays right behind
    // `int8`.
    if (auto longer = classify_type_name(normalize_type_name(s.substr(i, stop - i)))) {
      hint = hint_code(*longer);
      after = stop;
    }
  }
  return {hint, after};
}

}  // namespace

// The codes follow the enumerator order, from Float8 as 0 to Date as 11, so reordering CastKind or
// inserting into it changes what the binder receives.
std::uint8_t hint_code(CastKind kind) { return static_cast<std::uint8_t>(kind); }

std::string normalize_type_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < name.size()) {
    auto seq = core::utf8::next(name, i);
    if (seq.valid && core::utf8::is_white_space(seq.scalar)) {
      // White space is only noted here and written before the next character. Leading blanks find
      // `out` empty and trailing ones are never written, so `  Double   PRECISION ` becomes
      // `double precision`.
      pending_space = !out.empty();
      i += seq.length;
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    for (std::size_t k = 0; k < seq.length; ++k) {
      char c = name[i + k];
      out.push_back(core::ascii_lower(c));
    }
    i += seq.length;
  }
  return out;
}

std::optional<CastKind> classify_type_name(std::string_view name) {
  // Only the ends are trimmed and case is kept, so `INT8` is not found unless the caller
  // normalizes it first.
  name = core::utf8::trim_white_space(name);
  for (const auto& entry : kTypeNames)
    if (entry.name == name) return entry.kind;
  return std::nullopt;
}

std::vector<std::uint8_t> apply_cast_hints(std::string_view s) {
  static const sql::text_spans::Lexicon kPostgres = sql::text_spans::lexicon(sql::Backend::Postgres);
  std::vector<std::uint8_t> hints;
  std::size_t i = 0;
  while (i < s.size()) {
    const sql::text_spans::Span span = sql::text_spans::span_at(s, i, kPostgres);
    if (span.kind != sql::text_spans::SpanKind::Code || s[i] != '$' || i + 1 >= s.size() || s[i + 1] < '0' ||
        s[i + 1] > '9') {
      i = span.end;
      continue;
    }
    std::size_t d = i + 1;
    while (d < s.size() && s[d] >= '0' && s[d] <= '9') ++d;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + d, n);
    i = d;
    // Zero must be refused because index n-1 would wrap around, and digits too long for 64 bits
    // make from_chars fail. The position has already moved past the digits, so the loop still
    // advances.
    if (ec != std::errc() || n == 0 || n > 65535) continue;
    // A statement whose first placeholder is `$3` gets three entries at once; numbers that never
    // appear keep kNoHint.
    if (hints.size() < n) hints.resize(n, kNoHint);
    std::size_t j = skip_blanks(s, d);
    if (j + 1 < s.size() && s[j] == ':' && s[j + 1] == ':') {
      auto [hint, after] = read_type(s, skip_blanks(s, j + 2));
      // A later cast of the same number overwrites the earlier one, even with kNoHint when its
      // type is unknown, while a later use without a cast leaves the hint alone.
      hints[n - 1] = hint;
      i = after;
    }
  }
  return hints;
}

}  // namespace verided::vantor::sql_cast_hints

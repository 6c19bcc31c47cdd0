/*
 * Reads JSON text in one forward pass by recursive descent, with pos_ as the cursor that the
 * parsing methods share. parse_any chooses a branch by the next byte, and parse_array and
 * parse_object call it again for what they contain; the target type decides whether a Value, a
 * Json or nothing at all is built. A failing step records its error in error_ and returns false,
 * which callers pass straight up. Reading a value stops right after it, so finish must follow to
 * refuse leftover text.
 */
#include "core/json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::core::json {
namespace {

// Bytes that a string can contain without any check: not '"', '\\', a control character
// or the start of a multi-byte UTF-8 sequence.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }



// Decides whether an out-of-range decimal overflowed (true) or underflowed (false):
// the sign of its decimal magnitude settles it, as only extreme magnitudes get here.
bool decimal_overflows(std::string_view num) {
  std::size_t i = num[0] == '-' ? 1 : 0;
  // The number equals 0.d... times 10^magnitude, d being its first nonzero digit: 123.4 gives 3,
  // 0.001 gives -2. Adding the written exponent places the whole number, so 1e400 gives 401 and
  // 1e-400 gives -399.
  long long magnitude = 0;
  bool seen_nonzero = false;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (num[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++magnitude;
  }
  if (i < num.size() && num[i] == '.') {
    for (++i; i < num.size() && is_digit(num[i]); ++i) {
      if (seen_nonzero) continue;
      if (num[i] != '0') {
        seen_nonzero = true;
      } else {
        --magnitude;
      }
    }
  }
  long long exponent = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool negative = false;
    if (num[i] == '-' || num[i] == '+') negative = num[i++] == '-';
    // The cap keeps an exponent of many digits from overflowing the integer: even 2^40 * 10 + 9
    // fits, and the sign of the result is still clear.
    for (; i < num.size(); ++i) exponent = std::min(exponent * 10 + (num[i] - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// Discards whatever is read: lets one generic walk validate skipped members.
struct Skip {};

}  // namespace

// ---- errors ----

std::string Error::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error Reader::error_at(std::size_t end, std::string_view message) const {
  Error e;
  e.message = std::string(message);
  e.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = end - line_start;
  return e;
}

// For a byte that was looked at but not consumed: the position includes it, or stays at the end of
// the text when there is none.
bool Reader::fail_peek(std::string_view message) {
  error_ = error_at(std::min(pos_ + 1, text_.size()), message);
  return false;
}

// For a byte already consumed: pos_ stands just past it, so callers advance before they fail.
bool Reader::fail_here(std::string_view message) {
  error_ = error_at(std::min(pos_, text_.size()), message);
  return false;
}

// The budget is tested after the decrement, so a starting value of 3 admits two levels. A refused
// level gives its count back; an admitted one is given back by leave_nested.
bool Reader::enter_nested() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail_peek(msg::kRecursionLimit);
  }
  return true;
}

// ---- scalars ----

bool Reader::parse_ident(std::string_view rest) {
  // The caller has consumed the first letter and passes the rest. A wrong byte is consumed before
  // the comparison, so the error points at it. Bytes after a full match are left for whoever reads
  // next.
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here(msg::kEofValue);
    if (text_[pos_++] != expected) return fail_here(msg::kExpectedIdent);
  }
  return true;
}

bool Reader::read_hex4(std::uint32_t& out) {
  // pos_ never exceeds the text size here, so the subtraction cannot wrap. Moving to the end makes
  // the error point at the end of the text.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(msg::kEofString);
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = utf8::hex_digit_value(text_[pos_++]);
    if (h < 0) return fail_here(msg::kInvalidEscape);
    // Each digit shifts the earlier ones up by four bits: 00e9 gives 14 * 16 + 9 = 233.
    out = out * 16 + static_cast<std::uint32_t>(h);
  }
  return true;
}

bool Reader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail_here(msg::kEofString);
  switch (text_[pos_++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_here(msg::kInvalidEscape);
  }
  std::uint32_t first;
  if (!read_hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(msg::kLoneLeadingSurrogate);
  // Outside the surrogate range the four digits are the whole code point.
  if (first < 0xD800 || first > 0xDBFF) {
    utf8::append(out, first);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail_here(msg::kEofString);
    if (text_[pos_++] != expected) return fail_here(msg::kUnexpectedEndOfHexEscape);
  }
  std::uint32_t second;
  if (!read_hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here(msg::kLoneLeadingSurrogate);
  utf8::append(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

// Starts just past the opening quote. Without escapes the result is a view into the input and
// nothing is copied; with escapes it is a view into scratch_, which the next escaped string
// overwrites. A caller must therefore copy the result before reading further.
bool Reader::parse_string(std::string_view& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  std::size_t i = pos_;
  bool escaped = false;
  std::size_t run_start = start;  // start of the bytes not yet copied to scratch_
  for (;;) {
    while (i < n && kPlainStringByte[p[i]]) ++i;
    if (i >= n) {
      pos_ = n;
      return fail_here(msg::kEofString);
    }
    const unsigned char c = p[i];
    if (c == '"') {
      if (!escaped) {
        out = text_.substr(start, i - start);
      } else {
        scratch_.append(text_.data() + run_start, i - run_start);
        out = scratch_;
      }
      pos_ = i + 1;
      return true;
    }
    if (c >= 0x80) {
      const utf8::Sequence seq = utf8::next(text_, i);
      if (!seq.valid) {
        // The cursor goes back to the first byte of the bad sequence, so that the error points
        // there.
        pos_ = i;
        return fail_peek(msg::kInvalidCodePoint);
      }
      i += seq.length;
      continue;
    }
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        scratch_.clear();
      }
      // The plain bytes before the backslash are copied in one piece, then parse_escape adds its
      // character and a new run starts after the escape. The last run is added at the closing
      // quote.
      scratch_.append(text_.data() + run_start, i - run_start);
      pos_ = i + 1;
      if (!parse_escape(scratch_)) return false;
      i = run_start = pos_;
      continue;
    }
    pos_ = i + 1;  // a control character
    return fail_here(msg::kControlCharacter);
  }
}

// Checks the syntax of the number at pos_ and moves past it.
bool Reader::scan_number(bool& is_float) {
  const std::size_t n = text_.size();
  // This tells the written form, not the value: 1e2 is marked as a float although it is whole.
  is_float = false;
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= n) return fail_here(msg::kEofValue);
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone, so 01 is refused here, while 0, 0.5 and 0e1 pass.
    if (pos_ < n && is_digit(text_[pos_])) return fail_peek(msg::kInvalidNumber);
  } else if (is_digit(text_[pos_])) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    ++pos_;
    return fail_here(msg::kInvalidNumber);
  }
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) return fail_here(msg::kEofValue);
    // At least one digit must follow the point, so "1." and "1.e5" are refused.
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return fail_here(msg::kInvalidNumber);
    }
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail_here(msg::kEofValue);
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return fail_here(msg::kInvalidNumber);
    }
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  return true;
}

// Integers that fit 64 bits stay exact; the rest becomes a double. scan_number settles the syntax
// first, so the conversions below only have to deal with range.
bool Reader::parse_number(Number& out) {
  const std::size_t start = pos_;
  bool is_float;
  if (!scan_number(is_float)) return false;
  const std::string_view num = text_.substr(start, pos_ - start);
  if (!is_float) {
    const bool negative = num[0] == '-';
    const std::string_view digits = num.substr(negative ? 1 : 0);
    std::uint64_t magnitude;
    // The digits are read unsigned and the sign is applied afterwards, which lets one conversion
    // serve both integer kinds.
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (r.ec == std::errc()) {
      if (!negative) {
        if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
          out.kind = Number::Kind::Int;
          out.i = static_cast<std::int64_t>(magnitude);
        } else {
          out.kind = Number::Kind::UInt;
          out.u = magnitude;
        }
        return true;
      }
      // The negative range reaches one further than the positive: -9223372036854775808 has the
      // magnitude INT64_MAX + 1. Subtracting from zero in unsigned arithmetic avoids signed
      // overflow. The text -0 becomes the integer 0.
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out.kind = Number::Kind::Int;
        out.i = static_cast<std::int64_t>(0 - magnitude);
        return true;
      }
    }
    // Beyond the integer ranges: read as a float.
  }
  double f;
  auto r = std::from_chars(num.data(), num.data() + num.size(), f);
  // from_chars leaves f unset when the number is out of range, so each branch that goes on must
  // assign it. Too small a number becomes a zero with its sign kept.
  if (r.ec == std::errc::result_out_of_range) {
    if (!decimal_overflows(num)) {
      f = num[0] == '-' ? -0.0 : 0.0;
    } else if (keep_number_text_) {
      // The text says what the number is: its reader takes it exactly, or refuses it by name.
      f = num[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      return fail_here(msg::kNumberOutOfRange);
    }
  }
  out.kind = Number::Kind::Float;
  out.f = f;
  // An integer too large for 64 bits keeps its digits as a view into the input, so that unexpected
  // can name it as written.
  if (!is_float) out.big_integer = num;
  return true;
}

std::string Number::unexpected() const {
  switch (kind) {
    case Kind::Int: return "integer `" + std::to_string(i) + "`";
    case Kind::UInt: return "integer `" + std::to_string(u) + "`";
    case Kind::Float:
      if (!big_integer.empty()) return "integer `" + std::string(big_integer) + "`";
      return "floating point `" + text_forms::float_json(f) + "`";
  }
  return {};
}

// ---- containers ----

bool Reader::seq_next(bool& first, bool& more) {
  // Called before each element. The closing bracket is only seen, not consumed; parse_array steps
  // over it after the loop.
  int c = peek();
  if (c < 0) return fail_peek(msg::kEofList);
  if (c == ']') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_peek(msg::kExpectedListCommaOrEnd);
  bump();
  c = peek();
  // After a comma an element must follow, so [1,] fails here rather than ending the list.
  if (c == ']') return fail_peek(msg::kTrailingComma);
  if (c < 0) return fail_peek(msg::kEofValue);
  more = true;
  return true;
}

// For a caller that expects no further element. A comma is stepped over to tell a trailing comma
// from a surplus element.
bool Reader::seq_end() {
  int c = peek();
  if (c == ']') {
    bump();
    return true;
  }
  if (c < 0) return fail_peek(msg::kEofList);
  if (c == ',') {
    bump();
    return fail_peek(peek() == ']' ? msg::kTrailingComma : msg::kTrailingCharacters);
  }
  return fail_peek(msg::kTrailingCharacters);
}

// On success with more set, the cursor stands after the key's closing quote and map_colon must
// come next. The key has parse_string's short lifetime.
bool Reader::map_next_key(bool& first, bool& more, std::string_view& key) {
  int c = peek();
  if (c < 0) return fail_peek(msg::kEofObject);
  if (c == '}') {
    more = false;
    return true;
  }
  if (!first) {
    if (c != ',') return fail_peek(msg::kExpectedObjectCommaOrEnd);
    bump();
    c = peek();
    if (c == '}') return fail_peek(msg::kTrailingComma);
  }
  first = false;
  // The end of the text can be met here only after a comma, where c was read again.
  if (c < 0) return fail_peek(msg::kEofValue);
  if (c != '"') return fail_peek(msg::kKeyMustBeString);
  bump();
  more = true;
  return parse_string(key);
}

bool Reader::map_colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  return fail_peek(c < 0 ? msg::kEofObject : msg::kExpectedColon);
}

bool Reader::map_end() {
  const int c = peek();
  if (c == '}') {
    bump();
    return true;
  }
  if (c < 0) return fail_peek(msg::kEofObject);
  return fail_peek(c == ',' ? msg::kTrailingComma : msg::kTrailingCharacters);
}

bool Reader::finish() {
  if (peek() >= 0) return fail_peek(msg::kTrailingCharacters);
  return true;
}

// A scalar is read in full so that the message can show it, as in "invalid type: integer `12`,
// expected ..." and a malformed one reports its own syntax error instead. A container is named by
// its opening bracket alone and not entered.
bool Reader::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string what;
  switch (c) {
    case -1: return fail_peek(msg::kEofValue);
    case 'n':
      bump();
      if (!parse_ident("ull")) return false;
      what = "null";
      break;
    case 't':
      bump();
      if (!parse_ident("rue")) return false;
      what = "boolean `true`";
      break;
    case 'f':
      bump();
      if (!parse_ident("alse")) return false;
      what = "boolean `false`";
      break;
    case '"': {
      bump();
      std::string_view s;
      if (!parse_string(s)) return false;
      what = "string " + text_forms::string_debug(s);
      break;
    }
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default: {
      if (c != '-' && !is_digit(static_cast<char>(c))) return fail_peek(msg::kExpectedValue);
      Number n;
      if (!parse_number(n)) return false;
      what = n.unexpected();
    }
  }
  std::string message = "invalid type: ";
  message += what;
  message += ", expected ";
  message += expected;
  return fail_here(message);
}

// ---- whole values ----

SharedText Reader::make_key(std::string_view key) {
  // Short keys tend to repeat across objects, so they go through a cache; longer ones are built
  // anew each time.
  if (key.size() > 32) return SharedText(key);
  if (key_cache_.empty()) key_cache_.resize(1024);
  std::uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  // The mask must stay one less than the cache size, a power of two.
  SharedText& slot = key_cache_[h & 1023];
  // The hash only picks the slot. Comparing the full text keeps two keys that share a slot apart;
  // the newer one replaces the older.
  if (slot.view() != key) slot = SharedText(key);
  return slot;
}

template <class Out>
bool Reader::parse_array(Out& out) {
  if (!enter_nested()) return false;
  bump();
  bool first = true;
  bool more;
  if constexpr (std::is_same_v<Out, Value>) {
    // Nested arrays share value_stack_, and base marks where this one begins. In [1,[2,3]] the
    // inner array has base 1, moves 2 and 3 out, cuts the stack back to one entry and is then
    // pushed as the outer array's second element.
    const std::size_t base = value_stack_.size();
    while (true) {
      if (!seq_next(first, more)) return false;
      if (!more) break;
      // The element is read into a local because a nested array may grow the stack and move its
      // entries, which would break a reference into it.
      Value element;
      if (!parse_any(element)) return false;
      value_stack_.push_back(std::move(element));
    }
    Array items(std::make_move_iterator(value_stack_.begin() + base),
                std::make_move_iterator(value_stack_.end()));
    value_stack_.resize(base);
    out = Value(std::move(items));
  } else if constexpr (std::is_same_v<Out, Json>) {
    Json::Array items;
    while (true) {
      if (!seq_next(first, more)) return false;
      if (!more) break;
      // Here the element can be filled in place: items belongs to this call alone, so nested reads
      // cannot move it.
      items.emplace_back();
      if (!parse_any(items.back())) return false;
    }
    out = Json(std::move(items));
  } else {
    while (true) {
      if (!seq_next(first, more)) return false;
      if (!more) break;
      if (!parse_any(out)) return false;
    }
  }
  bump();  // ']'
  leave_nested();
  return true;
}

template <class Out>
bool Reader::parse_object(Out& out) {
  if (!enter_nested()) return false;
  bump();
  bool first = true;
  bool more;
  std::string_view key;
  if constexpr (std::is_same_v<Out, Value>) {
    const std::size_t base = entry_stack_.size();
    while (true) {
      if (!map_next_key(first, more, key)) return false;
      if (!more) break;
      // The name is made before the value is read, since key may point into scratch_ and a value
      // with escapes would overwrite it.
      SharedText name = make_key(key);
      if (!map_colon()) return false;
      Value member;
      if (!parse_any(member)) return false;
      entry_stack_.emplace_back(std::move(name), std::move(member));
    }
    ValueMap::Entries entries(std::make_move_iterator(entry_stack_.begin() + base),
                              std::make_move_iterator(entry_stack_.end()));
    entry_stack_.resize(base);
    out = Value(ValueMap::from_entries(std::move(entries)));
  } else if constexpr (std::is_same_v<Out, Json>) {
    std::vector<Json::Member> members;
    while (true) {
      if (!map_next_key(first, more, key)) return false;
      if (!more) break;
      members.emplace_back(std::string(key), Json());
      if (!map_colon()) return false;
      if (!parse_any(members.back().second)) return false;
    }
    // Members were gathered in input order, which from_members needs to let the last repeat win:
    // b:1, a:2, b:3 becomes a:2, b:3.
    out = Json(JsonObject::from_members(std::move(members)));
  } else {
    while (true) {
      if (!map_next_key(first, more, key)) return false;
      if (!more) break;
      if (!map_colon()) return false;
      if (!parse_any(out)) return false;
    }
  }
  bump();  // '}'
  leave_nested();
  return true;
}

template <class Out>
bool Reader::parse_any(Out& out) {
  constexpr bool kValue = std::is_same_v<Out, Value>;
  constexpr bool kJson = std::is_same_v<Out, Json>;
  const int c = peek();
  switch (c) {
    case -1: return fail_peek(msg::kEofValue);
    case 'n':
      bump();
      if (!parse_ident("ull")) return false;
      if constexpr (kValue || kJson) out = Out();
      return true;
    case 't':
      bump();
      if (!parse_ident("rue")) return false;
      if constexpr (kValue || kJson) out = Out(true);
      return true;
    case 'f':
      bump();
      if (!parse_ident("alse")) return false;
      if constexpr (kValue || kJson) out = Out(false);
      return true;
    case '"': {
      bump();
      std::string_view s;
      if (!parse_string(s)) return false;
      if constexpr (kValue) out = Value(SharedText(s));
      if constexpr (kJson) out = Json(std::string(s));
      return true;
    }
    case '[': return parse_array(out);
    case '{': return parse_object(out);
    default: break;
  }
  if (c != '-' && !is_digit(static_cast<char>(c))) return fail_peek(msg::kExpectedValue);
  if constexpr (kValue || kJson) {
    Number n;
    // Taken after peek and before parse_number moves on, so the kept text spans exactly the
    // number.
    const std::size_t start = pos_;
    if (!parse_number(n)) return false;
    switch (n.kind) {
      case Number::Kind::Int: out = Out(n.i); break;
      case Number::Kind::UInt:
        if constexpr (kValue) {
          // Value gets a double here, so an integer above the signed range is rounded:
          // 9223372036854775809 becomes 2^63. Json keeps it exact.
          out = Value(static_cast<double>(n.u));
        } else {
          out = Json(n.u);
        }
        break;
      case Number::Kind::Float:
        if constexpr (kJson) {
          out = keep_number_text_ ? Json::float_with_text(n.f, text_.substr(start, pos_ - start)) : Json(n.f);
        } else {
          out = Out(n.f);
        }
        break;
    }
    return true;
  } else {
    // A skipped number is checked for syntax only, so 1e999 passes here although parse refuses it.
    bool is_float;
    return scan_number(is_float);
  }
}

bool Reader::skip_value() {
  Skip skip;
  return parse_any(skip);
}

bool Reader::read_value(Value& out) { return parse_any(out); }
bool Reader::read_json(Json& out) { return parse_any(out); }

Result<Value, Error> read_value(std::string_view text) {
  Reader reader(text);
  Value v;
  // finish runs only when the value was read, so the error taken is the first one met.
  if (!reader.read_value(v) || !reader.finish()) return unexpected(reader.take_error());
  return v;
}

Result<Json, Error> parse_keeping_number_text(std::string_view text) {
  Reader reader(text);
  // This must be set before reading. With it 1e400 becomes an infinity that carries its text,
  // where parse fails with kNumberOutOfRange.
  reader.set_keep_number_text(true);
  Json v;
  if (!reader.read_json(v) || !reader.finish()) return unexpected(reader.take_error());
  return v;
}

Result<Json, Error> parse(std::string_view text) {
  Reader reader(text);
  Json v;
  if (!reader.read_json(v) || !reader.finish()) return unexpected(reader.take_error());
  return v;
}

}  // namespace verided::core::json

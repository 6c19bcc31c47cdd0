/*
 * Backs the record templates with their non-template parts: the error texts, the readers of single
 * values, the skipping of members a record does not use, and the reader of enumerations without
 * data. The value readers share one course: peek at the next byte, fail at once at the end of the
 * text, refuse a wrong kind through the Reader, and only then consume and convert. A failure is a
 * false return with the error left in the Reader, so callers just pass the false on. The Reader's
 * value form changes the wording, and in places the checks, for text rendered from a document. The
 * one state outside the Reader is a per-thread flag that lifts the nesting limit for skipped
 * members.
 */
#include "core/json/record.hpp"
#include "core/json/skip_depth.hpp"

#include <algorithm>
#include <vector>

namespace verided::core::json {

namespace {
thread_local bool skip_any_depth_open = false;
}  // namespace

// The previous state is saved and put back by the destructor, so an inner scope that ends leaves
// the outer one still in force. The flag is per thread: a scope has no effect on readers running
// on other threads.
SkipAnyDepth::SkipAnyDepth() : outer_(skip_any_depth_open) { skip_any_depth_open = true; }
SkipAnyDepth::~SkipAnyDepth() { skip_any_depth_open = outer_; }
bool SkipAnyDepth::active() { return skip_any_depth_open; }

namespace detail {

// Call it once the number is consumed, as the error position is the end of what was read. For a u8
// field, 300 is an invalid value (right kind, out of range), while 3.5 is an invalid type.
bool number_mismatch(Reader& r, const Number& n, std::string_view expected, bool wrong_type) {
  std::string message = wrong_type ? "invalid type: " : "invalid value: ";
  message += n.unexpected();
  message += ", expected ";
  message += expected;
  return r.fail_here(message);
}

bool read_text(Reader& r, std::string_view& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '"') return r.invalid_type("a string");
  r.bump();
  return r.parse_string(out);
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string invalid_length(std::size_t n, std::string_view record, std::size_t fields) {
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(record) +
         " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string expected_list(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no fields";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  // Only one name or at least three get here; a single name stands alone, without "one of".
  std::string out = names.size() > 2 ? "one of " : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  return "unknown field `" + std::string(key) + "`, expected " + expected_list(fields);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  return "unknown variant `" + std::string(name) + "`, expected " + expected_list(variants);
}

// The result of map_end is dropped because the call is made only for the position it leaves; the
// error reported is the given message.
bool fail_after_map(Reader& r, std::string_view message) {
  (void)r.map_end();
  return r.fail_here(message);
}

std::string too_many_in_sequence(std::size_t present, std::size_t fields) {
  return "invalid length " + std::to_string(present) + ", expected " + std::to_string(fields) +
         (fields == 1 ? " element in sequence" : " elements in sequence");
}

// The text form of the one unit-enumeration reader below.
bool read_unit_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  return read_unit_enum(r, names, index);
}

bool skip_unread(Reader& r) {
  // Outside a SkipAnyDepth scope the Reader's own recursive limit applies; the walk below never
  // calls enter_nested, so it spends none of that depth.
  if (!SkipAnyDepth::active()) return r.skip_value();
  // The containers still open, innermost last: true for an object. Only this list grows
  // with depth; every step of the walk is a loop turn.
  std::vector<bool> open;
  bool first = true;
  while (true) {
    const int c = r.peek();
    if (c == '[' || c == '{') {
      r.bump();
      open.push_back(c == '{');
      first = true;
    } else {
      if (!r.skip_value()) return false;  // a scalar: no nesting
      if (open.empty()) return true;
      first = false;
    }
    // Onto the next value, closing every container that ends here.
    while (true) {
      bool more = false;
      // The list is never empty here: a container was just pushed, or the function has returned.
      // For [[],1] the inner array is pushed and popped at once, the comma leads on to 1, and the
      // outer bracket then empties the list.
      if (open.back()) {
        std::string_view key;
        if (!r.map_next_key(first, more, key)) return false;
        if (more && !r.map_colon()) return false;
      } else if (!r.seq_next(first, more)) {
        return false;
      }
      if (more) break;
      r.bump();  // ']' or '}'
      open.pop_back();
      if (open.empty()) return true;
      // The container just closed was an element of its parent, so the parent now needs a comma or
      // its end, not a first element.
      first = false;
    }
  }
}

bool end_record_array(Reader& r, std::size_t taken) {
  // Text takes the plain closing check, and so does a document with nothing left over. Only a
  // document with a further element is counted.
  if (!r.value_form() || r.peek() != ',') return r.seq_end();
  // A rendered document is well formed: count what is left.
  std::size_t length = taken;
  // The reader stands at the comma after the last element taken, hence not at a first element.
  // With 2 taken from [1,2,3,4], the loop passes 3 and 4 and reports length 4.
  bool first = false;
  bool more = true;
  while (true) {
    if (!r.seq_next(first, more)) return false;
    if (!more) break;
    if (!r.skip_value()) return false;
    ++length;
  }
  r.bump();
  return r.fail_here("invalid length " + std::to_string(length) + ", expected fewer elements in array");
}

namespace {

std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  // The size of the list means not found; callers test for it before using the index.
  return names.size();
}

// The number of members of the object at the reader's position, the reader left where it was.
bool count_members(Reader& r, std::size_t& count) {
  // The object's own level is not entered, so the nesting count still fits when the reader moves
  // back. Repeated names count separately: {"A":null,"A":null} has 2 members.
  const std::size_t start = r.pos();
  r.bump();
  bool first = true;
  bool more;
  std::string_view key;
  count = 0;
  while (true) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) break;
    if (!r.map_colon() || !r.skip_value()) return false;
    ++count;
  }
  r.seek(start);
  return true;
}

}  // namespace

}  // namespace detail

bool read_unit_enum(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  constexpr std::string_view kSingleKey = "invalid value: map, expected map with a single key";
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c == '"') {
    std::string_view name;
    if (!detail::read_text(r, name)) return false;
    index = detail::find_name(names, name);
    if (index == names.size()) return r.fail_here(detail::unknown_variant(name, names));
    return true;
  }
  if (c != '{') return r.value_form() ? r.invalid_type("string or map") : r.fail_peek(msg::kExpectedValue);
  // A document's member count is judged before any name, so {"X":null,"Y":null} gets the
  // single-key error even if X is unknown. In text the first name is judged first.
  if (r.value_form()) {
    std::size_t members = 0;
    if (!detail::count_members(r, members)) return false;
    if (members != 1) {
      (void)r.skip_value();
      return r.fail_here(kSingleKey);
    }
  }
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  std::string_view key;
  if (!r.map_next_key(first, more, key)) return false;
  if (!more) return r.fail_peek(msg::kExpectedValue);
  index = detail::find_name(names, key);
  // The key is looked up and quoted before anything else is read, since its view lasts only until
  // the next string.
  if (index == names.size()) return r.fail_here(detail::unknown_variant(key, names));
  if (!r.map_colon()) return false;
  if (r.peek() != 'n') return r.invalid_type("unit");
  r.bump();
  if (!r.parse_ident("ull")) return false;
  const int end = r.peek();
  // A comma lands here too, which is how a second member in text is refused.
  if (end != '}') return r.fail_peek(end < 0 ? msg::kEofObject : msg::kExpectedValue);
  r.bump();
  r.leave_nested();
  return true;
}

bool FieldReader<bool>::read(Reader& r, bool& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c == 't' || c == 'f') {
    r.bump();
    if (!r.parse_ident(c == 't' ? "rue" : "alse")) return false;
    // Set only after the whole word has matched, so a failed read leaves the caller's value alone.
    out = c == 't';
    return true;
  }
  return r.invalid_type("a boolean");
}

bool FieldReader<double>::read(Reader& r, double& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type("f64");
  Number n;
  if (!r.parse_number(n)) return false;
  switch (n.kind) {
    // Integers are accepted for a floating point field, but beyond 2^53 the conversion may round:
    // 9007199254740993 has no exact double.
    case Number::Kind::Int: out = static_cast<double>(n.i); break;
    case Number::Kind::UInt: out = static_cast<double>(n.u); break;
    case Number::Kind::Float: out = n.f; break;
  }
  return true;
}

bool FieldReader<Uuid>::read(Reader& r, Uuid& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '"') return r.invalid_type("a formatted UUID string");
  r.bump();
  std::string_view text;
  if (!r.parse_string(text)) return false;
  auto parsed = Uuid::parse(text);
  if (!parsed) {
    return r.fail_here("UUID parsing failed: expected 32 hexadecimal digits, optionally hyphenated 8-4-4-4-12, "
                       "braced or after urn:uuid:, found " + std::to_string(text.size()) + " characters");
  }
  out = *parsed;
  return true;
}

namespace {

// The strict and relaxed readers differ only in `utc`. The parser's own reason becomes the error
// text, placed after the closing quote.
bool read_time_as(Reader& r, UtcNanos& out, UtcDesignator utc) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '"') return r.invalid_type("an RFC 3339 formatted date and time string");
  r.bump();
  std::string_view text;
  if (!r.parse_string(text)) return false;
  auto parsed = parse_rfc3339(text, LeapSecond::LastInstantOfMinute, OutOfRange::Refuse, utc);
  if (!parsed) return r.fail_here(parsed.error());
  out = *parsed;
  return true;
}

}  // namespace

bool FieldReader<UtcNanos>::read(Reader& r, UtcNanos& out) { return read_time_as(r, out, UtcDesignator::Letter); }

bool read_relaxed_time(Reader& r, UtcNanos& out) { return read_time_as(r, out, UtcDesignator::LetterOrName); }

bool read_optional_relaxed_time(Reader& r, std::optional<UtcNanos>& out) {
  return read_nullable(r, out, &read_relaxed_time);
}

bool FieldReader<ValueMap>::read(Reader& r, ValueMap& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '{') return r.invalid_type("a map");
  Value v;
  if (!r.read_value(v)) return false;
  // The peek above has established an object, so as_object fits the value just read.
  out = std::move(v.as_object());
  return true;
}

}  // namespace verided::core::json

// The declarative record reader: a record type lists its fields once (JSON name, member,
// required or optional) and is read from JSON text in its object form (members in any order,
// unknown members skipped) or its array form (fields by position), with the fixed error texts
// "missing field `x`", "duplicate field `x`", "invalid length N, expected struct X with K
// elements" and "invalid type: <found>, expected <expectation>".
//
//   struct Connection {
//     std::string source;
//     std::optional<std::uint32_t> limit;
//     static constexpr auto json_record() {
//       return json::record<Connection>("Connection", json::required("source", &Connection::source),
//                                       json::optional("limit", &Connection::limit));
//     }
//   };
//   Result<Connection, json::Error> c = json::read<Connection>(text);
//
// Field types: std::string, SharedText, bool, integers, double, std::optional<T> (null is
// absent), std::vector<T>, records, Value, ValueMap and Json. Other types plug in by
// specialising FieldReader<T> with `static bool read(Reader&, T&)`. Stateless; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace verided::core::json {

template <class Record, class T>
struct Field {
  std::string_view name;
  T Record::*member;
  bool required;
  // Whether the array form must hold the field even where the object form may leave it out.
  bool required_in_array;
  // Reads the field instead of FieldReader<T>, for a field whose JSON form differs from
  // its type's usual one.
  bool (*reader)(Reader&, T&) = nullptr;
};

// A field that must be present.
template <class Record, class T>
constexpr Field<Record, T> required(std::string_view name, T Record::*member) {
  return {name, member, true, true};
}
// A field that may be absent; it then keeps the value of a default-constructed record.
template <class Record, class T>
constexpr Field<Record, T> optional(std::string_view name, T Record::*member) {
  return {name, member, false, false};
}
// A field the object form may leave out but the array form, which names no field, must
// hold: there a short array is a truncated record, not one with defaults.
template <class Record, class T>
constexpr Field<Record, T> optional_member(std::string_view name, T Record::*member) {
  return {name, member, false, true};
}
// A field read by `reader`; `required` and `required_in_array` as for the forms above.
template <class Record, class T>
constexpr Field<Record, T> with_reader(Field<Record, T> field, bool (*reader)(Reader&, T&)) {
  field.reader = reader;
  return field;
}

template <class Record, class... Fields>
struct RecordSpec {
  std::string_view name;
  std::tuple<Fields...> fields;
  // Whether a member that names no field fails the read ("unknown field `x`, expected ...")
  // instead of being skipped.
  bool deny_unknown = false;
  static constexpr std::size_t size = sizeof...(Fields);
};

template <class Record, class... Fields>
constexpr RecordSpec<Record, Fields...> record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...), false};
}
// The same record with unknown members refused.
template <class Record, class... Fields>
constexpr RecordSpec<Record, Fields...> strict_record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...), true};
}

// How a record type is described: by default its static json_record(); specialise for types
// that cannot carry one.
template <class T>
struct RecordTraits;

template <class T>
  requires requires { T::json_record(); }
struct RecordTraits<T> {
  static constexpr auto spec() { return T::json_record(); }
};

template <class T>
concept JsonRecord = requires { RecordTraits<T>::spec(); };

// Reads one value of type T at the reader's position. Specialise for custom types.
template <class T>
struct FieldReader;

template <class T>
bool read_field(Reader& r, T& out) {
  return FieldReader<T>::read(r, out);
}

template <class Record, class T>
bool read_member(Reader& r, Record& out, const Field<Record, T>& field) {
  if (field.reader != nullptr) return field.reader(r, out.*(field.member));
  return read_field(r, out.*(field.member));
}

namespace detail {

// "invalid value: integer `N`, expected E" / "invalid type: floating point `x`, expected E".
bool number_mismatch(Reader& r, const Number& n, std::string_view expected, bool wrong_type);

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  return "integer";
}

bool read_text(Reader& r, std::string_view& out);
std::string duplicate_field(std::string_view name);
std::string missing_field(std::string_view name);
std::string invalid_length(std::size_t n, std::string_view record, std::size_t fields);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" ("there are no fields" for none): how the
// readers list what they accept.
std::string expected_list(std::span<const std::string_view> names);
// "unknown field `x`, expected <list>" / "unknown variant `x`, expected <list>".
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// Fails after the closing brace of the object being read, for errors that judge the object
// as a whole.
bool fail_after_map(Reader& r, std::string_view message);
// Passes over one member value a record does not read, validating it as JSON: bounded by
// the depth limit like any value, or, within a SkipAnyDepth scope (skip_depth.hpp), at any
// depth without using the stack, so that no hostile text can overflow it.
bool skip_unread(Reader& r);
// Closes the array form of a record that has taken `taken` elements. More elements are
// "trailing characters" in text; a document names its length: "invalid length N, expected
// fewer elements in array".
bool end_record_array(Reader& r, std::size_t taken);

}  // namespace detail

template <>
struct FieldReader<std::string> {
  static bool read(Reader& r, std::string& out) {
    std::string_view s;
    if (!detail::read_text(r, s)) return false;
    out.assign(s);
    return true;
  }
};

template <>
struct FieldReader<SharedText> {
  static bool read(Reader& r, SharedText& out) {
    std::string_view s;
    if (!detail::read_text(r, s)) return false;
    out = SharedText(s);
    return true;
  }
};

template <>
struct FieldReader<bool> {
  static bool read(Reader& r, bool& out);
};

template <>
struct FieldReader<double> {
  static bool read(Reader& r, double& out);
};

namespace detail {

// An integer of type I; `name` is how errors name the type ("u64", "usize", ...).
template <std::integral I>
bool read_integer(Reader& r, I& out, std::string_view name) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type(name);
  Number n;
  if (!r.parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::Int:
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          (n.i > 0 && static_cast<std::uint64_t>(n.i) > std::numeric_limits<I>::max())) {
        return number_mismatch(r, n, name, false);
      }
      out = static_cast<I>(n.i);
      return true;
    case Number::Kind::UInt:
      if (n.u > std::numeric_limits<I>::max()) return number_mismatch(r, n, name, false);
      out = static_cast<I>(n.u);
      return true;
    case Number::Kind::Float: return number_mismatch(r, n, name, !n.is_integer_literal());
  }
  return false;
}

}  // namespace detail

template <std::integral I>
  requires(!std::is_same_v<I, bool>)
struct FieldReader<I> {
  static bool read(Reader& r, I& out) { return detail::read_integer(r, out, detail::integer_name<I>()); }
};

// A field holding a word-size count: the same integers as u64, named "usize" in errors
// (on this platform std::size_t and std::uint64_t are one type, so the name cannot come
// from the type). Use with with_reader.
inline bool read_usize(Reader& r, std::uint64_t& out) { return detail::read_integer(r, out, "usize"); }

// null as absent, any other value read by `read`.
template <class T>
bool read_nullable(Reader& r, std::optional<T>& out, bool (*read)(Reader&, T&)) {
  if (r.peek() == 'n') {
    r.bump();
    if (!r.parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  T value{};
  if (!read(r, value)) return false;
  out = std::move(value);
  return true;
}

template <class T>
struct FieldReader<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) { return read_nullable(r, out, &read_field<T>); }
};

template <class T>
struct FieldReader<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c != '[') return r.invalid_type("a sequence");
    if (!r.enter_nested()) return false;
    r.bump();
    out.clear();
    bool first = true;
    bool more;
    while (true) {
      if (!r.seq_next(first, more)) return false;
      if (!more) break;
      out.emplace_back();
      if (!read_field(r, out.back())) return false;
    }
    r.bump();  // ']'
    r.leave_nested();
    return true;
  }
};

// A JSON object read into a map by member name; a repeated name keeps its last value.
template <class Map>
bool read_object_into(Reader& r, Map& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '{') return r.invalid_type("a map");
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more;
  std::string_view key;
  while (true) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) break;
    std::string name(key);
    if (!r.map_colon()) return false;
    typename Map::mapped_type value{};
    if (!read_field(r, value)) return false;
    out.insert_or_assign(std::move(name), std::move(value));
  }
  r.bump();  // '}'
  r.leave_nested();
  return true;
}

template <class T, class Less>
struct FieldReader<std::map<std::string, T, Less>> {
  static bool read(Reader& r, std::map<std::string, T, Less>& out) { return read_object_into(r, out); }
};

template <class T>
struct FieldReader<std::unordered_map<std::string, T>> {
  static bool read(Reader& r, std::unordered_map<std::string, T>& out) { return read_object_into(r, out); }
};

template <>
struct FieldReader<Value> {
  static bool read(Reader& r, Value& out) { return r.read_value(out); }
};

template <>
struct FieldReader<ValueMap> {
  static bool read(Reader& r, ValueMap& out);
};

// A UUID string in any form Uuid::parse takes; another string is "UUID parsing failed: ...".
template <>
struct FieldReader<Uuid> {
  static bool read(Reader& r, Uuid& out);
};

// An RFC 3339 date and time with any offset, held in UTC; a text that is none fails with
// the date-time reader's reason.
template <>
struct FieldReader<UtcNanos> {
  static bool read(Reader& r, UtcNanos& out);
};

// The same date and time in the relaxed form that people and other tools write: "UTC" in
// any letter case as the offset, and white space before the offset (UtcDesignator::
// LetterOrName). For the fields of records whose JSON form admits it, with with_reader;
// the refusals are those of FieldReader<UtcNanos>.
bool read_relaxed_time(Reader& r, UtcNanos& out);
// null is absent.
bool read_optional_relaxed_time(Reader& r, std::optional<UtcNanos>& out);

template <>
struct FieldReader<Json> {
  static bool read(Reader& r, Json& out) { return r.read_json(out); }
};

template <JsonRecord T>
struct FieldReader<T> {
  static bool read(Reader& r, T& out) {
    constexpr auto spec = RecordTraits<T>::spec();
    constexpr std::size_t kFields = spec.size;
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c == '{') return read_object(r, out, spec, std::make_index_sequence<kFields>());
    if (c == '[') return read_array(r, out, spec, std::make_index_sequence<kFields>());
    std::string expected = "struct ";
    expected += spec.name;
    return r.invalid_type(expected);
  }

 private:
  template <class Spec, std::size_t... I>
  static bool read_object(Reader& r, T& out, const Spec& spec, std::index_sequence<I...>) {
    constexpr std::size_t kFields = sizeof...(I);
    if (!r.enter_nested()) return false;
    r.bump();
    std::array<bool, kFields> seen{};
    bool first = true;
    bool more;
    std::string_view key;
    while (true) {
      if (!r.map_next_key(first, more, key)) return false;
      if (!more) break;
      std::size_t index = kFields;
      ((std::get<I>(spec.fields).name == key ? (void)(index = I) : (void)0), ...);
      if (index == kFields) {
        if (spec.deny_unknown) {
          const std::array<std::string_view, kFields> names{std::get<I>(spec.fields).name...};
          return detail::fail_after_map(r, detail::unknown_field(key, names));
        }
        if (!r.map_colon() || !detail::skip_unread(r)) return false;
        continue;
      }
      if (seen[index]) {
        (void)r.map_end();  // the position is taken after what it consumes
        std::string_view name;
        ((I == index ? (void)(name = std::get<I>(spec.fields).name) : (void)0), ...);
        return r.fail_here(detail::duplicate_field(name));
      }
      seen[index] = true;
      if (!r.map_colon()) return false;
      bool ok = true;
      ((I == index ? (void)(ok = read_member(r, out, std::get<I>(spec.fields))) : (void)0),
       ...);
      if (!ok) return false;
    }
    r.bump();  // '}'
    r.leave_nested();
    std::string_view missing;
    ((missing.empty() && std::get<I>(spec.fields).required && !seen[I]
          ? (void)(missing = std::get<I>(spec.fields).name)
          : (void)0),
     ...);
    if (!missing.empty()) return r.fail_here(detail::missing_field(missing));
    return true;
  }

  template <class Spec, std::size_t... I>
  static bool read_array(Reader& r, T& out, const Spec& spec, std::index_sequence<I...>) {
    if (!r.enter_nested()) return false;
    r.bump();
    bool first = true;
    bool ok = true;
    // Fields in order; stops at the first failure.
    ((ok = ok && read_element<I>(r, out, spec, first)), ...);
    if (!ok) return false;
    if (!detail::end_record_array(r, sizeof...(I))) return false;
    r.leave_nested();
    return true;
  }

  template <std::size_t I, class Spec>
  static bool read_element(Reader& r, T& out, const Spec& spec, bool& first) {
    const auto& field = std::get<I>(spec.fields);
    bool more;
    if (!r.seq_next(first, more)) return false;
    if (more) return read_member(r, out, field);
    if (!field.required_in_array) return true;
    (void)r.seq_end();  // the position is taken after the closing bracket
    return r.fail_here(detail::invalid_length(I, spec.name, spec.size));
  }
};

// ---- Externally tagged enumerations ----
//
// A std::variant whose alternatives each name their variant in `static constexpr
// std::string_view kVariant`. An alternative that is a record (has a json_record) is a
// variant with fields, written {"Name":{fields}} (or {"Name":[fields]}); any other
// alternative is a unit variant, written "Name" or {"Name":null}. A record alternative that
// declares `static constexpr bool kNewtype = true` wraps one record of its own rather than
// being a struct variant, which only changes how a bare name is refused.
template <class T>
concept TaggedAlternative = requires { T::kVariant; };

namespace detail {

inline constexpr std::string_view kUnitVariantForStruct =
    "invalid type: unit variant, expected struct variant";
inline constexpr std::string_view kUnitVariantForNewtype =
    "invalid type: unit variant, expected newtype variant";

template <class T>
constexpr bool is_newtype_variant() {
  if constexpr (requires { T::kNewtype; }) {
    return T::kNewtype;
  } else {
    return false;
  }
}

template <class Variant, std::size_t... I>
bool read_tagged_payload(Reader& r, Variant& out, std::size_t index, std::index_sequence<I...>) {
  bool ok = true;
  ((I == index ? (void)(ok = [&] {
     using Alt = std::variant_alternative_t<I, Variant>;
     Alt alt{};
     if constexpr (JsonRecord<Alt> || is_newtype_variant<Alt>()) {
       if (!read_field(r, alt)) return false;
     } else {
       if (r.peek() != 'n') return r.invalid_type("unit");
       r.bump();
       if (!r.parse_ident("ull")) return false;
     }
     out = std::move(alt);
     return true;
   }())
               : (void)0),
   ...);
  return ok;
}

template <class Variant, std::size_t... I>
void assign_alternative(Variant& out, std::size_t index, std::index_sequence<I...>) {
  ((I == index ? (void)(out = std::variant_alternative_t<I, Variant>{}) : (void)0), ...);
}

template <class Variant, std::size_t... I>
bool read_tagged(Reader& r, Variant& out, std::index_sequence<I...> seq) {
  constexpr std::array<std::string_view, sizeof...(I)> names{
      std::variant_alternative_t<I, Variant>::kVariant...};
  constexpr std::array<bool, sizeof...(I)> has_fields{
      (JsonRecord<std::variant_alternative_t<I, Variant>> ||
       is_newtype_variant<std::variant_alternative_t<I, Variant>>())...};
  constexpr std::array<bool, sizeof...(I)> newtype{
      is_newtype_variant<std::variant_alternative_t<I, Variant>>()...};
  auto find = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return names.size();
  };
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c == '"') {
    std::string_view name;
    if (!read_text(r, name)) return false;
    const std::size_t index = find(name);
    if (index == names.size()) return r.fail_here(unknown_variant(name, names));
    if (has_fields[index]) return r.fail_here(newtype[index] ? kUnitVariantForNewtype : kUnitVariantForStruct);
    assign_alternative(out, index, seq);
    return true;
  }
  if (c != '{') return r.fail_peek(msg::kExpectedValue);
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  std::string_view key;
  if (!r.map_next_key(first, more, key)) return false;
  if (!more) return r.fail_peek(msg::kExpectedValue);
  const std::size_t index = find(key);
  if (index == names.size()) return r.fail_here(unknown_variant(key, names));
  if (!r.map_colon() || !read_tagged_payload(r, out, index, seq)) return false;
  // One member only: a second one is no value this reader expects.
  const int end = r.peek();
  if (end != '}') return r.fail_peek(end < 0 ? msg::kEofObject : msg::kExpectedValue);
  r.bump();
  r.leave_nested();
  return true;
}

}  // namespace detail

// Reads an externally tagged enumeration; a value that is neither a string nor an object,
// an empty object and a second member are "expected value".
template <class... Alts>
  requires(TaggedAlternative<Alts> && ...)
bool read_tagged_enum(Reader& r, std::variant<Alts...>& out) {
  return detail::read_tagged(r, out, std::index_sequence_for<Alts...>());
}

// ---- Enumerations without data ----
//
// A C++ enumeration read as the unit variants of an externally tagged union: the name as a
// JSON string, or {"Name":null}. Another name is "unknown variant `x`, expected <names>"
// (names in declaration order), another body "invalid type: <found>, expected unit", any
// other value, an empty object and a second member "expected value".
namespace detail {
bool read_unit_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index);
}  // namespace detail

template <class E, std::size_t N>
  requires std::is_enum_v<E>
bool read_unit_enum(Reader& r, E& out, const std::array<std::string_view, N>& names) {
  std::size_t index = 0;
  if (!detail::read_unit_variant(r, names, index)) return false;
  out = static_cast<E>(index);
  return true;
}

// Enumerations that list their JSON names (in declaration order, one per value from 0) in
// a specialisation of EnumNames are read as above wherever they are a field.
template <class E>
struct EnumNames;

template <class E>
  requires std::is_enum_v<E> && requires { EnumNames<E>::kNames; }
struct FieldReader<E> {
  static bool read(Reader& r, E& out) { return read_unit_enum(r, out, EnumNames<E>::kNames); }
};

// ---- Internally tagged unions ----
//
// A std::variant whose alternatives are records (json_record()) naming their tag in
// `static constexpr std::string_view kTag`, the tag standing inside the record under one
// member name (the tag member):
// - object form: the tag member anywhere among the fields; its value is read when met and
//   must be a string naming a variant ("unknown variant `x`, expected <tags>"; another
//   value "invalid type: <found>, expected variant identifier"); given twice it is
//   "duplicate field `<tag>`", absent (found once the object is read) "missing field
//   `<tag>`". The other members are then read as the variant's record (members of other
//   variants skipped, the variant's own missing or repeated ones refused).
// - array form: the tag first ([] is "missing field `<tag>`"), then the variant's fields
//   by position: too few is the record's invalid length, too many "invalid length N,
//   expected K elements in sequence" (N the field values present).
// - any other value: "invalid type: <found>, expected <expectation>".
template <class T>
concept InternallyTaggedAlternative = JsonRecord<T> && requires { T::kTag; };

namespace detail {

std::string too_many_in_sequence(std::size_t present, std::size_t fields);

template <class Variant, std::size_t... I>
constexpr auto variant_tags(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, Variant>::kTag...};
}

// Reads the tag value at the reader's position into `index`.
template <std::size_t N>
bool read_variant_tag(Reader& r, const std::array<std::string_view, N>& tags, std::size_t& index) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '"') return r.invalid_type("variant identifier");
  std::string_view tag;
  if (!read_text(r, tag)) return false;
  index = static_cast<std::size_t>(std::find(tags.begin(), tags.end(), tag) - tags.begin());
  if (index == N) return r.fail_here(unknown_variant(tag, tags));
  return true;
}

// Calls f with a default-constructed alternative number `index`.
template <class Variant, class F, std::size_t... I>
bool with_alternative(std::size_t index, F&& f, std::index_sequence<I...>) {
  bool ok = false;
  ((I == index ? (void)(ok = f(std::variant_alternative_t<I, Variant>{})) : (void)0), ...);
  return ok;
}

// The fields of `alt` from the array elements after the tag; ']' is consumed.
template <class Alt>
bool read_positional_fields(Reader& r, Alt& alt, bool& first) {
  constexpr auto spec = RecordTraits<Alt>::spec();
  bool ok = true;
  std::size_t read = 0;
  std::apply(
      [&](const auto&... field) {
        ((ok = ok && [&] {
           bool more = false;
           if (!r.seq_next(first, more)) return false;
           if (!more) {
             (void)r.seq_end();
             return r.fail_here(invalid_length(read, spec.name, spec.size));
           }
           ++read;
           return read_member(r, alt, field);
         }()),
         ...);
      },
      spec.fields);
  if (!ok) return false;
  std::size_t extra = 0;
  bool more = false;
  while (true) {
    if (!r.seq_next(first, more)) return false;
    if (!more) break;
    if (!r.skip_value()) return false;
    ++extra;
  }
  r.bump();  // ']'
  if (extra > 0) return r.fail_here(too_many_in_sequence(spec.size + extra, spec.size));
  return true;
}

template <class Variant>
bool read_internal_array(Reader& r, Variant& out, std::string_view tag_member) {
  constexpr std::size_t kN = std::variant_size_v<Variant>;
  constexpr auto tags = variant_tags<Variant>(std::make_index_sequence<kN>());
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  if (!r.seq_next(first, more)) return false;
  if (!more) {
    (void)r.seq_end();
    return r.fail_here(missing_field(tag_member));
  }
  std::size_t index = kN;
  if (!read_variant_tag(r, tags, index)) return false;
  const bool ok = with_alternative<Variant>(
      index,
      [&](auto alt) {
        if (!read_positional_fields(r, alt, first)) return false;
        out = std::move(alt);
        return true;
      },
      std::make_index_sequence<kN>());
  if (!ok) return false;
  r.leave_nested();
  return true;
}

// A first pass finds the tag, a second reads the object again as the variant's record
// (where the tag member names no field and is skipped).
template <class Variant>
bool read_internal_object(Reader& r, Variant& out, std::string_view tag_member) {
  constexpr std::size_t kN = std::variant_size_v<Variant>;
  constexpr auto tags = variant_tags<Variant>(std::make_index_sequence<kN>());
  const std::size_t start = r.pos();
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  std::string_view key;
  std::size_t index = kN;
  while (true) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) break;
    if (key != tag_member) {
      if (!r.map_colon() || !r.skip_value()) return false;
      continue;
    }
    if (index != kN) return fail_after_map(r, duplicate_field(tag_member));
    if (!r.map_colon() || !read_variant_tag(r, tags, index)) return false;
  }
  r.bump();  // '}'
  r.leave_nested();
  if (index == kN) return r.fail_here(missing_field(tag_member));
  r.seek(start);
  return with_alternative<Variant>(
      index,
      [&](auto alt) {
        if (!read_field(r, alt)) return false;
        out = std::move(alt);
        return true;
      },
      std::make_index_sequence<kN>());
}

}  // namespace detail

template <class... Alts>
  requires(InternallyTaggedAlternative<Alts> && ...)
bool read_internally_tagged(Reader& r, std::variant<Alts...>& out, std::string_view tag_member,
                            std::string_view expectation) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c == '{') return detail::read_internal_object(r, out, tag_member);
  if (c == '[') return detail::read_internal_array(r, out, tag_member);
  return r.invalid_type(expectation);
}
// A name from `names`, given as a string or as an object whose one member is the name with
// null. `index` is the name's position in `names`; the refusal lists `names` in order.
// Another kind is "expected value" in text and "invalid type: ..., expected string or map"
// in a document; an object with no member or several is "expected value" in text and
// "invalid value: map, expected map with a single key" in a document.
bool read_unit_enum(Reader& r, std::span<const std::string_view> names, std::size_t& index);

// Reads the whole text (one value, then only whitespace) as a T.
template <class T>
Result<T, Error> read(std::string_view text) {
  Reader r(text);
  T out{};
  if (!read_field(r, out) || !r.finish()) return unexpected(r.take_error());
  return out;
}

// Reads a T from a document, as from a dictionary handed in: the faults a document words
// differently take their document wording, and no fault carries a position.
template <class T>
Result<T, Error> read_document(const Json& value) {
  const std::string text = value.dump();
  Reader r(text);
  r.set_value_form(true);
  T out{};
  if (!read_field(r, out) || !r.finish()) return unexpected(Error{r.take_error().message, 0, 0});
  return out;
}

}  // namespace verided::core::json

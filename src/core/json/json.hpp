// Json: a generic parsed JSON document (null, bool, number, string, array, object), for the
// many places that read and write plain JSON documents rather than workflow Values.
//
// Numbers keep the form they were read in: signed 64-bit, unsigned 64-bit (above the signed
// range) or double. A reader asked to keep number texts also keeps, beside each double, the
// text it was read from (a fraction, an exponent, an integer beyond 64 bits), so that a check
// that must be exact can read the number as written; the text never changes equality, and the
// writer writes it back as it came. Object members are kept in key byte order, a repeated member keeping the
// last value. A Json is a plain value; it is safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace verided::core::json {

class Json;

// Object members ordered by key bytes, stored as a sorted vector.
class JsonObject {
 public:
  using Member = std::pair<std::string, Json>;
  using const_iterator = std::vector<Member>::const_iterator;

  JsonObject() = default;
  JsonObject(std::initializer_list<Member> members);
  // Members in any order; for a key given more than once the last member wins.
  static JsonObject from_members(std::vector<Member> members);
  // Members already in strictly increasing key order.
  static JsonObject from_sorted(std::vector<Member> members);

  Json& insert(std::string key, Json value);
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members_unchecked() { return members_; }

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  std::vector<Member> members_;
};

// The double form of a number, with the text it was read from when the reader kept it.
struct FloatNumber {
  double value = 0.0;
  std::shared_ptr<const std::string> text;
  friend bool operator==(const FloatNumber& a, const FloatNumber& b) { return a.value == b.value; }
};

class Json {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  using Array = std::vector<Json>;
  using Object = JsonObject;
  using Member = JsonObject::Member;

  Json() noexcept = default;
  Json(std::nullptr_t) noexcept {}                      // NOLINT: implicit
  Json(bool b) noexcept : v_(b) {}                      // NOLINT: implicit
  Json(int i) noexcept : v_(std::int64_t(i)) {}         // NOLINT: implicit
  Json(std::int64_t i) noexcept : v_(i) {}              // NOLINT: implicit
  // Unsigned values within the signed range are stored signed, as the reader would.
  Json(std::uint64_t u) noexcept {                      // NOLINT: implicit
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
      v_ = static_cast<std::int64_t>(u);
    } else {
      v_ = u;
    }
  }
  Json(double f) noexcept : v_(FloatNumber{f, nullptr}) {}  // NOLINT: implicit
  // A double read from `text` (a JSON number's lexical form).
  static Json float_with_text(double f, std::string_view text) {
    Json out;
    out.v_ = FloatNumber{f, std::make_shared<const std::string>(text)};
    return out;
  }
  Json(std::string s) noexcept : v_(std::move(s)) {}    // NOLINT: implicit
  Json(std::string_view s) : v_(std::string(s)) {}      // NOLINT: implicit
  Json(const char* s) : v_(std::string(s)) {}          // NOLINT: implicit
  Json(Array a) noexcept : v_(std::move(a)) {}          // NOLINT: implicit
  Json(Object o) noexcept : v_(std::move(o)) {}         // NOLINT: implicit

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_number() const noexcept {
    return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Float;
  }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_float() const { return std::get<FloatNumber>(v_).value; }
  // Any number as a double (unsigned and signed integers converted to the nearest).
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  const bool* if_bool() const noexcept { return std::get_if<bool>(&v_); }
  const std::int64_t* if_int() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const std::uint64_t* if_uint() const noexcept { return std::get_if<std::uint64_t>(&v_); }
  const double* if_float() const noexcept {
    const FloatNumber* f = std::get_if<FloatNumber>(&v_);
    return f ? &f->value : nullptr;
  }
  // The text a double was read from, when the reader kept it; null otherwise.
  const std::string* float_text() const noexcept {
    const FloatNumber* f = std::get_if<FloatNumber>(&v_);
    return f && f->text ? f->text.get() : nullptr;
  }
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&v_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&v_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&v_); }

  // Member of an object, null when absent or when this is not an object.
  const Json* find(std::string_view key) const {
    const Object* o = if_object();
    return o ? o->find(key) : nullptr;
  }

  // Structural equality; numbers of different forms are different (1 != 1.0).
  friend bool operator==(const Json& a, const Json& b) = default;

  // Compact JSON text.
  std::string dump() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, FloatNumber, std::string, Array,
               Object>
      v_;
};

// Defined once Json is complete: the vector's size is a constant expression, which clang
// instantiates where it is first used, and that needs the size of a member.
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }

}  // namespace verided::core::json

// Value: the tagged union that carries all workflow data, and ValueMap, the ordered map of
// named values that nodes receive, return and are configured with.
//
// A Value is a plain value with no identity: String and Bytes payloads are immutable and
// shared by reference count (copies share them; the count is atomic), Array and Object are
// owned and copied element by element. A Value or ValueMap may be moved between threads and
// read by any number of threads at once; mutation needs exclusive access.
#pragma once

#include <atomic>
#include <compare>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace verided::core {

namespace detail {

// Immutable bytes (plus a trailing NUL) behind a 16-byte handle. Up to kInlineCapacity
// bytes live in the handle itself: no allocation, and copies are plain copies, which keeps
// the many short texts of workflow values (keys, ids, words) off the heap and next to
// their owner in memory. Longer ones live in one heap block with a reference count, the
// length and the bytes, shared by every copy. The empty buffer allocates nothing.
class SharedBuffer {
 public:
  static constexpr std::size_t kInlineCapacity = 14;

  SharedBuffer() noexcept = default;
  explicit SharedBuffer(std::string_view bytes);
  SharedBuffer(const SharedBuffer& other) noexcept : rep_(other.rep_) { retain(); }
  SharedBuffer(SharedBuffer&& other) noexcept : rep_(std::exchange(other.rep_, Rep{})) {}
  SharedBuffer& operator=(const SharedBuffer& other) noexcept {
    SharedBuffer(other).swap(*this);
    return *this;
  }
  SharedBuffer& operator=(SharedBuffer&& other) noexcept {
    SharedBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedBuffer() { release(); }

  void swap(SharedBuffer& other) noexcept { std::swap(rep_, other.rep_); }

  std::string_view view() const noexcept { return {data(), size()}; }
  const char* data() const noexcept {
    if (is_inline()) return rep_.bytes;
    return block() ? block()->bytes() : "";
  }
  std::size_t size() const noexcept {
    if (is_inline()) return inline_size();
    return block() ? block()->size : 0;
  }
  bool empty() const noexcept { return !is_inline() && block() == nullptr; }
  // Whether the two hold the same bytes without comparing them: one heap block, or the same
  // inline bytes (an inline copy is the bytes themselves).
  bool same_buffer(const SharedBuffer& other) const noexcept {
    if (is_inline()) return rep_ == other.rep_;
    return !other.is_inline() && block() == other.block();
  }
  // Number of handles sharing a heap block; 1 for inline bytes, 0 for the empty buffer.
  std::size_t use_count() const noexcept {
    if (is_inline()) return 1;
    return block() ? block()->refs.load(std::memory_order_relaxed) : 0;
  }

 private:
  struct Block {
    std::atomic<std::size_t> refs;
    std::size_t size;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  };

  // bytes[15] is the tag: 0 for a heap block (its pointer in the first 8 bytes, null when
  // empty), kInlineTag plus the length for inline bytes (NUL-terminated in place).
  struct Rep {
    alignas(Block*) char bytes[16] = {};
    bool operator==(const Rep& other) const noexcept { return std::memcmp(bytes, other.bytes, 16) == 0; }
  };
  static constexpr unsigned char kInlineTag = 0x80;

  bool is_inline() const noexcept { return (static_cast<unsigned char>(rep_.bytes[15]) & kInlineTag) != 0; }
  std::size_t inline_size() const noexcept { return static_cast<unsigned char>(rep_.bytes[15]) & ~kInlineTag & 0xffu; }
  Block* block() const noexcept {
    Block* b;
    std::memcpy(&b, rep_.bytes, sizeof b);
    return b;
  }

  void retain() const noexcept {
    if (is_inline()) return;
    if (Block* b = block()) b->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (is_inline()) return;
    Block* b = block();
    if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(b);
  }
  static void destroy(Block* block) noexcept;

  Rep rep_;
};

}  // namespace detail

// Shared immutable UTF-8 text. Copies share the bytes; comparison is byte by byte.
class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text) : buf_(text) {}                   // NOLINT: implicit
  SharedText(const char* text) : buf_(std::string_view(text)) {}      // NOLINT: implicit
  SharedText(const std::string& text) : buf_(std::string_view(text)) {}  // NOLINT: implicit

  std::string_view view() const noexcept { return buf_.view(); }
  operator std::string_view() const noexcept { return buf_.view(); }  // NOLINT: implicit
  std::string str() const { return std::string(buf_.view()); }
  // NUL-terminated.
  const char* c_str() const noexcept { return buf_.data(); }
  const char* data() const noexcept { return buf_.data(); }
  std::size_t size() const noexcept { return buf_.size(); }
  bool empty() const noexcept { return buf_.empty(); }
  bool shares_with(const SharedText& other) const noexcept { return buf_.same_buffer(other.buf_); }
  std::size_t use_count() const noexcept { return buf_.use_count(); }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.buf_.same_buffer(b.buf_) || a.view() == b.view();
  }
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view> &&
             (!std::is_same_v<S, SharedText>)
  friend bool operator==(const SharedText& a, const S& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view> &&
             (!std::is_same_v<S, SharedText>)
  friend std::strong_ordering operator<=>(const SharedText& a, const S& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

 private:
  detail::SharedBuffer buf_;
};

// A shared immutable byte buffer. Copies share the bytes.
class SharedBytes {
 public:
  SharedBytes() noexcept = default;
  explicit SharedBytes(std::string_view bytes) : buf_(bytes) {}
  explicit SharedBytes(std::span<const std::uint8_t> bytes)
      : buf_(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {}

  std::string_view view() const noexcept { return buf_.view(); }
  std::span<const std::uint8_t> span() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(buf_.data()), buf_.size()};
  }
  const std::uint8_t* data() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(buf_.data());
  }
  std::size_t size() const noexcept { return buf_.size(); }
  bool empty() const noexcept { return buf_.empty(); }
  bool shares_with(const SharedBytes& other) const noexcept {
    return buf_.same_buffer(other.buf_);
  }
  std::size_t use_count() const noexcept { return buf_.use_count(); }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
    return a.buf_.same_buffer(b.buf_) || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedBytes& a, const SharedBytes& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  detail::SharedBuffer buf_;
};

class Value;
namespace json {
class Json;
}

namespace detail {

// Room for the entries of a map, from blocks this thread freed before where it has one of
// the size. Rows decoded into maps come and go by the hundred, each a block of one size;
// the general allocator keeps only a handful of freed blocks per size at hand and takes
// longer ways for the rest, merging them with their free neighbours on the way back and
// splitting them again when asked. A thread keeps a bounded number of bytes this way; a
// block freed on another thread than the one that took it joins the freeing thread's.
void* take_entry_block(std::size_t bytes);
void give_entry_block(void* block, std::size_t bytes) noexcept;

template <class T>
struct EntryAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  EntryAllocator() noexcept = default;
  template <class U>
  EntryAllocator(const EntryAllocator<U>&) noexcept {}  // NOLINT: implicit, as allocators are

  T* allocate(std::size_t n) { return static_cast<T*>(take_entry_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { give_entry_block(p, n * sizeof(T)); }

  template <class U>
  friend bool operator==(const EntryAllocator&, const EntryAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace detail

// Ordered map from shared text keys to Values, always in key byte order whatever the order
// of insertion; inserting under an existing key replaces the value. Stored as a sorted
// vector: lookups are binary searches, iteration is a linear walk.
class ValueMap {
 public:
  using Entry = std::pair<SharedText, Value>;
  using Entries = std::vector<Entry, detail::EntryAllocator<Entry>>;
  using const_iterator = Entries::const_iterator;

  ValueMap() = default;
  ValueMap(std::initializer_list<Entry> entries);
  // Takes entries in any order; for a key given more than once the last entry wins.
  static ValueMap from_entries(Entries entries);
  // The entries as they are. REQUIRES: keys strictly ascending in byte order.
  static ValueMap from_sorted_entries(Entries entries);

  // Room for `n` entries without reallocation.
  void reserve(std::size_t n);

  // Inserts or replaces; returns the stored value.
  Value& insert(SharedText key, Value value);
  // The value under key, inserting Null when absent.
  Value& operator[](std::string_view key);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Removes the entry; returns whether there was one.
  bool erase(std::string_view key);
  void clear();

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Entries& entries() const { return entries_; }

  // Structural equality, as Value's.
  friend bool operator==(const ValueMap& a, const ValueMap& b);

  // Text form {"a": 1, "b": "x"} and debug form {"a": Integer(1)}.
  std::string to_text() const;
  std::string debug() const;

 private:
  friend class Value;
  Entries::iterator lower_bound(std::string_view key);
  Entries entries_;
};

// A Value holds its map inline, so any word added here is added to every Value.
static_assert(sizeof(ValueMap) == 24, "a ValueMap is one vector");

using Array = std::vector<Value>;

// Which operand of a numeric comparison had the wrong type: `Observed` is the left one,
// `Literal` the right one.
enum class OperandSide { Observed, Literal };

// A numeric comparison met a value that is not a number.
struct TypeMismatch {
  SharedText node_id;
  SharedText field_path;
  OperandSide side;
  std::string_view expected;  // always "number"
  std::string_view actual;    // the type name of the offending value

  friend bool operator==(const TypeMismatch&, const TypeMismatch&) = default;
};

class Value {
 public:
  // The variants, in declaration order; the order ranks variants in `compare`.
  enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Bytes, Array, Object };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}                                  // NOLINT: implicit
  Value(bool b) noexcept : v_(b) {}                                  // NOLINT: implicit
  template <class I>
    requires std::is_integral_v<I> && (!std::is_same_v<I, bool>) &&
             (std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t))
  Value(I i) noexcept : v_(std::int64_t(i)) {}                       // NOLINT: implicit
  Value(double f) noexcept : v_(f) {}                                // NOLINT: implicit
  Value(SharedText s) noexcept : v_(std::move(s)) {}                 // NOLINT: implicit
  Value(SharedBytes b) noexcept : v_(std::move(b)) {}                // NOLINT: implicit
  Value(const char* s) : v_(SharedText(s)) {}                        // NOLINT: implicit
  Value(std::string_view s) : v_(SharedText(s)) {}                   // NOLINT: implicit
  Value(const std::string& s) : v_(SharedText(s)) {}                 // NOLINT: implicit
  Value(Array a) noexcept : v_(std::move(a)) {}                      // NOLINT: implicit
  Value(ValueMap m) noexcept : v_(std::move(m)) {}                   // NOLINT: implicit

  // A String value from borrowed text (copied once) or from owned text.
  static Value from_str(std::string_view text) { return Value(SharedText(text)); }
  static Value from_string(std::string&& text);
  static Value bytes(std::string_view bytes) { return Value(SharedBytes(bytes)); }

  // From a parsed JSON document: integers within int64 become Integer, unsigned integers
  // above it and all other numbers Float; objects become Objects.
  static Value from_json(const json::Json& doc);
  // To a JSON document: non-finite floats become null, Bytes a padded base64 string.
  json::Json to_json() &&;
  json::Json to_json() const&;
  // The compact JSON text (see json/writer.hpp).
  std::string to_json_text() const;

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  // Truthiness as conditions use it: null, false, 0, 0.0 and -0.0, and empty texts, bytes,
  // arrays and objects are falsy; everything else (NaN included) is truthy.
  bool truthy() const noexcept;
  // "null", "bool", "integer", "float", "string", "bytes", "array", "object".
  std::string_view type_name() const noexcept { return type_name(kind()); }
  static std::string_view type_name(Kind kind) noexcept;
  // The kind as messages word it: type_name(), but "boolean" for a Bool.
  std::string_view kind_word() const noexcept { return is_bool() ? std::string_view("boolean") : type_name(); }

  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_integer() const noexcept { return kind() == Kind::Integer; }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_number() const noexcept { return is_integer() || is_float(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_bytes() const noexcept { return kind() == Kind::Bytes; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Pointers to the payload, null when the value holds another variant.
  const bool* if_bool() const noexcept { return std::get_if<bool>(&v_); }
  const std::int64_t* if_integer() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* if_float() const noexcept { return std::get_if<double>(&v_); }
  const SharedText* if_string() const noexcept { return std::get_if<SharedText>(&v_); }
  const SharedBytes* if_bytes() const noexcept { return std::get_if<SharedBytes>(&v_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&v_); }
  Array* if_array() noexcept { return std::get_if<Array>(&v_); }
  const ValueMap* if_object() const noexcept { return std::get_if<ValueMap>(&v_); }
  ValueMap* if_object() noexcept { return std::get_if<ValueMap>(&v_); }

  // Unchecked accessors: the caller has tested the kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const SharedText& as_string() const { return std::get<SharedText>(v_); }
  const SharedBytes& as_bytes() const { return std::get<SharedBytes>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const ValueMap& as_object() const { return std::get<ValueMap>(v_); }
  ValueMap& as_object() { return std::get<ValueMap>(v_); }

  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), v_);
  }

  // Copy: texts and buffers stay shared, arrays and maps are duplicated.
  Value clone() const { return *this; }

  // Structural, variant-strict equality; floats compare as IEEE 754 (NaN != NaN, 0.0 == -0.0).
  friend bool operator==(const Value& a, const Value& b);

  // The text form: null, true, 5, 3.0, 0.1, "text" (unescaped), <3 bytes>, [1, 2],
  // {"a": 1}. Also what fmt's "{}" prints.
  std::string to_text() const;
  void append_text(std::string& out) const;
  // The debug form: Null, Bool(true), Integer(5), Float(1.5), String("a\n"),
  // Bytes(b"\x01"), Array([Integer(1)]), Object({"a": Null}).
  std::string debug() const;
  void append_debug(std::string& out) const;

  // Numeric comparison of left against right. Integer pairs compare as integers; any other
  // pair of numbers as doubles under the IEEE 754 total order (-0.0 < 0.0, NaN ordered).
  // A non-number is reported as a TypeMismatch, the left operand examined first.
  static Result<std::strong_ordering, TypeMismatch> compare_numeric(
      const Value& left, const Value& right, const SharedText& node_id,
      const SharedText& field_path);

  // The sort order: variants in declaration order, then payloads (no cross-variant numeric
  // comparison). Unordered when a NaN decides.
  static std::partial_ordering compare(const Value& a, const Value& b);

 private:
  friend class ValueMap;
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, SharedText,
                               SharedBytes, Array, ValueMap>;
  Storage v_;
};

// Values fill every row, array and map: one more word each costs every record a quarter more.
static_assert(sizeof(Value) == 32, "a Value is its largest payload and a tag");

// Defined once Value is complete: the vector's size is a constant expression, which clang
// instantiates where it is first used, and that needs the size of an entry.
inline void ValueMap::clear() { entries_.clear(); }
inline std::size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }

// Standard base64 with padding (RFC 4648): what Bytes become in JSON.
std::string base64_encode(std::string_view bytes);

}  // namespace verided::core

#include <algorithm>

#include <fmt/core.h>

// fmt::format("{}", value) renders the text form.
template <>
struct fmt::formatter<verided::core::Value> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const verided::core::Value& v, Context& ctx) const {
    const std::string text = v.to_text();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

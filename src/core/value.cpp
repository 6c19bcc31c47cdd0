/*
 * Implements the dynamic Value, its key-sorted map and the storage beneath them. SharedBuffer
 * keeps short bytes inline and longer ones in one heap block, while the blocks of map entries are
 * recycled through per-thread free lists. ValueMap holds its entries in ascending byte order of
 * unique keys, and lookup, equality, comparison and the JSON conversion rely on that order. Value
 * switches on its kind to compare, print and convert, and goes down into arrays and maps from
 * there.
 */
#include "core/value.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

#include "core/base64.hpp"
#include "core/float_order.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::core {

// ---- SharedBuffer ----

detail::SharedBuffer::SharedBuffer(std::string_view bytes) {
  // Empty input allocates nothing and leaves rep_ as its initializer set it.
  if (bytes.empty()) return;
  if (bytes.size() <= kInlineCapacity) {
    std::memcpy(rep_.bytes, bytes.data(), bytes.size());
    // The last byte carries the inline tag and the length together, so inline text must stay out
    // of byte 15 and the length must not reach the tag's bits.
    rep_.bytes[15] = static_cast<char>(kInlineTag | bytes.size());
    return;
  }
  // One allocation holds the Block, the bytes after it and a closing zero byte, which the stored
  // size does not count.
  void* mem = ::operator new(sizeof(Block) + bytes.size() + 1);
  Block* block = new (mem) Block{{1}, bytes.size()};
  std::memcpy(block->bytes(), bytes.data(), bytes.size());
  block->bytes()[bytes.size()] = '\0';
  // Only the pointer's own bytes are written, 8 on a 64-bit platform, so byte 15 receives no
  // inline tag.
  std::memcpy(rep_.bytes, &block, sizeof block);
}

void detail::SharedBuffer::destroy(Block* block) noexcept {
  // Mirrors the constructor, which built the Block in raw memory: the destructor runs first, then
  // the raw memory goes back. A delete expression could report sizeof(Block) as the size, less
  // than was allocated.
  block->~Block();
  ::operator delete(block);
}

// ---- Entry blocks ----

namespace {

// Blocks are kept by their size rounded up to the grain, and taken at that size, so that any
// block of a class serves any request of it.
constexpr std::size_t kBlockGrain = 16;
// Room for 32 entries; larger blocks bypass the free lists in both directions.
constexpr std::size_t kLargestKeptBlock = 32 * sizeof(ValueMap::Entry);
// The class number is used directly as the index, so the largest class needs the extra slot. 32
// entries always make a multiple of 16 bytes, which puts that class exactly at the last index.
constexpr std::size_t kBlockClasses = kLargestKeptBlock / kBlockGrain + 1;
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block goes back at once, so that a use after free is caught.
constexpr std::size_t kKeptBytesPerThread = 0;
#else
// The limit covers the idle blocks of all classes on one thread together, not each list by itself.
constexpr std::size_t kKeptBytesPerThread = 128 * 1024;
#endif

// An idle block stores the list link in its own first bytes, so the lists need no memory of their
// own. The smallest kept block, 16 bytes, has room for the pointer.
struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so that the destructors of other thread-local objects that run
// after the blocks were released at thread end can still free maps: those blocks go back to
// the general allocator.
struct EntryBlocks {
  FreeBlock* free[kBlockClasses];
  std::size_t kept_bytes;
  bool release_armed;
  bool released;
};
// The zero state means empty lists, nothing kept and no release armed. Being constant-initialized,
// it can be used at any point of the thread's life without a first-use step.
constinit thread_local EntryBlocks entry_blocks{};

// Hands the kept blocks back when the thread ends. Setting released afterwards makes
// give_entry_block keep nothing more, so maps freed by later destructors do not refill lists that
// nobody would empty again.
struct ReleaseAtThreadEnd {
  bool armed = false;
  ~ReleaseAtThreadEnd() {
    // The link lives inside the block, so the exchange takes it out before the block is deleted.
    for (FreeBlock*& head : entry_blocks.free) {
      while (head != nullptr) ::operator delete(std::exchange(head, head->next));
    }
    entry_blocks.kept_bytes = 0;
    entry_blocks.released = true;
  }
};
thread_local ReleaseAtThreadEnd release_at_thread_end;

// Rounds up: 1 to 16 bytes give class 1, 17 to 32 bytes class 2.
std::size_t block_class(std::size_t bytes) { return (bytes + kBlockGrain - 1) / kBlockGrain; }

}  // namespace

// Returns storage for `bytes` bytes, reusing the head of the matching list when there is one. The
// caller must later give the same byte count to give_entry_block.
void* detail::take_entry_block(std::size_t bytes) {
  if (bytes > kLargestKeptBlock) return ::operator new(bytes);
  const std::size_t cls = block_class(bytes);
  FreeBlock*& head = entry_blocks.free[cls];
  // A miss allocates the full class size, so a request for 40 bytes gets 48. The block may later
  // be filed under class 3 and handed to a request for 48, which an exact allocation could not
  // hold.
  if (head == nullptr) return ::operator new(cls * kBlockGrain);
  entry_blocks.kept_bytes -= cls * kBlockGrain;
  return std::exchange(head, head->next);
}

// `bytes` must be the count the block was taken with, as it alone selects the list; a larger count
// would file the block where it is too small for later requests.
void detail::give_entry_block(void* block, std::size_t bytes) noexcept {
  const std::size_t cls = block_class(bytes);
  EntryBlocks& blocks = entry_blocks;
  // A block that would push the total past the limit is deleted, and with a limit of 0 that holds
  // for any block of class 1 or more.
  if (bytes > kLargestKeptBlock || blocks.released || blocks.kept_bytes + cls * kBlockGrain > kKeptBytesPerThread) {
    ::operator delete(block);
    return;
  }
  // The flag sits in the trivially destructible struct, so after the first kept block this path no
  // longer touches release_at_thread_end.
  if (!blocks.release_armed) {
    release_at_thread_end.armed = true;  // the first use on this thread arms its destructor
    blocks.release_armed = true;
  }
  blocks.kept_bytes += cls * kBlockGrain;
  // The old head is read before the new link is written into the block, which then becomes the
  // head, so the block freed last is reused first.
  blocks.free[cls] = new (block) FreeBlock{blocks.free[cls]};
}

// ---- ValueMap ----

namespace {

// Byte order of keys, as std::string_view orders them (bytes as unsigned char, a prefix
// first). Keys of one map mostly differ in their first byte, which decides without a call
// to compare the rest.
bool key_less(std::string_view a, std::string_view b) {
  // The casts matter where char is signed: byte 0xC3 would otherwise sort before 'a' and
  // contradict the string_view comparison below.
  if (!a.empty() && !b.empty() && a.front() != b.front())
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  // Reached when the first bytes are equal or a key is empty; an empty key sorts before any other.
  return a < b;
}

bool entry_less(const ValueMap::Entry& a, const ValueMap::Entry& b) { return key_less(a.first.view(), b.first.view()); }

// Sorts by key, entries of equal keys kept in input order. A handful of entries are sorted
// by insertion in place, without the buffer a stable sort allocates.
void sort_keeping_order_of_equals(ValueMap::Entries& entries) {
  constexpr std::size_t kInsertionSorted = 16;
  if (entries.size() > kInsertionSorted) {
    std::stable_sort(entries.begin(), entries.end(), entry_less);
    return;
  }
  // from_entries calls this only after finding a pair out of order, so there are at least two
  // entries and begin() + 1 exists.
  for (auto it = entries.begin() + 1; it < entries.end(); ++it) {
    // An entry not less than its neighbour is in place already. Equal keys stop here too, which
    // keeps them in input order.
    if (!entry_less(*it, *(it - 1))) continue;
    // Lifting the entry out opens a hole, which travels left past strictly greater keys. Keys c,
    // a, b become a, c, b and then a, b, c.
    ValueMap::Entry moving = std::move(*it);
    auto hole = it;
    for (; hole != entries.begin() && entry_less(moving, *(hole - 1)); --hole) *hole = std::move(*(hole - 1));
    *hole = std::move(moving);
  }
}

// No entry can stand at the largest size_t, so that value is free to mean "not found".
constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

// The position of the key's entry, else kAbsent. A map of a few entries (a node's inputs,
// a row) is walked instead of searched: most of its entries are passed over on their
// length alone.
std::size_t position(const ValueMap::Entries& entries, std::string_view key) {
  constexpr std::size_t kWalked = 8;
  if (entries.size() <= kWalked) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first.size() == key.size() && entries[i].first.view() == key) return i;
    return kAbsent;
  }
  auto it = std::lower_bound(entries.begin(), entries.end(), key, [](const ValueMap::Entry& e, std::string_view k) {
    return key_less(e.first.view(), k);
  });
  // The search yields the first key not less than the wanted one, which may be a greater key or
  // the end, so both are ruled out before the position counts.
  return it != entries.end() && it->first.view() == key ? static_cast<std::size_t>(it - entries.begin()) : kAbsent;
}

}  // namespace

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  // A braced list has a handful of entries: their order is worked out on pointers, so each
  // entry is copied once, straight to its place.
  constexpr std::size_t kOrderedByPointer = 16;
  // Longer lists are copied whole and left to from_entries, which applies the same rule that the
  // last duplicate wins.
  if (entries.size() > kOrderedByPointer) {
    *this = from_entries(Entries(entries));
    return;
  }
  // The pointers refer to the caller's list, which outlives the constructor call.
  const Entry* order[kOrderedByPointer];
  std::size_t n = 0;
  for (const Entry& e : entries) {
    std::size_t hole = n++;
    // Only strictly greater keys are shifted, so a repeated key lands behind its earlier
    // occurrence.
    for (; hole > 0 && entry_less(e, *order[hole - 1]); --hole) order[hole] = order[hole - 1];
    order[hole] = &e;
  }
  entries_.reserve(n);
  // For {b: 1, a: 2, b: 3} the order is a: 2, b: 1, b: 3; b: 1 is passed over because the next key
  // equals it, leaving a: 2, b: 3.
  for (std::size_t i = 0; i < n; ++i) {
    // Among equal keys the insertion keeps input order: the last of each run wins.
    if (i + 1 < n && order[i + 1]->first.view() == order[i]->first.view()) continue;
    entries_.push_back(*order[i]);
  }
}

void ValueMap::reserve(std::size_t n) { entries_.reserve(n); }

// Accepts entries in any order and with repeated keys, of which the last one wins. Input that is
// already strictly ascending costs a single scan and is adopted as it stands.
ValueMap ValueMap::from_entries(Entries entries) {
  ValueMap map;
  // Searches for neighbours that do not strictly ascend. Equal keys count as such a pair, so
  // duplicates in otherwise sorted input still reach the removal below.
  const bool sorted = std::adjacent_find(entries.begin(), entries.end(),
                                         [](const Entry& a, const Entry& b) {
                                           return !key_less(a.first.view(), b.first.view());
                                         }) == entries.end();
  if (!sorted) {
    sort_keeping_order_of_equals(entries);
    // Among equal keys the stable sort keeps input order: keep the last of each run.
    auto out = entries.begin();
    // Compacts in place, with out at or behind the run being read. For keys a, b, b, c the second
    // b goes to index 1 and c to index 2, and the leftover tail is erased.
    for (auto it = entries.begin(); it != entries.end();) {
      auto next = it + 1;
      while (next != entries.end() && next->first.view() == it->first.view()) ++next;
      // While no duplicate has been dropped, source and target are the same entry, and moving it
      // onto itself could lose its content.
      if (out != next - 1) *out = std::move(*(next - 1));
      ++out;
      it = next;
    }
    entries.erase(out, entries.end());
  }
  map.entries_ = std::move(entries);
  return map;
}

// Adopts the entries without checking them: the keys must already be strictly ascending in byte
// order. Otherwise the binary search can miss keys that are present, and equality, which goes by
// position, can fail for equal contents.
ValueMap ValueMap::from_sorted_entries(Entries entries) {
  ValueMap map;
  map.entries_ = std::move(entries);
  return map;
}

// The first entry whose key is not less than `key`, which is also where a new entry must go to
// keep the order.
ValueMap::Entries::iterator ValueMap::lower_bound(std::string_view key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const Entry& e, std::string_view k) { return key_less(e.first.view(), k); });
}

// Replaces the value of a key already present, keeping the stored key, or inserts a new entry in
// its sorted place. An insertion shifts the later entries, so earlier references and pointers into
// the map may no longer hold.
Value& ValueMap::insert(SharedText key, Value value) {
  auto it = lower_bound(key.view());
  if (it != entries_.end() && it->first.view() == key.view()) {
    it->second = std::move(value);
    return it->second;
  }
  return entries_.emplace(it, std::move(key), std::move(value))->second;
}

Value& ValueMap::operator[](std::string_view key) {
  auto it = lower_bound(key);
  if (it != entries_.end() && it->first.view() == key) return it->second;
  // An absent key is added with a null value; unlike insert, a present value is left untouched.
  return entries_.emplace(it, SharedText(key), Value())->second;
}

Value* ValueMap::find(std::string_view key) {
  const std::size_t at = position(entries_, key);
  return at == kAbsent ? nullptr : &entries_[at].second;
}

const Value* ValueMap::find(std::string_view key) const {
  // The non-const find only reads the map, so nothing const is modified through the cast.
  return const_cast<ValueMap*>(this)->find(key);
}

bool ValueMap::erase(std::string_view key) {
  const std::size_t at = position(entries_, key);
  if (at == kAbsent) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool operator==(const ValueMap& a, const ValueMap& b) {
  if (a.size() != b.size()) return false;
  // Sorted, unique keys give equal maps the same entry at each position, so one parallel walk
  // decides.
  for (std::size_t i = 0; i < a.entries_.size(); ++i) {
    if (!(a.entries_[i].first == b.entries_[i].first) ||
        !(a.entries_[i].second == b.entries_[i].second)) {
      return false;
    }
  }
  return true;
}

namespace {

void append_map_text(std::string& out, const ValueMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    // The key goes out without escaping: this is a text for reading, not JSON, which to_json_text
    // writes.
    out += k.view();
    out += "\": ";
    v.append_text(out);
  }
  out += '}';
}

void append_map_debug(std::string& out, const ValueMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    text_forms::append_string_debug(out, k.view());
    out += ": ";
    // A nested container is walked by append_debug with its own stack, so this function is not
    // entered again for inner maps.
    v.append_debug(out);
  }
  out += '}';
}

}  // namespace

std::string ValueMap::to_text() const {
  std::string out;
  append_map_text(out, *this);
  return out;
}

std::string ValueMap::debug() const {
  std::string out;
  append_map_debug(out, *this);
  return out;
}

// ---- Value ----

Value Value::from_string(std::string&& text) {
  // Moving into a local frees the caller's buffer on return; the reference alone would leave it
  // full, since the text is built from a view.
  std::string owned = std::move(text);
  return Value(SharedText(std::string_view(owned)));
}

std::string_view Value::type_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::Bytes: return "bytes";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  // The switch covers each kind and has no default, which lets a compiler warn when a kind is
  // added. This return is for a value outside the enumeration.
  return "null";
}

bool operator==(const Value& a, const Value& b) {
  // Values of different kinds are unequal even when numerically the same, such as integer 1 and
  // float 1.0.
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.as_bool() == b.as_bool();
    case Value::Kind::Integer: return a.as_integer() == b.as_integer();
    // Follows IEEE comparison: a NaN value is not equal to itself, and 0.0 equals -0.0.
    case Value::Kind::Float: return a.as_float() == b.as_float();
    case Value::Kind::String: return a.as_string() == b.as_string();
    case Value::Kind::Bytes: return a.as_bytes() == b.as_bytes();
    case Value::Kind::Array: return a.as_array() == b.as_array();
    case Value::Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

void Value::append_text(std::string& out) const {
  switch (kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += as_bool() ? "true" : "false"; return;
    case Kind::Integer: {
      // A 64-bit integer takes at most 20 characters with its sign, so the buffer suffices and the
      // error code need not be read.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, as_integer());
      out.append(buf, r.ptr);
      return;
    }
    case Kind::Float: text_forms::append_float_value_text(out, as_float()); return;
    case Kind::String:
      out += '"';
      out += as_string().view();
      out += '"';
      return;
    case Kind::Bytes:
      out += '<';
      // Only the size is shown, so three bytes print as <3 bytes> whatever they contain.
      out += std::to_string(as_bytes().size());
      out += " bytes>";
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& v : as_array()) {
        if (!first) out += ", ";
        first = false;
        v.append_text(out);
      }
      out += ']';
      return;
    }
    case Kind::Object: append_map_text(out, as_object()); return;
  }
}

std::string Value::to_text() const {
  std::string out;
  append_text(out);
  return out;
}

namespace {

// A scalar's whole debug form, or the opening of an array's or a map's.
void append_debug_open(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "Null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case Value::Kind::Integer:
      out += "Integer(";
      out += std::to_string(v.as_integer());
      out += ')';
      return;
    case Value::Kind::Float:
      out += "Float(";
      text_forms::append_float_debug(out, v.as_float());
      out += ')';
      return;
    case Value::Kind::String:
      out += "String(";
      text_forms::append_string_debug(out, v.as_string().view());
      out += ')';
      return;
    case Value::Kind::Bytes:
      out += "Bytes(";
      text_forms::append_bytes_debug(out, v.as_bytes().view());
      out += ')';
      return;
    // The closing "])" or "})" is written by append_debug once the children are done.
    case Value::Kind::Array: out += "Array(["; return;
    case Value::Kind::Object: out += "Object({"; return;
  }
}

}  // namespace

void Value::append_debug(std::string& out) const {
  // Arrays and maps are walked with a stack of our own instead of recursion, so that no
  // depth of nesting can exhaust the thread's stack.
  struct Open {
    // Points into the value being printed, which must therefore not change during the walk; `next`
    // is the index of the child to write next.
    const Value* container;
    std::size_t next;
  };
  std::vector<Open> open;
  const Value* current = this;
  while (true) {
    // A non-null current is a value just reached and not yet written; null means carrying on with
    // the innermost open container. For [1, [2]] the rounds build Array([Integer(1),
    // Array([Integer(2)])]).
    if (current != nullptr) {
      append_debug_open(out, *current);
      if (current->is_array() || current->is_object()) open.push_back({current, 0});
      current = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    bool is_array = top.container->is_array();
    std::size_t size = is_array ? top.container->as_array().size()
                                : top.container->as_object().size();
    if (top.next == size) {
      out += is_array ? "])" : "})";
      open.pop_back();
      continue;
    }
    if (top.next > 0) out += ", ";
    if (is_array) {
      current = &top.container->as_array()[top.next];
    } else {
      const auto& entry = top.container->as_object().entries()[top.next];
      text_forms::append_string_debug(out, entry.first.view());
      out += ": ";
      current = &entry.second;
    }
    // The index advances before the child is opened, so the walk resumes at the following sibling.
    // `top` is still valid here, because the push that could move the stack happens only in the
    // next round.
    ++top.next;
  }
}

std::string Value::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

Result<std::strong_ordering, TypeMismatch> Value::compare_numeric(const Value& left,
                                                                  const Value& right,
                                                                  const SharedText& node_id,
                                                                  const SharedText& field_path) {
  // The left operand is checked first, so when neither is a number the error names the Observed
  // side.
  if (!left.is_number()) {
    return unexpected(
        TypeMismatch{node_id, field_path, OperandSide::Observed, "number", left.type_name()});
  }
  if (!right.is_number()) {
    return unexpected(
        TypeMismatch{node_id, field_path, OperandSide::Literal, "number", right.type_name()});
  }
  // Two integers are compared exactly; as doubles, 9007199254740992 and 9007199254740993 would
  // become equal.
  if (left.is_integer() && right.is_integer()) return left.as_integer() <=> right.as_integer();
  // With a float on either side both become doubles, so a large integer is rounded first:
  // 9007199254740993 compares equal to 9007199254740992.0.
  const double l = left.is_integer() ? static_cast<double>(left.as_integer()) : left.as_float();
  const double r = right.is_integer() ? static_cast<double>(right.as_integer()) : right.as_float();
  // The keys compare with a strong ordering, so NaN gets a definite answer too, where comparing
  // the doubles directly would give unordered.
  return float_order::total_order_key(l) <=> float_order::total_order_key(r);
}

std::partial_ordering Value::compare(const Value& a, const Value& b) {
  // Different kinds are ranked by their position in the variant, without looking at the content,
  // so reordering its alternatives changes this order. Integer 1 and float 1.0 are therefore not
  // equivalent here, unlike in compare_numeric.
  if (a.v_.index() != b.v_.index()) return a.v_.index() <=> b.v_.index();
  switch (a.kind()) {
    case Kind::Null: return std::partial_ordering::equivalent;
    case Kind::Bool: return a.as_bool() <=> b.as_bool();
    case Kind::Integer: return a.as_integer() <=> b.as_integer();
    case Kind::Float: return a.as_float() <=> b.as_float();
    case Kind::String: return a.as_string().view() <=> b.as_string().view();
    case Kind::Bytes: return a.as_bytes().view() <=> b.as_bytes().view();
    case Kind::Array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        auto c = compare(x[i], y[i]);
        // An unordered result, from a NaN, also differs from 0 and ends the comparison at that
        // element.
        if (c != 0) return c;
      }
      // With a common prefix the shorter array comes first: [1, 2] before [1, 2, 0].
      return x.size() <=> y.size();
    }
    case Kind::Object: {
      const auto& x = a.as_object().entries();
      const auto& y = b.as_object().entries();
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        // At each position the key decides before the value, so {a: 9} comes before {b: 1}.
        auto kc = x[i].first.view() <=> y[i].first.view();
        if (kc != 0) return kc;
        auto vc = compare(x[i].second, y[i].second);
        if (vc != 0) return vc;
      }
      return x.size() <=> y.size();
    }
  }
  return std::partial_ordering::equivalent;
}

Value Value::from_json(const json::Json& doc) {
  using json::Json;
  switch (doc.kind()) {
    case Json::Kind::Null: return Value();
    case Json::Kind::Bool: return Value(doc.as_bool());
    case Json::Kind::Int: return Value(doc.as_int());
    // Unsigned numbers become floats and may lose digits: 18446744073709551615 turns into 2^64.
    case Json::Kind::UInt: return Value(static_cast<double>(doc.as_uint()));
    case Json::Kind::Float: return Value(doc.as_float());
    case Json::Kind::String: return Value(SharedText(doc.as_string()));
    case Json::Kind::Array: {
      Array out;
      out.reserve(doc.as_array().size());
      for (const Json& e : doc.as_array()) out.push_back(from_json(e));
      return Value(std::move(out));
    }
    case Json::Kind::Object: {
      // Both sides keep key order, so the entries arrive sorted.
      ValueMap::Entries entries;
      entries.reserve(doc.as_object().size());
      for (const auto& [k, v] : doc.as_object()) entries.emplace_back(SharedText(k), from_json(v));
      return Value(ValueMap::from_entries(std::move(entries)));
    }
  }
  return Value();
}

// The && overload empties the value it converts, so it is given a temporary copy and this value
// stays intact.
json::Json Value::to_json() const& { return Value(*this).to_json(); }

json::Json Value::to_json() && {
  using json::Json;
  switch (kind()) {
    case Kind::Null: return Json();
    case Kind::Bool: return Json(as_bool());
    case Kind::Integer: return Json(as_integer());
    case Kind::Float: {
      const double f = as_float();
      // JSON has no NaN or infinity, so both become null.
      return std::isfinite(f) ? Json(f) : Json();
    }
    case Kind::String: return Json(std::string(as_string().view()));
    // Bytes become plain base64 text, which from_json reads back as a String, not as Bytes.
    case Kind::Bytes: return Json(base64_encode(as_bytes().view()));
    case Kind::Array: {
      // The elements leave this value here, so its content must not be relied on after the call.
      Array items = std::move(as_array());
      Json::Array out;
      out.reserve(items.size());
      for (Value& v : items) {
        out.push_back(std::move(v).to_json());
        v = Value();  // release each element's storage as soon as it is converted
      }
      return Json(std::move(out));
    }
    case Kind::Object: {
      ValueMap map = std::move(as_object());
      std::vector<Json::Member> members;
      members.reserve(map.size());
      for (auto& entry : map.entries_) {
        members.emplace_back(std::string(entry.first.view()), std::move(entry.second).to_json());
      }
      // The members were added in the map's key order, as from_sorted needs.
      return Json(Json::Object::from_sorted(std::move(members)));
    }
  }
  return Json();
}

std::string Value::to_json_text() const {
  std::string out;
  // The writer takes the value itself, so no Json tree is built first.
  json::write(out, *this);
  return out;
}

std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }

bool Value::truthy() const noexcept {
  switch (kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return as_bool();
    case Kind::Integer: return as_integer() != 0;
    // NaN is therefore truthy, while -0.0, which equals 0.0, is not.
    case Kind::Float: return as_float() != 0.0;  // NaN compares unequal to 0.0
    // Only emptiness counts, so the strings "0" and "false" are truthy.
    case Kind::String: return !as_string().empty();
    case Kind::Bytes: return !as_bytes().empty();
    case Kind::Array: return !as_array().empty();
    case Kind::Object: return !as_object().empty();
  }
  return false;
}

}  // namespace verided::core

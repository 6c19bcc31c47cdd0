/*
 * Writes a JSON value as canonical text by recursion and, separately, measures a value against the
 * digest limits. Canonicalizing first walks the whole value for depth, then appends everything to
 * one buffer, with strings and keys going through the same escaping routine. The limit check is
 * not part of canonicalizing, so a caller that wants those bounds has to run it beforehand.
 * Refusals travel back as error results through each level of the recursion.
 */
#include "vrix/canonical.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::vrix::canonical {

namespace {

VrixError too_deep(std::string_view step) {
  return errors::Serialization{std::string(step) + ": max depth exceeded (" + std::to_string(MAX_DEPTH) + ")"};
}

// A 64-bit integer needs at most 20 characters, sign included, so the buffer cannot run short.
// to_chars writes no terminator, hence the append up to r.ptr.
template <class I>
void append_integer(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

VrixError limit(std::string_view name, std::uint64_t limit, std::uint64_t used) {
  return errors::ResourceLimitExceeded{std::string(name), limit, used};
}

// Compares before adding, because an unsigned sum would wrap round to a small number and slip
// under a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The depth rule of sort_keys without its copy: the document already keeps its members in
// key byte order, so the sorted copy would equal the value.
bool within_depth(const Json& value, std::size_t depth) {
  // The bound applies to scalars too: a number inside 255 nested arrays sits at depth 255 and
  // passes, inside 256 it sits at depth 256 and is refused.
  if (depth >= MAX_DEPTH) return false;
  if (const auto* array = value.if_array()) {
    for (const Json& element : *array) {
      if (!within_depth(element, depth + 1)) return false;
    }
  } else if (const auto* object = value.if_object()) {
    for (const auto& member : *object) {
      if (!within_depth(member.second, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string, VrixError> canonicalize(const Json& value) {
  // Runs before any text is written. It applies the same bound to the same nodes as the writer, so
  // a value that is too deep is reported here, under the sort_keys name.
  if (!within_depth(value, 0)) return unexpected(too_deep("canonical sort_keys"));
  std::string out;
  out.reserve(64);
  if (auto written = write_ascii_json(value, out, 0); !written) return unexpected(std::move(written.error()));
  return out;
}

// Rebuilds containers from the inside out and copies scalars as they are. The first refusal below
// drops the partly built copy.
Result<Json, VrixError> sort_keys(const Json& value, std::size_t depth) {
  if (depth >= MAX_DEPTH) return unexpected(too_deep("canonical sort_keys"));
  if (const auto* array = value.if_array()) {
    Json::Array copy;
    copy.reserve(array->size());
    for (const Json& element : *array) {
      VERIDED_TRY(sorted, sort_keys(element, depth + 1));
      copy.push_back(std::move(*sorted));
    }
    return Json(std::move(copy));
  }
  if (const auto* object = value.if_object()) {
    // The document keeps its members in key byte order already.
    std::vector<Json::Member> members;
    members.reserve(object->size());
    for (const auto& [key, member] : *object) {
      VERIDED_TRY(sorted, sort_keys(member, depth + 1));
      members.emplace_back(key, std::move(*sorted));
    }
    return Json(core::json::JsonObject::from_sorted(std::move(members)));
  }
  return value;
}

// On failure `out` keeps what was appended up to that point, so a direct caller must discard it.
Result<void, VrixError> write_ascii_json(const Json& value, std::string& out, std::size_t depth) {
  if (depth >= MAX_DEPTH) return unexpected(too_deep("canonical write_ascii_json"));
  switch (value.kind()) {
    case Json::Kind::Null: out += "null"; break;
    case Json::Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
    case Json::Kind::Int: append_integer(out, value.as_int()); break;
    case Json::Kind::UInt: append_integer(out, value.as_uint()); break;
    case Json::Kind::Float: core::text_forms::append_float_canonical(out, value.as_float()); break;
    case Json::Kind::String: write_ascii_string(value.as_string(), out); break;
    case Json::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Json& element : value.as_array()) {
        if (!first) out += ',';
        first = false;
        if (auto r = write_ascii_json(element, out, depth + 1); !r) return r;
      }
      out += ']';
      break;
    }
    case Json::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        write_ascii_string(key, out);
        out += ':';
        if (auto r = write_ascii_json(member, out, depth + 1); !r) return r;
      }
      out += '}';
      break;
    }
  }
  return {};
}

void write_unicode_escape(std::uint16_t unit, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                          kHex[unit & 15]};
  out.append(escape, 6);
}

void write_ascii_string(std::string_view text, std::string& out) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      // Runs of plain printable ASCII go over in one append.
      std::size_t j = i + 1;
      while (j < text.size()) {
        const auto c = static_cast<unsigned char>(text[j]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
        ++j;
      }
      out.append(text.data() + i, j - i);
      i = j;
      continue;
    }
    // From here on the character is a quote, a backslash, a control, DEL or outside ASCII; the
    // decoder may consume several bytes for it.
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    // Ill-formed bytes cannot come from the reader; a hand-built text shows them as U+FFFD.
    const char32_t c = seq.valid ? seq.scalar : U'\uFFFD';
    i += seq.length;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x10000) {
      write_unicode_escape(static_cast<std::uint16_t>(c), out);
    } else {
      // Scalars above U+FFFF need a surrogate pair. For U+1F600, v is 0xF600; its upper bits give
      // 0xD83D and its lower ten give 0xDE00.
      const char32_t v = c - 0x10000;
      write_unicode_escape(static_cast<std::uint16_t>(0xD800 + (v >> 10)), out);
      write_unicode_escape(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)), out);
    }
  }
  out += '"';
}

Result<void, VrixError> check_digest_limits(const Json& value) {
  std::vector<std::pair<const Json*, std::uint64_t>> stack;
  // The stack holds pointers into `value`, which must stay unchanged during the walk. The last
  // child pushed is visited first, and that decides which limit is met first when several are
  // exceeded.
  stack.emplace_back(&value, 0);
  std::uint64_t visited = 0;
  std::uint64_t string_bytes = 0;
  auto add_bytes = [&](std::size_t n) -> Result<void, VrixError> {
    string_bytes = saturating_add(string_bytes, n);
    if (string_bytes > kDigestStringBytes) {
      return unexpected(limit("digest_string_bytes", kDigestStringBytes, string_bytes));
    }
    return {};
  };
  while (!stack.empty()) {
    // Exactly 100000 nodes pass. The refusal reports 100001 whatever the real size, because
    // counting stops there.
    if (visited >= kDigestTotalNodes) {
      return unexpected(limit("digest_total_nodes", kDigestTotalNodes, kDigestTotalNodes + 1));
    }
    const auto [node, depth] = stack.back();
    stack.pop_back();
    // Depth 49 is the deepest accepted; a node at depth 50 is reported as 51 levels used.
    if (depth >= kDigestDepth) return unexpected(limit("digest_depth", kDigestDepth, depth + 1));
    if (const auto* text = node->if_string()) {
      if (auto r = add_bytes(text->size()); !r) return r;
    } else if (const auto* array = node->if_array()) {
      // Checked before the children are pushed, so one container adds at most 500 entries to the
      // stack.
      if (array->size() > kDigestContainerChildren) {
        return unexpected(limit("digest_container_children", kDigestContainerChildren, array->size()));
      }
      for (const Json& element : *array) stack.emplace_back(&element, depth + 1);
    } else if (const auto* object = node->if_object()) {
      if (object->size() > kDigestContainerChildren) {
        return unexpected(limit("digest_container_children", kDigestContainerChildren, object->size()));
      }
      for (const auto& [key, member] : *object) {
        // Keys count towards the byte total together with string values, measured before escaping,
        // but they are not counted as nodes.
        if (auto r = add_bytes(key.size()); !r) return r;
        stack.emplace_back(&member, depth + 1);
      }
    }
    ++visited;
  }
  return {};
}

}  // namespace verided::vrix::canonical

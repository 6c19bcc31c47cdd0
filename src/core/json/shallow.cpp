/*
 * Reads one JSON object a single level deep. read_shallow_object walks the members in a loop,
 * read_member_value decides for each whether to parse the value or pass over it, and a failure at
 * any step discards the whole result. find_shallow then looks names up in that list.
 */
#include "core/json/shallow.hpp"

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/skip_depth.hpp"

namespace verided::core::json {

namespace {

bool read_member_value(Reader& r, ShallowMember& member) {
  const int c = r.peek();
  if (c == '[' || c == '{') {
    member.shape = c == '[' ? ShallowMember::Shape::Array : ShallowMember::Shape::Object;
    return detail::skip_unread(r);
  }
  return r.read_json(member.scalar);
}

}  // namespace

std::optional<std::vector<ShallowMember>> read_shallow_object(std::string_view text) {
  SkipAnyDepth unbounded;
  Reader r(text);
  if (r.peek() != '{' || !r.enter_nested()) return std::nullopt;
  r.bump();
  std::vector<ShallowMember> members;
  bool first = true;
  bool more = false;
  std::string_view key;
  while (true) {
    if (!r.map_next_key(first, more, key)) return std::nullopt;
    if (!more) break;
    ShallowMember member;
    member.key.assign(key);
    if (!r.map_colon() || !read_member_value(r, member)) return std::nullopt;
    members.push_back(std::move(member));
  }
  if (!r.map_end()) return std::nullopt;
  r.leave_nested();
  if (!r.finish()) return std::nullopt;
  return members;
}

const ShallowMember* find_shallow(const std::vector<ShallowMember>& members, std::string_view key) {
  // The loop runs to the end so that a later duplicate replaces an earlier one; the pointer
  // returned is into the caller's vector.
  const ShallowMember* found = nullptr;
  for (const ShallowMember& m : members)
    if (m.key == key) found = &m;
  return found;
}

}  // namespace verided::core::json

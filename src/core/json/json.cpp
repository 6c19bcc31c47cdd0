/*
 * Keeps an object's members in one vector sorted by key bytes, so that find, insert and erase each
 * locate a key by binary search. from_members brings input of any order into that form and passes
 * it to from_sorted, which takes the order as given. The searches depend on strictly increasing
 * keys, so code that edits keys through members_unchecked must keep that order.
 */
#include "core/json/json.hpp"

#include <algorithm>

#include "core/json/writer.hpp"

namespace verided::core::json {
namespace {

bool member_less(const JsonObject::Member& a, const JsonObject::Member& b) {
  return a.first < b.first;
}

}  // namespace

JsonObject::JsonObject(std::initializer_list<Member> members)
    : JsonObject(from_members(std::vector<Member>(members))) {}

JsonObject JsonObject::from_members(std::vector<Member> members) {
  // Neighbours must be strictly increasing, so a repeated key also counts as unsorted and is
  // merged below.
  const bool sorted =
      std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return !(a.first < b.first);
      }) == members.end();
  if (!sorted) {
    std::stable_sort(members.begin(), members.end(), member_less);
    // Equal keys stay in input order: keep the last of each run.
    auto out = members.begin();
    for (auto it = members.begin(); it != members.end();) {
      auto next = it + 1;
      while (next != members.end() && next->first == it->first) ++next;
      // The test avoids moving a member onto itself. From a:1, a:2, b:3 the first slot takes a:2,
      // the second b:3, and the leftover third is erased.
      if (out != next - 1) *out = std::move(*(next - 1));
      ++out;
      it = next;
    }
    members.erase(out, members.end());
  }
  return from_sorted(std::move(members));
}

JsonObject JsonObject::from_sorted(std::vector<Member> members) {
  JsonObject o;
  o.members_ = std::move(members);
  return o;
}

Json& JsonObject::insert(std::string key, Json value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  // The position found either holds the key or is where it belongs. Emplacing shifts later members
  // and can invalidate pointers returned earlier.
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  return members_.emplace(it, std::move(key), std::move(value))->second;
}

Json* JsonObject::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

const Json* JsonObject::find(std::string_view key) const {
  return const_cast<JsonObject*>(this)->find(key);
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

double Json::as_number() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Float: return as_float();
    // A value that is no number gives 0.0; is_number tells it from a real zero.
    default: return 0.0;
  }
}

std::string Json::dump() const { return to_text(*this); }

}  // namespace verided::core::json

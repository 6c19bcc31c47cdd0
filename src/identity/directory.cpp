/*
 * Answers password checks, filtered searches and group lookups from three in-memory collections:
 * entries and password verifiers, both keyed by DN, and member lists keyed by group name. The
 * collections are not checked against each other, so a password or a membership may be stored for
 * a DN that has no entry. A search first rejects an empty or too deeply nested filter, then tests
 * each entry's scope, evaluates the filter recursively and copies out the attributes asked for.
 */
#include "identity/directory.hpp"

#include <algorithm>
#include <optional>

#include "core/utf8.hpp"
#include "crypto/argon2_phc.hpp"

namespace verided::identity {

namespace {

DirectoryError empty_filter_error() { return DirectoryError{DirectoryError::Kind::EmptyFilter}; }
DirectoryError too_deep_error() { return DirectoryError{DirectoryError::Kind::TooDeep}; }

using core::utf8::lower_case;

// Tests one `name=value` item. The split is at the first '=', so the value may itself contain '='.
// A lone `*` asks for at least one value, `ad*` matches values starting with "ad", and a '*'
// anywhere but at the end is compared literally. Values are compared case-sensitively, unlike the
// DNs in in_scope.
bool matches_item(const DirectoryEntry& entry, std::string_view body) {
  const std::size_t eq = body.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = body.substr(0, eq);
  const std::string_view value = body.substr(eq + 1);
  const auto it = entry.attributes.find(std::string(name));
  if (it == entry.attributes.end()) return false;
  const std::vector<std::string>& values = it->second;
  if (value.empty() || value.back() != '*')
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& v) { return v == value; });
  if (value == "*") return !values.empty();
  const std::string_view prefix = value.substr(0, value.size() - 1);
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return v.starts_with(prefix); });
}

// Evaluates one parenthesised group, calling itself for the parts of an `&` or `|` group; the
// outermost group has depth 0. Text that is not wrapped in parentheses matches nothing rather than
// being an error, so the only error that can come back is the depth one.
Result<bool, DirectoryError> matches_at(const DirectoryEntry& entry, std::string_view filter,
                                        std::size_t depth) {
  if (depth > kMaxFilterDepth) return std::unexpected(too_deep_error());
  const std::string_view text = core::utf8::trim_white_space(filter);
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  const std::string_view body = text.substr(1, text.size() - 2);
  if (body.starts_with('&') || body.starts_with('|')) {
    const bool all = body.front() == '&';
    for (const std::string_view part : split_filter_groups(body.substr(1))) {
      auto m = matches_at(entry, part, depth + 1);
      if (!m) return m;
      // The result is settled at the first false part of an `&` or the first true part of a `|`;
      // the parts after it are not evaluated.
      if (all && !*m) return false;
      if (!all && *m) return true;
    }
    // Reached when no part settled the result: true for `&`, false for `|`. A group without parts
    // ends here too, so `(&)` matches every entry and `(|)` none.
    return all;
  }
  return matches_item(entry, body);
}

// Whether the entry's DN lies at or below the base DN, compared after lower-casing both.
bool in_scope(std::string_view dn, std::string_view lowered_base) {
  if (lowered_base.empty()) return true;
  const std::string lowered = lower_case(dn);
  if (lowered == lowered_base) return true;
  // The comma keeps the match on a component boundary. With base "dc=x", "uid=a,dc=x" has ',' at
  // index 10 - 4 - 1 = 5 and is in scope, while "uid=a,adc=x" ends with the same text but is not.
  return lowered.size() > lowered_base.size() && lowered.ends_with(lowered_base) &&
         lowered[lowered.size() - lowered_base.size() - 1] == ',';
}

DirectoryEntry select_attributes(const DirectoryEntry& entry,
                                 const std::vector<std::string>& attributes) {
  // An empty list asks for all attributes. Otherwise names the entry lacks are left out, and a
  // name listed twice is copied once.
  if (attributes.empty()) return entry;
  DirectoryEntry copy{entry.dn, {}};
  for (const std::string& name : attributes) {
    const auto it = entry.attributes.find(name);
    if (it != entry.attributes.end()) copy.attributes.try_emplace(name, it->second);
  }
  return copy;
}

// Whether the filter nests deeper than the bound, judged on its parentheses alone so a
// search refuses a too-deep filter even when no entry is in scope.
bool nests_too_deep(std::string_view filter) {
  std::size_t depth = 0;
  for (const char c : filter) {
    if (c == '(') {
      // This count is 1 inside the outermost group, where matches_at counts 0, hence the + 1 to
      // make both refuse at the same level.
      if (++depth > kMaxFilterDepth + 1) return true;
    } else if (c == ')' && depth > 0) {
      // Stray closing parentheses are ignored at depth 0, since the unsigned count would otherwise
      // wrap round.
      --depth;
    }
  }
  return false;
}

}  // namespace

// Gives {"attributes": {name: [values]}, "dn": dn}; an attribute with a single value is still a
// list.
core::ValueMap DirectoryEntry::to_value() const {
  core::ValueMap attrs;
  for (const auto& [name, values] : attributes) {
    core::Array list;
    list.reserve(values.size());
    for (const std::string& v : values) list.emplace_back(v);
    attrs.insert(core::SharedText(name), core::Value(std::move(list)));
  }
  return core::ValueMap{{"attributes", core::Value(std::move(attrs))}, {"dn", core::Value(dn)}};
}

// Splits a run of groups at the outermost level only: "(a=1)(|(b=2)(c=3))" gives "(a=1)" and
// "(|(b=2)(c=3))". Text between groups is dropped, and a group that is never closed is not
// returned. The results are views into `body`, so its text must outlive them.
std::vector<std::string_view> split_filter_groups(std::string_view body) {
  std::vector<std::string_view> groups;
  long depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '(') {
      if (depth == 0) start = i;
      ++depth;
    } else if (body[i] == ')') {
      --depth;
      if (depth == 0) groups.push_back(body.substr(start, i - start + 1));
    }
  }
  return groups;
}

Result<bool, DirectoryError> matches_filter(const DirectoryEntry& entry, std::string_view filter) {
  return matches_at(entry, filter, 0);
}

std::string DirectoryError::message() const {
  // The 128 is written out rather than taken from kMaxFilterDepth, so a changed limit must be
  // changed here as well.
  return kind == Kind::EmptyFilter ? "empty filter string"
                                   : "a filter nested more than 128 levels deep";
}

async::Task<bool> InMemoryDirectory::authenticate(std::string dn, std::string password) const {
  const std::optional<std::string> verifier = credentials_.get(dn);
  if (!verifier) co_return false;
  auto verified = crypto::argon2_phc::verify(password, *verifier);
  // A verifier that cannot be checked counts as a wrong password, just as an unknown DN does
  // above.
  co_return verified&&* verified;
}

async::Task<Result<std::vector<DirectoryEntry>, DirectoryError>> InMemoryDirectory::search_entries(
    std::string base, std::string filter, std::vector<std::string> attributes) const {
  if (core::utf8::trim_white_space(filter).empty()) co_return std::unexpected(empty_filter_error());
  if (nests_too_deep(filter)) co_return std::unexpected(too_deep_error());
  const std::string lowered_base = lower_case(base);
  std::vector<DirectoryEntry> found;
  std::optional<DirectoryError> failure;
  auto scan = entries_.scan(
      [&](const std::string&, const DirectoryEntry& entry) -> std::optional<DirectoryEntry> {
        // The callback can only keep or skip an entry, so an error is parked in `failure`. From
        // then on every entry is skipped, and the error is returned after the scan in place of the
        // entries found so far.
        if (failure || !in_scope(entry.dn, lowered_base)) return std::nullopt;
        auto m = matches_filter(entry, filter);
        if (!m) {
          failure = std::move(m.error());
          return std::nullopt;
        }
        if (!*m) return std::nullopt;
        return select_attributes(entry, attributes);
      });
  while (auto item = scan.next()) found.push_back(std::move(*item));
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return found;
}

async::Task<std::vector<std::string>> InMemoryDirectory::get_groups(std::string user_dn) const {
  std::vector<std::string> names;
  auto scan =
      groups_.scan([&](const std::string& name,
                       const std::vector<std::string>& members) -> std::optional<std::string> {
        // Only direct membership counts, with the DN compared exactly; a group listed as a member
        // of another is not followed.
        if (std::find(members.begin(), members.end(), user_dn) == members.end())
          return std::nullopt;
        return name;
      });
  while (auto item = scan.next()) names.push_back(std::move(*item));
  co_return names;
}

void InMemoryDirectory::add_entry(DirectoryEntry entry) {
  // The key is copied first because the entry, its dn included, is moved from in the call below.
  std::string key = entry.dn;
  entries_.insert(std::move(key), std::move(entry));
}

void InMemoryDirectory::set_password(std::string_view dn, std::string_view password) {
  // A hash that cannot be made (libargon2 out of memory) leaves the entry without a password.
  if (auto hashed = crypto::argon2_phc::hash_argon2id(password, nullptr))
    credentials_.insert(std::string(dn), std::move(*hashed));
}

void InMemoryDirectory::add_group_member(std::string_view group, std::string_view member_dn) {
  groups_.upsert(group, [&](std::vector<std::string>& members) {
    // Keeps each DN at most once in a group, so adding a member again changes nothing.
    if (std::find(members.begin(), members.end(), member_dn) == members.end())
      members.emplace_back(member_dn);
  });
}

}  // namespace verided::identity

// A user directory: `DirectoryBackend`, its operations, and `InMemoryDirectory`, an
// in-process directory of entries, password verifiers and
// groups searched with a subset of the LDAP string filters of RFC 4515 (equality,
// presence, trailing-"*" prefix, "&" and "|"). No LDAP wire protocol is spoken.
//
// The directory is filled only through its loader operations (`add_entry`,
// `set_password`, `add_group_member`); its users (the directory node) read. Each map is sharded,
// one reader-writer lock per shard; every member is safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/value.hpp"

namespace verided::identity {

struct DirectoryEntry {
  std::string dn;
  std::unordered_map<std::string, std::vector<std::string>> attributes;

  // {"attributes": {name: [values...]}, "dn": dn}
  core::ValueMap to_value() const;
};

// Filters nest at most this deep; a deeper one is refused.
inline constexpr std::size_t kMaxFilterDepth = 128;

// Why a filter was refused: it was empty, or it nests deeper than kMaxFilterDepth.
struct DirectoryError {
  enum class Kind { EmptyFilter, TooDeep };
  Kind kind;

  // "empty filter string" or "a filter nested more than 128 levels deep".
  std::string message() const;
};

// Whether the entry matches the filter text; a nesting deeper than kMaxFilterDepth is an
// error, since the text comes from outside input.
Result<bool, DirectoryError> matches_filter(const DirectoryEntry& entry, std::string_view filter);
// The parenthesised groups of a composite filter's body, at depth 0.
std::vector<std::string_view> split_filter_groups(std::string_view body);

class DirectoryBackend {
 public:
  virtual ~DirectoryBackend() = default;
  // Whether the DN has a password verifier that the password verifies against.
  virtual async::Task<bool> authenticate(std::string dn, std::string password) const = 0;
  // The entries in scope of the base DN that match the filter.
  virtual async::Task<Result<std::vector<DirectoryEntry>, DirectoryError>> search_entries(
      std::string base, std::string filter, std::vector<std::string> attributes) const = 0;
  // The names of the groups that list the DN as a member.
  virtual async::Task<std::vector<std::string>> get_groups(std::string user_dn) const = 0;
};

class InMemoryDirectory final : public DirectoryBackend {
 public:
  async::Task<bool> authenticate(std::string dn, std::string password) const override;
  async::Task<Result<std::vector<DirectoryEntry>, DirectoryError>> search_entries(
      std::string base, std::string filter, std::vector<std::string> attributes) const override;
  async::Task<std::vector<std::string>> get_groups(std::string user_dn) const override;

  // Loader operations. Passwords are kept only as salted Argon2id verifiers.
  void add_entry(DirectoryEntry entry);
  void set_password(std::string_view dn, std::string_view password);
  void add_group_member(std::string_view group, std::string_view member_dn);

 private:
  core::ShardedMap<DirectoryEntry> entries_;
  core::ShardedMap<std::string> credentials_;
  core::ShardedMap<std::vector<std::string>> groups_;
};

}  // namespace verided::identity

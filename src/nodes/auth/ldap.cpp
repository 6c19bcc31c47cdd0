// DirectoryIntegrationNode: authenticate a DN, search a subtree with an LDAP filter, list
// a user's groups, or fetch one user's entry with its groups, all against the directory
// its registry created. The node holds its lists and a reference to that directory.
#include <array>
#include <memory>
#include <string>

#include "core/result_try.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;
using settings::SettingKind;

constexpr std::string_view kDirectoryTypeName = "DirectoryIntegrationNode";

// The settings are built on the first call and then shared by reference, so the node, its factory
// and each run read the same list. Only "operation" is marked required here, because the other
// keys are needed by some operations and not by others; the run_ bodies below check those
// themselves.
const workflow::NodeSettings& directory_settings() {
  // The order of the words matters: run_directory uses the word's position as an index into its
  // table of bodies. A new word needs a body at the same position there.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: authenticate, search_users, get_groups, sync_user",
       .required = true,
       .words = {"authenticate", "search_users", "get_groups", "sync_user"}},
      {.key = "dn", .kind = SettingKind::Text, .description = "Distinguished Name for authentication"},
      {.key = "password", .kind = SettingKind::Text, .description = "Password for authentication"},
      {.key = "base_dn", .kind = SettingKind::Text, .description = "Base DN for search operations"},
      {.key = "filter",
       .kind = SettingKind::Text,
       .description = "LDAP filter string (required for search_users; no default)"},
      {.key = "user_dn", .kind = SettingKind::Text, .description = "User DN for group/sync operations"},
  }};
  return declared;
}

// A single run fills only part of this list: authenticate gives "authenticated", search_users
// gives "users", get_groups gives "groups" and sync_user gives "user", each next to "success". The
// node asks for the list with Describe::Yes and the factory's metadata with Describe::No.
std::vector<workflow::ParamDef> directory_outputs(Describe d) {
  return builtin::make_params({{"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
                               {"authenticated", K::Boolean, false, std::nullopt, "Whether authentication was successful"},
                               {"users", ParamType::array_of(K::Object), false, std::nullopt, "Search results as user objects"},
                               {"groups", ParamType::array_of(K::String), false, std::nullopt, "Group names for the user"},
                               {"user", K::Object, false, std::nullopt, "Synced user data"}},
                              d);
}

// Keeps the order of the names; an empty list becomes an empty array.
core::Array string_array(const std::vector<std::string>& items) {
  core::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// The one conversion of a refused filter into the node's error.
NodeError filter_error(const identity::DirectoryError& error) {
  // Only EmptyFilter is told apart, and any other kind is reported as the nesting limit, so a kind
  // added to DirectoryError would need its own text here. The error names the "filter" input even
  // when run_sync_user, which supplies a fixed filter, passes it on.
  const std::string_view expected = error.kind == identity::DirectoryError::Kind::EmptyFilter
                                        ? "a non-empty LDAP filter, e.g. \"(objectClass=*)\" (RFC 4515)"
                                        : "an LDAP filter nested at most 128 levels deep";
  return NodeError::invalid_input("filter", std::string(expected), error.message());
}

// A refused login is a result and not an error: it gives "authenticated" false with "success"
// still true, so a caller has to branch on "authenticated". The DN is checked before the password,
// and both before the directory is asked.
async::Task<NodeResult> run_authenticate(std::shared_ptr<DirectoryBackend> dir, settings::Values now) {
  VERIDED_CO_TRY(dn, required_text(now, "dn"));
  VERIDED_CO_TRY(password, required_text(now, "password"));
  auto pending = dir->authenticate(std::move(*dn), std::move(*password));
  const bool ok = co_await std::move(pending);
  co_return ValueMap{{"authenticated", Value(ok)}, {"success", Value(true)}};
}

async::Task<NodeResult> run_search(std::shared_ptr<DirectoryBackend> dir, settings::Values now) {
  VERIDED_CO_TRY(base, required_text(now, "base_dn"));
  // A filter left out is refused here, before the directory is asked, instead of standing for the
  // whole subtree. A filter that is given but refused by the directory comes back through
  // filter_error below.
  if (!now.has("filter"))
    co_return std::unexpected(NodeError::invalid_input(
        "filter",
        "an explicit LDAP filter string, e.g. \"(cn=Alice)\"; pass \"(objectClass=*)\" to search the whole subtree",
        "no filter input"));
  auto pending = dir->search_entries(std::move(*base), now.text("filter").str(), {});
  auto entries = co_await std::move(pending);
  if (!entries) co_return std::unexpected(filter_error(entries.error()));
  core::Array users;
  users.reserve(entries->size());
  for (const DirectoryEntry& e : *entries) users.emplace_back(e.to_value());
  co_return ValueMap{{"success", Value(true)}, {"users", Value(std::move(users))}};
}

// The directory answers with a plain list and no error channel, so once "user_dn" has been read
// the result reports success, with an empty array when the list is empty.
async::Task<NodeResult> run_get_groups(std::shared_ptr<DirectoryBackend> dir, settings::Values now) {
  VERIDED_CO_TRY(user, required_text(now, "user_dn"));
  auto pending = dir->get_groups(std::move(*user));
  const std::vector<std::string> groups = co_await std::move(pending);
  co_return ValueMap{{"groups", Value(string_array(groups))}, {"success", Value(true)}};
}

// Works in two steps: a search based at the user's own DN finds the entry, then get_groups
// supplies its groups. The DN is passed on without being moved, because it is needed again for the
// comparison and for the group lookup.
async::Task<NodeResult> run_sync_user(std::shared_ptr<DirectoryBackend> dir, settings::Values now) {
  VERIDED_CO_TRY(user, required_text(now, "user_dn"));
  auto pending = dir->search_entries(*user, "(objectClass=*)", {});
  auto entries = co_await std::move(pending);
  if (!entries) co_return std::unexpected(filter_error(entries.error()));
  // The scope compares DNs without regard to case; the user is the exact DN only.
  const DirectoryEntry* match = nullptr;
  // The subtree search can also return entries below the user or a DN that differs only in case,
  // so the first equal DN is picked out. The pointer refers into entries, which must stay alive
  // and unchanged until to_value has run.
  for (const DirectoryEntry& e : *entries)
    if (e.dn == *user) {
      match = &e;
      break;
    }
  // No exact match is reported as "success" false with a default Value for "user", not as a node
  // error, and the group lookup is skipped.
  if (match == nullptr) co_return ValueMap{{"success", Value(false)}, {"user", Value()}};
  ValueMap object = match->to_value();
  auto groups_pending = dir->get_groups(*user);
  const std::vector<std::string> groups = co_await std::move(groups_pending);
  // The groups go inside the user object; the separate "groups" output is left unset by this
  // operation.
  object.insert("groups", Value(string_array(groups)));
  co_return ValueMap{{"success", Value(true)}, {"user", Value(std::move(object))}};
}

// Both parameters are taken by value, so the coroutine's frame owns them for as long as the task
// is suspended. The settings are read again from the inputs of each run.
async::Task<NodeResult> run_directory(std::shared_ptr<DirectoryBackend> dir, ValueMap in) {
  // In the order of the operation's words.
  using Body = async::Task<NodeResult> (*)(std::shared_ptr<DirectoryBackend>, settings::Values);
  static constexpr std::array<Body, 4> kBodies{&run_authenticate, &run_search, &run_get_groups, &run_sync_user};
  VERIDED_CO_TRY(now, settings::read_when_run(directory_settings(), in));
  // The word is read as its position in the declared list: "get_groups" is the third word, so it
  // gives 2 and selects run_get_groups. This has to happen before the settings are moved into the
  // body on the next line.
  const std::size_t operation = now->word("operation");
  auto task = kBodies[operation](std::move(dir), std::move(*now));
  co_return co_await std::move(task);
}

class DirectoryIntegrationNode final : public builtin::BuiltinNode {
 public:
  explicit DirectoryIntegrationNode(std::shared_ptr<DirectoryBackend> directory)
      : BuiltinNode(kDirectoryTypeName, workflow::declared_inputs(directory_settings(), true),
                    directory_outputs(Describe::Yes)),
        directory_(std::move(directory)) {}

  // Hands the coroutine its own shared pointer, so the directory outlives a pending task even if
  // the node is destroyed first.
  async::Task<NodeResult> execute(ValueMap in, workflow::ExecutionContext) const override {
    return run_directory(directory_, std::move(in));
  }

  // Lets node_directory below reach the directory from outside the class.
  const std::shared_ptr<DirectoryBackend>& directory() const { return directory_; }

 private:
  // Shared with the factory and with the other nodes that factory makes, so they all work against
  // the same directory.
  std::shared_ptr<DirectoryBackend> directory_;
};

}  // namespace

// The factory keeps the directory in its closure and gives each node it makes another shared
// reference to it. The closure is not mutable, so the captured pointer is copied and stays usable
// for the next node.
std::unique_ptr<workflow::NodeFactory> directory_integration_factory(std::shared_ptr<DirectoryBackend> directory) {
  const catalogue::Row& row = catalogue::row(kDirectoryTypeName, "auth");
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(row, {}, directory_outputs(Describe::No)), directory_settings()),
      [directory = std::move(directory)](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        // Only the check matters here: a refused config stops the node from being made, while
        // accepted values are dropped, since run_directory reads the settings from its inputs.
        if (auto made = settings::read_when_made(kDirectoryTypeName, directory_settings(), config); !made)
          return std::unexpected(std::move(made).error());
        return std::make_unique<DirectoryIntegrationNode>(directory);
      });
}

// Returns null in two cases: the node is of another type, or its directory is not an
// InMemoryDirectory. Both casts are the pointer forms, which give null instead of throwing. A
// non-null result shares ownership, so it may outlive the node.
std::shared_ptr<InMemoryDirectory> node_directory(const workflow::Node& node) {
  const auto* dir_node = dynamic_cast<const DirectoryIntegrationNode*>(&node);
  if (dir_node == nullptr) return nullptr;
  return std::dynamic_pointer_cast<InMemoryDirectory>(dir_node->directory());
}

}  // namespace verided::nodes::auth

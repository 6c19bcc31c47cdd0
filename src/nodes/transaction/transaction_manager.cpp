// DistributedTransactionManagerNode: a register of distributed transactions ("saga" or
// "2pc"), the resources enlisted in them and their outcome. It only keeps the books: it
// reaches no resource and touches neither the saga nor the two-phase-commit registry. A
// transaction past its deadline is reported "timed_out" and can no longer be enlisted into
// or committed, only rolled back; its stored status stays as it was.
#include <algorithm>
#include <string>
#include <vector>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_util.hpp"
#include "nodes/transaction/internal/txn_common.hpp"
#include "nodes/transaction/transaction_nodes.hpp"
#include "redact/url_mask.hpp"

namespace verided::nodes::transaction {

namespace manager {

using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;

constexpr std::string_view kType = "DistributedTransactionManagerNode";
constexpr std::int64_t kDefaultLifetimeSeconds = 300;
constexpr std::string_view kActive = "active";

struct ManagedTransaction {
  std::string transaction_id;
  std::string transaction_type;
  std::string status;
  std::vector<std::string> enlisted_resources;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
};

core::ShardedMap<ManagedTransaction>& managed_transaction_registry() {
  static core::ShardedMap<ManagedTransaction> registry;
  return registry;
}

enum class Operation { Begin, Enlist, Status, List, Rollback, Commit };

// A resource that is no object is enlisted as "unknown:default", so it takes any value. The
// lifetime is read by the family's lifetime reader.
const workflow::NodeSettings& manager_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: begin, enlist, status, list, rollback, commit",
       .required = true,
       .words = {"begin", "enlist", "status", "list", "rollback", "commit"}},
      {.key = "transaction_type",
       .kind = SettingKind::Word,
       .description = "Transaction type: saga or 2pc",
       .words = {"saga", "2pc"}},
      {.key = "transaction_id", .kind = SettingKind::Text, .description = "Transaction identifier"},
      {.key = "resource", .description = "Resource to enlist (type, connection_string)"},
      {.key = "timeout_seconds",
       .read = settings::SettingRead::Both,
       .description = "Transaction timeout (default 300)"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"transaction_id", K::String, false, std::nullopt, "Transaction identifier"},
       {"status", K::String, false, std::nullopt, "Transaction status"},
       {"enlisted_resources", ParamType::array_of(K::String), false, std::nullopt,
        "Resources enlisted in the transaction"},
       {"active_transactions", K::Integer, false, std::nullopt, "Count of active transactions"},
       {"transaction_type", K::String, false, std::nullopt, "Type of transaction (saga/2pc)"}},
      d);
}

// Walks the shards one after another; never called with a shard lock of this registry held.
std::int64_t active_count() {
  std::int64_t count = 0;
  auto scan = managed_transaction_registry().scan([](const std::string&, const ManagedTransaction& t) {
    return t.status == kActive ? std::optional<bool>(true) : std::nullopt;
  });
  while (scan.next()) ++count;
  return count;
}

std::string reported_status(const ManagedTransaction& t) {
  if (t.status == kActive && detail::past_deadline(detail::now_seconds(), t.expires_at)) return "timed_out";
  return t.status;
}

// The output of one transaction; the count is taken once the record's lock is released.
ValueMap transaction_output(const ManagedTransaction& t, std::string status) {
  return ValueMap{{"transaction_id", Value(t.transaction_id)},
                  {"status", Value(status)},
                  {"transaction_type", Value(t.transaction_type)},
                  {"enlisted_resources", detail::text_array(t.enlisted_resources)},
                  {"active_transactions", active_count()}};
}

NodeError not_found(const std::string& id) { return NodeError::execution_failed("transaction '" + id + "' not found"); }

// "{type}:{connection string}", the connection string with the credentials of every URL
// in it masked, so that no password is kept, reported or named in a message.
std::string resource_key(const Json& resource) {
  const Json* type = resource.find("type");
  if (type == nullptr || !type->is_string()) return "unknown:default";
  const Json* connection = resource.find("connection_string");
  if (connection == nullptr || !connection->is_string()) return type->as_string() + ":default";
  return type->as_string() + ":" + redact::url_mask::mask_urls_in_text(connection->as_string());
}

NodeResult begin(const settings::Values& now, const ValueMap& inputs, std::int64_t default_lifetime) {
  // A word is read in its listed form.
  VERIDED_TRY(type, settings::required_text(now, "transaction_type"));
  VERIDED_TRY(lifetime, detail::lifetime_seconds(inputs, default_lifetime));
  ManagedTransaction t;
  t.transaction_id = detail::new_id();
  t.transaction_type = std::move(*type);
  t.status = std::string(kActive);
  t.created_at = detail::now_seconds();
  t.expires_at =
      detail::deadline_after(t.created_at, *lifetime);
  managed_transaction_registry().insert(t.transaction_id, t);
  return transaction_output(t, t.status);
}

// Runs `change` under the record's write lock and copies the record; the output follows.
template <class Change>
NodeResult change(const std::string& id, Change apply) {
  auto changed = managed_transaction_registry().update(
      id, [&](ManagedTransaction* t) -> Result<ManagedTransaction, NodeError> {
        if (t == nullptr) return std::unexpected(not_found(id));
        if (auto refused = apply(*t); !refused) return std::unexpected(std::move(refused.error()));
        return *t;
      });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return transaction_output(*changed, changed->status);
}

NodeResult enlist(const std::string& id, const ValueMap& inputs) {
  const Value* resource = inputs.find("resource");
  if (resource == nullptr) return std::unexpected(NodeError::missing_input("resource"));
  const std::string key = resource_key(resource->to_json());
  return change(id, [&](ManagedTransaction& t) -> Result<void, NodeError> {
    if (const std::string now = reported_status(t); now != kActive)
      return std::unexpected(NodeError::execution_failed("cannot enlist resource in transaction '" + id +
                                                         "': status is '" + now + "'"));
    if (std::ranges::find(t.enlisted_resources, key) != t.enlisted_resources.end())
      return std::unexpected(NodeError::execution_failed("resource '" + key +
                                                         "' is already enlisted in transaction '" + id + "'"));
    t.enlisted_resources.push_back(key);
    return {};
  });
}

NodeResult commit(const std::string& id) {
  return change(id, [&](ManagedTransaction& t) -> Result<void, NodeError> {
    if (const std::string now = reported_status(t); now != kActive)
      return std::unexpected(
          NodeError::execution_failed("cannot commit transaction '" + id + "': status is '" + now + "'"));
    t.status = "committed";
    return {};
  });
}

NodeResult rollback(const std::string& id) {
  return change(id, [](ManagedTransaction& t) -> Result<void, NodeError> {
    t.status = "rolled_back";  // from any status, committed included
    return {};
  });
}

NodeResult status(const std::string& id) {
  auto t = managed_transaction_registry().get(id);
  if (!t) return std::unexpected(not_found(id));
  return transaction_output(*t, reported_status(*t));
}

NodeResult list() {
  return ValueMap{{"active_transactions", active_count()},
                  {"status", "ok"},
                  {"transaction_id", Value()},
                  {"enlisted_resources", core::Array()},
                  {"transaction_type", Value()}};
}

NodeResult run(const settings::Values& now, const ValueMap& inputs, std::int64_t default_lifetime) {
  const auto operation = static_cast<Operation>(now.word("operation"));
  if (operation == Operation::Begin) return begin(now, inputs, default_lifetime);
  if (operation == Operation::List) return list();
  VERIDED_TRY(id, detail::required_text(now, "transaction_id"));
  switch (operation) {
    case Operation::Enlist: return enlist(*id, inputs);
    case Operation::Status: return status(*id);
    case Operation::Rollback: return rollback(*id);
    case Operation::Begin:
    case Operation::List:
    case Operation::Commit: break;
  }
  return commit(*id);
}

}  // namespace manager

std::unique_ptr<workflow::NodeFactory> transaction_manager_factory() {
  return detail::timed_node_factory(
      {manager::kType, &manager::manager_settings, manager::outputs, manager::run,
       manager::kDefaultLifetimeSeconds});
}

}  // namespace verided::nodes::transaction

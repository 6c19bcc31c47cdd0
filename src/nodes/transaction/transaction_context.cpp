// TransactionContextNode: named transaction contexts with free-form metadata, participant
// names and a deadline. The deadline is compared with the clock when `get`, `update` or a
// committing `end` runs, and a context found past it becomes timed out; there is no timer.
#include <algorithm>
#include <string>
#include <vector>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_util.hpp"
#include "nodes/transaction/internal/txn_common.hpp"
#include "nodes/transaction/status_texts.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace verided::nodes::transaction {

namespace context {

using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;
using Status = TransactionStatus;

constexpr std::string_view kType = "TransactionContextNode";
constexpr std::int64_t kDefaultLifetimeSeconds = 300;

// A context starts active and leaves that status once: `update` and `end` refuse any other status,
// and `expire_if_due` passes over it. Both times are in seconds, and `expires_at` matters only
// while the context is active.
struct TransactionContext {
  std::string transaction_id;
  std::vector<std::string> participants;
  Json metadata;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  Status status = Status::Active;
};

// Built on first use and shared by every node in the process, so a context created through one
// node can be read or ended through another. Entries stay after `end`, so a later `get` still
// reports the final status.
core::ShardedMap<TransactionContext>& transaction_context_registry() {
  static core::ShardedMap<TransactionContext> registry;
  return registry;
}

// Both enums are cast from the position of the configured word, so their order must match the
// `words` lists in `context_settings`: "update" is the third word, position 2, and becomes
// `Update`.
enum class Operation { Create, Get, Update, End };
enum class Ending { Committed, RolledBack };

// The metadata may be of any kind (an object is merged, anything else replaces it), and the
// lifetime is read by the family's lifetime reader.
const workflow::NodeSettings& context_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: create, get, update, or end",
       .required = true,
       .words = {"create", "get", "update", "end"}},
      {.key = "transaction_id",
       .kind = SettingKind::Text,
       .description = "Transaction ID (required for get/update/end)"},
      {.key = "metadata", .description = "Metadata for create/update"},
      {.key = "timeout_seconds", .read = settings::SettingRead::Both, .description = "Timeout in seconds (default 300)"},
      {.key = "participant", .kind = SettingKind::Text, .description = "Participant name for update operation"},
      {.key = "end_status",
       .kind = SettingKind::Word,
       .description = "End status: committed or rolled_back",
       .words = {"committed", "rolled_back"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"transaction_id", K::String, false, std::nullopt, "Transaction identifier"},
       {"status", K::String, false, std::nullopt, "Current transaction status"},
       {"created_at", K::Integer, false, std::nullopt, "Unix timestamp of creation"},
       {"metadata", K::Object, false, std::nullopt, "Transaction metadata"},
       {"participants", ParamType::array_of(K::String), false, std::nullopt, "List of participant names"}},
      d);
}

ValueMap record_output(const TransactionContext& record) {
  // The deadline is left out of the output, so a caller learns of an expiry only through the
  // status "timed_out" or a failed operation.
  return ValueMap{{"transaction_id", Value(record.transaction_id)},
                  {"status", Value(transaction_status_text(record.status))},
                  {"created_at", record.created_at},
                  {"metadata", Value::from_json(record.metadata)},
                  {"participants", detail::text_array(record.participants)}};
}

NodeError not_found(const std::string& id) { return NodeError::execution_failed("transaction '" + id + "' not found"); }

// Refusing to end a committed context "a" reads: cannot end transaction 'a': status is
// 'committed'.
NodeError refused(std::string_view what, const std::string& id, Status status) {
  return NodeError::execution_failed(std::string(what) + " transaction '" + id + "': status is '" +
                                     std::string(transaction_status_text(status)) + "'");
}

std::optional<Json> metadata_input(const ValueMap& inputs) {
  const Value* given = inputs.find("metadata");
  // A missing input stays distinct from a given one: `create` then stores an empty object, while
  // `update` leaves the stored metadata alone.
  if (given == nullptr) return std::nullopt;
  return given->to_json();
}

// The id is always generated, and participants start empty, since neither input is read here. A
// lifetime that cannot be read returns its error before anything is stored.
NodeResult create(const ValueMap& inputs, std::int64_t default_lifetime) {
  VERIDED_TRY(lifetime, detail::lifetime_seconds(inputs, default_lifetime));
  TransactionContext record;
  record.transaction_id = detail::new_id();
  record.created_at = detail::now_seconds();
  // Counted from the record's own `created_at` rather than a second clock reading, so the lifetime
  // starts exactly at the reported creation time.
  record.expires_at = detail::deadline_after(
      record.created_at, *lifetime);
  record.metadata = metadata_input(inputs).value_or(Json(Json::Object{}));
  // The output and the key are both taken before the record is moved into the registry, because
  // the move may leave its strings empty.
  ValueMap out = record_output(record);
  std::string id = record.transaction_id;
  transaction_context_registry().insert(std::move(id), std::move(record));
  return out;
}

// Marks an active context past its deadline timed out; whether it exists.
bool expire_if_due(const std::string& id) {
  return transaction_context_registry().update(id, [](TransactionContext* record) {
    if (record == nullptr) return false;
    // The status test keeps a committed or rolled back context from turning into a timed out one
    // when it is read after its deadline.
    if (record->status == Status::Active && detail::past_deadline(detail::now_seconds(), record->expires_at))
      record->status = Status::TimedOut;
    return true;
  });
}

NodeResult get(const std::string& id) {
  // Runs before the read so that an overdue context is reported as "timed_out". Its answer can be
  // ignored because the lookup below detects an unknown id itself. These are two separate registry
  // calls, so a change made by another thread in between shows up in the output.
  expire_if_due(id);
  auto record = transaction_context_registry().get(id);
  if (!record) return std::unexpected(not_found(id));
  return record_output(*record);
}

// Top-level members of an object are written over the stored object's; anything else
// replaces the stored metadata whole.
void apply_metadata(Json& stored, Json given) {
  // Stored {"a":1,"b":2} with given {"b":3} becomes {"a":1,"b":3}. The merge is one level deep: a
  // nested object replaces the stored one under its key.
  if (stored.is_object() && given.is_object()) {
    for (auto& [key, value] : given.as_object().members_unchecked()) stored.as_object().insert(key, std::move(value));
    return;
  }
  stored = std::move(given);
}

NodeResult update(const std::string& id, const settings::Values& now, const ValueMap& inputs) {
  const std::optional<std::string> participant = now.optional_text("participant");
  std::optional<Json> metadata = metadata_input(inputs);
  // Checks and edits run in one registry call on the same record, so a refused update leaves
  // participants and metadata untouched. With neither input given, the call still applies the
  // checks and answers the current record.
  return transaction_context_registry().update(id, [&](TransactionContext* record) -> NodeResult {
    if (record == nullptr) return std::unexpected(not_found(id));
    // Tested before the deadline, so "has timed out" comes only from the call that discovers the
    // expiry; later updates are refused with status 'timed_out'.
    if (record->status != Status::Active) return std::unexpected(refused("cannot update", id, record->status));
    if (detail::past_deadline(detail::now_seconds(), record->expires_at)) {
      record->status = Status::TimedOut;  // stays, though the update fails
      return std::unexpected(NodeError::execution_failed("transaction '" + id + "' has timed out"));
    }
    // A name already listed is skipped, which keeps the list free of duplicates and in order of
    // first mention.
    if (participant && std::ranges::find(record->participants, *participant) == record->participants.end())
      record->participants.push_back(*participant);
    if (metadata) apply_metadata(record->metadata, std::move(*metadata));
    return record_output(*record);
  });
}

NodeResult end(const std::string& id, const settings::Values& now) {
  // Only this operation needs `end_status`, so the settings leave it optional and it is demanded
  // here, before the registry is touched.
  VERIDED_TRY(ending, detail::needed_word(now, "end_status"));
  const bool commit = static_cast<Ending>(*ending) == Ending::Committed;
  return transaction_context_registry().update(id, [&](TransactionContext* record) -> NodeResult {
    if (record == nullptr) return std::unexpected(not_found(id));
    if (record->status != Status::Active) return std::unexpected(refused("cannot end", id, record->status));
    // Only a commit is held to the deadline. An active context well past its `expires_at` can
    // still be rolled back, unless an earlier `get`, `update` or commit attempt has marked it
    // timed out; the status test above then refuses the rollback too.
    if (commit && detail::past_deadline(detail::now_seconds(), record->expires_at)) {
      record->status = Status::TimedOut;  // stays, though the commit fails
      return std::unexpected(NodeError::execution_failed("transaction '" + id + "' has timed out"));
    }
    // Final: a second `end` is refused by the status test, even with the same `end_status`.
    record->status = commit ? Status::Committed : Status::RolledBack;
    return record_output(*record);
  });
}

NodeResult run(const settings::Values& now, const ValueMap& inputs, std::int64_t default_lifetime) {
  const auto operation = static_cast<Operation>(now.word("operation"));
  // Handled before the id is demanded, because a new context receives its id in `create`; the
  // other three operations cannot proceed without one.
  if (operation == Operation::Create) return create(inputs, default_lifetime);
  VERIDED_TRY(id, detail::required_text(now, "transaction_id"));
  if (operation == Operation::Get) return get(*id);
  if (operation == Operation::Update) return update(*id, now, inputs);
  return end(*id, now);
}

}  // namespace context

std::unique_ptr<workflow::NodeFactory> transaction_context_factory() {
  // The default of 300 seconds enters only here; `run` and `create` work with whatever lifetime
  // they are passed.
  return detail::timed_node_factory(
      {context::kType, &context::context_settings, context::outputs, context::run, context::kDefaultLifetimeSeconds});
}

}  // namespace verided::nodes::transaction

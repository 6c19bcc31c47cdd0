// TransactionMonitorNode: replays transaction lifecycle events (start, update, complete,
// fail), one given by separate inputs or a batch given as a list, into a store that lives
// for one execution, and reports on the result.
#include <array>
#include <fmt/format.h>
#include <map>
#include <string>
#include <vector>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::monitoring {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTransactionMonitor = "TransactionMonitorNode";
constexpr std::string_view kActiveStatus = "active";

std::vector<workflow::ParamDef> transaction_node_outputs(builtin::Describe describe) {
  return builtin::make_params(
      {{"status", K::String, false, std::nullopt, "Transaction status after operation"},
       {"duration_ms", K::Integer, false, std::nullopt, "Transaction duration"},
       {"step_count", K::Integer, false, std::nullopt, "Number of update steps"},
       {"success_rate", K::Float, false, std::nullopt,
        "Success rate over settled transactions; NULL when none have settled"},
       {"settled_transactions", K::Integer, false, std::nullopt,
        "Denominator of success_rate: transactions in a terminal state"},
       {"active_transactions", K::Integer, false, std::nullopt, "Number of active transactions"}},
      describe);
}

// The registered record leaves out the per-transaction duration and step count.
std::vector<workflow::ParamDef> transaction_registered_outputs() {
  return builtin::make_params({{"status", K::String},
                               {"success_rate", K::Float},
                               {"settled_transactions", K::Integer},
                               {"active_transactions", K::Integer}},
                              builtin::Describe::No);
}

struct TransactionRecord {
  std::string status{kActiveStatus};
  std::int64_t duration_ms = 0;
  std::int64_t step_count = 0;
  ValueMap metadata;
};

// What an event does to its transaction, in the order of kTransactionOperations.
enum class TransactionOp { Start, Update, Complete, Fail };
constexpr std::array<std::string_view, 4> kTransactionOperations{"start", "update", "complete", "fail"};

// The id and the operation are needed only without a batch, so neither is required here: a
// single event without them is refused as a missing input when it is read.
const workflow::NodeSettings& transaction_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "transaction_id", .kind = settings::SettingKind::Text, .description = "Unique transaction identifier"},
      {.key = "operation",
       .kind = settings::SettingKind::Word,
       .description = "Operation: start, update, complete, fail",
       .words = {kTransactionOperations.begin(), kTransactionOperations.end()}},
      {.key = "metadata", .kind = settings::SettingKind::Object, .description = "Additional transaction metadata"},
      {.key = "duration_ms",
       .kind = settings::SettingKind::Integer,
       .description = "Transaction duration in milliseconds (for complete/fail)",
       .default_value = Value(std::int64_t{0})},
      {.key = "transactions",
       .kind = settings::SettingKind::Array,
       .description = "Batch of transactions to process",
       .element = settings::SettingKind::Object},
  }};
  return declared;
}

struct TransactionEvent {
  std::string transaction_id;
  TransactionOp operation;
  ValueMap metadata;
  std::int64_t duration_ms = 0;
};

// The transactions of one execution, by id in byte order, with the settle counts. Complete
// and fail do not look at the current status: settling twice counts twice.
class TransactionStore {
 public:
  void start(const std::string& id, ValueMap metadata) {
    records_.insert_or_assign(id, TransactionRecord{.metadata = std::move(metadata)});
  }

  void update(const std::string& id, const ValueMap& metadata) {
    TransactionRecord* record = find(id);
    if (record == nullptr) return;
    ++record->step_count;
    for (const auto& [key, value] : metadata) record->metadata.insert(key, value.clone());
  }

  void complete(const std::string& id, std::int64_t duration_ms) {
    if (settle(id, "completed", duration_ms)) ++completed_;
  }

  void fail(const std::string& id, std::int64_t duration_ms) {
    if (settle(id, "failed", duration_ms)) ++failed_;
  }

  ValueMap report() const;

 private:
  TransactionRecord* find(const std::string& id) {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
  }

  bool settle(const std::string& id, std::string_view status, std::int64_t duration_ms) {
    TransactionRecord* record = find(id);
    if (record == nullptr) return false;
    record->status = std::string(status);
    record->duration_ms = duration_ms;
    return true;
  }

  std::map<std::string, TransactionRecord> records_;
  std::int64_t completed_ = 0;
  std::int64_t failed_ = 0;
};

// The record reported is the greatest id in byte order, not necessarily the last one touched.
ValueMap TransactionStore::report() const {
  std::int64_t active = 0;
  for (const auto& [id, record] : records_)
    if (record.status == kActiveStatus) ++active;
  const std::int64_t settled = completed_ + failed_;
  const TransactionRecord* last = records_.empty() ? nullptr : &records_.rbegin()->second;
  return ValueMap{
      {"status", Value(last ? std::string_view(last->status) : kUnknown)},
      {"duration_ms", Value(last ? last->duration_ms : 0)},
      {"step_count", Value(last ? last->step_count : 0)},
      {"success_rate", settled > 0 ? Value(static_cast<double>(completed_) / static_cast<double>(settled)) : Value()},
      {"settled_transactions", Value(settled)},
      {"active_transactions", Value(active)},
  };
}

Result<void, NodeError> apply_event(TransactionStore& store, TransactionEvent event) {
  switch (event.operation) {
    case TransactionOp::Start: store.start(event.transaction_id, std::move(event.metadata)); break;
    case TransactionOp::Update: store.update(event.transaction_id, event.metadata); break;
    case TransactionOp::Complete: store.complete(event.transaction_id, event.duration_ms); break;
    case TransactionOp::Fail: store.fail(event.transaction_id, event.duration_ms); break;
  }
  return {};
}

ValueMap metadata_of(const ValueMap& source) {
  const ValueMap* metadata = opt_object(source, "metadata");
  return metadata ? *metadata : ValueMap{};
}

Result<std::int64_t, NodeError> duration_of(const ValueMap& source, std::string_view name) {
  return node_config::integer_or(source, "duration_ms", 0, name);
}

// In a batch a missing operation starts the transaction; one of another kind is refused.
Result<TransactionEvent, NodeError> batch_event(const ValueMap& element, std::size_t position) {
  const auto named = [position](std::string_view key) { return fmt::format("transactions[{}].{}", position, key); };
  VERIDED_TRY(operation, node_config::word_or(element, "operation", kTransactionOperations, 0, named("operation")));
  VERIDED_TRY(duration, duration_of(element, named("duration_ms")));
  // An event without its transaction's id would settle one shared stand-in transaction.
  VERIDED_TRY(id, node_config::optional_text(element, "transaction_id", named("transaction_id")));
  if (!*id) return std::unexpected(NodeError::missing_input(named("transaction_id")));
  return TransactionEvent{std::move(**id), static_cast<TransactionOp>(*operation), metadata_of(element), *duration};
}

Result<TransactionEvent, NodeError> single_event(const settings::Values& now, const ValueMap& inputs) {
  for (std::string_view key : {"transaction_id", "operation"})
    if (!now.has(key)) return std::unexpected(NodeError::missing_input(std::string(key)));
  return TransactionEvent{now.text("transaction_id").str(), static_cast<TransactionOp>(now.word("operation")),
                          metadata_of(inputs), now.integer("duration_ms")};
}

// An unknown operation anywhere in the batch fails the whole execution; the store, and
// with it the effects of the earlier events, is dropped.
Result<void, NodeError> replay_batch(TransactionStore& store, const core::Array& transactions) {
  node_util::SkippedElements skipped("verided_nodes::monitoring", kTransactionMonitor,
                                     "transactions");
  for (std::size_t position = 0; position < transactions.size(); ++position) {
    const ValueMap* object = transactions[position].if_object();
    if (object == nullptr) {
      skipped.note(position, "not an object");
      continue;
    }
    VERIDED_TRY(event, batch_event(*object, position));
    if (auto applied = apply_event(store, std::move(*event)); !applied) return applied;
  }
  skipped.report();
  return {};
}

Result<void, NodeError> replay(TransactionStore& store, const settings::Values& now, const ValueMap& inputs) {
  if (const core::Array* transactions = node_config::find_array(inputs, "transactions"))
    return replay_batch(store, *transactions);
  VERIDED_TRY(event, single_event(now, inputs));
  return apply_event(store, std::move(*event));
}

async::Task<workflow::NodeResult> monitor_transactions(const settings::Values&, settings::Values now,
                                                       ValueMap inputs) {
  TransactionStore store;
  if (auto replayed = replay(store, now, inputs); !replayed) co_return std::unexpected(std::move(replayed.error()));
  co_return store.report();
}

DeclaredType transaction_type() {
  return {kTransactionMonitor, &transaction_settings(), &transaction_node_outputs,
          transaction_registered_outputs(), &monitor_transactions};
}

}  // namespace

workflow::NodeMetadata transaction_monitor_metadata() { return declared_type_metadata(transaction_type()); }

std::unique_ptr<workflow::NodeFactory> transaction_monitor_factory() { return declared_factory(transaction_type()); }

}  // namespace verided::nodes::monitoring

// EdgeDataNode: keyed data entries with a content hash and a version, kept in one table
// that every EdgeDataNode of the process shares. A store or sync reads the key's version
// and writes the new entry under one write lock, so concurrent writers of a key never lose
// an update nor mint the same version twice.
#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/sharded_map.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::edge {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kDataNode = "EdgeDataNode";

struct DataEntryRecord {
  std::string hash;
  core::json::Json data;
  std::uint64_t timestamp = 0;
  std::uint64_t version = 0;  // 0 only while a first write is being made
};

using DataTable = core::ShardedMap<DataEntryRecord>;

// Created on first use; entries leave it only through delete.
DataTable& data_table() {
  static DataTable table;
  return table;
}

const workflow::NodeSettings& data_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: store, retrieve, delete, sync, validate, diff, list",
       .required = true,
       .words = {"store", "retrieve", "delete", "sync", "validate", "diff", "list"}},
      {.key = "key", .kind = SettingKind::Text, .description = "Data key"},
      {.key = "data", .description = "Data to store"},
      {.key = "source_key", .kind = SettingKind::Text, .description = "Source key for sync/diff"},
      {.key = "target_key", .kind = SettingKind::Text, .description = "Target key for sync/diff"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> data_outputs(builtin::Describe d) {
  if (d == builtin::Describe::No) return builtin::make_params({{"data", K::Any}, {"success", K::Boolean}}, d);
  return builtin::make_params({{"data", K::Any, false, std::nullopt, "Retrieved data"},
                               {"hash", K::String, false, std::nullopt, "Data hash"},
                               {"version", K::Integer, false, std::nullopt, "Data version"},
                               {"success", K::Boolean, false, std::nullopt, "Operation success"},
                               {"message", K::String, false, std::nullopt, "Result message"},
                               {"valid", K::Boolean, false, std::nullopt, "Validation result"},
                               {"keys", ParamType::array_of(K::String), false, std::nullopt, "List of keys"},
                               {"diff", K::Object, false, std::nullopt, "Diff result"},
                               {"key", K::String, false, std::nullopt, "The entry's key"},
                               {"source_key", K::String, false, std::nullopt, "Source key (sync, diff)"},
                               {"target_key", K::String, false, std::nullopt, "Target key (sync, diff)"},
                               {"stored_hash", K::String, false, std::nullopt, "Hash kept with the entry (validate)"},
                               {"computed_hash", K::String, false, std::nullopt, "Hash of the given data (validate)"},
                               {"identical", K::Boolean, false, std::nullopt, "Whether both entries are equal (diff)"}},
                              d);
}

// SHA-256 of the compact JSON text (members in key order), as 64 lower-case hex digits.
std::string content_hash(const core::json::Json& data) { return core::sha256_hex(core::json::to_text(data)); }

Value version_value(std::uint64_t version) { return Value(core::saturating_narrow<std::int64_t>(version)); }

// Writes the entry under `key` with the version after the one there (1 for a new key), in
// one read-modify-write; gives the version written.
std::uint64_t write_entry(std::string_view key, std::string hash, core::json::Json data) {
  const std::uint64_t now = node_util::unix_now();
  return data_table().upsert(key, [&](DataEntryRecord& entry) {
    const std::uint64_t version = core::saturating_add<std::uint64_t>(entry.version, 1);
    entry = DataEntryRecord{std::move(hash), std::move(data), now, version};
    return version;
  });
}

struct Stamp {
  std::string hash;
  std::uint64_t version;
};

std::optional<Stamp> stamp_of(std::string_view key) {
  return data_table().read(key, [](const DataEntryRecord* entry) -> std::optional<Stamp> {
    if (entry == nullptr) return std::nullopt;
    return Stamp{entry->hash, entry->version};
  });
}

NodeError not_found(std::string_view role, std::string_view key) {
  return NodeError::execution_failed(fmt::format("{}key '{}' not found", role, key));
}

NodeResult store(const settings::Values& now, const ValueMap& inputs) {
  VERIDED_TRY(key, required_text(now, "key"));
  const Value* given = inputs.find("data");
  core::json::Json data = given != nullptr ? given->to_json() : core::json::Json();
  std::string hash = content_hash(data);
  const std::uint64_t version = write_entry(*key, hash, std::move(data));
  return ValueMap{{"key", Value::from_string(std::move(*key))},
                  {"hash", Value::from_string(std::move(hash))},
                  {"version", version_value(version)},
                  {"success", Value(true)},
                  {"message", Value::from_str("Data stored successfully")}};
}

NodeResult retrieve(const settings::Values& now, const ValueMap&) {
  VERIDED_TRY(key, required_text(now, "key"));
  std::optional<DataEntryRecord> entry = data_table().get(*key);
  if (!entry) return std::unexpected(not_found("", *key));
  return ValueMap{{"data", Value::from_json(entry->data)},
                  {"hash", Value::from_string(std::move(entry->hash))},
                  {"version", version_value(entry->version)},
                  {"success", Value(true)},
                  {"message", Value::from_string(fmt::format("Retrieved data for key '{}'", *key))}};
}

NodeResult remove(const settings::Values& now, const ValueMap&) {
  VERIDED_TRY(key, required_text(now, "key"));
  const bool removed = data_table().erase(*key);
  return ValueMap{{"success", Value(removed)},
                  {"message", Value::from_string(removed ? fmt::format("Deleted key '{}'", *key)
                                                         : fmt::format("Key '{}' not found", *key))}};
}

Result<std::pair<std::string, std::string>, NodeError> source_and_target(const settings::Values& now) {
  VERIDED_TRY(source, required_text(now, "source_key"));
  VERIDED_TRY(target, required_text(now, "target_key"));
  return std::pair{std::move(*source), std::move(*target)};
}

// Copies the source entry onto the target key with the source's hash as stored.
NodeResult sync(const settings::Values& now, const ValueMap&) {
  VERIDED_TRY(keys, source_and_target(now));
  auto& [source, target] = *keys;
  std::optional<DataEntryRecord> copy = data_table().get(source);
  if (!copy) return std::unexpected(not_found("source ", source));
  write_entry(target, std::move(copy->hash), std::move(copy->data));
  return ValueMap{{"source_key", Value::from_string(std::move(source))},
                  {"target_key", Value::from_string(std::move(target))},
                  {"success", Value(true)},
                  {"message", Value::from_str("Data synchronized successfully")}};
}

// The data is hashed under the read lock so the entry cannot change between the two hashes.
NodeResult validate(const settings::Values& now, const ValueMap&) {
  VERIDED_TRY(key, required_text(now, "key"));
  auto hashes =
      data_table().read(*key, [](const DataEntryRecord* entry) -> std::optional<std::pair<std::string, std::string>> {
        if (entry == nullptr) return std::nullopt;
        return std::pair{entry->hash, content_hash(entry->data)};
      });
  if (!hashes) return std::unexpected(not_found("", *key));
  const bool valid = hashes->first == hashes->second;
  return ValueMap{{"valid", Value(valid)},
                  {"stored_hash", Value::from_string(std::move(hashes->first))},
                  {"computed_hash", Value::from_string(std::move(hashes->second))},
                  {"success", Value(true)},
                  {"message", Value::from_str(valid ? "Data integrity verified" : "Data integrity check FAILED")}};
}

NodeResult diff(const settings::Values& now, const ValueMap&) {
  VERIDED_TRY(keys, source_and_target(now));
  auto& [source, target] = *keys;
  std::optional<Stamp> from = stamp_of(source);
  if (!from) return std::unexpected(not_found("source ", source));
  std::optional<Stamp> to = stamp_of(target);
  if (!to) return std::unexpected(not_found("target ", target));
  const bool identical = from->hash == to->hash;
  ValueMap details{{"source_key", Value::from_string(std::move(source))},
                   {"target_key", Value::from_string(std::move(target))},
                   {"source_hash", Value::from_string(std::move(from->hash))},
                   {"target_hash", Value::from_string(std::move(to->hash))},
                   {"source_version", version_value(from->version)},
                   {"target_version", version_value(to->version)},
                   {"identical", Value(identical)}};
  return ValueMap{{"diff", Value(std::move(details))},
                  {"identical", Value(identical)},
                  {"success", Value(true)},
                  {"message", Value::from_str(identical ? "Data entries are identical" : "Data entries differ")}};
}

NodeResult list(const settings::Values&, const ValueMap&) {
  Array keys;
  auto scan = data_table().scan(
      [](const std::string& key, const DataEntryRecord&) -> std::optional<std::string> { return key; });
  while (std::optional<std::string> key = scan.next()) keys.push_back(Value::from_string(std::move(*key)));
  return ValueMap{
      {"keys", Value(std::move(keys))}, {"success", Value(true)}, {"message", Value::from_str("Listed all keys")}};
}

// In the order of the operation's words.
using DataStep = NodeResult (*)(const settings::Values&, const ValueMap&);
constexpr DataStep kOperations[] = {store, retrieve, remove, sync, validate, diff, list};

async::Task<NodeResult> execute_data(const settings::Values&, settings::Values now, ValueMap inputs) {
  co_return kOperations[now.word("operation")](now, inputs);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> edge_data_factory() {
  return builtin::declared_function_factory(catalogue::row(kDataNode, "edge"), data_settings(), &data_outputs,
                                            &execute_data);
}

}  // namespace verided::nodes::edge

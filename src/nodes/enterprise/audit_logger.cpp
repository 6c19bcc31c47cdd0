// EnterpriseAuditLoggerNode: one signed audit entry per execution. The signing key comes
// from the configuration alone (there is no default key) and never leaves the node: it is
// not logged, not output and not written into an entry.
#include <chrono>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "crypto/hmac.hpp"
#include "core/json/writer.hpp"
#include "core/sharded_map.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/enterprise/audit_entry.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/node_util.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::enterprise {

using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Collects a run's inputs into an entry, signs it and keeps it in memory. record drives the run:
// entry_from reads and checks the inputs, sign_audit_entry computes the tag over the text from
// audit_signing_message, and store_audit_entry takes the finished entry, in that order, so what a
// run stores carries its signature. Each item of the text is written with a length prefix that
// keeps neighbours apart: "ab", "c" gives 2:ab,1:c, while "a", "bc" gives 1:a,2:bc, instead. The
// key belongs to one node; the store is shared by the process.
void append_netstring(std::string& buffer, std::string_view item) { node_util::append_netstring_field(buffer, item); }

Result<std::string, AuditFieldError> encode_audit_field(std::string_view, const Json& value) {
  std::string out;
  out.reserve(128);
  core::json::write(out, value);
  return out;
}

Result<std::string, NodeError> audit_field_json(std::string_view field, const Json& value) {
  auto encoded = encode_audit_field(field, value);
  if (!encoded)
    return std::unexpected(NodeError::invalid_input(std::move(encoded.error().field), std::move(encoded.error().expected),
                                                    std::move(encoded.error().message)));
  return std::move(*encoded);
}

// The order of the items is part of what is signed: moving, adding or dropping one makes entries
// signed earlier fail to verify. The signature field is left out, so the message is the same
// before and after signing and can be rebuilt from a stored entry.
Result<std::string, NodeError> audit_signing_message(const EnterpriseAuditEntry& entry) {
  VERIDED_TRY(resource, audit_field_json("resource", entry.resource));
  VERIDED_TRY(metadata, audit_field_json("metadata", entry.metadata));
  std::string message;
  for (std::string_view item : {kAuditEntryTag, std::string_view(entry.audit_id), std::string_view(entry.event_type),
                                std::string_view(entry.actor_id), std::string_view(entry.actor_role),
                                std::string_view(*resource), std::string_view(entry.action),
                                std::string_view(entry.outcome), std::string_view(entry.tenant_id),
                                std::string_view(*metadata)}) {
    append_netstring(message, item);
  }
  // The count marks where the tags end, so the timestamp cannot be taken for one more tag. A scope
  // of "a" and "b" adds 1:2,1:a,1:b, and an empty scope adds 1:0, before the timestamp.
  append_netstring(message, std::to_string(entry.regulatory_scope.size()));
  for (const std::string& tag : entry.regulatory_scope) append_netstring(message, tag);
  append_netstring(message, entry.timestamp);
  return message;
}

Result<std::string, NodeError> sign_audit_entry(std::string_view key, const EnterpriseAuditEntry& entry) {
  VERIDED_TRY(message, audit_signing_message(entry));
  return crypto::hmac_sha256_hex(key, *message);
}

namespace {

constexpr std::string_view kAuditType = "EnterpriseAuditLoggerNode";
constexpr std::string_view kAuditTarget = "verided_nodes::enterprise::audit_logger";
constexpr std::string_view kScopeExpected = "an array of non-empty strings";

// Entries are only ever inserted; nothing reads them back but `find_audit_entry`.
core::ShardedMap<EnterpriseAuditEntry>& audit_store() {
  // Created on first use, with thread-safe initialisation by the language. Entries last no longer
  // than the process.
  static core::ShardedMap<EnterpriseAuditEntry> store;
  return store;
}

// The resource and the metadata are signed as whatever JSON they are, and the scope has its
// own reader (each tag non-empty), so those three take any value here.
const workflow::NodeSettings& audit_settings() {
  using settings::SettingKind;
  // signing_key is the one value read at construction. It is not marked required here;
  // signing_key_of refuses its absence with a message of its own.
  static const workflow::NodeSettings declared{{
      {.key = "event_type", .kind = SettingKind::Text, .description = "Type of audit event", .required = true},
      {.key = "actor_id", .kind = SettingKind::Text, .description = "ID of the actor", .required = true},
      {.key = "actor_role",
       .kind = SettingKind::Text,
       .description = "Role of the actor",
       .default_value = Value::from_str("user")},
      {.key = "resource", .description = "Resource being acted upon"},
      {.key = "action", .kind = SettingKind::Text, .description = "The action performed", .required = true},
      {.key = "outcome", .kind = SettingKind::Text, .description = "Outcome: success or failure"},
      {.key = "tenant_id",
       .kind = SettingKind::Text,
       .description = "Tenant identifier",
       .default_value = Value::from_str("default")},
      {.key = "metadata", .description = "Additional metadata"},
      {.key = "regulatory_scope", .description = "Uninterpreted compliance tags (not validated against any set)"},
      {.key = "signing_key",
       .kind = SettingKind::Text,
       .read = settings::SettingRead::Construction,
       .description = "HMAC-SHA256 key the entries are signed with; required, there is no default"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> audit_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"audit_id", K::String, false, std::nullopt, "Unique identifier of the audit entry"},
       {"timestamp", K::String, false, std::nullopt, "ISO 8601 timestamp"},
       {"signature", K::String, false, std::nullopt, "HMAC-SHA256 hex signature over all recorded fields"},
       {"stored", K::Boolean, false, std::nullopt, "Whether the entry was stored"}},
      d);
}

// A blank outcome is recorded as unknown.
std::string outcome_of(const settings::Values& now) {
  // Trimming also applies to a real outcome, so " failure " is recorded and signed as "failure".
  const std::string_view given = now.has("outcome") ? core::utf8::trim_white_space(now.text("outcome").view()) : "";
  return std::string(given.empty() ? std::string_view("unknown") : given);
}

// Absent fields are signed as an empty object; a present one of any kind, null included,
// as its JSON form.
Json json_field(const ValueMap& inputs, std::string_view key) {
  const Value* given = inputs.find(key);
  return given != nullptr ? given->to_json() : Json(core::json::JsonObject{});
}

// Absent and null both mean no tags. Order and duplicates are kept, and since the tags are signed
// one by one, a change in either gives another signature.
Result<std::vector<std::string>, NodeError> scope_of(const ValueMap& inputs) {
  const Value* given = inputs.find("regulatory_scope");
  if (given == nullptr || given->is_null()) return std::vector<std::string>{};
  const core::Array* elements = given->if_array();
  if (elements == nullptr) {
    return std::unexpected(NodeError::invalid_input("regulatory_scope", std::string(kScopeExpected),
                                                    fmt::format("{} (not an array)", node_config::value_kind_text(*given))));
  }
  std::vector<std::string> scope;
  scope.reserve(elements->size());
  for (std::size_t i = 0; i < elements->size(); ++i) {
    const core::SharedText* tag = (*elements)[i].if_string();
    if (tag == nullptr) {
      return std::unexpected(NodeError::invalid_input(
          "regulatory_scope", std::string(kScopeExpected),
          fmt::format("element {} is {}", i, node_config::value_kind_text((*elements)[i]))));
    }
    // Trimming serves the test alone: the tag is stored and signed as given, so " a " keeps its
    // spaces, unlike the outcome.
    if (core::utf8::trim_white_space(tag->view()).empty()) {
      return std::unexpected(
          NodeError::invalid_input("regulatory_scope", std::string(kScopeExpected), fmt::format("element {} is blank", i)));
    }
    scope.emplace_back(tag->view());
  }
  return scope;
}

// The text itself is signed, so it must be kept as written; parsing it and printing it again with
// fewer fraction digits would break verification. The cast fixes the unit, as the system clock's
// own tick differs between platforms.
std::string utc_timestamp_now() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return core::rfc3339_utc(core::UtcTime::from(now));
}

// Does all the checking before it makes the id and the time, so refused input yields no entry.
// signature is left empty for record to fill; resource and metadata come from the raw inputs,
// since they have no declared kind.
Result<EnterpriseAuditEntry, NodeError> entry_from(const ValueMap& inputs) {
  VERIDED_TRY(now, settings::read_when_run(audit_settings(), inputs));
  VERIDED_TRY(scope, scope_of(inputs));
  EnterpriseAuditEntry entry;
  entry.event_type = now->text("event_type").str();
  entry.actor_id = now->text("actor_id").str();
  entry.action = now->text("action").str();
  entry.actor_role = now->text("actor_role").str();
  entry.outcome = outcome_of(*now);
  entry.tenant_id = now->text("tenant_id").str();
  entry.resource = json_field(inputs, "resource");
  entry.metadata = json_field(inputs, "metadata");
  entry.regulatory_scope = std::move(*scope);
  entry.audit_id = core::Uuid::new_v4().to_string();
  entry.timestamp = utc_timestamp_now();
  return entry;
}

// The key is set once by the constructor and execute is const, so runs of one node change no state
// in the node itself; what they share and change is the process-wide store.
class EnterpriseAuditLoggerNode final : public builtin::BuiltinNode {
 public:
  explicit EnterpriseAuditLoggerNode(std::string key)
      : BuiltinNode(kAuditType, workflow::declared_inputs(audit_settings(), true), audit_outputs(builtin::Describe::Yes)),
        key_(std::move(key)) {}

  // Never suspends: the entry is made, signed, stored and logged in one step.
  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    co_return record(inputs);
  }

 private:
  // An error from reading or signing returns early, before anything is stored or logged.
  NodeResult record(const ValueMap& inputs) const {
    VERIDED_TRY(entry, entry_from(inputs));
    VERIDED_TRY(signature, sign_audit_entry(key_, *entry));
    entry->signature = std::move(*signature);
    // The outputs and the copy of the id are taken here because store_audit_entry gets the entry
    // by move, after which its strings cannot be relied on. stored is set ahead of the insertion,
    // but the map is returned only once that call has come back.
    ValueMap out{{"audit_id", Value::from_str(entry->audit_id)},
                 {"timestamp", Value::from_str(entry->timestamp)},
                 {"signature", Value::from_str(entry->signature)},
                 {"stored", Value(true)}};
    std::string audit_id = entry->audit_id;
    store_audit_entry(std::move(*entry));
    observability::emit(observability::Level::Info, kAuditTarget, "enterprise audit event logged",
                        {{"audit", "true"}, {"audit_id", std::move(audit_id)}});
    return out;
  }

  std::string key_;  // the trimmed signing key's bytes
};

// The key read when the node is made, trimmed; absent or blank is refused.
Result<std::string, NodeError> signing_key_of(const settings::Values& made) {
  // Absent and blank keys meet in one emptiness test. The trimmed bytes are what sign_audit_entry
  // uses, so " k1 " signs as "k1" and a verifier must trim the same way. The result is copied
  // because the view borrows its bytes.
  const std::string_view key = made.has("signing_key") ? core::utf8::trim_white_space(made.text("signing_key").view())
                                                       : std::string_view();
  if (key.empty()) {
    return std::unexpected(NodeError::invalid_input(
        "signing_key",
        "a non-empty signing key supplied by configuration (audit signatures are unforgeable only if the key is a "
        "real secret; there is deliberately no default)",
        "no `signing_key`, or an empty one"));
  }
  return std::string(key);
}

}  // namespace

void store_audit_entry(EnterpriseAuditEntry entry) {
  // Copied first, since the call below gives the entry away and the order in which arguments are
  // evaluated is not fixed; reading the id inside that call could find it already moved out.
  std::string id = entry.audit_id;
  audit_store().insert(std::move(id), std::move(entry));
}

std::optional<EnterpriseAuditEntry> find_audit_entry(std::string_view audit_id) { return audit_store().get(audit_id); }

std::unique_ptr<workflow::NodeFactory> enterprise_audit_logger_factory() {
  auto metadata = settings::declared(
      catalogue::metadata(catalogue::row(kAuditType, "enterprise"), {}, audit_outputs(builtin::Describe::No)),
      audit_settings());
  // Runs for each node made, and fails there if the key is missing, so a node that exists has a
  // key to sign with. Two nodes may hold different keys yet share the store, and an entry does not
  // record which key signed it.
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(made, settings::read_when_made(kAuditType, audit_settings(), config));
        VERIDED_TRY(key, signing_key_of(*made));
        return std::make_unique<EnterpriseAuditLoggerNode>(std::move(*key));
      });
}

void register_enterprise_audit_logger_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(enterprise_audit_logger_factory());
}

}  // namespace verided::nodes::enterprise

// The signed enterprise audit entry: its record, the exact byte message its HMAC-SHA256
// signature covers, and the process-wide store the audit logger node inserts into.
//
// The message is a plain concatenation of netstrings ("{length}:{bytes},"): the tag
// "verided.audit.entry.v2", the id, event type, actor id, actor role, resource (compact
// JSON), action, outcome, tenant id, metadata (compact JSON), the number of scope tags, each
// scope tag, and last the timestamp. Compact JSON is the core writer's: no white space,
// members in key byte order at every level, floats in their shortest form. A holder of the
// key verifies an entry by rebuilding the message from its fields and comparing the tags.
//
// Pure functions apart from the store, which is a sharded map safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::enterprise {

inline constexpr std::string_view kAuditEntryTag = "verided.audit.entry.v2";

struct EnterpriseAuditEntry {
  std::string audit_id;
  std::string event_type;
  std::string actor_id;
  std::string actor_role;
  core::json::Json resource;
  std::string action;
  std::string outcome;
  std::string tenant_id;
  core::json::Json metadata;
  std::vector<std::string> regulatory_scope;
  std::string timestamp;
  std::string signature;
};

// Appends the item as one netstring.
void append_netstring(std::string& buffer, std::string_view item);

// Why a recorded JSON field could not be encoded: the field's name, the fixed expectation
// "a JSON-serialisable audit field", and the writer's message.
struct AuditFieldError {
  std::string field;
  std::string expected;
  std::string message;
};

// The compact JSON text of a recorded JSON field (members in key order, no white space). The
// core writer cannot fail on a document, so the error is only the shape a failing writer gives.
Result<std::string, AuditFieldError> encode_audit_field(std::string_view field, const core::json::Json& value);

// encode_audit_field with its error as the node's InvalidInput (field, expected, message).
Result<std::string, workflow::NodeError> audit_field_json(std::string_view field, const core::json::Json& value);

// The message the signature covers, from every field but the signature.
Result<std::string, workflow::NodeError> audit_signing_message(const EnterpriseAuditEntry& entry);

// The entry's HMAC-SHA256 under the key bytes, as 64 lower-case hex digits.
Result<std::string, workflow::NodeError> sign_audit_entry(std::string_view key, const EnterpriseAuditEntry& entry);

// Inserts the entry under its id into the process-wide store.
void store_audit_entry(EnterpriseAuditEntry entry);
// A copy of the stored entry with that id, for hosts that keep or verify entries.
std::optional<EnterpriseAuditEntry> find_audit_entry(std::string_view audit_id);

}  // namespace verided::nodes::enterprise

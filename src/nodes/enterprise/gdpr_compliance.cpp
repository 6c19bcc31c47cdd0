// GDPRComplianceNode: a data-protection ledger of consents, data-subject requests and an
// audit trail per user, in three process-wide registries. A request is recorded, never
// carried out; erasure removes the user's consents only (requests and audit entries stay),
// and its outputs say so.
#include <fmt/format.h>

#include "core/saturating.hpp"
#include "core/result_try.hpp"
#include "core/uuid.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/enterprise/enterprise_registries.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::enterprise {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kGdprType = "GDPRComplianceNode";

// The operations, in the order of `kGdprOperations`.
const workflow::NodeSettings& gdpr_settings() {
  using settings::SettingKind;
  // A function-local static is built once, on the first call, even when several threads arrive
  // together, so the reference returned below stays valid for later callers.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "GDPR operation type",
       .required = true,
       .words = {"consent_check", "grant_consent", "data_subject_request", "right_to_erasure", "data_portability",
                 "audit_trail"}},
      {.key = "user_id", .kind = SettingKind::Text, .description = "User identifier", .required = true},
      {.key = "consent_type",
       .kind = SettingKind::Text,
       .description = "Type of consent (marketing, analytics, etc.)",
       .default_value = Value::from_str("general")},
      {.key = "request_type",
       .kind = SettingKind::Text,
       .description = "Type of DSAR (access, rectification, erasure)",
       .default_value = Value::from_str("access")},
  }};
  return declared;
}

// These names must stay equal to the keys gdpr_output writes. Each handler builds its result
// through that function, so the three outputs are present whichever operation ran.
std::vector<workflow::ParamDef> gdpr_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"result", K::Object, false, std::nullopt, "Operation result details"},
       {"compliant", K::Boolean, false, std::nullopt, "Whether the operation is GDPR compliant"},
       {"actions_taken", ParamType::array_of(K::String), false, std::nullopt, "List of actions performed"}},
      d);
}

// The settings of one run, copied out as plain strings. Each handler receives all three but reads
// only what it needs: consent_type matters to consent_check and grant_consent, request_type to
// data_subject_request, and the other handlers go by user_id alone.
struct GdprRequest {
  std::string user_id;
  std::string consent_type;
  std::string request_type;
};

// The handlers and append_audit share this clock, so the times of consents, requests and audit
// entries can be compared with one another.
std::int64_t now_seconds() { return core::saturating_narrow<std::int64_t>(node_util::unix_now()); }

// Adds one entry under a fresh random id, so two equal operations by the same user in the same
// second still leave two entries.
void append_audit(const std::string& user_id, std::string_view operation, std::string details) {
  std::string entry_id = core::Uuid::new_v4().to_string();
  // The record takes its copy of the id here, before the next line moves the original away as the
  // key.
  GdprAuditEntry entry{entry_id, user_id, std::string(operation), std::move(details), now_seconds()};
  gdpr_audit_registry().insert(std::move(entry_id), std::move(entry));
}

// The action names are fixed per operation and do not vary with the outcome: consent_check lists
// consent_verified even when it found no consent, and has_consent carries the answer.
ValueMap gdpr_output(ValueMap result, bool compliant, std::initializer_list<std::string_view> actions) {
  Array taken;
  for (std::string_view action : actions) taken.push_back(Value::from_str(action));
  return ValueMap{{"result", Value(std::move(result))},
                  {"compliant", Value(compliant)},
                  {"actions_taken", Value(std::move(taken))}};
}

// An empty vector becomes an empty array, not null, so a user without records still gets a list.
Value json_list(std::vector<Json> items) { return Value::from_json(Json(Json::Array(std::move(items)))); }

NodeResult consent_check(const GdprRequest& r) {
  // The callback gets null when the pair has no record, and a record counts only while granted is
  // true. Just a bool leaves the registry, so nothing refers into it afterwards. The key includes
  // the type: after a grant for "marketing" alone, a check for "general" finds nothing and gives
  // false.
  const bool has_consent = gdpr_consent_registry().read(
      pair_key(r.user_id, r.consent_type), [](const ConsentRecord* c) { return c != nullptr && c->granted; });
  // Runs after the lookup because the entry holds its answer, as in "Checked consent for general:
  // false".
  append_audit(r.user_id, "consent_check", fmt::format("Checked consent for {}: {}", r.consent_type, has_consent));
  return gdpr_output(ValueMap{{"user_id", Value::from_str(r.user_id)},
                              {"consent_type", Value::from_str(r.consent_type)},
                              {"has_consent", Value(has_consent)}},
                     has_consent, {"consent_verified"});
}

NodeResult grant_consent(const GdprRequest& r) {
  // One clock reading serves both the stored consent and the timestamp output, so the two agree;
  // append_audit reads the clock again and may record a later second.
  const std::int64_t now = now_seconds();
  gdpr_consent_registry().insert(pair_key(r.user_id, r.consent_type),
                                 ConsentRecord{r.user_id, r.consent_type, now, true});
  append_audit(r.user_id, "grant_consent", fmt::format("Consent granted for {}", r.consent_type));
  return gdpr_output(ValueMap{{"user_id", Value::from_str(r.user_id)},
                              {"consent_type", Value::from_str(r.consent_type)},
                              {"granted", Value(true)},
                              {"timestamp", Value(now)}},
                     true, {"consent_recorded"});
}

NodeResult data_subject_request(const GdprRequest& r) {
  // The id serves as registry key, record field, audit text and output. It is moved only into the
  // output, the last use; moving it earlier would leave the audit text without it.
  std::string request_id = core::Uuid::new_v4().to_string();
  const std::int64_t now = now_seconds();
  // A request starts as "pending" and no handler here changes that. The request type is stored as
  // given, without a check against the kinds its setting describes.
  gdpr_request_registry().insert(request_id, DataSubjectRequest{request_id, r.user_id, r.request_type, "pending", now});
  append_audit(r.user_id, "data_subject_request",
               fmt::format("DSAR created: type={}, id={}", r.request_type, request_id));
  return gdpr_output(ValueMap{{"request_id", Value::from_string(std::move(request_id))},
                              {"user_id", Value::from_str(r.user_id)},
                              {"request_type", Value::from_str(r.request_type)},
                              {"status", Value::from_str("pending")},
                              {"created_at", Value(now)}},
                     true, {"dsar_created", "audit_logged"});
}

// The keys are gathered first: a scan holds a shard's read lock, which a removal would need
// for writing.
NodeResult right_to_erasure(const GdprRequest& r) {
  // These are copies of the keys, so they stay usable while the records they name are being
  // removed.
  const std::vector<std::string> keys = gdpr_consent_keys_of_user(r.user_id);
  for (const std::string& key : keys) gdpr_consent_registry().erase(key);
  // Counts the keys gathered, not what each erase reported. A user with two consents gets 2; a
  // user with none gets 0 and still a confirmed, compliant result.
  const auto removed = core::saturating_narrow<std::int64_t>(keys.size());
  append_audit(r.user_id, "right_to_erasure", fmt::format("Erasure completed: removed {} consent record(s)", removed));
  return gdpr_output(ValueMap{{"user_id", Value::from_str(r.user_id)},
                              {"records_removed", Value(removed)},
                              {"erasure_confirmed", Value(true)}},
                     true, {"consent_records_removed", "erasure_confirmed", "audit_logged"});
}

NodeResult data_portability(const GdprRequest& r) {
  // Both lists are read before the audit entry for this export is added. The audit entries are not
  // part of the exported data; audit_trail returns those.
  ValueMap data{{"consents", json_list(gdpr_consents_of_user(r.user_id))},
                {"data_subject_requests", json_list(gdpr_requests_of_user(r.user_id))}};
  append_audit(r.user_id, "data_portability", "User data exported");
  return gdpr_output(ValueMap{{"user_id", Value::from_str(r.user_id)},
                              {"format", Value::from_str("json")},
                              {"data", Value(std::move(data))}},
                     true, {"data_exported", "audit_logged"});
}

// Writes no audit entry of its own, unlike the other handlers, so reading the trail does not
// lengthen it.
NodeResult audit_trail(const GdprRequest& r) {
  std::vector<Json> entries = gdpr_audit_entries_of_user(r.user_id);
  // Taken before the entries are moved into the output below, after which their size could no
  // longer be relied on.
  const auto count = core::saturating_narrow<std::int64_t>(entries.size());
  return gdpr_output(ValueMap{{"user_id", Value::from_str(r.user_id)},
                              {"entry_count", Value(count)},
                              {"entries", json_list(std::move(entries))}},
                     true, {"audit_trail_retrieved"});
}

using Operation = NodeResult (*)(const GdprRequest&);

// In the order of the declared operation words.
constexpr Operation kGdprOperations[] = {consent_check,    grant_consent,    data_subject_request,
                                         right_to_erasure, data_portability, audit_trail};

async::Task<NodeResult> execute_gdpr(const settings::Values&, settings::Values now, ValueMap) {
  const GdprRequest request{now.text("user_id").str(), now.text("consent_type").str(), now.text("request_type").str()};
  // The word setting yields the position of the chosen word, used as an unchecked index:
  // "right_to_erasure" is the fourth word, so index 3 picks the fourth function. A word without an
  // entry in the table would read past its end.
  co_return kGdprOperations[now.word("operation")](request);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> gdpr_compliance_factory() {
  return builtin::declared_function_factory(catalogue::row(kGdprType, "enterprise"), gdpr_settings(),
                                                 &gdpr_outputs, &execute_gdpr);
}

void register_gdpr_compliance_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(gdpr_compliance_factory());
}

}  // namespace verided::nodes::enterprise

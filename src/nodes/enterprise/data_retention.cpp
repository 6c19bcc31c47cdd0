// DataRetentionPolicyNode: judges the records it is given against a retention policy and
// reports; it deletes and stores nothing. A record's creation time is seconds since 1970 or
// an ISO 8601 time with its offset (a Python datetime arrives as its isoformat text). Ages and periods are whole seconds computed with
// saturation, so no creation time or period, however extreme, wraps around.
#include <fmt/format.h>
#include <limits>

#include "core/json/json.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/enterprise/enterprise_registries.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::enterprise {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using core::json::Json;
using core::json::JsonObject;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kRetentionType = "DataRetentionPolicyNode";
// Used for the declared setting, for Policy and as the fallback in read_policy, so an absent
// policy and a policy without retention_days give the same period.
constexpr std::int64_t kDefaultRetentionDays = 365;
constexpr std::int64_t kSecondsPerDay = 86400;

// Must keep the order of `words` in retention_settings, since execute_retention casts the chosen
// word's value to this type.
enum class RetentionOperation { Evaluate, Enforce, Report };

const workflow::NodeSettings& retention_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: evaluate, enforce, or report",
       .required = true,
       .words = {"evaluate", "enforce", "report"}},
      {.key = "records",
       .kind = SettingKind::Array,
       .description = "Records with created_at timestamp: seconds since 1970, or an ISO 8601 time with its offset (a "
                      "datetime with tzinfo); a time without an offset is refused",
       .required = true,
       .element = SettingKind::Object},
      {.key = "policy",
       .kind = SettingKind::Object,
       .description = "Policy with retention_days, categories, exemptions",
       // The members' kinds beyond the day count are judged where the policy is read.
       .members = {{.key = "retention_days",
                    .kind = SettingKind::Integer,
                    .description = "Days a record is kept (zero or fewer: every record is expired)",
                    .default_value = Value(kDefaultRetentionDays)},
                   {.key = "categories", .description = "Days a record is kept, by its category (an object)"},
                   {.key = "exemptions", .description = "Ids of records never expired (an array)"}}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> retention_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"result", K::Object, false, std::nullopt, "Operation result details"},
       {"expired_count", K::Integer, false, std::nullopt, "Number of expired records"},
       {"retained_count", K::Integer, false, std::nullopt, "Number of retained records"},
       {"report", K::Object, false, std::nullopt, "Per-category retention breakdown"}},
      d);
}

// The policy as the records are judged against it; no policy keeps the defaults.
struct Policy {
  std::int64_t retention_days = kDefaultRetentionDays;
  // Points into the node's inputs and owns nothing, so a Policy must not outlive them. Null means
  // that no category has a period of its own.
  const ValueMap* categories = nullptr;
  // Borrowed from the inputs in the same way; null means that no record is exempt.
  const Array* exemptions = nullptr;
};

// A part of the policy of the wrong kind is refused naming it: read as absent, it would
// judge the records by the default retention instead.
Result<Policy, NodeError> read_policy(const ValueMap& inputs) {
  Policy policy;
  const Value* value = inputs.find("policy");
  // An absent policy and an explicit null are treated alike: both keep the defaults set in Policy.
  if (value == nullptr || value->is_null()) return policy;
  const ValueMap* given = value->if_object();
  if (given == nullptr) return std::unexpected(node_config::wrong_kind("policy", "an object", *value));
  // The last argument is the dotted name of the member, so that an error points into the policy
  // and not just at a bare retention_days.
  VERIDED_TRY(days, node_config::integer_or(*given, "retention_days", kDefaultRetentionDays, "policy.retention_days"));
  policy.retention_days = *days;
  if (const Value* categories = given->find("categories"); categories != nullptr && !categories->is_null()) {
    policy.categories = categories->if_object();
    if (policy.categories == nullptr)
      return std::unexpected(node_config::wrong_kind("policy.categories", "an object of day counts", *categories));
    // All day counts are checked up front, even for categories that no record uses. A lookup in
    // retention_days_for can then miss only because the category is not listed, not because its
    // value has the wrong kind.
    for (const auto& [name, category_days] : *policy.categories)
      if (!category_days.is_integer())
        return std::unexpected(
            node_config::wrong_kind(fmt::format("policy.categories.{}", name.view()), "an integer", category_days));
  }
  if (const Value* exemptions = given->find("exemptions"); exemptions != nullptr && !exemptions->is_null()) {
    // Only the array itself is checked. Elements that are not strings are accepted here and passed
    // over in exempt.
    policy.exemptions = exemptions->if_array();
    if (policy.exemptions == nullptr)
      return std::unexpected(node_config::wrong_kind("policy.exemptions", "an array of record ids", *exemptions));
  }
  return policy;
}

// A record's `created_at` that is neither seconds nor a time would be read as the epoch,
// and the record as long expired: it is refused naming the record.
Result<void, NodeError> check_created_at(const Array& records) {
  // Counts positions because the message names the record by its zero-based index: the third
  // record is reported as records[2].created_at.
  for (std::size_t position = 0; position < records.size(); ++position) {
    const ValueMap* record = records[position].if_object();
    // Elements that are not objects are skipped here just as for_each_record skips them, so they
    // raise no error and are not judged.
    if (record == nullptr) continue;
    // The value itself is not kept; only a failure matters here, and it ends the check at the
    // first bad record.
    VERIDED_TRY(seconds, node_config::optional_unix_seconds(*record, "created_at",
                                                            fmt::format("records[{}].created_at", position)));
  }
  return {};
}

// Null when the record has no String id. Callers have to handle that: exempt, evaluate and enforce
// each treat it in their own way.
const core::SharedText* record_id(const ValueMap& record) { return node_config::find_string(record, "id"); }

// Compares the whole id text against each exemption in turn, so the cost grows with records times
// exemptions. A record without a String id cannot be exempt.
bool exempt(const Policy& policy, const ValueMap& record) {
  const core::SharedText* id = record_id(record);
  if (policy.exemptions == nullptr || id == nullptr) return false;
  for (const Value& exemption : *policy.exemptions)
    if (const core::SharedText* text = exemption.if_string(); text != nullptr && text->view() == id->view()) return true;
  return false;
}

// The period of the record's own category wins over the general one. With retention_days 365 and
// categories {"logs": 30}, a "logs" record gets 30 days, while a "mail" record or one without a
// category gets 365.
std::int64_t retention_days_for(const Policy& policy, const ValueMap& record) {
  const core::SharedText* category = node_config::find_string(record, "category");
  if (category != nullptr && policy.categories != nullptr) {
    if (const std::int64_t* days = node_config::find_integer(*policy.categories, category->view())) return *days;
  }
  return policy.retention_days;
}

// The creation time as checked before; absent counts as 0.
std::int64_t created_at(const ValueMap& record) {
  // A failed reading would also end up as 0, the epoch, which is why check_created_at has to run
  // before any record is judged.
  auto seconds = node_config::optional_unix_seconds(record, "created_at");
  return seconds ? seconds->value_or(0) : 0;
}

bool expired(const Policy& policy, const ValueMap& record, std::int64_t now) {
  // Exemption comes first, so neither age nor category can expire an exempt record.
  if (exempt(policy, record)) return false;
  // A creation time in the future gives a negative age, which is below any positive period. With
  // no creation time the age is `now` itself, far beyond the default period.
  const std::int64_t age = core::saturating_sub(now, created_at(record));
  // The comparison is strict: with 365 days the limit is 31536000 seconds, so a record of exactly
  // that age is retained and one a second older is expired. A period too large for 64 bits is held
  // at the maximum, which no age can exceed, so such records are retained.
  return age > core::saturating_mul(retention_days_for(policy, record), kSecondsPerDay);
}

// Calls `judge(record, is_expired)` for every Object record, in input order.
template <class Judge>
void for_each_record(const Array& records, const Policy& policy, std::int64_t now, Judge judge) {
  for (const Value& element : records)
    if (const ValueMap* record = element.if_object()) judge(*record, expired(policy, *record, now));
}

// The common shape of all three operations; one without a per-category breakdown passes an empty
// object as the report.
ValueMap retention_output(Json result, std::int64_t expired_count, std::int64_t retained_count, Json report) {
  return ValueMap{{"result", Value::from_json(result)},
                  {"expired_count", Value(expired_count)},
                  {"retained_count", Value(retained_count)},
                  {"report", Value::from_json(report)}};
}

// Takes the list by value so that the strings can be moved into the array instead of copied.
Json id_list(std::vector<std::string> ids) {
  Json::Array out;
  out.reserve(ids.size());
  for (std::string& id : ids) out.emplace_back(std::move(id));
  return Json(std::move(out));
}

NodeResult evaluate(const Array& records, const Policy& policy, std::int64_t now) {
  std::vector<std::string> expired_ids;
  std::vector<std::string> retained_ids;
  for_each_record(records, policy, now, [&](const ValueMap& record, bool is_expired) {
    // A record without a String id is listed as "unknown", so the lengths of the lists still agree
    // with the counts. Several such records give several equal entries.
    const core::SharedText* id = record_id(record);
    (is_expired ? expired_ids : retained_ids).emplace_back(id != nullptr ? id->view() : "unknown");
  });
  // Both counts must be taken before the lists are moved into the result below.
  const auto expired_count = core::saturating_narrow<std::int64_t>(expired_ids.size());
  const auto retained_count = core::saturating_narrow<std::int64_t>(retained_ids.size());
  return retention_output(
      Json(JsonObject{{"expired_ids", id_list(std::move(expired_ids))}, {"retained_ids", id_list(std::move(retained_ids))}}),
      expired_count, retained_count, Json(JsonObject{}));
}

// An expired record without a String id cannot be named for deletion, so it is left out
// of both counts.
NodeResult enforce(const Array& records, const Policy& policy, std::int64_t now) {
  std::vector<std::string> to_delete;
  // Only a number is kept for retained records, so here a missing id makes no difference. Given an
  // expired "a", an expired record without an id and one retained record, the result is one id to
  // delete, expired_count 1 and retained_count 1.
  std::int64_t retained = 0;
  for_each_record(records, policy, now, [&](const ValueMap& record, bool is_expired) {
    if (!is_expired) {
      retained = core::saturating_add<std::int64_t>(retained, 1);
    } else if (const core::SharedText* id = record_id(record)) {
      to_delete.emplace_back(id->view());
    }
  });
  // Read before to_delete is moved into the result.
  const auto expired_count = core::saturating_narrow<std::int64_t>(to_delete.size());
  return retention_output(
      Json(JsonObject{{"action", "enforce"}, {"ids_to_delete", id_list(std::move(to_delete))}, {"timestamp", now}}),
      expired_count, retained, Json(JsonObject{}));
}

NodeResult report(const Array& records, const Policy& policy, std::int64_t now) {
  RetentionCategories categories;
  RetentionCounts totals;
  for_each_record(records, policy, now, [&](const ValueMap& record, bool is_expired) {
    // Records without a String category share one entry with any whose category is literally
    // "uncategorized".
    const core::SharedText* category = node_config::find_string(record, "category");
    // The first record of a category creates its entry; later ones find it and add to it.
    auto [it, inserted] =
        categories.try_emplace(std::string(category != nullptr ? category->view() : "uncategorized"));
    // A reference, so that the addition below lands in the map entry and not in a copy.
    std::int64_t& counter = is_expired ? it->second.expired : it->second.retained;
    counter = core::saturating_add<std::int64_t>(counter, 1);
    std::int64_t& total = is_expired ? totals.expired : totals.retained;
    total = core::saturating_add<std::int64_t>(total, 1);
  });
  // Counts judged records only, so it is smaller than the input when some elements are not
  // objects.
  const std::int64_t total_records = core::saturating_add(totals.expired, totals.retained);
  // With nothing judged the rate is 1.0, which avoids dividing zero by zero. Otherwise it is the
  // retained share: 3 retained and 1 expired give 0.75. Exempt records count as retained.
  const double compliance_rate =
      total_records == 0 ? 1.0 : static_cast<double>(totals.retained) / static_cast<double>(total_records);
  Json breakdown(JsonObject{{"categories", retention_category_summary(categories)},
                            {"total_records", total_records},
                            {"total_expired", totals.expired},
                            {"total_retained", totals.retained},
                            {"compliance_rate", compliance_rate}});
  // Here expired_count includes expired records without an id, so it can be higher than the one
  // enforce gives for the same input.
  return retention_output(Json(JsonObject{{"action", "report"}}), totals.expired, totals.retained, std::move(breakdown));
}

NodeResult judge(RetentionOperation operation, const Array& records, const Policy& policy, std::int64_t now) {
  switch (operation) {
    case RetentionOperation::Evaluate: return evaluate(records, policy, now);
    case RetentionOperation::Enforce: return enforce(records, policy, now);
    // Report is handled after the switch, so that every path returns a result.
    case RetentionOperation::Report: break;
  }
  return report(records, policy, now);
}

async::Task<NodeResult> execute_retention(const settings::Values&, settings::Values now, ValueMap inputs) {
  // The pointer is used unchecked, so `inputs` must hold `records` as an array; retention_settings
  // declares it required. The reference, like the pointers in the policy, stays valid because
  // `inputs` is a by-value parameter kept in the coroutine's frame.
  const Array& records = inputs.find("records")->as_array();
  // The policy is read first, so when both it and a record are wrong, the policy's error is the
  // one returned.
  VERIDED_CO_TRY(policy, read_policy(inputs));
  VERIDED_CO_TRY(dated, check_created_at(records));
  // The clock is read once, so all records are judged against the same instant, which is also the
  // timestamp that enforce reports.
  const auto at = core::saturating_narrow<std::int64_t>(node_util::unix_now());
  co_return judge(static_cast<RetentionOperation>(now.word("operation")), records, *policy, at);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> data_retention_policy_factory() {
  return builtin::declared_function_factory(catalogue::row(kRetentionType, "enterprise"), retention_settings(),
                                                 &retention_outputs, &execute_retention);
}

void register_data_retention_policy_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(data_retention_policy_factory());
}

}  // namespace verided::nodes::enterprise
